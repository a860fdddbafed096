#pragma once

#include "acn/base/CSDTSessionID.h"

#include <cstdint>

// Names one SDT channel: its leader, the interface it runs on and the
// leader's channel number (the session number of the sessions it carries).
class CChannelID
{
public:
    // Invalid: no leader, no interface, channel 0.
    CChannelID();
    CChannelID(std::uint32_t leader, std::int32_t interfaceId, std::uint16_t channel);
    explicit CChannelID(const CSDTSessionID &session);
    virtual ~CChannelID();

    CChannelID(const CChannelID &) = default;
    CChannelID &operator=(const CChannelID &) = default;

    std::uint32_t GetLeader() const { return m_leader; }
    std::int32_t GetInterface() const { return m_interface; }
    std::uint16_t GetChannel() const { return m_channel; }

    CSDTSessionID ToSession(std::uint32_t protocolIndex) const;

    bool operator==(const CChannelID &other) const;
    bool operator!=(const CChannelID &other) const { return !(*this == other); }
    // Leader, then channel number, then interface (signed).
    bool operator<(const CChannelID &other) const;

private:
    std::uint32_t m_leader;
    std::int32_t m_interface;
    std::uint16_t m_channel;
};
