#include "acn/base/CReadWriteLock.h"

#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::pollUntil;

namespace {

using Clock = std::chrono::steady_clock;

// Holds shared entries on its own thread until told to leave, as the rules
// forbid the test thread to hold one and then ask for the exclusive lock.
// More than one entry stands in for as many holders on that thread.
class Reader
{
public:
    explicit Reader(CReadWriteLock &lock, int entries = 1)
        : m_wanted(entries), m_thread([this, &lock] {
              CReadWriteLock::AllowSharedReentryForTesting(m_wanted > 1);
              while (m_entries < m_wanted && lock.ReadLock())
                  ++m_entries;
              m_inside = true;
              pollUntil([this] { return m_leave.load(); }, 30s);
              for (int i = 0; i < m_entries; ++i)
                  lock.ReadUnlock();
              CReadWriteLock::AllowSharedReentryForTesting(false);
          })
    {
    }
    ~Reader() { leave(); }

    bool waitInside() { return pollUntil([this] { return m_inside.load(); }); }
    // Every entry asked for was granted; read after waitInside.
    bool entered() const { return m_entries == m_wanted; }
    bool inside() const { return m_inside.load(); }
    void leave()
    {
        m_leave = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_inside{false};
    std::atomic<bool> m_leave{false};
    const int m_wanted;
    int m_entries = 0;
    std::thread m_thread;
};

// Takes the lock exclusively on its own thread and holds it until told.
class Writer
{
public:
    Writer(CReadWriteLock &lock, std::int32_t timeoutMs)
        : m_thread([this, &lock, timeoutMs] {
              m_acquired = lock.WriteLock(timeoutMs);
              m_done = true;
              pollUntil([this] { return m_leave.load(); }, 30s);
              if (m_acquired)
                  lock.WriteUnlock();
          })
    {
    }
    ~Writer() { leave(); }

    bool waitDone() { return pollUntil([this] { return m_done.load(); }); }
    bool done() const { return m_done.load(); }
    bool acquired() const { return m_acquired.load(); }
    void leave()
    {
        m_leave = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_acquired{false};
    std::atomic<bool> m_leave{false};
    std::thread m_thread;
};

} // namespace

TEST(CReadWriteLock, ReaderLimitRefusesAtOnce)
{
    constexpr std::int32_t kLimit = 20000;
    ASSERT_EQ(CReadWriteLock::kMaxReaders, kLimit);

    CReadWriteLock lock;
    // One thread stands in for all holders (no writer is about, so the
    // re-entry cannot deadlock): thousands of holder threads take minutes
    // under the sanitizers.
    CReadWriteLock::AllowSharedReentryForTesting(true);
    int entered = 0;
    for (int i = 0; i < kLimit; ++i)
        entered += lock.ReadLock();
    EXPECT_EQ(entered, kLimit);
    EXPECT_EQ(lock.GetReaderCount(), kLimit);

    bool extra = true;
    std::thread([&] { extra = lock.ReadLock(); }).join();
    EXPECT_FALSE(extra) << "reader 20001 is refused, without waiting";
    EXPECT_EQ(lock.GetReaderCount(), kLimit) << "a refused reader counts nothing";
    EXPECT_FALSE(lock.ReadLock()) << "also for a thread that already holds entries";
    EXPECT_EQ(lock.GetReaderCount(), kLimit);

    for (int i = 0; i < entered; ++i)
        lock.ReadUnlock();
    CReadWriteLock::AllowSharedReentryForTesting(false);
    EXPECT_EQ(lock.GetReaderCount(), 0);
    EXPECT_TRUE(lock.WriteLock(0)) << "free again once all have left";
    lock.WriteUnlock();
}

// Holders on more threads than the count has stripes, so that some stripes
// pass their quota and the overflow count is in use: the limit is on all of
// them together, to the last holder.
TEST(CReadWriteLock, ReaderLimitCountsHoldersOnEveryThread)
{
    constexpr int kThreads = int(CReadWriteLock::kStripes) + 4;
    static_assert(CReadWriteLock::kMaxReaders % kThreads == 0);
    constexpr int kEach = CReadWriteLock::kMaxReaders / kThreads;
    static_assert(2 * kEach > CReadWriteLock::kStripeQuota, "two threads on a stripe pass its quota");

    CReadWriteLock lock;
    std::vector<std::unique_ptr<Reader>> holders;
    for (int t = 0; t < kThreads; ++t) {
        // One short, so that exactly one more entry fits.
        holders.push_back(std::make_unique<Reader>(lock, t == 0 ? kEach - 1 : kEach));
        ASSERT_TRUE(holders.back()->waitInside());
        ASSERT_TRUE(holders.back()->entered()) << "thread " << t << ": below the limit, every entry fits";
    }
    EXPECT_EQ(lock.GetReaderCount(), CReadWriteLock::kMaxReaders - 1);

    Reader last(lock);
    ASSERT_TRUE(last.waitInside());
    EXPECT_TRUE(last.entered()) << "the entry that reaches the limit";
    Reader extra(lock);
    ASSERT_TRUE(extra.waitInside());
    EXPECT_FALSE(extra.entered()) << "one beyond the limit, whichever stripe it counts on";
    EXPECT_EQ(lock.GetReaderCount(), CReadWriteLock::kMaxReaders);

    holders[1]->leave();
    Reader again(lock);
    ASSERT_TRUE(again.waitInside());
    EXPECT_TRUE(again.entered()) << "room again once holders have left";

    holders.clear();
    last.leave();
    again.leave();
    EXPECT_EQ(lock.GetReaderCount(), 0) << "every thread found its entries to give back";
    EXPECT_TRUE(lock.WriteLock(0));
    lock.WriteUnlock();
}

TEST(CReadWriteLock, WriterWaitsForTheReaderInside)
{
    CReadWriteLock lock;
    Reader reader(lock);
    ASSERT_TRUE(reader.waitInside());
    ASSERT_TRUE(reader.entered());

    for (std::int32_t timeout : {0, 25}) {
        const auto start = Clock::now();
        EXPECT_FALSE(lock.WriteLock(timeout)) << "timeout " << timeout;
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(std::max(timeout, 1)))
            << "timeout " << timeout << " gives up only once the time has passed";
        EXPECT_FALSE(lock.HasWriter()) << "a failed attempt holds nothing";
    }

    Writer writer(lock, -1);
    ASSERT_TRUE(pollUntil([&] { return lock.HasWriter(); })) << "the writer took the section";
    EXPECT_FALSE(writer.done()) << "without limit it waits while the reader is inside";
    reader.leave();
    ASSERT_TRUE(writer.waitDone());
    EXPECT_TRUE(writer.acquired());
}

TEST(CReadWriteLock, WriteTimeoutAlsoBoundsTheWaitBehindAnotherWriter)
{
    CReadWriteLock lock;
    Writer first(lock, -1);
    ASSERT_TRUE(first.waitDone());
    ASSERT_TRUE(first.acquired());

    const auto start = Clock::now();
    EXPECT_FALSE(lock.WriteLock(30));
    EXPECT_GE(Clock::now() - start, 30ms);
    EXPECT_FALSE(lock.WriteLock(0)) << "zero does not wait for the other writer";

    Writer next(lock, -1);
    EXPECT_FALSE(pollUntil([&] { return next.done(); }, 20ms)) << "without limit it waits for the holder";
    first.leave();
    ASSERT_TRUE(next.waitDone());
    EXPECT_TRUE(next.acquired());
}

TEST(CReadWriteLock, ExclusiveHolderReentersAndReads)
{
    CReadWriteLock lock;
    ASSERT_TRUE(lock.WriteLock(-1));
    EXPECT_TRUE(lock.WriteLock(0)) << "re-entry";
    EXPECT_TRUE(lock.ReadLock()) << "shared entry under the exclusive lock";
    EXPECT_TRUE(lock.WriteLock(0)) << "re-entry does not wait for the holder's own reader";
    lock.WriteUnlock();
    lock.ReadUnlock();
    EXPECT_EQ(lock.GetReaderCount(), 0);

    lock.WriteUnlock();
    {
        Writer other(lock, 0);
        ASSERT_TRUE(other.waitDone());
        EXPECT_FALSE(other.acquired()) << "still held after one of two unlocks";
    }
    EXPECT_TRUE(lock.HasWriter());
    lock.WriteUnlock();
    EXPECT_FALSE(lock.HasWriter());
    Writer other(lock, 0);
    ASSERT_TRUE(other.waitDone());
    EXPECT_TRUE(other.acquired()) << "free after the second unlock";
}

TEST(CReadWriteLock, NewReaderWaitsBehindAWaitingWriter)
{
    CReadWriteLock lock;
    Reader first(lock);
    ASSERT_TRUE(first.waitInside());

    Writer writer(lock, -1);
    ASSERT_TRUE(pollUntil([&] { return lock.HasWriter(); }));
    Reader late(lock);
    EXPECT_FALSE(pollUntil([&] { return late.inside(); }, 50ms)) << "kept out by the waiting writer";

    first.leave();
    ASSERT_TRUE(writer.waitDone());
    EXPECT_TRUE(writer.acquired()) << "the writer goes first";
    EXPECT_FALSE(late.inside()) << "the late reader waits for the writer to finish";
    writer.leave();
    ASSERT_TRUE(late.waitInside());
    EXPECT_TRUE(late.entered());
}

TEST(CReadWriteLock, UnmatchedReadUnlockNeverGoesBelowZero)
{
#ifdef NDEBUG
    CReadWriteLock lock;
    lock.ReadUnlock();
    EXPECT_EQ(lock.GetReaderCount(), 0);
    {
        Reader reader(lock);
        ASSERT_TRUE(reader.waitInside());
        EXPECT_EQ(lock.GetReaderCount(), 1);
        EXPECT_FALSE(lock.WriteLock(0)) << "the real reader still keeps the writer out";
    }
    EXPECT_TRUE(lock.WriteLock(0));
    lock.WriteUnlock();
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CReadWriteLock lock;
            lock.ReadUnlock();
        },
        "without a shared entry");
#endif
}

#ifndef NDEBUG
TEST(CReadWriteLockDeathTest, SharedHolderAskingAgainAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CReadWriteLock lock;
            lock.ReadLock();
            lock.ReadLock();
        },
        "ReadLock by a thread that holds a shared entry");
    EXPECT_DEATH(
        {
            CReadWriteLock lock;
            lock.ReadLock();
            lock.WriteLock(0);
        },
        "WriteLock by a thread that holds a shared entry");
}
#endif
