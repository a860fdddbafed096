#include "acn/sdt/CChannelID.h"

CChannelID::CChannelID() : m_leader(0xFFFFFFFF), m_interface(-1), m_channel(0) {}

CChannelID::CChannelID(std::uint32_t leader, std::int32_t interfaceId, std::uint16_t channel)
    : m_leader(leader), m_interface(interfaceId), m_channel(channel)
{
}

CChannelID::CChannelID(const CSDTSessionID &session)
    : m_leader(session.GetLeader()), m_interface(session.GetInterface()),
      m_channel(session.GetSessionNumber())
{
}

CChannelID::~CChannelID() = default;

CSDTSessionID CChannelID::ToSession(std::uint32_t protocolIndex) const
{
    return CSDTSessionID(m_leader, m_interface, protocolIndex, m_channel);
}

bool CChannelID::operator==(const CChannelID &other) const
{
    return m_leader == other.m_leader && m_interface == other.m_interface && m_channel == other.m_channel;
}

bool CChannelID::operator<(const CChannelID &other) const
{
    if (m_leader != other.m_leader)
        return m_leader < other.m_leader;
    if (m_channel != other.m_channel)
        return m_channel < other.m_channel;
    return m_interface < other.m_interface;
}
