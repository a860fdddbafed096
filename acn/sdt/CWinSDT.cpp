#include "acn/sdt/CWinSDT.h"

#include "acn/base/CDLInterface.h"
#include "acn/base/CReadWriteLock.h"
#include "acn/sdt/SdtRecvChanCreate.h"

#include <chrono>
#include <new>
#include <thread>

namespace {

constexpr std::int32_t kPreparedItems = 20;
CWinSDT::TimeSource g_timeSource = &std::time;

} // namespace

ISDTSessionNotify::~ISDTSessionNotify() = default;
ISDTProtocolNotify::~ISDTProtocolNotify() = default;
ISDT::~ISDT() = default;

IWinSDT *CreateSDT()
{
    return new (std::nothrow) CWinSDT;
}

CWinSDT::CWinSDT()
{
    m_itemPool.Init(sizeof(SDTWorkItem));
    SetWorkerName("acn-sdt");
    SetLockRank(LockRank::kSDT);
}

CWinSDT::~CWinSDT()
{
    Shutdown();
}

void CWinSDT::SetTimeSourceForTesting(TimeSource source)
{
    g_timeSource = source ? source : &std::time;
}

template <typename Call>
bool CWinSDT::Locked(bool exclusive, Call call)
{
    CReadWriteLock *lock = GetLock();
    if (!lock)
        return false;
    if (exclusive ? !lock->WriteLock(-1) : !lock->ReadLock())
        return false;
    call();
    if (exclusive)
        lock->WriteUnlock();
    else
        lock->ReadUnlock();
    return true;
}

// --- start and stop ------------------------------------------------------------------

bool CWinSDT::Startup(CDLInterface *log, std::uint32_t logContext, IMulticastAlloc *multicast,
                      IDiscovery *discovery, IAsyncSocketServ *sockets, const std::int32_t *interfaces,
                      std::int32_t interfaceCount, std::uint16_t port, std::int32_t priority,
                      std::int32_t lockTimeoutMs, bool perItem)
{
    const bool wasRunning = !IsStopped();
    if (!CObjectSync::Start(true, perItem, priority, lockTimeoutMs))
        return false;
    if (wasRunning) {
        bool started = false;
        Locked(true, [&] { started = m_engine.IsStarted(); });
        if (started)
            return true;
    }
    m_log = log;
    m_logContext = logContext;
    if (sockets)
        m_sockets.store(sockets, std::memory_order_release);
    const std::uint16_t seed = static_cast<std::uint16_t>(g_timeSource(nullptr) & 0xFFFF);
    bool started = false;
    Locked(true, [&] {
        started = m_engine.Start(log, logContext, multicast, discovery, sockets, this, interfaces,
                                 interfaceCount, port, seed);
    });
    if (!started) {
        // A failed start leaves nothing running: the engine undid its part.
        CObjectSync::Shutdown();
        return false;
    }
    m_itemPool.Preallocate(kPreparedItems);
    return true;
}

void CWinSDT::Shutdown()
{
    CObjectSync::Stop();
    Locked(true, [&] { m_engine.Shutdown(); });
    CObjectSync::Shutdown();
    if (m_engine.LivePacketRefs() == 0)
        return;
    // The protocols release on their own threads; a buffer still held when
    // the socket server goes would be returned to a pool that is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_packetWaitMs);
    while (m_engine.LivePacketRefs() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::int32_t left = m_engine.LivePacketRefs();
    if (left > 0 && m_log)
        m_log->Log(m_logContext, 1, kLogCategoryStack, 1,
                   "SDT: %d packet references still held at shut-down", left);
}

std::int32_t CWinSDT::GetQueueLength()
{
    return CObjectSync::GetQueueLength();
}

// --- the socket server's side ----------------------------------------------------------

SDTWorkItem *CWinSDT::TakeItem()
{
    void *block = m_itemPool.Alloc();
    if (!block)
        return nullptr;
    m_itemsMade.fetch_add(1, std::memory_order_acq_rel);
    return new (block) SDTWorkItem;
}

void CWinSDT::FreeItem(SDTWorkItem *item)
{
    item->~SDTWorkItem();
    m_itemPool.Free(item);
    m_itemsDone.fetch_add(1, std::memory_order_acq_rel);
}

void CWinSDT::PostItem(SDTWorkItem *item)
{
    if (!CObjectSync::Post(item))
        DiscardItem(item);
}

void CWinSDT::ReceivePacket(std::uint32_t handle, const CIPAddr &source, std::uint8_t *buffer,
                            std::uint32_t length)
{
    // Checked before the item is taken, so the completion threads together
    // overshoot the cap by at most one item each.
    SDTWorkItem *item = ItemsInFlight() < kMaxQueuedDatagrams ? TakeItem() : nullptr;
    if (!item) {
        m_droppedDatagrams.fetch_add(1, std::memory_order_relaxed);
        IAsyncSocketServ *sockets = m_sockets.load(std::memory_order_acquire);
        if (sockets)
            sockets->ReleaseBuffer(buffer, length);
        return;
    }
    item->type = SDTWorkItem::kDatagram;
    item->socket = handle;
    item->source = source;
    item->buffer = buffer;
    item->length = length;
    PostItem(item);
}

void CWinSDT::SocketBad(std::uint32_t handle)
{
    // Not held to the cap: a closed socket that went unheard would leave
    // its channels waiting on it, and there is at most one per socket.
    SDTWorkItem *item = TakeItem();
    if (!item)
        return;
    item->type = SDTWorkItem::kSocketClosed;
    item->socket = handle;
    PostItem(item);
}

void CWinSDT::ProcessItem(void *item)
{
    auto *work = static_cast<SDTWorkItem *>(item);
    if (work->type == SDTWorkItem::kDatagram)
        m_engine.HandleDatagram(work->socket, work->source, work->buffer, work->length);
    else
        m_engine.HandleSocketClosed(work->socket);
    FreeItem(work);
}

void CWinSDT::DiscardItem(void *item)
{
    auto *work = static_cast<SDTWorkItem *>(item);
    if (work->type == SDTWorkItem::kDatagram) {
        IAsyncSocketServ *sockets = m_sockets.load(std::memory_order_acquire);
        if (sockets)
            sockets->ReleaseBuffer(work->buffer, work->length);
    }
    FreeItem(work);
}

bool CWinSDT::DeliverEntriesForTesting(std::uint8_t *buffer, std::uint32_t length, const SDTDeliveryEntry *entries,
                                       std::uint32_t count)
{
    bool delivered = false;
    Locked(true, [&] {
        delivered = m_engine.DeliverEntries(buffer, length, CPacketRef::BufferOwner::SocketServer, entries, count);
    });
    return delivered;
}

void CWinSDT::SetFirstSequenceForTesting(std::uint32_t first)
{
    Locked(true, [&] { m_engine.SetFirstSequenceForTesting(first); });
}

// --- ISDT ------------------------------------------------------------------------------

bool CWinSDT::SetSessionNotify(ISDTSessionNotify *notify, void *context)
{
    bool result = false;
    Locked(true, [&] { result = m_engine.SetSessionNotify(notify, context); });
    return result;
}

bool CWinSDT::SetProtocolNotify(std::uint32_t protocolIndex, ISDTProtocolNotify *notify)
{
    bool result = false;
    Locked(true, [&] { result = m_engine.SetProtocolNotify(protocolIndex, notify); });
    return result;
}

bool CWinSDT::CreateComponent(const CID &cid, std::int32_t netIntf, std::uint32_t protocolIndex,
                              const void *discoveryRecord, std::uint32_t &handle)
{
    bool result = false;
    Locked(true, [&] { result = m_engine.CreateComponent(cid, netIntf, protocolIndex, discoveryRecord, handle); });
    return result;
}

void CWinSDT::DestroyComponent(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocolIndex, bool notify)
{
    Locked(true, [&] { m_engine.DestroyComponent(handle, netIntf, protocolIndex, notify); });
}

void CWinSDT::Tick()
{
    Locked(true, [&] { m_engine.Tick(); });
}

std::int32_t CWinSDT::GetSocketCount(bool standard)
{
    std::int32_t result = 0;
    Locked(false, [&] { result = m_engine.GetSocketCount(standard); });
    return result;
}

void CWinSDT::GetSockets(bool standard, std::vector<std::uint32_t> &out)
{
    Locked(false, [&] { m_engine.GetSockets(standard, out); });
}

// Sessions, members and channels come with the sessions; until then no
// session exists and every operation on one answers as for an unknown one.

std::int32_t CWinSDT::GetMemberCount(const CSDTSessionID &session)
{
    std::int32_t result = -1;
    Locked(false, [&] { result = m_engine.GetMemberCount(session); });
    return result;
}

std::int32_t CWinSDT::GetJoiningMemberCount(const CSDTSessionID &session)
{
    std::int32_t result = -1;
    Locked(false, [&] { result = m_engine.GetJoiningMemberCount(session); });
    return result;
}

bool CWinSDT::IsMember(std::uint32_t member, const CSDTSessionID &session)
{
    bool result = false;
    Locked(false, [&] { result = m_engine.IsMember(member, session); });
    return result;
}

bool CWinSDT::QueryChannelMember(std::uint32_t member, const CSDTSessionID &session)
{
    bool result = false;
    Locked(false, [&] { result = m_engine.QueryChannelMember(member, session); });
    return result;
}

std::int32_t CWinSDT::GetBackBufferCount(const CSDTSessionID &session)
{
    std::int32_t result = -1;
    Locked(false, [&] { result = m_engine.GetBackBufferCount(session); });
    return result;
}

std::int32_t CWinSDT::GetNakRangeSize(std::uint32_t member, const CSDTSessionID &session)
{
    std::int32_t result = -1;
    Locked(false, [&] { result = m_engine.GetNakRangeSize(member, session); });
    return result;
}

std::int32_t CWinSDT::GetMaxPacketSize(std::uint32_t, const CSDTSessionID &)
{
    return sdt::kMaxPacketSize;
}

bool CWinSDT::SendData(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                       const std::uint8_t *data, std::uint16_t length, bool reliable, bool flushNow,
                       bool queueCopy)
{
    // More than one client block can carry is refused, not dropped quietly.
    if (length > sdt::kMaxPacketSize)
        return false;
    bool result = false;
    Locked(true, [&] {
        result = m_engine.SendData(sender, session, destination, data, length, reliable, flushNow, queueCopy);
    });
    return result;
}

sdt::SendResult CWinSDT::TrySendData(std::uint32_t sender, const CSDTSessionID &session,
                                     std::uint32_t destination, const std::uint8_t *data, std::uint16_t length,
                                     bool reliable, bool flushNow, bool queueCopy)
{
    if (length > sdt::kMaxPacketSize)
        return sdt::SendResult::kRefused;
    sdt::SendResult result = sdt::SendResult::kRefused;
    Locked(true, [&] {
        result = m_engine.TrySendData(sender, session, destination, data, length, reliable, flushNow, queueCopy);
    });
    return result;
}

bool CWinSDT::Flush(std::uint32_t sender, const CSDTSessionID &session)
{
    bool result = false;
    Locked(true, [&] { result = m_engine.Flush(sender, session); });
    return result;
}

bool CWinSDT::FlushAndReset(std::uint32_t sender, const CSDTSessionID &session)
{
    bool result = false;
    Locked(true, [&] { result = m_engine.FlushAndReset(sender, session); });
    return result;
}

void CWinSDT::ReleasePacket(ISDTProtocolNotify::IPacketRef *packet)
{
    m_engine.ReleasePacket(packet);
}

void CWinSDT::SendGetSessions(std::uint32_t component, std::int32_t netIntf)
{
    Locked(true, [&] { m_engine.SendGetSessions(component, netIntf); });
}

bool CWinSDT::CreateSession(std::uint32_t leader, std::int32_t netIntf, std::uint32_t protocolIndex,
                            CSDTSessionID &session, std::uint32_t addressMode, const CSDTSessionID *addressSource,
                            const sdtsessparams &params, std::int32_t backBufferLimit, bool share,
                            std::uint32_t outOfSequenceLimit, std::uint32_t nakRange, bool receiveOwnGroup)
{
    bool result = false;
    Locked(true, [&] {
        result = m_engine.CreateSession(leader, netIntf, protocolIndex, session, addressMode, addressSource, params,
                                        backBufferLimit, share, outOfSequenceLimit, nakRange, receiveOwnGroup);
    });
    return result;
}

bool CWinSDT::ShareSession(std::uint32_t leader, std::uint32_t protocolIndex, const CSDTSessionID &existing,
                           CSDTSessionID &session)
{
    bool result = false;
    Locked(true, [&] { result = m_engine.ShareSession(leader, protocolIndex, existing, session); });
    return result;
}

void CWinSDT::DestroySession(const CSDTSessionID &session)
{
    Locked(true, [&] { m_engine.DestroySession(session); });
}

bool CWinSDT::GetChannelParams(const CSDTSessionID &session, sdtsessparams &params, std::uint32_t member)
{
    bool result = false;
    Locked(false, [&] { result = m_engine.GetChannelParams(session, params, member); });
    return result;
}

bool CWinSDT::SetChannelParams(const CSDTSessionID &session, const sdtsessparams &params, std::uint32_t member)
{
    bool result = false;
    Locked(true, [&] { result = m_engine.SetChannelParams(session, params, member); });
    return result;
}

bool CWinSDT::AddMember(std::uint32_t member, const CSDTSessionID &session)
{
    bool result = false;
    Locked(true, [&] { result = m_engine.AddMember(member, session); });
    return result;
}

void CWinSDT::RemoveMember(std::uint32_t member, const CSDTSessionID &session)
{
    Locked(true, [&] { m_engine.RemoveMember(member, session); });
}

void CWinSDT::RequestAck(const std::uint32_t *members, std::int32_t count, const CSDTSessionID &session)
{
    Locked(true, [&] { m_engine.RequestAck(members, count, session); });
}

bool CWinSDT::AcceptJoin(std::uint32_t member, sdtrecvchancreate *request, std::uint32_t outOfSequenceLimit,
                         std::uint32_t nakRange, const CSDTSessionID &responseSession)
{
    bool result = false;
    const bool ran = Locked(true, [&] {
        result = m_engine.AcceptJoin(member, request, outOfSequenceLimit, nakRange, responseSession);
    });
    // The record is the engine's to delete even when it could not run.
    if (!ran)
        delete request;
    return result;
}

void CWinSDT::RefuseJoin(std::uint32_t member, sdtrecvchancreate *request, std::uint8_t code)
{
    if (!Locked(true, [&] { m_engine.RefuseJoin(member, request, code); }))
        delete request;
}

bool CWinSDT::AcceptConnect(std::uint32_t member, const CSDTSessionID &session)
{
    bool result = false;
    Locked(true, [&] { result = m_engine.AcceptConnect(member, session); });
    return result;
}

void CWinSDT::RefuseConnect(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason)
{
    Locked(true, [&] { m_engine.RefuseConnect(member, session, reason); });
}

bool CWinSDT::GetMemberChannelParams(std::uint32_t member, const CSDTSessionID &session, sdtsessparams &params)
{
    bool result = false;
    Locked(false, [&] { result = m_engine.GetMemberChannelParams(member, session, params); });
    return result;
}

void CWinSDT::Disconnect(std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason)
{
    Locked(true, [&] { m_engine.Disconnect(member, session, reason); });
}

bool CWinSDT::SendOnChannel(std::uint32_t sender, const CSDTSessionID &session, std::uint32_t destination,
                            const std::uint8_t *data, std::uint16_t length, bool reliable)
{
    if (length > sdt::kMaxPacketSize)
        return false;
    bool result = false;
    Locked(true, [&] { result = m_engine.SendOnChannel(sender, session, destination, data, length, reliable); });
    return result;
}

void CWinSDT::ClearBackBuffer(const CSDTSessionID &session)
{
    Locked(true, [&] { m_engine.ClearBackBuffer(session); });
}

void CWinSDT::StopAcking(std::uint32_t member, const CSDTSessionID &session)
{
    Locked(true, [&] { m_engine.StopAcking(member, session); });
}

void CWinSDT::ForwardSocketClosed(std::uint32_t socket)
{
    Locked(true, [&] { m_engine.HandleSocketClosed(socket); });
}

void CWinSDT::DestroyRecvChannel(const CChannelID &key, std::uint8_t reason)
{
    Locked(true, [&] {
        m_engine.DestroyRecvChannel(key, reason);
        m_engine.DeleteDoomed();
    });
}

void CWinSDT::SetCrossedJoinRefusal(bool on, std::uint32_t code)
{
    Locked(true, [&] { m_engine.SetCrossedJoinRefusal(on, code); });
}

void CWinSDT::SetCrossedJoinDrop(bool on)
{
    Locked(true, [&] { m_engine.SetCrossedJoinDrop(on); });
}

void CWinSDT::SetForceReciprocalJoin(bool on)
{
    Locked(true, [&] { m_engine.SetForceReciprocalJoin(on); });
}

void CWinSDT::GetTimingParams(std::uint32_t params[sdt::kTimingParamCount])
{
    Locked(true, [&] { CSDT::GetTimingParams(params); });
}

void CWinSDT::SetTimingParams(const std::uint32_t params[sdt::kTimingParamCount])
{
    Locked(true, [&] { CSDT::SetTimingParams(params); });
}
