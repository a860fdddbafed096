#include "acn/dmp/CWinDMP.h"

#include "acn/base/CDLInterface.h"

#include <new>

namespace {

constexpr std::int32_t kPreallocatedMessages = 20;
constexpr std::int32_t kNoTimeout = -1;

} // namespace

IWinDMP *CreateDMP()
{
    return new (std::nothrow) CWinDMP();
}

CWinDMP::CWinDMP(platform::MonotonicClock &clock)
    : m_engine(clock)
{
    m_messages.Init(sizeof(Message));
    SetWorkerName("dmp");
    SetLockRank(LockRank::kDMP);
}

CWinDMP::~CWinDMP()
{
    Shutdown();
    // The worker is gone; nothing can be queued any more.
    CObjectSync::Shutdown();
    m_messages.FreeAll();
}

bool CWinDMP::Startup(CDLInterface *log, std::uint32_t logContext, IDiscovery *discovery,
                      ISDT *sdt, std::int32_t threadPriority, std::int32_t lockTimeout,
                      bool perItemLock)
{
    m_log = log;
    m_logContext = logContext;
    if (!Start(true, perItemLock, threadPriority, lockTimeout))
        return false;
    CReadWriteLock *lock = GetLock();
    if (!lock || !lock->WriteLock(kNoTimeout))
        return false;
    const bool started = m_engine.Startup(log, logContext, discovery, sdt, this);
    m_running = started;
    lock->WriteUnlock();
    m_messages.Preallocate(kPreallocatedMessages);
    return started;
}

void CWinDMP::Shutdown()
{
    Stop();
    CReadWriteLock *lock = GetLock();
    if (!lock)
        return;
    if (!lock->WriteLock(kNoTimeout)) {
        if (m_log)
            m_log->Log(m_logContext, 1, 4, 1, "Shutdown(): Could not get write lock");
        return;
    }
    m_running = false;
    m_engine.Shutdown();
    lock->WriteUnlock();
    // Every packet still queued goes back to SDT once.
    CObjectSync::Shutdown();
}

template <typename Call, typename Result>
Result CWinDMP::Locked(Call call, Result fallback)
{
    CReadWriteLock *lock = GetLock();
    if (!lock || !lock->WriteLock(kNoTimeout))
        return fallback;
    // Checked under the lock, so a Shutdown in between cannot slip past.
    const Result result = m_running ? call() : fallback;
    lock->WriteUnlock();
    return result;
}

template <typename Call>
void CWinDMP::LockedVoid(const char *name, Call call)
{
    CReadWriteLock *lock = GetLock();
    if (!lock || !lock->WriteLock(kNoTimeout)) {
        if (m_log)
            m_log->Log(m_logContext, 1, 4, 1, "%s(): Could not get write lock", name);
        return;
    }
    if (m_running)
        call();
    lock->WriteUnlock();
}

void CWinDMP::PacketReceived(void *context, IPacketRef *packet)
{
    if (!packet)
        return;
    auto *message = static_cast<Message *>(m_messages.Alloc());
    if (!message) {
        m_engine.ReleasePacket(packet);
        return;
    }
    message->cookie = context;
    message->packet = packet;
    if (!Post(message))
        DiscardItem(message);
}

void CWinDMP::RoomToSend()
{
    // SDT's lock is held here, and sending takes it: the worker sends.
    auto *message = static_cast<Message *>(m_messages.Alloc());
    if (!message)
        return;
    message->cookie = nullptr;
    message->packet = nullptr;
    if (!Post(message))
        m_messages.Free(message);
}

void CWinDMP::ProcessItem(void *item)
{
    // CObjectSync holds the lock as writer around this.
    auto *message = static_cast<Message *>(item);
    if (!message->packet) {
        if (m_running)
            m_engine.SendHeld();
    } else if (m_running) {
        m_engine.PacketReceived(message->cookie, message->packet);
    } else {
        m_engine.ReleasePacket(message->packet);
    }
    m_messages.Free(message);
}

void CWinDMP::DiscardItem(void *item)
{
    auto *message = static_cast<Message *>(item);
    if (message->packet)
        m_engine.ReleasePacket(message->packet);
    m_messages.Free(message);
}

std::uint32_t CWinDMP::IsSessionMember(const CSDTSessionID &session, std::uint32_t handle)
{
    return Locked([&] { return m_engine.IsSessionMember(session, handle); }, kDMPResultFailed);
}

bool CWinDMP::IsLocalComponentCID(const CID &cid)
{
    return m_engine.IsLocalComponentCID(cid);
}

bool CWinDMP::IsLocalComponent(std::uint32_t handle)
{
    return m_engine.IsLocalComponent(handle);
}

std::uint32_t CWinDMP::RegisterComponent(const CID &cid, const DCID &dcid, bool controller,
                                         const char *fctn, const char *uacn, std::uint32_t &handle,
                                         const std::uint32_t *interfaceIds,
                                         std::int32_t interfaceCount, IDMPNotify *notify,
                                         const char *dmpValues, const char *deviceDescription,
                                         bool registerIt)
{
    return Locked(
        [&] {
            return m_engine.RegisterComponent(cid, dcid, controller, fctn, uacn, handle,
                                              interfaceIds, interfaceCount, notify, dmpValues,
                                              deviceDescription, registerIt);
        },
        kDMPResultFailed);
}

std::uint32_t CWinDMP::UnregisterComponent(std::uint32_t handle, const std::uint32_t *interfaceIds,
                                           std::int32_t interfaceCount)
{
    return Locked([&] { return m_engine.UnregisterComponent(handle, interfaceIds, interfaceCount); },
                  kDMPResultFailed);
}

std::uint32_t CWinDMP::Flush(const CSDTSessionID &session, std::uint32_t handle)
{
    return Locked([&] { return m_engine.Flush(session, handle); }, kDMPResultFailed);
}

std::uint32_t CWinDMP::SendPDUBlock(const CSDTSessionID &session, std::uint32_t sender,
                                    std::uint32_t destination, const std::uint8_t *data,
                                    std::uint32_t length, bool flush, bool reliable)
{
    return Locked(
        [&] {
            return m_engine.SendPDUBlock(session, sender, destination, data, length, flush,
                                         reliable);
        },
        kDMPResultFailed);
}

void CWinDMP::AddLeaderSession(const CSDTSessionID &session)
{
    LockedVoid("AddLeaderSession", [&] { m_engine.AddLeaderSession(session); });
}

void CWinDMP::AddMemberSession(const CSDTSessionID &session, std::uint32_t member)
{
    LockedVoid("AddMemberSession", [&] { m_engine.AddMemberSession(session, member); });
}

void CWinDMP::AddMember(const CSDTSessionID &session, std::uint32_t member)
{
    LockedVoid("AddMember", [&] { m_engine.AddMember(session, member); });
}

void CWinDMP::RemoveLeaderSession(const CSDTSessionID &session)
{
    LockedVoid("RemoveLeaderSession", [&] { m_engine.RemoveLeaderSession(session); });
}

void CWinDMP::RemoveMemberSession(const CSDTSessionID &session, std::uint32_t member)
{
    LockedVoid("RemoveMemberSession", [&] { m_engine.RemoveMemberSession(session, member); });
}

void CWinDMP::RemoveMember(const CSDTSessionID &session, std::uint32_t member)
{
    LockedVoid("RemoveMember", [&] { m_engine.RemoveMember(session, member); });
}

std::uint32_t CWinDMP::GetProperty(const CSDTSessionID &session, std::uint32_t destination,
                                   const DMPAddress &address, bool flush, bool reliable)
{
    return Locked([&] { return m_engine.GetProperty(session, destination, address, flush, reliable); },
                  kDMPResultFailed);
}

std::uint32_t CWinDMP::SetProperty(const CSDTSessionID &session, std::uint32_t destination,
                                   const DMPAddress &address, std::uint32_t size,
                                   const std::uint8_t *data, const DMPValueInfo *info, bool flush,
                                   bool reliable)
{
    return Locked(
        [&] {
            return m_engine.SetProperty(session, destination, address, size, data, info, flush,
                                        reliable);
        },
        kDMPResultFailed);
}

std::uint32_t CWinDMP::Subscribe(const CSDTSessionID &session, std::uint32_t destination,
                                 const DMPAddress &address, bool flush)
{
    return Locked([&] { return m_engine.Subscribe(session, destination, address, flush); },
                  kDMPResultFailed);
}

std::uint32_t CWinDMP::Unsubscribe(const CSDTSessionID &session, std::uint32_t destination,
                                   const DMPAddress &address, bool flush)
{
    return Locked([&] { return m_engine.Unsubscribe(session, destination, address, flush); },
                  kDMPResultFailed);
}

std::uint32_t CWinDMP::AllocateMap(std::uint32_t controller, std::uint32_t device, bool flush)
{
    return Locked([&] { return m_engine.AllocateMap(controller, device, flush); }, kDMPResultFailed);
}

std::uint32_t CWinDMP::DeallocateMap(std::uint32_t controller, std::uint32_t device, bool flush)
{
    return Locked([&] { return m_engine.DeallocateMap(controller, device, flush); },
                  kDMPResultFailed);
}

std::uint32_t CWinDMP::MapProperty(std::uint32_t device, const DMPAddress &address,
                                   std::uint32_t size, const std::uint8_t *virtualAddresses,
                                   const DMPValueInfo *info, bool flush, std::uint8_t typeByte)
{
    return Locked(
        [&] {
            return m_engine.MapProperty(device, address, size, virtualAddresses, info, flush,
                                        typeByte);
        },
        kDMPResultFailed);
}

std::uint32_t CWinDMP::UnMapProperty(std::uint32_t device, const DMPAddress &address, bool flush)
{
    return Locked([&] { return m_engine.UnMapProperty(device, address, flush); }, kDMPResultFailed);
}

std::uint32_t CWinDMP::GetPropertyReply(const CSDTSessionID &session, std::uint32_t localHandle,
                                        const DMPAddress &address, std::uint32_t size,
                                        const std::uint8_t *data, const DMPValueInfo *info,
                                        bool flush, bool reliable)
{
    return Locked(
        [&] {
            return m_engine.GetPropertyReply(session, localHandle, address, size, data, info,
                                             flush, reliable);
        },
        kDMPResultFailed);
}

std::uint32_t CWinDMP::GetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle,
                                       const DMPAddress &address, std::uint32_t count,
                                       const std::uint8_t *reasons, bool flush, bool reliable)
{
    return Locked(
        [&] {
            return m_engine.GetPropertyFail(session, localHandle, address, count, reasons, flush,
                                            reliable);
        },
        kDMPResultFailed);
}

std::uint32_t CWinDMP::SetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle,
                                       const DMPAddress &address, std::uint32_t count,
                                       const std::uint8_t *reasons, bool flush, bool reliable)
{
    return Locked(
        [&] {
            return m_engine.SetPropertyFail(session, localHandle, address, count, reasons, flush,
                                            reliable);
        },
        kDMPResultFailed);
}

std::uint32_t CWinDMP::AcceptSubscription(const CSDTSessionID &session, std::uint32_t member,
                                          const DMPAddress &address, bool flush)
{
    return Locked([&] { return m_engine.AcceptSubscription(session, member, address, flush); },
                  kDMPResultFailed);
}

std::uint32_t CWinDMP::RejectSubscription(const CSDTSessionID &session, std::uint32_t localHandle,
                                          const DMPAddress &address, std::uint32_t count,
                                          const std::uint8_t *reasons, bool flush)
{
    return Locked(
        [&] {
            return m_engine.RejectSubscription(session, localHandle, address, count, reasons, flush);
        },
        kDMPResultFailed);
}

std::uint32_t CWinDMP::Event(const CSDTSessionID &session, std::uint32_t destination,
                             const DMPAddress &address, std::uint32_t size,
                             const std::uint8_t *data, const DMPValueInfo *info, bool flush,
                             bool reliable)
{
    return Locked(
        [&] {
            return m_engine.Event(session, destination, address, size, data, info, flush, reliable);
        },
        kDMPResultFailed);
}

std::uint32_t CWinDMP::AllocateMapReply(const CSDTSessionID &session, std::uint32_t member,
                                        std::uint32_t count, const std::uint8_t *statuses,
                                        bool flush)
{
    return Locked([&] { return m_engine.AllocateMapReply(session, member, count, statuses, flush); },
                  kDMPResultFailed);
}

std::uint32_t CWinDMP::MapPropertyFail(const CSDTSessionID &session, std::uint32_t member,
                                       const DMPAddress &address, std::uint32_t count,
                                       const std::uint8_t *reasons, bool flush)
{
    return Locked(
        [&] { return m_engine.MapPropertyFail(session, member, address, count, reasons, flush); },
        kDMPResultFailed);
}

std::int32_t CWinDMP::ReleasePacket(IPacketRef *packet)
{
    return m_engine.ReleasePacket(packet);
}

std::uint8_t *CWinDMP::WriteVector(std::uint8_t *position, std::uint8_t value)
{
    return m_engine.WriteVector(position, value);
}

std::uint8_t *CWinDMP::WriteAddress(std::uint8_t *position, std::uint32_t address,
                                    std::uint32_t increment, std::uint32_t count,
                                    std::uint32_t size)
{
    return m_engine.WriteAddress(position, address, increment, count, size);
}

std::uint8_t *CWinDMP::WriteHeader(std::uint8_t *position, const DMPAddress &address)
{
    return m_engine.WriteHeader(position, address);
}

std::uint8_t CWinDMP::MakeHeader(const DMPAddress &address)
{
    return m_engine.MakeHeader(address);
}

const std::uint8_t *CWinDMP::ReadFlagsLength(const std::uint8_t *position, const std::uint8_t *end,
                                             bool &inheritVector, bool &inheritHeader,
                                             bool &inheritData, std::uint32_t &length)
{
    return m_engine.ReadFlagsLength(position, end, inheritVector, inheritHeader, inheritData,
                                    length);
}

const std::uint8_t *CWinDMP::ReadVector(const std::uint8_t *position, const std::uint8_t *end,
                                        std::uint8_t &vector)
{
    return m_engine.ReadVector(position, end, vector);
}

const std::uint8_t *CWinDMP::ReadHeader(const std::uint8_t *position, const std::uint8_t *end,
                                        std::uint8_t &isVirtual, std::uint8_t &relative,
                                        std::uint8_t &layout, std::uint8_t &sizeCode)
{
    return m_engine.ReadHeader(position, end, isVirtual, relative, layout, sizeCode);
}

const std::uint8_t *CWinDMP::ReadByte(const std::uint8_t *position, const std::uint8_t *end,
                                      std::uint8_t &value)
{
    return m_engine.ReadByte(position, end, value);
}

const std::uint8_t *CWinDMP::ReadAddress(const std::uint8_t *position, const std::uint8_t *end,
                                         DMPAddress &address, bool range, std::uint8_t sizeCode)
{
    return m_engine.ReadAddress(position, end, address, range, sizeCode);
}

std::uint32_t CWinDMP::ReadData(const std::uint8_t *position, std::uint16_t available,
                                std::uint32_t &size, std::uint8_t *buffer, std::uint32_t dataType)
{
    return m_engine.ReadData(position, available, size, buffer, dataType);
}

std::uint32_t CWinDMP::TranslateVirtAddr(const CSDTSessionID &session, std::uint32_t controller,
                                         std::uint32_t local, const DMPAddress &virtualAddress,
                                         std::uint16_t &dataSize, std::uint16_t &count,
                                         DMPAddress *room, std::uint32_t roomCapacity,
                                         std::uint16_t *dataOffsets, std::uint16_t &skipped)
{
    return Locked(
        [&] {
            return m_engine.TranslateVirtAddr(session, controller, local, virtualAddress, dataSize,
                                              count, room, roomCapacity, dataOffsets, skipped);
        },
        kDMPResultFailed);
}

std::uint32_t CWinDMP::HandleAllocateMap(const CSDTSessionID &session, std::uint32_t controller,
                                         std::uint32_t replyTo)
{
    return Locked([&] { return m_engine.HandleAllocateMap(session, controller, replyTo); },
                  kDMPResultFailed);
}

std::uint32_t CWinDMP::HandleDeallocateMap(const CSDTSessionID &session, std::uint32_t controller)
{
    return Locked([&] { return m_engine.HandleDeallocateMap(session, controller); },
                  kDMPResultFailed);
}

std::uint32_t CWinDMP::HandleMapProperty(const CSDTSessionID &session, std::uint32_t controller,
                                         std::uint32_t replyTo, const DMPAddress &address,
                                         std::uint32_t size, const std::uint8_t *virtualAddresses)
{
    return Locked(
        [&] {
            return m_engine.HandleMapProperty(session, controller, replyTo, address, size,
                                              virtualAddresses);
        },
        kDMPResultFailed);
}

std::uint32_t CWinDMP::HandleUnMapProperty(const CSDTSessionID &session, std::uint32_t controller,
                                           const DMPAddress &address)
{
    return Locked([&] { return m_engine.HandleUnMapProperty(session, controller, address); },
                  kDMPResultFailed);
}

std::uint32_t CWinDMP::SetTraceLevel(std::uint32_t level)
{
    return Locked([&] { return m_engine.SetTraceLevel(level); }, kDMPResultFailed);
}

std::uint32_t CWinDMP::StartStatistics(std::uint32_t mask)
{
    return Locked([&] { return m_engine.StartStatistics(mask); }, kDMPResultFailed);
}

std::uint32_t CWinDMP::StopStatistics()
{
    return Locked([&] { return m_engine.StopStatistics(); }, kDMPResultFailed);
}

std::uint8_t CWinDMP::SetUnreliableSend(std::uint8_t value)
{
    return m_engine.SetUnreliableSend(value);
}

std::uint8_t CWinDMP::GetUnreliableSend()
{
    return m_engine.GetUnreliableSend();
}

std::uint8_t CWinDMP::SetPacketDump(std::uint8_t on)
{
    return m_engine.SetPacketDump(on);
}

void CWinDMP::InspectMaps(
    const std::function<void(const std::map<std::uint32_t, CDMPAddressMap> &)> &inspect)
{
    CReadWriteLock *lock = GetLock();
    if (!lock || !lock->WriteLock(kNoTimeout))
        return;
    inspect(m_engine.Maps());
    lock->WriteUnlock();
}
