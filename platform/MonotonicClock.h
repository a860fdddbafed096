#pragma once

#include <atomic>
#include <chrono>

namespace platform {

// A clock that never steps backwards or jumps with the wall clock. Anything
// that ages entries or waits for a period takes one of these, so tests can
// drive time by hand instead of sleeping.
class MonotonicClock
{
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~MonotonicClock();
    virtual time_point now() const = 0;

    // The process-wide clock backed by CLOCK_MONOTONIC.
    static MonotonicClock &system();
};

class SystemMonotonicClock : public MonotonicClock
{
public:
    time_point now() const override;
};

// A clock that moves only when told to; safe to read from several threads.
class ManualClock : public MonotonicClock
{
public:
    explicit ManualClock(time_point start = time_point(std::chrono::hours(1)));

    time_point now() const override;
    void advance(duration by);
    void set(time_point to);

private:
    std::atomic<duration::rep> m_ticks;
};

} // namespace platform
