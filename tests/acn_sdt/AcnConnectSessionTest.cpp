// The connection manager's settings, sessions, sharing and component
// operations, driven on the test thread against recording fakes.
#include "ConnectRig.h"

#include <gtest/gtest.h>

#include <set>

using namespace connecttest;
using acnconnect::DelayTable;
using acnconnect::RetryPolicy;
using acnconnect::SharingValue;

namespace {

using Rig = ConnectRig<>;

TEST(AcnConnectSettings, ConstructionValuesAndCopiesOut)
{
    Rig rig;
    std::uint32_t nak = 0, oos = 0;
    std::int32_t backBuffer = 0;
    rig.manager.GetSessionLimits(nak, oos, backBuffer);
    EXPECT_EQ(nak, 25u);
    EXPECT_EQ(oos, 50u);
    EXPECT_EQ(backBuffer, -1);

    RetryPolicy policy;
    policy.mode = 9;
    rig.manager.GetReconnectPolicy(policy);
    EXPECT_EQ(policy, RetryPolicy());
    rig.manager.GetDefaultConnectionPolicy(policy);
    EXPECT_EQ(policy, RetryPolicy());

    std::uint32_t kind = 0;
    SharingValue value;
    rig.manager.GetSessionSharing(kind, value);
    EXPECT_EQ(kind, 2u);
    EXPECT_EQ(value, SharingValue(std::uint32_t(20)));

    DelayTable rows{};
    rig.manager.GetDelayTable(rows);
    EXPECT_EQ(rows, (DelayTable{{{1, 2}, {1, 3}, {2, 5}, {5, 9}, {8, 10}}}));
}

TEST(AcnConnectSettings, PoliciesSharingAndTablesKeepOnlyWhatIsValid)
{
    Rig rig;
    const std::uint32_t three = 3;
    RetryPolicy policy;

    // Mode 1 without a limit stores none; a limit outside mode 1 is dropped.
    rig.manager.SetReconnectPolicy(1, nullptr);
    rig.manager.GetReconnectPolicy(policy);
    EXPECT_EQ(policy.mode, 1u);
    EXPECT_FALSE(policy.limit);
    rig.manager.SetDefaultConnectionPolicy(0, &three);
    rig.manager.GetDefaultConnectionPolicy(policy);
    EXPECT_FALSE(policy.limit);
    rig.manager.SetDefaultConnectionPolicy(1, &three);
    rig.manager.GetDefaultConnectionPolicy(policy);
    EXPECT_EQ(policy.limit, 3u);

    struct Row
    {
        std::uint32_t kind;
        SharingValue given;
        SharingValue kept;
    } rows[] = {
        {0, std::uint32_t(5), std::monostate()},
        {1, std::uint32_t(5), std::monostate()},
        {2, std::uint32_t(7), std::uint32_t(7)},
        {2, SessionParamRecord(), std::monostate()},
        {3, SessionParamRecord(), SessionParamRecord()},
        {3, std::uint32_t(7), std::monostate()},
    };
    for (const Row &row : rows) {
        rig.manager.SetSessionSharing(row.kind, row.given);
        std::uint32_t kind = 99;
        SharingValue value = std::uint32_t(99);
        rig.manager.GetSessionSharing(kind, value);
        EXPECT_EQ(kind, row.kind);
        EXPECT_EQ(value, row.kept) << "kind " << row.kind;
    }

    // A row whose minimum exceeds its maximum refuses the whole table.
    DelayTable bad = acnconnect::kDefaultDelayTable;
    bad[3] = {6, 5};
    EXPECT_FALSE(rig.manager.SetDelayTable(bad));
    DelayTable rowsOut{};
    rig.manager.GetDelayTable(rowsOut);
    EXPECT_EQ(rowsOut, acnconnect::kDefaultDelayTable);

    // Unknown sessions: false, and nothing changes.
    const CSDTSessionID unknown(kLocal, 0, 1, 77);
    EXPECT_FALSE(rig.manager.GetConnectionPolicy(unknown, policy));
    EXPECT_FALSE(rig.manager.SetConnectionPolicy(unknown, 1, &three));
    EXPECT_FALSE(rig.manager.GetConnectionDelayTable(unknown, rowsOut));
    EXPECT_FALSE(rig.manager.SetConnectionDelayTable(unknown, acnconnect::kDefaultDelayTable));
    EXPECT_TRUE(rig.manager.TakeSnapshot().sessions.empty());
}

TEST(AcnConnectSessions, LimitsReachSdtForSessionsAndJoins)
{
    Rig rig;
    CSDTSessionID session;
    ASSERT_TRUE(rig.manager.Connect(kLocal, kRemote, kDmp, kIntf, session));
    auto texts = rig.sdt.TakeTexts();
    ASSERT_GE(texts.size(), 1u);
    EXPECT_EQ(texts[0], "CreateSession 80000001 0 1 mode 1 src - params 5,0,2,50,20 bb -1 share 0 "
                        "oos 50 nak 25 recv 0");

    rig.manager.SetSessionLimits(10, 30, 7);
    rig.manager.SetSessionSharing(0, std::monostate());
    ASSERT_TRUE(rig.manager.Connect(kLocal, kRemote + 1, kDmp, kIntf, session));
    texts = rig.sdt.TakeTexts();
    EXPECT_EQ(texts[0], "CreateSession 80000001 0 1 mode 1 src - params 5,0,2,50,20 bb -1 share 0 "
                        "oos 30 nak 10 recv 0");

    sdtsessparams params;
    params.expiry = 9;
    const CSDTSessionID remote(kRemoteLeader, kIntf, CSDTSessionID::kNoProtocol, 4);
    rig.manager.JoinRequest(nullptr, kLocal, rig.sdt.MakeJoin(remote, params));
    texts = rig.sdt.TakeTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "CreateSession 80000001 0 0 mode 0 src - params 9,0,2,50,20 bb 7 share 1 "
                        "oos 30 nak 10 recv 0");
    EXPECT_EQ(texts[1], "AcceptJoin 80000001 20/0/65535/4 30 10 80000001/0/0/3");
}

TEST(AcnConnectSessions, CreateSessionCopiesDefaultsAndTellsDmpOnlyForIndexOne)
{
    Rig rig;
    const std::uint32_t two = 2;
    rig.manager.SetDefaultConnectionPolicy(1, &two);
    DelayTable rows = acnconnect::kDefaultDelayTable;
    rows[0] = {3, 3};
    ASSERT_TRUE(rig.manager.SetDelayTable(rows));

    CSDTSessionID dmpSession, otherSession;
    ASSERT_TRUE(rig.manager.CreateSession(kLocal, kDmp, kIntf, dmpSession, nullptr));
    ASSERT_TRUE(rig.manager.CreateSession(kLocal, 2, kIntf, otherSession, nullptr));
    EXPECT_EQ(rig.dmp.TakeTexts(), std::vector<std::string>{"AddLeaderSession " + S(dmpSession)});

    RetryPolicy policy;
    ASSERT_TRUE(rig.manager.GetConnectionPolicy(dmpSession, policy));
    EXPECT_EQ(policy.mode, 1u);
    EXPECT_EQ(policy.limit, 2u);
    DelayTable copied{};
    ASSERT_TRUE(rig.manager.GetConnectionDelayTable(dmpSession, copied));
    EXPECT_EQ(copied, rows);
    EXPECT_EQ(rig.manager.TakeSnapshot().sessions.at(dmpSession).sharingKind, 0u);

    // SDT hands out a number the table already holds: false, and the
    // table's entry and SDT's session are left alone.
    rig.sdt.TakeTexts();
    rig.sdt.repeatNumber = dmpSession.GetSessionNumber();
    CSDTSessionID again;
    EXPECT_FALSE(rig.manager.CreateSession(kLocal, kDmp, kIntf, again, nullptr));
    EXPECT_EQ(again, dmpSession);
    EXPECT_TRUE(rig.dmp.TakeTexts().empty());
    for (const auto &text : rig.sdt.TakeTexts()) {
        EXPECT_EQ(text.find("DestroySession"), std::string::npos);
    }
    EXPECT_EQ(rig.manager.TakeSnapshot().sessions.size(), 2u);
}

TEST(AcnConnectSharing, KindTwoFillsASessionThenOpensAnother)
{
    Rig rig;
    std::set<CSDTSessionID> sessions;
    CSDTSessionID first;
    for (std::uint32_t m = 1; m <= 21; ++m) {
        CSDTSessionID session;
        ASSERT_TRUE(rig.manager.Connect(kLocal, m, kDmp, kIntf, session));
        if (m == 1)
            first = session;
        if (m <= 20) {
            EXPECT_EQ(session, first) << m;
        }
        sessions.insert(session);
    }
    EXPECT_EQ(sessions.size(), 2u);
    // Another leader, interface or protocol never shares.
    CSDTSessionID other;
    ASSERT_TRUE(rig.manager.Connect(kLocal2, 1, kDmp, kIntf, other));
    EXPECT_EQ(sessions.count(other), 0u);
    ASSERT_TRUE(rig.manager.Connect(kLocal, 1, 2, kIntf, other));
    EXPECT_EQ(sessions.count(other), 0u);
    ASSERT_TRUE(rig.manager.Connect(kLocal, 1, kDmp, 1, other));
    EXPECT_EQ(sessions.count(other), 0u);
}

// Members come and go in any order: a new member goes to the lowest-numbered
// session with room, whichever session was made or emptied first.
TEST(AcnConnectSharing, KindTwoPicksTheLowestSessionWithRoomAsMembersComeAndGo)
{
    Rig rig;
    rig.manager.SetSessionSharing(2, std::uint32_t(2));
    const auto connect = [&](std::uint32_t member) {
        CSDTSessionID session;
        EXPECT_TRUE(rig.manager.Connect(kLocal, member, kDmp, kIntf, session)) << member;
        return session;
    };
    // SDT numbers the first session 9 and the next ones from 1, so the
    // table's order is not the order they were made in.
    rig.sdt.repeatNumber = 9;
    const CSDTSessionID high = connect(1);
    ASSERT_EQ(high.GetSessionNumber(), 9u);
    EXPECT_EQ(S(connect(2)), S(high));
    // Joining members count as members; one moving on to connected keeps
    // the session full.
    rig.manager.ConnectAccepted(nullptr, 1, high);
    const CSDTSessionID low = connect(3);
    ASSERT_EQ(low.GetSessionNumber(), 1u);
    EXPECT_EQ(S(connect(4)), S(low));

    // A member leaving reopens the session it left.
    rig.manager.RemoveConnection(high, 2);
    EXPECT_EQ(S(connect(5)), S(high));
    // Both with room: the lower number first, though it was emptied last.
    rig.manager.RemoveConnection(high, 5);
    rig.manager.RemoveConnection(low, 4);
    EXPECT_EQ(S(connect(6)), S(low));
    EXPECT_EQ(S(connect(7)), S(high));

    // A member SDT refuses leaves its place free.
    rig.manager.RemoveConnection(low, 6);
    rig.sdt.addMemberOk = false;
    CSDTSessionID refused;
    EXPECT_FALSE(rig.manager.Connect(kLocal, 8, kDmp, kIntf, refused));
    EXPECT_EQ(S(refused), S(low));
    rig.sdt.addMemberOk = true;
    EXPECT_EQ(S(connect(9)), S(low));

    // A destroyed session takes nobody, and a session made under one count
    // is shared again only under that count.
    rig.manager.DestroySession(low);
    rig.manager.RemoveConnection(high, 7);
    rig.manager.SetSessionSharing(2, std::uint32_t(3));
    const CSDTSessionID underThree = connect(10);
    EXPECT_NE(S(underThree), S(high));
    EXPECT_NE(S(underThree), S(low));
    rig.manager.SetSessionSharing(2, std::uint32_t(2));
    EXPECT_EQ(S(connect(11)), S(high));
    EXPECT_EQ(rig.manager.TakeSnapshot().sessions.size(), 2u);
}

TEST(AcnConnectSharing, KindsZeroAndOneNeverShare)
{
    for (std::uint32_t kind : {0u, 1u}) {
        Rig rig;
        rig.manager.SetSessionSharing(kind, std::monostate());
        CSDTSessionID a, b;
        ASSERT_TRUE(rig.manager.Connect(kLocal, 1, kDmp, kIntf, a));
        ASSERT_TRUE(rig.manager.Connect(kLocal, 2, kDmp, kIntf, b));
        EXPECT_NE(a, b);
        const auto texts = rig.sdt.TakeTexts();
        const std::string expected = kind == 1 ? "mode 0 src - params 5,0,2,50,20 bb -1 share 1"
                                               : "mode 1 src - params 5,0,2,50,20 bb -1 share 0";
        EXPECT_NE(texts[0].find(expected), std::string::npos) << texts[0];
    }
}

TEST(AcnConnectSharing, KindThreeTakesTheRecordAndMatchesChannelParameters)
{
    Rig rig;
    SessionParamRecord record;
    record.addressMode = 1;
    record.backBufferLimit = 12;
    record.params.expiry = 7;
    rig.manager.SetSessionSharing(3, record);
    CSDTSessionID a, b, c;
    ASSERT_TRUE(rig.manager.Connect(kLocal, 1, kDmp, kIntf, a));
    EXPECT_NE(rig.sdt.TakeTexts()[0].find("params 7,0,2,50,20 bb 12"), std::string::npos);

    // SDT reports other channel parameters: no sharing.
    rig.sdt.channelParams.expiry = 5;
    ASSERT_TRUE(rig.manager.Connect(kLocal, 2, kDmp, kIntf, b));
    EXPECT_NE(a, b);
    rig.sdt.channelParams.expiry = 7;
    ASSERT_TRUE(rig.manager.Connect(kLocal, 3, kDmp, kIntf, c));
    EXPECT_EQ(c, a);
}

TEST(AcnConnectSharing, SkipsMembersReciprocalsAndChangedPolicies)
{
    Rig rig;
    CSDTSessionID a, b;
    ASSERT_TRUE(rig.manager.Connect(kLocal, 1, kDmp, kIntf, a));

    // SDT already has the member there.
    rig.sdt.members.insert({2, a});
    ASSERT_TRUE(rig.manager.Connect(kLocal, 2, kDmp, kIntf, b));
    EXPECT_NE(a, b);

    // A session whose policy or table no longer matches the defaults.
    const std::uint32_t two = 2;
    ASSERT_TRUE(rig.manager.SetConnectionPolicy(a, 1, &two));
    ASSERT_TRUE(rig.manager.SetConnectionPolicy(b, 1, &two));
    CSDTSessionID c;
    ASSERT_TRUE(rig.manager.Connect(kLocal, 3, kDmp, kIntf, c));
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    DelayTable rows = acnconnect::kDefaultDelayTable;
    rows[4] = {9, 9};
    ASSERT_TRUE(rig.manager.SetConnectionDelayTable(c, rows));
    CSDTSessionID d;
    ASSERT_TRUE(rig.manager.Connect(kLocal, 4, kDmp, kIntf, d));
    EXPECT_NE(d, c);

    // Empty maps: the count comes from SDT (12 + 8 is full, 11 + 8 is not).
    CSDTSessionID empty, next;
    ASSERT_TRUE(rig.manager.Connect(kLocal2, sdt::kNoComponent, kDmp, kIntf, empty));
    rig.sdt.memberCount = 12;
    rig.sdt.joiningMemberCount = 8;
    ASSERT_TRUE(rig.manager.Connect(kLocal2, 5, kDmp, kIntf, next));
    EXPECT_NE(next, empty);
    rig.sdt.memberCount = 11;
    CSDTSessionID third;
    ASSERT_TRUE(rig.manager.Connect(kLocal2, sdt::kNoComponent, kDmp, kIntf, third));
    EXPECT_EQ(third, empty);
}

TEST(AcnConnectSessions, ConnectWithNoMemberAddsNobody)
{
    Rig rig;
    CSDTSessionID session;
    ASSERT_TRUE(rig.manager.Connect(kLocal, sdt::kNoComponent, kDmp, kIntf, session));
    EXPECT_TRUE(session.IsValid());
    for (const auto &text : rig.sdt.TakeTexts()) {
        EXPECT_EQ(text.find("AddMember"), std::string::npos);
    }
    const auto snapshot = rig.manager.TakeSnapshot();
    EXPECT_TRUE(snapshot.sessions.at(session).joining.empty());
}

TEST(AcnConnectSessions, AddMemberSendsJoinAndUndoesOnRefusal)
{
    Rig rig;
    CSDTSessionID session;
    ASSERT_TRUE(rig.manager.CreateSession(kLocal, kDmp, kIntf, session, nullptr));
    rig.sdt.TakeTexts();
    EXPECT_FALSE(rig.manager.AddMember(session, sdt::kNoComponent, nullptr));

    sdtsessparams params;
    params.nakModulus = 9;
    ASSERT_TRUE(rig.manager.AddMember(session, 5, &params));
    EXPECT_EQ(rig.sdt.TakeTexts(),
              (std::vector<std::string>{"AddMember 5 " + S(session),
                                        "SetChannelParams " + S(session) + " 5,0,2,9,20 5"}));
    EXPECT_EQ(rig.manager.TakeSnapshot().sessions.at(session).joining.count(5), 1u);

    rig.sdt.addMemberOk = false;
    EXPECT_FALSE(rig.manager.AddMember(session, 6, &params));
    EXPECT_EQ(rig.sdt.TakeTexts(), std::vector<std::string>{"AddMember 6 " + S(session)});
    EXPECT_EQ(rig.manager.TakeSnapshot().sessions.at(session).joining.count(6), 0u);

    EXPECT_FALSE(rig.manager.AddMember(CSDTSessionID(kLocal, 0, 1, 99), 5, nullptr));
}

TEST(AcnConnectSessions, ShareSessionRecordsANeverRetryingEntryWithTheLeader)
{
    Rig rig;
    const CSDTSessionID existing(kRemoteLeader, kIntf, kDmp, 3);
    CSDTSessionID session;
    ASSERT_TRUE(rig.manager.ShareSession(kLocal, kDmp, existing, session));
    const auto entry = rig.manager.TakeSnapshot().sessions.at(session);
    EXPECT_EQ(entry.sharingKind, 0u);
    EXPECT_EQ(entry.policy.mode, 2u);
    EXPECT_EQ(entry.joining.count(kRemoteLeader), 1u);
    EXPECT_EQ(rig.sdt.TakeTexts().back(), "AddMember 20 " + S(session));
}

TEST(AcnConnectSessions, ComponentAnswersTellDmpInOrder)
{
    Rig rig;
    const CSDTSessionID dmpSession(kRemoteLeader, kIntf, kDmp, 3);
    const CSDTSessionID otherSession(kRemoteLeader, kIntf, 2, 3);

    ASSERT_TRUE(rig.manager.AcceptConnect(kLocal, dmpSession));
    EXPECT_EQ(rig.dmp.TakeTexts(),
              std::vector<std::string>{"AddMemberSession " + S(dmpSession) + " 80000001"});

    rig.sdt.acceptConnectOk = false;
    EXPECT_FALSE(rig.manager.AcceptConnect(kLocal, dmpSession));
    EXPECT_EQ(rig.dmp.TakeTexts(),
              (std::vector<std::string>{"AddMemberSession " + S(dmpSession) + " 80000001",
                                        "RemoveMemberSession " + S(dmpSession) + " 80000001"}));
    EXPECT_FALSE(rig.manager.AcceptConnect(kLocal, otherSession));
    EXPECT_TRUE(rig.dmp.TakeTexts().empty());

    rig.sdt.TakeTexts();
    rig.manager.RemoveConnection(CSDTSessionID(kLocal, kIntf, kDmp, 42), 5);
    EXPECT_EQ(rig.dmp.TakeTexts(),
              std::vector<std::string>{"RemoveMember " + S(CSDTSessionID(kLocal, kIntf, kDmp, 42)) +
                                       " 5"});
    EXPECT_TRUE(rig.sdt.TakeTexts().empty());

    CSDTSessionID session;
    ASSERT_TRUE(rig.manager.Connect(kLocal, 5, kDmp, kIntf, session));
    rig.dmp.TakeTexts();
    rig.sdt.TakeTexts();
    rig.manager.DestroySession(session);
    EXPECT_EQ(rig.dmp.TakeTexts(), std::vector<std::string>{"RemoveLeaderSession " + S(session)});
    EXPECT_EQ(rig.sdt.TakeTexts(), std::vector<std::string>{"DestroySession " + S(session)});
    // Gone from the table: DMP is told, SDT is not.
    rig.manager.DestroySession(session);
    EXPECT_EQ(rig.dmp.TakeTexts(), std::vector<std::string>{"RemoveLeaderSession " + S(session)});
    EXPECT_TRUE(rig.sdt.TakeTexts().empty());
}

TEST(AcnConnectLifecycle, StartupAndShutdown)
{
    stacktest::RecordingLog sink;
    sink.Start(0, -1);
    sink.SetEnabled(true);
    sink.SetFilter(5, 0xFFFFFFFF, 0xFFFFFFFF);
    RecordingSDT sdt;
    connecttest::RecordingDMP dmp;
    stacktest::FakeDiscovery discovery;
    discovery.SetAddressState(std::int32_t(AddressState::Discovered));
    RecordingConnectNotify notify;
    TestACNConnect manager;

    // Before Startup nothing works and SDT is never reached.
    CSDTSessionID session;
    EXPECT_FALSE(manager.Connect(kLocal, 1, kDmp, kIntf, session));
    EXPECT_FALSE(manager.CreateSession(kLocal, kDmp, kIntf, session, nullptr));

    ASSERT_TRUE(manager.Startup(&sink, 3, &discovery, &sdt, &dmp));
    EXPECT_EQ(sdt.Notify(), &manager);
    EXPECT_EQ(sdt.TakeTexts(), std::vector<std::string>{"SetSessionNotify manager 0"});
    manager.SetDefaultNotify(&notify);
    manager.RegisterNotify(kLocal2, &notify);
    ASSERT_TRUE(manager.Connect(kLocal, 1, kDmp, kIntf, session));
    manager.JoinRequest(nullptr, kLocal, sdt.MakeJoin(CSDTSessionID(kRemoteLeader, 0, 0xFFFF, 2)));
    manager.ConnectFailed(nullptr, 1, session, 12, 0);
    ASSERT_FALSE(manager.TakeSnapshot().retries.empty());
    sdt.TakeTexts();

    manager.Shutdown();
    EXPECT_EQ(sdt.TakeTexts(), std::vector<std::string>{"SetSessionNotify null 0"});
    const auto snapshot = manager.TakeSnapshot();
    EXPECT_TRUE(snapshot.sessions.empty());
    EXPECT_TRUE(snapshot.links.empty());
    EXPECT_TRUE(snapshot.retries.empty());
    EXPECT_EQ(snapshot.notifies, 0u);
    EXPECT_FALSE(snapshot.hasDefaultNotify);
    EXPECT_EQ(sdt.OutstandingJoins(), 0u);

    EXPECT_FALSE(manager.Connect(kLocal, 1, kDmp, kIntf, session));
    manager.Tick();
    manager.DestroySession(session);
    EXPECT_TRUE(sdt.TakeTexts().empty());

    bool started = false, stopped = false;
    for (const auto &line : sink.Lines()) {
        if (line.text == "CACNConnect Started")
            started = line.level == 5 && line.category == 4 && line.type == 4 && line.context == 3;
        if (line.text == "CACNConnect Stopped")
            stopped = line.level == 5 && line.category == 4 && line.type == 4;
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(stopped);
}

} // namespace
