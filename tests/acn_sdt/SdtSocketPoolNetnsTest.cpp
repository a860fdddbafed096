// SDT's socket pool on the real socket server, in namespace A of a veth
// pair: two groups on port 5568 share one receive socket, and both hear a
// plain socket in namespace B. All multicast stays between the namespaces.

#include "acn/sdt/SocketPool.h"
#include "acn/sockets/CAsyncSocketServ.h"
#include "acn_base/RecordingLog.h"
#include "acn_sockets/SocketServTestSupport.h"
#include "acn_sockets/support/VethPair.h"
#include "common/SkipOrFail.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace sockettest;
using stacktest::EnterNamespace;
using stacktest::VethPair;
using Side = VethPair::Side;

constexpr std::uint32_t kA = ip(10, 79, 0, 1);
constexpr std::uint32_t kB = ip(10, 79, 0, 2);
constexpr std::uint32_t kGroup1 = ip(239, 192, 7, 1);
constexpr std::uint32_t kGroup2 = ip(239, 192, 7, 2);
constexpr std::uint16_t kSdtPort = 5568;

TEST(SdtSocketPoolNetnsTest, TwoGroupsShareOneSocketAndBothHearThePeer)
{
    VethPair pair;
    if (!pair.ok())
        VESK_SKIP_OR_FAIL("network namespaces unavailable: " + pair.error());
    ASSERT_TRUE(pair.addAddress(Side::A, "10.79.0.1/24")) << pair.error();
    ASSERT_TRUE(pair.addAddress(Side::B, "10.79.0.2/24")) << pair.error();

    // The server reads A's interfaces and makes its threads and sockets
    // there, so this thread stays in A until the server is gone.
    EnterNamespace inA(pair.ns(Side::A));
    ASSERT_TRUE(inA.ok()) << inA.error();
    AsyncSocketServOptions options;
    options.threadCount = 2;
    auto server = std::make_unique<CAsyncSocketServ>(options);
    RecordingClient client;
    client.attach(server.get());
    ASSERT_TRUE(server->Startup(0));
    std::int32_t id = -1;
    for (std::int32_t i = 0; i < server->GetNetIntfCount(); ++i) {
        CIPAddr address;
        if (server->GetNetIntfAddress(i, address) && address.GetIPv4() == kA)
            id = i;
    }
    ASSERT_GE(id, 0);

    stacktest::RecordingLog log;
    SocketPool pool;
    const std::int32_t list[] = {id};
    ASSERT_TRUE(pool.Start(server.get(), &client, &log, 0, list, 1, 0));
    CIPAddr group1(id, kSdtPort, kGroup1);
    CIPAddr group2(id, kSdtPort, kGroup2);
    const std::uint32_t socket = pool.Get(group1);
    ASSERT_NE(socket, SocketPool::kNoSocket);
    EXPECT_EQ(pool.Get(group2), socket);
    EXPECT_EQ(pool.Count(false), 1);

    std::unique_ptr<PeerSocket> peer;
    {
        EnterNamespace inB(pair.ns(Side::B));
        ASSERT_TRUE(inB.ok()) << inB.error();
        peer = std::make_unique<PeerSocket>(0, 0);
        ASSERT_TRUE(peer->setMulticastInterface(kB, pair.ifindex(Side::B)));
    }
    ASSERT_TRUE(peer->sendText(kGroup1, kSdtPort, "to group 1"));
    ASSERT_TRUE(peer->sendText(kGroup2, kSdtPort, "to group 2"));
    EXPECT_TRUE(client.waitForPayload(socket, "to group 1"));
    EXPECT_TRUE(client.waitForPayload(socket, "to group 2"));
    EXPECT_TRUE(log.Take().empty());

    pool.CloseAll();
    EXPECT_EQ(server->Shutdown(), 0);
    EXPECT_EQ(server->GetOutstandingBufferCount(), 0);
}

} // namespace
