#pragma once

#include "acn/base/CSDTSessionID.h"
#include "acn/sdt/SendResult.h"

#include <cstdint>

// Where a builder's finished PDU blocks go: the engine, which hands them to
// SDT (choosing whether SDT queues a copy), counts them and dumps them.
class IDMPBlockSink
{
public:
    virtual ~IDMPBlockSink();

    // What SDT made of the block: taken, no room yet, or refused for good.
    virtual sdt::SendResult SendBlock(const CSDTSessionID &session, std::uint32_t sender,
                           std::uint32_t destination, const std::uint8_t *data,
                           std::uint32_t length, bool reliable, bool flushNow) = 0;
    // A flush with nothing in the block: SDT sends what it holds of the
    // sender's data in the session. True when SDT took it.
    virtual bool FlushSession(const CSDTSessionID &session, std::uint32_t sender) = 0;
};
