#pragma once

#include "acn/base/CBlockPool.h"
#include "acn/base/CIPAddr.h"
#include "acn/base/CObjectSync.h"
#include "acn/sdt/CSDT.h"
#include "acn/sdt/ISDT.h"
#include "acn/sockets/IAsyncSocketServ.h"

#include <atomic>
#include <cstdint>
#include <ctime>

// What the socket server's threads hand to SDT's worker.
struct SDTWorkItem
{
    enum Type : std::uint32_t
    {
        kDatagram = 0,
        kSocketClosed = 1,
    };
    std::uint32_t type = kDatagram;
    std::uint32_t socket = 0;
    CIPAddr source;
    std::uint8_t *buffer = nullptr;
    std::uint32_t length = 0;
};

// The thread-safe SDT the stack facade makes: every ISDT operation is a
// call into the engine under one reader/writer lock (shared for queries,
// exclusive for changes), and received datagrams reach the engine on the
// worker, which holds the lock exclusively across each batch. The socket
// server's threads only post.
class CWinSDT : public IWinSDT, public IAsyncSocketClient, private CObjectSync
{
public:
    // How long Shutdown waits for the protocols to release the packets they
    // still hold.
    static constexpr std::int32_t kPacketWaitMs = 5000;
    // Datagrams handed to the worker and not yet done with; more are
    // dropped at once, as the network may drop them (reliable channels
    // repair the loss). Each holds a socket-server buffer, so a flood above
    // the worker's pace would otherwise grow memory without bound.
    static constexpr std::int64_t kMaxQueuedDatagrams = 4096;

    CWinSDT();
    ~CWinSDT() override;

    // Test seams: the calendar clock that seeds session numbers, and how
    // long Shutdown waits for held packets (kPacketWaitMs by default).
    using TimeSource = std::time_t (*)(std::time_t *);
    static void SetTimeSourceForTesting(TimeSource source);
    void SetPacketWaitForTesting(std::int32_t waitMs) { m_packetWaitMs = waitMs; }

    // --- IWinSDT --------------------------------------------------------------
    bool Startup(CDLInterface *log, std::uint32_t logContext, IMulticastAlloc *multicast, IDiscovery *discovery,
                 IAsyncSocketServ *sockets, const std::int32_t *interfaces, std::int32_t interfaceCount,
                 std::uint16_t port, std::int32_t priority, std::int32_t lockTimeoutMs, bool perItem) override;
    void Shutdown() override;
    std::int32_t GetQueueLength() override;
    // Work items made for the worker and not yet processed or discarded to
    // the end: 0 once everything handed over so far was fully handled
    // (unlike the queue length, which drops when an item is taken).
    std::int64_t ItemsInFlight() const
    {
        return m_itemsMade.load(std::memory_order_acquire) - m_itemsDone.load(std::memory_order_acquire);
    }

    // Datagrams dropped because kMaxQueuedDatagrams were in the worker's
    // hands, over the object's life.
    std::uint64_t DroppedDatagrams() const { return m_droppedDatagrams.load(std::memory_order_relaxed); }

    // --- ISDT -----------------------------------------------------------------
    bool SetSessionNotify(ISDTSessionNotify *notify, void *context) override;
    bool SetProtocolNotify(std::uint32_t protocolIndex, ISDTProtocolNotify *notify) override;
    bool CreateComponent(const CID &cid, std::int32_t netIntf, std::uint32_t protocolIndex,
                         const void *discoveryRecord, std::uint32_t &handle) override;
    void DestroyComponent(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocolIndex,
                          bool notify) override;
    void Tick() override;
    std::int32_t GetSocketCount(bool standard) override;
    void GetSockets(bool standard, std::vector<std::uint32_t> &out) override;
    std::int32_t GetMemberCount(const CSDTSessionID &session) override;
    std::int32_t GetJoiningMemberCount(const CSDTSessionID &session) override;
    bool IsMember(std::uint32_t member, const CSDTSessionID &session) override;
    bool QueryChannelMember(std::uint32_t member, const CSDTSessionID &session) override;
    std::int32_t GetBackBufferCount(const CSDTSessionID &session) override;
    std::int32_t GetNakRangeSize(std::uint32_t member, const CSDTSessionID &session) override;
    std::int32_t GetMaxPacketSize(std::uint32_t component, const CSDTSessionID &session) override;
    bool SendData(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                  const std::uint8_t *data, std::uint16_t length, bool reliable, bool flushNow,
                  bool queueCopy) override;
    sdt::SendResult TrySendData(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                                const std::uint8_t *data, std::uint16_t length, bool reliable, bool flushNow,
                                bool queueCopy) override;
    bool Flush(std::uint32_t sender, const CSDTSessionID &session) override;
    bool FlushAndReset(std::uint32_t sender, const CSDTSessionID &session) override;
    void ReleasePacket(ISDTProtocolNotify::IPacketRef *packet) override;
    void SendGetSessions(std::uint32_t component, std::int32_t netIntf) override;
    bool CreateSession(std::uint32_t leader, std::int32_t netIntf, std::uint32_t protocolIndex,
                       CSDTSessionID &session, std::uint32_t addressMode, const CSDTSessionID *addressSource,
                       const sdtsessparams &params, std::int32_t backBufferLimit, bool share,
                       std::uint32_t outOfSequenceLimit, std::uint32_t nakRange, bool receiveOwnGroup) override;
    bool ShareSession(std::uint32_t leader, std::uint32_t protocolIndex, const CSDTSessionID &existing,
                      CSDTSessionID &session) override;
    void DestroySession(const CSDTSessionID &session) override;
    bool GetChannelParams(const CSDTSessionID &session, sdtsessparams &params, std::uint32_t member) override;
    bool SetChannelParams(const CSDTSessionID &session, const sdtsessparams &params,
                          std::uint32_t member) override;
    bool AddMember(std::uint32_t member, const CSDTSessionID &session) override;
    void RemoveMember(std::uint32_t member, const CSDTSessionID &session) override;
    void RequestAck(const std::uint32_t *members, std::int32_t count, const CSDTSessionID &session) override;
    bool AcceptJoin(std::uint32_t member, sdtrecvchancreate *request, std::uint32_t outOfSequenceLimit,
                    std::uint32_t nakRange, const CSDTSessionID &responseSession) override;
    void RefuseJoin(std::uint32_t member, sdtrecvchancreate *request, std::uint8_t code) override;
    bool AcceptConnect(std::uint32_t member, const CSDTSessionID &session) override;
    void RefuseConnect(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason) override;
    bool GetMemberChannelParams(std::uint32_t member, const CSDTSessionID &session,
                                sdtsessparams &params) override;
    void Disconnect(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason) override;
    bool SendOnChannel(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                       const std::uint8_t *data, std::uint16_t length, bool reliable) override;
    void ClearBackBuffer(const CSDTSessionID &session) override;
    void StopAcking(std::uint32_t member, const CSDTSessionID &session) override;
    void ForwardSocketClosed(std::uint32_t socket) override;
    void SetCrossedJoinRefusal(bool on, std::uint32_t code) override;
    void SetCrossedJoinDrop(bool on) override;
    void SetForceReciprocalJoin(bool on) override;
    void GetTimingParams(std::uint32_t params[sdt::kTimingParamCount]) override;
    void SetTimingParams(const std::uint32_t params[sdt::kTimingParamCount]) override;

    // --- IAsyncSocketClient: completion threads only post -----------------------
    void ReceivePacket(std::uint32_t handle, const CIPAddr &source, std::uint8_t *buffer,
                       std::uint32_t length) override;
    void SocketBad(std::uint32_t handle) override;

    // The engine's own operation, under the exclusive lock as the rest.
    void DestroyRecvChannel(const CChannelID &key, std::uint8_t reason);

    // Packet references this SDT made and the protocols still hold.
    std::int32_t LivePacketRefs() const { return m_engine.LivePacketRefs(); }

    // Test seams: delivery of a hand-filled entry list as the wrapper path
    // does it, and the engine for the fuzz target's synchronous intake.
    bool DeliverEntriesForTesting(std::uint8_t *buffer, std::uint32_t length, const SDTDeliveryEntry *entries,
                                  std::uint32_t count);
    CSDT &EngineForTesting() { return m_engine; }
    // Channels made from now on number their wrappers from first.
    void SetFirstSequenceForTesting(std::uint32_t first);

private:
    void ProcessItem(void *item) override;
    void DiscardItem(void *item) override;
    void PostItem(SDTWorkItem *item);
    SDTWorkItem *TakeItem();
    void FreeItem(SDTWorkItem *item);

    // Runs call under the exclusive (write) or shared lock; failed when the
    // lock cannot be had (not started, or too many readers).
    template <typename Call>
    bool Locked(bool exclusive, Call call);

    CSDT m_engine;
    CBlockPool m_itemPool;
    // Read by the completion threads to give buffers back when no item can
    // be had; set before the first socket exists.
    std::atomic<IAsyncSocketServ *> m_sockets{nullptr};
    std::atomic<std::int64_t> m_itemsMade{0};
    std::atomic<std::int64_t> m_itemsDone{0};
    std::atomic<std::uint64_t> m_droppedDatagrams{0};
    CDLInterface *m_log = nullptr;
    std::uint32_t m_logContext = 0;
    std::int32_t m_packetWaitMs = kPacketWaitMs;
};
