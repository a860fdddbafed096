// A socket of a connected pair fails: what each side is told, what goes on
// the wire, and that the dead socket is never used or given back again.

#include "tests/acn_sdt/SdtPairFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sdtpair;

std::size_t CountLines(stacktest::RecordingLog &log, const std::string &part)
{
    std::size_t count = 0;
    for (const auto &line : log.Take())
        count += line.text.find(part) != std::string::npos;
    return count;
}

// How the engine learns of the failure.
enum class Arrival
{
    ServerClosedIt, // the socket server's SocketBad, through the worker
    StackForwardedIt, // ISDT::ForwardSocketClosed, on the caller's thread
};

class SdtRecvSocketFailureTest : public SdtConnectedTest, public ::testing::WithParamInterface<Arrival>
{
protected:
    void Fail(Side &side, std::uint32_t socket)
    {
        if (GetParam() == Arrival::ServerClosedIt)
            ASSERT_TRUE(side.rig.sockets.InjectSocketBad(socket));
        else
            side.rig.sdt.ForwardSocketClosed(socket);
        ASSERT_TRUE(side.rig.WaitBuffersBack());
        Settle();
    }
};

TEST_P(SdtRecvSocketFailureTest, MemberLeavesAndTheGroupGetsAFreshSocketLater)
{
    const CSDTSessionID asMember(b.peer, SdtRig::kInterface, 1, session.GetSessionNumber());
    std::vector<std::uint32_t> receive;
    b.rig.sdt.GetSockets(false, receive);
    ASSERT_EQ(receive.size(), 1u);
    const std::size_t serverSockets = b.rig.sockets.SocketCount();

    Fail(b, receive[0]);
    EXPECT_EQ(b.notify.Take(), std::vector<std::string>{"SocketFail"});
    // B's LEAVING still reaches A, from B's standard socket.
    const auto leaving = From('B', Take(SDT_LEAVING, false));
    ASSERT_EQ(leaving.size(), 1u) << Trace(seen);
    EXPECT_EQ(leaving[0].reply.code, 1);
    EXPECT_EQ(leaving[0].reply.channel, session.GetSessionNumber());
    EXPECT_EQ(a.notify.Take(), std::vector<std::string>{"MemberLeft"});
    // The dead socket is destroyed and no longer SDT's.
    EXPECT_EQ(b.rig.sdt.GetSocketCount(false), 0);
    EXPECT_EQ(b.rig.sockets.SocketCount(), serverSockets - 1);

    // Both connection managers end their side; the channel goes without
    // touching the dead socket again.
    b.rig.sdt.Disconnect(b.self, asMember, 1);
    a.rig.sdt.RemoveMember(a.peer, session);
    Settle();
    EXPECT_FALSE(b.rig.sdt.IsMember(b.self, asMember));
    EXPECT_EQ(b.rig.sockets.SocketCount(), serverSockets - 1);
    EXPECT_EQ(b.rig.sockets.CallbackViolations(), 0);

    // Joined again, B listens to the same group on a new socket.
    b.notify.Take();
    ASSERT_TRUE(a.rig.sdt.AddMember(a.peer, session));
    Settle();
    RunFor(300);
    EXPECT_EQ(a.notify.Take(), std::vector<std::string>{"ConnectAccepted"}) << Trace(seen);
    receive.clear();
    b.rig.sdt.GetSockets(false, receive);
    ASSERT_EQ(receive.size(), 1u);
    ASSERT_TRUE(SendTagged(9));
    Settle();
    EXPECT_EQ(tags.Tags(), std::vector<std::uint8_t>{9});
}

INSTANTIATE_TEST_SUITE_P(Arrivals, SdtRecvSocketFailureTest,
                         ::testing::Values(Arrival::ServerClosedIt, Arrival::StackForwardedIt),
                         [](const ::testing::TestParamInfo<Arrival> &info) {
                             return info.param == Arrival::ServerClosedIt ? std::string("ServerClosedIt")
                                                                          : std::string("StackForwardedIt");
                         });

// The standard socket of one side fails. Its send channel fails, and with
// it the receive channel linked to each member: the side leaves the peer's
// channel with LEAVING(1), and a leader also hears its member leave its
// own session.
struct StandardFailure
{
    const char *name;
    char side;
    std::vector<std::string> sideEvents;
    std::vector<std::string> peerEvents;
    std::size_t reciprocalLines; // "Got a recv socket fail" log lines
};

class SdtStandardSocketFailureTest : public SdtConnectedTest,
                                     public ::testing::WithParamInterface<StandardFailure>
{
};

TEST_P(SdtStandardSocketFailureTest, SideIsToldAndLeavesThePeer)
{
    const StandardFailure &row = GetParam();
    Side &side = row.side == 'A' ? a : b;
    Side &peer = row.side == 'A' ? b : a;
    side.rig.log.Take();
    ASSERT_TRUE(side.rig.sockets.InjectSocketBad(side.rig.standard));
    ASSERT_TRUE(side.rig.WaitBuffersBack());
    Settle();
    EXPECT_EQ(side.notify.Take(), row.sideEvents) << Trace(seen);
    EXPECT_EQ(peer.notify.Take(), row.peerEvents) << Trace(seen);
    const auto leaving = From(row.side, Take(SDT_LEAVING, false));
    ASSERT_EQ(leaving.size(), 1u) << Trace(seen);
    EXPECT_EQ(leaving[0].reply.code, 1);
    EXPECT_EQ(CountLines(side.rig.log, "Got a recv socket fail, calling MemberLeft notification"),
              row.reciprocalLines);
    EXPECT_EQ(side.rig.sdt.GetSocketCount(true), 0);
    EXPECT_EQ(side.rig.sockets.CallbackViolations(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, SdtStandardSocketFailureTest,
    ::testing::Values(
        // The leader: its session's socket failed, and its member B, whose
        // reciprocal channel A can no longer answer on, left.
        StandardFailure{"Leader", 'A', {"AdHocSocketClosed 0", "MemberLeft", "SessionSocketFailed"},
                        {"LeaveQueried"}, 1},
        // The member: its reciprocal carries no session of index 1 or 2, so
        // only its membership of A's session fails.
        StandardFailure{"Member", 'B', {"AdHocSocketClosed 0", "SocketFail"}, {"MemberLeft"}, 0}),
    [](const ::testing::TestParamInfo<StandardFailure> &info) { return std::string(info.param.name); });

} // namespace
