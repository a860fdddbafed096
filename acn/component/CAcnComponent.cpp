#include "acn/component/CAcnComponent.h"

#include "acn/base/CDLInterface.h"
#include "acn/component/CDefaultACN.h"
#include "acn/component/IProtocolComponentNotify.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/discovery/IDiscovery.h"
#include "acn/dmp/IDMP.h"
#include "acn/sdt/IACNConnect.h"
#include "acn/sdt/ISDT.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t kError = 1;
constexpr std::uint32_t kWarning = 2;
constexpr std::uint32_t kInfo = 4;
// DMP's index among SDT's protocols, and its protocol id in discovery.
constexpr std::uint32_t kDMPProtocol = 1;
constexpr std::uint32_t kAllMembers = 0xFFFFFFFF;
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;
// A get reply's handler rarely writes more; the rest of the buffer is its
// to fill.
constexpr std::size_t kReplyZeroed = 300;
// Event sessions retry a lost subscriber twice, then give it up.
constexpr std::uint32_t kEventSessionRetryLimit = 2;
// Texts of a discovery record hold 255 characters and a NUL.
constexpr std::size_t kMaxRecordText = DMPDiscoveryRecord::kTextSize - 1;

constexpr std::uint8_t kReasonUnspecified = 1;
constexpr std::uint8_t kReasonNoSuchProperty = 2;
constexpr std::uint8_t kReasonDataError = 5;

std::uint8_t FirstReason(std::uint32_t size, const std::uint8_t *data)
{
    return size != 0 && data ? data[0] : 0;
}

std::string RecordText(const char (&field)[DMPDiscoveryRecord::kTextSize])
{
    return std::string(field, strnlen(field, sizeof field));
}

} // namespace

thread_local const CAcnComponent::CallbackScope *CAcnComponent::s_innermostScope = nullptr;

CAcnComponent::CallbackScope::CallbackScope(const CAcnComponent *owner)
    : m_owner(owner)
    , m_outer(s_innermostScope)
{
    // Events reach the component on its proxies' and the connection
    // manager's workers, which hold nothing: the component takes its own
    // locks and calls down from here. (A derived class may hold its own.)
    LockRank::AssertNoneHeld("a callback into the component", LockRank::kRegistry);
    s_innermostScope = this;
}

CAcnComponent::CallbackScope::~CallbackScope()
{
    s_innermostScope = m_outer;
}

bool CAcnComponent::InOwnCallback() const
{
    for (const CallbackScope *scope = s_innermostScope; scope; scope = scope->m_outer)
        if (scope->m_owner == this)
            return true;
    return false;
}

CAcnComponent::CAcnComponent(CDLInterface *log)
    : CAcnBaseComponent(log)
    , m_deviceSubscriptions(log)
    , m_controllerSubscriptions(log)
    , m_pendingSubscribers(log)
{
}

CAcnComponent::~CAcnComponent()
{
    if (IsStarted())
        Stop();
}

// --- helpers ----------------------------------------------------------------------------

ISDT *CAcnComponent::Sdt() const
{
    return m_stack ? m_stack->SDT() : nullptr;
}

IACNConnect *CAcnComponent::Connection() const
{
    return CAcnBaseComponent::Connect();
}

IPropertyNotify *CAcnComponent::PropertyHandler() const
{
    IProtocolComponentNotify *notify = Notify();
    return notify ? notify->GetPropertyNotify() : nullptr;
}

bool CAcnComponent::IsOwnEventSession(const CSDTSessionID &session) const
{
    return (m_eventSessionA.IsValid() && session == m_eventSessionA) ||
           (m_eventSessionB.IsValid() && session == m_eventSessionB);
}

bool CAcnComponent::IsOtherEventSession(const CSDTSessionID & /*session*/)
{
    return false;
}

CAcnComponent::EventSessionKind CAcnComponent::KindOf(const CSDTSessionID &session)
{
    {
        std::lock_guard guard(m_mutex);
        if (IsOwnEventSession(session))
            return EventSessionKind::kOwn;
    }
    return IsOtherEventSession(session) ? EventSessionKind::kOther : EventSessionKind::kNone;
}

bool CAcnComponent::LineWanted(std::int32_t level, std::uint32_t type) const
{
    return m_log && m_log->IsLogEnabled(level, kLogCategory, type);
}

bool CAcnComponent::CidOf(std::uint32_t handle, CID &cid)
{
    cid = CID();
    return GetComponentCID(handle, cid);
}

void CAcnComponent::GetEventSessions(CSDTSessionID &a, CSDTSessionID &b)
{
    std::lock_guard guard(m_mutex);
    a = m_eventSessionA;
    b = m_eventSessionB;
}

bool CAcnComponent::CreateEventSession(CSDTSessionID &session)
{
    session = CSDTSessionID();
    IACNConnect *connect = Connection();
    if (!connect || !connect->CreateSession(m_handle, kDMPProtocol, m_interfaceId, session, nullptr)) {
        session = CSDTSessionID();
        return false;
    }
    const std::uint32_t limit = kEventSessionRetryLimit;
    connect->SetConnectionPolicy(session, acnconnect::kRetryToLimit, &limit);
    return true;
}

bool CAcnComponent::AcceptNow(const CSDTSessionID &eventSession, std::uint32_t subscriber, const DMPAddress &address)
{
    IDMP *dmp = DMP();
    if (!dmp || dmp->AcceptSubscription(eventSession, subscriber, address, true) != kDMPResultNotFound)
        return true;
    Log(3, kInfo, "Subscriber 0x%x is still joining event session 0x%x:%u, its accept waits", subscriber,
            eventSession.GetLeader(), unsigned(eventSession.GetSessionNumber()));
    return false;
}

void CAcnComponent::AcceptWhenJoined(const CSDTSessionID &eventSession, const CSDTSessionID &requestSession,
                                     const DMPAddress &address)
{
    const std::uint32_t subscriber = requestSession.GetLeader();
    ISDT *sdt = Sdt();
    std::lock_guard guard(m_mutex);
    if (sdt && sdt->IsMember(subscriber, eventSession) && AcceptNow(eventSession, subscriber, address))
        return;
    m_pendingSubscribers.AddPendingSubscriber(subscriber, eventSession, requestSession, address.address);
}

void CAcnComponent::RefuseWaiting(std::uint32_t subscriber, std::uint32_t local, std::uint32_t address)
{
    std::vector<PendingRequest> refused;
    {
        std::lock_guard guard(m_mutex);
        m_pendingSubscribers.RemovePending(subscriber, local, &address, refused);
    }
    RejectWaiting(refused);
}

void CAcnComponent::ForgetWaiting(std::uint32_t subscriber, std::uint32_t local)
{
    std::vector<PendingRequest> forgotten;
    std::lock_guard guard(m_mutex);
    m_pendingSubscribers.RemovePending(subscriber, local, nullptr, forgotten);
}

void CAcnComponent::ForgetWaitingOn(std::uint32_t local)
{
    std::vector<PendingRequest> forgotten;
    std::lock_guard guard(m_mutex);
    m_pendingSubscribers.ExtractLedBy(local, forgotten);
}

std::vector<CAcnComponent::PendingRequest> CAcnComponent::TakeWaiting(std::uint32_t subscriber,
                                                                      const CSDTSessionID &eventSession)
{
    std::vector<PendingRequest> requests;
    CSDTSessionID requestSession;
    std::uint32_t address = 0;
    std::lock_guard guard(m_mutex);
    while (m_pendingSubscribers.ExtractPendingSubscriber(subscriber, eventSession, requestSession, address))
        requests.push_back({subscriber, {requestSession, eventSession, address}});
    return requests;
}

void CAcnComponent::RejectWaiting(const std::vector<PendingRequest> &requests)
{
    IDMP *dmp = DMP();
    if (!dmp)
        return;
    for (const auto &[subscriber, request] : requests) {
        const std::uint8_t reason = kReasonUnspecified;
        dmp->RejectSubscription(request.requestSession, request.eventSession.GetLeader(),
                                DMPAddress(request.address), 1, &reason, true);
    }
}

void CAcnComponent::RefuseAndDrop(const std::vector<PendingRequest> &requests)
{
    RejectWaiting(requests);
    for (const auto &[subscriber, request] : requests)
        UnsubscribeRequest(request.requestSession, request.eventSession.GetLeader(), DMPAddress(request.address));
}

int CAcnComponent::MatchMemberSession(std::uint32_t remote, const CSDTSessionID &session)
{
    CSDTSessionID recorded;
    if (!m_memberSessions.GetSession(remote, recorded))
        return 0;
    if (recorded == session)
        return 1;
    Log(3, kError, "Session didn't match!");
    return 2;
}

// --- start and stop -------------------------------------------------------------------------

bool CAcnComponent::Start(const CID &cid, const DCID &dcid, const char *fctn, const char *uacn, CDefaultACN *stack,
                          const std::int32_t *interfaces, std::int32_t interfaceCount, std::int32_t priority)
{
    std::unique_lock lifecycle(m_lifecycle);
    if (IsStarted()) {
        // The base logs the refusal and leaves the running component alone.
        return CAcnBaseComponent::Start(cid, dcid, fctn, uacn, stack, interfaces, interfaceCount, priority);
    }
    // Made before the base registers with DMP: requests may reach the
    // proxy's worker as soon as it has.
    m_replyBuffer.reset(new (std::nothrow) std::uint8_t[kReplyBufferSize]());
    if (!m_replyBuffer)
        return false;
    if (!CAcnBaseComponent::Start(cid, dcid, fctn, uacn, stack, interfaces, interfaceCount, priority)) {
        const StopNews news = StopLocked();
        lifecycle.unlock();
        Tell(news);
        return false;
    }
    if (IACNConnect *connect = Connection())
        connect->RegisterNotify(m_handle, this);

    CSDTSessionID a;
    CSDTSessionID b;
    const bool madeA = CreateEventSession(a);
    const bool madeB = madeA && CreateEventSession(b);
    {
        std::lock_guard guard(m_mutex);
        m_eventSessionA = a;
        m_eventSessionB = b;
    }
    if (!madeA || !madeB) {
        Log(1, kError, "Couldn't create our event sessions");
        const StopNews news = StopLocked();
        lifecycle.unlock();
        Tell(news);
        return false;
    }
    // From now on the facade's Shutdown stops it before the libraries go.
    m_stack->AttachComponent(this);
    return true;
}

void CAcnComponent::Stop()
{
    if (InOwnCallback()) {
        Log(1, kError, "Stop refused: called from one of the component's own callbacks");
        return;
    }
    StopNews news;
    {
        std::lock_guard lifecycle(m_lifecycle);
        news = StopLocked();
    }
    Tell(news);
}

void CAcnComponent::Tell(const StopNews &news)
{
    if (!news.notify)
        return;
    for (const CID &cid : news.disconnected)
        news.notify->Disconnected(cid);
    for (const StopNews::Lost &lost : news.lost)
        news.notify->ComponentLost(lost.cid, lost.dcid, lost.handle);
}

CAcnComponent::StopNews CAcnComponent::StopLocked()
{
    // No DMP or discovery callback may run while the lists are emptied.
    if (m_stack)
        m_stack->ReleaseComponentProxies(m_discoveryProxy, m_dmpProxy);
    DetachConnectionEvents();

    std::vector<PendingRequest> unanswered;
    CSDTSessionID a;
    CSDTSessionID b;
    {
        std::lock_guard guard(m_mutex);
        a = m_eventSessionA;
        b = m_eventSessionB;
        m_eventSessionA = CSDTSessionID();
        m_eventSessionB = CSDTSessionID();
        m_queuedReplies.clear();
        for (const CSDTSessionID &session : {a, b})
            if (session.IsValid())
                m_pendingSubscribers.ExtractSession(session, unanswered);
    }
    // Answered while DMP still knows the component; the lists go below.
    RejectWaiting(unanswered);
    if (IACNConnect *connect = Connection()) {
        for (const CSDTSessionID &session : {a, b})
            if (session.IsValid())
                connect->DestroySession(session);
    }

    CAcnBaseComponent::Stop();

    m_deviceSubscriptions.Clear();
    m_pendingSubscribers.Clear();
    m_controllerSubscriptions.Clear();

    StopNews news;
    news.notify = Notify();
    std::set<std::uint32_t> members;
    m_memberSessions.GetMembers(members);
    IACNConnect *connect = Connection();
    for (std::uint32_t remote : members) {
        CSDTSessionID session;
        if (connect && m_memberSessions.GetSession(remote, session))
            connect->RemoveConnection(session, remote);
        if (news.notify) {
            CID cid;
            CidOf(remote, cid);
            news.disconnected.push_back(cid);
        }
    }
    m_memberSessions.Clear();

    for (;;) {
        CID cid;
        {
            std::lock_guard guard(m_mutex);
            if (m_discovered.empty())
                break;
            cid = *m_discovered.begin();
            m_discovered.erase(m_discovered.begin());
        }
        if (news.notify) {
            StopNews::Lost lost{cid, DCID(), kAllMembers};
            GetComponentDCID(cid, lost.dcid);
            GetHandle(cid, lost.handle);
            news.lost.push_back(lost);
        }
    }
    m_replyBuffer.reset();
    if (m_stack)
        m_stack->DetachComponent(this);
    return news;
}

void CAcnComponent::DetachConnectionEvents()
{
    IACNConnect *connect = Connection();
    // Without a handle nothing was registered for it.
    if (!connect || m_handle == kAllMembers)
        return;
    // Also waits for an event to this component still running on the
    // manager's worker, so none reaches the lists being emptied.
    connect->RemoveNotify(this);
}

// --- device side ----------------------------------------------------------------------------------

void CAcnComponent::GetPropRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address,
                                   bool reliable)
{
    CallbackScope scope(this);
    IDMP *dmp = DMP();
    if (!dmp)
        return;
    IPropertyNotify *handler = PropertyHandler();
    std::uint8_t *buffer = m_replyBuffer.get();
    std::uint8_t reason = kReasonNoSuchProperty;
    if (handler && buffer) {
        std::memset(buffer, 0, kReplyZeroed);
        CID requester;
        CidOf(session.GetLeader(), requester);
        DMPValueInfo info{0, kUnknownSize, 0};
        reason = handler->GetProperty(requester, address.address, info, buffer, kReplyBufferSize);
        // A size the buffer cannot hold would send what lies beyond it.
        if (reason == 0 && (info.size == kUnknownSize || info.size > kReplyBufferSize))
            reason = kReasonDataError;
        if (reason == 0) {
            if (dmp->GetPropertyReply(session, local, address, info.size, buffer, &info, false, reliable) == 0) {
                std::lock_guard guard(m_mutex);
                m_queuedReplies.insert({session, local});
                return;
            }
            reason = kReasonDataError;
        }
    }
    dmp->GetPropertyFail(session, local, address, 1, &reason, true, true);
}

void CAcnComponent::SetPropRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address,
                                   std::uint32_t size, const std::uint8_t *data, bool /*reliable*/)
{
    CallbackScope scope(this);
    IDMP *dmp = DMP();
    if (!dmp)
        return;
    std::uint8_t reason = kReasonNoSuchProperty;
    if (IPropertyNotify *handler = PropertyHandler()) {
        CID requester;
        CidOf(session.GetLeader(), requester);
        reason = handler->SetProperty(requester, address.address, size, data);
    }
    // DMP has no positive answer to a set.
    if (reason != 0)
        dmp->SetPropertyFail(session, local, address, 1, &reason, true, true);
}

void CAcnComponent::SubscribeRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address)
{
    CallbackScope scope(this);
    IDMP *dmp = DMP();
    if (!dmp)
        return;
    const std::uint32_t subscriber = session.GetLeader();
    const std::uint32_t target = address.address;

    // An address that has subscribers keeps its event session without
    // asking the handler again.
    CSDTSessionID listed;
    const bool hasEntry = m_deviceSubscriptions.GetSession(target, listed) != 0;
    bool onA = true;
    if (!hasEntry) {
        std::uint8_t reason = kReasonUnspecified;
        if (IPropertyNotify *handler = PropertyHandler()) {
            Log(3, kInfo, "Requesting subscription for property 0x%x", target);
            CID cid;
            CidOf(subscriber, cid);
            reason = handler->Subscribe(cid, target);
            if (reason == 0)
                onA = handler->SelectEventSession(target);
        }
        if (reason != 0) {
            Log(3, kInfo, "Rejecting Subscription");
            dmp->RejectSubscription(session, local, address, 1, &reason, true);
            return;
        }
    }

    CSDTSessionID eventSession;
    {
        std::lock_guard guard(m_mutex);
        eventSession = hasEntry ? listed : (onA ? m_eventSessionA : m_eventSessionB);
        if (!eventSession.IsValid()) {
            // A lost event session that could not be made again: say no
            // rather than leave the request unanswered.
            const std::uint8_t reason = kReasonUnspecified;
            Log(3, kInfo, "Rejecting Subscription");
            dmp->RejectSubscription(session, local, address, 1, &reason, true);
            return;
        }
        ISDT *sdt = Sdt();
        const bool member = sdt && sdt->IsMember(subscriber, eventSession);
        if (!m_deviceSubscriptions.AddSubscriber(subscriber, target, eventSession))
            Log(1, kError, "Failed to add subscriber 0x%x for address 0x%x", subscriber, target);
        const unsigned number = eventSession.GetSessionNumber();
        bool joinAsked = true;
        if (member) {
            Log(3, kInfo, "Accepting subscription on event session 0x%x:%u", eventSession.GetLeader(), number);
            // A member DMP does not know yet is still joining: its join's
            // report is on its way.
            if (AcceptNow(eventSession, subscriber, address))
                return;
        } else if (m_pendingSubscribers.IsPending(subscriber, eventSession)) {
            Log(3, kInfo, "Already pending on event session 0x%x:%u, adding additional request",
                    eventSession.GetLeader(), number);
        } else {
            Log(3, kInfo, "Not a member, adding to event session 0x%x:%u", eventSession.GetLeader(), number);
            IACNConnect *connect = Connection();
            joinAsked = connect && connect->AddMember(eventSession, subscriber, nullptr);
        }
        m_pendingSubscribers.AddPendingSubscriber(subscriber, eventSession, session, target);
        if (joinAsked)
            return;
        // No join will come to answer them.
        Log(1, kError, "Couldn't add subscriber 0x%x to event session 0x%x:%u, rejecting", subscriber,
                eventSession.GetLeader(), number);
    }
    RefuseAndDrop(TakeWaiting(subscriber, eventSession));
}

void CAcnComponent::UnsubscribeRequest(const CSDTSessionID &session, std::uint32_t /*local*/,
                                       const DMPAddress &address)
{
    CallbackScope scope(this);
    const std::uint32_t subscriber = session.GetLeader();
    const std::uint32_t target = address.address;
    std::lock_guard guard(m_mutex);
    if (!m_deviceSubscriptions.RemoveSubscriber(subscriber, target))
        Log(1, kError, "Failed to remove subscriber 0x%x from address 0x%x", subscriber, target);

    // A request still waiting for the join must not be accepted after the
    // unsubscribe; it is answered now instead.
    std::vector<PendingRequest> refused;
    m_pendingSubscribers.RemovePending(subscriber, m_handle, &target, refused);
    RejectWaiting(refused);

    ISDT *sdt = Sdt();
    IACNConnect *connect = Connection();
    for (const CSDTSessionID &eventSession : {m_eventSessionA, m_eventSessionB}) {
        if (!eventSession.IsValid() || m_deviceSubscriptions.CountOnSession(subscriber, eventSession) != 0 ||
            !sdt || !sdt->IsMember(subscriber, eventSession))
            continue;
        Log(3, kInfo, "Removing component %d from event session", static_cast<int>(subscriber));
        if (connect)
            connect->RemoveConnection(eventSession, subscriber);
    }
}

void CAcnComponent::EndOfBatch(const CSDTSessionID &session, std::uint32_t local)
{
    CallbackScope scope(this);
    bool queued;
    {
        std::lock_guard guard(m_mutex);
        queued = m_queuedReplies.erase({session, local}) != 0;
    }
    if (queued)
        if (IDMP *dmp = DMP())
            dmp->Flush(session, local);
}

std::uint32_t CAcnComponent::GetPropertySize(std::uint32_t handle, const DMPAddress &address, std::uint32_t &dataType)
{
    CallbackScope scope(this);
    dataType = 0;
    IProtocolComponentNotify *notify = Notify();
    if (!notify)
        return kUnknownSize;
    CID cid;
    CidOf(handle, cid);
    return notify->GetPropertyInfo(cid, address.address, dataType);
}

std::uint32_t CAcnComponent::SendEvent(const DMPAddress &address, std::uint32_t size, const std::uint8_t *data,
                                       std::uint32_t dataType, bool reliable, bool flush)
{
    // Each value's size is the data size over the count.
    if (address.range && address.count == 0)
        return 1;
    CSDTSessionID eventSession;
    if (m_deviceSubscriptions.GetSession(address.address, eventSession) == 0 || !eventSession.IsValid())
        return 0;
    IDMP *dmp = DMP();
    if (!dmp)
        return 1;
    const DMPAddress record = address;
    const DMPValueInfo info{dataType, address.range ? size / address.count : size, 1};
    return dmp->Event(eventSession, kAllMembers, record, size, data, &info, flush, reliable);
}

void CAcnComponent::FlushEvents()
{
    CSDTSessionID a;
    CSDTSessionID b;
    GetEventSessions(a, b);
    IDMP *dmp = DMP();
    if (!dmp)
        return;
    for (const CSDTSessionID &session : {a, b})
        if (session.IsValid())
            dmp->Flush(session, m_handle);
}

std::uint32_t CAcnComponent::GetSubscriptionCount(const CID &cid)
{
    std::uint32_t handle = 0;
    if (!GetHandle(cid, handle))
        return 0;
    return m_deviceSubscriptions.CountSubscriptions(handle);
}

// --- connection events ----------------------------------------------------------------------------

void CAcnComponent::ConnectSucceed(std::uint32_t member, const CSDTSessionID &session)
{
    CallbackScope scope(this);
    CID cid;
    CidOf(member, cid);
    if (LineWanted(3, kInfo))
        Log(3, kInfo, "CID %s(0x%x) Connect succeed on session 0x%x:%u on network interface %u",
                cid.ToText().c_str(), member, session.GetLeader(), unsigned(session.GetSessionNumber()),
                unsigned(session.GetInterface()));
    if (KindOf(session) != EventSessionKind::kNone) {
        Log(3, kInfo, "The event session was joined, accepting subscriptions");
        std::vector<PendingRequest> refused;
        {
            std::lock_guard guard(m_mutex);
            IDMP *dmp = DMP();
            CSDTSessionID requestSession;
            std::uint32_t address = 0;
            while (m_pendingSubscribers.ExtractPendingSubscriber(member, session, requestSession, address)) {
                // DMP was told of the member before this report; an accept
                // it still refuses would leave the request unanswered.
                if (!dmp || dmp->AcceptSubscription(session, member, DMPAddress(address), false) != kDMPResultOk)
                    refused.push_back({member, {requestSession, session, address}});
            }
            // The accepts of one join leave together.
            if (dmp)
                dmp->Flush(session, session.GetLeader());
        }
        RefuseAndDrop(refused);
        return;
    }
    IProtocolComponentNotify *notify = Notify();
    if (MatchMemberSession(member, session) == 1 && notify)
        notify->Connected(cid);
}

void CAcnComponent::ConnectCycleFailed(std::uint32_t member, const CSDTSessionID &session, std::uint32_t /*mode*/,
                                       const std::uint32_t * /*limit*/)
{
    CallbackScope scope(this);
    CID cid;
    CidOf(member, cid);
    if (LineWanted(3, kInfo))
        Log(3, kInfo, "CID %s(0x%x) Connect cycle failed on session 0x%x:%u on network interface %u",
                cid.ToText().c_str(), member, session.GetLeader(), unsigned(session.GetSessionNumber()),
                unsigned(session.GetInterface()));
    if (KindOf(session) != EventSessionKind::kNone) {
        Log(3, kInfo, "The event session failed to join, rejecting");
        RefuseAndDrop(TakeWaiting(member, session));
        return;
    }
    if (MatchMemberSession(member, session) != 1)
        return;
    if (IProtocolComponentNotify *notify = Notify())
        notify->Disconnected(cid);
    m_memberSessions.RemoveMember(member);
}

void CAcnComponent::Reconnecting(std::uint32_t member, const CSDTSessionID &session, std::uint32_t /*mode*/,
                                 const std::uint32_t * /*limit*/, std::uint32_t cause, std::uint32_t /*reason*/)
{
    CallbackScope scope(this);
    CID cid;
    CidOf(member, cid);
    if (LineWanted(3, kInfo))
        Log(3, kInfo,
                "Reconnecting: CID %s(0x%x) Connection dropped on session 0x%x:%u on network interface %u due to %s",
                cid.ToText().c_str(), member, session.GetLeader(), unsigned(session.GetSessionNumber()),
                unsigned(session.GetInterface()), cause ? "inactivity" : "member leaving");
    {
        std::lock_guard guard(m_mutex);
        if (IsOwnEventSession(session))
            return;
    }
    IProtocolComponentNotify *notify = Notify();
    if (MatchMemberSession(member, session) == 1 && notify)
        notify->Reconnecting(cid);
}

void CAcnComponent::ReconnectSucceeded(std::uint32_t member, const CSDTSessionID &session)
{
    CallbackScope scope(this);
    CID cid;
    CidOf(member, cid);
    if (LineWanted(3, kInfo))
        Log(3, kInfo, "Reconnect succeeded: CID %s(0x%x) on session 0x%x:%u ", cid.ToText().c_str(), member,
                session.GetLeader(), unsigned(session.GetSessionNumber()));
    {
        std::lock_guard guard(m_mutex);
        if (IsOwnEventSession(session))
            return;
    }
    IProtocolComponentNotify *notify = Notify();
    if (MatchMemberSession(member, session) == 1 && notify)
        notify->Connected(cid);
}

void CAcnComponent::ReconnectFailed(std::uint32_t member, const CSDTSessionID &session, std::uint32_t /*mode*/,
                                    const std::uint32_t * /*limit*/)
{
    CallbackScope scope(this);
    if (IACNConnect *connect = Connection())
        connect->RemoveConnection(session, member);
    CID cid;
    CidOf(member, cid);
    if (LineWanted(3, kWarning))
        Log(3, kWarning, "Reconnect failed: CID %s(0x%x) on session 0x%x:%u ", cid.ToText().c_str(), member,
                session.GetLeader(), unsigned(session.GetSessionNumber()));
    const EventSessionKind kind = KindOf(session);
    if (kind != EventSessionKind::kNone) {
        Log(3, kInfo, "Subscriber %d went away! ", static_cast<int>(member));
        // Requests made while it was away would otherwise wait for a join
        // that will not come.
        const std::vector<PendingRequest> waiting = TakeWaiting(member, session);
        RefuseAndDrop(waiting);
        if (kind == EventSessionKind::kOwn && !m_deviceSubscriptions.RemoveSubscriber2(member, session) &&
            waiting.empty())
            Log(1, kError, "Failed to remove member 0x%x", member);
        return;
    }
    if (MatchMemberSession(member, session) != 1)
        return;
    if (IProtocolComponentNotify *notify = Notify())
        notify->Disconnected(cid);
    m_memberSessions.RemoveMember(member);
}

void CAcnComponent::SocketFailed(const CSDTSessionID &session)
{
    CallbackScope scope(this);
    std::unique_lock guard(m_mutex);
    if (!IsOwnEventSession(session)) {
        guard.unlock();
        CAcnBaseComponent::SocketFailed(session);
        return;
    }
    // Its members are gone with it: answer what waited for a join, forget
    // its subscriptions, and lead a new session in its place.
    std::vector<PendingRequest> unanswered;
    m_pendingSubscribers.ExtractSession(session, unanswered);
    RejectWaiting(unanswered);
    m_deviceSubscriptions.RemoveSession(session);
    if (IACNConnect *connect = Connection())
        connect->DestroySession(session);
    Log(3, kWarning, "Socket failed on session 0x%x:%u ", session.GetLeader(),
            unsigned(session.GetSessionNumber()));
    CSDTSessionID &slot = session == m_eventSessionA ? m_eventSessionA : m_eventSessionB;
    if (!CreateEventSession(slot))
        Log(1, kError, "Couldn't create our event sessions");
}

// --- controller side ------------------------------------------------------------------------------

bool CAcnComponent::MemberSessionOf(const CID &cid, std::uint32_t &handle, CSDTSessionID &session)
{
    return GetHandle(cid, handle) && m_memberSessions.GetSession(handle, session);
}

bool CAcnComponent::GetProperty(const CID &cid, const DMPAddress &address, bool flush)
{
    std::uint32_t handle = 0;
    CSDTSessionID session;
    IDMP *dmp = DMP();
    return dmp && MemberSessionOf(cid, handle, session) &&
           dmp->GetProperty(session, handle, address, flush, true) == 0;
}

bool CAcnComponent::GetProperty(const CID &cid, std::uint32_t address, bool flush)
{
    return GetProperty(cid, DMPAddress(address), flush);
}

bool CAcnComponent::SetProperty(const CID &cid, std::uint32_t address, std::uint32_t size, const std::uint8_t *data,
                                const DMPValueInfo *info, bool flush)
{
    std::uint32_t handle = 0;
    CSDTSessionID session;
    IDMP *dmp = DMP();
    return dmp && MemberSessionOf(cid, handle, session) &&
           dmp->SetProperty(session, handle, DMPAddress(address), size, data, info, flush, true) == 0;
}

bool CAcnComponent::Subscribe(const CID &cid, std::uint32_t address, bool flush)
{
    std::uint32_t handle = 0;
    CSDTSessionID session;
    IDMP *dmp = DMP();
    return dmp && MemberSessionOf(cid, handle, session) &&
           dmp->Subscribe(session, handle, DMPAddress(address), flush) == 0;
}

bool CAcnComponent::Unsubscribe(const CID &cid, std::uint32_t address, bool flush)
{
    std::uint32_t handle = 0;
    CSDTSessionID session;
    IDMP *dmp = DMP();
    if (!dmp || !MemberSessionOf(cid, handle, session))
        return false;
    m_controllerSubscriptions.RemoveSubscribee(handle, address);
    return dmp->Unsubscribe(session, handle, DMPAddress(address), flush) == 0;
}

bool CAcnComponent::FlushOutstandingRequests(const CID &cid)
{
    std::uint32_t handle = 0;
    CSDTSessionID session;
    IDMP *dmp = DMP();
    // The requests wait in the block of the session's leader, this
    // component; the remote member's holds none of them, and flushing it
    // would report success with nothing sent.
    return dmp && MemberSessionOf(cid, handle, session) && dmp->Flush(session, m_handle) == 0;
}

bool CAcnComponent::Connect(const CID &cid, std::uint32_t /*value1*/, std::uint32_t /*value2*/)
{
    std::uint32_t handle = 0;
    IACNConnect *connect = Connection();
    if (!connect || cid == m_cid || !GetHandle(cid, handle) || m_memberSessions.IsMember(handle))
        return false;
    CSDTSessionID session;
    if (!connect->Connect(m_handle, handle, kDMPProtocol, m_interfaceId, session))
        return false;
    return m_memberSessions.AddMember(handle, session);
}

bool CAcnComponent::Disconnect(const CID &cid, std::uint32_t /*value*/)
{
    std::uint32_t handle = 0;
    CSDTSessionID session;
    if (!MemberSessionOf(cid, handle, session))
        return false;
    if (IACNConnect *connect = Connection())
        connect->RemoveConnection(session, handle);
    return m_memberSessions.RemoveMember(handle);
}

void CAcnComponent::GetPropFail(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                std::uint32_t size, const std::uint8_t *data, bool /*reliable*/)
{
    CallbackScope scope(this);
    CID cid;
    CidOf(sender, cid);
    const std::uint8_t reason = FirstReason(size, data);
    if (LineWanted(3, kWarning))
        Log(3, kWarning, "CID %s(0x%x) GetPropFail on session 0x%x:%u for address %08x for reason %u",
                cid.ToText().c_str(), sender, session.GetLeader(), unsigned(session.GetSessionNumber()),
                address.address, unsigned(reason));
    if (IProtocolComponentNotify *notify = Notify())
        notify->GetPropFail(cid, address.address, reason);
}

void CAcnComponent::GetPropSucceed(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                   std::uint32_t size, const std::uint8_t *data, bool /*reliable*/)
{
    CallbackScope scope(this);
    CID cid;
    CidOf(sender, cid);
    if (LineWanted(3, kInfo))
        Log(3, kInfo, "CID %s(0x%x) GetPropSucceed on session 0x%x:%u for address %08x.", cid.ToText().c_str(),
                sender, session.GetLeader(), unsigned(session.GetSessionNumber()), address.address);
    if (IProtocolComponentNotify *notify = Notify())
        notify->GetPropSucceed(cid, address.address, size, data);
}

void CAcnComponent::SetPropFail(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                std::uint32_t size, const std::uint8_t *data, bool /*reliable*/)
{
    CallbackScope scope(this);
    CID cid;
    CidOf(sender, cid);
    const std::uint8_t reason = FirstReason(size, data);
    if (LineWanted(3, kWarning))
        Log(3, kWarning, "CID %s(0x%x) SetPropFail on session 0x%x:%u for address %08x for reason %u",
                cid.ToText().c_str(), sender, session.GetLeader(), unsigned(session.GetSessionNumber()),
                address.address, unsigned(reason));
    if (IProtocolComponentNotify *notify = Notify())
        notify->SetPropFail(cid, address.address, reason);
}

void CAcnComponent::SubscribeSucceed(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address)
{
    CallbackScope scope(this);
    CID localCid;
    CidOf(local, localCid);
    if (LineWanted(3, kInfo))
        Log(3, kInfo, "CID %s(0x%x) SubscribeSucceed on session 0x%x:%u for address %08x",
                localCid.ToText().c_str(), local, session.GetLeader(), unsigned(session.GetSessionNumber()),
                address.address);
    IProtocolComponentNotify *notify = Notify();
    if (!notify)
        return;
    // The accept arrives on the subscribee's event session, which it leads.
    const std::uint32_t subscribee = session.GetLeader();
    CID cid;
    if (!CidOf(subscribee, cid)) {
        Log(1, kError, "Unable to obtain CID for subscribee 0x%x", subscribee);
        return;
    }
    m_controllerSubscriptions.AddSubscribee(subscribee, address.address);
    notify->SubscribeSucceed(cid, address.address);
}

void CAcnComponent::SubscribeReject(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                    std::uint32_t size, const std::uint8_t *data)
{
    CallbackScope scope(this);
    CID cid;
    CidOf(sender, cid);
    const std::uint8_t reason = FirstReason(size, data);
    if (LineWanted(3, kInfo))
        Log(3, kInfo, "CID %s(0x%x) SubscribeReject on session 0x%x:%u for address %08x for reason %u",
                cid.ToText().c_str(), sender, session.GetLeader(), unsigned(session.GetSessionNumber()),
                address.address, unsigned(reason));
    IProtocolComponentNotify *notify = Notify();
    if (!notify)
        return;
    m_controllerSubscriptions.RemoveSubscribee(sender, address.address);
    notify->SubscribeReject(cid, address.address, reason);
}

void CAcnComponent::Event(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                          std::uint32_t size, const std::uint8_t *data, bool /*reliable*/)
{
    CallbackScope scope(this);
    CID cid;
    const bool known = CidOf(sender, cid);
    if (LineWanted(3, kInfo))
        Log(3, kInfo, "CID %s(0x%x) Event on session 0x%x:%u for address %08x.", cid.ToText().c_str(), sender,
                session.GetLeader(), unsigned(session.GetSessionNumber()), address.address);
    IProtocolComponentNotify *notify = Notify();
    if (!notify || !m_controllerSubscriptions.IsSubscribed(sender, address.address))
        return;
    if (!known) {
        Log(1, kError, "Unable to obtain CID for event, subscribee: 0x%x address: %08x.", sender,
                address.address);
        return;
    }
    notify->Event(cid, address, size, data);
}

// --- discovery -----------------------------------------------------------------------------------------

// A component entered by hand (as a registry tells of one that is never
// announced) is not discovered, yet a controller must be able to reach it.
void CAcnComponent::Added(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                          const CIPAddr *address, const void *data)
{
    CallbackScope scope(this);
    CAcnBaseComponent::Added(cookie, protocol, handle, cid, address, data);
    if (protocol != kDMPProtocol || !cid || handle == m_handle)
        return;
    if (IProtocolComponentNotify *notify = Notify())
        notify->AddComponentRoute(*cid, handle, this);
}

void CAcnComponent::Discovered(std::uint32_t /*cookie*/, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                               const CIPAddr *address, const void *data)
{
    CallbackScope scope(this);
    LogDiscoveryEvent(protocol, handle, cid, address, data, "Discovered");
    if (protocol != kDMPProtocol || !cid || handle == m_handle)
        return;
    {
        std::lock_guard guard(m_mutex);
        m_discovered.insert(*cid);
    }
    IProtocolComponentNotify *notify = Notify();
    if (!notify)
        return;
    const auto *record = static_cast<const DMPDiscoveryRecord *>(data);
    notify->AddComponentRoute(*cid, handle, this);
    notify->ComponentDiscovered(*cid, record ? record->dcid : DCID(), handle);
}

void CAcnComponent::Inactive(std::uint32_t /*cookie*/, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                             const CIPAddr *address, const void *data, bool /*wasDiscovered*/)
{
    CallbackScope scope(this);
    LogDiscoveryEvent(protocol, handle, cid, address, data, "Inactive");
    if (protocol != kDMPProtocol || !cid || handle == m_handle)
        return;
    {
        std::lock_guard guard(m_mutex);
        m_discovered.erase(*cid);
    }
    if (IProtocolComponentNotify *notify = Notify()) {
        const auto *record = static_cast<const DMPDiscoveryRecord *>(data);
        notify->ComponentLost(*cid, record ? record->dcid : DCID(), handle);
    }
}

void CAcnComponent::Removed(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                            const CIPAddr *address, const void *data, bool wasDiscovered)
{
    CallbackScope scope(this);
    CAcnBaseComponent::Removed(cookie, protocol, handle, cid, address, data, wasDiscovered);
    if (protocol != kDMPProtocol || !cid || handle == m_handle)
        return;
    {
        std::lock_guard guard(m_mutex);
        if (m_discovered.erase(*cid) == 0)
            return;
    }
    IProtocolComponentNotify *notify = Notify();
    if (notify) {
        const auto *record = static_cast<const DMPDiscoveryRecord *>(data);
        notify->ComponentLost(*cid, record ? record->dcid : DCID(), handle);
        notify->RemoveComponentRoute(*cid, handle);
    }
    CSDTSessionID session;
    if (!m_memberSessions.GetSession(handle, session))
        return;
    if (IACNConnect *connect = Connection())
        connect->RemoveConnection(session, handle);
    m_memberSessions.RemoveMember(handle);
    if (notify)
        notify->Disconnected(*cid);
}

// --- IProtocolComponent ----------------------------------------------------------------------------------

bool CAcnComponent::SetNotify(IProtocolComponentNotify *notify)
{
    m_notify.store(notify);
    return true;
}

void CAcnComponent::GetCID(CID &cid)
{
    cid = m_cid;
}

void CAcnComponent::GetDCID(DCID &dcid)
{
    dcid = m_dcid;
}

bool CAcnComponent::IsDiscovered(const CID & /*cid*/)
{
    return false;
}

bool CAcnComponent::GetComponentCID(std::uint32_t handle, CID &cid)
{
    IDiscovery *discovery = Discovery();
    return discovery && discovery->GetCID(handle, cid);
}

bool CAcnComponent::GetHandle(const CID &cid, std::uint32_t &handle)
{
    IDiscovery *discovery = Discovery();
    return discovery && discovery->FindHandleByCID(cid, handle);
}

bool CAcnComponent::GetComponentDCIDByHandle(std::uint32_t handle, DCID &dcid)
{
    IDiscovery *discovery = Discovery();
    void *data = nullptr;
    if (!discovery || !discovery->GetProtocolData(handle, kDMPProtocol, data) || !data)
        return false;
    dcid = static_cast<const DMPDiscoveryRecord *>(data)->dcid;
    discovery->FreeProtocolData(kDMPProtocol, data);
    return true;
}

bool CAcnComponent::GetComponentDCID(const CID &cid, DCID &dcid)
{
    std::uint32_t handle = 0;
    return GetHandle(cid, handle) && GetComponentDCIDByHandle(handle, dcid);
}

bool CAcnComponent::GetDiscData(const CID &cid, std::string &fctn, std::string &uacn, std::string &dmpValues,
                                std::string &address)
{
    fctn.clear();
    uacn.clear();
    dmpValues.clear();
    address.clear();
    IDiscovery *discovery = Discovery();
    std::uint32_t handle = 0;
    void *data = nullptr;
    if (!discovery || !GetHandle(cid, handle) || !discovery->GetProtocolData(handle, kDMPProtocol, data) || !data)
        return false;
    const auto *record = static_cast<const DMPDiscoveryRecord *>(data);
    fctn = RecordText(record->fctn);
    uacn = RecordText(record->uacn);
    dmpValues = RecordText(record->dmpValues);
    discovery->FreeProtocolData(kDMPProtocol, data);
    CIPAddr ip;
    if (discovery->GetAddress(handle, m_interfaceId, kDMPProtocol, ip))
        address = ip.ToText(false, false);
    return true;
}

void CAcnComponent::GetDiscoveredComponents(std::set<CID> & /*components*/) {}

std::uint32_t CAcnComponent::CountDiscovered()
{
    return 0;
}

bool CAcnComponent::SetUACN(const char *text)
{
    return SetRecordText(text, &DMPDiscoveryRecord::uacn);
}

bool CAcnComponent::SetDMPValues(const char *text)
{
    return SetRecordText(text, &DMPDiscoveryRecord::dmpValues);
}

bool CAcnComponent::SetRecordText(const char *text, char (DMPDiscoveryRecord::*field)[DMPDiscoveryRecord::kTextSize])
{
    IDiscovery *discovery = Discovery();
    void *data = nullptr;
    if (!text || !discovery || !discovery->GetProtocolData(m_handle, kDMPProtocol, data) || !data)
        return false;
    auto *record = static_cast<DMPDiscoveryRecord *>(data);
    bool done = false;
    const std::size_t length = strnlen(text, kMaxRecordText);
    if (length < kMaxRecordText) {
        std::memcpy(record->*field, text, length + 1);
        // Reported as done only when discovery took it.
        done = discovery->UpdateLocalComponent(m_handle, kDMPProtocol, nullptr, record);
    }
    discovery->FreeProtocolData(kDMPProtocol, data);
    return done;
}
