#include "platform/SpinLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

TEST(SpinLock, TryLockFailsWhileHeld)
{
    platform::SpinLock lock;
    ASSERT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock()) << "not recursive";
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = lock.try_lock(); }).join();
    EXPECT_FALSE(otherGotIt);
    lock.unlock();
    std::thread([&] {
        otherGotIt = lock.try_lock();
        if (otherGotIt)
            lock.unlock();
    }).join();
    EXPECT_TRUE(otherGotIt) << "free after unlock";
}

TEST(SpinLock, KeepsMoreThreadsThanCoresOutOfEachOther)
{
    platform::SpinLock lock;
    long counter = 0; // plain on purpose: the lock alone guards it
    const unsigned threadsCount = 2 * std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadsCount; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard<platform::SpinLock> guard(lock);
                ++counter;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(counter, static_cast<long>(threadsCount) * 20000);
}
