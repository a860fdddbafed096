#pragma once

#include "acn/discovery/testing/FakeDiscovery.h"
#include "acn/sdt/testing/RecordingConnectNotify.h"
#include "acn/sdt/testing/RecordingDMP.h"
#include "acn/sdt/testing/RecordingSDT.h"
#include "acn/sdt/testing/ScriptedRandomSource.h"
#include "acn/sdt/testing/TestACNConnect.h"
#include "platform/MonotonicClock.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Turns bytes into a run of the connection manager: component calls, SDT's
// events with arbitrary handles, sessions, reasons, parameters and JOIN
// records, scripted SDT answers and address states, clock steps and ticks,
// ending in Shutdown. Shared by the fuzz target and the property test;
// owns the millisecond clock's source while it lives.
class ConnectScenario
{
public:
    ConnectScenario();
    ~ConnectScenario();
    ConnectScenario(const ConnectScenario &) = delete;
    ConnectScenario &operator=(const ConnectScenario &) = delete;

    // Runs every step the bytes hold, checking after each; returns the
    // first broken invariant, or an empty text.
    std::string Run(const std::uint8_t *data, std::size_t size);

private:
    std::uint8_t Next();
    std::uint32_t Leader();
    std::uint32_t Member();
    CSDTSessionID Session();
    sdtsessparams Params();
    void Step();
    void StepSettings();
    void StepLinkEvent();
    void StepFaults();
    std::string Check(bool stopped);

    const std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_pos = 0;

    RecordingSDT m_sdt;
    connecttest::RecordingDMP m_dmp;
    stacktest::FakeDiscovery m_discovery;
    RecordingConnectNotify m_notify;
    ScriptedRandomSource m_random;
    platform::ManualClock m_clock;
    const platform::MonotonicClock *m_previousClock = nullptr;
    TestACNConnect m_manager;
};
