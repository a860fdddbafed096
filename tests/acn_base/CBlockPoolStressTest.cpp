#include "acn/base/CBlockPool.h"

#include "acn_base/StressWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(CBlockPoolStress, EightThreadsNeverShareABlock)
{
    StressWatchdog watchdog("CBlockPoolStress", 120s);
    constexpr int kThreads = 8;
    constexpr int kRounds = 4000;
    constexpr std::int32_t kMaximum = 12;
    constexpr std::uint32_t kSize = 64;

    CBlockPool pool;
    pool.Init(kSize, kMaximum);
    std::atomic<int> inUse{0};
    std::atomic<int> overCap{0};
    std::atomic<int> shared{0};
    std::atomic<int> refusals{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<void *> held;
            for (int round = 0; round < kRounds; ++round) {
                // Hold up to two blocks at once so the cap is reached.
                void *block = pool.Alloc(round % 7 == 0);
                if (!block) {
                    ++refusals;
                } else {
                    if (++inUse > kMaximum)
                        ++overCap;
                    // Stamp every word with this thread's mark; a block given to
                    // two threads at once shows the other's mark (and
                    // ThreadSanitizer reports the plain writes).
                    auto *words = static_cast<std::uint32_t *>(block);
                    const std::uint32_t mark = 0xB10C0000u + static_cast<std::uint32_t>(t);
                    for (std::uint32_t i = 0; i < kSize / 4; ++i)
                        words[i] = mark;
                    std::this_thread::yield();
                    for (std::uint32_t i = 0; i < kSize / 4; ++i) {
                        if (words[i] != mark) {
                            ++shared;
                            break;
                        }
                    }
                    held.push_back(block);
                }
                if (held.size() == 2 || (!block && !held.empty())) {
                    for (void *h : held) {
                        --inUse;
                        pool.Free(h);
                    }
                    held.clear();
                }
            }
            for (void *h : held) {
                --inUse;
                pool.Free(h);
            }
        });
    }
    for (auto &thread : threads)
        thread.join();

    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(overCap.load(), 0);
    EXPECT_LE(pool.GetMadeCount(), kMaximum);
    EXPECT_EQ(pool.GetFreeCount(), pool.GetMadeCount()) << "every block came back";
}
