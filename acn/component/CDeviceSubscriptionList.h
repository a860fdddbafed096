#pragma once

#include "acn/base/CReadWriteLock.h"
#include "acn/base/CSDTSessionID.h"

#include <cstdint>
#include <map>
#include <set>

class CDLInterface;

// Device side: which remote components subscribed to which property
// address, and on which of the component's event sessions. All of one
// address's subscribers share its event session. Guards itself, as the
// proxy's worker, the connection manager's worker and the caller all use it.
class CDeviceSubscriptionList
{
public:
    // log is not owned and may be null.
    explicit CDeviceSubscriptionList(CDLInterface *log);
    virtual ~CDeviceSubscriptionList();
    CDeviceSubscriptionList(const CDeviceSubscriptionList &) = delete;
    CDeviceSubscriptionList &operator=(const CDeviceSubscriptionList &) = delete;

    // False when the subscriber is already there or the address's entry is
    // on another event session.
    bool AddSubscriber(std::uint32_t subscriber, std::uint32_t address,
                       const CSDTSessionID &eventSession);
    // Exact address only; an emptied entry goes.
    bool RemoveSubscriber(std::uint32_t subscriber, std::uint32_t address);
    // Removes the subscriber from every entry on that event session.
    bool RemoveSubscriber2(std::uint32_t subscriber, const CSDTSessionID &eventSession);
    // Drops every entry on the event session (its socket failed, or the
    // session is going away); returns how many went.
    std::size_t RemoveSession(const CSDTSessionID &eventSession);
    // The subscriber count of the address's entry, else of the entry for its
    // top nibble (address | 0x0FFFFFFF), whose session is copied out; 0 and
    // nothing copied without either.
    std::uint32_t GetSession(std::uint32_t address, CSDTSessionID &eventSession);
    std::uint32_t CountOnSession(std::uint32_t subscriber, const CSDTSessionID &eventSession);
    std::uint32_t CountSubscriptions(std::uint32_t subscriber);
    void Clear();

private:
    struct Entry
    {
        std::set<std::uint32_t> subscribers;
        CSDTSessionID eventSession;
    };

    CDLInterface *const m_log;
    CReadWriteLock m_lock{LockRank::kComponentLists};
    std::map<std::uint32_t, Entry> m_entries;
};
