#include "acn/base/LockRank.h"
#include "bridge/WriterCheckedLock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The bridge's three locks as ranked in the bridge (the device lock stands
// in as a ranked WriterCheckedLock).
struct RankedLocks
{
    WriterCheckedLock devices{LockRank::kDevices};
    WriterCheckedLock pending{LockRank::kPending};
    WriterCheckedLock sessions{LockRank::kSessions};
};

TEST(LockRankTest, TheBridgesOrderAndItsRetakesPass)
{
    RankedLocks locks;
    ASSERT_TRUE(locks.devices.tryLockForWrite(5));
    ASSERT_TRUE(locks.pending.tryLockForRead(5));
    ASSERT_TRUE(locks.sessions.tryLockForWrite(5));
    ASSERT_TRUE(locks.sessions.tryLockForWrite(5)) << "a retake of the same lock";
    locks.sessions.unlock();
    locks.sessions.unlock();
    locks.pending.unlock();
    // With the later locks given back, the pending lock may be taken anew.
    ASSERT_TRUE(locks.pending.tryLockForWrite(5));
    locks.pending.unlock();
    locks.devices.unlock();

    // Alone, any lock may come first.
    ASSERT_TRUE(locks.sessions.tryLockForWrite(5));
    locks.sessions.unlock();
    ASSERT_TRUE(locks.devices.tryLockForRead(5));
    locks.devices.unlock();
}

#ifndef NDEBUG
TEST(LockRankDeathTest, AnEarlierLockTakenUnderALaterOneAsserts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char *name;
        WriterCheckedLock RankedLocks::*held;
        WriterCheckedLock RankedLocks::*taken;
    };
    const Case cases[] = {
        {"device lock under sessions", &RankedLocks::sessions, &RankedLocks::devices},
        {"device lock under pending", &RankedLocks::pending, &RankedLocks::devices},
        {"pending under sessions", &RankedLocks::sessions, &RankedLocks::pending},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                RankedLocks locks;
                (locks.*c.held).tryLockForWrite(5);
                (locks.*c.taken).tryLockForRead(5);
            },
            "out of order");
    }
}

TEST(LockRankDeathTest, AnInversionAssertsEvenWhenItsTryWouldTimeOut)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The inversion that deadlocks is the one whose lock another thread
    // holds: the check must not wait for the try to succeed.
    EXPECT_DEATH(
        {
            RankedLocks locks;
            std::thread other([&] { locks.devices.tryLockForWrite(5); });
            other.join();
            locks.sessions.tryLockForWrite(5);
            locks.devices.tryLockForRead(50);
        },
        "out of order");
}
#endif

} // namespace
