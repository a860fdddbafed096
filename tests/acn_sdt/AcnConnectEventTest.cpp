// SDT's session events: which notify hears of them and how, the answer to
// a remote leader's JOIN with a reciprocal session, and the front class's
// hand-over of every event to its own worker.
#include "ConnectRig.h"

#include "acn/sdt/CWinACNConnect.h"
#include "acn_base/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

using namespace connecttest;

namespace {

using Rig = ConnectRig<>;

const CSDTSessionID kRemoteSession(kRemoteLeader, kIntf, kDmp, 9);
const CSDTSessionID kLedSession(kLocal, kIntf, kDmp, 9);

struct EventRow
{
    const char *name;
    std::function<void(ISDTSessionNotify &)> raise;
    // The handle whose notify should hear it, and what it hears.
    std::uint32_t handle;
    std::string heard;
};

std::vector<EventRow> ForwardedEvents()
{
    CID sender, owner;
    sender.FromText("11111111-2222-3333-4444-555555555555");
    owner.FromText("66666666-7777-8888-9999-aaaaaaaaaaaa");
    CIPAddr source, destination;
    source.SetPort(5568);
    destination.SetPort(5569);
    sdtsessparams params;
    params.expiry = 8;
    params.nakModulus = 60;
    const std::string remote = "20/0/1/9";
    return {
        {"AdHocSocketClosed", [](ISDTSessionNotify &n) { n.AdHocSocketClosed(nullptr, 3); },
         sdt::kNoComponent, "AdHocSocketClosed 3"},
        {"FoundRemoteLeaderSession",
         [=](ISDTSessionNotify &n) {
             n.FoundRemoteLeaderSession(nullptr, sender, 12, 2, source, destination);
         },
         sdt::kNoComponent, "FoundRemoteLeaderSession " + sender.ToText() + " 12 2 5568 5569"},
        {"FoundRemoteMemberSession",
         [=](ISDTSessionNotify &n) {
             n.FoundRemoteMemberSession(nullptr, sender, owner, 12, 4, 5, 2, source, destination);
         },
         sdt::kNoComponent,
         "FoundRemoteMemberSession " + sender.ToText() + " " + owner.ToText() +
             " 12 4 5 2 5568 5569"},
        {"SessionSocketFailed",
         [](ISDTSessionNotify &n) { n.SessionSocketFailed(nullptr, kLedSession); }, kLocal,
         "SocketFailed 80000001/0/1/9"},
        {"SocketFail", [](ISDTSessionNotify &n) { n.SocketFail(nullptr, kLocal2, kRemoteSession); },
         kLocal2, "SocketFail 80000002 " + remote},
        {"LostSequence",
         [](ISDTSessionNotify &n) { n.LostSequence(nullptr, kLocal2, kRemoteSession, 1); }, kLocal2,
         "LostSequence 80000002 " + remote + " 1"},
        {"ChannelExpired",
         [](ISDTSessionNotify &n) { n.ChannelExpired(nullptr, kLocal2, kRemoteSession); }, kLocal2,
         "SessionExpired 80000002 " + remote},
        {"SessionJoined",
         [](ISDTSessionNotify &n) { n.SessionJoined(nullptr, kLocal2, kRemoteSession); }, kLocal2,
         "AcceptJoin 80000002 " + remote},
        {"LeaveQueried",
         [](ISDTSessionNotify &n) { n.LeaveQueried(nullptr, kLocal2, kRemoteSession); }, kLocal2,
         "LeaveQueried 80000002 " + remote},
        {"ChannelParamsReceived",
         [=](ISDTSessionNotify &n) {
             n.ChannelParamsReceived(nullptr, kLocal2, kRemoteSession, params);
         },
         kLocal2, "ChannelParamsChanged 80000002 " + remote + " 8,60"},
    };
}

TEST(AcnConnectEvents, EachEventReachesItsHandlesNotify)
{
    for (const EventRow &row : ForwardedEvents()) {
        Rig rig;
        RecordingConnectNotify own("own");
        rig.manager.RegisterNotify(row.handle, &own);
        row.raise(rig.manager);
        EXPECT_EQ(own.TakeTexts(), std::vector<std::string>{"own:" + row.heard}) << row.name;
        EXPECT_TRUE(rig.notify.TakeTexts().empty()) << row.name;

        // A registered null wins over the default: nobody hears it.
        rig.manager.RegisterNotify(row.handle, nullptr);
        row.raise(rig.manager);
        EXPECT_EQ(own.Count(), 0u) << row.name;
        EXPECT_EQ(rig.notify.Count(), 0u) << row.name;
    }
}

TEST(AcnConnectEvents, ConnectedTellsDmpEvenWithoutANotify)
{
    Rig rig;
    CSDTSessionID session;
    ASSERT_TRUE(rig.manager.Connect(kLocal, kRemote, kDmp, kIntf, session));
    rig.manager.ClearNotifies();
    rig.dmp.TakeTexts();
    rig.manager.ConnectAccepted(nullptr, kRemote, session);
    EXPECT_EQ(rig.dmp.TakeTexts(), std::vector<std::string>{"AddMember " + S(session) + " 10"});
    const auto entry = rig.manager.TakeSnapshot().sessions.at(session);
    EXPECT_EQ(entry.connected.at(kRemote), -1);
    EXPECT_EQ(entry.joining.count(kRemote), 0u);

    // A session the manager does not hold: the connection is removed.
    const CSDTSessionID stray(kLocal, kIntf, kDmp, 200);
    rig.sdt.TakeTexts();
    rig.manager.ConnectAccepted(nullptr, kRemote, stray);
    EXPECT_EQ(rig.dmp.TakeTexts(), std::vector<std::string>{"RemoveMember " + S(stray) + " 10"});
    EXPECT_TRUE(rig.sdt.TakeTexts().empty());
}

TEST(AcnConnectEvents, ConnectedReportsFirstConnectionsAndStrays)
{
    Rig rig;
    CSDTSessionID session;
    ASSERT_TRUE(rig.manager.Connect(kLocal, kRemote, kDmp, kIntf, session));
    rig.manager.ConnectAccepted(nullptr, kRemote, session);
    const CSDTSessionID stray(kLocal, kIntf, kDmp, 200);
    rig.manager.ConnectAccepted(nullptr, kRemote, stray);
    EXPECT_EQ(rig.notify.TakeTexts(),
              (std::vector<std::string>{"n:ConnectSucceed 10 " + S(session),
                                        "n:ConnectCycleFailed 10 " + S(stray) + " 0 none"}));
}

// --- JOIN answering --------------------------------------------------------

struct JoinRig : Rig
{
    const CSDTSessionID remote{kRemoteLeader, kIntf, CSDTSessionID::kNoProtocol, 4};
    CSDTSessionID reciprocal{kLocal, kIntf, 0, 1};

    void Join() { manager.JoinRequest(nullptr, kLocal, sdt.MakeJoin(remote)); }
};

TEST(AcnConnectJoin, AJoinOpensAReciprocalSessionAndAccepts)
{
    JoinRig rig;
    rig.Join();
    EXPECT_EQ(
        rig.sdt.TakeTexts(),
        (std::vector<std::string>{"CreateSession 80000001 0 0 mode 0 src - params 5,0,2,50,20 bb "
                                  "-1 share 1 oos 50 nak 25 recv 0",
                                  "AcceptJoin 80000001 20/0/65535/4 50 25 " + S(rig.reciprocal)}));
    auto snapshot = rig.manager.TakeSnapshot();
    const auto &entry = snapshot.sessions.at(rig.reciprocal);
    EXPECT_TRUE(entry.reciprocal);
    EXPECT_EQ(entry.connected.count(kRemoteLeader), 1u);
    EXPECT_TRUE(entry.joining.empty());
    ASSERT_EQ(snapshot.links.size(), 1u);
    EXPECT_EQ(snapshot.linkKeys[0].first, kLocal);
    EXPECT_EQ(snapshot.links[0].reciprocal, rig.reciprocal);
    EXPECT_TRUE(rig.dmp.TakeTexts().empty());
    EXPECT_EQ(rig.sdt.OutstandingJoins(), 0u);

    // The second JOIN for the same remote session reuses it.
    rig.Join();
    EXPECT_EQ(
        rig.sdt.TakeTexts(),
        std::vector<std::string>{"AcceptJoin 80000001 20/0/65535/4 50 25 " + S(rig.reciprocal)});
    EXPECT_EQ(rig.manager.TakeSnapshot().sessions.size(), 1u);
    EXPECT_TRUE(rig.notify.TakeTexts().empty());

    // The remote leader joins a reciprocal session by itself: no JOIN.
    EXPECT_TRUE(rig.manager.AddMember(rig.reciprocal, 5, nullptr));
    EXPECT_TRUE(rig.sdt.TakeTexts().empty());
}

TEST(AcnConnectJoin, FailuresAnswerEachRecordOnce)
{
    {
        JoinRig rig;
        rig.sdt.createSessionOk = false;
        rig.Join();
        EXPECT_EQ(rig.sdt.TakeTexts().back(), "RefuseJoin 80000001 20/0/65535/4 1");
        EXPECT_TRUE(rig.manager.TakeSnapshot().links.empty());
    }
    {
        // SDT refuses AcceptJoin after this JOIN made the session: the
        // session and link go, and the record is not refused again.
        JoinRig rig;
        rig.sdt.acceptJoinOk = false;
        rig.Join();
        auto texts = rig.sdt.TakeTexts();
        EXPECT_EQ(texts.back(), "DestroySession " + S(rig.reciprocal));
        for (const auto &text : texts) {
            EXPECT_EQ(text.find("RefuseJoin"), std::string::npos);
        }
        const auto snapshot = rig.manager.TakeSnapshot();
        EXPECT_TRUE(snapshot.sessions.empty());
        EXPECT_TRUE(snapshot.links.empty());
        EXPECT_EQ(rig.sdt.OutstandingJoins(), 0u);
        EXPECT_EQ(rig.sdt.DoubleAnswers(), 0u);
    }
    {
        // A reused session stays when a later AcceptJoin fails.
        JoinRig rig;
        rig.Join();
        rig.sdt.acceptJoinOk = false;
        rig.Join();
        EXPECT_EQ(rig.manager.TakeSnapshot().sessions.count(rig.reciprocal), 1u);
        EXPECT_EQ(rig.manager.TakeSnapshot().links.size(), 1u);
    }
}

TEST(AcnConnectJoin, ChannelClosedDropsTheReciprocalSessionSilently)
{
    JoinRig rig;
    rig.Join();
    rig.sdt.TakeTexts();
    // Events for the remote session carry its protocol index.
    const CSDTSessionID remoteDmp(kRemoteLeader, kIntf, kDmp, 4);
    rig.manager.MemberChannelClosed(nullptr, kLocal, remoteDmp);
    EXPECT_EQ(rig.sdt.TakeTexts(), std::vector<std::string>{"DestroySession " + S(rig.reciprocal)});
    const auto snapshot = rig.manager.TakeSnapshot();
    EXPECT_TRUE(snapshot.sessions.empty());
    EXPECT_TRUE(snapshot.links.empty());
    EXPECT_TRUE(rig.notify.TakeTexts().empty());
}

TEST(AcnConnectJoin, ChannelParamsGoToTheReciprocalSession)
{
    JoinRig rig;
    rig.Join();
    rig.sdt.TakeTexts();
    sdtsessparams params;
    params.expiry = 11;
    const CSDTSessionID remoteDmp(kRemoteLeader, kIntf, kDmp, 4);
    rig.manager.ChannelParamsReceived(nullptr, kLocal, remoteDmp, params);
    EXPECT_EQ(rig.sdt.TakeTexts(),
              (std::vector<std::string>{"GetChannelParams " + S(rig.reciprocal),
                                        "SetChannelParams " + S(rig.reciprocal) + " 11,0,2,50,20 20"}));
    EXPECT_EQ(rig.notify.TakeTexts(), std::vector<std::string>{"n:ChannelParamsChanged 80000001 " +
                                                               S(remoteDmp) + " 11,50"});

    // The reciprocal already carries them: nothing is copied, the
    // component still hears of them.
    rig.sdt.channelParams = params;
    rig.manager.ChannelParamsReceived(nullptr, kLocal, remoteDmp, params);
    EXPECT_EQ(rig.sdt.TakeTexts(),
              std::vector<std::string>{"GetChannelParams " + S(rig.reciprocal)});
    EXPECT_EQ(rig.notify.TakeTexts(), std::vector<std::string>{"n:ChannelParamsChanged 80000001 " +
                                                               S(remoteDmp) + " 11,50"});
}

TEST(AcnConnectJoin, RefuseAndDisconnectReleaseTheLink)
{
    const CSDTSessionID remoteDmp(kRemoteLeader, kIntf, kDmp, 4);
    const CSDTSessionID remoteOther(kRemoteLeader, kIntf, 2, 4);
    {
        JoinRig rig;
        rig.Join();
        rig.manager.RefuseConnect(kLocal, remoteDmp, 3);
        EXPECT_TRUE(rig.manager.TakeSnapshot().sessions.empty());
    }
    {
        // Two protocols accepted: the first Disconnect keeps the link.
        JoinRig rig;
        rig.Join();
        ASSERT_TRUE(rig.manager.AcceptConnect(kLocal, remoteDmp));
        ASSERT_TRUE(rig.manager.AcceptConnect(kLocal, remoteOther));
        rig.dmp.TakeTexts();
        rig.manager.Disconnect(kLocal, remoteDmp, 2);
        EXPECT_EQ(rig.dmp.TakeTexts(),
                  std::vector<std::string>{"RemoveMemberSession " + S(remoteDmp) + " 80000001"});
        EXPECT_EQ(rig.manager.TakeSnapshot().links.size(), 1u);
        rig.sdt.TakeTexts();
        rig.manager.Disconnect(kLocal, remoteOther, 2);
        EXPECT_TRUE(rig.dmp.TakeTexts().empty());
        EXPECT_EQ(rig.sdt.TakeTexts(),
                  (std::vector<std::string>{"Disconnect 80000001 " + S(remoteOther) + " 2",
                                            "DestroySession " + S(rig.reciprocal)}));
        EXPECT_TRUE(rig.manager.TakeSnapshot().links.empty());
    }
}

// --- The front class's worker -----------------------------------------------

using WinRig = ConnectRig<CWinACNConnect>;

TEST(AcnConnectFrontClass, EventsReturnAtOnceAndRunInOrderOnOneWorker)
{
    WinRig rig;
    CSDTSessionID session;
    ASSERT_TRUE(rig.manager.Connect(kLocal, kRemote, kDmp, kIntf, session));
    rig.sdt.TakeCalls();
    rig.dmp.TakeCalls();
    const std::uint32_t stranger = 0x11;
    const CSDTSessionID remote(kRemoteLeader, kIntf, CSDTSessionID::kNoProtocol, 4);

    // Stand in for SDT's thread: nothing may call SDT or DMP back here.
    const auto rows = ForwardedEvents();
    std::thread sdtThread([&] {
        for (const EventRow &row : rows)
            row.raise(rig.manager);
        rig.manager.ConnectAccepted(nullptr, kRemote, session);
        rig.manager.JoinRequest(nullptr, kLocal, rig.sdt.MakeJoin(remote));
        rig.manager.ConnectFailed(nullptr, stranger, session, 12, 0);
        rig.manager.ConnectTimedOut(nullptr, stranger, session);
        rig.manager.MemberLeft(nullptr, stranger, session, 3);
        rig.manager.MemberChannelClosed(nullptr, kLocal,
                                        CSDTSessionID(kRemoteLeader, kIntf, kDmp, 4));
        rig.manager.MemberLost(nullptr, kRemote, session);
    });
    const std::thread::id sdtId = sdtThread.get_id();
    sdtThread.join();

    const std::vector<std::string> tail = {
        "n:ConnectSucceed 10 " + S(session),
        "n:ReconnectFailed 11 " + S(session) + " 0 none",
        "n:ReconnectFailed 11 " + S(session) + " 0 none",
        "n:Reconnecting 11 " + S(session) + " 0 none 0 3",
        "n:ReconnectFailed 11 " + S(session) + " 0 none",
        "n:Reconnecting 10 " + S(session) + " 0 none 1 1",
    };
    ASSERT_TRUE(
        testsupport::pollUntil([&] { return rig.notify.Count() >= rows.size() + tail.size(); }));
    ASSERT_TRUE(
        testsupport::pollUntil([&] { return rig.manager.TakeSnapshot().retries.size() == 1; }));
    const auto calls = rig.notify.TakeCalls();
    ASSERT_EQ(calls.size(), rows.size() + tail.size());
    std::set<std::thread::id> threads;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].text, i < rows.size() ? "n:" + rows[i].heard : tail[i - rows.size()]);
        threads.insert(calls[i].thread);
    }
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(sdtId), 0u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    // The JOIN was answered and its reciprocal session closed again.
    EXPECT_EQ(rig.sdt.OutstandingJoins(), 0u);
    EXPECT_TRUE(rig.manager.TakeSnapshot().links.empty());
    for (const auto &call : rig.sdt.TakeCalls()) {
        EXPECT_NE(call.thread, sdtId) << call.text;
    }
    for (const auto &call : rig.dmp.TakeCalls()) {
        EXPECT_NE(call.thread, sdtId) << call.text;
    }
}

TEST(AcnConnectFrontClass, ShutdownRefusesTheJoinsStillQueued)
{
    WinRig rig;
    // A notify that holds the worker until the JOINs are queued behind it.
    Gate gate;
    rig.notify.hook = [&](const std::string &) { gate.pass(); };
    rig.manager.AdHocSocketClosed(nullptr, 1);
    ASSERT_TRUE(gate.waitEntered());
    for (std::uint16_t n = 1; n <= 3; ++n)
        rig.manager.JoinRequest(
            nullptr, kLocal,
            rig.sdt.MakeJoin(CSDTSessionID(kRemoteLeader, kIntf, CSDTSessionID::kNoProtocol, n)));
    EXPECT_EQ(rig.manager.GetQueueLength(), 3);

    std::thread releaser([&] {
        // Shutdown stops the worker, which first finishes the held call.
        testsupport::pollUntil([&] { return rig.sdt.Notify() == nullptr; });
        gate.open();
    });
    rig.sdt.TakeTexts();
    rig.manager.Shutdown();
    releaser.join();
    const auto texts = rig.sdt.TakeTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "SetSessionNotify null 0");
    std::size_t refused = 0;
    for (const auto &text : texts)
        refused += text.rfind("RefuseJoin 80000001 20/0/65535/", 0) == 0 && text.back() == '1';
    EXPECT_EQ(refused, 3u);
    EXPECT_EQ(rig.sdt.OutstandingJoins(), 0u);
    EXPECT_EQ(rig.sdt.DoubleAnswers(), 0u);
    EXPECT_TRUE(rig.manager.TakeSnapshot().sessions.empty());
}

// --- Removing a notify ---------------------------------------------------------

TEST(AcnConnectNotifies, RemoveNotifyDropsItsEntriesAndWaitsForItsCallInFlight)
{
    Rig rig;
    RecordingConnectNotify own("own"), other("other");
    rig.manager.SetDefaultNotify(&own);
    rig.manager.RegisterNotify(kLocal2, &own);
    rig.manager.RegisterNotify(kLocal, &other);
    Gate gate;
    own.hook = [&](const std::string &) { gate.pass(); };
    std::thread event([&] { rig.manager.SocketFail(nullptr, kLocal2, kRemoteSession); });
    ASSERT_TRUE(gate.waitEntered());

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        rig.manager.RemoveNotify(&own);
        removed = true;
    });
    // The remover must still be waiting while own's call runs; a wrong
    // early return shows here, a slow machine only makes this pass.
    EXPECT_FALSE(
        testsupport::pollUntil([&] { return removed.load(); }, std::chrono::milliseconds(200)));
    gate.open();
    EXPECT_TRUE(testsupport::pollUntil([&] { return removed.load(); }));
    event.join();
    remover.join();
    EXPECT_EQ(own.TakeTexts(),
              std::vector<std::string>{"own:SocketFail 80000002 " + S(kRemoteSession)});

    // Neither its registration nor the default reaches own any more; other
    // keeps its own.
    own.hook = nullptr;
    rig.manager.SocketFail(nullptr, kLocal2, kRemoteSession);
    rig.manager.SocketFail(nullptr, 0x80000009, kRemoteSession);
    rig.manager.SocketFail(nullptr, kLocal, kRemoteSession);
    EXPECT_EQ(own.Count(), 0u);
    EXPECT_EQ(other.TakeTexts(),
              std::vector<std::string>{"other:SocketFail 80000001 " + S(kRemoteSession)});
}

TEST(AcnConnectNotifies, NoCallReachesANotifyAfterRemoveNotifyReturns)
{
    Rig rig;
    RecordingConnectNotify own("own");
    // Set before each registration, cleared once RemoveNotify has returned:
    // a call that begins or ends while it is clear broke the promise.
    std::atomic<bool> registered{false};
    std::atomic<bool> inside{false};
    std::atomic<int> broken{0};
    own.hook = [&](const std::string &) {
        inside = true;
        broken += !registered.load();
        // A long call, so the removal lands while it runs.
        for (int i = 0; i < 500; ++i)
            std::this_thread::yield();
        broken += !registered.load();
        inside = false;
    };
    std::atomic<bool> stop{false};
    std::thread events([&] {
        while (!stop)
            rig.manager.SocketFail(nullptr, kLocal2, kRemoteSession);
    });
    for (int round = 0; round < 100; ++round) {
        registered = true;
        rig.manager.RegisterNotify(kLocal2, &own);
        if (!testsupport::pollUntil([&] { return inside.load(); })) {
            ADD_FAILURE() << "no call began in round " << round;
            break;
        }
        rig.manager.RemoveNotify(&own);
        registered = false;
    }
    stop = true;
    events.join();
    EXPECT_EQ(broken.load(), 0);
}

// One notify serving two engines (two stacks in one process): removing it
// from one engine, inside the other engine's call, must still wait for the
// first engine's own call in flight on another thread.
TEST(AcnConnectNotifies, RemoveNotifyInsideAnotherEnginesCallWaitsForItsOwn)
{
    Rig first, second;
    RecordingConnectNotify own("own");
    first.manager.RegisterNotify(kLocal2, &own);
    second.manager.RegisterNotify(kLocal2, &own);
    Gate gate;
    std::atomic<int> calls{0};
    std::atomic<bool> removed{false};
    own.hook = [&](const std::string &) {
        if (calls++ == 0) {
            gate.pass(); // first's call, held
        } else {
            first.manager.RemoveNotify(&own); // inside second's call
            removed = true;
        }
    };
    std::thread held([&] { first.manager.SocketFail(nullptr, kLocal2, kRemoteSession); });
    ASSERT_TRUE(gate.waitEntered());
    std::thread remover([&] { second.manager.SocketFail(nullptr, kLocal2, kRemoteSession); });
    // A wrong early return shows here; a slow machine only makes this pass.
    EXPECT_FALSE(
        testsupport::pollUntil([&] { return removed.load(); }, std::chrono::milliseconds(200)));
    gate.open();
    EXPECT_TRUE(testsupport::pollUntil([&] { return removed.load(); }));
    held.join();
    remover.join();
    EXPECT_EQ(own.Count(), 2u);
}

TEST(AcnConnectNotifies, RemoveNotifyFromInsideItsOwnCallReturns)
{
    Rig rig;
    RecordingConnectNotify own("own");
    rig.manager.RegisterNotify(kLocal2, &own);
    own.hook = [&](const std::string &) { rig.manager.RemoveNotify(&own); };
    // On this thread: the call that removes own is the one in flight.
    rig.manager.SocketFail(nullptr, kLocal2, kRemoteSession);
    own.hook = nullptr;
    rig.manager.SocketFail(nullptr, kLocal2, kRemoteSession);
    EXPECT_EQ(own.TakeTexts(),
              std::vector<std::string>{"own:SocketFail 80000002 " + S(kRemoteSession)});
    // A notify never called, or null, returns at once.
    RecordingConnectNotify idle("idle");
    rig.manager.RemoveNotify(&idle);
    rig.manager.RemoveNotify(nullptr);
}

} // namespace
