#include "acn/sdt/CACNConnect.h"

#include "acn/base/AcnClock.h"
#include "acn/base/CDLInterface.h"
#include "acn/discovery/IDiscovery.h"
#include "acn/dmp/IDMP.h"
#include "acn/sdt/SdtRecvChanCreate.h"
#include "platform/RandomSource.h"

#include <algorithm>
#include <functional>
#include <mutex>

using namespace acnconnect;

namespace {

constexpr std::uint32_t kDmpProtocolIndex = 1;
constexpr std::int32_t kMaxModeZeroCounter = 5;
constexpr int kMaxDelayDraws = 1024;

// Holds the engine's lock for a scope, released on every path; unlock and
// lock let a scope call out in the middle.
class EngineGuard
{
public:
    explicit EngineGuard(CACNConnect &engine) : m_engine(engine) { lock(); }
    ~EngineGuard()
    {
        if (m_held)
            m_engine.Unlock();
    }
    EngineGuard(const EngineGuard &) = delete;
    EngineGuard &operator=(const EngineGuard &) = delete;
    void lock()
    {
        m_engine.Lock();
        m_held = true;
    }
    void unlock()
    {
        m_held = false;
        m_engine.Unlock();
    }

private:
    CACNConnect &m_engine;
    bool m_held = false;
};

const std::uint32_t *LimitOf(const RetryPolicy &policy)
{
    return policy.limit ? &*policy.limit : nullptr;
}

RetryPolicy MakePolicy(std::uint32_t mode, const std::uint32_t *limit)
{
    RetryPolicy policy;
    policy.mode = mode;
    if (mode == kRetryToLimit && limit)
        policy.limit = *limit;
    return policy;
}

bool ValidTable(const DelayTable &rows)
{
    return std::all_of(rows.begin(), rows.end(),
                       [](const DelayRow &row) { return row.minSeconds <= row.maxSeconds; });
}

// The calls this thread is inside, by engine and notify, innermost last:
// RemoveNotify from inside a notify's own call must not wait for that call,
// and one notify may serve two engines (two stacks in one process), whose
// calls must not stand in for each other's.
using EngineNotify = std::pair<const CACNConnect *, IACNConnectNotify *>;
thread_local std::vector<EngineNotify> t_callsOnThisThread;

} // namespace

class CACNConnect::NotifyCall
{
public:
    // Under the lock.
    NotifyCall(CACNConnect &engine, IACNConnectNotify *notify) : m_engine(engine), m_notify(notify)
    {
        if (!m_notify)
            return;
        m_inFlight = &m_engine.m_notifyCallsInFlight.try_emplace(m_notify, 0).first->second;
        m_inFlight->fetch_add(1, std::memory_order_relaxed);
        t_callsOnThisThread.emplace_back(&m_engine, m_notify);
    }
    NotifyCall(const NotifyCall &) = delete;
    NotifyCall &operator=(const NotifyCall &) = delete;
    // Without the lock.
    ~NotifyCall()
    {
        if (!m_notify)
            return;
        t_callsOnThisThread.pop_back();
        // Both this and the waiter's count come before the other's look
        // (sequentially consistent): either the waiter sees the call ended
        // or this sees the waiter and wakes it.
        m_inFlight->fetch_sub(1, std::memory_order_seq_cst);
        if (m_engine.m_callWaiters.load(std::memory_order_seq_cst) == 0)
            return;
        // Taking the mutex orders this wake-up after a waiter's check.
        { std::lock_guard ended(m_engine.m_callEndedMutex); }
        m_engine.m_callEnded.notify_all();
    }
    // The notify does its work on this thread (it may call back down), so
    // nothing of the stack may be held here.
    IACNConnectNotify *operator->() const
    {
        LockRank::AssertNoneHeld("the connection manager to its notify");
        return m_notify;
    }
    IACNConnectNotify *get() const { return m_notify; }
    explicit operator bool() const { return m_notify != nullptr; }

private:
    CACNConnect &m_engine;
    IACNConnectNotify *m_notify;
    std::atomic<std::int32_t> *m_inFlight = nullptr;
};

IACNConnectNotify::~IACNConnectNotify() = default;
IACNConnect::~IACNConnect() = default;
IWinACNConnect::~IWinACNConnect() = default;

CACNConnect::CACNConnect() = default;
CACNConnect::~CACNConnect() = default;

CACNConnect::LinkKey CACNConnect::MakeLinkKey(std::uint32_t local, const CSDTSessionID &remote)
{
    // The protocol index is left out: a JOIN's session carries none, the
    // later events carry their protocol's.
    return LinkKey(local, remote.GetLeader(), remote.GetInterface(), remote.GetSessionNumber());
}

std::size_t CACNConnect::SessionHash::operator()(const CSDTSessionID &session) const
{
    // Leaders and session numbers vary most; interface and protocol fill
    // the low bits.
    const std::uint64_t key = std::uint64_t(session.GetLeader()) << 32 ^
                              std::uint64_t(session.GetSessionNumber()) << 16 ^
                              std::uint64_t(std::uint32_t(session.GetInterface())) << 8 ^
                              std::uint64_t(session.GetProtocolIndex());
    return std::hash<std::uint64_t>()(key);
}

IACNConnectNotify *CACNConnect::FindNotifyLocked(std::uint32_t handle) const
{
    auto it = m_notifies.find(handle);
    return it != m_notifies.end() ? it->second : m_defaultNotify;
}

template <typename Call> void CACNConnect::NotifyHandle(std::uint32_t handle, Call call)
{
    EngineGuard guard(*this);
    NotifyCall notify(*this, FindNotifyLocked(handle));
    guard.unlock();
    if (notify)
        call(*notify.get());
}

CACNConnect::ConnSessionEntry *CACNConnect::FindEntryLocked(const CSDTSessionID &session)
{
    auto it = m_sessions.find(session);
    return it != m_sessions.end() ? it->second.get() : nullptr;
}

bool CACNConnect::HasRetryLocked(std::uint32_t member, const CSDTSessionID &session) const
{
    return std::any_of(m_retries.begin(), m_retries.end(), [&](const RetryEntry &entry) {
        return entry.member == member && entry.session == session;
    });
}

void CACNConnect::RemoveRetryLocked(std::uint32_t member, const CSDTSessionID &session)
{
    m_retries.remove_if([&](const RetryEntry &entry) {
        return entry.member == member && entry.session == session;
    });
}

void CACNConnect::ReindexLocked(const ConnSessionEntry &entry)
{
    m_shareIndex.Update(entry.session, entry.sharingKind, entry.sharingValue, entry.reciprocal,
                        entry.connected.size() + entry.joining.size());
}

void CACNConnect::ForgetSessionLocked(const CSDTSessionID &session)
{
    // A retry of a session that is gone would JOIN into nothing.
    m_retries.remove_if([&](const RetryEntry &entry) { return entry.session == session; });
    for (auto it = m_links.begin(); it != m_links.end();) {
        if (it->second.reciprocal == session)
            it = m_links.erase(it);
        else
            ++it;
    }
    auto entry = m_sessions.find(session);
    if (entry == m_sessions.end())
        return;
    m_shareIndex.Remove(session, entry->second->sharingKind, entry->second->sharingValue);
    m_sessions.erase(entry);
}

void CACNConnect::SetRandomSource(platform::RandomSource *random)
{
    EngineGuard guard(*this);
    m_random = random;
}

CACNConnect::Snapshot CACNConnect::TakeSnapshot()
{
    EngineGuard guard(*this);
    Snapshot snapshot;
    for (const auto &pair : m_sessions)
        snapshot.sessions.emplace(pair.first, *pair.second);
    for (const auto &pair : m_links) {
        CSDTSessionID remote(std::get<1>(pair.first), std::get<2>(pair.first),
                             CSDTSessionID::kNoProtocol, std::get<3>(pair.first));
        snapshot.linkKeys.emplace_back(std::get<0>(pair.first), remote);
        snapshot.links.push_back(pair.second);
    }
    snapshot.retries.assign(m_retries.begin(), m_retries.end());
    snapshot.notifies = m_notifies.size();
    snapshot.hasDefaultNotify = m_defaultNotify != nullptr;
    return snapshot;
}

// --- Lifecycle -------------------------------------------------------------

bool CACNConnect::Startup(CDLInterface *log, std::uint32_t logContext, IDiscovery *discovery,
                          ISDT *sdt, IDMP *dmp)
{
    if (!discovery || !sdt || !dmp)
        return false;
    {
        EngineGuard guard(*this);
        if (m_running)
            return true;
        m_log = log;
        m_logContext = logContext;
        m_discovery = discovery;
        m_sdt = sdt;
        m_dmp = dmp;
        m_running = true;
        m_registered = true;
    }
    sdt->SetSessionNotify(this, nullptr);
    if (log)
        log->Log(logContext, 5, kLogCategoryStack, 4, "CACNConnect Started");
    return true;
}

void CACNConnect::UnregisterFromSdt()
{
    ISDT *sdt = nullptr;
    {
        EngineGuard guard(*this);
        if (m_registered)
            sdt = m_sdt;
        m_registered = false;
    }
    if (sdt)
        sdt->SetSessionNotify(nullptr, nullptr);
}

void CACNConnect::Shutdown()
{
    UnregisterFromSdt();
    CDLInterface *log = nullptr;
    std::uint32_t logContext = 0;
    {
        EngineGuard guard(*this);
        if (!m_running)
            return;
        m_running = false;
        m_defaultNotify = nullptr;
        m_notifies.clear();
        m_sessions.clear();
        m_shareIndex.Clear();
        m_links.clear();
        m_retries.clear();
        m_sdt = nullptr;
        m_dmp = nullptr;
        m_discovery = nullptr;
        log = m_log;
        logContext = m_logContext;
        m_log = nullptr;
    }
    if (log)
        log->Log(logContext, 5, kLogCategoryStack, 4, "CACNConnect Stopped");
}

void CACNConnect::RefuseJoinRecord(std::uint32_t localMember, sdtrecvchancreate *request)
{
    ISDT *sdt = nullptr;
    {
        EngineGuard guard(*this);
        sdt = m_sdt;
    }
    if (sdt)
        sdt->RefuseJoin(localMember, request, 1);
    else
        delete request;
}

// --- Notifies and settings -------------------------------------------------

void CACNConnect::SetDefaultNotify(IACNConnectNotify *notify)
{
    EngineGuard guard(*this);
    if (m_running)
        m_defaultNotify = notify;
}

void CACNConnect::RegisterNotify(std::uint32_t handle, IACNConnectNotify *notify)
{
    EngineGuard guard(*this);
    if (m_running)
        m_notifies[handle] = notify;
}

void CACNConnect::ClearNotifies()
{
    EngineGuard guard(*this);
    m_defaultNotify = nullptr;
    m_notifies.clear();
}

void CACNConnect::RemoveNotify(IACNConnectNotify *notify)
{
    if (!notify)
        return;
    const auto own = static_cast<std::int32_t>(
        std::count(t_callsOnThisThread.begin(), t_callsOnThisThread.end(), EngineNotify(this, notify)));
    EngineGuard guard(*this);
    if (m_defaultNotify == notify)
        m_defaultNotify = nullptr;
    for (auto it = m_notifies.begin(); it != m_notifies.end();)
        it = it->second == notify ? m_notifies.erase(it) : std::next(it);
    // No new call can start now (that takes the engine lock); wait for
    // those already made. The count is read with the wait mutex held, after
    // this waiter is counted, and a call that ends after the read sees the
    // waiter and takes the wait mutex before it wakes us, so no wake-up is
    // lost.
    const auto it = m_notifyCallsInFlight.find(notify);
    if (it == m_notifyCallsInFlight.end())
        return;
    const std::atomic<std::int32_t> &inFlight = it->second;
    if (inFlight.load(std::memory_order_seq_cst) <= own)
        return;
    // Taken through the ranked lock, so the order is checked; the wait
    // itself needs the plain mutex it wraps.
    m_callEndedMutex.lock();
    std::unique_lock<std::mutex> wait(m_callEndedMutex.Underlying(), std::adopt_lock);
    guard.unlock();
    m_callWaiters.fetch_add(1, std::memory_order_seq_cst);
    m_callEnded.wait(wait, [&] { return inFlight.load(std::memory_order_seq_cst) <= own; });
    m_callWaiters.fetch_sub(1, std::memory_order_relaxed);
    wait.release();
    m_callEndedMutex.unlock();
}

void CACNConnect::SetSessionLimits(std::uint32_t nakRange, std::uint32_t outOfSequenceLimit,
                                   std::int32_t backBufferLimit)
{
    EngineGuard guard(*this);
    m_nakRange = nakRange;
    m_outOfSequenceLimit = outOfSequenceLimit;
    m_backBufferLimit = backBufferLimit;
}

void CACNConnect::GetSessionLimits(std::uint32_t &nakRange, std::uint32_t &outOfSequenceLimit,
                                   std::int32_t &backBufferLimit)
{
    EngineGuard guard(*this);
    nakRange = m_nakRange;
    outOfSequenceLimit = m_outOfSequenceLimit;
    backBufferLimit = m_backBufferLimit;
}

void CACNConnect::SetReconnectPolicy(std::uint32_t mode, const std::uint32_t *limit)
{
    EngineGuard guard(*this);
    m_initialPolicy = MakePolicy(mode, limit);
}

void CACNConnect::GetReconnectPolicy(RetryPolicy &policy)
{
    EngineGuard guard(*this);
    policy = m_initialPolicy;
}

void CACNConnect::SetSessionSharing(std::uint32_t kind, const SharingValue &value)
{
    EngineGuard guard(*this);
    m_sharingKind = kind;
    m_sharingValue = std::monostate();
    if (kind == kShareByCount && std::holds_alternative<std::uint32_t>(value))
        m_sharingValue = value;
    else if (kind == kShareByRecord && std::holds_alternative<SessionParamRecord>(value))
        m_sharingValue = value;
}

void CACNConnect::GetSessionSharing(std::uint32_t &kind, SharingValue &value)
{
    EngineGuard guard(*this);
    kind = m_sharingKind;
    value = m_sharingValue;
}

void CACNConnect::SetDefaultConnectionPolicy(std::uint32_t mode, const std::uint32_t *limit)
{
    EngineGuard guard(*this);
    m_defaultPolicy = MakePolicy(mode, limit);
}

void CACNConnect::GetDefaultConnectionPolicy(RetryPolicy &policy)
{
    EngineGuard guard(*this);
    policy = m_defaultPolicy;
}

bool CACNConnect::SetDelayTable(const DelayTable &rows)
{
    // A row with its minimum above its maximum would never yield a delay.
    if (!ValidTable(rows))
        return false;
    EngineGuard guard(*this);
    m_delays = rows;
    return true;
}

void CACNConnect::GetDelayTable(DelayTable &rows)
{
    EngineGuard guard(*this);
    rows = m_delays;
}

bool CACNConnect::GetConnectionPolicy(const CSDTSessionID &session, RetryPolicy &policy)
{
    EngineGuard guard(*this);
    const ConnSessionEntry *entry = FindEntryLocked(session);
    if (!entry)
        return false;
    policy = entry->policy;
    return true;
}

bool CACNConnect::SetConnectionPolicy(const CSDTSessionID &session, std::uint32_t mode,
                                      const std::uint32_t *limit)
{
    EngineGuard guard(*this);
    ConnSessionEntry *entry = FindEntryLocked(session);
    if (!entry)
        return false;
    entry->policy = MakePolicy(mode, limit);
    return true;
}

bool CACNConnect::GetConnectionDelayTable(const CSDTSessionID &session, DelayTable &rows)
{
    EngineGuard guard(*this);
    const ConnSessionEntry *entry = FindEntryLocked(session);
    if (!entry)
        return false;
    rows = entry->delays;
    return true;
}

bool CACNConnect::SetConnectionDelayTable(const CSDTSessionID &session, const DelayTable &rows)
{
    if (!ValidTable(rows))
        return false;
    EngineGuard guard(*this);
    ConnSessionEntry *entry = FindEntryLocked(session);
    if (!entry)
        return false;
    entry->delays = rows;
    return true;
}

// --- Sessions and members --------------------------------------------------

bool CACNConnect::CreateSessionInternal(std::uint32_t leader, std::uint32_t protocolIndex,
                                        std::int32_t netIntf, CSDTSessionID &session,
                                        std::uint32_t sharingKind, const SharingValue &sharingValue,
                                        bool reciprocal, const CSDTSessionID &remoteSession,
                                        const SessionParamRecord &params)
{
    SessionParamRecord record = params;
    if (sharingKind == kShareByRecord && std::holds_alternative<SessionParamRecord>(sharingValue))
        record = std::get<SessionParamRecord>(sharingValue);
    if (sharingKind == kShareNeverOwnChannel || reciprocal) {
        record.addressMode = 0;
        record.shareChannel = 1;
    }

    ISDT *sdt = nullptr;
    IDMP *dmp = nullptr;
    std::uint32_t outOfSequence = 0;
    std::uint32_t nakRange = 0;
    {
        EngineGuard guard(*this);
        if (!m_running)
            return false;
        sdt = m_sdt;
        dmp = m_dmp;
        outOfSequence = m_outOfSequenceLimit;
        nakRange = m_nakRange;
    }
    if (!sdt->CreateSession(leader, netIntf, protocolIndex, session, record.addressMode,
                            record.addressMode == 2 ? &record.session : nullptr, record.params,
                            record.backBufferLimit, record.shareChannel != 0, outOfSequence,
                            nakRange, record.receiveFlag != 0))
        return false;

    auto entry = std::make_unique<ConnSessionEntry>();
    entry->session = session;
    entry->sharingKind = sharingKind;
    entry->sharingValue = sharingValue;
    entry->reciprocal = reciprocal;
    entry->remoteSession = remoteSession;
    {
        EngineGuard guard(*this);
        // A session SDT made but the table already holds stays SDT's.
        if (!m_running || m_sessions.count(session))
            return false;
        entry->policy = m_defaultPolicy;
        entry->delays = m_delays;
        ReindexLocked(*entry);
        m_sessions.emplace(session, std::move(entry));
    }
    if (protocolIndex == kDmpProtocolIndex)
        dmp->AddLeaderSession(session);
    return true;
}

bool CACNConnect::CreateSession(std::uint32_t leader, std::uint32_t protocolIndex,
                                std::int32_t netIntf, CSDTSessionID &session,
                                const SessionParamRecord *params)
{
    const SessionParamRecord record = params ? *params : SessionParamRecord();
    return CreateSessionInternal(leader, protocolIndex, netIntf, session, kShareNever,
                                 std::monostate(), false, CSDTSessionID(), record);
}

bool CACNConnect::AddMember(const CSDTSessionID &session, std::uint32_t member,
                            const sdtsessparams *params)
{
    if (member == sdt::kNoComponent)
        return false;
    ISDT *sdt = nullptr;
    {
        EngineGuard guard(*this);
        if (!m_running)
            return false;
        ConnSessionEntry *entry = FindEntryLocked(session);
        if (entry) {
            auto it = entry->connected.find(member);
            if (it != entry->connected.end() && it->second != -1)
                entry->connected.erase(it);
        }
        RemoveRetryLocked(member, session);
        if (!entry)
            return false;
        entry->joining[member] = -1;
        ReindexLocked(*entry);
        // The remote leader joins a reciprocal session by itself.
        if (entry->reciprocal)
            return true;
        sdt = m_sdt;
    }
    if (!sdt->AddMember(member, session)) {
        EngineGuard guard(*this);
        if (ConnSessionEntry *entry = FindEntryLocked(session)) {
            entry->joining.erase(member);
            ReindexLocked(*entry);
        }
        return false;
    }
    if (params)
        sdt->SetChannelParams(session, *params, member);
    return true;
}

bool CACNConnect::ShareSession(std::uint32_t leader, std::uint32_t protocolIndex,
                               const CSDTSessionID &existing, CSDTSessionID &session)
{
    ISDT *sdt = nullptr;
    {
        EngineGuard guard(*this);
        if (!m_running)
            return false;
        sdt = m_sdt;
    }
    if (!sdt->ShareSession(leader, protocolIndex, existing, session))
        return false;
    {
        EngineGuard guard(*this);
        if (!m_running || m_sessions.count(session))
            return false;
        auto entry = std::make_unique<ConnSessionEntry>();
        entry->session = session;
        entry->policy.mode = kNeverRetry;
        entry->delays = m_delays;
        ReindexLocked(*entry);
        m_sessions.emplace(session, std::move(entry));
    }
    if (existing.GetLeader() != CSDTSessionID::kNoLeader)
        return AddMember(session, existing.GetLeader(), nullptr);
    return true;
}

std::uint32_t CACNConnect::CountMembersLocked(const ConnSessionEntry &entry)
{
    const std::int32_t connected = entry.connected.empty() ? m_sdt->GetMemberCount(entry.session)
                                                           : std::int32_t(entry.connected.size());
    const std::int32_t joining = entry.joining.empty() ? m_sdt->GetJoiningMemberCount(entry.session)
                                                       : std::int32_t(entry.joining.size());
    return std::uint32_t(std::max(connected, 0)) + std::uint32_t(std::max(joining, 0));
}

bool CACNConnect::ShareableLocked(const ConnSessionEntry &entry, std::uint32_t leader,
                                  std::uint32_t member, std::uint32_t protocolIndex,
                                  std::int32_t netIntf)
{
    const CSDTSessionID &session = entry.session;
    if (session.GetLeader() != leader || session.GetInterface() != netIntf ||
        session.GetProtocolIndex() != protocolIndex || entry.reciprocal)
        return false;
    // Compared with what a new session would get now.
    if (entry.sharingKind != m_sharingKind || entry.policy != m_defaultPolicy ||
        entry.delays != m_delays)
        return false;
    if (m_sharingKind == kShareByCount) {
        if (entry.sharingValue != m_sharingValue ||
            !std::holds_alternative<std::uint32_t>(m_sharingValue))
            return false;
        if (CountMembersLocked(entry) >= std::get<std::uint32_t>(m_sharingValue))
            return false;
    } else if (m_sharingKind == kShareByRecord) {
        if (!std::holds_alternative<SessionParamRecord>(m_sharingValue) ||
            !std::holds_alternative<SessionParamRecord>(entry.sharingValue))
            return false;
        const SessionParamRecord &mine = std::get<SessionParamRecord>(m_sharingValue);
        if (!mine.SameShape(std::get<SessionParamRecord>(entry.sharingValue)))
            return false;
        sdtsessparams actual;
        if (!m_sdt->GetChannelParams(session, actual, session.GetLeader()) || actual != mine.params)
            return false;
    } else if (entry.sharingValue != m_sharingValue) {
        return false;
    }
    return !m_sdt->IsMember(member, session);
}

bool CACNConnect::Connect(std::uint32_t leader, std::uint32_t member, std::uint32_t protocolIndex,
                          std::int32_t netIntf, CSDTSessionID &session)
{
    session = CSDTSessionID();
    std::uint32_t kind = kShareNever;
    SharingValue value;
    bool found = false;
    {
        EngineGuard guard(*this);
        if (!m_running)
            return false;
        kind = m_sharingKind;
        value = m_sharingValue;
        if (kind != kShareNever && kind != kShareNeverOwnChannel) {
            for (const CSDTSessionID &candidate :
                 m_shareIndex.Candidates(leader, netIntf, protocolIndex, kind, value)) {
                const ConnSessionEntry *entry = FindEntryLocked(candidate);
                if (entry && ShareableLocked(*entry, leader, member, protocolIndex, netIntf)) {
                    session = candidate;
                    found = true;
                    break;
                }
            }
        }
    }
    if (!found && !CreateSessionInternal(leader, protocolIndex, netIntf, session, kind, value,
                                         false, CSDTSessionID(), SessionParamRecord()))
        return false;
    if (member == sdt::kNoComponent)
        return true;
    return AddMember(session, member, nullptr);
}

void CACNConnect::RemoveConnection(const CSDTSessionID &session, std::uint32_t member)
{
    ISDT *sdt = nullptr;
    IDMP *dmp = nullptr;
    bool inTable = false;
    {
        EngineGuard guard(*this);
        if (!m_running)
            return;
        sdt = m_sdt;
        dmp = m_dmp;
        if (ConnSessionEntry *entry = FindEntryLocked(session)) {
            inTable = true;
            entry->connected.erase(member);
            entry->joining.erase(member);
            ReindexLocked(*entry);
        }
        RemoveRetryLocked(member, session);
    }
    if (session.GetProtocolIndex() == kDmpProtocolIndex)
        dmp->RemoveMember(session, member);
    if (inTable)
        sdt->RemoveMember(member, session);
}

void CACNConnect::DestroySession(const CSDTSessionID &session)
{
    ISDT *sdt = nullptr;
    IDMP *dmp = nullptr;
    bool inTable = false;
    {
        EngineGuard guard(*this);
        if (!m_running)
            return;
        sdt = m_sdt;
        dmp = m_dmp;
        inTable = m_sessions.count(session) != 0;
        ForgetSessionLocked(session);
    }
    if (session.GetProtocolIndex() == kDmpProtocolIndex)
        dmp->RemoveLeaderSession(session);
    if (inTable)
        sdt->DestroySession(session);
}

bool CACNConnect::AcceptConnect(std::uint32_t localMember, const CSDTSessionID &session)
{
    ISDT *sdt = nullptr;
    IDMP *dmp = nullptr;
    {
        EngineGuard guard(*this);
        if (!m_running)
            return false;
        sdt = m_sdt;
        dmp = m_dmp;
    }
    const std::uint32_t protocol = session.GetProtocolIndex();
    if (protocol == kDmpProtocolIndex)
        dmp->AddMemberSession(session, localMember);
    if (!sdt->AcceptConnect(localMember, session)) {
        if (protocol == kDmpProtocolIndex)
            dmp->RemoveMemberSession(session, localMember);
        return false;
    }
    if (protocol >= 1 && protocol < sdt::kProtocolIndexCount) {
        EngineGuard guard(*this);
        auto it = m_links.find(MakeLinkKey(localMember, session));
        if (it != m_links.end())
            it->second.flags[protocol] = 1;
    }
    return true;
}

void CACNConnect::RefuseConnect(std::uint32_t localMember, const CSDTSessionID &session,
                                std::uint8_t reason)
{
    ISDT *sdt = nullptr;
    {
        EngineGuard guard(*this);
        if (!m_running)
            return;
        sdt = m_sdt;
    }
    sdt->RefuseConnect(localMember, session, reason);
    ReleaseLink(localMember, session);
}

void CACNConnect::Disconnect(std::uint32_t localMember, const CSDTSessionID &session,
                             std::uint8_t reason)
{
    ISDT *sdt = nullptr;
    IDMP *dmp = nullptr;
    {
        EngineGuard guard(*this);
        if (!m_running)
            return;
        sdt = m_sdt;
        dmp = m_dmp;
    }
    if (session.GetProtocolIndex() == kDmpProtocolIndex)
        dmp->RemoveMemberSession(session, localMember);
    sdt->Disconnect(localMember, session, reason);
    ReleaseLink(localMember, session);
}

void CACNConnect::ReleaseLink(std::uint32_t localMember, const CSDTSessionID &session)
{
    CSDTSessionID reciprocal;
    {
        EngineGuard guard(*this);
        auto it = m_links.find(MakeLinkKey(localMember, session));
        if (it == m_links.end())
            return;
        MemberLink &link = it->second;
        const std::uint32_t protocol = session.GetProtocolIndex();
        if (protocol == sdt::kAllProtocolIndexes)
            std::fill(std::begin(link.flags), std::end(link.flags), 0);
        else if (protocol < sdt::kProtocolIndexCount)
            link.flags[protocol] = 0;
        if (std::any_of(std::begin(link.flags), std::end(link.flags),
                        [](std::uint8_t f) { return f != 0; }))
            return;
        reciprocal = link.reciprocal;
    }
    if (reciprocal.IsValid())
        DropReciprocalMember(session.GetLeader(), reciprocal);
}

CSDTSessionID CACNConnect::LinkedReciprocal(std::uint32_t local, const CSDTSessionID &remote)
{
    EngineGuard guard(*this);
    auto it = m_links.find(MakeLinkKey(local, remote));
    return it != m_links.end() ? it->second.reciprocal : CSDTSessionID();
}

// --- Events ----------------------------------------------------------------

void CACNConnect::AdHocSocketClosed(void *, std::int32_t netIntf)
{
    NotifyHandle(sdt::kNoComponent,
                 [&](IACNConnectNotify &notify) { notify.AdHocSocketClosed(netIntf); });
}

void CACNConnect::FoundRemoteLeaderSession(void *, const CID &sender, std::uint16_t channel,
                                           std::uint32_t protocol, const CIPAddr &source,
                                           const CIPAddr &destination)
{
    NotifyHandle(sdt::kNoComponent, [&](IACNConnectNotify &notify) {
        notify.FoundRemoteLeaderSession(sender, channel, protocol, source, destination);
    });
}

void CACNConnect::FoundRemoteMemberSession(void *, const CID &sender, const CID &owner,
                                           std::uint16_t channel, std::uint16_t memberId,
                                           std::uint16_t reciprocal, std::uint32_t protocol,
                                           const CIPAddr &source, const CIPAddr &destination)
{
    NotifyHandle(sdt::kNoComponent, [&](IACNConnectNotify &notify) {
        notify.FoundRemoteMemberSession(sender, owner, channel, memberId, reciprocal, protocol,
                                        source, destination);
    });
}

void CACNConnect::SessionSocketFailed(void *, const CSDTSessionID &session)
{
    NotifyHandle(session.GetLeader(),
                 [&](IACNConnectNotify &notify) { notify.SocketFailed(session); });
}

void CACNConnect::ConnectAccepted(void *, std::uint32_t member, const CSDTSessionID &session)
{
    Connected(member, session);
}

void CACNConnect::ConnectFailed(void *, std::uint32_t member, const CSDTSessionID &session,
                                std::uint8_t reason, std::uint32_t detail)
{
    ConnectFailure(member, session, false, reason, detail);
}

void CACNConnect::ConnectTimedOut(void *, std::uint32_t member, const CSDTSessionID &session)
{
    ConnectFailure(member, session, true, 1, 1);
}

void CACNConnect::MemberLeft(void *, std::uint32_t member, const CSDTSessionID &session,
                             std::uint8_t reason)
{
    ConnectionDropped(member, session, kCauseLeft, reason);
}

void CACNConnect::MemberLost(void *, std::uint32_t member, const CSDTSessionID &session)
{
    ConnectionDropped(member, session, kCauseLost, 1);
}

void CACNConnect::SocketFail(void *, std::uint32_t localMember, const CSDTSessionID &session)
{
    NotifyHandle(localMember,
                 [&](IACNConnectNotify &notify) { notify.SocketFail(localMember, session); });
}

void CACNConnect::LostSequence(void *, std::uint32_t localMember, const CSDTSessionID &session,
                               std::uint32_t cause)
{
    NotifyHandle(localMember, [&](IACNConnectNotify &notify) {
        notify.LostSequence(localMember, session, cause);
    });
}

void CACNConnect::ChannelExpired(void *, std::uint32_t localMember, const CSDTSessionID &session)
{
    NotifyHandle(localMember,
                 [&](IACNConnectNotify &notify) { notify.SessionExpired(localMember, session); });
}

void CACNConnect::JoinRequest(void *, std::uint32_t localMember, sdtrecvchancreate *request)
{
    AnswerJoin(localMember, request);
}

void CACNConnect::MemberChannelClosed(void *, std::uint32_t localMember,
                                      const CSDTSessionID &session)
{
    const CSDTSessionID reciprocal = LinkedReciprocal(localMember, session);
    if (reciprocal.IsValid())
        DropReciprocalMember(session.GetLeader(), reciprocal);
}

void CACNConnect::SessionJoined(void *, std::uint32_t localMember, const CSDTSessionID &session)
{
    NotifyHandle(localMember,
                 [&](IACNConnectNotify &notify) { notify.AcceptJoin(localMember, session); });
}

void CACNConnect::LeaveQueried(void *, std::uint32_t localMember, const CSDTSessionID &session)
{
    NotifyHandle(localMember,
                 [&](IACNConnectNotify &notify) { notify.LeaveQueried(localMember, session); });
}

void CACNConnect::ChannelParamsReceived(void *, std::uint32_t localMember,
                                        const CSDTSessionID &session, const sdtsessparams &params)
{
    const CSDTSessionID reciprocal = LinkedReciprocal(localMember, session);
    EngineGuard guard(*this);
    ISDT *sdt = m_sdt;
    NotifyCall notify(*this, FindNotifyLocked(localMember));
    guard.unlock();
    // Where the reciprocal shares its channel with a session the leader has
    // joined, our copy reaches the leader as new parameters of that session,
    // and its manager copies them back: copying only what differs ends that
    // exchange after one round.
    sdtsessparams current;
    if (reciprocal.IsValid() && sdt &&
        !(sdt->GetChannelParams(reciprocal, current, session.GetLeader()) && current == params))
        sdt->SetChannelParams(reciprocal, params, session.GetLeader());
    if (notify)
        notify->ChannelParamsChanged(localMember, session, params);
}

void CACNConnect::Connected(std::uint32_t member, const CSDTSessionID &session)
{
    bool inTable = false;
    bool reconnection = false;
    IDMP *dmp = nullptr;
    RetryPolicy initial;
    EngineGuard guard(*this);
    if (!m_running)
        return;
    dmp = m_dmp;
    initial = m_initialPolicy;
    if (ConnSessionEntry *entry = FindEntryLocked(session)) {
        inTable = true;
        entry->joining.erase(member);
        auto it = entry->connected.find(member);
        if (it == entry->connected.end()) {
            entry->connected.emplace(member, -1);
        } else {
            reconnection = it->second != -1;
            it->second = -1;
        }
        ReindexLocked(*entry);
        RemoveRetryLocked(member, session);
    }
    NotifyCall notify(*this, FindNotifyLocked(session.GetLeader()));
    guard.unlock();

    if (inTable) {
        if (reconnection) {
            if (notify)
                notify->ReconnectSucceeded(member, session);
            return;
        }
        // DMP has to know the member whether or not anyone listens.
        if (session.GetProtocolIndex() == kDmpProtocolIndex)
            dmp->AddMember(session, member);
        if (notify)
            notify->ConnectSucceed(member, session);
        return;
    }
    RemoveConnection(session, member);
    if (notify)
        notify->ConnectCycleFailed(member, session, initial.mode, LimitOf(initial));
}

void CACNConnect::ConnectFailure(std::uint32_t member, const CSDTSessionID &session, bool timedOut,
                                 std::uint32_t reason, std::uint32_t detail)
{
    if (DropReciprocalMember(member, session))
        return;
    bool joining = false;
    {
        EngineGuard guard(*this);
        if (!m_running)
            return;
        if (const ConnSessionEntry *entry = FindEntryLocked(session))
            joining = entry->joining.count(member) != 0;
    }
    if (!ScheduleRetry(!joining, member, session))
        return;

    std::uint32_t level = kLevelSession;
    if (timedOut)
        level = kLevelTimedOut;
    else if (reason == kChannelFailureReason)
        level = kLevelChannel;
    EngineGuard guard(*this);
    const RetryPolicy initial = m_initialPolicy;
    NotifyCall notify(*this, FindNotifyLocked(session.GetLeader()));
    guard.unlock();
    if (notify)
        notify->InitialConnectFail(member, session, initial.mode, LimitOf(initial), level, reason,
                                   detail);
}

void CACNConnect::ConnectionDropped(std::uint32_t member, const CSDTSessionID &session,
                                    std::uint32_t cause, std::uint32_t reason)
{
    ISDT *sdt = nullptr;
    {
        EngineGuard guard(*this);
        if (!m_running || HasRetryLocked(member, session))
            return;
        sdt = m_sdt;
    }
    sdt->RemoveMember(member, session);
    if (DropReciprocalMember(member, session))
        return;
    {
        EngineGuard guard(*this);
        const ConnSessionEntry *entry = FindEntryLocked(session);
        if (entry) {
            const RetryPolicy policy = entry->policy;
            NotifyCall notify(*this, FindNotifyLocked(session.GetLeader()));
            guard.unlock();
            if (notify)
                notify->Reconnecting(member, session, policy.mode, LimitOf(policy), cause, reason);
        }
    }
    ScheduleRetry(true, member, session);
}

bool CACNConnect::DropReciprocalMember(std::uint32_t member, const CSDTSessionID &session)
{
    bool destroy = false;
    {
        EngineGuard guard(*this);
        ConnSessionEntry *entry = FindEntryLocked(session);
        if (!entry || !entry->reciprocal)
            return false;
        entry->connected.erase(member);
        if (entry->connected.empty()) {
            destroy = true;
            m_links.erase(MakeLinkKey(session.GetLeader(), entry->remoteSession));
        }
    }
    if (destroy)
        DestroySession(session);
    return true;
}

void CACNConnect::AnswerJoin(std::uint32_t localMember, sdtrecvchancreate *request)
{
    ISDT *sdt = nullptr;
    SessionParamRecord record;
    std::uint32_t outOfSequence = 0;
    std::uint32_t nakRange = 0;
    CSDTSessionID reciprocal;
    bool reused = false;
    const CSDTSessionID remote = request->session;
    const std::uint32_t remoteLeader = remote.GetLeader();
    const LinkKey key = MakeLinkKey(localMember, remote);
    {
        EngineGuard guard(*this);
        sdt = m_sdt;
        outOfSequence = m_outOfSequenceLimit;
        nakRange = m_nakRange;
        record.backBufferLimit = m_backBufferLimit;
        auto it = m_links.find(key);
        if (m_running && it != m_links.end() && m_sessions.count(it->second.reciprocal)) {
            reciprocal = it->second.reciprocal;
            reused = true;
        }
    }
    if (!sdt) {
        // Nobody left to hand the record back to.
        delete request;
        return;
    }
    record.params = request->params;

    bool opened = reused;
    if (!reused) {
        opened = CreateSessionInternal(localMember, 0, remote.GetInterface(), reciprocal,
                                       kShareNever, std::monostate(), true, remote, record);
        if (opened) {
            EngineGuard guard(*this);
            if (ConnSessionEntry *entry = FindEntryLocked(reciprocal)) {
                entry->joining[remoteLeader] = -1;
                MemberLink link;
                link.reciprocal = reciprocal;
                m_links[key] = link;
            } else {
                opened = false;
            }
        }
        if (!opened && reciprocal.IsValid())
            DropReciprocalMember(remoteLeader, reciprocal);
    }
    if (!opened) {
        sdt->RefuseJoin(localMember, request, 1);
        return;
    }
    // SDT owns the record again from here, whatever it answers.
    if (sdt->AcceptJoin(localMember, request, outOfSequence, nakRange, reciprocal)) {
        EngineGuard guard(*this);
        if (ConnSessionEntry *entry = FindEntryLocked(reciprocal)) {
            entry->joining.erase(remoteLeader);
            entry->connected[remoteLeader] = -1;
        }
        return;
    }
    if (!reused) {
        {
            EngineGuard guard(*this);
            m_links.erase(key);
        }
        DestroySession(reciprocal);
    }
}

// --- Retries ---------------------------------------------------------------

std::uint32_t CACNConnect::GetDelay(std::int32_t count, const DelayTable &rows)
{
    std::size_t index = 0;
    if (count >= 3)
        index = 4;
    else if (count >= 0)
        index = std::size_t(count) + 1;
    std::uint32_t minMs = std::uint32_t(rows[index].minSeconds) * 1000;
    std::uint32_t maxMs = std::uint32_t(rows[index].maxSeconds) * 1000;
    if (minMs == 0)
        minMs = 500;
    if (maxMs == 0)
        maxMs = 500;

    platform::RandomSource *random = nullptr;
    CDLInterface *log = nullptr;
    std::uint32_t logContext = 0;
    {
        EngineGuard guard(*this);
        random = m_random ? m_random : &platform::RandomSource::system();
        log = m_log;
        logContext = m_logContext;
    }
    std::uint32_t delay = minMs;
    // Tables are checked on the way in, so min <= max and any fair source
    // ends the loop within a few dozen draws; a source stuck outside the
    // row still gets a delay inside it.
    if (minMs < maxMs) {
        std::uint32_t r = 0;
        bool drawn = false;
        for (int attempt = 0; attempt < kMaxDelayDraws && !drawn; ++attempt) {
            r = std::uint32_t(random->draw());
            if (r >= minMs && r <= maxMs) {
                delay = r;
                drawn = true;
            } else if (r + minMs <= maxMs) {
                delay = minMs + r;
                drawn = true;
            }
        }
        if (!drawn)
            delay = minMs + r % (maxMs - minMs + 1);
    }
    if (log)
        log->Log(logContext, 4, 1, 4, "ACNConnect::GetDelay: count %i, wait %d ms", count,
                 int(delay));
    return delay;
}

bool CACNConnect::ScheduleRetry(bool reconnect, std::uint32_t member, const CSDTSessionID &session)
{
    IDiscovery *discovery = nullptr;
    {
        EngineGuard guard(*this);
        if (!m_running)
            return false;
        discovery = m_discovery;
    }
    AddressState state = AddressState::Expired;
    if (!discovery->GetAddressState(member, session.GetProtocolIndex(), session.GetInterface(),
                                    state))
        state = AddressState::Expired;

    bool queued = false;
    bool first = false;
    bool found = false;
    RetryPolicy policy;
    policy.mode = kNeverRetry;
    RetryPolicy initial;
    {
        EngineGuard guard(*this);
        initial = m_initialPolicy;
        ConnSessionEntry *entry = FindEntryLocked(session);
        if (entry && entry->reciprocal)
            return false;
        if (entry) {
            found = true;
            policy = reconnect ? entry->policy : m_initialPolicy;
            auto &members = reconnect ? entry->connected : entry->joining;
            auto counter = members.find(member);
            if (HasRetryLocked(member, session)) {
                queued = true;
            } else if (counter != members.end()) {
                std::int32_t &count = counter->second;
                bool retry = false;
                std::int32_t next = count;
                if (policy.mode == kRetryWhileListed) {
                    first = !reconnect && count < 0;
                    retry = IsActiveState(state);
                    next = std::min(count + 1, kMaxModeZeroCounter);
                } else if (policy.mode == kRetryToLimit && policy.limit) {
                    first = !reconnect && count < 0;
                    retry = count < std::int64_t(*policy.limit);
                    next = count + 1;
                }
                if (retry) {
                    const DelayTable delays = entry->delays;
                    const std::int32_t used = count;
                    count = next;
                    guard.unlock();
                    // GetDelay draws and logs outside the lock.
                    const std::uint32_t delay = GetDelay(used, delays);
                    guard.lock();
                    if (m_running && m_sessions.count(session) &&
                        !HasRetryLocked(member, session)) {
                        RetryEntry retryEntry;
                        retryEntry.reconnect = reconnect;
                        retryEntry.member = member;
                        retryEntry.session = session;
                        retryEntry.delayMs = delay;
                        retryEntry.due = GetClockMs() + delay;
                        m_retries.push_back(retryEntry);
                    }
                    queued = true;
                }
            }
        }
        if (queued)
            return first;
        NotifyCall notify(*this, FindNotifyLocked(session.GetLeader()));
        guard.unlock();
        if (notify) {
            if (reconnect) {
                if (!found) {
                    policy.mode = kNeverRetry;
                    policy.limit.reset();
                }
                notify->ReconnectFailed(member, session, policy.mode, LimitOf(policy));
            } else {
                notify->ConnectCycleFailed(member, session, initial.mode, LimitOf(initial));
            }
        }
    }
    return first;
}

void CACNConnect::Tick()
{
    std::vector<RetryEntry> due;
    ISDT *sdt = nullptr;
    {
        EngineGuard guard(*this);
        if (!m_running || m_retries.empty())
            return;
        sdt = m_sdt;
        const std::uint32_t now = GetClockMs();
        for (auto it = m_retries.begin(); it != m_retries.end();) {
            if (ClockDiff(now, it->due) > 0) {
                due.push_back(*it);
                it = m_retries.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto it = due.rbegin(); it != due.rend(); ++it) {
        const RetryEntry &entry = *it;
        RetryPolicy policy;
        RetryPolicy initial;
        {
            EngineGuard guard(*this);
            // A member removed while its retry waited stays removed.
            const ConnSessionEntry *session = m_running ? FindEntryLocked(entry.session) : nullptr;
            if (!session ||
                (!session->connected.count(entry.member) && !session->joining.count(entry.member)))
                continue;
            policy = session->policy;
            initial = m_initialPolicy;
        }
        if (sdt->AddMember(entry.member, entry.session))
            continue;
        EngineGuard guard(*this);
        NotifyCall notify(*this, FindNotifyLocked(entry.session.GetLeader()));
        guard.unlock();
        if (!notify)
            continue;
        if (entry.reconnect)
            notify->ReconnectFailed(entry.member, entry.session, policy.mode, LimitOf(policy));
        else
            notify->ConnectCycleFailed(entry.member, entry.session, initial.mode, LimitOf(initial));
    }
}
