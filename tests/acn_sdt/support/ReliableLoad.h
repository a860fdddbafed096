#pragma once

#include "acn/base/CSDTSessionID.h"
#include "tests/acn_sdt/support/WindowedLoad.h"
#include "tests/acn_sdt/support/WireStack.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct ReliableLoadOptions
{
    std::size_t count = 10000;
    // Wrappers sent and not yet handed to the member's protocol.
    std::size_t window = 64;
    // What every wrapper carries for DMP's index; its number is written
    // into it big-endian at sequenceOffset.
    std::vector<std::uint8_t> payload = std::vector<std::uint8_t>(16);
    std::size_t sequenceOffset = 0;
};

// Reliable wrappers from the leader to its one member on session, each
// SendData with flushNow from a thread in the leader's namespace, timed
// from the call to the member's PacketReceived: wrappers/s, client MB/s,
// p50 and p99 one way, and datagrams per wrapper over both stacks. Both
// stacks must be started, and the member joined (WireStack::LeadSession).
// The same measurement serves the SDT benchmark on loopback and any later
// one on a veth pair.
LoadFigures RunReliableLoad(WireStack &leader, WireStack &member, const CSDTSessionID &session,
                            const ReliableLoadOptions &options);
