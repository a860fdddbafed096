#pragma once

#include "acn/base/CReadWriteLock.h"

#include <cstdint>
#include <map>
#include <set>

class CDLInterface;

// Controller side: which property addresses of which remote components the
// component subscribed to. Guards itself.
class CControllerSubscriptionList
{
public:
    // log is not owned and may be null.
    explicit CControllerSubscriptionList(CDLInterface *log);
    virtual ~CControllerSubscriptionList();
    CControllerSubscriptionList(const CControllerSubscriptionList &) = delete;
    CControllerSubscriptionList &operator=(const CControllerSubscriptionList &) = delete;

    // False when the subscribee is already listed for the address.
    bool AddSubscribee(std::uint32_t subscribee, std::uint32_t address);
    // Exact address only; an emptied entry goes.
    bool RemoveSubscribee(std::uint32_t subscribee, std::uint32_t address);
    // Looks in the address's entry or, only when there is none, in the entry
    // for its top nibble (address | 0x0FFFFFFF).
    bool IsSubscribed(std::uint32_t subscribee, std::uint32_t address);
    void Clear();

private:
    CDLInterface *const m_log;
    CReadWriteLock m_lock{LockRank::kComponentLists};
    std::map<std::uint32_t, std::set<std::uint32_t>> m_entries;
};
