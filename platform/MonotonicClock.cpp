#include "platform/MonotonicClock.h"

namespace platform {

MonotonicClock::~MonotonicClock() = default;

MonotonicClock &MonotonicClock::system()
{
    static SystemMonotonicClock clock;
    return clock;
}

MonotonicClock::time_point SystemMonotonicClock::now() const
{
    return std::chrono::steady_clock::now();
}

ManualClock::ManualClock(time_point start) : m_ticks(start.time_since_epoch().count()) {}

MonotonicClock::time_point ManualClock::now() const
{
    return time_point(duration(m_ticks.load(std::memory_order_acquire)));
}

void ManualClock::advance(duration by)
{
    m_ticks.fetch_add(by.count(), std::memory_order_acq_rel);
}

void ManualClock::set(time_point to)
{
    m_ticks.store(to.time_since_epoch().count(), std::memory_order_release);
}

} // namespace platform
