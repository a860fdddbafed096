// Channel keys and the session slots every channel has.

#include "acn/sdt/CChannel.h"
#include "acn/sdt/CChannelID.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(SdtChannelIdTest, OrdersByLeaderThenChannelThenInterface)
{
    const CChannelID invalid;
    EXPECT_EQ(invalid.GetLeader(), 0xFFFFFFFFu);
    EXPECT_EQ(invalid.GetInterface(), -1);
    EXPECT_EQ(invalid.GetChannel(), 0);
    // Ascending in the order the maps walk them.
    const std::vector<CChannelID> ordered = {
        CChannelID(1, 5, 1), CChannelID(1, -1, 2), CChannelID(1, 0, 2), CChannelID(1, 3, 2), CChannelID(2, 0, 0),
    };
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_TRUE(ordered[i] < ordered[i + 1]) << i;
        EXPECT_FALSE(ordered[i + 1] < ordered[i]) << i;
        EXPECT_NE(ordered[i], ordered[i + 1]) << i;
    }
    const CSDTSessionID session(7, 2, 1, 300);
    const CChannelID fromSession(session);
    EXPECT_EQ(fromSession, CChannelID(7, 2, 300));
    EXPECT_EQ(fromSession.ToSession(1), session);
}

class TestChannel : public CChannel
{
public:
    explicit TestChannel(bool shareable)
        : CChannel(nullptr, nullptr, nullptr, 0, CChannelID(1, 0, 3), CIPAddr(), shareable)
    {
    }
    void Tick() override {}
    bool IsSendChannel() const override { return true; }
    bool UsesSocket(std::uint32_t) const override { return false; }
};

CSDTSession *const kSession = reinterpret_cast<CSDTSession *>(0x1000);

TEST(SdtChannelTest, SessionSlotsFollowTheShareableFlag)
{
    TestChannel shareable(true);
    EXPECT_TRUE(shareable.CanAddProtocol(1, false)) << "an empty channel takes any first session";
    EXPECT_FALSE(shareable.CanAddProtocol(3, true)) << "no slot for index 3";
    ASSERT_TRUE(shareable.AddProtocol(1, kSession, true));
    EXPECT_EQ(shareable.ProtocolCount(), 1u);
    EXPECT_FALSE(shareable.CanAddProtocol(1, true)) << "the slot is taken";
    EXPECT_FALSE(shareable.CanAddProtocol(2, false)) << "an unshared session needs an empty channel";
    ASSERT_TRUE(shareable.AddProtocol(2, kSession, true));
    EXPECT_EQ(shareable.GetSession(2), kSession);
    EXPECT_EQ(shareable.GetSession(3), nullptr);

    TestChannel single(true);
    // Taking a session without sharing makes the channel unshareable...
    ASSERT_TRUE(single.AddProtocol(1, kSession, false));
    EXPECT_FALSE(single.IsShareable());
    EXPECT_FALSE(single.CanAddProtocol(2, true));
    // ...until it carries no session again.
    single.RemoveProtocol(1);
    EXPECT_TRUE(single.IsShareable());
    EXPECT_EQ(single.ProtocolCount(), 0u);
    EXPECT_TRUE(single.CanAddProtocol(2, true));
    single.RemoveProtocol(7);
}

} // namespace
