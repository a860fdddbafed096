#pragma once

#include "acn/dmp/IDMPBlockSink.h"

#include <cstdint>
#include <vector>

// Records every block a builder hands on and every flush of an empty one,
// in order; refuses the n-th send on demand.
class RecordingBlockSink : public IDMPBlockSink
{
public:
    struct Call
    {
        bool flushOnly; // FlushSession rather than SendBlock
        CSDTSessionID session;
        std::uint32_t sender;
        std::uint32_t destination;
        std::vector<std::uint8_t> bytes;
        bool reliable;
        bool flushNow;
    };

    bool SendBlock(const CSDTSessionID &session, std::uint32_t sender, std::uint32_t destination,
                   const std::uint8_t *data, std::uint32_t length, bool reliable,
                   bool flushNow) override
    {
        calls.push_back({false, session, sender, destination,
                         std::vector<std::uint8_t>(data, data + length), reliable, flushNow});
        return Answer();
    }
    bool FlushSession(const CSDTSessionID &session, std::uint32_t sender) override
    {
        calls.push_back({true, session, sender, 0, {}, false, true});
        return Answer();
    }

    // The n-th call from now on (1: the next) is refused.
    void RefuseCall(std::size_t n) { m_refuse = calls.size() + n; }

    std::vector<Call> calls;

private:
    bool Answer() { return calls.size() != m_refuse; }

    std::size_t m_refuse = 0;
};
