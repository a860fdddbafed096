#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

// A lock that the holding thread may take again (each take needs its own
// unlock) and that other threads may wait for with a time limit.
//
// Hand-made on purpose: the standard recursive timed mutex waits through
// pthread_mutex_clocklock, which ThreadSanitizer on Debian 12 does not
// intercept, so every lock built on it reports races that are not there.
// Here ownership is an atomic and waiters sleep on a plain mutex and
// condition variable, all of which ThreadSanitizer follows.
//
// Meets the standard Lockable requirements, so std::lock_guard and
// std::unique_lock work with it.
class RecursiveSection
{
public:
    RecursiveSection() = default;
    RecursiveSection(const RecursiveSection &) = delete;
    RecursiveSection &operator=(const RecursiveSection &) = delete;

    void lock();
    bool try_lock();
    // Gives up when another thread still holds it after timeout; a
    // negative timeout means no limit.
    bool tryLockFor(std::chrono::milliseconds timeout);
    void unlock();

    // Only the calling thread can make this true or false, so the answer
    // stays valid after the call returns.
    bool heldByCurrentThread() const;

private:
    bool tryTake(std::thread::id self);

    // Entry and exit without contention are one atomic operation each; the
    // mutex and condition variable are only for threads that must wait.
    std::atomic<std::thread::id> m_owner{};
    // Touched only by the owner.
    int m_depth = 0;
    std::atomic<int> m_waiters{0};
    std::mutex m_mutex;
    std::condition_variable m_released;
};

} // namespace platform
