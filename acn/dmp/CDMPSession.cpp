#include "acn/dmp/CDMPSession.h"

CDMPSession::CDMPSession(const CSDTSessionID &id, std::uint32_t maxPduSize)
    : m_id(id)
    , m_maxPduSize(maxPduSize)
    , m_active(true)
{
}

CDMPSession::~CDMPSession() = default;

CDMPComponent *CDMPSession::Member(std::uint32_t handle) const
{
    const auto found = m_members.find(handle);
    return found == m_members.end() ? nullptr : found->second.get();
}

CDMPComponent *CDMPSession::AddMember(std::uint32_t handle, std::unique_ptr<CDMPComponent> builder)
{
    auto &slot = m_members[handle];
    if (!slot)
        slot = std::move(builder);
    return slot.get();
}

bool CDMPSession::RemoveMember(std::uint32_t handle)
{
    return m_members.erase(handle) != 0;
}
