#pragma once

#include "acn/base/ITickable.h"
#include "acn/base/LockRank.h"
#include "platform/Event.h"
#include "platform/Thread.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

// The stack's tick threads: one thread per ticked object, each calling the
// object's Tick and then pausing, until Stop. The objects are not owned and
// must outlive Stop (or the destructor).
class CACNThreads
{
public:
    static constexpr std::chrono::milliseconds kTickPause{100};
    static constexpr std::chrono::milliseconds kFourthPause{300};
    static constexpr std::chrono::milliseconds kStopWarningTime{5000};

    CACNThreads();
    // Stops the threads first when they still run.
    virtual ~CACNThreads();
    CACNThreads(const CACNThreads &) = delete;
    CACNThreads &operator=(const CACNThreads &) = delete;

    // Starts one thread for every object that is not null, at priority (0
    // normal, positive more urgent). True and no change while already
    // running: the objects of the first Start stay. When a thread cannot be
    // created the ones already started are stopped and the result is false.
    bool Start(ITickable *connectionManager, ITickable *sdt, ITickable *discovery,
               ITickable *fourth, std::int32_t priority);
    // Ends the pauses at once and waits for every tick in progress; a tick
    // still running after the warning time is reported on stderr and then
    // waited for without limit, as a thread must never be abandoned while it
    // may hold its object's lock. Must not be called from a tick.
    void Stop();

    bool IsStopped() const;

    void SetStopWarningTimeForTesting(std::chrono::milliseconds waitBeforeWarning);
    // Every pause, for tests that show Stop does not sit out a pause.
    void SetPauseForTesting(std::chrono::milliseconds pause);

private:
    struct Slot
    {
        ITickable *object = nullptr;
        std::chrono::milliseconds pause{0};
        const char *name = "";
        // One per thread: the event is consumed by the waiter it wakes.
        platform::Event wake;
        platform::Thread thread;
    };

    void StopLocked();
    void Run(Slot &slot);

    LockRank::Ranked<std::mutex, LockRank::kTickThreads> m_controlMutex;
    std::atomic<bool> m_stopped{true};
    std::chrono::milliseconds m_stopWarningTime{kStopWarningTime};
    std::chrono::milliseconds m_pauseOverride{0};
    // Fourth, connection manager, SDT, discovery: the order of start and stop.
    std::array<Slot, 4> m_slots;
};
