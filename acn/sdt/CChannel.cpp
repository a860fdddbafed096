#include "acn/sdt/CChannel.h"

CChannel::CChannel(IAsyncSocketServ *sockets, IDiscovery *discovery, CDLInterface *log, std::uint32_t logContext,
                   const CChannelID &key, const CIPAddr &destination, bool shareable)
    : m_sockets(sockets), m_discovery(discovery), m_log(log), m_logContext(logContext), m_key(key),
      m_destination(destination), m_shareable(shareable)
{
}

CChannel::~CChannel() = default;

std::uint32_t CChannel::ProtocolCount() const
{
    std::uint32_t count = 0;
    for (CSDTSession *session : m_sessions)
        count += session ? 1 : 0;
    return count;
}

bool CChannel::CanAddProtocol(std::uint32_t protocolIndex, bool share) const
{
    const std::uint32_t count = ProtocolCount();
    if ((!m_shareable || !share) && count > 0)
        return false;
    return protocolIndex < m_sessions.size() && !m_sessions[protocolIndex];
}

bool CChannel::AddProtocol(std::uint32_t protocolIndex, CSDTSession *session, bool share)
{
    if (!CanAddProtocol(protocolIndex, share))
        return false;
    m_sessions[protocolIndex] = session;
    m_shareable = share;
    return true;
}

void CChannel::RemoveProtocol(std::uint32_t protocolIndex)
{
    if (protocolIndex >= m_sessions.size())
        return;
    m_sessions[protocolIndex] = nullptr;
    if (!m_shareable && ProtocolCount() == 0)
        m_shareable = true;
}

CSDTSession *CChannel::GetSession(std::uint32_t protocolIndex) const
{
    return protocolIndex < m_sessions.size() ? m_sessions[protocolIndex] : nullptr;
}
