#include "acn/sdt/CSessionShareIndex.h"

#include <variant>

using namespace acnconnect;

namespace {

const std::set<CSDTSessionID> kNoSessions;

bool NeverShared(std::uint32_t kind)
{
    return kind == kShareNever || kind == kShareNeverOwnChannel;
}

} // namespace

CSessionShareIndex::GroupKey CSessionShareIndex::KeyOf(std::uint32_t leader, std::int32_t netIntf,
                                                       std::uint32_t protocolIndex,
                                                       std::uint32_t kind,
                                                       const SharingValue &value)
{
    const std::uint32_t *count =
        kind == kShareByCount ? std::get_if<std::uint32_t>(&value) : nullptr;
    return GroupKey(leader, netIntf, protocolIndex, kind, count != nullptr, count ? *count : 0);
}

void CSessionShareIndex::Update(const CSDTSessionID &session, std::uint32_t kind,
                                const SharingValue &value, bool reciprocal, std::size_t ownMembers)
{
    if (NeverShared(kind) || reciprocal)
        return;
    const GroupKey key =
        KeyOf(session.GetLeader(), session.GetInterface(), session.GetProtocolIndex(), kind, value);
    const bool counted = std::get<4>(key);
    if (!counted || ownMembers < std::get<5>(key))
        m_groups[key].insert(session);
    else
        Erase(key, session);
}

void CSessionShareIndex::Remove(const CSDTSessionID &session, std::uint32_t kind,
                                const SharingValue &value)
{
    Erase(
        KeyOf(session.GetLeader(), session.GetInterface(), session.GetProtocolIndex(), kind, value),
        session);
}

void CSessionShareIndex::Erase(const GroupKey &key, const CSDTSessionID &session)
{
    auto group = m_groups.find(key);
    if (group == m_groups.end())
        return;
    group->second.erase(session);
    if (group->second.empty())
        m_groups.erase(group);
}

void CSessionShareIndex::Clear()
{
    m_groups.clear();
}

const std::set<CSDTSessionID> &CSessionShareIndex::Candidates(std::uint32_t leader,
                                                              std::int32_t netIntf,
                                                              std::uint32_t protocolIndex,
                                                              std::uint32_t kind,
                                                              const SharingValue &value) const
{
    auto group = m_groups.find(KeyOf(leader, netIntf, protocolIndex, kind, value));
    return group != m_groups.end() ? group->second : kNoSessions;
}
