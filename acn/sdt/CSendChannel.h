#pragma once

#include "acn/sdt/CChannel.h"
#include "acn/sdt/SdtPdus.h"
#include "acn/sdt/SdtSessParams.h"
#include "acn/sdt/SendResult.h"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <vector>

class CWireWriter;
class ISendChannelNotify;

// A client block held back, with a copy of its data, until the channel is
// flushed. Records and copies come from the engine's pools.
struct QueuedSend
{
    std::uint16_t memberId = 0;
    std::uint32_t protocol = 0;
    std::uint16_t association = 0;
    bool reliable = false;
    std::uint8_t *data = nullptr;
    std::uint16_t length = 0;
};

// A channel a local component leads: joins its members, numbers and packs
// client blocks into wrappers and sends them to the destination. The open
// packet is kept as wrappers of blocks and written out when it is sent, so
// inheritance and sizes are decided in one place.
class CSendChannel : public CChannel
{
public:
    // The table's IDs run from 1; a freed ID waits this long before reuse.
    static constexpr std::uint32_t kIdReuseMs = 3600000;
    // A packet already holding wrapper content takes no block beyond this.
    static constexpr std::size_t kPackingLimit = 1410;
    // What a back-buffer limit of -1 stands for.
    static constexpr std::size_t kUnlimitedBackBuffer = 1024;
    // Where a kept packet's oldest-available field sits.
    static constexpr std::size_t kOldestOffset = 51;
    // The MAK threshold of FlushAndReset's heartbeat.
    static constexpr std::uint16_t kResetMakThreshold = 10;
    // Reliable wrappers that may wait for a joined member's acknowledgement
    // before client sends are held (never more than the back-buffer
    // limit). A member's system receive buffer (CAsyncSocketServ::
    // kSystemReceiveBuffer) holds about 130 full datagrams; the window
    // takes three quarters of them, so a member that falls behind for a
    // moment finds the burst waiting there, with room left for the asks
    // and heartbeats among it, instead of dropped and repaired 25 wrappers
    // a NAK. A loaded member answers some milliseconds late, and the
    // sender moves one window per answer: 128 overran the buffer under
    // load (drops, seconds of repair), 64 left the sender waiting for
    // three quarters of a burst.
    static constexpr std::size_t kFlowWindow = 96;
    // Members more than this share of the flow window behind are asked for
    // ACK on every packet, with that share as the threshold, so the window
    // moves before it fills and a member answers once per half window: a
    // member that catches up on a burst in one go answers twice per window
    // instead of at every quarter, and with 20 members those answers were
    // most of what the leader's socket threads did.
    static constexpr std::size_t kEarlyAckDivisor = 2;
    // Held sends, in back buffers' worth; beyond them a send is refused
    // and the sender keeps what it could not send until told of room.
    static constexpr std::size_t kHeldBuffers = 4;

    struct Setup
    {
        std::uint32_t standardSocket = 0;
        std::uint32_t receiveSocket = 0xFFFFFFFF;
        sdtsessparams params;
        std::int32_t backBufferLimit = -1;
        std::uint32_t outOfSequenceLimit = 0xFFFFFFFF;
        std::uint32_t nakRange = 0xFFFFFFFF;
        std::uint32_t firstSequence = 0;
    };

    CSendChannel(ISendChannelNotify *notify, IAsyncSocketServ *sockets, IDiscovery *discovery, CDLInterface *log,
                 std::uint32_t logContext, const CChannelID &key, const CIPAddr &destination, bool shareable,
                 const Setup &setup);
    ~CSendChannel() override;

    void Tick() override;
    bool IsSendChannel() const override { return true; }
    bool UsesSocket(std::uint32_t socket) const override;
    // The socket on which the channel hears its own group, or
    // Setup's default when it has none.
    std::uint32_t GetReceiveSocket() const { return m_receive; }
    // The server closed it: the pool has forgotten it, so it is never
    // released again.
    void DropReceiveSocket() { m_receive = Setup().receiveSocket; }

    bool AddMember(std::uint32_t member, const CIPAddr &address, bool connect, const CChannelID &linked);
    void RemoveMember(std::uint32_t member, bool sendLeave);
    void JoinAccepted(std::uint16_t memberId, const CIPAddr &source, std::uint32_t reliableSeq,
                      std::uint16_t reciprocal);
    void JoinRefused(std::uint16_t memberId, std::uint32_t code);
    void AckReceived(std::uint32_t member, std::uint32_t reliableSeq);
    // The member's own channel, which this leader receives, has a gap: its
    // answers may be lost behind it, so it is asked at the slow pace and
    // not counted until a round finds the channel whole.
    void MemberChannelRepairing(std::uint32_t member);
    // Resends what the back buffer holds of [first, last], at most the
    // channel's NAK range of wrappers.
    void NakReceived(std::uint16_t memberId, std::uint32_t reliableSeq, std::uint32_t first, std::uint32_t last);
    std::size_t GetBackBufferCount() const { return m_backBuffer.size(); }
    void ClearBackBuffer();
    // Asks the listed members (null or none: every member) for ACK at once;
    // those not yet joined or already asked are passed over.
    void RequestAck(const std::uint32_t *members, std::int32_t count);
    std::uint32_t GetOldestAvailable() const;

    // Packs one client block; data over 1400 bytes is dropped.
    void PackBlock(bool reliable, std::uint16_t memberId, std::uint32_t protocol, std::uint16_t association,
                   const std::uint8_t *data, std::size_t length);
    // Packs one wrapped SDT PDU for a member.
    bool PackWrapped(bool reliable, std::uint16_t memberId, std::uint16_t association,
                     const sdtwire::WrappedPdu &pdu);
    // Destination -1: every member. With queueCopy the data is copied and
    // packed only by the next Flush; false when no copy or record can be had.
    // A reliable send that would push the back buffer past its limit while
    // a member still needs its oldest wrapper is held (copied and sent, in
    // order, as members acknowledge); false, and nothing kept, when
    // kHeldBuffers back buffers' worth is held already; the notify's
    // RoomToSend follows once half of that has gone.
    bool Send(std::uint32_t protocolIndex, std::uint32_t destination, std::uint16_t association,
              const std::uint8_t *data, std::uint16_t length, bool reliable, bool flushNow, bool queueCopy);
    // Send, telling a refusal for room (kNoRoom) from one for good.
    sdt::SendResult TrySend(std::uint32_t protocolIndex, std::uint32_t destination, std::uint16_t association,
                            const std::uint8_t *data, std::uint16_t length, bool reliable, bool flushNow,
                            bool queueCopy);
    // Packs what was queued, in order, then sends the packet.
    bool Flush();
    // Flush, then the block goes into a wrapper that is finished but not
    // transmitted: a reliable one is kept for repair, so members get it by
    // NAK; an unreliable one is gone.
    bool SendOnChannel(std::uint32_t protocolIndex, std::uint32_t destination, std::uint16_t association,
                       const std::uint8_t *data, std::uint16_t length, bool reliable);
    // Flush, then a heartbeat asking every member with the reset threshold.
    bool FlushAndReset();
    std::size_t QueuedCount() const { return m_queued.size(); }
    void SendPacket(bool transmit);
    void SendHeartbeat();
    bool SendAck(std::uint32_t member, std::uint16_t association, std::uint32_t reliableSeq, bool requireJoined,
                 bool flush);

    std::uint16_t GetMemberId(std::uint32_t member) const;
    std::uint32_t MemberOf(std::uint16_t memberId) const;
    bool IsChannelMember(std::uint32_t member) const { return GetMemberId(member) != 0; }
    bool GetJoinState(std::uint32_t member, std::uint32_t &state) const;
    CChannelID GetLinkedRecvChannel(std::uint32_t member) const;
    bool SetLinkedRecvChannel(std::uint32_t member, const CChannelID &linked);
    bool HasPendingJoin(std::uint32_t member, const CChannelID &linked) const;
    std::size_t MemberCount() const { return m_ids.size(); }
    std::vector<std::uint32_t> Members() const;
    // DISCONNECT (association 0) or DISCONNECTING, reliably, sent at once.
    bool SendDisconnect(std::uint32_t protocolIndex, std::uint32_t member, std::uint16_t association,
                        std::uint8_t reason);
    const sdtsessparams &GetParams() const { return m_params; }
    // Member -1: the channel's and every member's. CHANNEL_PARAMS rides the
    // next packet. False for a member without ID.
    bool SetChannelParams(const sdtsessparams &params, std::uint32_t member);
    bool GetChannelParams(sdtsessparams &params, std::uint32_t member) const;
    std::uint32_t GetOutOfSequenceLimit() const { return m_outOfSequenceLimit; }
    std::uint32_t GetNakRange() const { return m_nakRange; }
    std::uint32_t GetReliableSeq() const { return m_reliableSeq; }
    std::uint32_t GetTotalSeq() const { return m_totalSeq; }
    // One of the channel's sockets was closed by the socket server.
    void SocketFailed();

private:
    struct MemberRecord
    {
        std::uint32_t joinState = 0; // 0 JOIN sent, 1 accepted, 2 first ACK
        std::uint32_t member = 0;
        CChannelID linked;
        sdtsessparams params;
        std::uint32_t lastAcked = 0;
        std::uint32_t makState = 0; // 0 idle, 1 ACK requested, 2 slow
        std::uint32_t makIntervalMs = 0;
        std::uint32_t makDeadline = 0;
        std::uint32_t missed = 0;
        // When the member last answered (an ACK, or a NAK that counts as one).
        std::uint32_t heardMs = 0;
    };
    struct Kept
    {
        std::uint32_t reliableSeq;
        std::uint32_t blockedUntil;
        std::vector<std::uint8_t> packet;
    };
    struct Slot
    {
        std::unique_ptr<MemberRecord> record;
        std::uint32_t reuseDeadline = 0;
        bool everUsed = false;
    };
    struct PendingJoin
    {
        bool connect = false;
        CChannelID linked;
        std::uint32_t member = 0;
        std::uint16_t memberId = 0;
        CIPAddr address;
        std::uint32_t intervalMs = 0;
        std::uint32_t deadline = 0;
        std::uint32_t attempts = 0;
    };
    // The reciprocal channel its JOIN names: 0 for a JOIN that asks for
    // CONNECTs, else the linked channel's number.
    static std::uint16_t ReciprocalOf(const PendingJoin &pending)
    {
        return pending.connect ? 0 : pending.linked.GetChannel();
    }
    struct Block
    {
        std::uint16_t memberId;
        std::uint32_t protocol;
        std::uint16_t association;
        std::vector<std::uint8_t> data;
    };
    struct Wrapper
    {
        bool reliable = false;
        sdtwire::WrapperHeader header;
        std::vector<Block> blocks;
    };

    MemberRecord *Record(std::uint32_t member) const;
    std::uint16_t TakeMemberId();
    void FreeMemberId(std::uint16_t memberId);
    bool SendJoin(const PendingJoin &pending);
    void FailPendingJoins(std::uint16_t memberId, std::uint32_t code);
    std::uint32_t FirstAckWaitMs(const sdtsessparams &params) const;
    std::size_t BlockSize(const Wrapper &wrapper, const Block &block) const;
    void OpenWrapper(bool reliable);
    bool BuildPacket(std::vector<std::uint8_t> &out);
    static void WriteWrapper(CWireWriter &writer, const Wrapper &wrapper, const sdtwire::WrapperHeader &header);
    void Keep(const Wrapper &wrapper, const CID &leader);
    // Drops the oldest kept wrapper, keeping its buffer for the next Keep.
    void DropOldestKept();
    void FollowMakRule(MemberRecord &record);
    // The record update of an ACK, which a NAK makes as well.
    void TakeAck(MemberRecord &record, std::uint32_t reliableSeq);
    void WidenMak(std::uint16_t memberId);
    void LogMissedMak(const MemberRecord &record, std::uint32_t elapsedMs) const;
    // Returns the lowest number every joined member acknowledged.
    std::uint32_t MakCycle();
    // How many reliable wrappers may wait for acknowledgement; 0 when none
    // are kept, so there is nothing to hold back for.
    std::size_t WindowLimit() const;
    // kFlowWindow, or the limit when that is smaller.
    std::size_t FlowWindow() const;
    // The lowest number acknowledged by a member that accepted its JOIN
    // and still holds the sender back (see Overdue).
    std::uint32_t NeededFrom() const;
    // Unheard for its expiry, and not because its own channel is being
    // repaired: the MAK rounds lose it up to a round or two later, and
    // until then it no longer holds the other members' sends.
    static bool Overdue(const MemberRecord &record, std::uint32_t now, std::uint32_t shortExpiryMs);
    bool HasRoom() const;
    bool HasRoom(std::uint32_t needed) const;
    bool Full() const;
    bool Queue(std::uint16_t memberId, std::uint32_t protocol, std::uint16_t association, const std::uint8_t *data,
               std::uint16_t length, bool reliable);
    // Packs the flushed part of the queue, in order, as far as there is room.
    void PackQueued();
    // Sends what acknowledgements made room for.
    void ReleaseHeld();
    // Tells the notify of room once a refused sender may try again.
    void ReportRoom();
    // Asks the members at needed (NeededFrom) for ACK at once.
    void AskMembersBehind(std::uint32_t needed);
    std::size_t EarlyAckShare() const;
    std::uint16_t EarlyAckThreshold() const;
    // Widens the MAK range with the members more than the early share
    // behind; true when anybody is asked.
    bool AskEarly();

    ISendChannelNotify *m_notify;
    std::uint32_t m_standard;
    std::uint32_t m_receive;
    std::uint32_t m_outOfSequenceLimit;
    std::uint32_t m_nakRange;
    std::int32_t m_backBufferLimit;
    sdtsessparams m_params;
    std::uint32_t m_reliableSeq;
    std::uint32_t m_totalSeq;
    std::uint16_t m_makFirst = sdtwire::kNoMak;
    std::uint16_t m_makLast = sdtwire::kNoMak;
    std::uint16_t m_makThreshold = 0;

    std::vector<Slot> m_table;
    std::map<std::uint32_t, std::uint16_t> m_ids;
    std::list<PendingJoin> m_pending;
    std::deque<Kept> m_backBuffer;
    // Buffers of dropped kept wrappers, at most the back buffer's limit:
    // a burst keeps a wrapper per reliable packet, and a fresh buffer for
    // each cost an allocation and, once the heap had shrunk after the last
    // burst, page faults, about a third of what sending a wrapper cost.
    std::vector<std::vector<std::uint8_t>> m_spareBuffers;
    // The packet being built, reused from send to send for the same reason.
    std::vector<std::uint8_t> m_packet;
    std::deque<QueuedSend *> m_queued;
    // The first m_releasable of m_queued were sent or flushed and wait only
    // for room.
    std::size_t m_releasable = 0;
    // The number the members asked by AskMembersBehind had acknowledged.
    bool m_askedBehind = false;
    std::uint32_t m_askedFrom = 0;
    // A client send was refused since room was last reported.
    bool m_refused = false;

    // The open packet: wrappers in order, and its size on the wire.
    std::vector<Wrapper> m_wrappers;
    std::size_t m_packetSize = 0;
};
