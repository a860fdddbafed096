#include "acn/component/CDeviceSubscriptionList.h"

#include "acn/base/CDLInterface.h"
#include "acn/base/CReadWriteHold.h"
#include "acn/component/ListSupport.h"

using listsupport::kLogCategory;
using listsupport::kLogContext;

CDeviceSubscriptionList::CDeviceSubscriptionList(CDLInterface *log) : m_log(log) {}

CDeviceSubscriptionList::~CDeviceSubscriptionList()
{
    Clear();
}

bool CDeviceSubscriptionList::AddSubscriber(std::uint32_t subscriber, std::uint32_t address,
                                            const CSDTSessionID &eventSession)
{
    CExclusiveHold hold(m_lock);
    auto found = m_entries.find(address);
    if (found == m_entries.end()) {
        m_entries[address] = Entry{{subscriber}, eventSession};
        if (m_log)
            m_log->Log(
                kLogContext, 3, kLogCategory, 4,
                "SubList - AddSubscriber - new address (0x%x) for subscription, subscriber 0x%x",
                address, subscriber);
        return true;
    }
    if (found->second.eventSession != eventSession) {
        if (m_log)
            m_log->Log(kLogContext, 3, kLogCategory, 1,
                       "SubList - AddSubscriber FAIL - session mismatch for address 0x%x", address);
        return false;
    }
    if (!found->second.subscribers.insert(subscriber).second) {
        if (m_log)
            m_log->Log(kLogContext, 3, kLogCategory, 1,
                       "SubList - AddSubscriber FAIL - couldn't add subscriber 0x%x address 0x%x",
                       subscriber, address);
        return false;
    }
    if (m_log)
        m_log->Log(kLogContext, 3, kLogCategory, 4,
                   "SubList - AddSubscriber - adding subscriber 0x%x for address 0x%x", subscriber,
                   address);
    return true;
}

bool CDeviceSubscriptionList::RemoveSubscriber(std::uint32_t subscriber, std::uint32_t address)
{
    CExclusiveHold hold(m_lock);
    auto found = m_entries.find(address);
    if (found == m_entries.end() || found->second.subscribers.count(subscriber) == 0)
        return false;
    if (m_log)
        m_log->Log(kLogContext, 3, kLogCategory, 4,
                   "SubList - RemoveSubscriber - removing subscriber 0x%x from property 0x%x",
                   subscriber, address);
    found->second.subscribers.erase(subscriber);
    if (found->second.subscribers.empty()) {
        if (m_log)
            m_log->Log(kLogContext, 3, kLogCategory, 4,
                       "SubList - RemoveSubscriber - removing property 0x%x from all subscriptions",
                       address);
        m_entries.erase(found);
    }
    return true;
}

bool CDeviceSubscriptionList::RemoveSubscriber2(std::uint32_t subscriber,
                                                const CSDTSessionID &eventSession)
{
    CExclusiveHold hold(m_lock);
    bool removed = false;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry &entry = it->second;
        if (entry.eventSession != eventSession || entry.subscribers.erase(subscriber) == 0) {
            ++it;
            continue;
        }
        removed = true;
        if (m_log)
            m_log->Log(kLogContext, 3, kLogCategory, 4,
                       "SubList - RemoveSubscriber2 - removing subscriber 0x%x from property 0x%x",
                       subscriber, it->first);
        if (!entry.subscribers.empty()) {
            ++it;
            continue;
        }
        if (m_log)
            m_log->Log(
                kLogContext, 3, kLogCategory, 4,
                "SubList - RemoveSubscriber2 - removing property 0x%x from all subscriptions",
                it->first);
        it = m_entries.erase(it);
    }
    return removed;
}

std::size_t CDeviceSubscriptionList::RemoveSession(const CSDTSessionID &eventSession)
{
    CExclusiveHold hold(m_lock);
    std::size_t removed = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.eventSession != eventSession) {
            ++it;
            continue;
        }
        if (m_log)
            m_log->Log(kLogContext, 3, kLogCategory, 4,
                       "SubList - RemoveSession - removing property 0x%x from all subscriptions",
                       it->first);
        it = m_entries.erase(it);
        ++removed;
    }
    return removed;
}

std::uint32_t CDeviceSubscriptionList::GetSession(std::uint32_t address,
                                                  CSDTSessionID &eventSession)
{
    CExclusiveHold hold(m_lock);
    auto found = m_entries.find(address);
    if (found == m_entries.end())
        found = m_entries.find(address | listsupport::kWildcardLowBits);
    if (found == m_entries.end())
        return 0;
    eventSession = found->second.eventSession;
    return static_cast<std::uint32_t>(found->second.subscribers.size());
}

std::uint32_t CDeviceSubscriptionList::CountOnSession(std::uint32_t subscriber,
                                                      const CSDTSessionID &eventSession)
{
    CExclusiveHold hold(m_lock);
    std::uint32_t count = 0;
    for (const auto &[address, entry] : m_entries)
        if (entry.eventSession == eventSession && entry.subscribers.count(subscriber) != 0)
            ++count;
    return count;
}

std::uint32_t CDeviceSubscriptionList::CountSubscriptions(std::uint32_t subscriber)
{
    CExclusiveHold hold(m_lock);
    std::uint32_t count = 0;
    for (const auto &[address, entry] : m_entries)
        count += static_cast<std::uint32_t>(entry.subscribers.count(subscriber));
    return count;
}

void CDeviceSubscriptionList::Clear()
{
    CExclusiveHold hold(m_lock);
    m_entries.clear();
}
