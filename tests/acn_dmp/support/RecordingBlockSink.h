#pragma once

#include "acn/dmp/IDMPBlockSink.h"

#include <cstdint>
#include <vector>

// Records every block a builder hands on and every flush of an empty one,
// in order; refuses the n-th call for good on demand, or every block while full.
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

    sdt::SendResult SendBlock(const CSDTSessionID &session, std::uint32_t sender, std::uint32_t destination,
                              const std::uint8_t *data, std::uint32_t length, bool reliable,
                              bool flushNow) override
    {
        if (full)
            return sdt::SendResult::kNoRoom;
        calls.push_back({false, session, sender, destination,
                         std::vector<std::uint8_t>(data, data + length), reliable, flushNow});
        return Answer() ? sdt::SendResult::kTaken : sdt::SendResult::kRefused;
    }
    bool FlushSession(const CSDTSessionID &session, std::uint32_t sender) override
    {
        calls.push_back({true, session, sender, 0, {}, false, true});
        return Answer();
    }

    // The n-th call from now on (1: the next) is refused.
    void RefuseCall(std::size_t n) { m_refuse = m_made + n; }

    std::vector<Call> calls;
    // While set, SDT has no room: every block is refused for now, unrecorded.
    bool full = false;

private:
    // Counted apart from calls, which a test may clear.
    bool Answer() { return ++m_made != m_refuse; }

    std::size_t m_made = 0;
    std::size_t m_refuse = 0;
};
