#include "acn/component/CMemberSessionList.h"

#include "acn/component/ListSupport.h"

using listsupport::ExclusiveHold;
using listsupport::SharedHold;

CMemberSessionList::CMemberSessionList() = default;

CMemberSessionList::~CMemberSessionList()
{
    Clear();
}

bool CMemberSessionList::AddMember(std::uint32_t remote, const CSDTSessionID &session)
{
    ExclusiveHold hold(m_lock);
    return m_sessions.emplace(remote, session).second;
}

bool CMemberSessionList::RemoveMember(std::uint32_t remote)
{
    ExclusiveHold hold(m_lock);
    return m_sessions.erase(remote) != 0;
}

bool CMemberSessionList::GetSession(std::uint32_t remote, CSDTSessionID &session)
{
    SharedHold hold(m_lock);
    if (!hold.held())
        return false;
    auto found = m_sessions.find(remote);
    if (found == m_sessions.end())
        return false;
    session = found->second;
    return true;
}

bool CMemberSessionList::IsMember(std::uint32_t remote)
{
    SharedHold hold(m_lock);
    return hold.held() && m_sessions.count(remote) != 0;
}

bool CMemberSessionList::GetMembers(std::set<std::uint32_t> &members)
{
    SharedHold hold(m_lock);
    if (hold.held())
        for (const auto &entry : m_sessions)
            members.insert(entry.first);
    return !members.empty();
}

void CMemberSessionList::Clear()
{
    ExclusiveHold hold(m_lock);
    m_sessions.clear();
}
