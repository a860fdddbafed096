#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/base/CSDTSessionID.h"
#include "acn/sdt/ISDT.h"
#include "acn/sdt/SdtSessParams.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

class CDLInterface;
class IDiscovery;
class IDMP;

// The parameters of a new session as the connection manager hands them to
// ISDT::CreateSession.
struct SessionParamRecord
{
    // 1: SDT allocates a multicast address; 2: use the channel of session;
    // 0: no multicast address of its own (reciprocal sessions).
    std::uint32_t addressMode = 1;
    CSDTSessionID session;
    // Reliable wrappers kept for NAKs; -1 no limit.
    std::int32_t backBufferLimit = -1;
    std::uint8_t shareChannel = 0;
    std::uint8_t receiveFlag = 0;
    sdtsessparams params;

    // Every field but the channel parameters.
    bool SameShape(const SessionParamRecord &other) const
    {
        return addressMode == other.addressMode && session == other.session &&
               backBufferLimit == other.backBufferLimit && shareChannel == other.shareChannel &&
               receiveFlag == other.receiveFlag;
    }
    bool operator==(const SessionParamRecord &other) const
    {
        return SameShape(other) && params == other.params;
    }
    bool operator!=(const SessionParamRecord &other) const { return !(*this == other); }
};

namespace acnconnect {

// Retry policy modes: 0 while discovery lists the address as manual or
// discovered, 1 up to a limit, anything else (2) never.
constexpr std::uint32_t kRetryWhileListed = 0;
constexpr std::uint32_t kRetryToLimit = 1;
constexpr std::uint32_t kNeverRetry = 2;

// Sharing kinds: 0 and 1 never share (1 also shares the send channel), 2 up
// to a member count, 3 sessions made with one parameter record.
constexpr std::uint32_t kShareNever = 0;
constexpr std::uint32_t kShareNeverOwnChannel = 1;
constexpr std::uint32_t kShareByCount = 2;
constexpr std::uint32_t kShareByRecord = 3;

// Minimum and maximum delay of one retry, in seconds.
struct DelayRow
{
    std::uint16_t minSeconds = 0;
    std::uint16_t maxSeconds = 0;
    bool operator==(const DelayRow &o) const
    {
        return minSeconds == o.minSeconds && maxSeconds == o.maxSeconds;
    }
    bool operator!=(const DelayRow &o) const { return !(*this == o); }
};
constexpr std::size_t kDelayRowCount = 5;
using DelayTable = std::array<DelayRow, kDelayRowCount>;
constexpr DelayTable kDefaultDelayTable = {{{1, 2}, {1, 3}, {2, 5}, {5, 9}, {8, 10}}};

// A retry policy; the limit is only ever present with mode 1.
struct RetryPolicy
{
    std::uint32_t mode = kRetryWhileListed;
    std::optional<std::uint32_t> limit;
    bool operator==(const RetryPolicy &o) const { return mode == o.mode && limit == o.limit; }
    bool operator!=(const RetryPolicy &o) const { return !(*this == o); }
};

// The value of a sharing policy: a member count for kind 2, a record for
// kind 3, nothing otherwise.
using SharingValue = std::variant<std::monostate, std::uint32_t, SessionParamRecord>;

// Why a connection dropped (IACNConnectNotify::Reconnecting).
constexpr std::uint32_t kCauseLeft = 0;
constexpr std::uint32_t kCauseLost = 1;

// InitialConnectFail's level: no answer, a channel-level failure, a
// session-level CONNECT refusal.
constexpr std::uint32_t kLevelTimedOut = 0;
constexpr std::uint32_t kLevelChannel = 1;
constexpr std::uint32_t kLevelSession = 2;
constexpr std::uint32_t kChannelFailureReason = 42;

} // namespace acnconnect

// What the connection manager tells a local component. A limit pointer is
// null when the policy has none and is valid during the call only. Called
// on the manager's worker (events) or the tick thread (retries), never with
// the manager's lock held, so a handler may call the manager back.
class IACNConnectNotify
{
public:
    virtual ~IACNConnectNotify();
    virtual void AdHocSocketClosed(std::int32_t netIntf) = 0;
    virtual void FoundRemoteLeaderSession(const CID &sender, std::uint16_t channel,
                                          std::uint32_t protocol, const CIPAddr &source,
                                          const CIPAddr &destination) = 0;
    virtual void FoundRemoteMemberSession(const CID &sender, const CID &owner,
                                          std::uint16_t channel, std::uint16_t memberId,
                                          std::uint16_t reciprocal, std::uint32_t protocol,
                                          const CIPAddr &source, const CIPAddr &destination) = 0;
    virtual void ConnectSucceed(std::uint32_t member, const CSDTSessionID &session) = 0;
    virtual void InitialConnectFail(std::uint32_t member, const CSDTSessionID &session,
                                    std::uint32_t mode, const std::uint32_t *limit,
                                    std::uint32_t level, std::uint32_t reason,
                                    std::uint32_t detail) = 0;
    virtual void ConnectCycleFailed(std::uint32_t member, const CSDTSessionID &session,
                                    std::uint32_t mode, const std::uint32_t *limit) = 0;
    virtual void Reconnecting(std::uint32_t member, const CSDTSessionID &session,
                              std::uint32_t mode, const std::uint32_t *limit, std::uint32_t cause,
                              std::uint32_t reason) = 0;
    virtual void ReconnectSucceeded(std::uint32_t member, const CSDTSessionID &session) = 0;
    virtual void ReconnectFailed(std::uint32_t member, const CSDTSessionID &session,
                                 std::uint32_t mode, const std::uint32_t *limit) = 0;
    virtual void SocketFailed(const CSDTSessionID &session) = 0;
    // Answer with IACNConnect::AcceptConnect or IACNConnect::RefuseConnect.
    virtual void AcceptJoin(std::uint32_t localMember, const CSDTSessionID &session) = 0;
    virtual void LeaveQueried(std::uint32_t localMember, const CSDTSessionID &session) = 0;
    virtual void SocketFail(std::uint32_t localMember, const CSDTSessionID &session) = 0;
    virtual void LostSequence(std::uint32_t localMember, const CSDTSessionID &session,
                              std::uint32_t cause) = 0;
    virtual void SessionExpired(std::uint32_t localMember, const CSDTSessionID &session) = 0;
    virtual void ChannelParamsChanged(std::uint32_t localMember, const CSDTSessionID &session,
                                      const sdtsessparams &params) = 0;
};

// The connection manager: opens, shares and re-establishes SDT sessions for
// local components, answers remote leaders' JOINs, and turns SDT's session
// events into IACNConnectNotify calls. Every operation is safe from any
// thread; before Startup and after Shutdown they fail or do nothing.
class IACNConnect : public ISDTSessionNotify
{
public:
    ~IACNConnect() override;

    // Every 100 ms: sends the JOINs of the retries that are due.
    virtual void Tick() = 0;

    // The notify for handles without a registered one; null: none.
    virtual void SetDefaultNotify(IACNConnectNotify *notify) = 0;
    // A registration wins over the default, even a null one.
    virtual void RegisterNotify(std::uint32_t handle, IACNConnectNotify *notify) = 0;
    // Forgets the default and every registration; does not wait for calls
    // in flight, so it is safe inside a notification.
    virtual void ClearNotifies() = 0;
    // Forgets every registration of notify, and the default if it is
    // notify, then waits until no call to it is in flight (a call that the
    // caller itself is inside excepted), so notify may go once it returns.
    virtual void RemoveNotify(IACNConnectNotify *notify) = 0;

    virtual void SetSessionLimits(std::uint32_t nakRange, std::uint32_t outOfSequenceLimit,
                                  std::int32_t backBufferLimit) = 0;
    virtual void GetSessionLimits(std::uint32_t &nakRange, std::uint32_t &outOfSequenceLimit,
                                  std::int32_t &backBufferLimit) = 0;
    // The policy for members that have not connected yet. limit is kept
    // only with mode 1.
    virtual void SetReconnectPolicy(std::uint32_t mode, const std::uint32_t *limit) = 0;
    virtual void GetReconnectPolicy(acnconnect::RetryPolicy &policy) = 0;
    // value is kept only for kind 2 (a count) and kind 3 (a record).
    virtual void SetSessionSharing(std::uint32_t kind, const acnconnect::SharingValue &value) = 0;
    virtual void GetSessionSharing(std::uint32_t &kind, acnconnect::SharingValue &value) = 0;
    // Copied into every new session.
    virtual void SetDefaultConnectionPolicy(std::uint32_t mode, const std::uint32_t *limit) = 0;
    virtual void GetDefaultConnectionPolicy(acnconnect::RetryPolicy &policy) = 0;
    // False, keeping the old table, when a row's minimum exceeds its maximum.
    virtual bool SetDelayTable(const acnconnect::DelayTable &rows) = 0;
    virtual void GetDelayTable(acnconnect::DelayTable &rows) = 0;

    // A new session led by leader, never shared, without members; null
    // params: the default record.
    virtual bool CreateSession(std::uint32_t leader, std::uint32_t protocolIndex,
                               std::int32_t netIntf, CSDTSessionID &session,
                               const SessionParamRecord *params) = 0;
    // Sends a JOIN; null params leaves the channel parameters alone.
    virtual bool AddMember(const CSDTSessionID &session, std::uint32_t member,
                           const sdtsessparams *params) = 0;
    virtual bool ShareSession(std::uint32_t leader, std::uint32_t protocolIndex,
                              const CSDTSessionID &existing, CSDTSessionID &session) = 0;
    // Finds or opens a session for leader and adds member (none for -1).
    virtual bool Connect(std::uint32_t leader, std::uint32_t member, std::uint32_t protocolIndex,
                         std::int32_t netIntf, CSDTSessionID &session) = 0;
    // False, with no change, for a session not in the table.
    virtual bool GetConnectionPolicy(const CSDTSessionID &session,
                                     acnconnect::RetryPolicy &policy) = 0;
    virtual bool SetConnectionPolicy(const CSDTSessionID &session, std::uint32_t mode,
                                     const std::uint32_t *limit) = 0;
    virtual bool GetConnectionDelayTable(const CSDTSessionID &session,
                                         acnconnect::DelayTable &rows) = 0;
    virtual bool SetConnectionDelayTable(const CSDTSessionID &session,
                                         const acnconnect::DelayTable &rows) = 0;
    virtual void RemoveConnection(const CSDTSessionID &session, std::uint32_t member) = 0;
    virtual void DestroySession(const CSDTSessionID &session) = 0;

    // Answers of a local member of a remote leader's session.
    virtual bool AcceptConnect(std::uint32_t localMember, const CSDTSessionID &session) = 0;
    virtual void RefuseConnect(std::uint32_t localMember, const CSDTSessionID &session,
                               std::uint8_t reason) = 0;
    virtual void Disconnect(std::uint32_t localMember, const CSDTSessionID &session,
                            std::uint8_t reason) = 0;

    virtual bool Startup(CDLInterface *log, std::uint32_t logContext, IDiscovery *discovery,
                         ISDT *sdt, IDMP *dmp) = 0;
    virtual void Shutdown() = 0;
};

// The owner's view.
class IWinACNConnect : public IACNConnect
{
public:
    ~IWinACNConnect() override;
};

// Null when memory runs out. Delete after Shutdown.
IWinACNConnect *CreateACNConnect();
