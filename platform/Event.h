#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// An auto-reset event: set() lets exactly one wait through, and a set()
// with nobody waiting is remembered until the next wait. Several set()s
// before a wait count once, which is all a "there is work" signal needs.
class Event
{
public:
    explicit Event(bool signalled = false);
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    void set();
    void reset();
    // Waits until signalled and consumes the signal.
    void wait();
    // As wait(), giving up after timeout; true when the signal was consumed.
    bool waitFor(std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled;
};

} // namespace platform
