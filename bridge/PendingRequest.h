#pragma once

#include "acn/base/CSDTSessionID.h"
#include "acn/dmp/DMPAddress.h"
#include "acn/dmp/DMPTypes.h"
#include "bridge/PropertyTable.h"

#include <cstdint>
#include <vector>

// One DMP request that waits for a receiver's answer, or one event that the
// bridge owes a subscriber.
struct PendingRequest
{
    CSDTSessionID session;   // its leader is the requesting controller
    std::uint32_t handle = 0; // the receiver's component
    DMPAddress address;
    std::uint8_t requestFlag = 0;
    std::uint32_t rowType = DMPUknown;
    std::uint32_t rowSize = 0;
    std::uint32_t one = 1;
    PropertyRow row;
    // A SET's value, or an event's. Copied: the packet that carried a
    // request is released long before the receiver answers.
    std::vector<std::uint8_t> value;
    std::uint32_t retries = 0; // sweeps survived
    std::uint32_t veskId = 0;
};
