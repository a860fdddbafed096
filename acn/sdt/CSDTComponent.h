#pragma once

#include "acn/base/CSDTSessionID.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

// SDT's record of one local component: the (protocol index, interface)
// pairs it was created for and the sessions it leads or belongs to.
class CSDTComponent
{
public:
    explicit CSDTComponent(std::uint16_t sessionSeed) : nextSession(sessionSeed ? sessionSeed : 1) {}

    bool HasRegistration(std::uint32_t protocolIndex, std::int32_t netIntf) const
    {
        for (const auto &r : registrations) {
            if (r.first == protocolIndex && r.second == netIntf)
                return true;
        }
        return false;
    }

    std::uint16_t nextSession;
    std::vector<std::pair<std::uint32_t, std::int32_t>> registrations;
    std::set<CSDTSessionID> ledSessions;
    std::set<CSDTSessionID> memberSessions;
};
