#include "acn/component/CPendingSubscriberList.h"

#include "acn/base/CDLInterface.h"
#include "acn/base/CReadWriteHold.h"
#include "acn/component/ListSupport.h"

#include <algorithm>
#include <iterator>

using listsupport::kLogCategory;
using listsupport::kLogContext;

CPendingSubscriberList::CPendingSubscriberList(CDLInterface *log) : m_log(log) {}

CPendingSubscriberList::~CPendingSubscriberList()
{
    Clear();
}

bool CPendingSubscriberList::AddPendingSubscriber(std::uint32_t subscriber,
                                                  const CSDTSessionID &eventSession,
                                                  const CSDTSessionID &requestSession,
                                                  std::uint32_t address)
{
    CExclusiveHold hold(m_lock);
    auto &requests = m_pending[subscriber];
    if (m_log) {
        // The handle as a signed decimal is what the component's readers
        // are used to seeing in these two lines.
        if (requests.empty())
            m_log->Log(kLogContext, 3, kLogCategory, 4,
                       "AddPendingSubscriber - adding new request for subsriber %d ",
                       static_cast<int>(subscriber));
        else
            m_log->Log(kLogContext, 3, kLogCategory, 4,
                       "AddPendingSubscriber - adding additional request for subscriber %d ",
                       static_cast<int>(subscriber));
    }
    requests.push_back(Request{requestSession, eventSession, address});
    return true;
}

bool CPendingSubscriberList::ExtractPendingSubscriber(std::uint32_t subscriber,
                                                      const CSDTSessionID &eventSession,
                                                      CSDTSessionID &requestSession,
                                                      std::uint32_t &address)
{
    CExclusiveHold hold(m_lock);
    auto found = m_pending.find(subscriber);
    if (found == m_pending.end())
        return false;
    auto &requests = found->second;
    auto request = std::find_if(requests.begin(), requests.end(),
                                [&](const Request &r) { return r.eventSession == eventSession; });
    if (request == requests.end())
        return false;
    requestSession = request->requestSession;
    address = request->address;
    if (m_log)
        m_log->Log(kLogContext, 3, kLogCategory, 4,
                   "ExtractPendingSubscriber - retrieving subscriber %d info, addr: 0x%08x, "
                   "session 0x%x:%u",
                   static_cast<int>(subscriber), address, eventSession.GetLeader(),
                   static_cast<unsigned>(eventSession.GetSessionNumber()));
    requests.erase(request);
    if (requests.empty())
        RemoveMember(subscriber); // the lock is re-entrant for its writer
    return true;
}

bool CPendingSubscriberList::RemoveMember(std::uint32_t subscriber)
{
    CExclusiveHold hold(m_lock);
    if (m_pending.erase(subscriber) == 0)
        return false;
    if (m_log)
        m_log->Log(kLogContext, 3, kLogCategory, 4,
                   "RemoveMember - Removed subscriber %d from PendingSubscriberList",
                   static_cast<int>(subscriber));
    return true;
}

std::size_t CPendingSubscriberList::RemovePending(std::uint32_t subscriber, std::uint32_t leader,
                                                  const std::uint32_t *address,
                                                  std::vector<std::pair<std::uint32_t, Request>> &dropped)
{
    CExclusiveHold hold(m_lock);
    const std::size_t count = ExtractWhere(
        [&](std::uint32_t owner, const Request &r) {
            return owner == subscriber && r.eventSession.GetLeader() == leader &&
                   (!address || r.address == *address);
        },
        dropped);
    if (count != 0 && m_log)
        m_log->Log(kLogContext, 3, kLogCategory, 4,
                   "RemovePending - dropped %u request(s) of subscriber %d on component 0x%x",
                   static_cast<unsigned>(count), static_cast<int>(subscriber), leader);
    return count;
}

template <typename Match>
std::size_t
CPendingSubscriberList::ExtractWhere(Match match,
                                     std::vector<std::pair<std::uint32_t, Request>> &taken)
{
    std::size_t count = 0;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        auto &requests = it->second;
        const auto keep =
            std::stable_partition(requests.begin(), requests.end(),
                                  [&](const Request &r) { return !match(it->first, r); });
        for (auto request = keep; request != requests.end(); ++request)
            taken.emplace_back(it->first, *request);
        count += static_cast<std::size_t>(requests.end() - keep);
        requests.erase(keep, requests.end());
        it = requests.empty() ? m_pending.erase(it) : std::next(it);
    }
    return count;
}

std::size_t
CPendingSubscriberList::ExtractSession(const CSDTSessionID &eventSession,
                                       std::vector<std::pair<std::uint32_t, Request>> &taken)
{
    CExclusiveHold hold(m_lock);
    const std::size_t count = ExtractWhere(
        [&](std::uint32_t, const Request &r) { return r.eventSession == eventSession; }, taken);
    if (count != 0 && m_log)
        m_log->Log(kLogContext, 3, kLogCategory, 4,
                   "ExtractSession - took %u request(s) for session 0x%x:%u",
                   static_cast<unsigned>(count), eventSession.GetLeader(),
                   static_cast<unsigned>(eventSession.GetSessionNumber()));
    return count;
}

std::size_t
CPendingSubscriberList::ExtractLedBy(std::uint32_t leader,
                                     std::vector<std::pair<std::uint32_t, Request>> &taken)
{
    CExclusiveHold hold(m_lock);
    const std::size_t count = ExtractWhere(
        [&](std::uint32_t, const Request &r) { return r.eventSession.GetLeader() == leader; },
        taken);
    if (count != 0 && m_log)
        m_log->Log(kLogContext, 3, kLogCategory, 4,
                   "ExtractLedBy - took %u request(s) for sessions of component 0x%x",
                   static_cast<unsigned>(count), leader);
    return count;
}

bool CPendingSubscriberList::IsPending(std::uint32_t subscriber, const CSDTSessionID &eventSession)
{
    CSharedHold hold(m_lock);
    if (!hold.Held())
        return false;
    auto found = m_pending.find(subscriber);
    return found != m_pending.end() &&
           std::any_of(found->second.begin(), found->second.end(),
                       [&](const Request &r) { return r.eventSession == eventSession; });
}

void CPendingSubscriberList::Clear()
{
    CExclusiveHold hold(m_lock);
    m_pending.clear();
}
