#include "acn/component/CAcnComponent.h"

#include "acn/component/CDefaultACN.h"
#include "acn/component/IProtocolComponentNotify.h"
#include "acn/sdt/IACNConnect.h"

// The sides of the component are filled in step by step; until then each
// callback keeps the base's answer and the application side answers "no".

thread_local const CAcnComponent::CallbackScope *CAcnComponent::s_innermostScope = nullptr;

CAcnComponent::CallbackScope::CallbackScope(const CAcnComponent *owner)
    : m_owner(owner)
    , m_outer(s_innermostScope)
{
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

void CAcnComponent::GetEventSessions(CSDTSessionID &a, CSDTSessionID &b)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    a = m_eventSessionA;
    b = m_eventSessionB;
}

bool CAcnComponent::Start(const CID &cid, const DCID &dcid, const char *fctn, const char *uacn, CDefaultACN *stack,
                          const std::int32_t *interfaces, std::int32_t interfaceCount, std::int32_t priority)
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    return CAcnBaseComponent::Start(cid, dcid, fctn, uacn, stack, interfaces, interfaceCount, priority);
}

void CAcnComponent::Stop()
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    CAcnBaseComponent::Stop();
}

void CAcnComponent::ConnectSucceed(std::uint32_t member, const CSDTSessionID &session)
{
    CAcnBaseComponent::ConnectSucceed(member, session);
}

void CAcnComponent::ConnectCycleFailed(std::uint32_t member, const CSDTSessionID &session, std::uint32_t mode,
                                       const std::uint32_t *limit)
{
    CAcnBaseComponent::ConnectCycleFailed(member, session, mode, limit);
}

void CAcnComponent::Reconnecting(std::uint32_t member, const CSDTSessionID &session, std::uint32_t mode,
                                 const std::uint32_t *limit, std::uint32_t cause, std::uint32_t reason)
{
    CAcnBaseComponent::Reconnecting(member, session, mode, limit, cause, reason);
}

void CAcnComponent::ReconnectSucceeded(std::uint32_t member, const CSDTSessionID &session)
{
    CAcnBaseComponent::ReconnectSucceeded(member, session);
}

void CAcnComponent::ReconnectFailed(std::uint32_t member, const CSDTSessionID &session, std::uint32_t mode,
                                    const std::uint32_t *limit)
{
    CAcnBaseComponent::ReconnectFailed(member, session, mode, limit);
}

void CAcnComponent::SocketFailed(const CSDTSessionID &session)
{
    CAcnBaseComponent::SocketFailed(session);
}

void CAcnComponent::GetPropFail(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                std::uint32_t size, const std::uint8_t *data, bool reliable)
{
    CAcnBaseComponent::GetPropFail(session, sender, address, size, data, reliable);
}

void CAcnComponent::GetPropSucceed(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                   std::uint32_t size, const std::uint8_t *data, bool reliable)
{
    CAcnBaseComponent::GetPropSucceed(session, sender, address, size, data, reliable);
}

void CAcnComponent::SetPropFail(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                std::uint32_t size, const std::uint8_t *data, bool reliable)
{
    CAcnBaseComponent::SetPropFail(session, sender, address, size, data, reliable);
}

void CAcnComponent::SubscribeSucceed(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address)
{
    CAcnBaseComponent::SubscribeSucceed(session, local, address);
}

void CAcnComponent::SubscribeReject(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                                    std::uint32_t size, const std::uint8_t *data)
{
    CAcnBaseComponent::SubscribeReject(session, sender, address, size, data);
}

void CAcnComponent::Event(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                          std::uint32_t size, const std::uint8_t *data, bool reliable)
{
    CAcnBaseComponent::Event(session, sender, address, size, data, reliable);
}

void CAcnComponent::GetPropRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address,
                                   bool reliable)
{
    CAcnBaseComponent::GetPropRequest(session, local, address, reliable);
}

void CAcnComponent::SetPropRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address,
                                   std::uint32_t size, const std::uint8_t *data, bool reliable)
{
    CAcnBaseComponent::SetPropRequest(session, local, address, size, data, reliable);
}

void CAcnComponent::SubscribeRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address)
{
    CAcnBaseComponent::SubscribeRequest(session, local, address);
}

void CAcnComponent::UnsubscribeRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address)
{
    CAcnBaseComponent::UnsubscribeRequest(session, local, address);
}

void CAcnComponent::Discovered(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                               const CIPAddr *address, const void *data)
{
    CAcnBaseComponent::Discovered(cookie, protocol, handle, cid, address, data);
}

void CAcnComponent::Inactive(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                             const CIPAddr *address, const void *data, bool wasDiscovered)
{
    CAcnBaseComponent::Inactive(cookie, protocol, handle, cid, address, data, wasDiscovered);
}

void CAcnComponent::Removed(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                            const CIPAddr *address, const void *data, bool wasDiscovered)
{
    CAcnBaseComponent::Removed(cookie, protocol, handle, cid, address, data, wasDiscovered);
}

std::uint32_t CAcnComponent::GetPropertySize(std::uint32_t handle, const DMPAddress &address, std::uint32_t &dataType)
{
    return CAcnBaseComponent::GetPropertySize(handle, address, dataType);
}

void CAcnComponent::EndOfBatch(const CSDTSessionID &session, std::uint32_t local)
{
    CAcnBaseComponent::EndOfBatch(session, local);
}

bool CAcnComponent::SetNotify(IProtocolComponentNotify *notify)
{
    m_notify.store(notify);
    return true;
}

std::uint32_t CAcnComponent::SendEvent(const DMPAddress &, std::uint32_t, const std::uint8_t *, std::uint32_t, bool,
                                       bool)
{
    return 0;
}

void CAcnComponent::FlushEvents() {}

std::uint32_t CAcnComponent::GetSubscriptionCount(const CID &)
{
    return 0;
}

void CAcnComponent::GetCID(CID &cid)
{
    cid = m_cid;
}

void CAcnComponent::GetDCID(DCID &dcid)
{
    dcid = m_dcid;
}

bool CAcnComponent::IsDiscovered(const CID &)
{
    return false;
}

bool CAcnComponent::GetComponentCID(std::uint32_t, CID &)
{
    return false;
}

bool CAcnComponent::GetComponentDCID(const CID &, DCID &)
{
    return false;
}

bool CAcnComponent::GetComponentDCIDByHandle(std::uint32_t, DCID &)
{
    return false;
}

bool CAcnComponent::GetHandle(const CID &, std::uint32_t &)
{
    return false;
}

bool CAcnComponent::GetDiscData(const CID &, std::string &fctn, std::string &uacn, std::string &dmpValues,
                                std::string &address)
{
    fctn.clear();
    uacn.clear();
    dmpValues.clear();
    address.clear();
    return false;
}

void CAcnComponent::GetDiscoveredComponents(std::set<CID> &) {}

std::uint32_t CAcnComponent::CountDiscovered()
{
    return 0;
}

bool CAcnComponent::GetProperty(const CID &, const DMPAddress &, bool)
{
    return false;
}

bool CAcnComponent::GetProperty(const CID &, std::uint32_t, bool)
{
    return false;
}

bool CAcnComponent::SetProperty(const CID &, std::uint32_t, std::uint32_t, const std::uint8_t *, const DMPValueInfo *,
                                bool)
{
    return false;
}

bool CAcnComponent::Subscribe(const CID &, std::uint32_t, bool)
{
    return false;
}

bool CAcnComponent::Unsubscribe(const CID &, std::uint32_t, bool)
{
    return false;
}

bool CAcnComponent::FlushOutstandingRequests(const CID &)
{
    return false;
}

bool CAcnComponent::Connect(const CID &, std::uint32_t, std::uint32_t)
{
    return false;
}

bool CAcnComponent::Disconnect(const CID &, std::uint32_t)
{
    return false;
}

bool CAcnComponent::SetUACN(const char *)
{
    return false;
}

bool CAcnComponent::SetDMPValues(const char *)
{
    return false;
}
