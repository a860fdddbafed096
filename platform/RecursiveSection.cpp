#include "platform/RecursiveSection.h"

#include <cassert>

namespace platform {

void RecursiveSection::lock()
{
    tryLockFor(std::chrono::milliseconds(-1));
}

bool RecursiveSection::try_lock()
{
    return tryLockFor(std::chrono::milliseconds(0));
}

bool RecursiveSection::tryTake(std::thread::id self)
{
    std::thread::id free;
    return m_owner.compare_exchange_strong(free, self, std::memory_order_seq_cst);
}

bool RecursiveSection::tryLockFor(std::chrono::milliseconds timeout)
{
    const std::thread::id self = std::this_thread::get_id();
    // Only this thread ever stores its own id, so seeing it means it holds
    // the section, whatever other threads are doing.
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return true;
    }
    if (!tryTake(self)) {
        if (timeout.count() == 0)
            return false;
        // Counted as a waiter before the next try, under the mutex that the
        // releasing thread takes to notify: a release between our try and
        // our wait cannot go unheard.
        std::unique_lock<std::mutex> guard(m_mutex);
        m_waiters.fetch_add(1, std::memory_order_seq_cst);
        const auto taken = [this, self] { return tryTake(self); };
        bool got;
        if (timeout.count() < 0) {
            m_released.wait(guard, taken);
            got = true;
        } else {
            got = m_released.wait_for(guard, timeout, taken);
        }
        m_waiters.fetch_sub(1, std::memory_order_relaxed);
        if (!got)
            return false;
    }
    m_depth = 1;
    return true;
}

void RecursiveSection::unlock()
{
    assert(heldByCurrentThread() && "RecursiveSection::unlock by a thread that does not hold it");
    if (!heldByCurrentThread())
        return;
    if (--m_depth > 0)
        return;
    m_owner.store(std::thread::id(), std::memory_order_seq_cst);
    if (m_waiters.load(std::memory_order_seq_cst) > 0) {
        // Taking the mutex orders this notify after a waiter's last try.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_released.notify_one();
    }
}

bool RecursiveSection::heldByCurrentThread() const
{
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

} // namespace platform
