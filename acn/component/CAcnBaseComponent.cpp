#include "acn/component/CAcnBaseComponent.h"

#include "acn/base/CDLInterface.h"
#include "acn/component/CDefaultACN.h"
#include "acn/discovery/CDiscProxy.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/dmp/CDMPProxy.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr std::uint32_t kErrorType = 1;
constexpr std::uint32_t kWarningType = 2;
constexpr std::uint32_t kInfoType = 4;
constexpr std::int32_t kFailureLevel = 1;
constexpr std::int32_t kDetailLevel = 3;
constexpr std::uint32_t kDMPProtocol = 1;
constexpr std::uint32_t kAllMask = 0xFFFFFFFF;

// SDT reason codes for leaving a session.
constexpr std::uint8_t kLeaveNonspecific = 1;
constexpr std::uint8_t kLeaveChannelExpired = 7;
constexpr std::uint8_t kLeaveLostSequence = 8;
constexpr std::uint8_t kLeaveAskedToLeave = 11;

// The first reason byte of a fail vector; 0 when the vector is empty.
std::uint32_t FirstReason(std::uint32_t size, const std::uint8_t *data)
{
    return size > 0 && data ? data[0] : 0;
}

} // namespace

CAcnBaseComponent::CAcnBaseComponent(CDLInterface *log) : m_log(log) {}

CAcnBaseComponent::~CAcnBaseComponent()
{
    // A proxy still running would call into this object after it is gone.
    if (m_dmpProxy || m_discoveryProxy)
        CAcnBaseComponent::Stop();
}

IACNConnect *CAcnBaseComponent::Connect() const
{
    return m_stack ? m_stack->Connect() : nullptr;
}

IDMP *CAcnBaseComponent::DMP() const
{
    return m_stack ? m_stack->DMP() : nullptr;
}

IDiscovery *CAcnBaseComponent::Discovery() const
{
    return m_stack ? m_stack->Discovery() : nullptr;
}

void CAcnBaseComponent::Log(std::int32_t level, std::uint32_t type, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    LogLineV(m_log, kLogContext, level, kLogCategory, type, format, args);
    va_end(args);
}

std::string CAcnBaseComponent::CIDText(std::uint32_t handle)
{
    CID cid;
    if (IDiscovery *discovery = Discovery())
        discovery->GetCID(handle, cid);
    return cid.ToText();
}

// --- Start and stop ----------------------------------------------------------------

bool CAcnBaseComponent::Start(const CID &cid, const DCID &dcid, const char *fctn, const char *uacn,
                              CDefaultACN *stack, const std::int32_t *interfaces,
                              std::int32_t interfaceCount, std::int32_t threadPriority)
{
    // The sink is shared by the whole stack: from the first component on,
    // only failures get through.
    if (m_log) {
        m_log->SetEnabled(true);
        m_log->SetFilter(kFailureLevel, kAllMask, kAllMask);
    }
    if (m_started || !stack || interfaceCount != 1 || !interfaces ||
        interfaces[0] == kNoInterface) {
        Log(kFailureLevel, kErrorType, "Component already started or bad startup parameters");
        return false;
    }
    m_cid = cid;
    m_dcid = dcid;
    m_stack = stack;
    m_interfaceId = interfaces[0];
    // A failed start leaves nothing registered and no proxy behind, so a
    // retry starts from nothing.
    if (!RegisterDMP(fctn, uacn, m_interfaceId, threadPriority) || !RegisterDiscovery()) {
        CAcnBaseComponent::Stop();
        return false;
    }
    m_started = true;
    return true;
}

bool CAcnBaseComponent::RegisterDMP(const char *fctn, const char *uacn, std::int32_t interfaceId,
                                    std::int32_t threadPriority)
{
    if (!m_dmpProxy && m_stack)
        m_dmpProxy =
            m_stack->CreateDMPProxy(this, this, m_log, kLogContext, threadPriority != 0, 0);
    if (m_dmpProxy) {
        const std::uint32_t ids[1] = {static_cast<std::uint32_t>(interfaceId)};
        if (m_dmpProxy->RegisterComponent(m_cid, m_dcid, true, fctn, uacn, m_handle, ids, 1,
                                          nullptr, nullptr, true) == kDMPResultOk)
            return true;
    }
    Log(kFailureLevel, kErrorType, "Couldn't register with DMP");
    Log(kFailureLevel, kErrorType,
        "Make sure the SLP daemon is running and is configured correctly");
    return false;
}

bool CAcnBaseComponent::RegisterDiscovery()
{
    if (!m_discoveryProxy && m_stack)
        m_discoveryProxy = m_stack->CreateDiscProxy(this, 0);
    IDiscovery *discovery = Discovery();
    if (m_discoveryProxy && discovery &&
        discovery->RegisterNotify(m_discoveryProxy, kDMPProtocol, 0)) {
        // One event for every DMP component discovery already knows.
        discovery->ReplayCache(m_discoveryProxy, kDMPProtocol, 0);
        return true;
    }
    Log(kFailureLevel, kErrorType, "Couldn't register with Discovery");
    return false;
}

void CAcnBaseComponent::Stop()
{
    if (m_stack)
        m_stack->ReleaseComponentProxies(m_discoveryProxy, m_dmpProxy);
    if (m_dmpProxy) {
        const std::uint32_t ids[1] = {static_cast<std::uint32_t>(m_interfaceId)};
        if (m_handle != kNoHandle)
            m_dmpProxy->UnregisterComponent(m_handle, ids, 1);
    }
    if (m_discoveryProxy) {
        if (IDiscovery *discovery = Discovery())
            discovery->UnregisterNotify(m_discoveryProxy, kDMPProtocol);
        m_stack->DeleteProxy(m_discoveryProxy);
    }
    if (m_dmpProxy)
        m_stack->DeleteProxy(m_dmpProxy);
    m_discoveryProxy = nullptr;
    m_dmpProxy = nullptr;
    m_interfaceId = kNoInterface;
    m_handle = kNoHandle;
    m_started = false;
}

// --- IACNConnectNotify -------------------------------------------------------------

void CAcnBaseComponent::AdHocSocketClosed(std::int32_t netIntf)
{
    Log(kDetailLevel, kInfoType, "AdHoc Socket closed on %u", static_cast<unsigned>(netIntf));
}

void CAcnBaseComponent::FoundRemoteLeaderSession(const CID &, std::uint16_t, std::uint32_t,
                                                 const CIPAddr &, const CIPAddr &)
{
    Log(kDetailLevel, kInfoType, "FoundRemoteLeaderSession");
}

void CAcnBaseComponent::FoundRemoteMemberSession(const CID &, const CID &, std::uint16_t,
                                                 std::uint16_t, std::uint16_t, std::uint32_t,
                                                 const CIPAddr &, const CIPAddr &)
{
    Log(kDetailLevel, kInfoType, "FoundRemoteMemberSession");
}

void CAcnBaseComponent::ConnectSucceed(std::uint32_t member, const CSDTSessionID &session)
{
    Log(kDetailLevel, kInfoType,
        "CID %s(0x%x) Connect succeed on session 0x%x:%u on network interface %u",
        CIDText(member).c_str(), member, session.GetLeader(), session.GetSessionNumber(),
        static_cast<unsigned>(session.GetInterface()));
}

void CAcnBaseComponent::InitialConnectFail(std::uint32_t member, const CSDTSessionID &session,
                                           std::uint32_t, const std::uint32_t *,
                                           std::uint32_t level, std::uint32_t reason,
                                           std::uint32_t detail)
{
    const std::string cid = CIDText(member);
    const unsigned netIntf = static_cast<unsigned>(session.GetInterface());
    if (level == acnconnect::kLevelTimedOut)
        Log(kDetailLevel, kWarningType,
            "CID %s(0x%x) Initial Connect fail on session 0x%x:%u on network interface %u due to "
            "timeout\nRetrying Connect",
            cid.c_str(), member, session.GetLeader(), session.GetSessionNumber(), netIntf);
    else if (level == acnconnect::kLevelChannel)
        Log(kDetailLevel, kWarningType,
            "CID %s(0x%x) Initial Connect fail on session 0x%x:%u on network interface %u with "
            "channel-level error %u\nRetrying Connect",
            cid.c_str(), member, session.GetLeader(), session.GetSessionNumber(), netIntf, detail);
    else
        Log(kDetailLevel, kWarningType,
            "CID %s(0x%x) Initial Connect fail on session 0x%x:%u on network interface %u with "
            "session-level error %u\nRetrying Connect",
            cid.c_str(), member, session.GetLeader(), session.GetSessionNumber(), netIntf, reason);
}

void CAcnBaseComponent::ConnectCycleFailed(std::uint32_t member, const CSDTSessionID &session,
                                           std::uint32_t, const std::uint32_t *)
{
    Log(kDetailLevel, kWarningType,
        "CID %s(0x%x) Connect cycle failed on session 0x%x:%u on network interface %u",
        CIDText(member).c_str(), member, session.GetLeader(), session.GetSessionNumber(),
        static_cast<unsigned>(session.GetInterface()));
}

void CAcnBaseComponent::Reconnecting(std::uint32_t member, const CSDTSessionID &session,
                                     std::uint32_t, const std::uint32_t *, std::uint32_t cause,
                                     std::uint32_t)
{
    Log(kDetailLevel, kInfoType,
        "Reconnecting: CID %s(0x%x) Connection dropped on session 0x%x:%u on network interface "
        "%u due to %s",
        CIDText(member).c_str(), member, session.GetLeader(), session.GetSessionNumber(),
        static_cast<unsigned>(session.GetInterface()),
        cause != 0 ? "inactivity" : "member leaving");
}

void CAcnBaseComponent::ReconnectSucceeded(std::uint32_t member, const CSDTSessionID &session)
{
    Log(kDetailLevel, kInfoType, "Reconnect succeeded: CID %s(0x%x) on session 0x%x:%u ",
        CIDText(member).c_str(), member, session.GetLeader(), session.GetSessionNumber());
}

void CAcnBaseComponent::ReconnectFailed(std::uint32_t member, const CSDTSessionID &session,
                                        std::uint32_t, const std::uint32_t *)
{
    if (IACNConnect *connect = Connect())
        connect->RemoveConnection(session, member);
    Log(kDetailLevel, kWarningType, "Reconnect failed: CID %s(0x%x) on session 0x%x:%u ",
        CIDText(member).c_str(), member, session.GetLeader(), session.GetSessionNumber());
}

void CAcnBaseComponent::SocketFailed(const CSDTSessionID &session)
{
    if (IACNConnect *connect = Connect())
        connect->DestroySession(session);
    Log(kDetailLevel, kWarningType, "Socket failed on session 0x%x:%u ", session.GetLeader(),
        session.GetSessionNumber());
}

void CAcnBaseComponent::AcceptJoin(std::uint32_t localMember, const CSDTSessionID &session)
{
    IACNConnect *connect = Connect();
    if (!connect || !connect->AcceptConnect(localMember, session)) {
        Log(kDetailLevel, kInfoType, "CDevice::AcceptJoin failed!!");
        return;
    }
    Log(kDetailLevel, kInfoType, "Joining session %u, lead by %s(0x%x)", session.GetSessionNumber(),
        CIDText(session.GetLeader()).c_str(), session.GetLeader());
}

void CAcnBaseComponent::LeaveQueried(std::uint32_t localMember, const CSDTSessionID &session)
{
    if (IACNConnect *connect = Connect())
        connect->Disconnect(localMember, session, kLeaveAskedToLeave);
    Log(kDetailLevel, kInfoType, "LeaveQueried, Leaving session %u, lead by %s(0x%x)",
        session.GetSessionNumber(), CIDText(session.GetLeader()).c_str(), session.GetLeader());
}

void CAcnBaseComponent::SocketFail(std::uint32_t localMember, const CSDTSessionID &session)
{
    if (IACNConnect *connect = Connect())
        connect->Disconnect(localMember, session, kLeaveNonspecific);
    Log(kDetailLevel, kWarningType, "SocketFail, Leaving session %u, lead by %s(0x%x)",
        session.GetSessionNumber(), CIDText(session.GetLeader()).c_str(), session.GetLeader());
}

void CAcnBaseComponent::LostSequence(std::uint32_t localMember, const CSDTSessionID &session,
                                     std::uint32_t)
{
    if (IACNConnect *connect = Connect())
        connect->Disconnect(localMember, session, kLeaveLostSequence);
    Log(kDetailLevel, kWarningType, "LostSequence, Leaving session %u, lead by %s(0x%x)",
        session.GetSessionNumber(), CIDText(session.GetLeader()).c_str(), session.GetLeader());
}

void CAcnBaseComponent::SessionExpired(std::uint32_t localMember, const CSDTSessionID &session)
{
    if (IACNConnect *connect = Connect())
        connect->Disconnect(localMember, session, kLeaveChannelExpired);
    Log(kDetailLevel, kWarningType, "SessionExpired, Leaving session %u, lead by %s(0x%x)",
        session.GetSessionNumber(), CIDText(session.GetLeader()).c_str(), session.GetLeader());
}

void CAcnBaseComponent::ChannelParamsChanged(std::uint32_t, const CSDTSessionID &,
                                             const sdtsessparams &)
{}

// --- IDMPNotify --------------------------------------------------------------------

void CAcnBaseComponent::GetPropFail(const CSDTSessionID &session, std::uint32_t sender,
                                    const DMPAddress &address, std::uint32_t size,
                                    const std::uint8_t *data, bool)
{
    Log(kDetailLevel, kWarningType,
        "CID %s(0x%x) GetPropFail on session 0x%x:%u for address %u for reason %u",
        CIDText(sender).c_str(), sender, session.GetLeader(), session.GetSessionNumber(),
        address.address, FirstReason(size, data));
}

void CAcnBaseComponent::GetPropSucceed(const CSDTSessionID &session, std::uint32_t sender,
                                       const DMPAddress &address, std::uint32_t,
                                       const std::uint8_t *, bool)
{
    Log(kDetailLevel, kInfoType, "CID %s(0x%x) GetPropSucceed on session 0x%x:%u for address %u.",
        CIDText(sender).c_str(), sender, session.GetLeader(), session.GetSessionNumber(),
        address.address);
}

void CAcnBaseComponent::SetPropFail(const CSDTSessionID &session, std::uint32_t sender,
                                    const DMPAddress &address, std::uint32_t size,
                                    const std::uint8_t *data, bool)
{
    Log(kDetailLevel, kWarningType,
        "CID %s(0x%x) SetPropFail on session 0x%x:%u for address %u for reason %u",
        CIDText(sender).c_str(), sender, session.GetLeader(), session.GetSessionNumber(),
        address.address, FirstReason(size, data));
}

void CAcnBaseComponent::SubscribeSucceed(const CSDTSessionID &session, std::uint32_t local,
                                         const DMPAddress &address)
{
    Log(kDetailLevel, kInfoType, "CID %s(0x%x) SubscribeSucceed on session 0x%x:%u for address %u",
        CIDText(local).c_str(), local, session.GetLeader(), session.GetSessionNumber(),
        address.address);
}

void CAcnBaseComponent::SubscribeReject(const CSDTSessionID &session, std::uint32_t sender,
                                        const DMPAddress &address, std::uint32_t size,
                                        const std::uint8_t *data)
{
    Log(kDetailLevel, kInfoType,
        "CID %s(0x%x) SubscribeReject on session 0x%x:%u for address %u for reason %u",
        CIDText(sender).c_str(), sender, session.GetLeader(), session.GetSessionNumber(),
        address.address, FirstReason(size, data));
}

void CAcnBaseComponent::Event(const CSDTSessionID &session, std::uint32_t sender,
                              const DMPAddress &address, std::uint32_t, const std::uint8_t *, bool)
{
    Log(kDetailLevel, kInfoType, "CID %s(0x%x) Event on session 0x%x:%u for address %u.",
        CIDText(sender).c_str(), sender, session.GetLeader(), session.GetSessionNumber(),
        address.address);
}

void CAcnBaseComponent::AllocMapReply(const CSDTSessionID &, std::uint32_t sender, std::uint32_t,
                                      const std::uint8_t *)
{
    Log(kDetailLevel, kInfoType, "CID %s(0x%x) AllocMapReply", CIDText(sender).c_str(), sender);
}

void CAcnBaseComponent::MapPropFail(const CSDTSessionID &, std::uint32_t sender, const DMPAddress &,
                                    std::uint32_t, const std::uint8_t *)
{
    Log(kDetailLevel, kWarningType, "CID %s(0x%x) MapPropFail", CIDText(sender).c_str(), sender);
}

void CAcnBaseComponent::PacketArrived(ISDTProtocolNotify::IPacketRef *)
{
    // The component's DMP proxy takes the packets; none reach here.
}

void CAcnBaseComponent::GetPropRequest(const CSDTSessionID &session, std::uint32_t local,
                                       const DMPAddress &address, bool)
{
    const std::uint8_t reason = kDMPReasonNoSuchProperty;
    if (IDMP *dmp = DMP())
        dmp->GetPropertyFail(session, local, address, 1, &reason, true, true);
}

void CAcnBaseComponent::SetPropRequest(const CSDTSessionID &session, std::uint32_t local,
                                       const DMPAddress &address, std::uint32_t,
                                       const std::uint8_t *, bool)
{
    const std::uint8_t reason = kDMPReasonNoSuchProperty;
    if (IDMP *dmp = DMP())
        dmp->SetPropertyFail(session, local, address, 1, &reason, true, true);
}

void CAcnBaseComponent::SubscribeRequest(const CSDTSessionID &session, std::uint32_t local,
                                         const DMPAddress &address)
{
    const std::uint8_t reason = kDMPReasonNoSuchProperty;
    if (IDMP *dmp = DMP())
        dmp->RejectSubscription(session, local, address, 1, &reason, true);
}

void CAcnBaseComponent::UnsubscribeRequest(const CSDTSessionID &, std::uint32_t local,
                                           const DMPAddress &)
{
    Log(kDetailLevel, kInfoType, "CID %s(0x%x) UnsubscribeRequest", CIDText(local).c_str(), local);
}

void CAcnBaseComponent::AllocMapRequest(const CSDTSessionID &, std::uint32_t sender, std::uint32_t)
{
    Log(kDetailLevel, kInfoType, "CID %s(0x%x) AllocMapRequest", CIDText(sender).c_str(), sender);
}

void CAcnBaseComponent::DeallocMapRequest(const CSDTSessionID &, std::uint32_t sender)
{
    Log(kDetailLevel, kInfoType, "CID %s(0x%x) DeallocMapRequest", CIDText(sender).c_str(), sender);
}

void CAcnBaseComponent::MapPropRequest(const CSDTSessionID &, std::uint32_t sender, std::uint32_t,
                                       const DMPAddress &, std::uint32_t, const std::uint8_t *)
{
    Log(kDetailLevel, kInfoType, "CID %s(0x%x) MapPropRequest", CIDText(sender).c_str(), sender);
}

void CAcnBaseComponent::UnMapPropRequest(const CSDTSessionID &, std::uint32_t sender,
                                         const DMPAddress &)
{
    Log(kDetailLevel, kInfoType, "CID %s(0x%x) UnMapPropRequest", CIDText(sender).c_str(), sender);
}

// --- IDiscoveryNotify --------------------------------------------------------------

void CAcnBaseComponent::LogDiscoveryEvent(std::uint32_t protocol, std::uint32_t handle,
                                          const CID *cid, const CIPAddr *address, const void *data,
                                          const char *word)
{
    if (!word || protocol != kDMPProtocol)
        return;
    const char *uacn = data ? static_cast<const DMPDiscoveryRecord *>(data)->uacn : "";
    const std::string cidText = cid ? cid->ToText() : CID().ToText();
    const std::string addressText = address ? address->ToText(false, false) : std::string();
    // The name came from the network: it is an argument, never the format.
    Log(kFailureLevel, kInfoType, "%s %.*s\n\t%s(0x%x) at\n\tIP address %s", word,
        static_cast<int>(DMPDiscoveryRecord::kTextSize), uacn, cidText.c_str(), handle,
        addressText.c_str());
}

void CAcnBaseComponent::Added(std::uint32_t, std::uint32_t protocol, std::uint32_t handle,
                              const CID *cid, const CIPAddr *address, const void *data)
{
    LogDiscoveryEvent(protocol, handle, cid, address, data, "Added");
}

void CAcnBaseComponent::Discovered(std::uint32_t, std::uint32_t protocol, std::uint32_t handle,
                                   const CID *cid, const CIPAddr *address, const void *data)
{
    LogDiscoveryEvent(protocol, handle, cid, address, data, "Discovered");
}

void CAcnBaseComponent::Inactive(std::uint32_t, std::uint32_t protocol, std::uint32_t handle,
                                 const CID *cid, const CIPAddr *address, const void *data, bool)
{
    LogDiscoveryEvent(protocol, handle, cid, address, data, "Inactive");
}

void CAcnBaseComponent::Expired(std::uint32_t, std::uint32_t, std::uint32_t, const CID *,
                                const CIPAddr *, const void *, bool)
{}

void CAcnBaseComponent::Removed(std::uint32_t, std::uint32_t, std::uint32_t, const CID *,
                                const CIPAddr *, const void *, bool)
{}

// --- IDMPProxyNotify ---------------------------------------------------------------

bool CAcnBaseComponent::QueryProxyFlag(std::uint32_t)
{
    return false;
}

bool CAcnBaseComponent::QueryComponentFlag(std::uint32_t, std::uint32_t)
{
    return false;
}

bool CAcnBaseComponent::FillAddressReasons(std::uint32_t, const DMPAddress &address,
                                           std::uint8_t *reasons)
{
    if (reasons)
        for (std::uint32_t i = 0; i < address.count; ++i)
            reasons[i] = kDMPReasonUnspecified;
    return false;
}

std::uint32_t CAcnBaseComponent::GetVirtualAddressCount(std::uint32_t)
{
    return 0;
}

std::uint32_t CAcnBaseComponent::GetPropertySize(std::uint32_t, const DMPAddress &,
                                                 std::uint32_t &dataType)
{
    dataType = 0;
    return 0xFFFFFFFF;
}

std::uint32_t CAcnBaseComponent::GetPropertySizeRange(std::uint32_t handle, const DMPAddress &range,
                                                      std::uint32_t &dataType, std::uint32_t &)
{
    return GetPropertySize(handle, range, dataType);
}

void CAcnBaseComponent::EndOfBatch(const CSDTSessionID &, std::uint32_t) {}
