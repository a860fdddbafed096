#include "platform/Event.h"

namespace platform {

Event::Event(bool signalled) : m_signalled(signalled) {}

void Event::set()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_signalled = true;
    }
    m_cv.notify_one();
}

void Event::reset()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_signalled = false;
}

void Event::wait()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    m_cv.wait(guard, [this] { return m_signalled; });
    m_signalled = false;
}

bool Event::waitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    if (!m_cv.wait_for(guard, timeout, [this] { return m_signalled; }))
        return false;
    m_signalled = false;
    return true;
}

} // namespace platform
