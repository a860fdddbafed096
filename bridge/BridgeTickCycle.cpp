#include "bridge/BridgeTickCycle.h"

BridgeTickCycle::Step BridgeTickCycle::Tick(bool otherBridgeSeen)
{
    Step step;
    switch (m_phase) {
    case 2:
        step.action = kLinkInfo;
        break;
    case 3:
        step.action = kSweep;
        break;
    case 4:
        step.action = kDeviceList;
        break;
    default:
        break;
    }
    m_phase = m_phase == 4 ? 0 : std::uint8_t(m_phase + 1);

    // One tick of the watch per tick; once it has fired it is over.
    if (m_watchTicks != 0) {
        --m_watchTicks;
        if (otherBridgeSeen) {
            step.terminate = true;
            m_watchTicks = 0;
        }
    }
    return step;
}
