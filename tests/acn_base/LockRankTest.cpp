#include "acn/base/LockRank.h"

#include "acn/base/CReadWriteLock.h"
#include "platform/SpinLock.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

// One lock of each kind the stack ranks: the front classes' reader/writer
// locks, the component's mutexes and the pools' spinning locks.
struct StackLocks
{
    LockRank::Ranked<std::mutex, LockRank::kComponent> component;
    CReadWriteLock dmp{LockRank::kDMP};
    CReadWriteLock sdt{LockRank::kSDT};
    CReadWriteLock sockets{LockRank::kSockets};
    LockRank::Ranked<platform::SpinLock, LockRank::kBlockPool> pool;
    // A registry that calls the application's handlers under its lock held
    // shared, a worker's start-and-stop lock and two leaves.
    LockRank::Ranked<std::shared_mutex, LockRank::kPropertyHandlers> handlers;
    LockRank::Ranked<std::mutex, LockRank::kWorkerControl> workerControl;
    LockRank::Ranked<std::shared_mutex, LockRank::kDMPHandles> dmpHandles;
    CReadWriteLock facadeComponents{LockRank::kFacadeComponents};
};

TEST(LockRankTest, EveryRankHasAName)
{
    for (int rank = LockRank::kNone; rank < LockRank::kRankCount; ++rank)
        EXPECT_STRNE(LockRank::Name(LockRank::Rank(rank)), "?") << "rank " << rank;
}

TEST(LockRankTest, SharedEntriesAndLeavesKeepTheOrder)
{
    StackLocks locks;
    // A handler called under the registry's shared entry stops a component,
    // whose proxy's worker, stopping, takes SDT's lock to give a discarded
    // item back.
    {
        LockRank::Ranked<std::mutex, LockRank::kComponentLifecycle> lifecycle;
        std::shared_lock handlers(locks.handlers);
        std::lock_guard stopping(lifecycle);
        std::lock_guard control(locks.workerControl);
        ASSERT_TRUE(locks.sdt.WriteLock(-1));
        locks.sdt.WriteUnlock();
    }
    // A leaf under the last of the other ranks, and in a call up the stack.
    locks.pool.lock();
    {
        std::shared_lock leaf(locks.dmpHandles);
    }
    locks.pool.unlock();
    {
        LockRank::UpcallScope upcall("test delivery");
        std::unique_lock leaf(locks.dmpHandles);
        leaf.unlock();
        ASSERT_TRUE(locks.facadeComponents.ReadLock());
        locks.facadeComponents.ReadUnlock();
    }
    // A shared try that fails leaves nothing held.
    {
        std::promise<void> held;
        std::promise<void> release;
        std::thread writer([&] {
            std::lock_guard exclusive(locks.handlers);
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
        EXPECT_FALSE(locks.handlers.try_lock_shared()) << "held exclusively by the other thread";
        LockRank::AssertNoneHeld("after a failed shared try");
        ASSERT_TRUE(locks.sdt.WriteLock(-1)) << "an earlier rank after the failed try";
        locks.sdt.WriteUnlock();
        release.set_value();
        writer.join();
    }
}

TEST(LockRankTest, TheStacksOrderItsRetakesAndItsFailedTriesPass)
{
    StackLocks locks;
    // A call from the component down to the sockets, allocating at the end.
    locks.component.lock();
    ASSERT_TRUE(locks.dmp.WriteLock(-1));
    ASSERT_TRUE(locks.sdt.WriteLock(-1));
    ASSERT_TRUE(locks.sdt.ReadLock()) << "the writer's own shared entry";
    ASSERT_TRUE(locks.sockets.ReadLock());
    locks.pool.lock();
    locks.pool.unlock();
    locks.sockets.ReadUnlock();
    locks.sdt.ReadUnlock();
    locks.sdt.WriteUnlock();
    // With SDT given back, DMP's lock may be taken again.
    ASSERT_TRUE(locks.dmp.WriteLock(-1));
    locks.dmp.WriteUnlock();
    locks.dmp.WriteUnlock();
    locks.component.unlock();

    // Alone, any lock may come first; a try that fails leaves nothing held,
    // so an earlier lock may follow it.
    ASSERT_TRUE(locks.sockets.WriteLock(-1));
    locks.sockets.WriteUnlock();
    {
        CReadWriteLock held{LockRank::kSDT};
        std::thread other([&] { held.WriteLock(-1); });
        other.join();
        EXPECT_FALSE(held.WriteLock(5)) << "still held by the other thread's take";
        LockRank::AssertNoneHeld("after a failed try");
        ASSERT_TRUE(locks.dmp.WriteLock(-1));
        locks.dmp.WriteUnlock();
    }
}

TEST(LockRankTest, ACallUpTheStackMayPostAndAllocate)
{
    StackLocks locks;
    ASSERT_TRUE(locks.sockets.ReadLock());
    {
        LockRank::UpcallScope upcall("test delivery");
        LockRank::Ranked<platform::SpinLock, LockRank::kWorkQueue> queue;
        queue.lock();
        queue.unlock();
        locks.pool.lock();
        locks.pool.unlock();
    }
    locks.sockets.ReadUnlock();
    // The scope has ended: the thread may take any lock again.
    ASSERT_TRUE(locks.sdt.WriteLock(-1));
    locks.sdt.WriteUnlock();
}

#ifndef NDEBUG
TEST(LockRankDeathTest, AnInversionOrALockTakenInACallUpAsserts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char *name;
        void (*run)(StackLocks &locks);
    };
    const Case cases[] = {
        {"DMP under SDT",
         [](StackLocks &locks) {
             locks.sdt.WriteLock(-1);
             locks.dmp.WriteLock(-1);
         }},
        {"SDT shared under the socket server",
         [](StackLocks &locks) {
             locks.sockets.ReadLock();
             locks.sdt.ReadLock();
         }},
        {"the component under DMP",
         [](StackLocks &locks) {
             locks.dmp.ReadLock();
             locks.component.lock();
         }},
        {"a front class under a pool",
         [](StackLocks &locks) {
             locks.pool.lock();
             locks.sockets.ReadLock();
         }},
        {"a try of an earlier lock under a later one",
         [](StackLocks &locks) {
             locks.sdt.WriteLock(-1);
             locks.dmp.WriteLock(5);
         }},
        {"a front class's lock in a call up the stack",
         [](StackLocks &locks) {
             LockRank::UpcallScope upcall("test delivery");
             locks.sockets.ReadLock();
         }},
        {"a lock held where a layer hands work up on its own thread",
         [](StackLocks &locks) {
             locks.sockets.ReadLock();
             LockRank::AssertNoneHeld("test notify");
         }},
        {"a handler registry's shared entry under the component",
         [](StackLocks &locks) {
             locks.component.lock();
             locks.handlers.lock_shared();
         }},
        {"a worker stopped under SDT's lock",
         [](StackLocks &locks) {
             locks.sdt.WriteLock(-1);
             locks.workerControl.lock();
         }},
        {"a leaf under another leaf",
         [](StackLocks &locks) {
             locks.dmpHandles.lock_shared();
             locks.facadeComponents.ReadLock();
         }},
        {"a front class's lock under a leaf",
         [](StackLocks &locks) {
             locks.facadeComponents.WriteLock(-1);
             locks.sockets.ReadLock();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                StackLocks locks;
                c.run(locks);
            },
            "out of order");
    }
}
#endif

} // namespace
