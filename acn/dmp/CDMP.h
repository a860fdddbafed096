#pragma once

#include "acn/base/LockRank.h"
#include "acn/dmp/CDMPAddressMap.h"
#include "acn/dmp/CDMPCodecBase.h"
#include "acn/dmp/CDMPSession.h"
#include "acn/dmp/IDMP.h"
#include "acn/dmp/IDMPBlockSink.h"
#include "platform/MonotonicClock.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

class CDLInterface;
class IDiscovery;

// The DMP engine: which local components take part and which notify hears
// each, one record per SDT session with its PDU builders, delivery of
// received packets to the notifies of their destinations, and counters,
// trace and dumps. Not thread-safe by itself: the front class serialises
// every call and runs delivery on its worker.
class CDMP : public CDMPCodecBase, public ISDTProtocolNotify, public IDMPBlockSink
{
public:
    // The history kept at trace level 5: the last this many commands.
    static constexpr std::size_t kHistoryLimit = 1024;
    // Controllers that may hold a virtual address map at once.
    static constexpr std::size_t kMaxMaps = 10;

    explicit CDMP(platform::MonotonicClock &clock = platform::MonotonicClock::system());
    ~CDMP() override;

    // Connects to SDT: notify (the engine itself when null) becomes the
    // notify of protocol index 1.
    bool Startup(CDLInterface *log, std::uint32_t logContext, IDiscovery *discovery, ISDT *sdt,
                 ISDTProtocolNotify *notify = nullptr);
    // Disconnects from SDT and drops every session (pending PDUs are not sent).
    void Shutdown();

    // ISDTProtocolNotify: delivers the packet to the notifies of its
    // destinations (the front class calls it on its worker).
    void PacketReceived(void *context, IPacketRef *packet) override;
    // Sends what the builders hold back (the front class calls SendHeld on
    // its worker instead).
    void RoomToSend() override;
    // Every builder hands SDT its backlog, as far as SDT takes it.
    void SendHeld();

    // IDMPBlockSink
    sdt::SendResult SendBlock(const CSDTSessionID &session, std::uint32_t sender, std::uint32_t destination,
                              const std::uint8_t *data, std::uint32_t length, bool reliable,
                              bool flushNow) override;
    bool FlushSession(const CSDTSessionID &session, std::uint32_t sender) override;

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

    std::size_t SessionCount() const { return m_sessions.size(); }
    std::size_t HistorySize() const { return m_history.size(); }
    // The virtual address maps by controller handle; for tests and the fuzzer.
    const std::map<std::uint32_t, CDMPAddressMap> &Maps() const { return m_maps; }

private:
    struct HistoryRecord
    {
        std::uint8_t vector;
        CSDTSessionID session;
        std::uint32_t destination;
        DMPAddress address;
        std::vector<std::uint8_t> data;
    };
    // What a queueing operation gives to the common path.
    struct Command
    {
        const char *name;
        std::uint8_t vector;
        std::uint32_t handle; // destination for requests, the answering member for replies
        DMPAddress address;
        std::uint32_t size;
        const std::uint8_t *data;
        bool flush;
    };

    CDMPSession *FindSession(const CSDTSessionID &session, const char *name);
    // The first session led by leader (any leader when kDMPNoHandle) in
    // which member has a builder; null when none.
    CDMPSession *FindSessionWith(std::uint32_t leader, std::uint32_t member);
    // A device-side map operation's checks: the controller leads the
    // session (else logged, null) and has a map (else logged, null).
    bool IsLeader(const CSDTSessionID &session, std::uint32_t controller);
    CDMPAddressMap *MapOf(std::uint32_t controller, bool logMissing);
    std::uint32_t MapFail(const CSDTSessionID &session, std::uint32_t replyTo,
                          const DMPAddress &address, std::uint8_t reason);
    // Records a translation appends: written while below limit, counted always.
    struct Translation
    {
        DMPAddress *room;
        std::uint16_t *offsets;
        std::uint32_t limit;
        std::uint32_t records;
    };
    // The runs of actual addresses in [first, end), one record each.
    static void CollectRuns(CDMPAddressMap::ByVirtual::const_iterator first,
                            CDMPAddressMap::ByVirtual::const_iterator end,
                            std::vector<DMPAddress> &runs);
    static void AppendRuns(const std::vector<DMPAddress> &runs, std::uint16_t offset,
                           Translation &out);
    std::uint32_t MapControl(const char *name, std::uint8_t vector, std::uint32_t controller,
                             std::uint32_t device, bool flush);
    // The builder for a command, or null (logged).
    CDMPComponent *Builder(CDMPSession &session, std::uint8_t vector, std::uint32_t handle);
    std::unique_ptr<CDMPComponent> MakeBuilder(const CSDTSessionID &session, std::uint32_t handle,
                                               std::uint32_t maxPduSize);
    template <typename Queue>
    std::uint32_t Send(const CSDTSessionID &session, const Command &command, Queue queue);
    void Count(const CSDTSessionID &session, const Command &command);
    void Report(const CSDTSessionID &session, const Command &command);
    void DumpBlock(std::uint32_t sender, const std::uint8_t *data, std::uint32_t length);
    std::string CidText(std::uint32_t handle);
    IDMPNotify *NotifyOf(std::uint32_t handle) const;
    void EraseSession(const CSDTSessionID &session);
    void Log(std::int32_t level, std::uint32_t type, const char *format, ...)
        __attribute__((format(printf, 4, 5)));

    platform::MonotonicClock &m_clock;
    platform::MonotonicClock::time_point m_start;
    CDLInterface *m_log = nullptr;
    std::uint32_t m_logContext = 0;
    IDiscovery *m_discovery = nullptr;
    ISDT *m_sdt = nullptr;
    // Stored and read without the front class's lock.
    std::atomic<std::uint8_t> m_sendSetting{1};
    std::vector<IDMPNotify *> m_notifies;
    // Read without the front class's lock (IsLocalComponent), so guarded
    // on its own; never held while calling out.
    mutable LockRank::Ranked<std::shared_mutex, LockRank::kDMPHandles> m_handlesLock;
    std::vector<std::uint32_t> m_localHandles;
    std::map<CSDTSessionID, std::unique_ptr<CDMPSession>> m_sessions;
    std::uint32_t m_singleSent = 0;
    std::uint32_t m_singleReceived = 0;
    std::uint32_t m_multipleSent = 0;
    std::uint32_t m_multipleReceived = 0;
    std::uint32_t m_blocksSent = 0;
    std::uint32_t m_blocksReceived = 0;
    std::uint32_t m_traceLevel = 0;
    std::uint32_t m_statisticsMask = 0;
    bool m_statisticsOn = false;
    std::atomic<std::uint8_t> m_packetDump{0};
    std::deque<HistoryRecord> m_history;
    std::vector<IDMPNotify *> m_delivery;
    // Not tied to sessions or registrations: only DEALLOCATE_MAP or the
    // engine's end frees a map.
    std::map<std::uint32_t, CDMPAddressMap> m_maps;
    // The runs of the last single virtual address translated, until any
    // map changes; and room for a range's runs of one address.
    std::vector<DMPAddress> m_runs;
    bool m_runsValid = false;
    std::uint32_t m_runsController = 0;
    std::uint32_t m_runsVirtual = 0;
    std::vector<DMPAddress> m_scratchRuns;
};
