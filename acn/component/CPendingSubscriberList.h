#pragma once

#include "acn/base/CReadWriteLock.h"
#include "acn/base/CSDTSessionID.h"

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

class CDLInterface;

// Subscribe requests that wait until their subscriber has joined the event
// session it was asked to join; kept per subscriber in arrival order.
// Guards itself.
class CPendingSubscriberList
{
public:
    struct Request
    {
        CSDTSessionID requestSession;
        CSDTSessionID eventSession;
        std::uint32_t address;
    };

    // log is not owned and may be null.
    explicit CPendingSubscriberList(CDLInterface *log);
    virtual ~CPendingSubscriberList();
    CPendingSubscriberList(const CPendingSubscriberList &) = delete;
    CPendingSubscriberList &operator=(const CPendingSubscriberList &) = delete;

    bool AddPendingSubscriber(std::uint32_t subscriber, const CSDTSessionID &eventSession,
                              const CSDTSessionID &requestSession, std::uint32_t address);
    // Takes out the subscriber's oldest request for eventSession; called in
    // a loop, it yields them in arrival order and leaves those for the other
    // event session queued. The subscriber's entry goes with its last request.
    bool ExtractPendingSubscriber(std::uint32_t subscriber, const CSDTSessionID &eventSession,
                                  CSDTSessionID &requestSession, std::uint32_t &address);
    // Drops all of the subscriber's requests; false when it had none.
    bool RemoveMember(std::uint32_t subscriber);
    // Drops the subscriber's requests waiting for an event session that
    // leader leads, all of them or (address not null) only those for
    // *address, and appends each with its subscriber to dropped, in arrival order, so it can
    // still be answered; the others keep their order. An unsubscribe must
    // not be followed by the accept of an older request, and a controller
    // that left has none to wait for.
    std::size_t RemovePending(std::uint32_t subscriber, std::uint32_t leader, const std::uint32_t *address,
                              std::vector<std::pair<std::uint32_t, Request>> &dropped);
    // Takes out every request for eventSession, of every subscriber, and
    // appends each with its subscriber to taken (subscribers in handle
    // order, each one's requests in arrival order), so that none is left
    // unanswered when the session goes.
    std::size_t ExtractSession(const CSDTSessionID &eventSession,
                               std::vector<std::pair<std::uint32_t, Request>> &taken);
    // The same for every event session that leader leads: the component
    // leading them has gone.
    std::size_t ExtractLedBy(std::uint32_t leader,
                             std::vector<std::pair<std::uint32_t, Request>> &taken);
    bool IsPending(std::uint32_t subscriber, const CSDTSessionID &eventSession);
    void Clear();

private:
    template <typename Match>
    std::size_t ExtractWhere(Match match, std::vector<std::pair<std::uint32_t, Request>> &taken);

    CDLInterface *const m_log;
    CReadWriteLock m_lock{LockRank::kComponentLists};
    std::map<std::uint32_t, std::deque<Request>> m_pending;
};
