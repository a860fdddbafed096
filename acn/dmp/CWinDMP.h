#pragma once

#include "acn/base/CBlockPool.h"
#include "acn/base/CObjectSync.h"
#include "acn/dmp/CDMP.h"
#include "acn/dmp/IDMP.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

// The DMP as the rest of the stack holds it: the engine behind one
// reader/writer lock, always taken exclusively, so components, the
// connection manager and the bridge may call from any thread; packets that
// SDT hands over on its own worker move to the DMP's worker, which
// delivers them under the same lock.
class CWinDMP : public IWinDMP, private CObjectSync
{
public:
    explicit CWinDMP(platform::MonotonicClock &clock = platform::MonotonicClock::system());
    ~CWinDMP() override;

    bool Startup(CDLInterface *log, std::uint32_t logContext, IDiscovery *discovery, ISDT *sdt,
                 std::int32_t threadPriority, std::int32_t lockTimeout, bool perItemLock) override;
    // Proxies are shut down before this; every packet still queued goes
    // back to SDT once, undelivered. Until the next Startup the locked
    // operations refuse (1) and those without a result do nothing.
    void Shutdown() override;

    // ISDTProtocolNotify: queues the packet for the worker.
    void PacketReceived(void *context, IPacketRef *packet) override;
    // Queues a pass over the builders' backlogs for the worker.
    void RoomToSend() override;

    // IDMP
    std::uint32_t IsSessionMember(const CSDTSessionID &session, std::uint32_t handle) override;
    bool IsLocalComponentCID(const CID &cid) override;
    bool IsLocalComponent(std::uint32_t handle) override;
    std::uint32_t RegisterComponent(const CID &cid, const DCID &dcid, bool controller,
                                    const char *fctn, const char *uacn, std::uint32_t &handle,
                                    const std::uint32_t *interfaceIds, std::int32_t interfaceCount,
                                    IDMPNotify *notify, const char *dmpValues,
                                    const char *deviceDescription, bool registerIt) override;
    std::uint32_t UnregisterComponent(std::uint32_t handle, const std::uint32_t *interfaceIds,
                                      std::int32_t interfaceCount) override;
    std::uint32_t Flush(const CSDTSessionID &session, std::uint32_t handle) override;
    std::uint32_t SendPDUBlock(const CSDTSessionID &session, std::uint32_t sender,
                               std::uint32_t destination, const std::uint8_t *data,
                               std::uint32_t length, bool flush, bool reliable) override;
    void AddLeaderSession(const CSDTSessionID &session) override;
    void AddMemberSession(const CSDTSessionID &session, std::uint32_t member) override;
    void AddMember(const CSDTSessionID &session, std::uint32_t member) override;
    void RemoveLeaderSession(const CSDTSessionID &session) override;
    void RemoveMemberSession(const CSDTSessionID &session, std::uint32_t member) override;
    void RemoveMember(const CSDTSessionID &session, std::uint32_t member) override;
    std::uint32_t GetProperty(const CSDTSessionID &session, std::uint32_t destination,
                              const DMPAddress &address, bool flush, bool reliable) override;
    std::uint32_t SetProperty(const CSDTSessionID &session, std::uint32_t destination,
                              const DMPAddress &address, std::uint32_t size,
                              const std::uint8_t *data, const DMPValueInfo *info, bool flush,
                              bool reliable) override;
    std::uint32_t Subscribe(const CSDTSessionID &session, std::uint32_t destination,
                            const DMPAddress &address, bool flush) override;
    std::uint32_t Unsubscribe(const CSDTSessionID &session, std::uint32_t destination,
                              const DMPAddress &address, bool flush) override;
    std::uint32_t AllocateMap(std::uint32_t controller, std::uint32_t device, bool flush) override;
    std::uint32_t DeallocateMap(std::uint32_t controller, std::uint32_t device, bool flush) override;
    std::uint32_t MapProperty(std::uint32_t device, const DMPAddress &address, std::uint32_t size,
                              const std::uint8_t *virtualAddresses, const DMPValueInfo *info,
                              bool flush, std::uint8_t typeByte) override;
    std::uint32_t UnMapProperty(std::uint32_t device, const DMPAddress &address, bool flush) override;
    std::uint32_t GetPropertyReply(const CSDTSessionID &session, std::uint32_t localHandle,
                                   const DMPAddress &address, std::uint32_t size,
                                   const std::uint8_t *data, const DMPValueInfo *info, bool flush,
                                   bool reliable) override;
    std::uint32_t GetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle,
                                  const DMPAddress &address, std::uint32_t count,
                                  const std::uint8_t *reasons, bool flush, bool reliable) override;
    std::uint32_t SetPropertyFail(const CSDTSessionID &session, std::uint32_t localHandle,
                                  const DMPAddress &address, std::uint32_t count,
                                  const std::uint8_t *reasons, bool flush, bool reliable) override;
    std::uint32_t AcceptSubscription(const CSDTSessionID &session, std::uint32_t member,
                                     const DMPAddress &address, bool flush) override;
    std::uint32_t RejectSubscription(const CSDTSessionID &session, std::uint32_t localHandle,
                                     const DMPAddress &address, std::uint32_t count,
                                     const std::uint8_t *reasons, bool flush) override;
    std::uint32_t Event(const CSDTSessionID &session, std::uint32_t destination,
                        const DMPAddress &address, std::uint32_t size, const std::uint8_t *data,
                        const DMPValueInfo *info, bool flush, bool reliable) override;
    std::uint32_t AllocateMapReply(const CSDTSessionID &session, std::uint32_t member,
                                   std::uint32_t count, const std::uint8_t *statuses,
                                   bool flush) override;
    std::uint32_t MapPropertyFail(const CSDTSessionID &session, std::uint32_t member,
                                  const DMPAddress &address, std::uint32_t count,
                                  const std::uint8_t *reasons, bool flush) override;
    std::int32_t ReleasePacket(IPacketRef *packet) override;
    std::uint8_t *WriteVector(std::uint8_t *position, std::uint8_t value) override;
    std::uint8_t *WriteAddress(std::uint8_t *position, std::uint32_t address,
                               std::uint32_t increment, std::uint32_t count,
                               std::uint32_t size) override;
    std::uint8_t *WriteHeader(std::uint8_t *position, const DMPAddress &address) override;
    std::uint8_t MakeHeader(const DMPAddress &address) override;
    const std::uint8_t *ReadFlagsLength(const std::uint8_t *position, const std::uint8_t *end,
                                        bool &inheritVector, bool &inheritHeader,
                                        bool &inheritData, std::uint32_t &length) override;
    const std::uint8_t *ReadVector(const std::uint8_t *position, const std::uint8_t *end,
                                   std::uint8_t &vector) override;
    const std::uint8_t *ReadHeader(const std::uint8_t *position, const std::uint8_t *end,
                                   std::uint8_t &isVirtual, std::uint8_t &relative,
                                   std::uint8_t &layout, std::uint8_t &sizeCode) override;
    const std::uint8_t *ReadByte(const std::uint8_t *position, const std::uint8_t *end,
                                 std::uint8_t &value) override;
    const std::uint8_t *ReadAddress(const std::uint8_t *position, const std::uint8_t *end,
                                    DMPAddress &address, bool range,
                                    std::uint8_t sizeCode) override;
    std::uint32_t ReadData(const std::uint8_t *position, std::uint16_t available,
                           std::uint32_t &size, std::uint8_t *buffer,
                           std::uint32_t dataType) override;
    std::uint32_t TranslateVirtAddr(const CSDTSessionID &session, std::uint32_t controller,
                                    std::uint32_t local, const DMPAddress &virtualAddress,
                                    std::uint16_t &dataSize, std::uint16_t &count,
                                    DMPAddress *room, std::uint32_t roomCapacity,
                                    std::uint16_t *dataOffsets, std::uint16_t &skipped) override;
    std::uint32_t HandleAllocateMap(const CSDTSessionID &session, std::uint32_t controller,
                                    std::uint32_t replyTo) override;
    std::uint32_t HandleDeallocateMap(const CSDTSessionID &session,
                                      std::uint32_t controller) override;
    std::uint32_t HandleMapProperty(const CSDTSessionID &session, std::uint32_t controller,
                                    std::uint32_t replyTo, const DMPAddress &address,
                                    std::uint32_t size,
                                    const std::uint8_t *virtualAddresses) override;
    std::uint32_t HandleUnMapProperty(const CSDTSessionID &session, std::uint32_t controller,
                                      const DMPAddress &address) override;
    std::uint32_t SetTraceLevel(std::uint32_t level) override;
    std::uint32_t StartStatistics(std::uint32_t mask) override;
    std::uint32_t StopStatistics() override;
    std::uint8_t SetUnreliableSend(std::uint8_t value) override;
    std::uint8_t GetUnreliableSend() override;
    std::uint8_t SetPacketDump(std::uint8_t on) override;

    // Packets waiting for the worker, and whether it is stopped; for tests.
    std::int32_t QueuedPackets() { return GetQueueLength(); }
    using CObjectSync::IsStopped;
    // Runs inspect on the engine's virtual address maps under the lock;
    // for tests and the fuzzer.
    void InspectMaps(
        const std::function<void(const std::map<std::uint32_t, CDMPAddressMap> &)> &inspect);

private:
    // A packet to deliver, or (no packet) a pass over the backlogs.
    struct Message
    {
        void *cookie;
        IPacketRef *packet;
    };

    void ProcessItem(void *item) override;
    void DiscardItem(void *item) override;

    // Runs call on the engine with the lock held as writer; fallback when
    // the DMP is not running or the lock cannot be had.
    template <typename Call, typename Result>
    Result Locked(Call call, Result fallback);
    // The same for operations without a result: a lock failure is logged.
    template <typename Call>
    void LockedVoid(const char *name, Call call);

    CDMP m_engine;
    CBlockPool m_messages;
    std::atomic<bool> m_running{false};
    CDLInterface *m_log = nullptr;
    std::uint32_t m_logContext = 0;
};

// A new DMP, stopped; null when it cannot be made. Delete after Shutdown.
IWinDMP *CreateDMP();
