#pragma once

#include "acn/base/CSDTSessionID.h"
#include "acn/component/CAcnBaseComponent.h"
#include "acn/component/CControllerSubscriptionList.h"
#include "acn/component/CDeviceSubscriptionList.h"
#include "acn/component/CMemberSessionList.h"
#include "acn/component/CPendingSubscriberList.h"
#include "acn/component/IProtocolComponent.h"
#include "acn/discovery/DiscoveryRecords.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class IACNConnect;
class IDiscovery;
class IDMP;
class IPropertyNotify;
class IProtocolComponentNotify;
class ISDT;

// The full local component: a device that serves properties through the
// application's handler and sends events to subscribers on two event
// sessions it leads, and a controller that connects to remote components
// and gets, sets and subscribes their properties. The application reaches
// it through IProtocolComponent and is reached through the notify object.
//
// Threads: DMP requests and results on its DMP proxy's worker, discovery
// events on its discovery proxy's worker, connection events on the
// connection manager's worker, everything else on the caller's thread.
// m_mutex keeps the event sessions, the reply set and the subscribe
// bookkeeping consistent between them.
class CAcnComponent : public CAcnBaseComponent, public IProtocolComponent
{
public:
    // Bytes of a get reply's value; the handler is told so.
    static constexpr std::uint32_t kReplyBufferSize = 1300;

    explicit CAcnComponent(CDLInterface *log);
    // A started component stops first.
    ~CAcnComponent() override;

    // --- CAcnBaseComponent ---------------------------------------------------
    // Also makes the two event sessions and takes the connection events of
    // its own handle. A failed start is undone as Stop undoes a started one.
    bool Start(const CID &cid, const DCID &dcid, const char *fctn, const char *uacn, CDefaultACN *stack,
               const std::int32_t *interfaces, std::int32_t interfaceCount, std::int32_t priority) override;
    // Idempotent, and refused (logged) when called from one of the
    // component's own callbacks, whose worker Stop would have to wait for.
    // The application hears of the member sessions left and the components
    // lost last, with no lock of the component held.
    void Stop() override;

    // --- IACNConnectNotify -------------------------------------------------------
    void ConnectSucceed(std::uint32_t member, const CSDTSessionID &session) override;
    void ConnectCycleFailed(std::uint32_t member, const CSDTSessionID &session, std::uint32_t mode,
                            const std::uint32_t *limit) override;
    void Reconnecting(std::uint32_t member, const CSDTSessionID &session, std::uint32_t mode,
                      const std::uint32_t *limit, std::uint32_t cause, std::uint32_t reason) override;
    void ReconnectSucceeded(std::uint32_t member, const CSDTSessionID &session) override;
    void ReconnectFailed(std::uint32_t member, const CSDTSessionID &session, std::uint32_t mode,
                         const std::uint32_t *limit) override;
    void SocketFailed(const CSDTSessionID &session) override;

    // --- IDMPNotify ------------------------------------------------------------------
    void GetPropFail(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                     std::uint32_t size, const std::uint8_t *data, bool reliable) override;
    void GetPropSucceed(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                        std::uint32_t size, const std::uint8_t *data, bool reliable) override;
    void SetPropFail(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                     std::uint32_t size, const std::uint8_t *data, bool reliable) override;
    void SubscribeSucceed(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address) override;
    void SubscribeReject(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address,
                         std::uint32_t size, const std::uint8_t *data) override;
    void Event(const CSDTSessionID &session, std::uint32_t sender, const DMPAddress &address, std::uint32_t size,
               const std::uint8_t *data, bool reliable) override;
    void GetPropRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address,
                        bool reliable) override;
    void SetPropRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address,
                        std::uint32_t size, const std::uint8_t *data, bool reliable) override;
    void SubscribeRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address) override;
    void UnsubscribeRequest(const CSDTSessionID &session, std::uint32_t local, const DMPAddress &address) override;

    // --- IDiscoveryNotify ------------------------------------------------------------
    void Added(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
               const CIPAddr *address, const void *data) override;
    void Discovered(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                    const CIPAddr *address, const void *data) override;
    void Inactive(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                  const CIPAddr *address, const void *data, bool wasDiscovered) override;
    // Discovery hands a removed component's handle to the next one it adds:
    // what the component knew under it goes.
    void Removed(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                 const CIPAddr *address, const void *data, bool wasDiscovered) override;

    // --- IDMPProxyNotify ---------------------------------------------------------------
    std::uint32_t GetPropertySize(std::uint32_t handle, const DMPAddress &address,
                                  std::uint32_t &dataType) override;
    void EndOfBatch(const CSDTSessionID &session, std::uint32_t local) override;

    // --- IProtocolComponent ------------------------------------------------------------
    bool SetNotify(IProtocolComponentNotify *notify) override;

    std::uint32_t SendEvent(const DMPAddress &address, std::uint32_t size, const std::uint8_t *data,
                            std::uint32_t dataType, bool reliable, bool flush) override;
    void FlushEvents() override;
    std::uint32_t GetSubscriptionCount(const CID &cid) override;

    void GetCID(CID &cid) override;
    void GetDCID(DCID &dcid) override;
    bool IsDiscovered(const CID &cid) override;
    bool GetComponentCID(std::uint32_t handle, CID &cid) override;
    bool GetComponentDCID(const CID &cid, DCID &dcid) override;
    bool GetComponentDCIDByHandle(std::uint32_t handle, DCID &dcid) override;
    bool GetHandle(const CID &cid, std::uint32_t &handle) override;
    bool GetDiscData(const CID &cid, std::string &fctn, std::string &uacn, std::string &dmpValues,
                     std::string &address) override;
    void GetDiscoveredComponents(std::set<CID> &components) override;
    std::uint32_t CountDiscovered() override;

    bool GetProperty(const CID &cid, const DMPAddress &address, bool flush) override;
    bool GetProperty(const CID &cid, std::uint32_t address, bool flush) override;
    bool SetProperty(const CID &cid, std::uint32_t address, std::uint32_t size, const std::uint8_t *data,
                     const DMPValueInfo *info, bool flush) override;
    bool Subscribe(const CID &cid, std::uint32_t address, bool flush) override;
    bool Unsubscribe(const CID &cid, std::uint32_t address, bool flush) override;
    bool FlushOutstandingRequests(const CID &cid) override;
    bool Connect(const CID &cid, std::uint32_t value1, std::uint32_t value2) override;
    bool Disconnect(const CID &cid, std::uint32_t value) override;

    bool SetUACN(const char *text) override;
    bool SetDMPValues(const char *text) override;

    // The two event sessions it leads; invalid while stopped.
    void GetEventSessions(CSDTSessionID &a, CSDTSessionID &b);

protected:
    // Marks the calling thread as inside one of this component's callbacks
    // for the scope's life; Stop refuses to run there. Derived classes put
    // one in the callbacks they replace.
    class CallbackScope
    {
    public:
        explicit CallbackScope(const CAcnComponent *owner);
        ~CallbackScope();
        CallbackScope(const CallbackScope &) = delete;
        CallbackScope &operator=(const CallbackScope &) = delete;

    private:
        friend class CAcnComponent;
        const CAcnComponent *m_owner;
        const CallbackScope *m_outer;
    };
    bool InOwnCallback() const;

    // --- subscriptions that wait for their subscriber's join --------------------
    // DMP can accept a subscription only for a member it knows, and SDT
    // counts a member before the connection manager tells DMP of it; so a
    // request waits, per subscriber and event session, until the join is
    // reported. The join accepts what waited, in the order asked; a failed
    // join or a lost member refuses it (reason 1) and drops each as its
    // unsubscribe would (UnsubscribeRequest, with the event session's
    // leader as local handle).
    //
    // The hook for components this object answers for besides itself (the
    // bridge's receivers): true when session is the event session of one of
    // them, whose joins are then handled as those of the own two. Called
    // without the component's lock held.
    virtual bool IsOtherEventSession(const CSDTSessionID &session);
    // Accepts on eventSession the subscription asked for on requestSession
    // once its leader is a member DMP knows there; until then it waits. The
    // caller has asked for the join.
    void AcceptWhenJoined(const CSDTSessionID &eventSession, const CSDTSessionID &requestSession,
                          const DMPAddress &address);
    // An unsubscribe: subscriber's requests for address that wait on an
    // event session local leads are refused now, not accepted later.
    void RefuseWaiting(std::uint32_t subscriber, std::uint32_t local, std::uint32_t address);
    // A controller that left local's sessions, or the component local that
    // went: their waiting requests go unanswered, nobody is left to hear.
    void ForgetWaiting(std::uint32_t subscriber, std::uint32_t local);
    void ForgetWaitingOn(std::uint32_t local);

    // Device-side list, for derived classes and tests.
    CDeviceSubscriptionList &DeviceSubscriptions() { return m_deviceSubscriptions; }
    CControllerSubscriptionList &ControllerSubscriptions() { return m_controllerSubscriptions; }
    CMemberSessionList &MemberSessions() { return m_memberSessions; }

private:
    using PendingRequest = std::pair<std::uint32_t, CPendingSubscriberList::Request>;

    IProtocolComponentNotify *Notify() const { return m_notify.load(); }
    IPropertyNotify *PropertyHandler() const;
    ISDT *Sdt() const;
    // The base's Connect is hidden by the controller's.
    IACNConnect *Connection() const;
    // Under m_mutex.
    bool IsOwnEventSession(const CSDTSessionID &session) const;
    enum class EventSessionKind { kNone, kOwn, kOther };
    EventSessionKind KindOf(const CSDTSessionID &session);
    bool LineWanted(std::int32_t level, std::uint32_t type) const;
    // The handle's CID through GetComponentCID (a derived class may answer
    // it), zero when not known.
    bool CidOf(std::uint32_t handle, CID &cid);

    // What a stop has to tell the application: the members whose sessions
    // it left and the discovered components it no longer knows, in that
    // order. Told once the lifecycle lock is given back, as the application
    // may take its own locks in these calls, and may stop or start the
    // component under them on another thread.
    struct StopNews
    {
        struct Lost
        {
            CID cid;
            DCID dcid;
            std::uint32_t handle;
        };
        IProtocolComponentNotify *notify = nullptr;
        std::vector<CID> disconnected;
        std::vector<Lost> lost;
    };
    // Under m_lifecycle.
    StopNews StopLocked();
    static void Tell(const StopNews &news);
    // Under m_mutex: accepts a member's subscription at once; false when
    // DMP cannot find the member yet, so that the request has to wait.
    bool AcceptNow(const CSDTSessionID &eventSession, std::uint32_t subscriber, const DMPAddress &address);
    // Takes out what waits for subscriber's join of eventSession.
    std::vector<PendingRequest> TakeWaiting(std::uint32_t subscriber, const CSDTSessionID &eventSession);
    // Rejects each request (reason 1) on the session that carried it.
    void RejectWaiting(const std::vector<PendingRequest> &requests);
    // Rejects each and drops it as its unsubscribe would. Not under m_mutex:
    // a derived class's unsubscribe takes its own locks.
    void RefuseAndDrop(const std::vector<PendingRequest> &requests);
    // Makes one event session with its retry policy; invalid on failure.
    bool CreateEventSession(CSDTSessionID &session);
    // The member session recorded for remote, compared with session: 0 no
    // entry, 1 the same, 2 another (logged).
    int MatchMemberSession(std::uint32_t remote, const CSDTSessionID &session);
    bool MemberSessionOf(const CID &cid, std::uint32_t &handle, CSDTSessionID &session);
    void DetachConnectionEvents();
    bool SetRecordText(const char *text, char (DMPDiscoveryRecord::*field)[DMPDiscoveryRecord::kTextSize]);

    static thread_local const CallbackScope *s_innermostScope;

    std::unique_ptr<std::uint8_t[]> m_replyBuffer;
    CDeviceSubscriptionList m_deviceSubscriptions;
    CControllerSubscriptionList m_controllerSubscriptions;
    CPendingSubscriberList m_pendingSubscribers;
    CMemberSessionList m_memberSessions;
    std::atomic<IProtocolComponentNotify *> m_notify{nullptr};

    // Serialises Start and Stop (the owner's and the facade's).
    LockRank::Ranked<std::mutex, LockRank::kComponentLifecycle> m_lifecycle;
    // Guards the two event sessions, the reply set and the discovered set,
    // and makes each subscribe, join, unsubscribe and session loss one step:
    // an accept is tried and, refused, queued before a join can look for
    // it. Refusals that drop a subscription run after it is let go, since a
    // derived class's unsubscribe takes that class's own locks, which are
    // held while it asks to accept.
    mutable LockRank::Ranked<std::mutex, LockRank::kComponent> m_mutex;
    CSDTSessionID m_eventSessionA;
    CSDTSessionID m_eventSessionB;
    // (session, local handle) pairs whose get replies wait for the end of
    // their batch.
    std::set<std::pair<CSDTSessionID, std::uint32_t>> m_queuedReplies;
    std::set<CID> m_discovered;
};
