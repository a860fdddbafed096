#include "acn/component/CMemberSessionList.h"

#include "acn/base/CReadWriteHold.h"


CMemberSessionList::CMemberSessionList() = default;

CMemberSessionList::~CMemberSessionList()
{
    Clear();
}

bool CMemberSessionList::AddMember(std::uint32_t remote, const CSDTSessionID &session)
{
    CExclusiveHold hold(m_lock);
    return m_sessions.emplace(remote, session).second;
}

bool CMemberSessionList::RemoveMember(std::uint32_t remote)
{
    CExclusiveHold hold(m_lock);
    return m_sessions.erase(remote) != 0;
}

bool CMemberSessionList::GetSession(std::uint32_t remote, CSDTSessionID &session)
{
    CSharedHold hold(m_lock);
    if (!hold.Held())
        return false;
    auto found = m_sessions.find(remote);
    if (found == m_sessions.end())
        return false;
    session = found->second;
    return true;
}

bool CMemberSessionList::IsMember(std::uint32_t remote)
{
    CSharedHold hold(m_lock);
    return hold.Held() && m_sessions.count(remote) != 0;
}

bool CMemberSessionList::GetMembers(std::set<std::uint32_t> &members)
{
    CSharedHold hold(m_lock);
    if (hold.Held())
        for (const auto &entry : m_sessions)
            members.insert(entry.first);
    return !members.empty();
}

void CMemberSessionList::Clear()
{
    CExclusiveHold hold(m_lock);
    m_sessions.clear();
}
