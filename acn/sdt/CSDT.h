#pragma once

#include "acn/base/CBlockPool.h"
#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/base/LockRank.h"
#include "acn/sdt/CChannelID.h"
#include "acn/sdt/CPacketRef.h"
#include "acn/sdt/ChannelNotify.h"
#include "acn/sdt/CSDTComponent.h"
#include "acn/sdt/ISDT.h"
#include "acn/sdt/RootLayer.h"
#include "acn/sdt/SdtPdus.h"
#include "acn/sdt/SocketPool.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDLInterface;
class CRecvChannel;
class CSDTSession;
class CSendChannel;
class IAsyncSocketClient;
class IAsyncSocketServ;
class IDiscovery;
class IMulticastAlloc;

// The SDT engine behind CWinSDT: its components, sockets and the intake of
// received datagrams up to the base-layer handlers and on to the client
// protocols. Not thread-safe: the front class calls it under its lock,
// except ReleasePacket, which runs on any thread.
class CSDT : private rootlayer::IRootPduVisitor, private ISendChannelNotify, private IRecvChannelNotify
{
public:
    // Entry arrays are pooled for up to 20 and up to 42 entries; a packet
    // with more gets a heap array.
    static constexpr std::uint32_t kSmallEntryArray = 20;
    static constexpr std::uint32_t kLargeEntryArray = 42;
    static constexpr std::uint32_t kBufferSize = 1500;
    // Receive channels a JOIN may still make: in all, from one leader, and
    // on multicast groups.
    static constexpr std::size_t kMaxRecvChannels = 4096;
    static constexpr std::size_t kMaxRecvChannelsPerLeader = 1024;
    static constexpr std::size_t kMaxGroupMemberships = 1024;

    CSDT();
    ~CSDT() override;
    CSDT(const CSDT &) = delete;
    CSDT &operator=(const CSDT &) = delete;

    // client is who the sockets report to (the front class). True at once
    // when already started.
    bool Start(CDLInterface *log, std::uint32_t logContext, IMulticastAlloc *multicast, IDiscovery *discovery,
               IAsyncSocketServ *sockets, IAsyncSocketClient *client, const std::int32_t *interfaces,
               std::int32_t interfaceCount, std::uint16_t port, std::uint16_t sessionSeed);
    void Shutdown();
    bool IsStarted() const { return m_started; }

    // --- what the worker hands over -----------------------------------------
    // The buffer is the engine's from here: kept by a packet reference or
    // given back to the socket server.
    void HandleDatagram(std::uint32_t socket, const CIPAddr &source, std::uint8_t *buffer,
                        std::uint32_t length);
    void HandleSocketClosed(std::uint32_t socket);

    // Hands a packet to every protocol index that entries name (1 and 2;
    // index 0 never) with a notify set: one reference, counted for all of
    // them before the first is called. False when it went to none: the
    // buffer is still the caller's.
    bool DeliverEntries(std::uint8_t *buffer, std::uint32_t length, CPacketRef::BufferOwner owner,
                        const SDTDeliveryEntry *entries, std::uint32_t count);
    // Lock-free, any thread.
    void ReleasePacket(ISDTProtocolNotify::IPacketRef *packet);
    // References made by this engine and not yet released.
    std::int32_t LivePacketRefs() const { return m_livePackets.load(std::memory_order_acquire); }

    // --- ISDT operations, run under the front class's lock --------------------
    bool SetSessionNotify(ISDTSessionNotify *notify, void *context);
    bool SetProtocolNotify(std::uint32_t protocolIndex, ISDTProtocolNotify *notify);
    bool CreateComponent(const CID &cid, std::int32_t netIntf, std::uint32_t protocolIndex,
                         const void *discoveryRecord, std::uint32_t &handle);
    void DestroyComponent(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocolIndex, bool notify);
    void Tick();
    std::int32_t GetSocketCount(bool standard) const;
    void GetSockets(bool standard, std::vector<std::uint32_t> &out) const;
    void SendGetSessions(std::uint32_t component, std::int32_t netIntf);
    void SetCrossedJoinRefusal(bool on, std::uint32_t code);
    void SetCrossedJoinDrop(bool on);
    void SetForceReciprocalJoin(bool on);
    // Every local member leaves the receive channel with LEAVING(reason)
    // and the channel goes (its socket released) at the end of the datagram
    // or tick that runs; nothing while a session rides on it.
    void DestroyRecvChannel(const CChannelID &key, std::uint8_t reason);
    // Deletes the channels removed meanwhile: those removed while a
    // datagram or tick runs go at its end, never inside a channel's call.
    void DeleteDoomed();
    // Test seam: channels made from now on number their wrappers from
    // first instead of the session seed.
    void SetFirstSequenceForTesting(std::uint32_t first)
    {
        m_firstSequence = first;
        m_firstSequenceSet = true;
    }

    // Sessions and members.
    bool CreateSession(std::uint32_t leader, std::int32_t netIntf, std::uint32_t protocolIndex,
                       CSDTSessionID &session, std::uint32_t addressMode, const CSDTSessionID *addressSource,
                       const sdtsessparams &params, std::int32_t backBufferLimit, bool share,
                       std::uint32_t outOfSequenceLimit, std::uint32_t nakRange, bool receiveOwnGroup);
    bool ShareSession(std::uint32_t leader, std::uint32_t protocolIndex, const CSDTSessionID &existing,
                      CSDTSessionID &session);
    bool AddMember(std::uint32_t member, const CSDTSessionID &session);
    bool AcceptJoin(std::uint32_t member, sdtrecvchancreate *request, std::uint32_t outOfSequenceLimit,
                    std::uint32_t nakRange, const CSDTSessionID &responseSession);
    void RefuseJoin(std::uint32_t member, sdtrecvchancreate *request, std::uint8_t code);
    bool AcceptConnect(std::uint32_t member, const CSDTSessionID &session);
    void RefuseConnect(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason);
    std::int32_t GetMemberCount(const CSDTSessionID &session) const;
    std::int32_t GetJoiningMemberCount(const CSDTSessionID &session) const;
    bool IsMember(std::uint32_t member, const CSDTSessionID &session) const;
    bool SendData(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                  const std::uint8_t *data, std::uint16_t length, bool reliable, bool flushNow, bool queueCopy);
    sdt::SendResult TrySendData(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                                const std::uint8_t *data, std::uint16_t length, bool reliable, bool flushNow,
                                bool queueCopy);
    bool Flush(std::uint32_t sender, const CSDTSessionID &session);
    bool FlushAndReset(std::uint32_t sender, const CSDTSessionID &session);
    bool SendOnChannel(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                       const std::uint8_t *data, std::uint16_t length, bool reliable);
    void RemoveMember(std::uint32_t member, const CSDTSessionID &session);
    void DestroySession(const CSDTSessionID &session);
    void Disconnect(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason);
    bool QueryChannelMember(std::uint32_t member, const CSDTSessionID &session) const;
    std::int32_t GetBackBufferCount(const CSDTSessionID &session) const;
    std::int32_t GetNakRangeSize(std::uint32_t member, const CSDTSessionID &session) const;
    // Wrappers held ahead of a gap on the session's receive channel; -1
    // without one.
    std::int32_t GetHeldCount(const CSDTSessionID &session) const;
    bool GetMemberChannelParams(std::uint32_t member, const CSDTSessionID &session, sdtsessparams &params) const;
    // Of a local leader's channel only; member -1 for the channel's own.
    bool GetChannelParams(const CSDTSessionID &session, sdtsessparams &params, std::uint32_t member) const;
    bool SetChannelParams(const CSDTSessionID &session, const sdtsessparams &params, std::uint32_t member);
    void ClearBackBuffer(const CSDTSessionID &session);
    void RequestAck(const std::uint32_t *members, std::int32_t count, const CSDTSessionID &session);
    void StopAcking(std::uint32_t member, const CSDTSessionID &session);

    // The process-wide timing parameters.
    static void GetTimingParams(std::uint32_t params[sdt::kTimingParamCount]);
    static void SetTimingParams(const std::uint32_t params[sdt::kTimingParamCount]);

    // 1500-byte buffers for out-of-sequence copies and packets being built.
    std::uint8_t *AllocBuffer() override;
    void FreeBuffer(std::uint8_t *buffer) override;
    std::int32_t FreeBufferCount() const { return m_bufferPool.GetFreeCount(); }
    // Records of sends queued with a copy (the pool has no cap).
    QueuedSend *AllocSendRecord() override;
    void FreeSendRecord(QueuedSend *record) override;
    void RoomToSend(CSendChannel &channel) override;
    std::int32_t SendRecordsInUse() const
    {
        return m_sendRecordPool.GetMadeCount() - m_sendRecordPool.GetFreeCount();
    }
    // Test seam: at most limit records in use at once (-1: no limit).
    void SetSendRecordLimitForTesting(std::int32_t limit) { m_sendRecordLimit = limit; }

private:
    // What the walk of one datagram knows about where it came from.
    struct Intake
    {
        std::uint32_t socket = 0;
        CIPAddr source;
        std::uint8_t *buffer = nullptr;
        std::uint32_t length = 0;
        CID senderCid;
        std::uint32_t sender = sdt::kNoComponent;
    };
    using Handler = void (CSDT::*)(const std::uint8_t *data, std::size_t size);

    bool RootPdu(const CID &sender, bool senderChanged) override;
    void SdtPdu(std::uint32_t vector, const std::uint8_t *data, std::size_t size) override;

    // Base-layer handlers; JOIN to NAK come with the sessions.
    void HandleWrapper(const std::uint8_t *data, std::size_t size);
    void HandleGetSessions(const std::uint8_t *data, std::size_t size);
    void HandleSessions(const std::uint8_t *data, std::size_t size);
    void HandleJoin(const std::uint8_t *data, std::size_t size);
    void HandleJoinAccept(const std::uint8_t *data, std::size_t size);
    void HandleJoinRefuse(const std::uint8_t *data, std::size_t size);
    void HandleLeaving(const std::uint8_t *data, std::size_t size);
    void HandleNak(const std::uint8_t *data, std::size_t size);
    // Delivers what the receive channels hold and can now release.
    void Drain();

    // --- what the channels tell the engine ----------------------------------------
    void JoinFailed(CSendChannel &channel, std::uint32_t member, std::uint32_t protocolIndex,
                    std::uint32_t code) override;
    void ReciprocalJoinAccepted(std::uint32_t localMember, const CChannelID &recvKey) override;
    void ReciprocalJoinFailed(std::uint32_t localMember, const CChannelID &recvKey) override;
    bool SendConnects(CSendChannel &channel, std::uint32_t member) override;
    void AckOnRecvChannel(std::uint32_t localMember, const CChannelID &recvKey) override;
    void LinkedLeaveRequested(const CChannelID &recvKey, std::uint32_t localMember, std::uint32_t reason) override;
    CSendChannel *FindSendChannel(const CChannelID &key) override;
    void ConnectReceived(std::uint32_t localMember, const CSDTSessionID &session) override;
    void ConnectAccepted(std::uint32_t member, const CSDTSessionID &session) override;
    void ConnectRefused(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason) override;
    void DisconnectReceived(std::uint32_t localMember, const CSDTSessionID &session) override;
    void Disconnecting(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason) override;
    void LeaveRequested(CRecvChannel &channel, std::uint32_t localMember, std::uint32_t reason) override;
    void RecvChannelExpired(CRecvChannel &channel, std::uint32_t localMember, std::uint32_t elapsedMs) override;
    void ParamsReceived(std::uint32_t localMember, CRecvChannel &channel, const sdtsessparams &params) override;
    bool IsSessionMember(std::uint32_t member, const CSDTSessionID &session) override;
    void SendChannelUnused(const CChannelID &key, bool force) override;
    void SequenceLost(CRecvChannel &channel, std::uint32_t localMember, std::uint32_t cause) override;
    void MakCycleMissed(CSendChannel &channel, std::uint32_t member, std::uint16_t memberId) override;
    bool IsRepairing(const CChannelID &recvKey) override;
    void LinkedSocketFailed(const CChannelID &recvKey) override;
    void SocketFailed(CSendChannel &channel) override;
    void SocketFailed(CRecvChannel &channel, std::uint32_t localMember) override;
    std::string AddressText(std::uint32_t component, std::int32_t netIntf) const;
    // A local member's hold on a remote leader's channel ended: the leader
    // leaves the sessions the member leads on its reciprocal channel, each
    // reported once with reason; why says what ended it in the log line.
    void ReciprocalLeaderLeft(const CChannelID &recvKey, std::uint32_t localMember, std::uint8_t reason,
                              const std::string &why);

    CRecvChannel *FindRecvChannel(const CChannelID &key) const;
    bool TakeSessionNumber(CSDTComponent &leader, std::uint32_t leaderHandle, std::int32_t netIntf,
                           std::uint16_t &number) const;
    // leader: the leader's CID when discovery may not know it yet.
    void SendJoinRefuse(std::uint32_t member, const sdtrecvchancreate &request, std::uint8_t code,
                        const CID *leader = nullptr);
    // What a JOIN must pass before anything is made or entered for it.
    bool JoinLooksSound(const sdtwire::Join &join, std::int32_t netIntf, bool &unicast) const;
    // The new session's record, in the channel's slot, the led-session map
    // and the leader's led sessions.
    void EnterLedSession(CSendChannel &channel, CSDTComponent &leader, std::uint32_t protocolIndex, bool share,
                         CSDTSessionID &session);
    // The channel a local sender sends a session's data on: the leader's
    // own (association 0), or a member's reciprocal channel, whose blocks
    // name the leader's channel as their association. Null for none.
    CSendChannel *ChannelToSendOn(std::uint32_t sender, const CSDTSessionID &session, std::uint16_t &association);
    // Maps -1 to the leader on a reciprocal channel; false for any other
    // destination there.
    bool DestinationOnChannel(const CSDTSessionID &session, std::uint16_t association,
                              std::uint32_t &destination) const;
    bool RoomForRecvChannel(std::uint32_t leader, const CIPAddr &destination, bool unicast) const;
    void RemoveFromSession(std::uint32_t member, CSDTSession *session, const CChannelID &key);
    // Whether the leader is connected to a session of the reciprocal pair
    // behind recvKey (protocol indexes 0 to 2).
    bool PairInUse(std::uint32_t leader, const CChannelID &recvKey) const;
    // A local member leaves a receive channel; the channel goes when empty.
    void LeaveRecvChannel(CRecvChannel &channel, std::uint32_t localMember, bool sendLeaving, std::uint8_t reason);

    CSDTComponent *LocalComponent(std::uint32_t handle) const;
    void Log(std::int32_t level, const char *format, ...) const __attribute__((format(printf, 3, 4)));
    SDTDeliveryEntry *AllocEntries(std::uint32_t count);
    void FreeEntries(SDTDeliveryEntry *entries, std::uint32_t count);

    bool m_started = false;
    CDLInterface *m_log = nullptr;
    std::uint32_t m_logContext = 0;
    std::uint16_t m_sessionSeed = 0;
    std::uint32_t m_firstSequence = 0;
    bool m_firstSequenceSet = false;
    // Called with SDT's lock held: the connection manager posts what it hears.
    LockRank::UpcallPointer<ISDTSessionNotify> m_sessionNotify{"SDT to the connection manager"};
    void *m_sessionContext = nullptr;
    bool m_crossedJoinDrop = false;
    bool m_crossedJoinRefusal = false;
    std::uint32_t m_crossedJoinRefusalCode = 1;
    bool m_forceReciprocalJoin = false;
    std::array<ISDTProtocolNotify *, sdt::kProtocolIndexCount> m_protocolNotify{};
    IMulticastAlloc *m_multicast = nullptr;
    IDiscovery *m_discovery = nullptr;
    IAsyncSocketServ *m_sockets = nullptr;

    // Per-datagram state, reused.
    Intake m_intake;
    std::vector<SDTDeliveryEntry> m_entries;

    CBlockPool m_bufferPool;
    CBlockPool m_smallEntryPool;
    CBlockPool m_largeEntryPool;
    CBlockPool m_sendRecordPool;
    std::int32_t m_sendRecordLimit = -1;
    std::atomic<std::int32_t> m_livePackets{0};

    SocketPool m_socketPool;
    // Indexed by the handle with its local bit cleared.
    std::vector<std::unique_ptr<CSDTComponent>> m_components;
    std::array<Handler, SDT_VECTOR_LIMIT> m_handlers{};

    std::map<CChannelID, std::unique_ptr<CSendChannel>> m_sendChannels;
    std::map<CChannelID, std::unique_ptr<CRecvChannel>> m_recvChannels;
    std::map<CSDTSessionID, std::unique_ptr<CSDTSession>> m_ledSessions;
    std::map<CSDTSessionID, std::unique_ptr<CSDTSession>> m_memberSessions;
    std::vector<CChannelID> m_doomedRecv;
    std::vector<CChannelID> m_doomedSend;
    // Receive channels a datagram gave wrappers to, drained after it.
    std::vector<CChannelID> m_drain;
    std::vector<SDTDeliveryEntry> m_heldEntries;
};
