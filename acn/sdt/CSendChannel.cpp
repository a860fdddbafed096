#include "acn/sdt/CSendChannel.h"

#include "acn/base/AcnClock.h"
#include "acn/base/CDLInterface.h"
#include "acn/discovery/IDiscovery.h"
#include "acn/sdt/CSDT.h"
#include "acn/sdt/ChannelNotify.h"
#include "acn/sdt/RootLayer.h"
#include "acn/sdt/WireCursor.h"
#include "acn/sockets/CAsyncSocketServ.h"
#include "acn/sockets/IAsyncSocketServ.h"

#include <algorithm>
#include <cstring>
#include <string>

// The flow window must fit a member's system receive buffer with a quarter
// to spare (the kernel doubles the size asked for).
static_assert(4 * CSendChannel::kFlowWindow <= 3 * 2 * CAsyncSocketServ::kSystemReceiveBuffer /
                                                    CAsyncSocketServ::kLinuxDatagramCharge,
              "the flow window overruns a member's receive buffer");

namespace {

constexpr std::uint32_t kNoSocket = 0xFFFFFFFF;
constexpr std::uint32_t kTypeSend = 2;

bool Reached(std::uint32_t deadline)
{
    return ClockDiff(GetClockMs(), deadline) >= 0;
}

bool Later(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::int32_t>(a - b) > 0;
}

} // namespace

CSendChannel::CSendChannel(ISendChannelNotify *notify, IAsyncSocketServ *sockets, IDiscovery *discovery,
                           CDLInterface *log, std::uint32_t logContext, const CChannelID &key,
                           const CIPAddr &destination, bool shareable, const Setup &setup)
    : CChannel(sockets, discovery, log, logContext, key, destination, shareable), m_notify(notify),
      m_standard(setup.standardSocket), m_receive(setup.receiveSocket),
      m_outOfSequenceLimit(setup.outOfSequenceLimit), m_nakRange(setup.nakRange),
      m_backBufferLimit(setup.backBufferLimit), m_params(setup.params), m_reliableSeq(setup.firstSequence),
      m_totalSeq(setup.firstSequence)
{
    // ID 0 is never handed out.
    m_table.resize(1);
}

CSendChannel::~CSendChannel()
{
    for (QueuedSend *queued : m_queued) {
        m_notify->FreeBuffer(queued->data);
        m_notify->FreeSendRecord(queued);
    }
}

bool CSendChannel::UsesSocket(std::uint32_t socket) const
{
    return socket == m_standard || (m_receive != kNoSocket && socket == m_receive);
}

// --- members ---------------------------------------------------------------------

CSendChannel::MemberRecord *CSendChannel::Record(std::uint32_t member) const
{
    const auto it = m_ids.find(member);
    return it == m_ids.end() ? nullptr : m_table[it->second].record.get();
}

std::uint16_t CSendChannel::GetMemberId(std::uint32_t member) const
{
    const auto it = m_ids.find(member);
    return it == m_ids.end() ? 0 : it->second;
}

std::uint32_t CSendChannel::MemberOf(std::uint16_t memberId) const
{
    if (memberId == 0 || memberId >= m_table.size() || !m_table[memberId].record)
        return sdt::kNoComponent;
    return m_table[memberId].record->member;
}

bool CSendChannel::GetJoinState(std::uint32_t member, std::uint32_t &state) const
{
    const MemberRecord *record = Record(member);
    if (!record)
        return false;
    state = record->joinState;
    return true;
}

CChannelID CSendChannel::GetLinkedRecvChannel(std::uint32_t member) const
{
    const MemberRecord *record = Record(member);
    return record ? record->linked : CChannelID();
}

bool CSendChannel::SetLinkedRecvChannel(std::uint32_t member, const CChannelID &linked)
{
    MemberRecord *record = Record(member);
    if (!record)
        return false;
    record->linked = linked;
    return true;
}

bool CSendChannel::HasPendingJoin(std::uint32_t member, const CChannelID &linked) const
{
    if (linked.GetChannel() == 0)
        return false;
    return std::any_of(m_pending.begin(), m_pending.end(), [&](const PendingJoin &p) {
        return p.member == member && p.linked == linked;
    });
}

std::uint16_t CSendChannel::TakeMemberId()
{
    for (std::size_t id = 1; id < m_table.size(); ++id) {
        const Slot &slot = m_table[id];
        if (!slot.record && (!slot.everUsed || Reached(slot.reuseDeadline)))
            return static_cast<std::uint16_t>(id);
    }
    if (m_table.size() >= sdtwire::kMemberAll)
        return 0;
    m_table.emplace_back();
    return static_cast<std::uint16_t>(m_table.size() - 1);
}

void CSendChannel::FreeMemberId(std::uint16_t memberId)
{
    Slot &slot = m_table[memberId];
    if (slot.record)
        m_ids.erase(slot.record->member);
    slot.record.reset();
    slot.everUsed = true;
    slot.reuseDeadline = GetClockMs() + kIdReuseMs;
}

std::uint32_t CSendChannel::FirstAckWaitMs(const sdtsessparams &params) const
{
    std::uint32_t timing[sdt::kTimingParamCount];
    CSDT::GetTimingParams(timing);
    return params.expiry < 2 ? timing[sdt::kShortExpiryMs] / 10 : params.expiry * 200u;
}

bool CSendChannel::AddMember(std::uint32_t member, const CIPAddr &address, bool connect, const CChannelID &linked)
{
    if (address.GetInterface() != GetKey().GetInterface())
        return false;
    // A unicast channel carries one member: a new one replaces the old.
    if (!GetDestination().IsMulticast() && !IsChannelMember(member)) {
        std::vector<std::uint32_t> members;
        for (const auto &entry : m_ids)
            members.push_back(entry.first);
        for (std::uint32_t old : members)
            RemoveMember(old, true);
        SetDestination(CIPAddr());
    }
    if (MemberRecord *record = Record(member)) {
        if (record->joinState >= 1 && linked.GetChannel() != 0)
            m_notify->AckOnRecvChannel(GetKey().GetLeader(), linked);
        if (record->joinState == 2 && connect)
            return m_notify->SendConnects(*this, member);
        if (record->joinState >= 1)
            return true;
        // A JOIN of this kind is already in flight: its retries and its
        // answer serve this call too, and a second one would only double
        // every retry and failure.
        const std::uint16_t reciprocal = connect ? 0 : linked.GetChannel();
        if (std::any_of(m_pending.begin(), m_pending.end(), [&](const PendingJoin &p) {
                return p.member == member && p.connect == connect && ReciprocalOf(p) == reciprocal;
            }))
            return true;
    } else {
        const std::uint16_t id = TakeMemberId();
        if (id == 0)
            return false;
        auto made = std::make_unique<MemberRecord>();
        made->member = member;
        made->params = m_params;
        made->lastAcked = m_reliableSeq;
        made->heardMs = GetClockMs();
        FollowMakRule(*made);
        m_table[id].record = std::move(made);
        m_ids[member] = id;
    }
    std::uint32_t timing[sdt::kTimingParamCount];
    CSDT::GetTimingParams(timing);
    PendingJoin pending;
    pending.connect = connect;
    pending.linked = linked;
    pending.member = member;
    pending.memberId = GetMemberId(member);
    pending.address = address;
    pending.intervalMs = timing[sdt::kJoinRetryMs];
    pending.deadline = GetClockMs() + pending.intervalMs;
    m_pending.push_back(pending);
    SendPacket(true);
    return SendJoin(pending);
}

bool CSendChannel::SendJoin(const PendingJoin &pending)
{
    CID leader;
    CID member;
    if (!m_discovery->GetCID(GetKey().GetLeader(), leader) || !m_discovery->GetCID(pending.member, member))
        return false;
    sdtwire::Join join;
    join.member = member;
    join.memberId = pending.memberId;
    join.channel = GetKey().GetChannel();
    join.reciprocal = ReciprocalOf(pending);
    join.totalSeq = m_totalSeq;
    join.reliableSeq = m_reliableSeq;
    join.destination = GetDestination();
    join.params = m_params;
    std::uint8_t datagram[rootlayer::kOverhead + 3 + sdtwire::kMaxJoinData];
    CWireWriter writer(datagram, sizeof datagram);
    const std::size_t root = rootlayer::Begin(writer, leader);
    sdtwire::WriteJoin(writer, join);
    if (!rootlayer::End(writer, root))
        return false;
    m_sockets->SendTo(m_standard, pending.address, datagram, static_cast<std::uint32_t>(writer.Size()), false);
    return true;
}

void CSendChannel::RemoveMember(std::uint32_t member, bool sendLeave)
{
    const std::uint16_t id = GetMemberId(member);
    if (id == 0)
        return;
    if (sendLeave) {
        sdtwire::WrappedPdu leave;
        leave.vector = SDT_LEAVE;
        PackWrapped(true, id, 0, leave);
        SendPacket(true);
    }
    const CChannelID linked = m_table[id].record->linked;
    m_pending.remove_if([&](const PendingJoin &p) { return p.member == member; });
    FreeMemberId(id);
    if (linked.GetChannel() != 0)
        m_notify->LinkedLeaveRequested(linked, GetKey().GetLeader(), 6);
}

void CSendChannel::JoinAccepted(std::uint16_t memberId, const CIPAddr &source, std::uint32_t reliableSeq,
                                std::uint16_t reciprocal)
{
    if (GetDestination() == CIPAddr())
        SetDestination(source);
    // A forged number cannot make wrappers not yet sent count as received.
    if (Later(reliableSeq, m_reliableSeq))
        reliableSeq = m_reliableSeq;
    std::vector<CChannelID> accepted;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->memberId != memberId) {
            ++it;
            continue;
        }
        if (MemberRecord *record = Record(it->member)) {
            if (record->joinState < 1)
                record->joinState = 1;
            record->heardMs = GetClockMs();
            if (Later(reliableSeq, record->lastAcked))
                record->lastAcked = reliableSeq;
        }
        if (it->linked.GetChannel() != 0)
            accepted.push_back(it->linked);
        else if (reciprocal != 0)
            it->linked = CChannelID(it->member, GetKey().GetInterface(), reciprocal);
        if (it->connect) {
            const MemberRecord *record = Record(it->member);
            it->attempts = 2;
            it->intervalMs = FirstAckWaitMs(record ? record->params : m_params);
            it->deadline = GetClockMs() + it->intervalMs;
            ++it;
        } else {
            it = m_pending.erase(it);
        }
    }
    for (const CChannelID &key : accepted)
        m_notify->ReciprocalJoinAccepted(GetKey().GetLeader(), key);
}

void CSendChannel::JoinRefused(std::uint16_t memberId, std::uint32_t code)
{
    FailPendingJoins(memberId, code);
}

void CSendChannel::FailPendingJoins(std::uint16_t memberId, std::uint32_t code)
{
    std::vector<PendingJoin> failed;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->memberId == memberId) {
            failed.push_back(*it);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<CChannelID> refused;
    for (const PendingJoin &pending : failed) {
        for (std::uint32_t index = 0; index < sdt::kProtocolIndexCount; ++index)
            m_notify->JoinFailed(*this, pending.member, index, code);
        if (pending.connect)
            RemoveMember(pending.member, true);
        else if (pending.linked.GetChannel() != 0)
            refused.push_back(pending.linked);
    }
    for (const CChannelID &key : refused)
        m_notify->ReciprocalJoinFailed(GetKey().GetLeader(), key);
    for (const PendingJoin &pending : failed) {
        if (!pending.connect)
            RemoveMember(pending.member, false);
    }
}

void CSendChannel::TakeAck(MemberRecord &record, std::uint32_t reliableSeq)
{
    // A forged number cannot make wrappers not yet sent count as received.
    if (Later(reliableSeq, m_reliableSeq))
        reliableSeq = m_reliableSeq;
    if (Later(reliableSeq, record.lastAcked))
        record.lastAcked = reliableSeq;
    record.joinState = 2;
    record.heardMs = GetClockMs();
    record.missed = 0;
    record.makState = 0;
    FollowMakRule(record);
}

void CSendChannel::MemberChannelRepairing(std::uint32_t member)
{
    MemberRecord *record = Record(member);
    if (!record || record->makState == 2)
        return;
    record->makState = 2;
    FollowMakRule(*record);
}

void CSendChannel::AckReceived(std::uint32_t member, std::uint32_t reliableSeq)
{
    MemberRecord *record = Record(member);
    if (!record)
        return;
    TakeAck(*record, reliableSeq);
    bool connect = false;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->member == member) {
            connect = connect || it->connect;
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    if (connect)
        m_notify->SendConnects(*this, member);
    ReleaseHeld();
}

// --- packing ---------------------------------------------------------------------

std::size_t CSendChannel::BlockSize(const Wrapper &wrapper, const Block &block) const
{
    std::size_t size = 2;
    const Block *previous = wrapper.blocks.empty() ? nullptr : &wrapper.blocks.back();
    if (!previous || previous->memberId != block.memberId)
        size += 2;
    if (!previous || previous->protocol != block.protocol || previous->association != block.association)
        size += 6;
    if (!previous || previous->data != block.data)
        size += block.data.size();
    return size;
}

void CSendChannel::OpenWrapper(bool reliable)
{
    ++m_totalSeq;
    if (reliable)
        ++m_reliableSeq;
    Wrapper wrapper;
    wrapper.reliable = reliable;
    wrapper.header.channel = GetKey().GetChannel();
    wrapper.header.totalSeq = m_totalSeq;
    wrapper.header.reliableSeq = m_reliableSeq;
    wrapper.header.oldestAvailable = GetOldestAvailable();
    wrapper.header.makThreshold = m_makThreshold;
    m_wrappers.push_back(std::move(wrapper));
    m_packetSize += 3 + sdtwire::kWrapperHeaderSize;
}

void CSendChannel::PackBlock(bool reliable, std::uint16_t memberId, std::uint32_t protocol,
                             std::uint16_t association, const std::uint8_t *data, std::size_t length)
{
    if (length > sdtwire::kMaxClientData)
        return;
    Block block{memberId, protocol, association, std::vector<std::uint8_t>(data, data + length)};
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_wrappers.empty()) {
            CID leader;
            if (!m_discovery->GetCID(GetKey().GetLeader(), leader)) {
                if (m_log)
                    m_log->Log(m_logContext, 1, kLogCategoryStack, kTypeSend,
                               "Couldn't Pack Root into packet, session leader 0x%x already gone",
                               GetKey().GetLeader());
                return;
            }
            m_packetSize = rootlayer::kOverhead;
        }
        const bool newWrapper = m_wrappers.empty() || m_wrappers.back().reliable != reliable;
        const std::size_t size = newWrapper ? 3 + sdtwire::kWrapperHeaderSize + 10 + length
                                            : BlockSize(m_wrappers.back(), block);
        if (!m_wrappers.empty() && m_packetSize + size > kPackingLimit && attempt == 0) {
            SendPacket(true);
            continue;
        }
        if (newWrapper)
            OpenWrapper(reliable);
        m_packetSize += BlockSize(m_wrappers.back(), block);
        m_wrappers.back().blocks.push_back(std::move(block));
        return;
    }
}

bool CSendChannel::PackWrapped(bool reliable, std::uint16_t memberId, std::uint16_t association,
                               const sdtwire::WrappedPdu &pdu)
{
    std::uint8_t bytes[16];
    CWireWriter writer(bytes, sizeof bytes);
    if (!sdtwire::WriteWrapped(writer, pdu))
        return false;
    PackBlock(reliable, memberId, sdtwire::kProtocolSdt, association, bytes, writer.Size());
    return true;
}

void CSendChannel::WriteWrapper(CWireWriter &writer, const Wrapper &wrapper, const sdtwire::WrapperHeader &header)
{
    const std::size_t start = sdtwire::BeginWrapper(writer, wrapper.reliable, header);
    const sdtwire::ClientBlock *previous = nullptr;
    sdtwire::ClientBlock written;
    for (const Block &block : wrapper.blocks) {
        sdtwire::ClientBlock current;
        current.memberId = block.memberId;
        current.protocol = block.protocol;
        current.association = block.association;
        current.data = block.data.data();
        current.dataSize = block.data.size();
        sdtwire::WriteClientBlock(writer, current, previous);
        written = current;
        previous = &written;
    }
    sdtwire::EndPdu(writer, start);
}

bool CSendChannel::BuildPacket(std::vector<std::uint8_t> &out)
{
    CID leader;
    if (!m_discovery->GetCID(GetKey().GetLeader(), leader))
        return false;
    out.resize(sdtwire::kMaxDatagram + 64);
    CWireWriter writer(out.data(), out.size());
    const std::size_t root = rootlayer::Begin(writer, leader);
    const bool early = m_makFirst == sdtwire::kNoMak && AskEarly();
    for (Wrapper &wrapper : m_wrappers) {
        wrapper.header.firstMak = m_makFirst;
        wrapper.header.lastMak = m_makLast;
        if (early)
            wrapper.header.makThreshold = EarlyAckThreshold();
        WriteWrapper(writer, wrapper, wrapper.header);
    }
    if (!rootlayer::End(writer, root))
        return false;
    out.resize(writer.Size());
    return true;
}

void CSendChannel::SendPacket(bool transmit)
{
    if (m_wrappers.empty())
        return;
    std::vector<std::uint8_t> &packet = m_packet;
    const bool built = BuildPacket(packet);
    CID leader;
    if (built && m_backBufferLimit != 0 && m_discovery->GetCID(GetKey().GetLeader(), leader)) {
        for (const Wrapper &wrapper : m_wrappers) {
            if (wrapper.reliable)
                Keep(wrapper, leader);
        }
    }
    m_makFirst = sdtwire::kNoMak;
    m_makLast = sdtwire::kNoMak;
    m_wrappers.clear();
    m_packetSize = 0;
    if (built && transmit && GetDestination().GetInterface() != -1 && GetDestination() != CIPAddr())
        m_sockets->SendTo(m_standard, GetDestination(), packet.data(), static_cast<std::uint32_t>(packet.size()),
                          false);
}

std::uint32_t CSendChannel::GetOldestAvailable() const
{
    return m_backBuffer.empty() ? m_reliableSeq : m_backBuffer.front().reliableSeq;
}

// A reliable wrapper is kept alone behind its own root layer, asking no
// member for ACK, so a resend is the original but for its oldest-available
// field and MAK range.
void CSendChannel::Keep(const Wrapper &wrapper, const CID &leader)
{
    Kept kept;
    kept.reliableSeq = wrapper.header.reliableSeq;
    kept.blockedUntil = GetClockMs();
    if (!m_spareBuffers.empty()) {
        kept.packet = std::move(m_spareBuffers.back());
        m_spareBuffers.pop_back();
    }
    kept.packet.resize(sdtwire::kMaxDatagram + 64);
    CWireWriter writer(kept.packet.data(), kept.packet.size());
    const std::size_t root = rootlayer::Begin(writer, leader);
    sdtwire::WrapperHeader header = wrapper.header;
    header.firstMak = sdtwire::kNoMak;
    header.lastMak = sdtwire::kNoMak;
    WriteWrapper(writer, wrapper, header);
    if (!rootlayer::End(writer, root)) {
        // The wrapper still goes out; only its repair is lost.
        if (m_log)
            m_log->Log(m_logContext, 1, kLogCategoryStack, 1, "Couldn't keep wrapper %u for repair", kept.reliableSeq);
        m_spareBuffers.push_back(std::move(kept.packet));
        return;
    }
    kept.packet.resize(writer.Size());
    m_backBuffer.push_back(std::move(kept));
    // Client sends are held before they would push out what a member still
    // needs; only the channel's own blocks (ACKs, LEAVEs, CONNECTs), which
    // are never held, can, and they may take up to another buffer's worth.
    const std::size_t limit = WindowLimit();
    if (m_backBuffer.size() <= limit)
        return;
    const std::uint32_t needed = NeededFrom();
    while (m_backBuffer.size() > limit &&
           (!Later(m_backBuffer.front().reliableSeq, needed) || m_backBuffer.size() > 2 * limit))
        DropOldestKept();
}

void CSendChannel::DropOldestKept()
{
    if (m_spareBuffers.size() < WindowLimit())
        m_spareBuffers.push_back(std::move(m_backBuffer.front().packet));
    m_backBuffer.pop_front();
}

void CSendChannel::ClearBackBuffer()
{
    while (!m_backBuffer.empty())
        DropOldestKept();
}

void CSendChannel::NakReceived(std::uint16_t memberId, std::uint32_t reliableSeq, std::uint32_t first,
                               std::uint32_t last)
{
    const std::uint32_t member = MemberOf(memberId);
    if (member == sdt::kNoComponent)
        return;
    // A member that asks for repairs receives the channel: its record is
    // updated as by an ACK, join state included.
    if (MemberRecord *record = Record(member))
        TakeAck(*record, reliableSeq);
    auto it = std::find_if(m_backBuffer.begin(), m_backBuffer.end(),
                           [&](const Kept &kept) { return !Later(first, kept.reliableSeq); });
    if (it == m_backBuffer.end()) {
        // Nothing of the gap is left: the heartbeat's oldest-available
        // tells the member so.
        SendHeartbeat();
        SendPacket(true);
        return;
    }
    const std::uint32_t oldest = GetOldestAvailable();
    std::uint32_t resent = 0;
    for (; it != m_backBuffer.end() && !Later(it->reliableSeq, last) && resent < m_nakRange; ++it, ++resent) {
        if (ClockDiff(GetClockMs(), it->blockedUntil) < 0)
            continue;
        it->blockedUntil = GetClockMs() + 3u * m_params.nakHoldoff;
        if (it->packet.size() > kOldestOffset + 4) {
            it->packet[kOldestOffset] = static_cast<std::uint8_t>(oldest >> 24);
            it->packet[kOldestOffset + 1] = static_cast<std::uint8_t>(oldest >> 16);
            it->packet[kOldestOffset + 2] = static_cast<std::uint8_t>(oldest >> 8);
            it->packet[kOldestOffset + 3] = static_cast<std::uint8_t>(oldest);
        }
        if (GetDestination().GetInterface() != -1 && GetDestination() != CIPAddr())
            m_sockets->SendTo(m_standard, GetDestination(), it->packet.data(),
                              static_cast<std::uint32_t>(it->packet.size()), false);
    }
    ReleaseHeld();
}

void CSendChannel::FollowMakRule(MemberRecord &record)
{
    std::uint32_t timing[sdt::kTimingParamCount];
    CSDT::GetTimingParams(timing);
    std::uint32_t interval = 0;
    if (record.makState == 2)
        interval = record.params.expiry * 800u;
    else
        interval = record.params.expiry < 2 ? timing[sdt::kShortExpiryMs] / 10 : record.params.expiry * 200u;
    if (interval != record.makIntervalMs) {
        record.makIntervalMs = interval;
        record.makDeadline = GetClockMs() + interval;
    }
}

void CSendChannel::WidenMak(std::uint16_t memberId)
{
    // A range reaching 0xFFFF (every member) is a range, not none.
    if (m_makFirst == sdtwire::kNoMak) {
        m_makFirst = memberId;
        m_makLast = memberId;
        return;
    }
    m_makFirst = std::min(m_makFirst, memberId);
    m_makLast = std::max(m_makLast, memberId);
}

void CSendChannel::RequestAck(const std::uint32_t *members, std::int32_t count)
{
    const bool listed = members && count > 0;
    const std::vector<std::uint32_t> considered =
        listed ? std::vector<std::uint32_t>(members, members + count) : Members();
    bool asked = false;
    for (std::uint32_t member : considered) {
        MemberRecord *record = Record(member);
        if (!record || record->joinState != 2 || record->makState == 1)
            continue;
        // A member whose own channel is being repaired stays slow.
        if (record->linked.GetChannel() == 0 || !m_notify->IsRepairing(record->linked)) {
            record->makState = 1;
            record->missed = 0;
            FollowMakRule(*record);
        }
        if (listed)
            WidenMak(GetMemberId(member));
        asked = true;
    }
    if (!listed) {
        m_makFirst = 1;
        m_makLast = 0xFFFF;
    }
    if (asked)
        SendHeartbeat();
}

// Called just before the miss is counted.
void CSendChannel::LogMissedMak(const MemberRecord &record, std::uint32_t elapsedMs) const
{
    if (!m_log)
        return;
    CIPAddr address;
    const std::string text = m_discovery->GetAddress(record.member, GetKey().GetInterface(), 1, address)
                                 ? address.ToText(true, false)
                                 : std::string("Addr unkwn");
    m_log->Log(m_logContext, record.missed + 1 <= 2 ? 4 : 3, kLogCategoryStack, 1,
               "0x%x's channel %d noticed that 0x%x (%s) didn't respond to a mak request for %d ms",
               GetKey().GetLeader(), GetKey().GetChannel(), record.member, text.c_str(),
               static_cast<int>(elapsedMs));
}

std::uint32_t CSendChannel::MakCycle()
{
    std::uint32_t timing[sdt::kTimingParamCount];
    CSDT::GetTimingParams(timing);
    const std::uint32_t now = GetClockMs();
    bool haveMin = false;
    std::uint32_t lowest = m_reliableSeq;
    bool asked = false;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> lost;
    for (std::size_t id = 1; id < m_table.size(); ++id) {
        MemberRecord *record = m_table[id].record.get();
        if (!record || record->joinState != 2)
            continue;
        if (!haveMin || Later(lowest, record->lastAcked))
            lowest = record->lastAcked;
        haveMin = true;
        if (ClockDiff(now, record->makDeadline) < 0)
            continue;
        const std::uint32_t elapsed = record->makIntervalMs + (now - record->makDeadline);
        record->makDeadline = now + record->makIntervalMs;
        const bool repairing = record->linked.GetChannel() != 0 && m_notify->IsRepairing(record->linked);
        // A member that answered the last request has missed nothing, even
        // when its own channel is being repaired.
        const bool answered = record->makState == 0;
        // Nor has one whose own channel had a gap since: its answer rides
        // that channel and may have been lost behind the gap. On a lossy
        // network a busy member's channel can be under repair at every
        // round; it is asked at the slow pace and counted again once a
        // round finds its channel whole.
        const bool slow = record->makState == 2;
        if (repairing) {
            record->makState = 2;
            FollowMakRule(*record);
        }
        if (answered || slow) {
            if (!repairing)
                record->makState = 1;
            if (answered)
                record->missed = 0;
            FollowMakRule(*record);
        } else {
            LogMissedMak(*record, elapsed);
            if (++record->missed > timing[sdt::kMissedMakLimit]) {
                record->makState = 0;
                FollowMakRule(*record);
                lost.emplace_back(record->member, static_cast<std::uint16_t>(id));
                continue;
            }
        }
        WidenMak(static_cast<std::uint16_t>(id));
        asked = true;
    }
    if (asked)
        SendHeartbeat();
    for (const auto &member : lost) {
        if (GetMemberId(member.first) == member.second)
            m_notify->MakCycleMissed(*this, member.first, member.second);
    }
    return lowest;
}

void CSendChannel::SendHeartbeat()
{
    if (!m_wrappers.empty())
        return;
    CID leader;
    if (!m_discovery->GetCID(GetKey().GetLeader(), leader)) {
        if (m_log)
            m_log->Log(m_logContext, 1, kLogCategoryStack, kTypeSend,
                       "In sending unreliable, couldn't Pack Root into packet, session leader 0x%x already gone",
                       GetKey().GetLeader());
        return;
    }
    m_packetSize = rootlayer::kOverhead;
    OpenWrapper(false);
    SendPacket(true);
}

bool CSendChannel::Send(std::uint32_t protocolIndex, std::uint32_t destination, std::uint16_t association,
                        const std::uint8_t *data, std::uint16_t length, bool reliable, bool flushNow,
                        bool queueCopy)
{
    return TrySend(protocolIndex, destination, association, data, length, reliable, flushNow, queueCopy) ==
           sdt::SendResult::kTaken;
}

sdt::SendResult CSendChannel::TrySend(std::uint32_t protocolIndex, std::uint32_t destination,
                                      std::uint16_t association, const std::uint8_t *data, std::uint16_t length,
                                      bool reliable, bool flushNow, bool queueCopy)
{
    if (protocolIndex >= sdt::kProtocolIndexCount || length > sdtwire::kMaxClientData)
        return sdt::SendResult::kRefused;
    std::uint16_t id = sdtwire::kMemberAll;
    if (destination != sdt::kNoComponent) {
        id = GetMemberId(destination);
        if (id == 0)
            return sdt::SendResult::kRefused;
    }
    const std::uint32_t protocol = sdt::kProtocolIdentifiers[protocolIndex];
    if (!queueCopy && m_releasable == 0 && (!reliable || HasRoom())) {
        PackBlock(reliable, id, protocol, association, data, length);
    } else {
        if (Full() || !Queue(id, protocol, association, data, length, reliable)) {
            m_refused = true;
            return sdt::SendResult::kNoRoom;
        }
        // A send meant to go now keeps its place behind what is held.
        if (!queueCopy) {
            m_releasable = m_queued.size();
            PackQueued();
        }
    }
    if (flushNow)
        Flush();
    return sdt::SendResult::kTaken;
}

bool CSendChannel::Queue(std::uint16_t memberId, std::uint32_t protocol, std::uint16_t association,
                         const std::uint8_t *data, std::uint16_t length, bool reliable)
{
    std::uint8_t *copy = m_notify->AllocBuffer();
    if (!copy)
        return false;
    QueuedSend *queued = m_notify->AllocSendRecord();
    if (!queued) {
        m_notify->FreeBuffer(copy);
        return false;
    }
    std::memcpy(copy, data, length);
    *queued = QueuedSend{memberId, protocol, association, reliable, copy, length};
    m_queued.push_back(queued);
    return true;
}

bool CSendChannel::Flush()
{
    m_releasable = m_queued.size();
    PackQueued();
    SendPacket(true);
    return true;
}

void CSendChannel::PackQueued()
{
    if (m_releasable == 0)
        return;
    // Acknowledgements come in under the same lock: what the members still
    // need stays put while the queue is packed, so it is found once.
    const std::uint32_t needed = NeededFrom();
    while (m_releasable != 0) {
        QueuedSend *queued = m_queued.front();
        if (queued->reliable && !HasRoom(needed)) {
            AskMembersBehind(needed);
            return;
        }
        m_queued.pop_front();
        --m_releasable;
        PackBlock(queued->reliable, queued->memberId, queued->protocol, queued->association, queued->data,
                  queued->length);
        m_notify->FreeBuffer(queued->data);
        m_notify->FreeSendRecord(queued);
    }
}

void CSendChannel::ReleaseHeld()
{
    if (m_releasable != 0) {
        PackQueued();
        SendPacket(true);
    }
    ReportRoom();
}

// Told only once half the held sends have gone: a sender woken on every
// ACK while a member trickles its way back would get one send in per wake.
void CSendChannel::ReportRoom()
{
    if (!m_refused || Full() || m_queued.size() > kHeldBuffers * WindowLimit() / 2)
        return;
    m_refused = false;
    m_notify->RoomToSend(*this);
}

std::size_t CSendChannel::WindowLimit() const
{
    return m_backBufferLimit < 0 ? kUnlimitedBackBuffer : static_cast<std::size_t>(m_backBufferLimit);
}

// Asked on every send and for every held send let go: one clock reading
// and one pass over the member table, so that twenty members cost little
// more than one.
std::uint32_t CSendChannel::NeededFrom() const
{
    std::uint32_t timing[sdt::kTimingParamCount];
    CSDT::GetTimingParams(timing);
    const std::uint32_t now = GetClockMs();
    std::uint32_t lowest = m_reliableSeq;
    for (std::size_t id = 1; id < m_table.size(); ++id) {
        const MemberRecord *record = m_table[id].record.get();
        if (record && record->joinState >= 1 && Later(lowest, record->lastAcked) &&
            !Overdue(*record, now, timing[sdt::kShortExpiryMs]))
            lowest = record->lastAcked;
    }
    return lowest;
}

bool CSendChannel::Overdue(const MemberRecord &record, std::uint32_t now, std::uint32_t shortExpiryMs)
{
    if (record.makState == 2)
        return false;
    const std::uint32_t expiryMs = record.params.expiry < 2 ? shortExpiryMs : record.params.expiry * 1000u;
    return ClockDiff(now, record.heardMs) >= static_cast<std::int32_t>(expiryMs);
}

std::size_t CSendChannel::FlowWindow() const
{
    return std::min(WindowLimit(), kFlowWindow);
}

bool CSendChannel::HasRoom() const
{
    return HasRoom(NeededFrom());
}

bool CSendChannel::HasRoom(std::uint32_t needed) const
{
    const std::size_t window = FlowWindow();
    return window == 0 || m_reliableSeq - needed < window;
}

bool CSendChannel::Full() const
{
    const std::size_t limit = WindowLimit();
    return limit != 0 && m_queued.size() >= kHeldBuffers * limit && (m_releasable != 0 || !HasRoom());
}

std::size_t CSendChannel::EarlyAckShare() const
{
    return std::max<std::size_t>(1, FlowWindow() / kEarlyAckDivisor);
}

std::uint16_t CSendChannel::EarlyAckThreshold() const
{
    return static_cast<std::uint16_t>(EarlyAckShare());
}

// The periodic MAK round alone lets a fast sender fill the window between
// two rounds; a member asked with a threshold answers only every so many
// wrappers, so a caught-up member costs the leader one ACK per threshold.
bool CSendChannel::AskEarly()
{
    if (WindowLimit() == 0)
        return false;
    const std::size_t share = EarlyAckShare();
    for (std::size_t id = 1; id < m_table.size(); ++id) {
        const MemberRecord *record = m_table[id].record.get();
        if (record && record->joinState >= 1 && m_reliableSeq - record->lastAcked > share)
            WidenMak(static_cast<std::uint16_t>(id));
    }
    return m_makFirst != sdtwire::kNoMak;
}

// Waiting for the next MAK round would stall the held sends for up to a
// fifth of the expiry. Asked again only once one of them answered, so a
// member that is gone costs one heartbeat.
void CSendChannel::AskMembersBehind(std::uint32_t needed)
{
    if (m_askedBehind && needed == m_askedFrom)
        return;
    m_askedBehind = true;
    m_askedFrom = needed;
    // The ask rides a heartbeat of its own: a heartbeat waits for the open
    // packet, whose wrappers name no threshold, and a member asked without
    // one keeps its ACK for its own next packet, a tick away.
    SendPacket(true);
    for (std::size_t id = 1; id < m_table.size(); ++id) {
        const MemberRecord *record = m_table[id].record.get();
        if (record && record->joinState >= 1 && record->lastAcked == needed)
            WidenMak(static_cast<std::uint16_t>(id));
    }
    // Threshold 1: only a member with something to acknowledge answers.
    const std::uint16_t threshold = m_makThreshold;
    m_makThreshold = 1;
    SendHeartbeat();
    m_makThreshold = threshold;
}

bool CSendChannel::SendOnChannel(std::uint32_t protocolIndex, std::uint32_t destination, std::uint16_t association,
                                 const std::uint8_t *data, std::uint16_t length, bool reliable)
{
    Flush();
    if (!Send(protocolIndex, destination, association, data, length, reliable, false, false))
        return false;
    SendPacket(false);
    return true;
}

bool CSendChannel::FlushAndReset()
{
    Flush();
    const std::uint16_t first = m_makFirst;
    const std::uint16_t last = m_makLast;
    const std::uint16_t threshold = m_makThreshold;
    m_makFirst = 0;
    m_makLast = 0xFFFF;
    m_makThreshold = kResetMakThreshold;
    SendHeartbeat();
    m_makFirst = first;
    m_makLast = last;
    m_makThreshold = threshold;
    return true;
}

bool CSendChannel::SendAck(std::uint32_t member, std::uint16_t association, std::uint32_t reliableSeq,
                           bool requireJoined, bool flush)
{
    const MemberRecord *record = Record(member);
    if (!record || (requireJoined && record->joinState == 0))
        return false;
    if (flush)
        SendPacket(true);
    sdtwire::WrappedPdu ack;
    ack.vector = SDT_ACK;
    ack.reliableSeq = reliableSeq;
    const bool reliable = !m_wrappers.empty() && m_wrappers.back().reliable;
    PackWrapped(reliable, GetMemberId(member), association, ack);
    if (flush)
        SendPacket(true);
    return true;
}

bool CSendChannel::SetChannelParams(const sdtsessparams &params, std::uint32_t member)
{
    std::uint16_t id = sdtwire::kMemberAll;
    if (member == sdt::kNoComponent) {
        m_params = params;
        for (const auto &entry : m_ids) {
            MemberRecord &record = *m_table[entry.second].record;
            record.params = params;
            FollowMakRule(record);
        }
    } else {
        MemberRecord *record = Record(member);
        if (!record)
            return false;
        record->params = params;
        FollowMakRule(*record);
        id = GetMemberId(member);
    }
    sdtwire::WrappedPdu pdu;
    pdu.vector = SDT_CHANNEL_PARAMS;
    pdu.params = params;
    return PackWrapped(true, id, 0, pdu);
}

bool CSendChannel::GetChannelParams(sdtsessparams &params, std::uint32_t member) const
{
    if (member == sdt::kNoComponent) {
        params = m_params;
        return true;
    }
    const MemberRecord *record = Record(member);
    if (!record)
        return false;
    params = record->params;
    return true;
}

std::vector<std::uint32_t> CSendChannel::Members() const
{
    std::vector<std::uint32_t> out;
    for (const auto &entry : m_ids)
        out.push_back(entry.first);
    return out;
}

bool CSendChannel::SendDisconnect(std::uint32_t protocolIndex, std::uint32_t member, std::uint16_t association,
                                  std::uint8_t reason)
{
    const std::uint16_t id = GetMemberId(member);
    if (id == 0 || protocolIndex >= sdt::kProtocolIndexCount)
        return false;
    sdtwire::WrappedPdu pdu;
    pdu.vector = association == 0 ? SDT_DISCONNECT : SDT_DISCONNECTING;
    pdu.protocol = sdt::kProtocolIdentifiers[protocolIndex];
    pdu.reason = reason;
    PackWrapped(true, id, association, pdu);
    SendPacket(true);
    return true;
}

void CSendChannel::SocketFailed()
{
    // Linked channels first; their members leaving changes the members here.
    std::vector<CChannelID> linked;
    for (const auto &entry : m_ids) {
        const MemberRecord *record = m_table[entry.second].record.get();
        if (record && record->linked.GetChannel() != 0)
            linked.push_back(record->linked);
    }
    for (const CChannelID &key : linked)
        m_notify->LinkedSocketFailed(key);
    m_notify->SocketFailed(*this);
}

void CSendChannel::Tick()
{
    std::uint32_t timing[sdt::kTimingParamCount];
    CSDT::GetTimingParams(timing);
    std::vector<std::uint16_t> failed;
    for (PendingJoin &pending : m_pending) {
        if (!Reached(pending.deadline))
            continue;
        if (pending.attempts < 2) {
            SendJoin(pending);
            ++pending.attempts;
            pending.intervalMs *= 2;
            pending.deadline = GetClockMs() + pending.intervalMs;
        } else if (std::find(failed.begin(), failed.end(), pending.memberId) == failed.end()) {
            failed.push_back(pending.memberId);
        }
    }
    for (std::uint16_t id : failed)
        FailPendingJoins(id, 1);
    const std::uint32_t acked = MakCycle();
    while (!m_backBuffer.empty() && !Later(m_backBuffer.front().reliableSeq, acked))
        DropOldestKept();
    // A member lost this round no longer holds the sender back.
    PackQueued();
    SendPacket(true);
    ReportRoom();
}
