#include "acn/sdt/CRecvChannel.h"

#include "acn/base/AcnClock.h"
#include "acn/base/CDLInterface.h"
#include "acn/discovery/IDiscovery.h"
#include "acn/sdt/CSDT.h"
#include "acn/sdt/CSendChannel.h"
#include "acn/sdt/ChannelNotify.h"
#include "acn/sdt/RootLayer.h"
#include "acn/sdt/SdtPdus.h"
#include "acn/sdt/WireCursor.h"
#include "acn/sockets/IAsyncSocketServ.h"

#include <cstring>
#include <string>

namespace {

bool Later(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::int32_t>(a - b) > 0;
}

std::uint32_t ExpiryMs(const sdtsessparams &params)
{
    std::uint32_t timing[sdt::kTimingParamCount];
    CSDT::GetTimingParams(timing);
    return params.expiry <= 1 ? timing[sdt::kShortExpiryMs] : params.expiry * 1000u;
}

} // namespace

CRecvChannel::CRecvChannel(IRecvChannelNotify *notify, IAsyncSocketServ *sockets, IDiscovery *discovery,
                           CDLInterface *log, std::uint32_t logContext, const CChannelID &key,
                           const CIPAddr &destination, const CIPAddr &source, std::uint32_t socket,
                           std::uint32_t outOfSequenceLimit, std::uint32_t nakRange)
    : CChannel(sockets, discovery, log, logContext, key, destination, true), m_notify(notify), m_source(source),
      m_socket(socket), m_outOfSequenceLimit(outOfSequenceLimit), m_nakRange(nakRange)
{
}

CRecvChannel::~CRecvChannel()
{
    for (auto &held : m_held)
        m_notify->FreeBuffer(held.second.buffer);
}

namespace {

// The tag a held wrapper's buffer starts with.
constexpr char kHeldTag[] = "SDTOOSPacket";
constexpr std::size_t kHeldTagSize = 12;

} // namespace

CRecvChannel::Member *CRecvChannel::Find(std::uint32_t member)
{
    const auto it = m_members.find(member);
    return it == m_members.end() ? nullptr : &it->second;
}

const CRecvChannel::Member *CRecvChannel::Find(std::uint32_t member) const
{
    const auto it = m_members.find(member);
    return it == m_members.end() ? nullptr : &it->second;
}

std::vector<std::uint32_t> CRecvChannel::Members() const
{
    std::vector<std::uint32_t> out;
    for (const auto &entry : m_members)
        out.push_back(entry.first);
    return out;
}

bool CRecvChannel::AddMember(std::uint32_t member, std::uint16_t memberId, std::uint32_t totalSeq,
                             std::uint32_t reliableSeq, const sdtsessparams &params)
{
    if (const Member *existing = Find(member))
        return existing->memberId == memberId;
    if (m_ids.count(memberId) != 0)
        return false;
    Member record;
    record.memberId = memberId;
    record.params = params;
    record.expiryMs = ExpiryMs(params);
    record.expiryDeadline = GetClockMs() + record.expiryMs;
    if (!m_initialised || m_members.empty()) {
        m_established = false;
        m_lastTotal = totalSeq;
        m_lastReliable = reliableSeq;
        m_lastAcked = reliableSeq;
        m_oldest = reliableSeq;
        m_initialised = true;
    }
    m_members[member] = record;
    m_ids[memberId] = member;
    return true;
}

void CRecvChannel::RemoveMember(std::uint32_t member, bool sendLeaving, std::uint8_t reason)
{
    const Member *record = Find(member);
    if (!record)
        return;
    if (sendLeaving)
        SendLeaderReply(member, SDT_LEAVING, reason);
    const CChannelID reciprocal = record->reciprocal;
    m_ids.erase(record->memberId);
    m_members.erase(member);
    if (reciprocal.GetChannel() == 0)
        return;
    if (CSendChannel *send = m_notify->FindSendChannel(reciprocal)) {
        send->SetLinkedRecvChannel(GetKey().GetLeader(), CChannelID());
        send->RemoveMember(GetKey().GetLeader(), true);
        m_notify->SendChannelUnused(reciprocal, false);
    }
}

bool CRecvChannel::GetMemberChannelParams(std::uint32_t member, sdtsessparams &params) const
{
    const Member *record = Find(member);
    if (!record)
        return false;
    params = record->params;
    params.expiry = static_cast<std::uint8_t>(record->expiryMs / 1000);
    return true;
}

void CRecvChannel::StopAcking(std::uint32_t member)
{
    if (Member *record = Find(member))
        record->ackEnable = false;
}

bool CRecvChannel::SetReciprocal(std::uint32_t member, const CChannelID &reciprocal)
{
    Member *record = Find(member);
    if (!record)
        return false;
    record->reciprocal = reciprocal;
    return true;
}

CChannelID CRecvChannel::GetReciprocal(std::uint32_t member) const
{
    const Member *record = Find(member);
    return record ? record->reciprocal : CChannelID();
}

std::uint16_t CRecvChannel::GetMemberId(std::uint32_t member) const
{
    const Member *record = Find(member);
    return record ? record->memberId : 0;
}

// JOIN_ACCEPT, JOIN_REFUSE and LEAVING: the member speaks to the leader,
// root sender the member.
bool CRecvChannel::SendLeaderReply(std::uint32_t member, std::uint8_t vector, std::uint8_t code)
{
    const Member *record = Find(member);
    CID memberCid;
    CID leaderCid;
    if (!record || !m_discovery->GetCID(member, memberCid) || !m_discovery->GetCID(GetKey().GetLeader(), leaderCid))
        return false;
    std::uint8_t datagram[rootlayer::kOverhead + 3 + 32];
    CWireWriter writer(datagram, sizeof datagram);
    const std::size_t root = rootlayer::Begin(writer, memberCid);
    if (vector == SDT_JOIN_ACCEPT) {
        sdtwire::JoinAccept accept;
        accept.leader = leaderCid;
        accept.channel = GetKey().GetChannel();
        accept.memberId = record->memberId;
        accept.reliableSeq = m_lastReliable;
        accept.reciprocal = record->reciprocal.GetChannel();
        sdtwire::WriteJoinAccept(writer, accept);
    } else {
        sdtwire::LeaderReply reply;
        reply.leader = leaderCid;
        reply.channel = GetKey().GetChannel();
        reply.memberId = record->memberId;
        reply.reliableSeq = m_lastReliable;
        reply.code = code;
        if (vector == SDT_LEAVING)
            sdtwire::WriteLeaving(writer, reply);
        else
            sdtwire::WriteJoinRefuse(writer, reply);
    }
    if (!rootlayer::End(writer, root))
        return false;
    m_sockets->SendTo(m_socket, m_source, datagram, static_cast<std::uint32_t>(writer.Size()), false);
    return true;
}

bool CRecvChannel::SendJoinAccept(std::uint32_t member)
{
    return SendLeaderReply(member, SDT_JOIN_ACCEPT, 0);
}

bool CRecvChannel::SendAck(std::uint32_t member, bool requireJoined, bool flush)
{
    Member *record = Find(member);
    if (!record)
        return false;
    CSendChannel *reciprocal = m_notify->FindSendChannel(record->reciprocal);
    if (!reciprocal ||
        !reciprocal->SendAck(GetKey().GetLeader(), GetKey().GetChannel(), m_lastReliable, requireJoined, flush))
        return false;
    m_lastAcked = m_lastReliable;
    record->joined = true;
    m_established = true;
    return true;
}

void CRecvChannel::ProcessWrapper(std::vector<SDTDeliveryEntry> &entries, const std::uint8_t *buffer,
                                  const std::uint8_t *body, std::size_t length, bool reliable,
                                  std::uint32_t totalSeq, std::uint32_t reliableSeq, std::uint32_t oldest,
                                  std::uint16_t firstMak, std::uint16_t lastMak, std::uint16_t threshold,
                                  bool replay)
{
    if (m_members.empty() || !Later(totalSeq, m_lastTotal))
        return;
    const bool makDue = m_lastReliable - m_lastAcked >= threshold;
    const std::uint32_t now = GetClockMs();
    for (std::uint32_t member : Members()) {
        Member *record = Find(member);
        if (!record)
            continue;
        // A leader that names a threshold holds its sender until it hears
        // the answer, so the ACK does not wait for this side's next packet.
        if (makDue && record->ackEnable && firstMak <= record->memberId && record->memberId <= lastMak)
            SendAck(member, true, threshold != 0);
        record->expiryDeadline = now + record->expiryMs;
    }
    m_oldest = oldest;
    if (m_established && Later(totalSeq, m_lastTotal + 1)) {
        const bool missing = reliable ? (reliableSeq != m_lastReliable && reliableSeq != m_lastReliable + 1)
                                      : reliableSeq != m_lastReliable;
        if (missing) {
            if (replay)
                return;
            if (!m_missing) {
                StartNakHoldoff(reliableSeq);
                m_missing = true;
                m_missingFirst = m_lastReliable + 1;
                m_missingLast = reliableSeq;
            } else {
                if (Later(m_missingFirst, m_lastReliable + 1))
                    m_missingFirst = m_lastReliable + 1;
                if (Later(reliableSeq, m_missingLast))
                    m_missingLast = reliableSeq;
            }
            // The leader's answers to our own channel's ACK requests ride
            // this channel and wait behind the gap.
            for (std::uint32_t member : Members()) {
                const Member *record = Find(member);
                if (CSendChannel *reciprocal = record ? m_notify->FindSendChannel(record->reciprocal) : nullptr)
                    reciprocal->MemberChannelRepairing(GetKey().GetLeader());
            }
            if (!Later(oldest, m_missingFirst)) {
                if (reliable)
                    Hold(totalSeq, reliableSeq, body, length);
            } else {
                LoseSequence(0);
            }
            return;
        }
    }
    if (reliable ? !Later(reliableSeq, m_lastReliable) : Later(m_lastReliable, reliableSeq))
        return;
    m_nakCount = 0;
    m_lastReliable = reliableSeq;
    m_lastTotal = totalSeq;
    if (m_missing) {
        if (reliableSeq == m_missingFirst && reliableSeq == m_missingLast)
            m_missing = false;
        else if (reliableSeq == m_missingFirst)
            ++m_missingFirst;
        else if (reliableSeq == m_missingLast)
            --m_missingLast;
        // Accepting in order leaves nothing before the number missing.
        if (m_missing && Later(reliableSeq, m_missingFirst))
            m_missingFirst = reliableSeq + 1;
        if (m_missing && Later(m_missingFirst, m_missingLast))
            m_missing = false;
    }

    CPduWalker walker = sdtwire::MakeClientBlockWalker(body, length);
    CPduWalker::Fields fields;
    for (;;) {
        const CPduWalker::Step step = walker.Next(fields);
        if (step == CPduWalker::Step::End)
            break;
        if (step == CPduWalker::Step::Malformed) {
            if (m_log)
                m_log->Log(m_logContext, 3, 4, 1, "Malformed packet ignored");
            break;
        }
        if (step != CPduWalker::Step::Pdu)
            continue;
        const sdtwire::ClientBlock block = sdtwire::ToClientBlock(fields);
        if (block.memberId == sdtwire::kMemberNone)
            continue;
        std::vector<std::uint32_t> targets;
        if (block.memberId == sdtwire::kMemberAll) {
            targets = Members();
        } else {
            const auto it = m_ids.find(block.memberId);
            if (it != m_ids.end())
                targets.push_back(it->second);
        }
        for (std::uint32_t member : targets) {
            // An earlier block's event may have removed it.
            if (Find(member))
                HandleBlock(entries, buffer, member, fields.header, block.association, block.protocol, block.data,
                            block.dataSize, reliable);
        }
    }
}

void CRecvChannel::Hold(std::uint32_t totalSeq, std::uint32_t reliableSeq, const std::uint8_t *body,
                        std::size_t length)
{
    if (m_held.count(reliableSeq) != 0)
        return;
    if (m_outOfSequenceLimit != 0xFFFFFFFF && m_held.size() >= m_outOfSequenceLimit)
        return;
    if (length + kHeldTagSize > CSDT::kBufferSize)
        return;
    std::uint8_t *buffer = m_notify->AllocBuffer();
    if (!buffer)
        return;
    std::memcpy(buffer, kHeldTag, kHeldTagSize);
    std::memcpy(buffer + kHeldTagSize, body, length);
    m_held[reliableSeq] = Held{totalSeq, buffer, static_cast<std::uint32_t>(length + kHeldTagSize)};
}

bool CRecvChannel::TakeNextHeld(std::vector<SDTDeliveryEntry> &entries, std::uint8_t *&buffer, std::uint32_t &length)
{
    // Drop what was accepted meanwhile; the map's order is not serial
    // across the wrap, so every entry is checked.
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (!Later(it->first, m_lastReliable)) {
            m_notify->FreeBuffer(it->second.buffer);
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
    const auto next = m_held.find(m_lastReliable + 1);
    if (next == m_held.end())
        return false;
    m_nakIntervalMs = 0;
    m_nakDeadline = GetClockMs();
    const Held held = next->second;
    const std::uint32_t reliableSeq = next->first;
    m_held.erase(next);
    buffer = held.buffer;
    length = held.length;
    ProcessWrapper(entries, held.buffer, held.buffer + kHeldTagSize, held.length - kHeldTagSize, true,
                   held.totalSeq, reliableSeq, m_oldest, sdtwire::kNoMak, sdtwire::kNoMak, 0, true);
    return true;
}

void CRecvChannel::StartNakHoldoff(std::uint32_t reliableSeq)
{
    m_nakCount = 0;
    if (m_ids.empty())
        return;
    const Member &lowest = m_members.at(m_ids.begin()->second);
    const std::uint16_t id = m_ids.begin()->first;
    std::uint32_t wait = 10;
    if (lowest.params.nakModulus != 0) {
        wait = ((id + reliableSeq) % lowest.params.nakModulus) * lowest.params.nakHoldoff;
        if (wait > lowest.params.nakMaxWait)
            wait = lowest.params.nakMaxWait;
    }
    m_nakIntervalMs = wait;
    m_nakDeadline = GetClockMs() + wait;
}

void CRecvChannel::NakSeen(std::uint16_t memberId, std::uint32_t first, std::uint32_t last)
{
    if (m_ids.count(memberId) != 0 || Later(first, last))
        return;
    if (!m_suppressed) {
        m_suppressed = true;
        m_suppressedFirst = first;
        m_suppressedLast = last;
        return;
    }
    if (Later(m_suppressedFirst, first))
        m_suppressedFirst = first;
    if (Later(last, m_suppressedLast))
        m_suppressedLast = last;
}

// Every member hears of it once; the gap is then given up.
void CRecvChannel::LoseSequence(std::uint32_t cause)
{
    m_missing = false;
    m_nakCount = 0;
    for (std::uint32_t member : Members()) {
        if (Find(member))
            m_notify->SequenceLost(*this, member, cause);
    }
}

void CRecvChannel::SendNak()
{
    std::uint32_t timing[sdt::kTimingParamCount];
    CSDT::GetTimingParams(timing);
    if (m_nakCount > timing[sdt::kNakRetryLimit]) {
        LoseSequence(1);
        return;
    }
    std::uint32_t sender = sdt::kNoComponent;
    for (const auto &entry : m_members) {
        if (entry.second.joined) {
            sender = entry.first;
            break;
        }
    }
    if (sender == sdt::kNoComponent) {
        m_missing = false;
        return;
    }
    std::uint32_t first = m_missingFirst;
    std::uint32_t last = m_missingLast;
    if (!m_held.empty()) {
        std::uint32_t lowest = m_held.begin()->first;
        for (const auto &held : m_held) {
            if (Later(lowest, held.first))
                lowest = held.first;
        }
        if (!Later(lowest - 1, last))
            last = lowest - 1;
    }
    if (m_suppressed) {
        if (!Later(m_suppressedFirst, first)) {
            if (!Later(first, m_suppressedLast))
                first = m_suppressedLast + 1;
        } else if (!Later(m_suppressedFirst, last)) {
            last = m_suppressedFirst - 1;
        }
    }
    if (m_nakRange != 0xFFFFFFFF && m_nakRange != 0 && Later(last, first + m_nakRange - 1))
        last = first + m_nakRange - 1;
    if (!Later(first, last)) {
        if (Later(m_oldest, first)) {
            LoseSequence(0);
            return;
        }
        const Member &record = m_members.at(sender);
        CID memberCid;
        CID leaderCid;
        if (m_discovery->GetCID(sender, memberCid) && m_discovery->GetCID(GetKey().GetLeader(), leaderCid)) {
            if (m_log) {
                CIPAddr address;
                const std::string text = m_discovery->GetAddress(GetKey().GetLeader(), GetKey().GetInterface(), 1,
                                                                 address)
                                             ? address.ToText(true, false)
                                             : std::string("Addr unkwn");
                m_log->Log(m_logContext, m_nakCount <= 4 ? 4 : 3, 4, 1,
                           "Member 0x%x Sending NAK for range %d - %d on cid 0x%x's (%s) session %d.  Current OOS "
                           "queuesize: %d",
                           sender, static_cast<int>(first), static_cast<int>(last), GetKey().GetLeader(),
                           text.c_str(), GetKey().GetChannel(), static_cast<int>(m_held.size()));
            }
            sdtwire::Nak nak;
            nak.leader = leaderCid;
            nak.channel = GetKey().GetChannel();
            nak.memberId = record.memberId;
            nak.reliableSeq = m_lastReliable;
            nak.firstMissed = first;
            nak.lastMissed = last;
            std::uint8_t datagram[rootlayer::kOverhead + 3 + 32];
            CWireWriter writer(datagram, sizeof datagram);
            const std::size_t root = rootlayer::Begin(writer, memberCid);
            sdtwire::WriteNak(writer, nak);
            if (rootlayer::End(writer, root)) {
                m_sockets->SendTo(m_socket, m_source, datagram, static_cast<std::uint32_t>(writer.Size()), false);
                if (record.params.nakOutbound && GetDestination() != CIPAddr())
                    m_sockets->SendTo(m_socket, GetDestination(), datagram,
                                      static_cast<std::uint32_t>(writer.Size()), false);
            }
        }
    }
    const Member &record = m_members.at(sender);
    m_nakIntervalMs = record.expiryMs / 10;
    m_nakDeadline = GetClockMs() + m_nakIntervalMs;
    ++m_nakCount;
    m_suppressed = false;
}

void CRecvChannel::HandleBlock(std::vector<SDTDeliveryEntry> &entries, const std::uint8_t *buffer,
                               std::uint32_t member, const std::uint8_t *, std::uint16_t association,
                               std::uint32_t protocol, const std::uint8_t *data, std::size_t size, bool reliable)
{
    if (protocol == sdtwire::kProtocolSdt) {
        HandleWrapped(member, association, data, size);
        return;
    }
    const Member *record = Find(member);
    std::uint32_t index = 0;
    if (!record || !record->joined || !sdt::ProtocolIndexOf(protocol, index))
        return;
    CSDTSessionID session;
    if (association == 0) {
        session = GetKey().ToSession(index);
        if (!m_notify->IsSessionMember(member, session))
            return;
    } else {
        session = CSDTSessionID(member, GetKey().GetInterface(), index, association);
        if (!m_notify->IsSessionMember(GetKey().GetLeader(), session))
            return;
    }
    SDTDeliveryEntry entry;
    entry.source = GetKey().GetLeader();
    entry.destination = member;
    entry.session = session;
    entry.offset = static_cast<std::uint16_t>(data - buffer);
    entry.length = static_cast<std::uint16_t>(size);
    entry.reliable = reliable ? 1 : 0;
    entries.push_back(entry);
}

void CRecvChannel::HandleWrapped(std::uint32_t member, std::uint16_t association, const std::uint8_t *data,
                                 std::size_t size)
{
    CPduWalker walker = sdtwire::MakeSdtWalker(data, size);
    CPduWalker::Fields fields;
    for (;;) {
        const CPduWalker::Step step = walker.Next(fields);
        if (step == CPduWalker::Step::End || step == CPduWalker::Step::Malformed)
            return;
        Member *record = Find(member);
        if (!record)
            return;
        sdtwire::WrappedPdu pdu;
        if (step != CPduWalker::Step::Pdu ||
            !sdtwire::ParseWrapped(fields.vector, association, fields.data, fields.dataSize, pdu))
            continue;
        std::uint32_t index = 0;
        const bool known = sdt::ProtocolIndexOf(pdu.protocol, index);
        const std::uint32_t leader = GetKey().GetLeader();
        const CSDTSessionID own(member, GetKey().GetInterface(), index, association);
        switch (pdu.vector) {
        case SDT_CHANNEL_PARAMS:
            if (record->joined) {
                record->params = pdu.params;
                record->expiryMs = ExpiryMs(pdu.params);
                record->expiryDeadline = GetClockMs() + record->expiryMs;
                m_notify->ParamsReceived(member, *this, pdu.params);
            }
            break;
        case SDT_LEAVE:
            m_notify->LeaveRequested(*this, member, 11);
            break;
        case SDT_CONNECT:
            if (known)
                m_notify->ConnectReceived(member, GetKey().ToSession(index));
            break;
        case SDT_CONNECT_ACCEPT:
            if (known)
                m_notify->ConnectAccepted(leader, own);
            break;
        case SDT_CONNECT_REFUSE:
            if (known)
                m_notify->ConnectRefused(leader, own, pdu.reason);
            break;
        case SDT_DISCONNECT:
            if (known)
                m_notify->DisconnectReceived(member, GetKey().ToSession(index));
            break;
        case SDT_DISCONNECTING:
            if (known)
                m_notify->Disconnecting(leader, own, pdu.reason);
            break;
        case SDT_ACK:
            if (record->joined) {
                if (CSendChannel *reciprocal = m_notify->FindSendChannel(record->reciprocal))
                    reciprocal->AckReceived(leader, pdu.reliableSeq);
            }
            break;
        default:
            break;
        }
    }
}

void CRecvChannel::SocketFailed()
{
    for (std::uint32_t member : Members()) {
        if (Find(member))
            m_notify->SocketFailed(*this, member);
    }
}

void CRecvChannel::Tick()
{
    const std::uint32_t now = GetClockMs();
    for (std::uint32_t member : Members()) {
        Member *record = Find(member);
        if (record && ClockDiff(now, record->expiryDeadline) >= 0) {
            const std::uint32_t elapsed =
                static_cast<std::uint32_t>(ClockDiff(now, record->expiryDeadline)) + record->expiryMs;
            m_notify->RecvChannelExpired(*this, member, elapsed);
        }
    }
    if (m_missing && !m_members.empty() && ClockDiff(GetClockMs(), m_nakDeadline) >= 0)
        SendNak();
}
