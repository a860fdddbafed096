// SDT's socket pool over the fake socket server: standard sockets, groups
// sharing receive sockets as far as the server allows, counted joins.

#include "acn/sdt/SocketPool.h"
#include "acn/sockets/testing/FakeSocketServ.h"
#include "acn_base/RecordingLog.h"
#include "tests/acn_sdt/support/SdtValues.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Line = stacktest::RecordingLog::Line;

class SilentClient : public IAsyncSocketClient
{
public:
    void ReceivePacket(std::uint32_t, const CIPAddr &, std::uint8_t *, std::uint32_t) override {}
    void SocketBad(std::uint32_t) override {}
};

// Refuses joins on demand, as a kernel out of memberships would.
class RefusingServer : public FakeSocketServ
{
public:
    using FakeSocketServ::FakeSocketServ;
    bool JoinGroup(std::uint32_t handle, const CIPAddr &group) override
    {
        return !refuseJoins && FakeSocketServ::JoinGroup(handle, group);
    }
    bool refuseJoins = false;
};

class SdtSocketPoolTest : public testing::Test
{
protected:
    SdtSocketPoolTest() : sockets({FakeSocketServ::MakeNetIntf("127.0.0.1", "255.0.0.0", "lo")})
    {
        sockets.Startup(0);
    }
    void SetUp() override { ASSERT_TRUE(pool.Start(&sockets, &client, &log, 3, nullptr, 0, 0)); }
    void TearDown() override
    {
        pool.CloseAll();
        EXPECT_EQ(sockets.SocketCount(), 0u);
    }

    CIPAddr Group(int n) const
    {
        return sdttest::Ipv4(0, ("239.192.1." + std::to_string(n)).c_str(), 5568);
    }

    RefusingServer sockets;
    SilentClient client;
    stacktest::RecordingLog log;
    SocketPool pool;
};

TEST_F(SdtSocketPoolTest, EighteenGroupsShareOneSocketAndTheNineteenthOpensAnother)
{
    EXPECT_EQ(pool.Count(true), 1);
    std::uint32_t first = SocketPool::kNoSocket;
    for (int n = 1; n <= 18; ++n) {
        CIPAddr group = Group(n);
        const std::uint32_t socket = pool.Get(group);
        ASSERT_NE(socket, SocketPool::kNoSocket) << n;
        if (n == 1)
            first = socket;
        EXPECT_EQ(socket, first) << "group " << n;
    }
    EXPECT_EQ(pool.Count(false), 1);
    CIPAddr nineteenth = Group(19);
    const std::uint32_t second = pool.Get(nineteenth);
    ASSERT_NE(second, SocketPool::kNoSocket);
    EXPECT_NE(second, first);
    EXPECT_NE(second, pool.GetStandard(0)) << "the standard socket never hears groups";
    EXPECT_EQ(pool.Count(false), 2);
    // The second socket goes with its only group; the first stays for 17.
    pool.Release(nineteenth);
    EXPECT_EQ(pool.Count(false), 1);
    pool.Release(Group(1));
    EXPECT_TRUE(sockets.IsJoined(first, Group(2)));
    EXPECT_FALSE(sockets.IsJoined(first, Group(1)));
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(SdtSocketPoolTest, AGroupTakenTwiceNeedsTwoReleases)
{
    CIPAddr group = Group(1);
    const std::uint32_t socket = pool.Get(group);
    ASSERT_NE(socket, SocketPool::kNoSocket);
    EXPECT_EQ(pool.Get(group), socket);
    pool.Release(group);
    EXPECT_TRUE(sockets.IsJoined(socket, group));
    EXPECT_EQ(pool.Count(false), 1);
    pool.Release(group);
    EXPECT_EQ(pool.Count(false), 0);
    // Once more does nothing.
    pool.Release(group);
    EXPECT_EQ(sockets.SocketCount(), 1u);
}

TEST_F(SdtSocketPoolTest, AFailedJoinIsLoggedAndMapsNothing)
{
    sockets.refuseJoins = true;
    CIPAddr group = Group(1);
    EXPECT_EQ(pool.Get(group), SocketPool::kNoSocket);
    EXPECT_EQ(log.Take(),
              (std::vector<Line>{Line{3, 1, 4, 1, "SDT SocketPool Couldn't subscribe with receive socket."}}));
    // Nothing mapped: a release changes nothing and the next Get joins anew.
    pool.Release(group);
    sockets.refuseJoins = false;
    const std::uint32_t socket = pool.Get(group);
    ASSERT_NE(socket, SocketPool::kNoSocket);
    EXPECT_TRUE(sockets.IsJoined(socket, group));
}

TEST_F(SdtSocketPoolTest, UnicastAddressesGetTheirOwnSocketAndPort)
{
    CIPAddr address = sdttest::Ipv4(0, "127.0.0.1", 0);
    const std::uint32_t socket = pool.Get(address);
    ASSERT_NE(socket, SocketPool::kNoSocket);
    EXPECT_NE(address.GetPort(), 0) << "the port bound is written back";
    EXPECT_EQ(pool.Get(address), socket);
    std::vector<std::uint32_t> handles;
    pool.Handles(false, handles);
    EXPECT_EQ(handles, std::vector<std::uint32_t>{socket});
    pool.Release(address);
    EXPECT_EQ(pool.Count(false), 0);
}

TEST_F(SdtSocketPoolTest, StandardSocketsByInterface)
{
    const std::uint32_t standard = pool.GetStandard(0);
    ASSERT_NE(standard, SocketPool::kNoSocket);
    EXPECT_EQ(pool.StandardInterfaceOf(standard), 0);
    EXPECT_EQ(pool.GetStandard(-1), SocketPool::kNoSocket);
    EXPECT_EQ(pool.GetStandard(1), SocketPool::kNoSocket);
    CIPAddr address;
    ASSERT_TRUE(pool.GetStandardAddress(0, address));
    EXPECT_EQ(address.GetInterface(), 0);
    pool.CloseStandard(0);
    EXPECT_EQ(pool.StandardInterfaceOf(standard), -1);
    EXPECT_EQ(pool.Count(true), 0);
}

} // namespace
