// The engine's sessions: creating them, joining members to the channels
// that carry them, answering JOINs and CONNECTs, and turning the channels'
// events into session events.

#include "acn/base/AcnClock.h"
#include "acn/base/CDLInterface.h"
#include "acn/discovery/DiscoveryTypes.h"
#include "acn/discovery/IDiscovery.h"
#include "acn/sdt/CRecvChannel.h"
#include "acn/sdt/CSDT.h"
#include "acn/sdt/CSDTSession.h"
#include "acn/sdt/CSendChannel.h"
#include "acn/sdt/SdtRecvChanCreate.h"
#include "acn/sdt/WireCursor.h"
#include "acn/sockets/IAsyncSocketServ.h"
#include "acn/sockets/IMulticastAlloc.h"

#include <algorithm>
#include <memory>
#include <string>

namespace {

constexpr std::int32_t kLevelFailure = 1;
constexpr std::int32_t kLevelDetail = 3;

// Refusal codes of JOIN_REFUSE.
constexpr std::uint8_t kRefuseNonspecific = 1;
constexpr std::uint8_t kRefuseBadParams = 2;
constexpr std::uint8_t kRefuseLowResources = 3;
constexpr std::uint8_t kRefuseAlreadyMember = 4;
constexpr std::uint8_t kRefuseNoReciprocal = 6;
constexpr std::uint8_t kJoinFailedReason = 42;

// The protocols whose address is a component's SDT address.
constexpr std::uint32_t kSdtAddressProtocols[] = {discovery::kProtocolDmp, discovery::kProtocolTest};

} // namespace

CRecvChannel *CSDT::FindRecvChannel(const CChannelID &key) const
{
    const auto it = m_recvChannels.find(key);
    return it == m_recvChannels.end() ? nullptr : it->second.get();
}

CSendChannel *CSDT::FindSendChannel(const CChannelID &key)
{
    const auto it = m_sendChannels.find(key);
    return it == m_sendChannels.end() ? nullptr : it->second.get();
}

bool CSDT::TakeSessionNumber(CSDTComponent &leader, std::uint32_t leaderHandle, std::int32_t netIntf,
                             std::uint16_t &number) const
{
    std::uint16_t candidate = leader.nextSession ? leader.nextSession : 1;
    for (std::uint32_t tried = 0; tried < 65535; ++tried) {
        bool used = false;
        for (const CSDTSessionID &id : leader.ledSessions)
            used = used || id.GetSessionNumber() == candidate;
        used = used || m_sendChannels.count(CChannelID(leaderHandle, netIntf, candidate)) != 0;
        if (!used) {
            number = candidate;
            leader.nextSession = static_cast<std::uint16_t>(candidate == 65535 ? 1 : candidate + 1);
            return true;
        }
        candidate = static_cast<std::uint16_t>(candidate == 65535 ? 1 : candidate + 1);
    }
    return false;
}

bool CSDT::CreateSession(std::uint32_t leader, std::int32_t netIntf, std::uint32_t protocolIndex,
                         CSDTSessionID &session, std::uint32_t addressMode, const CSDTSessionID *addressSource,
                         const sdtsessparams &params, std::int32_t backBufferLimit, bool share,
                         std::uint32_t outOfSequenceLimit, std::uint32_t nakRange, bool receiveOwnGroup)
{
    CSDTComponent *component = LocalComponent(leader);
    if (!component || protocolIndex >= sdt::kProtocolIndexCount)
        return false;
    CSendChannel *channel = nullptr;
    if (share) {
        for (auto &entry : m_sendChannels) {
            CSendChannel &candidate = *entry.second;
            if (entry.first.GetLeader() == leader && entry.first.GetInterface() == netIntf &&
                candidate.CanAddProtocol(protocolIndex, true) && candidate.GetParams() == params) {
                channel = &candidate;
                break;
            }
        }
    }
    if (!channel) {
        std::uint16_t number = 0;
        if (!TakeSessionNumber(*component, leader, netIntf, number))
            return false;
        const CChannelID key(leader, netIntf, number);
        CIPAddr destination;
        if (addressMode == 1) {
            CID cid;
            if (!m_discovery->GetCID(leader, cid) || !m_multicast->Allocate(destination, cid, netIntf))
                return false;
            destination.SetInterface(netIntf);
        } else if (addressMode == 2) {
            if (!addressSource)
                return false;
            const CChannelID sourceKey(*addressSource);
            CChannel *source = nullptr;
            if (LocalComponent(addressSource->GetLeader()))
                source = FindSendChannel(sourceKey);
            else
                source = FindRecvChannel(sourceKey);
            if (!source || source->GetDestination().GetInterface() != netIntf)
                return false;
            destination = source->GetDestination();
        }
        CSendChannel::Setup setup;
        setup.standardSocket = m_socketPool.GetStandard(netIntf);
        if (setup.standardSocket == SocketPool::kNoSocket)
            return false;
        if (receiveOwnGroup) {
            if (!destination.IsMulticast())
                return false;
            setup.receiveSocket = m_socketPool.Get(destination);
            if (setup.receiveSocket == SocketPool::kNoSocket)
                return false;
        }
        setup.params = params;
        setup.backBufferLimit = backBufferLimit;
        setup.outOfSequenceLimit = outOfSequenceLimit;
        setup.nakRange = nakRange;
        setup.firstSequence = m_firstSequenceSet ? m_firstSequence : m_sessionSeed;
        auto made = std::make_unique<CSendChannel>(static_cast<ISendChannelNotify *>(this), m_sockets, m_discovery, m_log, m_logContext, key,
                                                   destination, share, setup);
        if (!made->CanAddProtocol(protocolIndex, share)) {
            if (receiveOwnGroup)
                m_socketPool.Release(destination);
            return false;
        }
        channel = made.get();
        m_sendChannels[key] = std::move(made);
    }
    EnterLedSession(*channel, *component, protocolIndex, share, session);
    return true;
}

void CSDT::EnterLedSession(CSendChannel &channel, CSDTComponent &leader, std::uint32_t protocolIndex, bool share,
                           CSDTSessionID &session)
{
    const CSDTSessionID id = channel.GetKey().ToSession(protocolIndex);
    auto record = std::make_unique<CSDTSession>(id);
    channel.AddProtocol(protocolIndex, record.get(), share);
    m_ledSessions[id] = std::move(record);
    leader.ledSessions.insert(id);
    session = id;
}

bool CSDT::ShareSession(std::uint32_t leader, std::uint32_t protocolIndex, const CSDTSessionID &existing,
                        CSDTSessionID &session)
{
    CSDTComponent *component = LocalComponent(leader);
    std::uint16_t association = 0;
    CSendChannel *channel = component ? ChannelToSendOn(leader, existing, association) : nullptr;
    if (!channel || !channel->CanAddProtocol(protocolIndex, true))
        return false;
    EnterLedSession(*channel, *component, protocolIndex, true, session);
    return true;
}

bool CSDT::AddMember(std::uint32_t member, const CSDTSessionID &session)
{
    if (member == session.GetLeader()) {
        Log(kLevelFailure, "SDT Error: Leader 0x%x Attempted to join self to session %d", session.GetLeader(),
            session.GetSessionNumber());
        return false;
    }
    const std::uint32_t protocols[] = {session.GetProtocolIndex()};
    CIPAddr address;
    if (!m_discovery->GetAddressForProtocols(member, session.GetInterface(), protocols, 1, address))
        return false;
    CSendChannel *channel = FindSendChannel(CChannelID(session));
    CSDTSession *record = channel ? channel->GetSession(session.GetProtocolIndex()) : nullptr;
    if (!record)
        return false;
    record->connecting.insert(member);
    address.SetInterface(session.GetInterface());
    return channel->AddMember(member, address, true, CChannelID());
}

// --- JOIN and its answers -----------------------------------------------------------

void CSDT::SendJoinRefuse(std::uint32_t member, const sdtrecvchancreate &request, std::uint8_t code,
                          const CID *leader)
{
    CID memberCid;
    CID leaderCid;
    if (leader)
        leaderCid = *leader;
    if (!m_discovery->GetCID(member, memberCid) ||
        (!leader && !m_discovery->GetCID(request.session.GetLeader(), leaderCid)))
        return;
    const std::uint32_t socket = m_socketPool.GetStandard(request.session.GetInterface());
    if (socket == SocketPool::kNoSocket)
        return;
    sdtwire::LeaderReply refuse;
    refuse.leader = leaderCid;
    refuse.channel = request.session.GetSessionNumber();
    refuse.memberId = request.memberId;
    refuse.reliableSeq = request.reliableSeq;
    refuse.code = code;
    std::uint8_t datagram[rootlayer::kOverhead + 3 + 32];
    CWireWriter writer(datagram, sizeof datagram);
    const std::size_t root = rootlayer::Begin(writer, memberCid);
    sdtwire::WriteJoinRefuse(writer, refuse);
    if (rootlayer::End(writer, root))
        m_sockets->SendTo(socket, request.source, datagram, static_cast<std::uint32_t>(writer.Size()), false);
}

bool CSDT::JoinLooksSound(const sdtwire::Join &join, std::int32_t netIntf, bool &unicast) const
{
    unicast = false;
    if (join.memberId == 0 || join.memberId == sdtwire::kMemberAll)
        return false;
    const CIPAddr &destination = join.destination;
    // Address type 0 reads back as the packet's source.
    if (destination == m_intake.source) {
        unicast = true;
        return true;
    }
    if (!destination.IsIPv4())
        return false;
    if (destination.IsMulticast())
        return (destination.GetIPv4() & 0xFFFFFF00u) != 0xE0000000u;
    // A unicast destination may only be the member's own standard socket:
    // no socket is ever bound on a port a peer names.
    CIPAddr own;
    if (!m_socketPool.GetStandardAddress(netIntf, own) || own.GetIPv4() != destination.GetIPv4() ||
        own.GetPort() != destination.GetPort())
        return false;
    unicast = true;
    return true;
}

bool CSDT::RoomForRecvChannel(std::uint32_t leader, const CIPAddr &destination, bool unicast) const
{
    std::size_t fromLeader = 0;
    std::size_t groups = 0;
    for (const auto &entry : m_recvChannels) {
        if (leader != sdt::kNoComponent && entry.first.GetLeader() == leader)
            ++fromLeader;
        if (entry.second->GetDestination().IsMulticast())
            ++groups;
    }
    if (m_recvChannels.size() >= kMaxRecvChannels || fromLeader >= kMaxRecvChannelsPerLeader)
        return false;
    return unicast || !destination.IsMulticast() || groups < kMaxGroupMemberships;
}

void CSDT::HandleJoin(const std::uint8_t *data, std::size_t size)
{
    const std::int32_t netIntf = m_intake.source.GetInterface();
    sdtwire::Join join;
    // Whom the JOIN is for comes first: nothing can be answered for a
    // component that is not ours.
    CWireReader peek(data, size);
    CID memberCid;
    std::uint32_t member = sdt::kNoComponent;
    if (!peek.Cid(memberCid) || !m_discovery->FindHandleByCID(memberCid, member) ||
        !discovery::IsLocalHandle(member))
        return;
    sdtrecvchancreate request;
    request.source = m_intake.source;
    request.session.SetInterface(netIntf);
    const bool parsed = size <= sdtwire::kMaxJoinData && sdtwire::ParseJoin(data, size, m_intake.source, join);
    if (parsed) {
        request.session.SetSessionNumber(join.channel);
        request.memberId = join.memberId;
        request.reliableSeq = join.reliableSeq;
    }
    const CID leaderCid = m_intake.senderCid;
    if (!parsed || !JoinLooksSound(join, netIntf, request.unicast)) {
        SendJoinRefuse(member, request, kRefuseBadParams, &leaderCid);
        return;
    }
    if (!RoomForRecvChannel(m_intake.sender, join.destination, request.unicast)) {
        SendJoinRefuse(member, request, kRefuseLowResources, &leaderCid);
        return;
    }
    if (m_intake.sender == sdt::kNoComponent) {
        // A sender discovery does not know is entered only once its JOIN
        // passed the checks.
        std::uint32_t handle = sdt::kNoComponent;
        if (!m_discovery->AddInternalComponent(m_intake.senderCid, m_intake.source, handle))
            return;
        m_intake.sender = handle;
    }
    const std::uint32_t leader = m_intake.sender;
    request.session.SetLeader(leader);
    m_discovery->UpdateRemoteAddress(leader, m_intake.source);
    request.destination = join.destination;
    request.destination.SetInterface(netIntf);
    request.totalSeq = join.totalSeq;
    request.params = join.params;
    const CChannelID recvKey(leader, netIntf, join.channel);
    if (CRecvChannel *existing = FindRecvChannel(recvKey)) {
        const std::uint16_t held = existing->GetMemberId(member);
        if (held != 0 && held != join.memberId) {
            SendJoinRefuse(member, request, kRefuseAlreadyMember);
            return;
        }
        if (held != 0 && existing->GetReciprocal(member).GetChannel() != 0) {
            existing->SendJoinAccept(member);
            existing->SendAck(member, false, true);
            return;
        }
    }
    // A leader with no address on this interface could never be joined
    // back; one known elsewhere on it is entered at the address it sent from.
    CIPAddr known;
    if (!m_discovery->GetAddressForProtocols(leader, netIntf, kSdtAddressProtocols, 2, known)) {
        SendJoinRefuse(member, request, kRefuseNonspecific);
        return;
    }
    if (known != m_intake.source) {
        std::uint32_t entered = sdt::kNoComponent;
        if (!m_discovery->AddInternalComponent(leaderCid, m_intake.source, entered)) {
            SendJoinRefuse(member, request, kRefuseNonspecific);
            return;
        }
    }
    if (join.reciprocal != 0) {
        CSendChannel *own = FindSendChannel(CChannelID(member, netIntf, join.reciprocal));
        if (own && own->HasPendingJoin(leader, recvKey)) {
            if (m_crossedJoinDrop)
                return;
            if (m_crossedJoinRefusal) {
                SendJoinRefuse(member, request, static_cast<std::uint8_t>(m_crossedJoinRefusalCode));
                return;
            }
            if (m_log)
                m_log->Log(m_logContext, 3, kLogCategoryStack, 4,
                           "0x%x Automatically accepting Join", member);
            auto *made = new sdtrecvchancreate(request);
            AcceptJoin(member, made, own->GetOutOfSequenceLimit(), own->GetNakRange(),
                       CSDTSessionID(member, netIntf, sdt::kAllProtocolIndexes, join.reciprocal));
            return;
        }
        if (m_log)
            m_log->Log(m_logContext, 3, kLogCategoryStack, 4,
                       "0x%x Automatically rejecting Join, since it was for the wrong "
                       "reciprocal (%d)",
                       member, join.reciprocal);
        SendJoinRefuse(member, request, kRefuseNoReciprocal);
        return;
    }
    if (!m_sessionNotify) {
        SendJoinRefuse(member, request, kRefuseNonspecific);
        return;
    }
    m_sessionNotify->JoinRequest(m_sessionContext, member, new sdtrecvchancreate(request));
}

bool CSDT::AcceptJoin(std::uint32_t member, sdtrecvchancreate *request, std::uint32_t outOfSequenceLimit,
                      std::uint32_t nakRange, const CSDTSessionID &responseSession)
{
    const std::unique_ptr<sdtrecvchancreate> owned(request);
    if (!request)
        return false;
    if (member != responseSession.GetLeader()) {
        Log(kLevelFailure,
            "SDT Couldn't Accept Join -- the component joining didn't match the response session leader");
        return false;
    }
    CSendChannel *own = FindSendChannel(CChannelID(responseSession));
    if (!own) {
        Log(kLevelFailure, "SDT Couldn't Accept Join -- the response session was not found");
        return false;
    }
    const std::uint32_t leader = request->session.GetLeader();
    const std::int32_t netIntf = request->session.GetInterface();
    const CChannelID recvKey(leader, netIntf, request->session.GetSessionNumber());
    const CChannelID linked = own->GetLinkedRecvChannel(leader);
    if (linked.GetChannel() != 0 && linked != recvKey) {
        Log(kLevelFailure, "SDT Couldn't Accept Join -- the response session already had the component as a "
                           "member for a different channel pair");
        SendJoinRefuse(member, *request, kRefuseNonspecific);
        return false;
    }
    CRecvChannel *channel = FindRecvChannel(recvKey);
    if (!channel) {
        CIPAddr destination = request->destination;
        const std::uint32_t socket =
            request->unicast ? m_socketPool.GetStandard(netIntf) : m_socketPool.Get(destination);
        if (socket == SocketPool::kNoSocket) {
            SendJoinRefuse(member, *request, kRefuseNonspecific);
            return false;
        }
        auto made = std::make_unique<CRecvChannel>(static_cast<IRecvChannelNotify *>(this), m_sockets, m_discovery, m_log, m_logContext, recvKey,
                                                   destination, request->source, socket, outOfSequenceLimit,
                                                   nakRange);
        channel = made.get();
        m_recvChannels[recvKey] = std::move(made);
    }
    if (!channel->AddMember(member, request->memberId, request->totalSeq, request->reliableSeq, request->params)) {
        SendJoinRefuse(member, *request, kRefuseAlreadyMember);
        return false;
    }
    channel->SetReciprocal(member, own->GetKey());
    channel->SendJoinAccept(member);
    std::uint32_t state = 0;
    const bool joined = own->GetJoinState(leader, state) && state >= 1;
    bool ok = true;
    if (!joined || m_forceReciprocalJoin) {
        CIPAddr address;
        ok = m_discovery->GetAddressForProtocols(leader, netIntf, kSdtAddressProtocols, 2, address);
        if (ok) {
            if (m_log)
                m_log->Log(m_logContext, 3, kLogCategoryStack, 4, "0x%x Triggering reciprocal join",
                           member);
            address.SetInterface(netIntf);
            ok = own->AddMember(leader, address, false, recvKey);
        }
    } else {
        channel->SendAck(member, false, true);
    }
    return own->SetLinkedRecvChannel(leader, recvKey) && ok;
}

void CSDT::RefuseJoin(std::uint32_t member, sdtrecvchancreate *request, std::uint8_t code)
{
    const std::unique_ptr<sdtrecvchancreate> owned(request);
    if (request)
        SendJoinRefuse(member, *request, code);
}

void CSDT::HandleJoinAccept(const std::uint8_t *data, std::size_t size)
{
    sdtwire::JoinAccept accept;
    std::uint32_t leader = sdt::kNoComponent;
    if (!sdtwire::ParseJoinAccept(data, size, accept) || !m_discovery->FindHandleByCID(accept.leader, leader))
        return;
    CSendChannel *channel = FindSendChannel(CChannelID(leader, m_intake.source.GetInterface(), accept.channel));
    // Only the component the ID was given to can answer for it.
    if (!channel || channel->MemberOf(accept.memberId) != m_intake.sender)
        return;
    channel->JoinAccepted(accept.memberId, m_intake.source, accept.reliableSeq, accept.reciprocal);
}

void CSDT::HandleJoinRefuse(const std::uint8_t *data, std::size_t size)
{
    sdtwire::LeaderReply refuse;
    std::uint32_t leader = sdt::kNoComponent;
    if (!sdtwire::ParseJoinRefuse(data, size, refuse) || !m_discovery->FindHandleByCID(refuse.leader, leader))
        return;
    CSendChannel *channel = FindSendChannel(CChannelID(leader, m_intake.source.GetInterface(), refuse.channel));
    if (!channel || channel->MemberOf(refuse.memberId) != m_intake.sender)
        return;
    channel->JoinRefused(refuse.memberId, refuse.code);
}

// --- CONNECT ---------------------------------------------------------------------

bool CSDT::SendConnects(CSendChannel &channel, std::uint32_t member)
{
    std::uint32_t timing[sdt::kTimingParamCount];
    GetTimingParams(timing);
    for (std::uint32_t index = 0; index < sdt::kProtocolIndexCount; ++index) {
        CSDTSession *session = channel.GetSession(index);
        if (!session || session->connecting.count(member) == 0)
            continue;
        const std::uint32_t wait = timing[sdt::kConnectWaitMs];
        session->pendingConnects.push_back({member, wait, GetClockMs() + wait});
        sdtwire::WrappedPdu connect;
        connect.vector = SDT_CONNECT;
        connect.protocol = sdt::kProtocolIdentifiers[index];
        if (!channel.PackWrapped(true, channel.GetMemberId(member), 0, connect))
            return false;
    }
    return true;
}

void CSDT::ConnectReceived(std::uint32_t localMember, const CSDTSessionID &session)
{
    if (IsSessionMember(localMember, session)) {
        AcceptConnect(localMember, session);
        return;
    }
    if (!m_sessionNotify) {
        RefuseConnect(localMember, session, 1);
        return;
    }
    m_sessionNotify->SessionJoined(m_sessionContext, localMember, session);
}

bool CSDT::AcceptConnect(std::uint32_t member, const CSDTSessionID &session)
{
    auto &slot = m_memberSessions[session];
    if (!slot)
        slot = std::make_unique<CSDTSession>(session);
    CSDTSession *record = slot.get();
    if (CSDTComponent *component = LocalComponent(member))
        component->memberSessions.insert(session);
    CRecvChannel *channel = FindRecvChannel(CChannelID(session));
    if (!channel)
        return false;
    if (channel->GetSession(session.GetProtocolIndex()) != record)
        channel->AddProtocol(session.GetProtocolIndex(), record, true);
    record->connected.insert(member);
    record->left.erase(member);
    CSendChannel *reciprocal = FindSendChannel(channel->GetReciprocal(member));
    if (!reciprocal)
        return false;
    sdtwire::WrappedPdu accept;
    accept.vector = SDT_CONNECT_ACCEPT;
    accept.protocol = sdt::kProtocolIdentifiers[session.GetProtocolIndex() % sdt::kProtocolIndexCount];
    reciprocal->PackWrapped(true, reciprocal->GetMemberId(session.GetLeader()), session.GetSessionNumber(), accept);
    reciprocal->SendPacket(true);
    return true;
}

void CSDT::RefuseConnect(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason)
{
    CRecvChannel *channel = FindRecvChannel(CChannelID(session));
    CSendChannel *reciprocal = channel ? FindSendChannel(channel->GetReciprocal(member)) : nullptr;
    if (!reciprocal)
        return;
    sdtwire::WrappedPdu refuse;
    refuse.vector = SDT_CONNECT_REFUSE;
    refuse.protocol = sdt::kProtocolIdentifiers[session.GetProtocolIndex() % sdt::kProtocolIndexCount];
    refuse.reason = reason;
    reciprocal->PackWrapped(true, reciprocal->GetMemberId(session.GetLeader()), session.GetSessionNumber(), refuse);
    reciprocal->SendPacket(true);
}

void CSDT::ConnectAccepted(std::uint32_t member, const CSDTSessionID &session)
{
    const auto it = m_ledSessions.find(session);
    if (it == m_ledSessions.end())
        return;
    CSDTSession &record = *it->second;
    record.DropPendingConnects(member);
    record.connecting.erase(member);
    record.connected.insert(member);
    record.left.erase(member);
    if (m_sessionNotify)
        m_sessionNotify->ConnectAccepted(m_sessionContext, member, session);
}

void CSDT::ConnectRefused(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason)
{
    const auto it = m_ledSessions.find(session);
    if (it == m_ledSessions.end())
        return;
    it->second->DropPendingConnects(member);
    it->second->connecting.erase(member);
    if (m_sessionNotify)
        m_sessionNotify->ConnectFailed(m_sessionContext, member, session, reason, 1);
    RemoveFromSession(member, nullptr, CChannelID(session));
}

bool CSDT::PairInUse(std::uint32_t leader, const CChannelID &recvKey) const
{
    if (recvKey.GetChannel() == 0)
        return false;
    for (std::uint32_t index = 0; index < sdt::kProtocolIndexCount; ++index) {
        if (IsMember(leader, recvKey.ToSession(index)))
            return true;
    }
    return false;
}

void CSDT::RemoveFromSession(std::uint32_t member, CSDTSession *session, const CChannelID &key)
{
    CSendChannel *channel = FindSendChannel(key);
    if (!channel)
        return;
    if (session) {
        if (session->connected.count(member) != 0) {
            channel->SendDisconnect(session->GetId().GetProtocolIndex(), member, 0, 0);
            session->connected.erase(member);
            session->left.erase(member);
        }
        session->connecting.erase(member);
        session->DropPendingConnects(member);
    }
    for (std::uint32_t index = 0; index < sdt::kProtocolIndexCount; ++index) {
        const CSDTSession *other = channel->GetSession(index);
        if (other && other->connected.count(member) != 0)
            return;
    }
    // The member's own channel, which this leader joined in return.
    const CChannelID linked = channel->GetLinkedRecvChannel(member);
    if (PairInUse(key.GetLeader(), linked))
        return;
    channel->RemoveMember(member, true);
}

void CSDT::RemoveMember(std::uint32_t member, const CSDTSessionID &session)
{
    CSendChannel *channel = FindSendChannel(CChannelID(session));
    CSDTSession *record = channel ? channel->GetSession(session.GetProtocolIndex()) : nullptr;
    if (!record) {
        const auto it = m_ledSessions.find(session);
        record = it == m_ledSessions.end() ? nullptr : it->second.get();
    }
    RemoveFromSession(member, record, CChannelID(session));
    DeleteDoomed();
}

void CSDT::DestroySession(const CSDTSessionID &session)
{
    CSendChannel *channel = FindSendChannel(CChannelID(session));
    CSDTSession *record = channel ? channel->GetSession(session.GetProtocolIndex()) : nullptr;
    const auto it = m_ledSessions.find(session);
    if (!record && it != m_ledSessions.end())
        record = it->second.get();
    if (!record)
        return;
    while (!record->connected.empty())
        RemoveFromSession(*record->connected.begin(), record, CChannelID(session));
    channel = FindSendChannel(CChannelID(session));
    if (channel && channel->GetSession(session.GetProtocolIndex()) == record)
        channel->RemoveProtocol(session.GetProtocolIndex());
    if (it != m_ledSessions.end() && it->second.get() == record)
        m_ledSessions.erase(it);
    if (CSDTComponent *leader = LocalComponent(session.GetLeader()))
        leader->ledSessions.erase(session);
    SendChannelUnused(CChannelID(session), true);
    DeleteDoomed();
}

void CSDT::Disconnect(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason)
{
    const CChannelID key(session);
    CRecvChannel *channel = FindRecvChannel(key);
    if (!channel)
        return;
    CSDTSession *record = channel->GetSession(session.GetProtocolIndex());
    const auto it = m_memberSessions.find(session);
    if (!record && it != m_memberSessions.end())
        record = it->second.get();
    if (!record || record->connected.count(member) == 0)
        return;
    if (CSendChannel *reciprocal = FindSendChannel(channel->GetReciprocal(member)))
        reciprocal->SendDisconnect(session.GetProtocolIndex(), session.GetLeader(), session.GetSessionNumber(),
                                   reason);
    record->connected.erase(member);
    record->left.erase(member);
    record->connecting.erase(member);
    if (record->connected.empty()) {
        if (channel->GetSession(session.GetProtocolIndex()) == record)
            channel->RemoveProtocol(session.GetProtocolIndex());
        const auto found = m_memberSessions.find(session);
        if (found != m_memberSessions.end() && found->second.get() == record)
            m_memberSessions.erase(found);
    }
    if (CSDTComponent *component = LocalComponent(member))
        component->memberSessions.erase(session);
    for (std::uint32_t index = 0; index < sdt::kProtocolIndexCount; ++index) {
        if (IsMember(member, key.ToSession(index)))
            return;
    }
    if (PairInUse(session.GetLeader(), channel->GetReciprocal(member)))
        return;
    LeaveRecvChannel(*channel, member, true, reason);
    DeleteDoomed();
}

bool CSDT::GetMemberChannelParams(std::uint32_t member, const CSDTSessionID &session,
                                  sdtsessparams &params) const
{
    const CRecvChannel *channel = FindRecvChannel(CChannelID(session));
    return channel && channel->GetMemberChannelParams(member, params);
}

bool CSDT::GetChannelParams(const CSDTSessionID &session, sdtsessparams &params, std::uint32_t member) const
{
    if (!LocalComponent(session.GetLeader()))
        return false;
    const auto it = m_sendChannels.find(CChannelID(session));
    return it != m_sendChannels.end() && it->second->GetChannelParams(params, member);
}

bool CSDT::SetChannelParams(const CSDTSessionID &session, const sdtsessparams &params, std::uint32_t member)
{
    CSendChannel *channel = LocalComponent(session.GetLeader()) ? FindSendChannel(CChannelID(session)) : nullptr;
    return channel && channel->SetChannelParams(params, member);
}

void CSDT::ClearBackBuffer(const CSDTSessionID &session)
{
    if (CSendChannel *channel = FindSendChannel(CChannelID(session)))
        channel->ClearBackBuffer();
}

void CSDT::RequestAck(const std::uint32_t *members, std::int32_t count, const CSDTSessionID &session)
{
    if (CSendChannel *channel = FindSendChannel(CChannelID(session)))
        channel->RequestAck(members, count);
}

void CSDT::StopAcking(std::uint32_t member, const CSDTSessionID &session)
{
    if (CRecvChannel *channel = FindRecvChannel(CChannelID(session)))
        channel->StopAcking(member);
}

bool CSDT::QueryChannelMember(std::uint32_t member, const CSDTSessionID &session) const
{
    const auto it = m_sendChannels.find(CChannelID(session));
    return it != m_sendChannels.end() && it->second->IsChannelMember(member);
}

std::int32_t CSDT::GetBackBufferCount(const CSDTSessionID &session) const
{
    const auto it = m_sendChannels.find(CChannelID(session));
    return it == m_sendChannels.end() ? -1 : static_cast<std::int32_t>(it->second->GetBackBufferCount());
}

std::int32_t CSDT::GetNakRangeSize(std::uint32_t member, const CSDTSessionID &session) const
{
    const CRecvChannel *channel = FindRecvChannel(CChannelID(session));
    if (!channel || channel->GetMemberId(member) == 0)
        return -1;
    return static_cast<std::int32_t>(channel->GetNakRangeSize());
}

std::int32_t CSDT::GetHeldCount(const CSDTSessionID &session) const
{
    const CRecvChannel *channel = FindRecvChannel(CChannelID(session));
    return channel ? static_cast<std::int32_t>(channel->HeldCount()) : -1;
}

void CSDT::DisconnectReceived(std::uint32_t localMember, const CSDTSessionID &session)
{
    if (m_sessionNotify)
        m_sessionNotify->LeaveQueried(m_sessionContext, localMember, session);
}

void CSDT::Disconnecting(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason)
{
    const auto it = m_ledSessions.find(session);
    if (!m_sessionNotify || it == m_ledSessions.end())
        return;
    CSDTSession &record = *it->second;
    if (record.connected.count(member) == 0 || record.left.count(member) != 0)
        return;
    record.left.insert(member);
    if (m_log)
        m_log->Log(m_logContext, 3, kLogCategoryStack, 1,
                   "Member 0x%x (%s) disconnecting from cid 0x%x's session %d with reason 0x%x",
                   member, AddressText(member, session.GetInterface()).c_str(), session.GetLeader(),
                   session.GetSessionNumber(), reason);
    m_sessionNotify->MemberLeft(m_sessionContext, member, session, reason);
}

bool CSDT::IsSessionMember(std::uint32_t member, const CSDTSessionID &session)
{
    return IsMember(member, session);
}

bool CSDT::IsMember(std::uint32_t member, const CSDTSessionID &session) const
{
    const auto led = m_ledSessions.find(session);
    if (led != m_ledSessions.end() && led->second->connected.count(member) != 0)
        return true;
    const auto joined = m_memberSessions.find(session);
    return joined != m_memberSessions.end() && joined->second->connected.count(member) != 0;
}

std::int32_t CSDT::GetMemberCount(const CSDTSessionID &session) const
{
    const auto it = m_ledSessions.find(session);
    return it == m_ledSessions.end() ? -1 : static_cast<std::int32_t>(it->second->connected.size());
}

std::int32_t CSDT::GetJoiningMemberCount(const CSDTSessionID &session) const
{
    const auto it = m_ledSessions.find(session);
    return it == m_ledSessions.end() ? -1 : static_cast<std::int32_t>(it->second->connecting.size());
}

// --- channel events ------------------------------------------------------------------

void CSDT::JoinFailed(CSendChannel &channel, std::uint32_t member, std::uint32_t protocolIndex, std::uint32_t code)
{
    CSDTSession *session = channel.GetSession(protocolIndex);
    if (!session || session->connecting.count(member) == 0)
        return;
    session->Forget(member);
    if (m_sessionNotify)
        m_sessionNotify->ConnectFailed(m_sessionContext, member, session->GetId(), kJoinFailedReason, code);
}

void CSDT::ReciprocalJoinAccepted(std::uint32_t localMember, const CChannelID &recvKey)
{
    if (m_forceReciprocalJoin)
        return;
    if (CRecvChannel *channel = FindRecvChannel(recvKey))
        channel->SendAck(localMember, false, true);
}

void CSDT::AckOnRecvChannel(std::uint32_t localMember, const CChannelID &recvKey)
{
    if (CRecvChannel *channel = FindRecvChannel(recvKey))
        channel->SendAck(localMember, false, true);
}

void CSDT::ReciprocalJoinFailed(std::uint32_t localMember, const CChannelID &recvKey)
{
    CRecvChannel *channel = FindRecvChannel(recvKey);
    if (!channel || channel->GetMemberId(localMember) == 0)
        return;
    sdtrecvchancreate request;
    request.session = recvKey.ToSession(0);
    request.memberId = channel->GetMemberId(localMember);
    request.reliableSeq = channel->GetLastReliable();
    request.source = channel->GetSource();
    SendJoinRefuse(localMember, request, kRefuseNoReciprocal);
    // The reciprocal that failed is this member's own channel: it is not
    // asked to remove the leader again.
    channel->SetReciprocal(localMember, CChannelID());
    channel->RemoveMember(localMember, false, 0);
    if (channel->MemberCount() == 0)
        SendChannelUnused(recvKey, true);
    if (m_sessionNotify)
        m_sessionNotify->MemberChannelClosed(m_sessionContext, localMember, recvKey.ToSession(0));
}

void CSDT::LinkedLeaveRequested(const CChannelID &recvKey, std::uint32_t localMember, std::uint32_t reason)
{
    if (CRecvChannel *channel = FindRecvChannel(recvKey)) {
        channel->SetReciprocal(localMember, CChannelID());
        LeaveRequested(*channel, localMember, reason);
    }
}

void CSDT::LeaveRequested(CRecvChannel &channel, std::uint32_t localMember, std::uint32_t reason)
{
    if (m_sessionNotify) {
        for (std::uint32_t index = 1; index < sdt::kProtocolIndexCount; ++index) {
            const CSDTSessionID session = channel.GetKey().ToSession(index);
            if (IsMember(localMember, session))
                m_sessionNotify->LeaveQueried(m_sessionContext, localMember, session);
        }
    }
    const CChannelID key = channel.GetKey();
    ReciprocalLeaderLeft(key, localMember, 6, "got leave query, calling reciprocal");
    if (CRecvChannel *still = FindRecvChannel(key))
        LeaveRecvChannel(*still, localMember, true, static_cast<std::uint8_t>(reason));
}

void CSDT::RecvChannelExpired(CRecvChannel &channel, std::uint32_t localMember, std::uint32_t elapsedMs)
{
    Log(2, "Member 0x%x RecvChannelExpired (%d ms) -- Triggering notifications.", localMember, elapsedMs);
    if (m_sessionNotify) {
        for (std::uint32_t index = 1; index < sdt::kProtocolIndexCount; ++index) {
            const CSDTSessionID session = channel.GetKey().ToSession(index);
            if (IsMember(localMember, session))
                m_sessionNotify->ChannelExpired(m_sessionContext, localMember, session);
        }
    }
    const CChannelID key = channel.GetKey();
    ReciprocalLeaderLeft(key, localMember, 7,
                         "Got a recv channel expired (" + std::to_string(elapsedMs) + " ms), calling");
    if (CRecvChannel *still = FindRecvChannel(key))
        LeaveRecvChannel(*still, localMember, true, 7);
}

void CSDT::ParamsReceived(std::uint32_t localMember, CRecvChannel &channel, const sdtsessparams &params)
{
    if (!m_sessionNotify)
        return;
    for (std::uint32_t index = 1; index < sdt::kProtocolIndexCount; ++index) {
        const CSDTSessionID session = channel.GetKey().ToSession(index);
        if (IsMember(localMember, session))
            m_sessionNotify->ChannelParamsReceived(m_sessionContext, localMember, session, params);
    }
}

void CSDT::LeaveRecvChannel(CRecvChannel &channel, std::uint32_t localMember, bool sendLeaving, std::uint8_t reason)
{
    channel.RemoveMember(localMember, sendLeaving, reason);
    if (channel.MemberCount() == 0)
        SendChannelUnused(channel.GetKey(), true);
}

void CSDT::SendChannelUnused(const CChannelID &key, bool force)
{
    if (CRecvChannel *recv = FindRecvChannel(key)) {
        if (recv->MemberCount() == 0)
            DestroyRecvChannel(key, 1);
        return;
    }
    CSendChannel *send = FindSendChannel(key);
    if (!send || send->ProtocolCount() != 0)
        return;
    // Without force a channel still carrying members (a reciprocal that
    // its leader's peer still uses) stays.
    if (force) {
        std::vector<std::uint32_t> members = send->Members();
        for (std::uint32_t member : members) {
            if (CSendChannel *still = FindSendChannel(key))
                still->RemoveMember(member, true);
        }
    }
    send = FindSendChannel(key);
    if (send && send->MemberCount() == 0)
        m_doomedSend.push_back(key);
}

void CSDT::DestroyRecvChannel(const CChannelID &key, std::uint8_t reason)
{
    CRecvChannel *channel = FindRecvChannel(key);
    if (!channel || channel->ProtocolCount() != 0)
        return;
    // Leaving may take the members' reciprocal pairs with it; the channel
    // itself only goes at the end of the datagram or tick.
    for (std::uint32_t member : channel->Members()) {
        if (CRecvChannel *still = FindRecvChannel(key))
            still->RemoveMember(member, true, reason);
    }
    m_drain.erase(std::remove(m_drain.begin(), m_drain.end(), key), m_drain.end());
    if (std::find(m_doomedRecv.begin(), m_doomedRecv.end(), key) == m_doomedRecv.end())
        m_doomedRecv.push_back(key);
}

void CSDT::DeleteDoomed()
{
    for (const CChannelID &key : m_doomedRecv) {
        const auto it = m_recvChannels.find(key);
        if (it == m_recvChannels.end() || it->second->MemberCount() != 0)
            continue;
        CIPAddr destination = it->second->GetDestination();
        const bool standard = it->second->GetSocket() == m_socketPool.GetStandard(key.GetInterface());
        m_recvChannels.erase(it);
        if (!standard)
            m_socketPool.Release(destination);
    }
    m_doomedRecv.clear();
    for (const CChannelID &key : m_doomedSend) {
        const auto it = m_sendChannels.find(key);
        if (it == m_sendChannels.end() || it->second->ProtocolCount() != 0 || it->second->MemberCount() != 0)
            continue;
        // A channel that heard its own group leaves it.
        const bool ownGroup = it->second->GetReceiveSocket() != SocketPool::kNoSocket;
        const CIPAddr destination = it->second->GetDestination();
        m_sendChannels.erase(it);
        if (ownGroup)
            m_socketPool.Release(destination);
    }
    m_doomedSend.clear();
}

// --- sending on sessions ------------------------------------------------------------------

CSendChannel *CSDT::ChannelToSendOn(std::uint32_t sender, const CSDTSessionID &session,
                                    std::uint16_t &association)
{
    if (!LocalComponent(sender))
        return nullptr;
    if (sender == session.GetLeader()) {
        association = 0;
        return FindSendChannel(CChannelID(session));
    }
    association = session.GetSessionNumber();
    const CRecvChannel *recv = FindRecvChannel(CChannelID(session));
    return recv ? FindSendChannel(recv->GetReciprocal(sender)) : nullptr;
}

bool CSDT::DestinationOnChannel(const CSDTSessionID &session, std::uint16_t association,
                                std::uint32_t &destination) const
{
    if (association == 0)
        return true;
    // A reciprocal channel carries the member's data to the leader alone.
    if (destination != sdt::kNoComponent && destination != session.GetLeader())
        return false;
    destination = session.GetLeader();
    return true;
}

bool CSDT::SendData(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                    const std::uint8_t *data, std::uint16_t length, bool reliable, bool flushNow,
                    bool queueCopy)
{
    return TrySendData(sender, session, destination, data, length, reliable, flushNow, queueCopy) ==
           sdt::SendResult::kTaken;
}

sdt::SendResult CSDT::TrySendData(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                                  const std::uint8_t *data, std::uint16_t length, bool reliable, bool flushNow,
                                  bool queueCopy)
{
    if (!LocalComponent(sender) || length > sdt::kMaxPacketSize)
        return sdt::SendResult::kRefused;
    if (sender == session.GetLeader()) {
        CSendChannel *channel = FindSendChannel(CChannelID(session));
        return channel ? channel->TrySend(session.GetProtocolIndex(), destination, 0, data, length, reliable,
                                          flushNow, queueCopy)
                       : sdt::SendResult::kRefused;
    }
    if (destination != sdt::kNoComponent && destination != session.GetLeader())
        return sdt::SendResult::kRefused;
    CRecvChannel *recv = FindRecvChannel(CChannelID(session));
    CSendChannel *channel = recv ? FindSendChannel(recv->GetReciprocal(sender)) : nullptr;
    return channel ? channel->TrySend(session.GetProtocolIndex(), session.GetLeader(), session.GetSessionNumber(),
                                      data, length, reliable, flushNow, queueCopy)
                   : sdt::SendResult::kRefused;
}

bool CSDT::Flush(std::uint32_t sender, const CSDTSessionID &session)
{
    std::uint16_t association = 0;
    CSendChannel *channel = ChannelToSendOn(sender, session, association);
    return channel && channel->Flush();
}

bool CSDT::FlushAndReset(std::uint32_t sender, const CSDTSessionID &session)
{
    std::uint16_t association = 0;
    CSendChannel *channel = ChannelToSendOn(sender, session, association);
    return channel && channel->FlushAndReset();
}

bool CSDT::SendOnChannel(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                         const std::uint8_t *data, std::uint16_t length, bool reliable)
{
    std::uint16_t association = 0;
    CSendChannel *channel = ChannelToSendOn(sender, session, association);
    return channel && DestinationOnChannel(session, association, destination) &&
           channel->SendOnChannel(session.GetProtocolIndex(), destination, association, data, length, reliable);
}

// --- repair and loss ------------------------------------------------------------------

void CSDT::Drain()
{
    std::vector<CChannelID> keys;
    keys.swap(m_drain);
    for (const CChannelID &key : keys) {
        for (;;) {
            CRecvChannel *channel = FindRecvChannel(key);
            if (!channel)
                break;
            m_heldEntries.clear();
            std::uint8_t *buffer = nullptr;
            std::uint32_t length = 0;
            if (!channel->TakeNextHeld(m_heldEntries, buffer, length))
                break;
            if (!DeliverEntries(buffer, length, CPacketRef::BufferOwner::SdtPool, m_heldEntries.data(),
                                static_cast<std::uint32_t>(m_heldEntries.size())))
                FreeBuffer(buffer);
        }
    }
}

void CSDT::HandleNak(const std::uint8_t *data, std::size_t size)
{
    sdtwire::Nak nak;
    std::uint32_t leader = sdt::kNoComponent;
    if (!sdtwire::ParseNak(data, size, nak) || !m_discovery->FindHandleByCID(nak.leader, leader) ||
        static_cast<std::int32_t>(nak.firstMissed - nak.lastMissed) > 0)
        return;
    const CChannelID key(leader, m_intake.source.GetInterface(), nak.channel);
    if (CSendChannel *channel = FindSendChannel(key)) {
        // Only the component holding the ID may ask for its repair.
        if (channel->MemberOf(nak.memberId) == m_intake.sender)
            channel->NakReceived(nak.memberId, nak.reliableSeq, nak.firstMissed, nak.lastMissed);
        return;
    }
    if (CRecvChannel *channel = FindRecvChannel(key))
        channel->NakSeen(nak.memberId, nak.firstMissed, nak.lastMissed);
}

void CSDT::HandleLeaving(const std::uint8_t *data, std::size_t size)
{
    sdtwire::LeaderReply leaving;
    std::uint32_t leader = sdt::kNoComponent;
    if (!sdtwire::ParseLeaving(data, size, leaving) || !m_discovery->FindHandleByCID(leaving.leader, leader))
        return;
    CSendChannel *channel = FindSendChannel(CChannelID(leader, m_intake.source.GetInterface(), leaving.channel));
    const std::uint32_t member = m_intake.sender;
    if (!channel || channel->MemberOf(leaving.memberId) != member)
        return;
    if (m_sessionNotify) {
        for (std::uint32_t index = 1; index < sdt::kProtocolIndexCount; ++index) {
            CSDTSession *session = channel->GetSession(index);
            if (!session || session->connected.count(member) == 0 || session->left.count(member) != 0)
                continue;
            session->left.insert(member);
            m_sessionNotify->MemberLeft(m_sessionContext, member, session->GetId(), leaving.code);
        }
    }
    channel->RemoveMember(member, false);
}

std::string CSDT::AddressText(std::uint32_t component, std::int32_t netIntf) const
{
    CIPAddr address;
    if (!m_discovery->GetAddress(component, netIntf, discovery::kProtocolDmp, address))
        return "Addr Unkwn";
    return address.ToText(true, false);
}

void CSDT::MakCycleMissed(CSendChannel &channel, std::uint32_t member, std::uint16_t)
{
    const CChannelID key = channel.GetKey();
    if (m_log)
        m_log->Log(m_logContext, 3, kLogCategoryStack, 1,
                   "Member 0x%x (%s) did not respond to the mak cycle on cid 0x%x's session %d",
                   member, AddressText(member, key.GetInterface()).c_str(), key.GetLeader(),
                   key.GetChannel());
    if (m_sessionNotify) {
        for (std::uint32_t index = 1; index < sdt::kProtocolIndexCount; ++index) {
            CSDTSession *session = channel.GetSession(index);
            if (!session || session->connected.count(member) == 0 || session->left.count(member) != 0)
                continue;
            session->left.insert(member);
            m_sessionNotify->MemberLost(m_sessionContext, member, session->GetId());
        }
    }
    // The event may have removed the channel or the member meanwhile.
    if (CSendChannel *still = FindSendChannel(key))
        still->RemoveMember(member, true);
}

void CSDT::LinkedSocketFailed(const CChannelID &recvKey)
{
    if (CRecvChannel *channel = FindRecvChannel(recvKey))
        channel->SocketFailed();
}

void CSDT::SocketFailed(CSendChannel &channel)
{
    const CChannelID key = channel.GetKey();
    bool raised = false;
    if (m_sessionNotify) {
        for (std::uint32_t index = 1; index < sdt::kProtocolIndexCount; ++index) {
            if (const CSDTSession *session = channel.GetSession(index)) {
                m_sessionNotify->SessionSocketFailed(m_sessionContext, session->GetId());
                raised = true;
            }
        }
    }
    // Nobody was told, so nobody will end the channel: it goes now if
    // nothing rides on it.
    if (!raised)
        SendChannelUnused(key, true);
}

void CSDT::SocketFailed(CRecvChannel &channel, std::uint32_t localMember)
{
    const CChannelID key = channel.GetKey();
    if (m_sessionNotify) {
        for (std::uint32_t index = 1; index < sdt::kProtocolIndexCount; ++index) {
            const CSDTSessionID session = key.ToSession(index);
            if (IsMember(localMember, session))
                m_sessionNotify->SocketFail(m_sessionContext, localMember, session);
        }
    }
    ReciprocalLeaderLeft(key, localMember, 6, "Got a recv socket fail, calling");
    if (CRecvChannel *still = FindRecvChannel(key))
        LeaveRecvChannel(*still, localMember, true, 1);
}

bool CSDT::IsRepairing(const CChannelID &recvKey)
{
    const CRecvChannel *channel = FindRecvChannel(recvKey);
    return channel && channel->IsRepairing();
}

void CSDT::SequenceLost(CRecvChannel &channel, std::uint32_t localMember, std::uint32_t cause)
{
    if (m_sessionNotify) {
        for (std::uint32_t index = 1; index < sdt::kProtocolIndexCount; ++index) {
            const CSDTSessionID session = channel.GetKey().ToSession(index);
            if (IsMember(localMember, session))
                m_sessionNotify->LostSequence(m_sessionContext, localMember, session, cause);
        }
    }
    const CChannelID key = channel.GetKey();
    ReciprocalLeaderLeft(key, localMember, 8, "Got a recv channel lost seq, calling");
    if (CRecvChannel *still = FindRecvChannel(key))
        LeaveRecvChannel(*still, localMember, true, 8);
}

void CSDT::ReciprocalLeaderLeft(const CChannelID &recvKey, std::uint32_t localMember, std::uint8_t reason,
                                const std::string &why)
{
    const CRecvChannel *channel = FindRecvChannel(recvKey);
    if (!m_sessionNotify || !channel)
        return;
    const std::uint32_t leader = recvKey.GetLeader();
    const CChannelID reciprocalKey = channel->GetReciprocal(localMember);
    for (std::uint32_t index = 1; index < sdt::kProtocolIndexCount; ++index) {
        // Looked up again each time: the event may have ended the channel.
        CSendChannel *reciprocal = FindSendChannel(reciprocalKey);
        CSDTSession *session = reciprocal ? reciprocal->GetSession(index) : nullptr;
        if (!session || session->connected.count(leader) == 0 || session->left.count(leader) != 0)
            continue;
        session->left.insert(leader);
        const CSDTSessionID id = session->GetId();
        Log(kLevelDetail, "Member 0x%x %s MemberLeft notification for cid 0x%x's (%s) session %d", localMember,
            why.c_str(), id.GetLeader(), AddressText(id.GetLeader(), id.GetInterface()).c_str(),
            id.GetSessionNumber());
        m_sessionNotify->MemberLeft(m_sessionContext, leader, id, reason);
    }
}
