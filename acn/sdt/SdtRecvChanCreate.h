#pragma once

#include "acn/base/CIPAddr.h"
#include "acn/base/CSDTSessionID.h"
#include "acn/sdt/SdtSessParams.h"

#include <cstdint>

// What SDT learned from one JOIN: the channel a remote leader asks a local
// component to join. Handed to ISDTSessionNotify::JoinRequest and back to
// ISDT::AcceptJoin or ISDT::RefuseJoin, which delete it.
struct sdtrecvchancreate
{
    sdtsessparams params;
    // Leader, arrival interface and the leader's channel number; the
    // protocol index is not set.
    CSDTSessionID session;
    // Where the channel's wrappers go, on the arrival interface.
    CIPAddr destination;
    std::uint32_t totalSeq = 0;
    std::uint32_t reliableSeq = 0;
    std::uint16_t memberId = 0;
    // Where the JOIN came from.
    CIPAddr source;
    // The JOIN named no destination: the leader sends to the member alone.
    bool unicast = false;
};
