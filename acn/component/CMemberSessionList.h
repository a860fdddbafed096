#pragma once

#include "acn/base/CReadWriteLock.h"
#include "acn/base/CSDTSessionID.h"

#include <cstdint>
#include <map>
#include <set>

// Controller side: the SDT session to each remote component the component
// connected to. Guards itself; queries share the lock.
class CMemberSessionList
{
public:
    CMemberSessionList();
    virtual ~CMemberSessionList();
    CMemberSessionList(const CMemberSessionList &) = delete;
    CMemberSessionList &operator=(const CMemberSessionList &) = delete;

    // False, with the existing session kept, when the handle has one.
    bool AddMember(std::uint32_t remote, const CSDTSessionID &session);
    bool RemoveMember(std::uint32_t remote);
    bool GetSession(std::uint32_t remote, CSDTSessionID &session);
    bool IsMember(std::uint32_t remote);
    // Adds every handle to members; true when members is then not empty.
    bool GetMembers(std::set<std::uint32_t> &members);
    void Clear();

private:
    CReadWriteLock m_lock{LockRank::kComponentLists};
    std::map<std::uint32_t, CSDTSessionID> m_sessions;
};
