#include "acn/base/CBlockPool.h"

#include "acn_base/StressWatchdog.h"
#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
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

namespace {

// What a block carries from the thread that took it to the one that frees
// it: a block handed to two threads at once shows another's mark.
struct HandOff
{
    void *block;
    int pool;
    std::uint64_t mark;
};

} // namespace

TEST(CBlockPoolStress, BlocksHandedBetweenThreadsKeepTheCountsExact)
{
    StressWatchdog watchdog("CBlockPoolStress", 120s);
    constexpr int kProducers = 4;
    constexpr int kConsumers = 4;
    constexpr int kItemsPerProducer = 20000;
    // Below what the magazines can hold, so blocks must be taken from
    // other threads' magazines to get anywhere.
    constexpr std::int32_t kMaximum = 3 * CBlockPool::kMagazineSize;

    // Every thread works two pools, so each has a magazine in both.
    CBlockPool pools[2];
    pools[0].Init(64, kMaximum);
    pools[1].Init(276, kMaximum);

    std::mutex queueMutex;
    std::deque<HandOff> queue;
    std::atomic<int> producersLeft{kProducers};
    std::atomic<int> torn{0};
    std::atomic<int> badCounts{0};
    std::atomic<bool> monitorStop{false};

    // The counts seen from outside, while every thread allocates and frees.
    std::thread monitor([&] {
        while (!monitorStop.load()) {
            for (const CBlockPool &pool : pools) {
                const std::int32_t free = pool.GetFreeCount();
                const std::int32_t made = pool.GetMadeCount();
                if (free < 0 || made > kMaximum || free > kMaximum)
                    ++badCounts;
            }
            std::this_thread::yield();
        }
    });

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kItemsPerProducer; ++i) {
                const int which = i % 2;
                void *block = nullptr;
                // The consumers free what the producers take; at the cap a
                // producer waits for them.
                while (!(block = pools[which].Alloc()))
                    std::this_thread::yield();
                const std::uint64_t mark = (static_cast<std::uint64_t>(p) << 32) | static_cast<std::uint32_t>(i);
                *static_cast<std::uint64_t *>(block) = mark;
                std::lock_guard<std::mutex> guard(queueMutex);
                queue.push_back(HandOff{block, which, mark});
            }
            --producersLeft;
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
            for (;;) {
                HandOff item{};
                {
                    std::lock_guard<std::mutex> guard(queueMutex);
                    if (queue.empty()) {
                        if (producersLeft.load() == 0)
                            return;
                    } else {
                        item = queue.front();
                        queue.pop_front();
                    }
                }
                if (!item.block) {
                    std::this_thread::yield();
                    continue;
                }
                if (*static_cast<std::uint64_t *>(item.block) != item.mark)
                    ++torn;
                pools[item.pool].Free(item.block);
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    monitorStop = true;
    monitor.join();

    EXPECT_EQ(torn.load(), 0) << "blocks handed to two threads at once";
    EXPECT_EQ(badCounts.load(), 0) << "counts out of range while running";
    for (int which = 0; which < 2; ++which) {
        EXPECT_LE(pools[which].GetMadeCount(), kMaximum) << "pool " << which;
        EXPECT_EQ(pools[which].GetFreeCount(), pools[which].GetMadeCount())
            << "pool " << which << ": every block came back";
    }
}

TEST(CBlockPoolStress, ThreadsThatEndWithFullMagazinesLeaveTheirBlocksFree)
{
    StressWatchdog watchdog("CBlockPoolStress", 120s);
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    constexpr std::int32_t kHeld = CBlockPool::kMagazineSize;

    // Capped at exactly what the threads hold at their peak: a thread that
    // holds fewer than kHeld finds a free block somewhere, in the magazine
    // of an ended thread or of one still running, so no Alloc may fail.
    CBlockPool capped;
    capped.Init(64, kThreads * kHeld);
    // Uncapped: without the ended threads' blocks taken back, every round
    // would make a new magazine-full per thread.
    CBlockPool open;
    open.Init(64);

    std::atomic<int> refused{0};
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                testsupport::pollUntil([&] { return go.load(); }, 30s);
                for (CBlockPool *pool : {&capped, &open}) {
                    std::vector<void *> held;
                    for (std::int32_t i = 0; i < kHeld; ++i) {
                        void *block = pool->Alloc();
                        if (!block) {
                            ++refused;
                            continue;
                        }
                        held.push_back(block);
                        std::this_thread::yield();
                    }
                    // Freed here, so the thread ends with a full magazine.
                    for (void *block : held)
                        pool->Free(block);
                }
            });
        }
        go = true;
        for (auto &thread : threads)
            thread.join();
        const std::string where = "round " + std::to_string(round);
        ASSERT_EQ(refused.load(), 0) << where << ": refused below the cap";
        for (CBlockPool *pool : {&capped, &open}) {
            EXPECT_EQ(pool->GetFreeCount(), pool->GetMadeCount()) << where << ": the ended threads' blocks are free";
        }
        EXPECT_LE(capped.GetMadeCount(), kThreads * kHeld) << where;
        // At most what the threads held plus what the magazines of running
        // threads and of threads ending meanwhile kept aside.
        EXPECT_LE(open.GetMadeCount(), 3 * kThreads * kHeld) << where << ": the ended threads' blocks were reused";
    }
}

TEST(CBlockPoolStress, PoolsEndWhileTheirThreadsEnd)
{
    StressWatchdog watchdog("CBlockPoolStress", 120s);
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        auto pool = std::make_unique<CBlockPool>();
        pool->Init(64, round % 2 == 0 ? -1 : kThreads * 4);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                void *blocks[4] = {};
                for (void *&block : blocks)
                    block = pool->Alloc();
                for (void *block : blocks)
                    pool->Free(block);
                ++ready;
                // Ends at once: its magazine is handed back while the pool
                // that owns the blocks is being destroyed (ThreadSanitizer
                // and AddressSanitizer watch both sides).
            });
        }
        ASSERT_TRUE(testsupport::pollUntil([&] { return ready.load() == kThreads; }, 30s)) << "round " << round;
        EXPECT_EQ(pool->GetFreeCount(), pool->GetMadeCount()) << "round " << round;
        pool.reset();
        for (auto &thread : threads)
            thread.join();
    }
}
