#pragma once

#include <cstdint>

// What the bridge's 50 ms tick does: every fifth tick one of link
// information, the pending-command sweep and the device-list request, in
// this order, so each runs every 250 ms and never two in one tick; and,
// during the first 200 ticks, ending the program once when another bridge
// has been seen (only one bridge may announce through a registry).
class BridgeTickCycle
{
public:
    static constexpr int kTickMs = 50;
    static constexpr std::uint16_t kInstanceWatchTicks = 200;

    enum Action { kNothing, kLinkInfo, kSweep, kDeviceList };
    struct Step
    {
        Action action = kNothing;
        // Another bridge was seen within the watch: stop the timer and send
        // command 10. True on one tick at most.
        bool terminate = false;
    };

    // One tick; otherBridgeSeen is read once, after the phase's action.
    Step Tick(bool otherBridgeSeen);

    std::uint8_t Phase() const { return m_phase; }
    std::uint16_t WatchTicksLeft() const { return m_watchTicks; }

private:
    std::uint8_t m_phase = 0;
    std::uint16_t m_watchTicks = kInstanceWatchTicks;
};
