#pragma once

#include "acn/base/LockRank.h"
#include "acn/sdt/CSessionShareIndex.h"
#include "acn/sdt/IACNConnect.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace platform {
class RandomSource;
}

// The connection manager's engine: its settings and tables, the
// components' operations on the caller's thread, and SDT's session events
// handled on the calling thread. The front class posts the events to its
// worker first and supplies the lock; tests drive the engine directly.
//
// Tables and settings are only touched between Lock and Unlock; SDT, DMP,
// discovery and the notifies are always called with the lock released (SDT
// only posts to us, so its queries may run under our lock).
class CACNConnect : public IWinACNConnect
{
public:
    // One session the manager made for a local leader.
    struct ConnSessionEntry
    {
        CSDTSessionID session;
        std::uint32_t sharingKind = acnconnect::kShareNever;
        acnconnect::SharingValue sharingValue;
        acnconnect::RetryPolicy policy;
        acnconnect::DelayTable delays = acnconnect::kDefaultDelayTable;
        bool reciprocal = false;
        CSDTSessionID remoteSession;
        // Member handle -> retry counter; -1 while there were no failures.
        std::map<std::uint32_t, std::int32_t> connected;
        std::map<std::uint32_t, std::int32_t> joining;
    };

    // A local member's tie to a remote leader's session: the reciprocal
    // session that answers it and which protocols it accepted there.
    struct MemberLink
    {
        CSDTSessionID reciprocal;
        std::uint8_t flags[sdt::kProtocolIndexCount] = {};
    };

    struct RetryEntry
    {
        bool reconnect = false;
        std::uint32_t member = 0;
        CSDTSessionID session;
        std::uint32_t delayMs = 0;
        std::uint32_t due = 0;
    };

    // What a test may check about the tables at any step.
    struct Snapshot
    {
        std::map<CSDTSessionID, ConnSessionEntry> sessions;
        // (local handle, remote session with its protocol index cleared).
        std::vector<std::pair<std::uint32_t, CSDTSessionID>> linkKeys;
        std::vector<MemberLink> links;
        std::vector<RetryEntry> retries;
        std::size_t notifies = 0;
        bool hasDefaultNotify = false;
    };

    CACNConnect();
    ~CACNConnect() override;
    CACNConnect(const CACNConnect &) = delete;
    CACNConnect &operator=(const CACNConnect &) = delete;

    // --- ISDTSessionNotify: handled at once on the calling thread ---------
    void AdHocSocketClosed(void *context, std::int32_t netIntf) override;
    void FoundRemoteLeaderSession(void *context, const CID &sender, std::uint16_t channel,
                                  std::uint32_t protocol, const CIPAddr &source,
                                  const CIPAddr &destination) override;
    void FoundRemoteMemberSession(void *context, const CID &sender, const CID &owner,
                                  std::uint16_t channel, std::uint16_t memberId,
                                  std::uint16_t reciprocal, std::uint32_t protocol,
                                  const CIPAddr &source, const CIPAddr &destination) override;
    void SessionSocketFailed(void *context, const CSDTSessionID &session) override;
    void ConnectAccepted(void *context, std::uint32_t member,
                         const CSDTSessionID &session) override;
    void ConnectFailed(void *context, std::uint32_t member, const CSDTSessionID &session,
                       std::uint8_t reason, std::uint32_t detail) override;
    void ConnectTimedOut(void *context, std::uint32_t member,
                         const CSDTSessionID &session) override;
    void MemberLeft(void *context, std::uint32_t member, const CSDTSessionID &session,
                    std::uint8_t reason) override;
    void MemberLost(void *context, std::uint32_t member, const CSDTSessionID &session) override;
    void SocketFail(void *context, std::uint32_t localMember,
                    const CSDTSessionID &session) override;
    void LostSequence(void *context, std::uint32_t localMember, const CSDTSessionID &session,
                      std::uint32_t cause) override;
    void ChannelExpired(void *context, std::uint32_t localMember,
                        const CSDTSessionID &session) override;
    void JoinRequest(void *context, std::uint32_t localMember, sdtrecvchancreate *request) override;
    void MemberChannelClosed(void *context, std::uint32_t localMember,
                             const CSDTSessionID &session) override;
    void SessionJoined(void *context, std::uint32_t localMember,
                       const CSDTSessionID &session) override;
    void LeaveQueried(void *context, std::uint32_t localMember,
                      const CSDTSessionID &session) override;
    void ChannelParamsReceived(void *context, std::uint32_t localMember,
                               const CSDTSessionID &session, const sdtsessparams &params) override;

    // --- IACNConnect -------------------------------------------------------
    void Tick() override;
    void SetDefaultNotify(IACNConnectNotify *notify) override;
    void RegisterNotify(std::uint32_t handle, IACNConnectNotify *notify) override;
    void ClearNotifies() override;
    void RemoveNotify(IACNConnectNotify *notify) override;
    void SetSessionLimits(std::uint32_t nakRange, std::uint32_t outOfSequenceLimit,
                          std::int32_t backBufferLimit) override;
    void GetSessionLimits(std::uint32_t &nakRange, std::uint32_t &outOfSequenceLimit,
                          std::int32_t &backBufferLimit) override;
    void SetReconnectPolicy(std::uint32_t mode, const std::uint32_t *limit) override;
    void GetReconnectPolicy(acnconnect::RetryPolicy &policy) override;
    void SetSessionSharing(std::uint32_t kind, const acnconnect::SharingValue &value) override;
    void GetSessionSharing(std::uint32_t &kind, acnconnect::SharingValue &value) override;
    void SetDefaultConnectionPolicy(std::uint32_t mode, const std::uint32_t *limit) override;
    void GetDefaultConnectionPolicy(acnconnect::RetryPolicy &policy) override;
    bool SetDelayTable(const acnconnect::DelayTable &rows) override;
    void GetDelayTable(acnconnect::DelayTable &rows) override;
    bool CreateSession(std::uint32_t leader, std::uint32_t protocolIndex, std::int32_t netIntf,
                       CSDTSessionID &session, const SessionParamRecord *params) override;
    bool AddMember(const CSDTSessionID &session, std::uint32_t member,
                   const sdtsessparams *params) override;
    bool ShareSession(std::uint32_t leader, std::uint32_t protocolIndex,
                      const CSDTSessionID &existing, CSDTSessionID &session) override;
    bool Connect(std::uint32_t leader, std::uint32_t member, std::uint32_t protocolIndex,
                 std::int32_t netIntf, CSDTSessionID &session) override;
    bool GetConnectionPolicy(const CSDTSessionID &session,
                             acnconnect::RetryPolicy &policy) override;
    bool SetConnectionPolicy(const CSDTSessionID &session, std::uint32_t mode,
                             const std::uint32_t *limit) override;
    bool GetConnectionDelayTable(const CSDTSessionID &session,
                                 acnconnect::DelayTable &rows) override;
    bool SetConnectionDelayTable(const CSDTSessionID &session,
                                 const acnconnect::DelayTable &rows) override;
    void RemoveConnection(const CSDTSessionID &session, std::uint32_t member) override;
    void DestroySession(const CSDTSessionID &session) override;
    bool AcceptConnect(std::uint32_t localMember, const CSDTSessionID &session) override;
    void RefuseConnect(std::uint32_t localMember, const CSDTSessionID &session,
                       std::uint8_t reason) override;
    void Disconnect(std::uint32_t localMember, const CSDTSessionID &session,
                    std::uint8_t reason) override;
    bool Startup(CDLInterface *log, std::uint32_t logContext, IDiscovery *discovery, ISDT *sdt,
                 IDMP *dmp) override;
    void Shutdown() override;

    // Guards the tables; recursive for the thread that holds it.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    // Draws for the retry delays (the system's source when never set); the
    // source must outlive the manager.
    void SetRandomSource(platform::RandomSource *random);
    // The retry delay for a member whose counter is count, logged.
    std::uint32_t GetDelay(std::int32_t count, const acnconnect::DelayTable &rows);
    Snapshot TakeSnapshot();

protected:
    // Tells SDT to stop raising events here; once.
    void UnregisterFromSdt();
    // Hands a JOIN record back to SDT refused (or frees it when SDT is gone).
    void RefuseJoinRecord(std::uint32_t localMember, sdtrecvchancreate *request);

private:
    using LinkKey = std::tuple<std::uint32_t, std::uint32_t, std::int32_t, std::uint16_t>;
    struct SessionHash
    {
        std::size_t operator()(const CSDTSessionID &session) const;
    };
    static LinkKey MakeLinkKey(std::uint32_t local, const CSDTSessionID &remote);

    // A notify looked up under the lock and counted as in flight until the
    // call made outside the lock has returned.
    class NotifyCall;
    IACNConnectNotify *FindNotifyLocked(std::uint32_t handle) const;
    // Calls call(notify) for handle's notify, if any, outside the lock.
    template <typename Call> void NotifyHandle(std::uint32_t handle, Call call);

    bool CreateSessionInternal(std::uint32_t leader, std::uint32_t protocolIndex,
                               std::int32_t netIntf, CSDTSessionID &session,
                               std::uint32_t sharingKind,
                               const acnconnect::SharingValue &sharingValue, bool reciprocal,
                               const CSDTSessionID &remoteSession,
                               const SessionParamRecord &params);
    void Connected(std::uint32_t member, const CSDTSessionID &session);
    void ConnectFailure(std::uint32_t member, const CSDTSessionID &session, bool timedOut,
                        std::uint32_t reason, std::uint32_t detail);
    void ConnectionDropped(std::uint32_t member, const CSDTSessionID &session, std::uint32_t cause,
                           std::uint32_t reason);
    bool DropReciprocalMember(std::uint32_t member, const CSDTSessionID &session);
    void AnswerJoin(std::uint32_t localMember, sdtrecvchancreate *request);
    bool ScheduleRetry(bool reconnect, std::uint32_t member, const CSDTSessionID &session);
    void ReleaseLink(std::uint32_t localMember, const CSDTSessionID &session);
    // The reciprocal session answering remote for local, or an invalid id.
    CSDTSessionID LinkedReciprocal(std::uint32_t local, const CSDTSessionID &remote);

    // Under the lock.
    ConnSessionEntry *FindEntryLocked(const CSDTSessionID &session);
    bool HasRetryLocked(std::uint32_t member, const CSDTSessionID &session) const;
    void RemoveRetryLocked(std::uint32_t member, const CSDTSessionID &session);
    void ForgetSessionLocked(const CSDTSessionID &session);
    // Files entry in the share index after its members changed.
    void ReindexLocked(const ConnSessionEntry &entry);
    std::uint32_t CountMembersLocked(const ConnSessionEntry &entry);
    bool ShareableLocked(const ConnSessionEntry &entry, std::uint32_t leader, std::uint32_t member,
                         std::uint32_t protocolIndex, std::int32_t netIntf);

    bool m_running = false;
    bool m_registered = false;
    CDLInterface *m_log = nullptr;
    std::uint32_t m_logContext = 0;
    IDiscovery *m_discovery = nullptr;
    ISDT *m_sdt = nullptr;
    IDMP *m_dmp = nullptr;
    platform::RandomSource *m_random = nullptr;

    std::uint32_t m_nakRange = 25;
    std::uint32_t m_outOfSequenceLimit = 50;
    std::int32_t m_backBufferLimit = -1;
    acnconnect::RetryPolicy m_initialPolicy;
    std::uint32_t m_sharingKind = acnconnect::kShareByCount;
    acnconnect::SharingValue m_sharingValue = std::uint32_t(20);
    acnconnect::RetryPolicy m_defaultPolicy;
    acnconnect::DelayTable m_delays = acnconnect::kDefaultDelayTable;

    IACNConnectNotify *m_defaultNotify = nullptr;
    std::map<std::uint32_t, IACNConnectNotify *> m_notifies;
    // Calls in flight per notify. An entry is made under the engine lock
    // and never erased (one per notify ever called), so a call holds on to
    // its counter and ends without the engine lock.
    std::map<IACNConnectNotify *, std::atomic<std::int32_t>> m_notifyCallsInFlight;
    // RemoveNotify calls waiting for calls to end; a call that ends wakes
    // them only when there are any.
    std::atomic<std::int32_t> m_callWaiters{0};
    // RemoveNotify waits here for the calls in flight to end; taken after
    // the engine lock, never before it.
    LockRank::Ranked<std::mutex, LockRank::kConnectCallEnded> m_callEndedMutex;
    std::condition_variable m_callEnded;

    // Hashed: every event and every join looks its session up, and a
    // server holds thousands. Connect finds sessions in table order through
    // m_shareIndex, and a snapshot sorts them.
    std::unordered_map<CSDTSessionID, std::unique_ptr<ConnSessionEntry>, SessionHash> m_sessions;
    // The entries of m_sessions that Connect may share, kept with them.
    CSessionShareIndex m_shareIndex;
    std::map<LinkKey, MemberLink> m_links;
    std::list<RetryEntry> m_retries;
};
