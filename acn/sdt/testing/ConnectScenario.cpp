#include "acn/sdt/testing/ConnectScenario.h"

#include "platform/MillisecondClock.h"

#include <iterator>
#include <set>
#include <utility>

ConnectScenario::ConnectScenario()
{
    m_previousClock = platform::MillisecondClock::setSource(&m_clock);
    m_manager.SetRandomSource(&m_random);
    // A notify that calls back into the manager, as components do.
    m_notify.hook = [this](const std::string &text) {
        if (text.rfind("n:ReconnectFailed", 0) == 0 || text.rfind("n:ConnectCycleFailed", 0) == 0)
            m_manager.ClearNotifies();
    };
}

ConnectScenario::~ConnectScenario()
{
    m_manager.Shutdown();
    platform::MillisecondClock::setSource(m_previousClock);
}

std::uint8_t ConnectScenario::Next()
{
    return m_pos < m_size ? m_data[m_pos++] : 0;
}

std::uint32_t ConnectScenario::Leader()
{
    return 0x80000001u + Next() % 3;
}

std::uint32_t ConnectScenario::Member()
{
    const std::uint8_t b = Next() % 10;
    return b == 9 ? sdt::kNoComponent : 1u + b;
}

CSDTSessionID ConnectScenario::Session()
{
    const std::uint8_t b = Next();
    // Mostly a session the manager holds, so events meet its tables.
    if (b & 0x40) {
        const CACNConnect::Snapshot snapshot = m_manager.TakeSnapshot();
        if (!snapshot.sessions.empty()) {
            auto it = snapshot.sessions.begin();
            std::advance(it, Next() % snapshot.sessions.size());
            return it->first;
        }
    }
    const std::uint32_t leader = (b & 0x80) ? 0x20u + (b & 3) : Leader();
    return CSDTSessionID(leader, (b >> 2) & 1, (b >> 3) % 3, std::uint16_t(1 + Next() % 12));
}

sdtsessparams ConnectScenario::Params()
{
    sdtsessparams params;
    params.expiry = Next();
    params.nakOutbound = Next() & 1;
    params.nakHoldoff = Next();
    params.nakModulus = Next();
    params.nakMaxWait = Next();
    return params;
}

// The manager's settings, each from the next bytes.
void ConnectScenario::StepSettings()
{
    const std::uint32_t limit = Next() % 4;
    switch (Next() % 6) {
    case 0:
        m_manager.SetSessionLimits(Next(), Next(), std::int8_t(Next()));
        break;
    case 1:
        m_manager.SetReconnectPolicy(Next() % 3, (Next() & 1) ? &limit : nullptr);
        break;
    case 2:
        m_manager.SetDefaultConnectionPolicy(Next() % 3, (Next() & 1) ? &limit : nullptr);
        break;
    case 3: {
        const std::uint32_t kind = Next() % 4;
        if (kind == 3) {
            SessionParamRecord record;
            record.params.expiry = Next() % 2 ? 5 : 7;
            m_manager.SetSessionSharing(kind, record);
        } else {
            m_manager.SetSessionSharing(kind, std::uint32_t(Next() % 4));
        }
        break;
    }
    case 4: {
        acnconnect::DelayTable rows;
        for (auto &row : rows)
            row = {std::uint16_t(Next() % 4), std::uint16_t(Next() % 4)};
        m_manager.SetDelayTable(rows);
        break;
    }
    default: {
        const CSDTSessionID session = Session();
        m_manager.SetConnectionPolicy(session, Next() % 3, (Next() & 1) ? &limit : nullptr);
        break;
    }
    }
}

// What the SDT layer and discovery report besides connections and members.
void ConnectScenario::StepLinkEvent()
{
    const std::uint32_t handle = Leader();
    const CSDTSessionID session = Session();
    switch (Next() % 9) {
    case 0:
        m_manager.AdHocSocketClosed(nullptr, Next());
        break;
    case 1:
        m_manager.FoundRemoteLeaderSession(nullptr, CID(), Next(), Next(), CIPAddr(), CIPAddr());
        break;
    case 2:
        m_manager.FoundRemoteMemberSession(nullptr, CID(), CID(), Next(), Next(), Next(), Next(), CIPAddr(),
                                           CIPAddr());
        break;
    case 3:
        m_manager.SessionSocketFailed(nullptr, session);
        break;
    case 4:
        m_manager.SocketFail(nullptr, handle, session);
        break;
    case 5:
        m_manager.LostSequence(nullptr, handle, session, Next());
        break;
    case 6:
        m_manager.ChannelExpired(nullptr, handle, session);
        break;
    case 7:
        m_manager.SessionJoined(nullptr, handle, session);
        break;
    default:
        m_manager.LeaveQueried(nullptr, handle, session);
        break;
    }
}

// Which of the fakes' calls fail from now on, and what the random source
// and discovery answer.
void ConnectScenario::StepFaults()
{
    const std::uint8_t b = Next();
    m_sdt.createSessionOk = b & 1;
    m_sdt.addMemberOk = b & 2;
    m_sdt.acceptJoinOk = b & 4;
    m_sdt.acceptConnectOk = b & 8;
    m_sdt.shareSessionOk = b & 16;
    m_discovery.SetAddressState(std::int32_t(Next() % 5) - 1);
    m_random.value = Next() * 128;
    if (Next() % 8 == 0)
        m_manager.SetDefaultNotify(&m_notify);
}

void ConnectScenario::Step()
{
    CSDTSessionID out;
    const std::uint8_t op = Next() % 20;
    switch (op) {
    case 0:
        m_manager.Connect(Leader(), Member(), Next() % 3, Next() % 2, out);
        break;
    case 1: {
        SessionParamRecord record;
        record.addressMode = Next() % 3;
        m_manager.CreateSession(Leader(), Next() % 3, Next() % 2, out,
                                (Next() & 1) ? &record : nullptr);
        break;
    }
    case 2: {
        const CSDTSessionID session = Session();
        const sdtsessparams params = Params();
        m_manager.AddMember(session, Member(), (Next() & 1) ? &params : nullptr);
        break;
    }
    case 3: {
        const CSDTSessionID session = Session();
        m_manager.RemoveConnection(session, Member());
        break;
    }
    case 4:
        m_manager.DestroySession(Session());
        break;
    case 5: {
        const std::uint32_t leader = Leader();
        m_manager.AcceptConnect(leader, Session());
        break;
    }
    case 6: {
        const std::uint32_t leader = Leader();
        m_manager.RefuseConnect(leader, Session(), Next());
        break;
    }
    case 7: {
        const std::uint32_t leader = Leader();
        m_manager.Disconnect(leader, Session(), Next());
        break;
    }
    case 8:
        StepSettings();
        break;
    case 9: {
        const std::uint32_t member = Member();
        m_manager.ConnectAccepted(nullptr, member, Session());
        break;
    }
    case 10: {
        const std::uint32_t member = Member();
        const CSDTSessionID session = Session();
        m_manager.ConnectFailed(nullptr, member, session, Next(), Next());
        break;
    }
    case 11: {
        const std::uint32_t member = Member();
        m_manager.ConnectTimedOut(nullptr, member, Session());
        break;
    }
    case 12: {
        const std::uint32_t member = Member();
        const CSDTSessionID session = Session();
        m_manager.MemberLeft(nullptr, member, session, Next());
        break;
    }
    case 13: {
        const std::uint32_t member = Member();
        m_manager.MemberLost(nullptr, member, Session());
        break;
    }
    case 14: {
        const std::uint32_t leader = Leader();
        CSDTSessionID remote = Session();
        remote.SetProtocolIndex(CSDTSessionID::kNoProtocol);
        m_manager.JoinRequest(nullptr, leader, m_sdt.MakeJoin(remote, Params()));
        break;
    }
    case 15: {
        const std::uint32_t leader = Leader();
        m_manager.MemberChannelClosed(nullptr, leader, Session());
        break;
    }
    case 16: {
        const std::uint32_t leader = Leader();
        const CSDTSessionID session = Session();
        m_manager.ChannelParamsReceived(nullptr, leader, session, Params());
        break;
    }
    case 17:
        StepLinkEvent();
        break;
    case 18:
        StepFaults();
        break;
    default:
        m_clock.advance(std::chrono::milliseconds(100 * (1 + Next() % 40)));
        m_manager.Tick();
        break;
    }
}

std::string ConnectScenario::Check(bool stopped)
{
    const CACNConnect::Snapshot snapshot = m_manager.TakeSnapshot();
    std::set<std::pair<std::uint32_t, CSDTSessionID>> seen;
    for (const auto &retry : snapshot.retries) {
        auto it = snapshot.sessions.find(retry.session);
        if (it == snapshot.sessions.end())
            return "retry for a session not in the table";
        if (!it->second.connected.count(retry.member) && !it->second.joining.count(retry.member))
            return "retry for a member in neither map";
        if (!seen.insert({retry.member, retry.session}).second)
            return "two retries for one member and session";
    }
    for (const auto &link : snapshot.links) {
        if (!snapshot.sessions.count(link.reciprocal))
            return "member link whose reciprocal session is gone";
    }
    if (m_sdt.OutstandingJoins() != 0)
        return "JOIN record left unanswered";
    if (m_sdt.DoubleAnswers() != 0)
        return "JOIN record answered twice";
    if (stopped &&
        (!snapshot.sessions.empty() || !snapshot.links.empty() || !snapshot.retries.empty() ||
         snapshot.notifies != 0 || snapshot.hasDefaultNotify))
        return "tables left after Shutdown";
    return std::string();
}

std::string ConnectScenario::Run(const std::uint8_t *data, std::size_t size)
{
    m_data = data;
    m_size = size;
    m_pos = 0;
    m_discovery.SetAddressState(std::int32_t(AddressState::Discovered));
    m_manager.Startup(nullptr, 0, &m_discovery, &m_sdt, &m_dmp);
    m_manager.SetDefaultNotify(&m_notify);
    while (m_pos < m_size) {
        Step();
        const std::string broken = Check(false);
        if (!broken.empty())
            return broken;
        // Keep the recordings small on long inputs.
        m_sdt.TakeCalls();
        m_dmp.TakeCalls();
        m_notify.TakeCalls();
    }
    m_manager.Shutdown();
    return Check(true);
}
