// How a send channel that listens to its own group ends: its group is left
// and its receive socket given back, once, and never one that died.

#include "tests/acn_sdt/SdtPairFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace sdtpair;

class SdtOwnGroupTest : public SdtPairTest
{
protected:
    // A session of index 1 that hears its own group; mode 2 takes the
    // group of source.
    CSDTSessionID Lead(std::uint32_t addressMode, const CSDTSessionID *source)
    {
        CSDTSessionID session;
        sdtsessparams params;
        EXPECT_TRUE(a.rig.sdt.CreateSession(a.self, SdtRig::kInterface, 1, session, addressMode, source, params, -1,
                                            false, 50, 25, true));
        return session;
    }
};

TEST_F(SdtOwnGroupTest, DestroyedSessionGivesItsGroupSocketBack)
{
    const std::size_t serverSockets = a.rig.sockets.SocketCount();
    const CSDTSessionID first = Lead(1, nullptr);
    const CSDTSessionID second = Lead(2, &first);
    // One group, joined twice, on one socket.
    ASSERT_EQ(a.rig.sdt.GetSocketCount(false), 1);
    ASSERT_EQ(a.rig.sockets.SocketCount(), serverSockets + 1);

    a.rig.sdt.DestroySession(first);
    EXPECT_EQ(a.rig.sdt.GetSocketCount(false), 1);
    a.rig.sdt.DestroySession(second);
    EXPECT_EQ(a.rig.sdt.GetSocketCount(false), 0);
    EXPECT_EQ(a.rig.sockets.SocketCount(), serverSockets);
    EXPECT_EQ(a.rig.sockets.CallbackViolations(), 0);
}

// The group socket dies under the first channel; a later channel on the
// same group gets a fresh one, which the first channel's end must not take
// with it.
TEST_F(SdtOwnGroupTest, ChannelWhoseGroupSocketDiedLeavesTheFreshOneAlone)
{
    const std::size_t serverSockets = a.rig.sockets.SocketCount();
    const CSDTSessionID first = Lead(1, nullptr);
    std::vector<std::uint32_t> receive;
    a.rig.sdt.GetSockets(false, receive);
    ASSERT_EQ(receive.size(), 1u);
    ASSERT_TRUE(a.rig.sockets.InjectSocketBad(receive[0]));
    ASSERT_TRUE(a.rig.WaitBuffersBack());
    EXPECT_EQ(a.notify.Take(), std::vector<std::string>{"SessionSocketFailed"});
    EXPECT_EQ(a.rig.sdt.GetSocketCount(false), 0);

    const CSDTSessionID second = Lead(2, &first);
    ASSERT_EQ(a.rig.sdt.GetSocketCount(false), 1);
    a.rig.sdt.DestroySession(first);
    EXPECT_EQ(a.rig.sdt.GetSocketCount(false), 1);
    EXPECT_EQ(a.rig.sockets.SocketCount(), serverSockets + 1);
    a.rig.sdt.DestroySession(second);
    EXPECT_EQ(a.rig.sdt.GetSocketCount(false), 0);
    EXPECT_EQ(a.rig.sockets.SocketCount(), serverSockets);
    EXPECT_EQ(a.rig.sockets.CallbackViolations(), 0);
}

} // namespace
