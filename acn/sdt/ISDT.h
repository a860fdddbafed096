#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/base/CSDTSessionID.h"
#include "acn/sdt/SdtSessParams.h"
#include "acn/sdt/SendResult.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CDLInterface;
class IAsyncSocketServ;
class IDiscovery;
class IMulticastAlloc;
// What a JOIN asks of a local member, handed to ISDTSessionNotify::JoinRequest
// and back to ISDT::AcceptJoin or ISDT::RefuseJoin, which delete it.
struct sdtrecvchancreate;

namespace sdt {

// Protocol indexes SDT carries for its client protocols; DMP is 1.
constexpr std::uint32_t kProtocolIndexCount = 3;
constexpr std::uint32_t kAllProtocolIndexes = 65535;
constexpr std::uint32_t kNoComponent = 0xFFFFFFFF;
constexpr std::int32_t kMaxPacketSize = 1400;

// Identifier on the wire of each protocol index (CONNECT and its relatives,
// client blocks), and what SESSIONS lists for it.
constexpr std::uint32_t kProtocolIdentifiers[kProtocolIndexCount] = {0, 2, 42};
constexpr std::uint32_t kSessionsIdentifiers[kProtocolIndexCount] = {1, 2, 42};
// The index a received identifier stands for; false for identifiers that
// name no index (0 included: nothing is ever delivered for index 0).
bool ProtocolIndexOf(std::uint32_t identifier, std::uint32_t &index);

// The five timing parameters, shared by every SDT of the process and reset
// by every start.
constexpr std::size_t kTimingParamCount = 5;
enum TimingParam : std::size_t
{
    kJoinRetryMs = 0,        // first JOIN retry interval, doubled after each
    kConnectWaitMs = 1,      // a leader's wait for the answer to CONNECT
    kNakRetryLimit = 2,      // NAKs for one gap before the sequence is lost
    kMissedMakLimit = 3,     // unanswered MAK requests before a member is lost
    kShortExpiryMs = 4,      // expiry standing for a requested 0 or 1 s
};
constexpr std::uint32_t kDefaultTimingParams[kTimingParamCount] = {200, 2800, 9, 4, 1600};

} // namespace sdt

// One client-protocol PDU found in a received packet.
struct SDTDeliveryEntry
{
    std::uint32_t source = sdt::kNoComponent;      // the sender's handle
    std::uint32_t destination = sdt::kNoComponent; // the local component's handle
    CSDTSessionID session;
    std::uint16_t offset = 0; // of the PDU's data from the start of the buffer
    std::uint16_t length = 0;
    std::uint8_t reliable = 0;
};

// Told of SDT's session events, each with the context given to
// ISDT::SetSessionNotify first. Raised with SDT's exclusive lock held, on
// SDT's worker, its tick or the thread of the ISDT call that caused them:
// the implementation queues the event and must not call SDT back from it.
class ISDTSessionNotify
{
public:
    virtual ~ISDTSessionNotify();
    virtual void AdHocSocketClosed(void *context, std::int32_t netIntf) = 0;
    virtual void FoundRemoteLeaderSession(void *context, const CID &sender, std::uint16_t channel,
                                          std::uint32_t protocol, const CIPAddr &source,
                                          const CIPAddr &destination) = 0;
    virtual void FoundRemoteMemberSession(void *context, const CID &sender, const CID &owner,
                                          std::uint16_t channel, std::uint16_t memberId,
                                          std::uint16_t reciprocal, std::uint32_t protocol,
                                          const CIPAddr &source, const CIPAddr &destination) = 0;
    virtual void SessionSocketFailed(void *context, const CSDTSessionID &session) = 0;
    virtual void ConnectAccepted(void *context, std::uint32_t member, const CSDTSessionID &session) = 0;
    virtual void ConnectFailed(void *context, std::uint32_t member, const CSDTSessionID &session,
                               std::uint8_t reason, std::uint32_t detail) = 0;
    // Never raised: an unanswered CONNECT ends in ConnectFailed (reason 12).
    virtual void ConnectTimedOut(void *context, std::uint32_t member, const CSDTSessionID &session) = 0;
    virtual void MemberLeft(void *context, std::uint32_t member, const CSDTSessionID &session,
                            std::uint8_t reason) = 0;
    virtual void MemberLost(void *context, std::uint32_t member, const CSDTSessionID &session) = 0;
    virtual void SocketFail(void *context, std::uint32_t localMember, const CSDTSessionID &session) = 0;
    virtual void LostSequence(void *context, std::uint32_t localMember, const CSDTSessionID &session,
                              std::uint32_t cause) = 0;
    virtual void ChannelExpired(void *context, std::uint32_t localMember, const CSDTSessionID &session) = 0;
    virtual void JoinRequest(void *context, std::uint32_t localMember, sdtrecvchancreate *request) = 0;
    virtual void MemberChannelClosed(void *context, std::uint32_t localMember,
                                     const CSDTSessionID &session) = 0;
    virtual void SessionJoined(void *context, std::uint32_t localMember, const CSDTSessionID &session) = 0;
    virtual void LeaveQueried(void *context, std::uint32_t localMember, const CSDTSessionID &session) = 0;
    virtual void ChannelParamsReceived(void *context, std::uint32_t localMember,
                                       const CSDTSessionID &session, const sdtsessparams &params) = 0;
};

// A client protocol's door for received packets.
class ISDTProtocolNotify
{
public:
    // One received packet, shared by every protocol and component it goes
    // to; the entries point into the buffer, which is not copied.
    class IPacketRef
    {
    public:
        // Gives the reference back to its pool.
        virtual ~IPacketRef();
        // Both interlocked; they free nothing. The holder whose Release
        // returns zero or less calls ISDT::ReleasePacket.
        virtual std::int32_t AddRef(std::int32_t count) = 0;
        virtual std::int32_t Release() = 0;

        const std::uint8_t *GetBuffer() const { return m_buffer; }
        std::uint32_t GetBufferLength() const { return m_bufferLength; }
        const SDTDeliveryEntry *GetEntries() const { return m_entries; }
        std::uint32_t GetEntryCount() const { return m_entryCount; }

    protected:
        std::uint8_t *m_buffer = nullptr;
        std::uint32_t m_bufferLength = 0;
        SDTDeliveryEntry *m_entries = nullptr;
        std::uint32_t m_entryCount = 0;
    };

    virtual ~ISDTProtocolNotify();
    // Called on SDT's worker with its exclusive lock held, after SDT counted
    // a reference for this call: queue the packet, return, and release it
    // later from any thread.
    virtual void PacketReceived(void *context, IPacketRef *packet) = 0;
    // A channel that refused client sends has room again: try what waits.
    // Called as PacketReceived is, with SDT's lock held: queue the work,
    // return, and send from elsewhere.
    virtual void RoomToSend() {}
};

// Session Data Transport. Component handles come from discovery; session
// ids name a session by leader, interface, protocol index and number.
class ISDT
{
public:
    virtual ~ISDT();

    virtual bool SetSessionNotify(ISDTSessionNotify *notify, void *context) = 0;
    // False for an index of 3 or more.
    virtual bool SetProtocolNotify(std::uint32_t protocolIndex, ISDTProtocolNotify *notify) = 0;
    virtual bool CreateComponent(const CID &cid, std::int32_t netIntf, std::uint32_t protocolIndex,
                                 const void *discoveryRecord, std::uint32_t &handle) = 0;
    // netIntf -1: every interface; protocolIndex 65535: every index.
    virtual void DestroyComponent(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocolIndex,
                                  bool notify) = 0;
    virtual void Tick() = 0;
    virtual std::int32_t GetSocketCount(bool standard) = 0;
    // Replaces out with the handles that GetSocketCount counts.
    virtual void GetSockets(bool standard, std::vector<std::uint32_t> &out) = 0;
    virtual std::int32_t GetMemberCount(const CSDTSessionID &session) = 0;
    virtual std::int32_t GetJoiningMemberCount(const CSDTSessionID &session) = 0;
    virtual bool IsMember(std::uint32_t member, const CSDTSessionID &session) = 0;
    virtual bool QueryChannelMember(std::uint32_t member, const CSDTSessionID &session) = 0;
    virtual std::int32_t GetBackBufferCount(const CSDTSessionID &session) = 0;
    virtual std::int32_t GetNakRangeSize(std::uint32_t member, const CSDTSessionID &session) = 0;
    // 1400 whatever the arguments.
    virtual std::int32_t GetMaxPacketSize(std::uint32_t component, const CSDTSessionID &session) = 0;
    // False for more than GetMaxPacketSize bytes.
    virtual bool SendData(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                          const std::uint8_t *data, std::uint16_t length, bool reliable, bool flushNow,
                          bool queueCopy) = 0;
    // SendData that tells a refusal for want of room from one for good.
    virtual sdt::SendResult TrySendData(std::uint32_t sender, const CSDTSessionID &session,
                                        std::uint32_t destination, const std::uint8_t *data, std::uint16_t length,
                                        bool reliable, bool flushNow, bool queueCopy)
    {
        return SendData(sender, session, destination, data, length, reliable, flushNow, queueCopy)
                   ? sdt::SendResult::kTaken
                   : sdt::SendResult::kRefused;
    }
    virtual bool Flush(std::uint32_t sender, const CSDTSessionID &session) = 0;
    virtual bool FlushAndReset(std::uint32_t sender, const CSDTSessionID &session) = 0;
    // Lock-free, from any thread; null is ignored.
    virtual void ReleasePacket(ISDTProtocolNotify::IPacketRef *packet) = 0;
    virtual void SendGetSessions(std::uint32_t component, std::int32_t netIntf) = 0;
    virtual bool CreateSession(std::uint32_t leader, std::int32_t netIntf, std::uint32_t protocolIndex,
                               CSDTSessionID &session, std::uint32_t addressMode,
                               const CSDTSessionID *addressSource, const sdtsessparams &params,
                               std::int32_t backBufferLimit, bool share, std::uint32_t outOfSequenceLimit,
                               std::uint32_t nakRange, bool receiveOwnGroup) = 0;
    virtual bool ShareSession(std::uint32_t leader, std::uint32_t protocolIndex, const CSDTSessionID &existing,
                              CSDTSessionID &session) = 0;
    virtual void DestroySession(const CSDTSessionID &session) = 0;
    virtual bool GetChannelParams(const CSDTSessionID &session, sdtsessparams &params, std::uint32_t member) = 0;
    virtual bool SetChannelParams(const CSDTSessionID &session, const sdtsessparams &params,
                                  std::uint32_t member) = 0;
    virtual bool AddMember(std::uint32_t member, const CSDTSessionID &session) = 0;
    virtual void RemoveMember(std::uint32_t member, const CSDTSessionID &session) = 0;
    // Null or 0 members: every joined member.
    virtual void RequestAck(const std::uint32_t *members, std::int32_t count, const CSDTSessionID &session) = 0;
    virtual bool AcceptJoin(std::uint32_t member, sdtrecvchancreate *request, std::uint32_t outOfSequenceLimit,
                            std::uint32_t nakRange, const CSDTSessionID &responseSession) = 0;
    virtual void RefuseJoin(std::uint32_t member, sdtrecvchancreate *request, std::uint8_t code) = 0;
    virtual bool AcceptConnect(std::uint32_t member, const CSDTSessionID &session) = 0;
    virtual void RefuseConnect(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason) = 0;
    virtual bool GetMemberChannelParams(std::uint32_t member, const CSDTSessionID &session,
                                        sdtsessparams &params) = 0;
    virtual void Disconnect(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason) = 0;
    // False for more than GetMaxPacketSize bytes.
    virtual bool SendOnChannel(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                               const std::uint8_t *data, std::uint16_t length, bool reliable) = 0;
    virtual void ClearBackBuffer(const CSDTSessionID &session) = 0;
    virtual void StopAcking(std::uint32_t member, const CSDTSessionID &session) = 0;
    virtual void ForwardSocketClosed(std::uint32_t socket) = 0;
    virtual void SetCrossedJoinRefusal(bool on, std::uint32_t code) = 0;
    virtual void SetCrossedJoinDrop(bool on) = 0;
    virtual void SetForceReciprocalJoin(bool on) = 0;
    virtual void GetTimingParams(std::uint32_t params[sdt::kTimingParamCount]) = 0;
    virtual void SetTimingParams(const std::uint32_t params[sdt::kTimingParamCount]) = 0;
};

// The owner's view: start and stop.
class IWinSDT : public ISDT
{
public:
    // interfaces: the interface ids to make standard sockets on (null or
    // count 0: every interface the socket server lists). lockTimeoutMs -1:
    // the worker waits for the lock without limit. False, with everything
    // undone, when the worker cannot start, an argument is missing or a
    // listed interface gets no socket; true at once when already running.
    virtual bool Startup(CDLInterface *log, std::uint32_t logContext, IMulticastAlloc *multicast,
                         IDiscovery *discovery, IAsyncSocketServ *sockets, const std::int32_t *interfaces,
                         std::int32_t interfaceCount, std::uint16_t port, std::int32_t priority,
                         std::int32_t lockTimeoutMs, bool perItem) = 0;
    virtual void Shutdown() = 0;
    // Work items waiting for the worker; 0 when stopped.
    virtual std::int32_t GetQueueLength() = 0;
};

// Null when memory runs out. Delete after Shutdown.
IWinSDT *CreateSDT();
