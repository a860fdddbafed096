// How a receive channel ends: destroyed by the engine when its local
// members leave, but never while a session still rides on it.

#include "tests/acn_sdt/SdtPairFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sdtpair;

// B's view of A's session and its channel.
CSDTSessionID AsMember(std::uint32_t leader, const CSDTSessionID &session)
{
    return CSDTSessionID(leader, SdtRig::kInterface, 1, session.GetSessionNumber());
}

TEST_F(SdtPairTest, DestroyedRecvChannelLeavesWithItsReasonAndReleasesItsSocket)
{
    // B joins A's channel but never accepts the CONNECT: no session rides on
    // B's receive channel.
    b.notify.answerConnect = false;
    const CSDTSessionID session = LeadAndAdd();
    Settle();
    RunFor(200);
    ASSERT_TRUE(a.rig.sdt.QueryChannelMember(a.peer, session)) << Trace(seen);
    const CSDTSessionID asMember = AsMember(b.peer, session);
    sdtsessparams params;
    ASSERT_TRUE(b.rig.sdt.GetMemberChannelParams(b.self, asMember, params));
    const std::int32_t receiveSockets = b.rig.sdt.GetSocketCount(false);
    const std::size_t serverSockets = b.rig.sockets.SocketCount();
    ASSERT_EQ(receiveSockets, 1);
    seen.clear();

    b.rig.sdt.DestroyRecvChannel(CChannelID(asMember), 5);
    Settle();
    const auto leaving = From('B', Take(SDT_LEAVING, false));
    ASSERT_EQ(leaving.size(), 1u) << Trace(seen);
    EXPECT_EQ(leaving[0].reply.code, 5);
    EXPECT_EQ(leaving[0].reply.channel, session.GetSessionNumber());
    EXPECT_FALSE(b.rig.sdt.GetMemberChannelParams(b.self, asMember, params));
    EXPECT_EQ(b.rig.sdt.GetSocketCount(false), receiveSockets - 1);
    EXPECT_EQ(b.rig.sockets.SocketCount(), serverSockets - 1);
    // A hears B go.
    EXPECT_FALSE(a.rig.sdt.QueryChannelMember(a.peer, session));

    // A second call finds nothing and sends nothing.
    seen.clear();
    b.rig.sdt.DestroyRecvChannel(CChannelID(asMember), 5);
    Settle();
    EXPECT_TRUE(From('B', seen).empty()) << Trace(seen);
}

TEST_F(SdtConnectedTest, RecvChannelCarryingASessionIsNotDestroyed)
{
    const CSDTSessionID asMember = AsMember(b.peer, session);
    const std::int32_t receiveSockets = b.rig.sdt.GetSocketCount(false);
    b.rig.sdt.DestroyRecvChannel(CChannelID(asMember), 5);
    Settle();
    EXPECT_TRUE(Take(SDT_LEAVING, false).empty()) << Trace(seen);
    EXPECT_EQ(b.rig.sdt.GetSocketCount(false), receiveSockets);
    // Data still arrives on it.
    ASSERT_TRUE(SendTagged(7));
    Settle();
    EXPECT_EQ(tags.Tags(), std::vector<std::uint8_t>{7});
    EXPECT_TRUE(b.rig.sdt.IsMember(b.self, asMember));
}

TEST_F(SdtConnectedTest, ExpiredRecvChannelStaysUntilItsSessionIsLeft)
{
    const CSDTSessionID asMember = AsMember(b.peer, session);
    const std::int32_t receiveSockets = b.rig.sdt.GetSocketCount(false);
    ASSERT_EQ(receiveSockets, 1);
    const std::size_t serverSockets = b.rig.sockets.SocketCount();
    a.deaf = true;
    b.deaf = true;
    RunFor(5100);
    const auto events = b.notify.Take();
    ASSERT_NE(std::find(events.begin(), events.end(), "ChannelExpired"), events.end());
    // The member left; the session it has not yet left keeps the channel
    // and its socket through the ticks that follow.
    RunFor(1000);
    EXPECT_EQ(b.rig.sdt.GetSocketCount(false), receiveSockets);
    const auto leaving = From('B', Take(SDT_LEAVING, false));
    ASSERT_EQ(leaving.size(), 1u) << Trace(seen);
    EXPECT_EQ(leaving[0].reply.code, 7);

    // Leaving the session, as the connection manager does on the event,
    // ends the channel and gives its socket back, without a second LEAVING.
    seen.clear();
    b.rig.sdt.Disconnect(b.self, asMember, 1);
    EXPECT_FALSE(b.rig.sdt.IsMember(b.self, asMember));
    EXPECT_EQ(b.rig.sdt.GetSocketCount(false), receiveSockets - 1);
    EXPECT_EQ(b.rig.sockets.SocketCount(), serverSockets - 1);
    RunFor(200);
    EXPECT_TRUE(From('B', Take(SDT_LEAVING, false)).empty()) << Trace(seen);
}

} // namespace
