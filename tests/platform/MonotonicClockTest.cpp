#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(ManualClock, MovesOnlyWhenTold)
{
    platform::ManualClock clock;
    const auto start = clock.now();
    EXPECT_EQ(clock.now(), start);
    clock.advance(1500ms);
    EXPECT_EQ(clock.now() - start, 1500ms);
    clock.set(start);
    EXPECT_EQ(clock.now(), start);
}

TEST(ManualClock, ConcurrentAdvancesAllCount)
{
    platform::ManualClock clock;
    const auto start = clock.now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                clock.advance(1ms);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(clock.now() - start, 4000ms);
}

TEST(SystemMonotonicClock, NeverGoesBack)
{
    auto &clock = platform::MonotonicClock::system();
    auto previous = clock.now();
    for (int i = 0; i < 10000; ++i) {
        const auto now = clock.now();
        ASSERT_GE(now, previous);
        previous = now;
    }
}
