#include "acn/sdt/CSDT.h"

#include "acn/base/AcnClock.h"
#include "acn/base/CDLInterface.h"
#include "acn/discovery/DiscoveryTypes.h"
#include "acn/discovery/IDiscovery.h"
#include "acn/sdt/CRecvChannel.h"
#include "acn/sdt/CSDTSession.h"
#include "acn/sdt/CSendChannel.h"
#include "acn/sdt/SdtPdus.h"
#include "acn/sdt/WireCursor.h"
#include "acn/sockets/IAsyncSocketServ.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::int32_t kLevelFailure = 1;
constexpr std::int32_t kLevelDetail = 3;
constexpr std::uint32_t kTypeText = 1;

std::uint32_t g_timing[sdt::kTimingParamCount] = {
    sdt::kDefaultTimingParams[0], sdt::kDefaultTimingParams[1], sdt::kDefaultTimingParams[2],
    sdt::kDefaultTimingParams[3], sdt::kDefaultTimingParams[4]};

} // namespace

namespace sdt {

bool ProtocolIndexOf(std::uint32_t identifier, std::uint32_t &index)
{
    for (std::uint32_t i = 1; i < kProtocolIndexCount; ++i) {
        if (kProtocolIdentifiers[i] == identifier) {
            index = i;
            return true;
        }
    }
    return false;
}

} // namespace sdt

CSDT::CSDT()
{
    m_bufferPool.Init(kBufferSize);
    m_smallEntryPool.Init(sizeof(SDTDeliveryEntry) * kSmallEntryArray);
    m_largeEntryPool.Init(sizeof(SDTDeliveryEntry) * kLargeEntryArray);
    // Sized from the record itself: with a pointer for its copy it is wider
    // than 20 bytes on 64-bit targets.
    m_sendRecordPool.Init(sizeof(QueuedSend));
    m_entries.reserve(kSmallEntryArray);
    m_handlers[SDT_REL_WRAP] = &CSDT::HandleWrapper;
    m_handlers[SDT_UNREL_WRAP] = &CSDT::HandleWrapper;
    m_handlers[SDT_GET_SESSIONS] = &CSDT::HandleGetSessions;
    m_handlers[SDT_SESSIONS] = &CSDT::HandleSessions;
    m_handlers[SDT_JOIN] = &CSDT::HandleJoin;
    m_handlers[SDT_JOIN_ACCEPT] = &CSDT::HandleJoinAccept;
    m_handlers[SDT_JOIN_REFUSE] = &CSDT::HandleJoinRefuse;
    m_handlers[SDT_LEAVING] = &CSDT::HandleLeaving;
    m_handlers[SDT_NAK] = &CSDT::HandleNak;
}

CSDT::~CSDT()
{
    Shutdown();
}

void CSDT::Log(std::int32_t level, const char *format, ...) const
{
    va_list args;
    va_start(args, format);
    LogLineV(m_log, m_logContext, level, kLogCategoryStack, kTypeText, format, args);
    va_end(args);
}

bool CSDT::Start(CDLInterface *log, std::uint32_t logContext, IMulticastAlloc *multicast, IDiscovery *discovery,
                 IAsyncSocketServ *sockets, IAsyncSocketClient *client, const std::int32_t *interfaces,
                 std::int32_t interfaceCount, std::uint16_t port, std::uint16_t sessionSeed)
{
    if (!log || !multicast || !discovery || !sockets || interfaceCount < 0)
        return false;
    if (m_started)
        return true;
    BeginClockResolution();
    m_log = log;
    m_logContext = logContext;
    m_multicast = multicast;
    m_discovery = discovery;
    m_sockets = sockets;
    m_sessionSeed = sessionSeed;
    m_sessionNotify = nullptr;
    m_sessionContext = nullptr;
    if (!m_socketPool.Start(sockets, client, log, logContext, interfaces, interfaceCount, port)) {
        // Nothing of a failed start may stay behind: the pool closed its
        // sockets, the clock resolution goes back.
        EndClockResolution();
        return false;
    }
    m_crossedJoinDrop = false;
    m_crossedJoinRefusal = false;
    m_crossedJoinRefusalCode = 1;
    m_forceReciprocalJoin = false;
    SetTimingParams(sdt::kDefaultTimingParams);
    m_bufferPool.Preallocate(20);
    m_smallEntryPool.Preallocate(20);
    m_largeEntryPool.Preallocate(1);
    m_sendRecordPool.Preallocate(20);
    m_started = true;
    return true;
}

void CSDT::Shutdown()
{
    if (!m_started)
        return;
    m_started = false;
    // Sessions end below without events: whoever listened may already be
    // gone, and nobody is left to act on them.
    m_sessionNotify = nullptr;
    m_sessionContext = nullptr;
    for (std::size_t i = 0; i < m_components.size(); ++i) {
        if (m_components[i])
            DestroyComponent(static_cast<std::uint32_t>(i) | discovery::kLocalHandleBit, -1,
                             sdt::kAllProtocolIndexes, false);
    }
    m_components.clear();
    m_sendChannels.clear();
    m_recvChannels.clear();
    m_ledSessions.clear();
    m_memberSessions.clear();
    m_doomedRecv.clear();
    m_doomedSend.clear();
    m_drain.clear();
    EndClockResolution();
    m_socketPool.CloseAll();
}

void CSDT::GetTimingParams(std::uint32_t params[sdt::kTimingParamCount])
{
    std::copy(g_timing, g_timing + sdt::kTimingParamCount, params);
}

void CSDT::SetTimingParams(const std::uint32_t params[sdt::kTimingParamCount])
{
    std::copy(params, params + sdt::kTimingParamCount, g_timing);
}

// --- intake --------------------------------------------------------------------

void CSDT::HandleDatagram(std::uint32_t socket, const CIPAddr &source, std::uint8_t *buffer,
                          std::uint32_t length)
{
    if (!m_started) {
        m_sockets->ReleaseBuffer(buffer, length);
        return;
    }
    m_intake = Intake();
    m_intake.socket = socket;
    m_intake.source = source;
    m_intake.buffer = buffer;
    m_intake.length = length;
    m_entries.clear();

    if (rootlayer::WalkDatagram(buffer, length, *this) == rootlayer::Walk::Malformed)
        Log(kLevelDetail, "Malformed packet ignored");
    DeleteDoomed();

    const bool kept = DeliverEntries(buffer, length, CPacketRef::BufferOwner::SocketServer, m_entries.data(),
                                     static_cast<std::uint32_t>(m_entries.size()));
    if (!kept)
        m_sockets->ReleaseBuffer(buffer, length);
    m_intake = Intake();
    Drain();
    DeleteDoomed();
}

bool CSDT::RootPdu(const CID &sender, bool senderChanged)
{
    if (!senderChanged && m_intake.senderCid == sender)
        return true;
    m_intake.senderCid = sender;
    m_intake.sender = sdt::kNoComponent;
    // Only discovery's own knowledge names a sender: an unknown CID is not
    // entered here, so spoofed senders cannot fill the cache. A checked
    // JOIN enters its leader.
    std::uint32_t handle = sdt::kNoComponent;
    if (m_discovery->RefreshRemoteComponent(sender, m_intake.source.GetInterface(), handle))
        m_intake.sender = handle;
    return true;
}

void CSDT::SdtPdu(std::uint32_t vector, const std::uint8_t *data, std::size_t size)
{
    const Handler handler = vector < m_handlers.size() ? m_handlers[vector] : nullptr;
    if (!handler)
        return;
    // From a sender discovery does not know, only a JOIN (which names its
    // leader) or a GET_SESSIONS (which names the component asked about)
    // means anything.
    if (m_intake.sender == sdt::kNoComponent && vector != SDT_JOIN && vector != SDT_GET_SESSIONS)
        return;
    (this->*handler)(data, size);
}

void CSDT::HandleWrapper(const std::uint8_t *data, std::size_t size)
{
    sdtwire::WrapperHeader header;
    const std::uint8_t *body = nullptr;
    std::size_t bodySize = 0;
    if (!sdtwire::ParseWrapper(data, size, header, body, bodySize))
        return;
    // A wrapper for a channel this engine does not listen to is ignored.
    CRecvChannel *channel =
        FindRecvChannel(CChannelID(m_intake.sender, m_intake.source.GetInterface(), header.channel));
    if (!channel)
        return;
    if (std::find(m_drain.begin(), m_drain.end(), channel->GetKey()) == m_drain.end())
        m_drain.push_back(channel->GetKey());
    channel->ProcessWrapper(m_entries, m_intake.buffer, body, bodySize, data[-1] == SDT_REL_WRAP, header.totalSeq,
                            header.reliableSeq, header.oldestAvailable, header.firstMak, header.lastMak,
                            header.makThreshold);
}

void CSDT::HandleGetSessions(const std::uint8_t *data, std::size_t size)
{
    CID asked;
    if (!sdtwire::ParseGetSessions(data, size, asked))
        return;
    std::uint32_t handle = sdt::kNoComponent;
    if (!m_discovery->FindHandleByCID(asked, handle))
        return;
    const std::int32_t netIntf = m_intake.source.GetInterface();
    const std::uint32_t socket = m_socketPool.GetStandard(netIntf);
    CIPAddr own;
    CID askedCid;
    if (socket == SocketPool::kNoSocket || !m_socketPool.GetStandardAddress(netIntf, own) ||
        !m_discovery->GetCID(handle, askedCid))
        return;
    // Every block is made first, so a channel whose owner discovery has
    // lost abandons the reply before anything went out.
    struct Listed
    {
        sdtwire::SessionsBlock block;
        std::array<std::uint32_t, sdt::kProtocolIndexCount> protocols{};
    };
    std::vector<Listed> listed;
    auto listProtocols = [](const CChannel &channel, Listed &entry) {
        std::uint16_t count = 0;
        for (std::uint32_t index = 0; index < sdt::kProtocolIndexCount; ++index) {
            if (channel.GetSession(index))
                entry.protocols[count++] = sdt::kSessionsIdentifiers[index];
        }
        entry.block.protocolCount = count;
    };
    for (const auto &entry : m_sendChannels) {
        if (entry.first.GetLeader() != handle)
            continue;
        Listed item;
        item.block.memberId = 0;
        item.block.channel = entry.first.GetChannel();
        item.block.destination = entry.second->GetDestination();
        item.block.source = own;
        listProtocols(*entry.second, item);
        listed.push_back(item);
    }
    for (const auto &entry : m_recvChannels) {
        const std::uint16_t memberId = entry.second->GetMemberId(handle);
        if (memberId == 0)
            continue;
        Listed item;
        if (!m_discovery->GetCID(entry.first.GetLeader(), item.block.owner))
            return;
        item.block.memberId = memberId;
        item.block.channel = entry.first.GetChannel();
        item.block.destination = entry.second->GetDestination();
        item.block.source = own;
        item.block.reciprocal = entry.second->GetReciprocal(handle).GetChannel();
        listProtocols(*entry.second, item);
        listed.push_back(item);
    }
    // With no block there is nothing to answer: an empty SESSIONS is
    // malformed to other implementations.
    constexpr std::size_t kBlocksPerPdu = 5;
    for (std::size_t first = 0; first < listed.size(); first += kBlocksPerPdu) {
        std::uint8_t datagram[rootlayer::kOverhead + 3 + 500];
        CWireWriter writer(datagram, sizeof datagram);
        const std::size_t root = rootlayer::Begin(writer, askedCid);
        const std::size_t pdu = sdtwire::BeginPdu(writer, SDT_SESSIONS);
        for (std::size_t i = first; i < listed.size() && i < first + kBlocksPerPdu; ++i) {
            listed[i].block.protocols = listed[i].protocols.data();
            sdtwire::WriteSessionsBlock(writer, listed[i].block);
        }
        if (sdtwire::EndPdu(writer, pdu) && rootlayer::End(writer, root))
            m_sockets->SendTo(socket, m_intake.source, datagram, static_cast<std::uint32_t>(writer.Size()), false);
    }
}

void CSDT::HandleSessions(const std::uint8_t *data, std::size_t size)
{
    if (!m_sessionNotify)
        return;
    CID sender;
    if (!m_discovery->GetCID(m_intake.sender, sender))
        return;
    CWireReader reader(data, size);
    sdtwire::SessionsBlock block;
    // Events of the complete blocks stand; the first incomplete one ends it.
    while (reader.Remaining() > 0 && sdtwire::ReadSessionsBlock(reader, m_intake.source, block)) {
        bool listedSdt = false;
        for (std::size_t i = 0; i <= block.protocolCount; ++i) {
            std::uint32_t identifier;
            if (i < block.protocolCount) {
                identifier = block.Protocol(i);
                listedSdt = listedSdt || identifier == 0;
            } else if (!listedSdt) {
                // One more event for the channel itself, as peers expect
                // whenever SDT's own identifier is not listed.
                identifier = sdtwire::kProtocolSdt;
            } else {
                break;
            }
            if (block.IsOwner())
                m_sessionNotify->FoundRemoteLeaderSession(m_sessionContext, sender, block.channel, identifier,
                                                          block.source, block.destination);
            else
                m_sessionNotify->FoundRemoteMemberSession(m_sessionContext, sender, block.owner, block.channel,
                                                          block.memberId, block.reciprocal, identifier,
                                                          block.source, block.destination);
        }
    }
}

void CSDT::HandleSocketClosed(std::uint32_t socket)
{
    if (!m_started)
        return;
    const std::int32_t netIntf = m_socketPool.StandardInterfaceOf(socket);
    if (netIntf >= 0) {
        if (m_sessionNotify)
            m_sessionNotify->AdHocSocketClosed(m_sessionContext, netIntf);
        m_socketPool.CloseStandard(netIntf);
    }
    // Events may remove channels: walk copies of the keys.
    std::vector<CChannelID> sending;
    for (const auto &entry : m_sendChannels) {
        if (!entry.second->UsesSocket(socket))
            continue;
        sending.push_back(entry.first);
        if (entry.second->GetReceiveSocket() == socket)
            entry.second->DropReceiveSocket();
    }
    std::vector<CChannelID> receiving;
    for (const auto &entry : m_recvChannels) {
        if (!entry.second->UsesSocket(socket))
            continue;
        receiving.push_back(entry.first);
        // The members' LEAVING still has to reach the leader, and the dead
        // socket must not be given back to the pool again later.
        entry.second->ReplaceSocket(m_socketPool.GetStandard(entry.first.GetInterface()));
    }
    for (const CChannelID &key : sending) {
        if (CSendChannel *channel = FindSendChannel(key))
            channel->SocketFailed();
    }
    for (const CChannelID &key : receiving) {
        if (CRecvChannel *channel = FindRecvChannel(key))
            channel->SocketFailed();
    }
    m_socketPool.ForgetClosed(socket);
    DeleteDoomed();
}

// --- delivery --------------------------------------------------------------------

SDTDeliveryEntry *CSDT::AllocEntries(std::uint32_t count)
{
    void *block = nullptr;
    if (count <= kSmallEntryArray)
        block = m_smallEntryPool.Alloc();
    else if (count <= kLargeEntryArray)
        block = m_largeEntryPool.Alloc();
    else
        return new (std::nothrow) SDTDeliveryEntry[count];
    if (!block)
        return nullptr;
    return new (block) SDTDeliveryEntry[count];
}

void CSDT::FreeEntries(SDTDeliveryEntry *entries, std::uint32_t count)
{
    if (!entries)
        return;
    if (count > kLargeEntryArray) {
        delete[] entries;
        return;
    }
    // SDTDeliveryEntry's parts have nothing to free but CSDTSessionID's
    // virtual destructor, which must still run.
    for (std::uint32_t i = 0; i < count; ++i)
        entries[i].~SDTDeliveryEntry();
    if (count <= kSmallEntryArray)
        m_smallEntryPool.Free(entries);
    else
        m_largeEntryPool.Free(entries);
}

bool CSDT::DeliverEntries(std::uint8_t *buffer, std::uint32_t length, CPacketRef::BufferOwner owner,
                          const SDTDeliveryEntry *entries, std::uint32_t count)
{
    if (count == 0)
        return false;
    bool serve[sdt::kProtocolIndexCount] = {};
    std::int32_t served = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t index = entries[i].session.GetProtocolIndex();
        if (index >= 1 && index < sdt::kProtocolIndexCount && m_protocolNotify[index] && !serve[index]) {
            serve[index] = true;
            ++served;
        }
    }
    if (served == 0)
        return false;
    CPacketRef *packet = nullptr;
    if (count <= CPacketRef::kInlineEntries) {
        packet = new (std::nothrow) CPacketRef(buffer, length, owner, entries, count);
        if (!packet)
            return false;
    } else {
        SDTDeliveryEntry *copy = AllocEntries(count);
        if (!copy)
            return false;
        std::copy(entries, entries + count, copy);
        packet = new (std::nothrow) CPacketRef(buffer, length, owner, copy, count);
        if (!packet) {
            FreeEntries(copy, count);
            return false;
        }
    }
    m_livePackets.fetch_add(1, std::memory_order_acq_rel);
    // Every reference is counted before the first protocol sees the packet:
    // one that releases on its own thread at once must not free it while
    // the next is still to be called.
    packet->AddRef(served);
    for (std::uint32_t index = 1; index < sdt::kProtocolIndexCount; ++index) {
        if (serve[index]) {
            LockRank::UpcallScope upcall("SDT to a protocol");
            m_protocolNotify[index]->PacketReceived(m_sessionContext, packet);
        }
    }
    return true;
}

void CSDT::ReleasePacket(ISDTProtocolNotify::IPacketRef *packet)
{
    if (!packet)
        return;
    auto *ref = static_cast<CPacketRef *>(packet);
    if (!ref->HoldsEntries())
        FreeEntries(ref->GetMutableEntries(), ref->GetEntryCount());
    if (ref->GetOwner() == CPacketRef::BufferOwner::SdtPool)
        FreeBuffer(ref->GetMutableBuffer());
    else
        m_sockets->ReleaseBuffer(ref->GetMutableBuffer(), ref->GetBufferLength());
    delete ref;
    m_livePackets.fetch_sub(1, std::memory_order_acq_rel);
}

std::uint8_t *CSDT::AllocBuffer()
{
    return static_cast<std::uint8_t *>(m_bufferPool.Alloc());
}

void CSDT::FreeBuffer(std::uint8_t *buffer)
{
    m_bufferPool.Free(buffer);
}

QueuedSend *CSDT::AllocSendRecord()
{
    if (m_sendRecordLimit >= 0 && SendRecordsInUse() >= m_sendRecordLimit)
        return nullptr;
    void *block = m_sendRecordPool.Alloc();
    return block ? new (block) QueuedSend() : nullptr;
}

void CSDT::FreeSendRecord(QueuedSend *record)
{
    m_sendRecordPool.Free(record);
}

// The channel does not know which protocols' senders it refused; each is
// told once, and one with nothing waiting does nothing.
void CSDT::RoomToSend(CSendChannel & /*channel*/)
{
    for (std::uint32_t index = 1; index < sdt::kProtocolIndexCount; ++index) {
        ISDTProtocolNotify *notify = m_protocolNotify[index];
        if (!notify || std::find(m_protocolNotify.begin() + 1, m_protocolNotify.begin() + index, notify) !=
                           m_protocolNotify.begin() + index)
            continue;
        notify->RoomToSend();
    }
}

// --- operations --------------------------------------------------------------------

bool CSDT::SetSessionNotify(ISDTSessionNotify *notify, void *context)
{
    m_sessionNotify = notify;
    m_sessionContext = context;
    return true;
}

bool CSDT::SetProtocolNotify(std::uint32_t protocolIndex, ISDTProtocolNotify *notify)
{
    if (protocolIndex >= sdt::kProtocolIndexCount)
        return false;
    m_protocolNotify[protocolIndex] = notify;
    return true;
}

CSDTComponent *CSDT::LocalComponent(std::uint32_t handle) const
{
    if (!discovery::IsLocalHandle(handle))
        return nullptr;
    const std::size_t index = handle & discovery::kHandleIndexMask;
    return index < m_components.size() ? m_components[index].get() : nullptr;
}

bool CSDT::CreateComponent(const CID &cid, std::int32_t netIntf, std::uint32_t protocolIndex,
                           const void *discoveryRecord, std::uint32_t &handle)
{
    if (protocolIndex >= sdt::kProtocolIndexCount || netIntf == -1) {
        Log(kLevelFailure, "SDT Couldn't Create component -- protocol or iface invalid.");
        return false;
    }
    if (!m_sessionNotify) {
        Log(kLevelFailure, "SDT Couldn't Create component -- No session notification callback registered -- "
                           "was ACNConnect or somesuch started?");
        return false;
    }
    if (!m_protocolNotify[protocolIndex]) {
        Log(kLevelFailure, "SDT Couldn't Create component -- No callback registered for the protocol on startup");
        return false;
    }
    CIPAddr address;
    if (!m_socketPool.GetStandardAddress(netIntf, address)) {
        Log(kLevelFailure,
            "SDT Couldn't Create component -- No standard socket set up for that interface on startup");
        return false;
    }
    std::uint32_t made = sdt::kNoComponent;
    if (!m_discovery->AddLocalComponent(cid, address, protocolIndex, discoveryRecord, made) ||
        !discovery::IsLocalHandle(made)) {
        Log(kLevelFailure, "SDT Couldn't Create component -- Couldn't register that protocol in discovery");
        return false;
    }
    const std::size_t index = made & discovery::kHandleIndexMask;
    if (index >= m_components.size())
        m_components.resize(index + 1);
    if (!m_components[index])
        m_components[index] = std::make_unique<CSDTComponent>(m_sessionSeed);
    CSDTComponent &component = *m_components[index];
    if (!component.HasRegistration(protocolIndex, netIntf))
        component.registrations.emplace_back(protocolIndex, netIntf);
    handle = made;
    return true;
}

void CSDT::DestroyComponent(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocolIndex, bool notify)
{
    CSDTComponent *component = LocalComponent(handle);
    if (!component)
        return;
    auto &registrations = component->registrations;
    if (protocolIndex == sdt::kAllProtocolIndexes) {
        registrations.clear();
    } else {
        // Interface -1 stands for every interface (DMP's rollback of a
        // registration asks so).
        registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                           [&](const std::pair<std::uint32_t, std::int32_t> &r) {
                                               return r.first == protocolIndex
                                                      && (netIntf == -1 || r.second == netIntf);
                                           }),
                            registrations.end());
    }
    const bool all = netIntf == -1 || protocolIndex == sdt::kAllProtocolIndexes;
    auto ends = [&](const CSDTSessionID &id) {
        return all || (id.GetInterface() == netIntf && id.GetProtocolIndex() == protocolIndex);
    };
    // Copies: ending a session changes the sets.
    const std::vector<CSDTSessionID> led(component->ledSessions.begin(), component->ledSessions.end());
    const std::vector<CSDTSessionID> joined(component->memberSessions.begin(), component->memberSessions.end());
    for (const CSDTSessionID &id : led) {
        if (ends(id))
            DestroySession(id);
    }
    for (const CSDTSessionID &id : joined) {
        if (ends(id))
            Disconnect(handle, id, 1);
    }
    m_discovery->SetInactive(handle, netIntf, protocolIndex, notify);
    if (registrations.empty())
        m_components[handle & discovery::kHandleIndexMask].reset();
}

void CSDT::Tick()
{
    if (!m_started)
        return;
    const std::uint32_t now = GetClockMs();
    // Events may remove sessions and channels: walk copies of the keys and
    // look each up again.
    std::vector<CSDTSessionID> sessions;
    for (const auto &entry : m_ledSessions)
        sessions.push_back(entry.first);
    for (const CSDTSessionID &id : sessions) {
        const auto it = m_ledSessions.find(id);
        if (it == m_ledSessions.end())
            continue;
        CSDTSession &session = *it->second;
        std::vector<std::uint32_t> expired;
        for (const CSDTSession::PendingConnect &pending : session.pendingConnects) {
            if (ClockDiff(now, pending.deadline) >= 0)
                expired.push_back(pending.member);
        }
        for (std::uint32_t member : expired) {
            session.DropPendingConnects(member);
            session.connecting.erase(member);
            if (m_sessionNotify)
                m_sessionNotify->ConnectFailed(m_sessionContext, member, id, 12, 1);
            RemoveFromSession(member, nullptr, CChannelID(id));
        }
    }
    // The channels led here go first, then those listened to.
    std::vector<CChannelID> keys;
    for (const auto &entry : m_sendChannels)
        keys.push_back(entry.first);
    for (const CChannelID &key : keys) {
        if (CSendChannel *channel = FindSendChannel(key))
            channel->Tick();
    }
    keys.clear();
    for (const auto &entry : m_recvChannels)
        keys.push_back(entry.first);
    for (const CChannelID &key : keys) {
        if (CRecvChannel *channel = FindRecvChannel(key))
            channel->Tick();
        // A channel its members all left goes, unless a session still
        // rides on it.
        if (CRecvChannel *channel = FindRecvChannel(key); channel && channel->MemberCount() == 0)
            DestroyRecvChannel(key, 1);
    }
    DeleteDoomed();
}

std::int32_t CSDT::GetSocketCount(bool standard) const
{
    return m_socketPool.Count(standard);
}

void CSDT::GetSockets(bool standard, std::vector<std::uint32_t> &out) const
{
    m_socketPool.Handles(standard, out);
}

void CSDT::SendGetSessions(std::uint32_t component, std::int32_t netIntf)
{
    std::uint32_t first = sdt::kNoComponent;
    for (std::size_t i = 0; i < m_components.size() && first == sdt::kNoComponent; ++i) {
        if (m_components[i])
            first = static_cast<std::uint32_t>(i) | discovery::kLocalHandleBit;
    }
    if (first == sdt::kNoComponent)
        return;
    CID sender;
    CID asked;
    if (!m_discovery->GetCID(first, sender) || !m_discovery->GetCID(component, asked))
        return;
    static const std::uint32_t kProtocols[] = {discovery::kProtocolDmp, discovery::kProtocolTest};
    CIPAddr destination;
    if (!m_discovery->GetAddressForProtocols(component, netIntf, kProtocols, 2, destination))
        return;
    const std::uint32_t socket = m_socketPool.GetStandard(netIntf);
    if (socket == SocketPool::kNoSocket)
        return;
    std::uint8_t datagram[rootlayer::kOverhead + 3 + CID::kSize];
    CWireWriter writer(datagram, sizeof datagram);
    const std::size_t root = rootlayer::Begin(writer, sender);
    sdtwire::WriteGetSessions(writer, asked);
    if (!rootlayer::End(writer, root))
        return;
    m_sockets->SendTo(socket, destination, datagram, static_cast<std::uint32_t>(writer.Size()), false);
}

void CSDT::SetCrossedJoinRefusal(bool on, std::uint32_t code)
{
    m_crossedJoinRefusal = on;
    m_crossedJoinRefusalCode = code;
}

void CSDT::SetCrossedJoinDrop(bool on)
{
    m_crossedJoinDrop = on;
}

void CSDT::SetForceReciprocalJoin(bool on)
{
    m_forceReciprocalJoin = on;
}
