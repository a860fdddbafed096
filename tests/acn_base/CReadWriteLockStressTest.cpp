#include "acn/base/CReadWriteLock.h"

#include "acn_base/StressWatchdog.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kThreads = 16;
constexpr int kIterations = 1500;

// What the lock guards. The fields are plain on purpose: only the lock keeps
// writers apart from each other and from readers, and ThreadSanitizer
// reports any access it failed to order.
struct Guarded
{
    int writersInside = 0;
    std::array<std::uint32_t, 8> cells{};
};

struct Violations
{
    std::atomic<int> writerBesideWriter{0};
    std::atomic<int> writerBesideReader{0};
    std::atomic<int> readerBesideWriter{0};
    std::atomic<int> tornRead{0};
    std::atomic<int> negativeCount{0};
    std::atomic<int> refusedReader{0};
    std::atomic<int> refusedReentry{0};
};

void checkCells(const Guarded &data, Violations &seen)
{
    for (std::uint32_t cell : data.cells) {
        if (cell != data.cells[0]) {
            ++seen.tornRead;
            return;
        }
    }
}

} // namespace

TEST(CReadWriteLockStress, SixteenThreadsMixingEveryKindOfEntry)
{
    StressWatchdog watchdog("CReadWriteLockStress", 120s);
    CReadWriteLock lock;
    Guarded data;
    Violations seen;
    std::atomic<int> readersInside{0};
    std::atomic<int> writes{0};
    std::atomic<int> reads{0};

    const auto write = [&](std::uint32_t value, bool nested) {
        if (data.writersInside != 0)
            ++seen.writerBesideWriter;
        if (readersInside.load() != 0)
            ++seen.writerBesideReader;
        ++data.writersInside;
        for (auto &cell : data.cells)
            cell = value;
        if (nested) {
            // Re-entry and a shared entry under the exclusive lock.
            if (!lock.WriteLock(0))
                ++seen.refusedReentry;
            else {
                for (auto &cell : data.cells)
                    cell = value + 1;
                lock.WriteUnlock();
            }
            if (!lock.ReadLock())
                ++seen.refusedReentry;
            else {
                checkCells(data, seen);
                lock.ReadUnlock();
            }
        }
        --data.writersInside;
        ++writes;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(1000 + t);
            for (int i = 0; i < kIterations; ++i) {
                const int pick = static_cast<int>(random() % 10);
                if (pick < 5) {
                    if (!lock.ReadLock()) {
                        ++seen.refusedReader;
                        continue;
                    }
                    ++readersInside;
                    if (data.writersInside != 0)
                        ++seen.readerBesideWriter;
                    checkCells(data, seen);
                    --readersInside;
                    if (lock.GetReaderCount() < 0)
                        ++seen.negativeCount;
                    lock.ReadUnlock();
                    ++reads;
                } else {
                    static constexpr std::int32_t timeouts[] = {-1, 0, 5, -1, 5};
                    const std::int32_t timeout = timeouts[pick - 5];
                    if (!lock.WriteLock(timeout)) {
                        if (timeout < 0)
                            ADD_FAILURE() << "a write without limit failed";
                        continue;
                    }
                    write(static_cast<std::uint32_t>(t * kIterations + i), pick == 8 || pick == 9);
                    lock.WriteUnlock();
                }
                if (lock.GetReaderCount() < 0)
                    ++seen.negativeCount;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();

    EXPECT_EQ(seen.writerBesideWriter.load(), 0);
    EXPECT_EQ(seen.writerBesideReader.load(), 0);
    EXPECT_EQ(seen.readerBesideWriter.load(), 0);
    EXPECT_EQ(seen.tornRead.load(), 0);
    EXPECT_EQ(seen.negativeCount.load(), 0);
    EXPECT_EQ(seen.refusedReader.load(), 0) << "16 readers are far below the limit";
    EXPECT_EQ(seen.refusedReentry.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(writes.load(), 0);
    EXPECT_EQ(lock.GetReaderCount(), 0);
    EXPECT_FALSE(lock.HasWriter());
}

// Readers that never wait on the writer's section enter on the count alone;
// a writer announces itself and then waits for the count to drain. Readers
// here hammer that road without pause while writers come and go, so the
// moments where an entry and an announcement cross are many. A reader
// inside beside a writer shows in the flags, and under ThreadSanitizer the
// plain value both touch is reported too. Every writer must also get its
// turns while the readers never stop: the watchdog bounds that wait.
//
// The count has two roads, each a case: a thread's own stripe, which more
// readers than stripes share, and the overflow count that takes entries
// beyond a stripe's quota (a quota of 1 mixes both, 0 sends every entry to
// the overflow count). In the last case every other reader leaves its entry
// for another thread to give back, as a worker does for a caller, so the
// count goes down on a stripe the entry never counted on.
struct CountRoad
{
    const char *name;
    int readers;
    std::int32_t stripeQuota;
    bool givenBackElsewhere = false;
};

class CReadWriteLockRoadStress : public ::testing::TestWithParam<CountRoad>
{
};

TEST_P(CReadWriteLockRoadStress, ReadersOnTheCountNeverShareTheLockWithAWriter)
{
    const CountRoad road = GetParam();
    StressWatchdog watchdog("CReadWriteLockStress readers on the count", 120s);
    constexpr int kWriters = 2;
    constexpr int kWritesEach = 2000;
    CReadWriteLock lock(LockRank::kNone, road.stripeQuota);
    std::uint64_t value = 0; // plain: guarded by the lock alone
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> readerBesideWriter{0};
    std::atomic<int> writerBesideReader{0};
    std::atomic<int> writerBesideWriter{0};
    std::atomic<int> refused{0};
    std::atomic<int> writersDone{0};
    std::atomic<long> reads{0};
    // Entries left for the releasing thread; a few at most, so that the
    // readers cannot run ahead of it towards the limit.
    constexpr int kMaxLeft = 16;
    std::atomic<int> left{0};
    std::atomic<int> readersDone{0};

    std::vector<std::thread> threads;
    if (road.givenBackElsewhere) {
        threads.emplace_back([&] {
            while (readersDone.load() < road.readers || left.load() > 0) {
                if (left.load() == 0) {
                    std::this_thread::yield();
                    continue;
                }
                --left;
                lock.ReadUnlock();
            }
        });
    }
    for (int r = 0; r < road.readers; ++r) {
        threads.emplace_back([&, r] {
            const bool leaves = road.givenBackElsewhere && r % 2 == 1;
            // Its entries are not held by this thread once left, so asking
            // again cannot wait for itself behind a writer.
            CReadWriteLock::AllowSharedReentryForTesting(leaves);
            for (long i = 0; writersDone.load() < kWriters; ++i) {
                while (leaves && left.load() >= kMaxLeft && writersDone.load() < kWriters)
                    std::this_thread::yield();
                if (!lock.ReadLock()) {
                    ++refused;
                    continue;
                }
                ++readersInside;
                if (writersInside.load() != 0)
                    ++readerBesideWriter;
                const std::uint64_t first = value;
                // Now and then stay a while, so writers also wait for readers.
                if ((i + r) % 64 == 0)
                    std::this_thread::yield();
                if (value != first || writersInside.load() != 0)
                    ++readerBesideWriter;
                --readersInside;
                if (leaves)
                    ++left;
                else
                    lock.ReadUnlock();
                ++reads;
            }
            CReadWriteLock::AllowSharedReentryForTesting(false);
            ++readersDone;
        });
    }
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kWritesEach; ++i) {
                // Every fourth write with a time limit, which may run out
                // under load; the others wait as long as it takes.
                const bool limited = i % 4 == 3;
                if (!lock.WriteLock(limited ? 50 : -1)) {
                    if (!limited)
                        ADD_FAILURE() << "writer " << w << ": a write without limit failed";
                    continue;
                }
                if (writersInside.fetch_add(1) != 0)
                    ++writerBesideWriter;
                if (readersInside.load() != 0)
                    ++writerBesideReader;
                ++value;
                std::this_thread::yield();
                ++value;
                if (readersInside.load() != 0)
                    ++writerBesideReader;
                writersInside.fetch_sub(1);
                lock.WriteUnlock();
            }
            ++writersDone;
        });
    }
    for (auto &thread : threads)
        thread.join();

    EXPECT_EQ(readerBesideWriter.load(), 0) << "a reader saw a writer inside";
    EXPECT_EQ(writerBesideReader.load(), 0) << "a writer saw a reader inside";
    EXPECT_EQ(writerBesideWriter.load(), 0);
    EXPECT_EQ(refused.load(), 0) << road.readers << " readers are far below the limit";
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(value % 2, 0u) << "each write adds two";
    EXPECT_EQ(lock.GetReaderCount(), 0);
    EXPECT_FALSE(lock.HasWriter());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, CReadWriteLockRoadStress,
    ::testing::Values(CountRoad{"OwnStripes", 6, CReadWriteLock::kStripeQuota},
                      CountRoad{"SharedStripes", int(CReadWriteLock::kStripes) + 4, CReadWriteLock::kStripeQuota},
                      CountRoad{"StripesAndOverflow", int(CReadWriteLock::kStripes) + 4, 1},
                      CountRoad{"OverflowOnly", 6, 0},
                      CountRoad{"GivenBackElsewhere", 8, CReadWriteLock::kStripeQuota, true}),
    [](const ::testing::TestParamInfo<CountRoad> &info) { return std::string(info.param.name); });
