#pragma once

#include "acn/base/CSDTSessionID.h"
#include "acn/sdt/CChannelID.h"
#include "acn/sdt/SdtSessParams.h"

#include <cstdint>

class CRecvChannel;
class CSendChannel;
struct QueuedSend;

// What the channels tell the engine, and ask of it. The engine turns these
// into session events; channels never hold pointers to one another, only
// keys the engine looks up again, so a channel gone meanwhile is noticed.
class ISendChannelNotify
{
public:
    virtual ~ISendChannelNotify() = default;
    // A pending JOIN was refused or went unanswered; the member was waiting
    // to connect to the session of protocolIndex.
    virtual void JoinFailed(CSendChannel &channel, std::uint32_t member, std::uint32_t protocolIndex,
                            std::uint32_t code) = 0;
    // The remote leader of recvKey joined the local member's reciprocal
    // channel: the member now acknowledges on recvKey.
    virtual void ReciprocalJoinAccepted(std::uint32_t localMember, const CChannelID &recvKey) = 0;
    virtual void ReciprocalJoinFailed(std::uint32_t localMember, const CChannelID &recvKey) = 0;
    // The member acknowledged for the first time: CONNECT goes for every
    // session of the channel it is waiting for. False at the first failure.
    virtual bool SendConnects(CSendChannel &channel, std::uint32_t member) = 0;
    // The local member of recvKey sends ACK there (the JOIN of a member
    // already joined came again).
    virtual void AckOnRecvChannel(std::uint32_t localMember, const CChannelID &recvKey) = 0;
    // The leading component was removed from the member's reciprocal pair.
    virtual void LinkedLeaveRequested(const CChannelID &recvKey, std::uint32_t localMember,
                                      std::uint32_t reason) = 0;
    // The member left too many ACK requests unanswered: it is lost.
    virtual void MakCycleMissed(CSendChannel &channel, std::uint32_t member, std::uint16_t memberId) = 0;
    // Whether the receive channel has a gap it is asking to be repaired.
    virtual bool IsRepairing(const CChannelID &recvKey) = 0;
    // The channel's socket failed: first each member's linked receive
    // channel fails for its local members, then the channel itself.
    virtual void LinkedSocketFailed(const CChannelID &recvKey) = 0;
    virtual void SocketFailed(CSendChannel &channel) = 0;
    // The engine's pools for sends queued with a copy of their data: the
    // copies in 1500-byte buffers, and the records. Null when none can be
    // had.
    virtual std::uint8_t *AllocBuffer() = 0;
    virtual void FreeBuffer(std::uint8_t *buffer) = 0;
    virtual QueuedSend *AllocSendRecord() = 0;
    virtual void FreeSendRecord(QueuedSend *record) = 0;
    // The channel refused a client send and has room again.
    virtual void RoomToSend(CSendChannel &channel) { (void)channel; }
};

class IRecvChannelNotify
{
public:
    virtual ~IRecvChannelNotify() = default;
    virtual CSendChannel *FindSendChannel(const CChannelID &key) = 0;
    virtual void ConnectReceived(std::uint32_t localMember, const CSDTSessionID &session) = 0;
    virtual void ConnectAccepted(std::uint32_t member, const CSDTSessionID &session) = 0;
    virtual void ConnectRefused(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason) = 0;
    virtual void DisconnectReceived(std::uint32_t localMember, const CSDTSessionID &session) = 0;
    virtual void Disconnecting(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason) = 0;
    virtual void LeaveRequested(CRecvChannel &channel, std::uint32_t localMember, std::uint32_t reason) = 0;
    virtual void RecvChannelExpired(CRecvChannel &channel, std::uint32_t localMember, std::uint32_t elapsedMs) = 0;
    // The leader sent the member new channel parameters, already in force.
    virtual void ParamsReceived(std::uint32_t localMember, CRecvChannel &channel, const sdtsessparams &params) = 0;
    // Whether member is connected to the led or member session.
    virtual bool IsSessionMember(std::uint32_t member, const CSDTSessionID &session) = 0;
    // A channel nothing uses any more goes at the end of the datagram or tick.
    virtual void SendChannelUnused(const CChannelID &key, bool force) = 0;
    // The receive channel cannot be repaired (cause 0: the leader no longer
    // holds the gap; 1: too many NAKs went unanswered).
    virtual void SequenceLost(CRecvChannel &channel, std::uint32_t localMember, std::uint32_t cause) = 0;
    // The channel's socket failed: the local member leaves it.
    virtual void SocketFailed(CRecvChannel &channel, std::uint32_t localMember) = 0;
    // 1500-byte buffers for wrappers held ahead of a gap.
    virtual std::uint8_t *AllocBuffer() = 0;
    virtual void FreeBuffer(std::uint8_t *buffer) = 0;
};
