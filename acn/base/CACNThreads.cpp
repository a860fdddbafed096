#include "acn/base/CACNThreads.h"

#include <cstdio>

CACNThreads::CACNThreads()
{
    m_slots[0].name = "acn-tick-4th";
    m_slots[1].name = "acn-tick-conn";
    m_slots[2].name = "acn-tick-sdt";
    m_slots[3].name = "acn-tick-disc";
}

CACNThreads::~CACNThreads()
{
    Stop();
}

bool CACNThreads::Start(ITickable *connectionManager, ITickable *sdt, ITickable *discovery,
                        ITickable *fourth, std::int32_t priority)
{
    std::lock_guard control(m_controlMutex);
    if (!IsStopped())
        return true;
    m_stopped.store(false, std::memory_order_release);

    ITickable *const objects[] = {fourth, connectionManager, sdt, discovery};
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        Slot &slot = m_slots[i];
        slot.object = objects[i];
        slot.pause =
            m_pauseOverride.count() > 0 ? m_pauseOverride : (i == 0 ? kFourthPause : kTickPause);
        // A set left over from the last Stop would cut the first pause short.
        slot.wake.reset();
    }
    for (Slot &slot : m_slots) {
        if (!slot.object)
            continue;
        if (!slot.thread.start([this, &slot] { Run(slot); }, priority, slot.name)) {
            StopLocked();
            return false;
        }
    }
    return true;
}

void CACNThreads::Stop()
{
    std::lock_guard control(m_controlMutex);
    StopLocked();
}

void CACNThreads::StopLocked()
{
    m_stopped.store(true, std::memory_order_release);
    for (Slot &slot : m_slots)
        slot.wake.set();
    for (Slot &slot : m_slots) {
        if (!slot.thread.joinable())
            continue;
        if (!slot.thread.joinFor(m_stopWarningTime)) {
            std::fprintf(stderr,
                         "CACNThreads: tick thread \"%s\" has not ended %lld ms after Stop; still "
                         "waiting for it\n",
                         slot.name, static_cast<long long>(m_stopWarningTime.count()));
            std::fflush(stderr);
        }
        slot.thread.join();
        slot.object = nullptr;
    }
}

bool CACNThreads::IsStopped() const
{
    return m_stopped.load(std::memory_order_acquire);
}

void CACNThreads::SetStopWarningTimeForTesting(std::chrono::milliseconds waitBeforeWarning)
{
    std::lock_guard control(m_controlMutex);
    m_stopWarningTime = waitBeforeWarning;
}

void CACNThreads::SetPauseForTesting(std::chrono::milliseconds pause)
{
    std::lock_guard control(m_controlMutex);
    m_pauseOverride = pause;
}

void CACNThreads::Run(Slot &slot)
{
    while (!IsStopped()) {
        slot.object->Tick();
        // Stop sets the event, so a pause never delays it.
        slot.wake.waitFor(slot.pause);
    }
}
