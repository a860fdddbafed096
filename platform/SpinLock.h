#pragma once

#include <atomic>

namespace platform {

// A lock for critical sections of a few instructions (a pointer pop or push,
// a counter), taken by many threads at once. A blocking mutex puts a loser
// to sleep in the kernel for longer than the holder needs the lock; this one
// spins briefly, then yields its time slice between tries, like a critical
// section with a spin count. Not recursive; never hold it across anything
// that can block.
//
// Meets the standard Lockable requirements. The uncontended paths are
// inline: they sit on every post and every pooled allocation.
class SpinLock
{
public:
    SpinLock() = default;
    SpinLock(const SpinLock &) = delete;
    SpinLock &operator=(const SpinLock &) = delete;

    void lock()
    {
        if (!try_lock())
            lockContended();
    }

    bool try_lock()
    {
        // Read before writing, so waiters spin on a shared cache line
        // instead of fighting over it.
        return !m_held.load(std::memory_order_relaxed) && !m_held.exchange(true, std::memory_order_acquire);
    }

    void unlock() { m_held.store(false, std::memory_order_release); }

private:
    void lockContended();

    std::atomic<bool> m_held{false};
};

} // namespace platform
