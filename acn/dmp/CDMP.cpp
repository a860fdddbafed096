#include "acn/dmp/CDMP.h"

#include "acn/base/CDLInterface.h"
#include "acn/base/LockRank.h"
#include "acn/base/PduCodec.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/discovery/IDiscovery.h"
#include "acn/dmp/DMPCodec.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>

namespace {

constexpr std::uint32_t kProtocolIndex = 1;
constexpr std::uint32_t kTypeError = 1;
constexpr std::uint32_t kTypeInfo = 4;
// Dump lines stop growing here.
constexpr std::size_t kLineLimit = 252;

std::uint32_t IndexOf(std::uint32_t handle)
{
    return handle & ~kDMPLocalHandleBit;
}

bool UsesLeaderBuilder(std::uint8_t vector)
{
    switch (vector) {
    case kDMPGetPropertyReply:
    case kDMPGetPropertyFail:
    case kDMPSetPropertyFail:
    case kDMPMapPropertyFail:
    case kDMPSubscribeReject:
    case kDMPAllocateMapReply:
        return false;
    default:
        return true;
    }
}

void CopyText(char (&out)[DMPDiscoveryRecord::kTextSize], const char *text)
{
    if (!text)
        text = "";
    std::strncpy(out, text, DMPDiscoveryRecord::kTextSize - 1);
    out[DMPDiscoveryRecord::kTextSize - 1] = '\0';
}

} // namespace

CDMP::CDMP(platform::MonotonicClock &clock)
    : m_clock(clock)
    , m_start(clock.now())
{
    m_delivery.reserve(8);
}

CDMP::~CDMP()
{
    Shutdown();
}

void CDMP::Log(std::int32_t level, std::uint32_t type, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    LogLineV(m_log, m_logContext, level, kLogCategoryStack, type, format, args);
    va_end(args);
}

bool CDMP::Startup(CDLInterface *log, std::uint32_t logContext, IDiscovery *discovery, ISDT *sdt,
                   ISDTProtocolNotify *notify)
{
    m_log = log;
    m_logContext = logContext;
    m_discovery = discovery;
    m_sdt = sdt;
    if (m_sdt)
        m_sdt->SetProtocolNotify(kProtocolIndex, notify ? notify : this);
    return true;
}

void CDMP::Shutdown()
{
    if (m_sdt)
        m_sdt->SetProtocolNotify(kProtocolIndex, nullptr);
    m_log = nullptr;
    {
        std::unique_lock guard(m_handlesLock);
        m_localHandles.clear();
    }
    m_sessions.clear();
    // No notify outlives the engine's run: a proxy gone after Shutdown
    // must not be called by a later delivery.
    m_notifies.clear();
}

std::string CDMP::CidText(std::uint32_t handle)
{
    CID cid;
    if (m_discovery && m_discovery->GetCID(handle, cid))
        return cid.ToText();
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", handle);
    return text;
}

IDMPNotify *CDMP::NotifyOf(std::uint32_t handle) const
{
    const std::uint32_t index = IndexOf(handle);
    return index < m_notifies.size() ? m_notifies[index] : nullptr;
}

// --- registrations ---------------------------------------------------------

bool CDMP::IsLocalComponent(std::uint32_t handle)
{
    std::shared_lock guard(m_handlesLock);
    return std::find(m_localHandles.begin(), m_localHandles.end(), handle) != m_localHandles.end();
}

bool CDMP::IsLocalComponentCID(const CID &cid)
{
    std::uint32_t handle = 0;
    return m_discovery && m_discovery->FindHandleByCID(cid, handle) && IsLocalComponent(handle);
}

std::uint32_t CDMP::RegisterComponent(const CID &cid, const DCID &dcid, bool controller,
                                      const char *fctn, const char *uacn, std::uint32_t &handle,
                                      const std::uint32_t *interfaceIds,
                                      std::int32_t interfaceCount, IDMPNotify *notify,
                                      const char *dmpValues, const char *deviceDescription,
                                      bool registerIt)
{
    if (!interfaceIds || interfaceCount <= 0 || !m_sdt)
        return kDMPResultFailed;
    const bool already = IsLocalComponentCID(cid);

    DMPDiscoveryRecord record;
    record.dcid = dcid;
    record.controller = controller;
    CopyText(record.fctn, fctn);
    CopyText(record.uacn, uacn);
    CopyText(record.deviceDescription, deviceDescription);
    CopyText(record.dmpValues, dmpValues);
    record.noRegistration = !registerIt;

    handle = kDMPNoHandle;
    for (std::int32_t i = 0; i < interfaceCount; ++i) {
        if (!m_sdt->CreateComponent(cid, static_cast<std::int32_t>(interfaceIds[i]), kProtocolIndex,
                                    &record, handle)) {
            if (handle != kDMPNoHandle)
                m_sdt->DestroyComponent(handle, -1, kProtocolIndex, false);
            return kDMPResultFailed;
        }
    }
    if (already)
        return kDMPResultOk;
    {
        std::unique_lock guard(m_handlesLock);
        m_localHandles.push_back(handle);
    }
    const std::uint32_t index = IndexOf(handle);
    if (index >= m_notifies.size())
        m_notifies.resize(static_cast<std::size_t>(index) + 1, nullptr);
    m_notifies[index] = notify;
    return kDMPResultOk;
}

std::uint32_t CDMP::UnregisterComponent(std::uint32_t handle, const std::uint32_t *interfaceIds,
                                        std::int32_t interfaceCount)
{
    {
        std::unique_lock guard(m_handlesLock);
        const auto found = std::find(m_localHandles.begin(), m_localHandles.end(), handle);
        if (found == m_localHandles.end())
            return kDMPResultNotFound;
        m_localHandles.erase(found);
    }
    const std::uint32_t index = IndexOf(handle);
    if (index < m_notifies.size())
        m_notifies[index] = nullptr;
    for (std::int32_t i = 0; m_sdt && interfaceIds && i < interfaceCount; ++i)
        m_sdt->DestroyComponent(handle, static_cast<std::int32_t>(interfaceIds[i]), kProtocolIndex,
                                false);
    for (auto &entry : m_sessions)
        entry.second->RemoveMember(handle);
    return kDMPResultOk;
}

// --- sessions --------------------------------------------------------------

std::unique_ptr<CDMPComponent> CDMP::MakeBuilder(const CSDTSessionID &session,
                                                 std::uint32_t handle, std::uint32_t maxPduSize)
{
    return std::make_unique<CDMPComponent>(*this, m_log, m_logContext, session, handle, maxPduSize);
}

void CDMP::AddMemberSession(const CSDTSessionID &session, std::uint32_t member)
{
    if (session.GetProtocolIndex() != kProtocolIndex)
        return;
    auto found = m_sessions.find(session);
    if (found == m_sessions.end()) {
        const std::uint32_t asker = member == kDMPNoHandle ? session.GetLeader() : member;
        const std::int32_t size = m_sdt ? m_sdt->GetMaxPacketSize(asker, session) : 0;
        auto record = std::make_unique<CDMPSession>(session, size > 0 ? static_cast<std::uint32_t>(size) : 0);
        if (member == kDMPNoHandle)
            record->SetLeader(MakeBuilder(session, session.GetLeader(), record->MaxPduSize()));
        else
            record->AddMember(member, MakeBuilder(session, member, record->MaxPduSize()));
        m_sessions.emplace(session, std::move(record));
        return;
    }
    if (member != kDMPNoHandle && !found->second->Member(member))
        found->second->AddMember(member, MakeBuilder(session, member, found->second->MaxPduSize()));
}

void CDMP::AddLeaderSession(const CSDTSessionID &session)
{
    AddMemberSession(session, kDMPNoHandle);
}

void CDMP::AddMember(const CSDTSessionID &session, std::uint32_t member)
{
    auto found = m_sessions.find(session);
    if (found != m_sessions.end() && member != kDMPNoHandle && !found->second->Member(member))
        found->second->AddMember(member, MakeBuilder(session, member, found->second->MaxPduSize()));
}

void CDMP::EraseSession(const CSDTSessionID &session)
{
    auto found = m_sessions.find(session);
    if (found == m_sessions.end())
        return;
    found->second->SetActive(false);
    m_sessions.erase(found);
}

void CDMP::RemoveLeaderSession(const CSDTSessionID &session)
{
    EraseSession(session);
}

void CDMP::RemoveMemberSession(const CSDTSessionID &session, std::uint32_t member)
{
    auto found = m_sessions.find(session);
    if (found == m_sessions.end())
        return;
    found->second->RemoveMember(member);
    if (found->second->Members().empty())
        EraseSession(session);
}

void CDMP::RemoveMember(const CSDTSessionID &session, std::uint32_t member)
{
    auto found = m_sessions.find(session);
    if (found != m_sessions.end())
        found->second->RemoveMember(member);
}

std::uint32_t CDMP::IsSessionMember(const CSDTSessionID &session, std::uint32_t handle)
{
    const auto found = m_sessions.find(session);
    if (handle == kDMPNoHandle || found == m_sessions.end() || !found->second->Member(handle))
        return kDMPResultNotFound;
    return kDMPResultOk;
}

// --- sending ---------------------------------------------------------------

CDMPSession *CDMP::FindSession(const CSDTSessionID &session, const char *name)
{
    const auto found = m_sessions.find(session);
    if (found == m_sessions.end()) {
        Log(2, kTypeError, "%s cannot find session 0x%x:%u in m_SessionMap", name,
            session.GetLeader(), session.GetSessionNumber());
        return nullptr;
    }
    return found->second.get();
}

CDMPComponent *CDMP::Builder(CDMPSession &session, std::uint8_t vector, std::uint32_t handle)
{
    CDMPComponent *builder = nullptr;
    std::uint32_t named = handle;
    if (UsesLeaderBuilder(vector)) {
        builder = session.Leader();
        named = session.Id().GetLeader();
    } else {
        builder = session.Member(handle);
    }
    if (!builder)
        Log(2, kTypeError, "Cannot find component 0x%x (vector %u)", named, vector);
    return builder;
}

template <typename Queue>
std::uint32_t CDMP::Send(const CSDTSessionID &sessionId, const Command &command, Queue queue)
{
    CDMPSession *session = FindSession(sessionId, command.name);
    if (!session)
        return kDMPResultNotFound;
    if (!session->IsActive())
        return kDMPResultFailed;
    CDMPComponent *builder = Builder(*session, command.vector, command.handle);
    if (!builder)
        return kDMPResultNotFound;
    if (builder->BacklogFull())
        return kDMPErrorBacklogFull;
    Count(sessionId, command);
    const std::uint32_t queued = queue(*builder, *session);
    if (queued != kDMPErrorNone)
        return queued;
    if (command.flush && !builder->Flush(true))
        return kDMPResultFailed;
    // Only an event's sender is told: the rest wait their turn unseen.
    if (command.vector == kDMPEvent && builder->HasHeld())
        return kDMPResultHeld;
    return kDMPResultOk;
}

void CDMP::SendHeld()
{
    for (auto &entry : m_sessions) {
        CDMPSession &session = *entry.second;
        if (CDMPComponent *leader = session.Leader())
            leader->SendHeld();
        for (auto &member : session.Members())
            member.second->SendHeld();
    }
}

void CDMP::RoomToSend()
{
    SendHeld();
}

std::uint32_t CDMP::GetProperty(const CSDTSessionID &session, std::uint32_t destination,
                                const DMPAddress &address, bool flush, bool reliable)
{
    return Send(session, {"GetProperty", kDMPGetProperty, destination, address, 0, nullptr, flush},
                [&](CDMPComponent &b, CDMPSession &) {
                    return b.QueueAddress(kDMPGetProperty, destination, address, reliable);
                });
}

std::uint32_t CDMP::SetProperty(const CSDTSessionID &session, std::uint32_t destination,
                                const DMPAddress &address, std::uint32_t size,
                                const std::uint8_t *data, const DMPValueInfo *info, bool flush,
                                bool reliable)
{
    return Send(session, {"SetProperty", kDMPSetProperty, destination, address, size, data, flush},
                [&](CDMPComponent &b, CDMPSession &) {
                    return b.QueueValues(kDMPSetProperty, destination, address, size, data, info,
                                         reliable);
                });
}

std::uint32_t CDMP::Subscribe(const CSDTSessionID &session, std::uint32_t destination,
                              const DMPAddress &address, bool flush)
{
    if (destination == kDMPNoHandle)
        return kDMPResultFailed;
    return Send(session, {"Subscribe", kDMPSubscribe, destination, address, 0, nullptr, flush},
                [&](CDMPComponent &b, CDMPSession &) {
                    return b.QueueAddress(kDMPSubscribe, destination, address, true);
                });
}

std::uint32_t CDMP::Unsubscribe(const CSDTSessionID &session, std::uint32_t destination,
                                const DMPAddress &address, bool flush)
{
    if (destination == kDMPNoHandle)
        return kDMPResultFailed;
    return Send(session, {"Unsubscribe", kDMPUnsubscribe, destination, address, 0, nullptr, flush},
                [&](CDMPComponent &b, CDMPSession &) {
                    return b.QueueAddress(kDMPUnsubscribe, destination, address, true);
                });
}

// --- asking devices for maps --------------------------------------------------

CDMPSession *CDMP::FindSessionWith(std::uint32_t leader, std::uint32_t member)
{
    for (auto &entry : m_sessions) {
        if (leader != kDMPNoHandle && entry.first.GetLeader() != leader)
            continue;
        if (entry.second->Member(member))
            return entry.second.get();
    }
    return nullptr;
}

std::uint32_t CDMP::MapControl(const char *name, std::uint8_t vector, std::uint32_t controller,
                               std::uint32_t device, bool flush)
{
    if (device == kDMPNoHandle)
        return kDMPResultFailed;
    const auto led = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const auto &entry) {
        return entry.first.GetLeader() == controller;
    });
    if (led == m_sessions.end()) {
        if (vector == kDMPAllocateMap)
            Log(2, kTypeError, "AllocateMap cannot find session for component 0x%x in m_SessionMap",
                device);
        else
            Log(2, kTypeError, "DeallocateMap cannot find session for component 0x%x", device);
        return kDMPResultNotFound;
    }
    if (!led->second->Member(device)) {
        Log(2, kTypeError, "Cannot find member 0x%x", device);
        return kDMPResultNotFound;
    }
    return Send(led->first, {name, vector, device, DMPAddress(), 0, nullptr, flush},
                [&](CDMPComponent &b, CDMPSession &) { return b.QueueMapControl(vector, device); });
}

std::uint32_t CDMP::AllocateMap(std::uint32_t controller, std::uint32_t device, bool flush)
{
    return MapControl("AllocateMap", kDMPAllocateMap, controller, device, flush);
}

std::uint32_t CDMP::DeallocateMap(std::uint32_t controller, std::uint32_t device, bool flush)
{
    return MapControl("DeallocateMap", kDMPDeallocateMap, controller, device, flush);
}

std::uint32_t CDMP::MapProperty(std::uint32_t device, const DMPAddress &address, std::uint32_t size,
                                const std::uint8_t *virtualAddresses, const DMPValueInfo *info,
                                bool flush, std::uint8_t typeByte)
{
    if (device == kDMPNoHandle) {
        Log(1, kTypeError, "Invalid device component - 0x%x", device);
        return kDMPResultFailed;
    }
    if (address.layout == DMPAddress::kRangeMixed) {
        Log(1, kTypeError, "Unsupported address type - %u", address.layout);
        return kDMPErrorUnsupported;
    }
    if (!info || !virtualAddresses)
        return kDMPErrorNullData;
    if (!info->oneForAll) {
        const std::uint32_t count = address.count == 0 ? 1 : address.count;
        for (std::uint32_t i = 1; i < count; ++i) {
            if (info[i].dataType != info[0].dataType) {
                Log(1, kTypeError, "MapProperty does not allow for mixed-sized types.");
                return kDMPErrorUnsupported;
            }
        }
    }
    const std::uint32_t kind = (typeByte >> 4) & 0x03;
    if (kind > 1) {
        Log(1, kTypeError, "Unsupported virtual address type - %u", kind);
        return kDMPErrorUnsupported;
    }
    // The device reads numbers of the type byte's width: any other width
    // would give it other virtual addresses than the ones meant.
    const std::uint32_t width = DMPCodec::WidthForSizeCode(typeByte & DMPCodec::kHeaderSizeMask);
    if (width != info->size) {
        Log(1, kTypeError, "MapProperty type byte size %u does not match the value size %u",
            width, info->size);
        return kDMPErrorUnsupported;
    }
    CDMPSession *session = FindSessionWith(kDMPNoHandle, device);
    if (!session) {
        Log(2, kTypeError, "MapProperty cannot find session for component 0x%x", device);
        return kDMPResultNotFound;
    }
    return Send(session->Id(),
                {"MapProperty", kDMPMapProperty, device, address, size, virtualAddresses, flush},
                [&](CDMPComponent &b, CDMPSession &) {
                    return b.QueueMapProperty(device, address, size, virtualAddresses, info,
                                              typeByte);
                });
}

std::uint32_t CDMP::UnMapProperty(std::uint32_t device, const DMPAddress &address, bool flush)
{
    if (device == kDMPNoHandle)
        return kDMPResultFailed;
    CDMPSession *session = FindSessionWith(kDMPNoHandle, device);
    if (!session) {
        Log(2, kTypeError, "UnMapProperty cannot find session for component 0x%x", device);
        return kDMPResultNotFound;
    }
    return Send(session->Id(),
                {"UnMapProperty", kDMPUnmapProperty, device, address, 0, nullptr, flush},
                [&](CDMPComponent &b, CDMPSession &) {
                    return b.QueueAddress(kDMPUnmapProperty, device, address, true);
                });
}

std::uint32_t CDMP::GetPropertyReply(const CSDTSessionID &session, std::uint32_t localHandle,
                                     const DMPAddress &address, std::uint32_t size,
                                     const std::uint8_t *data, const DMPValueInfo *info,
                                     bool flush, bool reliable)
{
    if (localHandle == kDMPNoHandle)
        return kDMPResultFailed;
    return Send(session,
                {"GetPropertyReply", kDMPGetPropertyReply, localHandle, address, size, data, flush},
                [&](CDMPComponent &b, CDMPSession &s) {
                    return b.QueueValues(kDMPGetPropertyReply, s.Id().GetLeader(), address, size,
                                         data, info, reliable);
                });
}

std::uint32_t CDMP::GetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle,
                                    const DMPAddress &address, std::uint32_t count,
                                    const std::uint8_t *reasons, bool flush, bool reliable)
{
    if (localHandle == kDMPNoHandle)
        return kDMPResultFailed;
    return Send(session,
                {"GetPropertyFail", kDMPGetPropertyFail, localHandle, address, count, reasons, flush},
                [&](CDMPComponent &b, CDMPSession &s) {
                    return b.QueueReasons(kDMPGetPropertyFail, s.Id().GetLeader(), address, count,
                                          reasons, reliable);
                });
}

std::uint32_t CDMP::SetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle,
                                    const DMPAddress &address, std::uint32_t count,
                                    const std::uint8_t *reasons, bool flush, bool reliable)
{
    if (localHandle == kDMPNoHandle)
        return kDMPResultFailed;
    return Send(session,
                {"SetPropertyFail", kDMPSetPropertyFail, localHandle, address, count, reasons, flush},
                [&](CDMPComponent &b, CDMPSession &s) {
                    return b.QueueReasons(kDMPSetPropertyFail, s.Id().GetLeader(), address, count,
                                          reasons, reliable);
                });
}

std::uint32_t CDMP::AcceptSubscription(const CSDTSessionID &session, std::uint32_t member,
                                       const DMPAddress &address, bool flush)
{
    if (member == kDMPNoHandle)
        return kDMPResultFailed;
    return Send(session,
                {"AcceptSubscription", kDMPSubscribeAccept, member, address, 0, nullptr, flush},
                [&](CDMPComponent &b, CDMPSession &s) -> std::uint32_t {
                    if (!s.Member(member)) {
                        Log(2, kTypeError, "Cannot find member 0x%x", member);
                        return kDMPResultNotFound;
                    }
                    return b.QueueAddress(kDMPSubscribeAccept, member, address, true);
                });
}

std::uint32_t CDMP::RejectSubscription(const CSDTSessionID &session, std::uint32_t localHandle,
                                       const DMPAddress &address, std::uint32_t count,
                                       const std::uint8_t *reasons, bool flush)
{
    if (localHandle == kDMPNoHandle)
        return kDMPResultFailed;
    return Send(session,
                {"RejectSubscription", kDMPSubscribeReject, localHandle, address, count, reasons, flush},
                [&](CDMPComponent &b, CDMPSession &s) {
                    return b.QueueReasons(kDMPSubscribeReject, s.Id().GetLeader(), address, count,
                                          reasons, true);
                });
}

std::uint32_t CDMP::Event(const CSDTSessionID &session, std::uint32_t destination,
                          const DMPAddress &address, std::uint32_t size, const std::uint8_t *data,
                          const DMPValueInfo *info, bool flush, bool reliable)
{
    return Send(session, {"Event", kDMPEvent, destination, address, size, data, flush},
                [&](CDMPComponent &b, CDMPSession &) {
                    return b.QueueValues(kDMPEvent, destination, address, size, data, info,
                                         reliable);
                });
}

std::uint32_t CDMP::AllocateMapReply(const CSDTSessionID &session, std::uint32_t member,
                                     std::uint32_t count, const std::uint8_t *statuses, bool flush)
{
    if (member == kDMPNoHandle)
        return kDMPResultFailed;
    return Send(session,
                {"AllocateMapReply", kDMPAllocateMapReply, member, DMPAddress(), count, statuses, flush},
                [&](CDMPComponent &b, CDMPSession &s) {
                    return b.QueueAllocateMapReply(s.Id().GetLeader(), count, statuses);
                });
}

std::uint32_t CDMP::MapPropertyFail(const CSDTSessionID &session, std::uint32_t member,
                                    const DMPAddress &address, std::uint32_t count,
                                    const std::uint8_t *reasons, bool flush)
{
    if (member == kDMPNoHandle)
        return kDMPResultFailed;
    return Send(session,
                {"MapPropertyFail", kDMPMapPropertyFail, member, address, count, reasons, flush},
                [&](CDMPComponent &b, CDMPSession &s) {
                    return b.QueueReasons(kDMPMapPropertyFail, s.Id().GetLeader(), address, count,
                                          reasons, true);
                });
}

std::uint32_t CDMP::Flush(const CSDTSessionID &sessionId, std::uint32_t handle)
{
    const auto found = m_sessions.find(sessionId);
    if (found == m_sessions.end()) {
        Log(2, kTypeError, "Flush cannot find session 0x%x:%u in m_SessionMap",
            sessionId.GetLeader(), sessionId.GetSessionNumber());
        return kDMPResultNotFound;
    }
    CDMPSession &session = *found->second;
    CDMPComponent *builder = session.Leader() && session.Leader()->Handle() == handle
                                 ? session.Leader()
                                 : session.Member(handle);
    if (!builder) {
        Log(2, kTypeError, "Flush cannot find component 0x%x in m_CompMap", handle);
        return kDMPResultNotFound;
    }
    return builder->Flush(true) ? kDMPResultOk : kDMPResultFailed;
}

std::uint32_t CDMP::SendPDUBlock(const CSDTSessionID &session, std::uint32_t sender,
                                 std::uint32_t destination, const std::uint8_t *data,
                                 std::uint32_t length, bool flush, bool reliable)
{
    if (length == 0)
        return kDMPResultOk;
    if (!m_sdt || !data || length > 0xFFFF)
        return kDMPResultFailed;
    return m_sdt->SendData(sender, session, destination, data, static_cast<std::uint16_t>(length),
                           reliable, flush, m_sendSetting == 0)
               ? kDMPResultOk
               : kDMPResultFailed;
}

sdt::SendResult CDMP::SendBlock(const CSDTSessionID &session, std::uint32_t sender, std::uint32_t destination,
                                const std::uint8_t *data, std::uint32_t length, bool reliable, bool flushNow)
{
    if (!m_sdt || length > 0xFFFF)
        return sdt::SendResult::kRefused;
    const sdt::SendResult result = m_sdt->TrySendData(sender, session, destination, data,
                                                      static_cast<std::uint16_t>(length), reliable, flushNow,
                                                      m_sendSetting == 0);
    // A block that waits is counted and dumped once, when it goes.
    if (result == sdt::SendResult::kNoRoom)
        return result;
    if (m_packetDump)
        DumpBlock(sender, data, length);
    ++m_blocksSent;
    return result;
}

bool CDMP::FlushSession(const CSDTSessionID &session, std::uint32_t sender)
{
    return m_sdt && m_sdt->Flush(sender, session);
}

void CDMP::DumpBlock(std::uint32_t sender, const std::uint8_t *data, std::uint32_t length)
{
    if (!m_log || !m_log->IsLogEnabled(3, kLogCategoryStack, kTypeInfo))
        return;
    const std::string cid = CidText(sender);
    const std::uint8_t *position = data;
    const std::uint8_t *end = data + length;
    while (position < end) {
        bool iv = false, ih = false, id = false;
        std::uint32_t pduLength = 0;
        if (!ReadPduFlagsLength(position, static_cast<std::size_t>(end - position), iv, ih, id,
                                pduLength))
            break;
        char line[kLineLimit + 16];
        int used = std::snprintf(line, sizeof line, "--> Send Packet(%s...)[%u][ ", cid.c_str(),
                                 pduLength);
        for (std::uint32_t i = 0; i < pduLength && used > 0 && static_cast<std::size_t>(used) < kLineLimit; ++i)
            used += std::snprintf(line + used, sizeof line - used, "0x%x ", position[i]);
        Log(3, kTypeInfo, "%s]", line);
        position += pduLength;
    }
}

// --- counting and tracing ----------------------------------------------------

void CDMP::Count(const CSDTSessionID &session, const Command &command)
{
    const bool single = command.vector >= kDMPAllocateMap || command.address.count < 2;
    if (single)
        ++m_singleSent;
    else
        ++m_multipleSent;
    if (m_traceLevel >= 5 && single) {
        HistoryRecord record{command.vector, session, command.handle, command.address, {}};
        if (command.data && command.size)
            record.data.assign(command.data, command.data + command.size);
        m_history.push_back(std::move(record));
        if (m_history.size() > kHistoryLimit)
            m_history.pop_front();
    }
    if (m_statisticsOn)
        Report(session, command);
}

void CDMP::Report(const CSDTSessionID &session, const Command &command)
{
    const std::uint32_t mask = m_statisticsMask;
    if (mask & 8) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(m_clock.now() - m_start);
        const auto seconds = static_cast<std::uint32_t>(elapsed.count());
        Log(1, kTypeInfo, "CDI: Elapsed time(%us): %dh:%dm:%ds", seconds,
            static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
            static_cast<int>(seconds % 60));
    }
    if (mask & 1)
        Log(1, kTypeInfo, "CDI: # single commands: sent %u  received %u", m_singleSent,
            m_singleReceived);
    if (mask & 2)
        Log(1, kTypeInfo, "CDI: # multiple commands: sent %u  received %u", m_multipleSent,
            m_multipleReceived);
    if (m_traceLevel > 1 && (mask & 4))
        Log(1, kTypeInfo, "CDI: # PDU blocks sent: %u  received: %u", m_blocksSent,
            m_blocksReceived);
    if (m_traceLevel > 2 && (mask & 32)) {
        if (m_sessions.empty()) {
            Log(1, kTypeInfo, "CDI: No sessions exist!");
        } else {
            Log(1, kTypeInfo, "CDI: Session 0x%x:%u:%u  members: ", session.GetLeader(),
                session.GetSessionNumber(), static_cast<std::uint32_t>(session.GetInterface()));
            const auto found = m_sessions.find(session);
            if (found == m_sessions.end()) {
                Log(1, kTypeInfo, "CDI: --Session not found!");
            } else if (found->second->Members().empty()) {
                Log(1, kTypeInfo, "    No Members!");
            } else {
                for (const auto &member : found->second->Members())
                    Log(1, kTypeInfo, "    %s (0x%x)", CidText(member.first).c_str(), member.first);
            }
        }
    }
    if (m_traceLevel == 5 && (mask & 16)) {
        char now[16] = "";
        const std::time_t wall = std::time(nullptr);
        std::tm local{};
        if (localtime_r(&wall, &local))
            std::strftime(now, sizeof now, "%H:%M:%S", &local);
        char member[16];
        if (command.handle == kDMPNoHandle)
            std::snprintf(member, sizeof member, "ALL        ");
        else
            std::snprintf(member, sizeof member, "0x%x", command.handle);
        Log(1, kTypeInfo, "CDI: %s Command(%u) Session(0x%x:%u:%u) member(%s) address(%u)", now,
            command.vector, session.GetLeader(), session.GetSessionNumber(),
            static_cast<std::uint32_t>(session.GetInterface()), member, command.address.address);
        if (command.data && command.size) {
            char line[kLineLimit + 16];
            int used = std::snprintf(line, sizeof line, "CDI: --Data(%u)[ ", command.size);
            std::uint32_t i = 0;
            for (; i < command.size && static_cast<std::size_t>(used) < kLineLimit; ++i)
                used += std::snprintf(line + used, sizeof line - used, "%.2x ", command.data[i]);
            Log(1, kTypeInfo, "%s%s", line, i == command.size ? "]" : "...");
        }
    }
}

std::uint32_t CDMP::SetTraceLevel(std::uint32_t level)
{
    m_traceLevel = level;
    return 0;
}

std::uint32_t CDMP::StartStatistics(std::uint32_t mask)
{
    m_statisticsMask = mask;
    m_statisticsOn = true;
    return 0;
}

std::uint32_t CDMP::StopStatistics()
{
    m_statisticsOn = false;
    return 0;
}

std::uint8_t CDMP::SetUnreliableSend(std::uint8_t value)
{
    m_sendSetting = value;
    return value;
}

std::uint8_t CDMP::GetUnreliableSend()
{
    return m_sendSetting;
}

std::uint8_t CDMP::SetPacketDump(std::uint8_t on)
{
    m_packetDump = on;
    return on;
}

// --- delivery ----------------------------------------------------------------

void CDMP::PacketReceived(void *, IPacketRef *packet)
{
    if (!packet)
        return;
    m_delivery.clear();
    const SDTDeliveryEntry *entries = packet->GetEntries();
    for (std::uint32_t i = 0; entries && i < packet->GetEntryCount(); ++i) {
        IDMPNotify *notify = NotifyOf(entries[i].destination);
        if (!notify) {
            // SDT has acknowledged the packet: the entries that have a
            // notify are still delivered.
            Log(1, kTypeError, "Cannot retreive notification callback pointer for %s",
                CidText(entries[i].destination).c_str());
            continue;
        }
        if (std::find(m_delivery.begin(), m_delivery.end(), notify) == m_delivery.end())
            m_delivery.push_back(notify);
    }
    // Every reference counted before the first notify can release its own.
    if (!m_delivery.empty())
        packet->AddRef(static_cast<std::int32_t>(m_delivery.size()));
    for (IDMPNotify *notify : m_delivery) {
        LockRank::UpcallScope upcall("DMP to a component's proxy");
        notify->PacketArrived(packet);
    }
    m_blocksReceived += packet->GetEntryCount();
    ReleasePacket(packet);
}

std::int32_t CDMP::ReleasePacket(IPacketRef *packet)
{
    if (!packet)
        return 0;
    const std::int32_t left = packet->Release();
    if (left == 0) {
        if (m_sdt)
            m_sdt->ReleasePacket(packet);
    } else if (left < 0) {
        Log(1, kTypeError, "ReleasePacket: reference count %d below zero, packet not freed again",
            left);
    }
    return left;
}

// --- address maps ----------------------------------------------------------------

namespace {

// The last address of first, n addresses stepping by increment; above
// 0xFFFFFFFF when the range does not fit 32 bits.
std::uint64_t LastAddress(std::uint32_t first, std::uint32_t n, std::uint32_t increment)
{
    return first + static_cast<std::uint64_t>(n - 1) * increment;
}

// One virtual-address number as the proxy unpacked it: width bytes in host order.
std::uint32_t ReadNumber(const std::uint8_t *at, std::uint32_t width)
{
    if (width == 1)
        return *at;
    if (width == 2) {
        std::uint16_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

bool CDMP::IsLeader(const CSDTSessionID &session, std::uint32_t controller)
{
    if (session.GetLeader() == controller)
        return true;
    Log(1, kTypeError, "%s is not the leader of session 0x%x:%u", CidText(controller).c_str(),
        session.GetLeader(), session.GetSessionNumber());
    return false;
}

CDMPAddressMap *CDMP::MapOf(std::uint32_t controller, bool logMissing)
{
    const auto found = m_maps.find(controller);
    if (found != m_maps.end())
        return &found->second;
    if (logMissing)
        Log(2, kTypeError, "Cannot find virtual address map for this controller - %s",
            CidText(controller).c_str());
    return nullptr;
}

std::uint32_t CDMP::MapFail(const CSDTSessionID &session, std::uint32_t replyTo,
                            const DMPAddress &address, std::uint8_t reason)
{
    return MapPropertyFail(session, replyTo, address, 1, &reason, true);
}

std::uint32_t CDMP::HandleAllocateMap(const CSDTSessionID &session, std::uint32_t controller,
                                      std::uint32_t replyTo)
{
    const std::uint8_t status = kDMPReasonMapNotAllocated;
    if (!IsLeader(session, controller)) {
        AllocateMapReply(session, replyTo, 1, &status, true);
        return kDMPResultNotFound;
    }
    // Full even for a controller that has a map already: its map stays.
    if (m_maps.size() >= kMaxMaps) {
        Log(1, kTypeError, "Virtual address map for this controller (%s) is full",
            CidText(controller).c_str());
        AllocateMapReply(session, replyTo, 1, &status, true);
        return kDMPResultFailed;
    }
    m_maps.emplace(controller, CDMPAddressMap());
    m_runsValid = false;
    return kDMPResultOk;
}

std::uint32_t CDMP::HandleDeallocateMap(const CSDTSessionID &session, std::uint32_t controller)
{
    if (!IsLeader(session, controller) || !MapOf(controller, true))
        return kDMPResultNotFound;
    m_maps.erase(controller);
    m_runsValid = false;
    return kDMPResultOk;
}

std::uint32_t CDMP::HandleMapProperty(const CSDTSessionID &session, std::uint32_t controller,
                                      std::uint32_t replyTo, const DMPAddress &address,
                                      std::uint32_t size, const std::uint8_t *virtualAddresses)
{
    // The fails name the actual properties as the controller sent them.
    DMPAddress named = address;
    named.relative = 0;
    named.isVirtual = 0;
    const std::uint32_t n = address.count == 0 ? 1 : address.count;
    // A range past the last address cannot be answered: the builder
    // refuses to write it.
    if (LastAddress(address.address, n, address.increment) > 0xFFFFFFFFu)
        return kDMPResultFailed;
    if (!IsLeader(session, controller)) {
        MapFail(session, replyTo, named, kDMPReasonNotLeader);
        return kDMPResultNotFound;
    }
    CDMPAddressMap *map = MapOf(controller, false);
    if (!map) {
        MapFail(session, replyTo, named, kDMPReasonNoMap);
        MapOf(controller, true);
        return kDMPResultNotFound;
    }
    if (n > CDMPAddressMap::kMaxPairs) {
        MapFail(session, replyTo, named, kDMPReasonMapNotAllocated);
        return kDMPResultFailed;
    }
    auto width = static_cast<std::uint8_t>(size / n);
    if (width == 0 && size != 0)
        width = static_cast<std::uint8_t>(size);
    if (width != 1 && width != 2 && width != 4) {
        MapFail(session, replyTo, named, kDMPReasonUnspecified);
        Log(1, kTypeError, "Virtual address size %u; must be 1, 2 or 4 bytes", width);
        return kDMPResultFailed;
    }
    const bool perAddress = address.layout >= DMPAddress::kRangeArray;
    if (!virtualAddresses || static_cast<std::uint64_t>(perAddress ? n : 1) * width > size) {
        MapFail(session, replyTo, named, kDMPReasonUnspecified);
        Log(1, kTypeError, "Virtual addresses of %u bytes; %u needed", size,
            (perAddress ? n : 1) * width);
        return kDMPResultFailed;
    }
    const std::uint32_t step = n == 1 ? 0 : address.increment;
    std::size_t added = 0;
    for (std::uint32_t i = 0; i < (step == 0 ? 1 : n); ++i)
        added += map->Has(address.address + i * step) ? 0 : 1;
    if (map->Size() + added > CDMPAddressMap::kMaxPairs) {
        MapFail(session, replyTo, named, kDMPReasonMapNotAllocated);
        return kDMPResultFailed;
    }
    m_runsValid = false;
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        map->Map(address.address + i * step, ReadNumber(virtualAddresses + offset, width));
        if (perAddress)
            offset += width;
    }
    return kDMPResultOk;
}

std::uint32_t CDMP::HandleUnMapProperty(const CSDTSessionID &session, std::uint32_t controller,
                                        const DMPAddress &address)
{
    const std::uint32_t n = address.count == 0 ? 1 : address.count;
    if (LastAddress(address.address, n, address.increment) > 0xFFFFFFFFu)
        return kDMPResultFailed;
    if (!IsLeader(session, controller))
        return kDMPResultNotFound;
    CDMPAddressMap *map = MapOf(controller, true);
    if (!map)
        return kDMPResultNotFound;
    m_runsValid = false;
    map->UnmapRange(address.address, n == 1 ? 0 : address.increment, n);
    return kDMPResultOk;
}

void CDMP::CollectRuns(CDMPAddressMap::ByVirtual::const_iterator first,
                       CDMPAddressMap::ByVirtual::const_iterator end, std::vector<DMPAddress> &runs)
{
    runs.clear();
    while (first != end) {
        const std::uint32_t start = first->second;
        auto next = std::next(first);
        std::uint32_t length = 1;
        std::uint32_t step = 0;
        if (next != end && next->second > start) {
            step = next->second - start;
            std::uint32_t previous = start;
            while (next != end && next->second > previous && next->second - previous == step) {
                previous = next->second;
                ++length;
                ++next;
            }
        }
        DMPAddress record(start);
        if (length > 1)
            record.SetRange(start, step, length, 0, 0, DMPAddress::kRangeSingle);
        runs.push_back(record);
        first = next;
    }
}

void CDMP::AppendRuns(const std::vector<DMPAddress> &runs, std::uint16_t offset, Translation &out)
{
    for (const DMPAddress &record : runs) {
        if (out.records < out.limit) {
            out.room[out.records] = record;
            if (out.offsets)
                out.offsets[out.records] = offset;
        }
        ++out.records;
    }
}

std::uint32_t CDMP::TranslateVirtAddr(const CSDTSessionID &session, std::uint32_t controller,
                                      std::uint32_t local, const DMPAddress &virtualAddress,
                                      std::uint16_t &dataSize, std::uint16_t &count,
                                      DMPAddress *room, std::uint32_t roomCapacity,
                                      std::uint16_t *dataOffsets, std::uint16_t &skipped)
{
    const std::uint32_t n = virtualAddress.count == 0 ? 1 : virtualAddress.count;
    const std::uint32_t first = virtualAddress.address;
    const std::uint64_t last = LastAddress(first, n, virtualAddress.increment);
    // The reader never hands such an item on, and no answer could name it.
    if (last > 0xFFFFFFFFu)
        return kDMPResultFailed;
    const CDMPAddressMap *map = MapOf(controller, false);
    if (!map) {
        // Answered once for the whole item, named as the controller sent it.
        DMPAddress named = virtualAddress;
        named.relative = 0;
        named.isVirtual = 1;
        MapFail(session, local, named, kDMPReasonNoMap);
        return kDMPResultNotFound;
    }
    const bool perAddress = virtualAddress.layout == DMPAddress::kRangeArray;
    const std::uint32_t valueSize = perAddress ? dataSize / n : dataSize;
    // count cannot say more than 0xFFFF records.
    constexpr std::uint32_t kMostRecords = 0xFFFF;
    Translation out{room, dataOffsets, room ? std::min(roomCapacity, kMostRecords) : 0u, count};
    const auto &pairs = map->Pairs();
    std::uint64_t translated = 0;
    if (n == 1 || virtualAddress.increment == 0) {
        // One virtual address, named n times.
        // A controller asks for the same virtual address again and again:
        // its runs are kept until a map changes.
        if (!m_runsValid || m_runsController != controller || m_runsVirtual != first) {
            const auto range = pairs.equal_range(first);
            CollectRuns(range.first, range.second, m_runs);
            m_runsValid = true;
            m_runsController = controller;
            m_runsVirtual = first;
        }
        if (!m_runs.empty()) {
            translated = n;
            for (std::uint32_t k = 0; k < n && out.records <= kMostRecords; ++k)
                AppendRuns(m_runs, static_cast<std::uint16_t>(perAddress ? k * valueSize : 0), out);
        }
    } else {
        // One ordered walk over the pairs the range can name, not one
        // lookup per address.
        auto at = pairs.lower_bound(first);
        while (at != pairs.end() && at->first <= last && out.records <= kMostRecords) {
            const std::uint32_t v = at->first;
            auto end = at;
            while (end != pairs.end() && end->first == v)
                ++end;
            if ((v - first) % virtualAddress.increment == 0) {
                const std::uint32_t k = (v - first) / virtualAddress.increment;
                ++translated;
                const auto offset = static_cast<std::uint16_t>(perAddress ? k * valueSize : 0);
                if (std::next(at) == end) {
                    // One actual address: one single record, the usual case.
                    if (out.records < out.limit) {
                        DMPAddress &record = out.room[out.records];
                        record.address = at->second;
                        record.increment = 0;
                        record.count = 0;
                        record.size = at->second <= 0xFF ? 1 : at->second <= 0xFFFF ? 2 : 4;
                        record.relative = 0;
                        record.isVirtual = 0;
                        record.range = 0;
                        record.layout = DMPAddress::kSingle;
                        if (out.offsets)
                            out.offsets[out.records] = offset;
                    }
                    ++out.records;
                } else {
                    CollectRuns(at, end, m_scratchRuns);
                    AppendRuns(m_scratchRuns, offset, out);
                }
            }
            at = end;
        }
    }
    if (out.records > out.limit) {
        // Nothing appended: the caller may grow its room to this and ask again.
        count = static_cast<std::uint16_t>(std::min(out.records, kMostRecords));
        return kDMPResultFailed;
    }
    count = static_cast<std::uint16_t>(out.records);
    if (translated < n) {
        if (translated == 0) {
            skipped = dataSize;
            dataSize = 0;
        } else if (perAddress) {
            const auto kept = static_cast<std::uint16_t>(valueSize * translated);
            skipped = static_cast<std::uint16_t>(dataSize - kept);
            dataSize = kept;
        }
    }
    return kDMPResultOk;
}
