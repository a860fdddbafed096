#include "platform/RandomSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

std::vector<int> draws(platform::RandomSource &source, int count)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back(source.draw());
    return values;
}

} // namespace

TEST(RandomSource, SameSeedSameDraws)
{
    platform::SeededRandomSource a(1234);
    platform::SeededRandomSource b(1234);
    platform::SeededRandomSource c(1235);
    const auto first = draws(a, 1000);
    EXPECT_EQ(first, draws(b, 1000));
    EXPECT_NE(first, draws(c, 1000));
}

TEST(RandomSource, DrawsCoverTheWholeRangeAndNothingElse)
{
    platform::SeededRandomSource seeded(42);
    for (platform::RandomSource *source : {static_cast<platform::RandomSource *>(&seeded),
                                           &platform::RandomSource::system()}) {
        const auto values = draws(*source, 200000);
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        EXPECT_GE(*low, 0);
        EXPECT_LE(*high, platform::RandomSource::kMax);
        EXPECT_LT(*low, 64) << "the bottom of the range is reached";
        EXPECT_GT(*high, platform::RandomSource::kMax - 64) << "the top of the range is reached";
        double sum = 0;
        for (int v : values)
            sum += v;
        EXPECT_NEAR(sum / values.size(), platform::RandomSource::kMax / 2.0, 300.0);
    }
}

TEST(RandomSource, SharedAcrossThreads)
{
    platform::SeededRandomSource source(7);
    std::vector<std::thread> threads;
    std::vector<int> outOfRange(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                const int v = source.draw();
                if (v < 0 || v > platform::RandomSource::kMax)
                    ++outOfRange[t];
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(outOfRange[t], 0) << "thread " << t;
}
