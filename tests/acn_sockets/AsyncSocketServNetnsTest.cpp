#include "acn/sockets/CAsyncSocketServ.h"

#include "acn_sockets/SocketServTestSupport.h"
#include "common/SkipOrFail.h"
#include "acn_sockets/support/VethPair.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The server in namespace A on the machine's own interface list (a veth end
// with two addresses, sometimes a second veth end), its peer a plain socket
// in namespace B. All multicast stays between the two namespaces.

using namespace sockettest;
using stacktest::EnterNamespace;
using stacktest::VethPair;
using Side = VethPair::Side;

namespace {

constexpr std::uint32_t kA1 = ip(10, 77, 0, 1);
constexpr std::uint32_t kA1Second = ip(10, 77, 0, 5);
constexpr std::uint32_t kB1 = ip(10, 77, 0, 2);
constexpr std::uint32_t kA2 = ip(10, 78, 0, 1);
constexpr std::uint32_t kB2 = ip(10, 78, 0, 2);
constexpr std::uint32_t kGroup = ip(239, 192, 148, 136);

class NetnsServTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!pair.ok())
            VESK_SKIP_OR_FAIL("network namespaces unavailable: " + pair.error());
        ASSERT_TRUE(pair.addAddress(Side::A, "10.77.0.1/24")) << pair.error();
        ASSERT_TRUE(pair.addAddress(Side::A, "10.77.0.5/24")) << pair.error();
        ASSERT_TRUE(pair.addAddress(Side::B, "10.77.0.2/24")) << pair.error();
    }

    // A second veth pair, 10.78.0.1 in A and 10.78.0.2 in B; before start().
    void addSecondLink()
    {
        ASSERT_TRUE(pair.addVethPair(linkA2, linkB2)) << pair.error();
        ASSERT_TRUE(pair.ip(Side::A, {"addr", "add", "10.78.0.1/24", "dev", linkA2})) << pair.error();
        ASSERT_TRUE(pair.ip(Side::B, {"addr", "add", "10.78.0.2/24", "dev", linkB2})) << pair.error();
    }

    // The server reads namespace A's interfaces with the system's own
    // source; its sockets are made there too.
    void start()
    {
        inA = std::make_unique<EnterNamespace>(pair.ns(Side::A));
        ASSERT_TRUE(inA->ok()) << inA->error();
        AsyncSocketServOptions options;
        options.threadCount = 2;
        server = std::make_unique<CAsyncSocketServ>(options);
        client.attach(server.get());
        ASSERT_TRUE(server->Startup(0));
    }

    void TearDown() override
    {
        if (server) {
            EXPECT_EQ(server->Shutdown(), 0);
            EXPECT_EQ(server->GetOutstandingBufferCount(), 0) << "every receive buffer is back in the pool";
            server.reset();
        }
        inA.reset();
    }

    std::int32_t idOf(std::uint32_t address)
    {
        for (std::int32_t id = 0; id < server->GetNetIntfCount(); ++id) {
            CIPAddr a;
            if (server->GetNetIntfAddress(id, a) && a.GetIPv4() == address)
                return id;
        }
        ADD_FAILURE() << "no record for " << dotted(address);
        return -1;
    }

    std::uint32_t open(std::int32_t id, std::uint16_t &port, bool groupSocket)
    {
        std::uint32_t handle = IAsyncSocketServ::kInvalidHandle;
        const bool made = groupSocket ? server->CreateSocketAlias(&client, id, handle, port, kSdtReceiveSize, false)
                                      : server->CreateSocket(&client, id, handle, port, kSdtReceiveSize, false);
        EXPECT_TRUE(made) << "interface " << id << " port " << port;
        return handle;
    }

    // A peer socket in namespace B bound to INADDR_ANY, sending multicast out
    // of the given B address's link.
    std::unique_ptr<PeerSocket> peerInB(std::uint32_t outAddress = kB1, std::uint16_t port = 0)
    {
        EnterNamespace inB(pair.ns(Side::B));
        EXPECT_TRUE(inB.ok()) << inB.error();
        auto peer = std::make_unique<PeerSocket>(0, port);
        const unsigned ifindex = outAddress == kB1 ? pair.ifindex(Side::B) : pair.ifindexOf(Side::B, linkB2);
        EXPECT_TRUE(peer->setMulticastInterface(outAddress, ifindex));
        return peer;
    }

    void send(std::uint32_t handle, std::uint32_t address, std::uint16_t port, const std::string &text)
    {
        server->SendTo(handle, CIPAddr(0, port, address), reinterpret_cast<const std::uint8_t *>(text.data()),
                       static_cast<std::uint32_t>(text.size()), true);
    }

    bool got(std::uint32_t handle, const std::string &text)
    {
        return client.waitForPayload(handle, text, std::chrono::milliseconds(0));
    }

    VethPair pair;
    std::string linkA2, linkB2;
    std::unique_ptr<EnterNamespace> inA;
    RecordingClient client;
    std::unique_ptr<CAsyncSocketServ> server;
};

TEST_F(NetnsServTest, TheVethEndsTwoAddressesAreTwoInterfaces)
{
    start();
    ASSERT_EQ(server->GetNetIntfCount(), 2) << "no lo record, one per address";
    NetIntfInfo first, second;
    ASSERT_TRUE(server->GetNetIntfInfo(0, first));
    ASSERT_TRUE(server->GetNetIntfInfo(1, second));
    EXPECT_EQ(first.address.GetIPv4(), kA1);
    EXPECT_EQ(second.address.GetIPv4(), kA1Second);
    EXPECT_STREQ(first.name, pair.link(Side::A).c_str());
    EXPECT_STREQ(second.name, first.name);
}

TEST_F(NetnsServTest, DeliversAcrossTheVethPair)
{
    start();
    std::uint16_t port = 0;
    const std::uint32_t handle = open(idOf(kA1), port, false);
    auto peer = peerInB();
    ASSERT_TRUE(peer->sendText(kA1, port, "across"));
    ASSERT_TRUE(client.waitForPayload(handle, "across"));
    const Delivery d = client.deliveries().back();
    EXPECT_EQ(d.source, CIPAddr(idOf(kA1), peer->port(), kB1)) << d.source.ToText(true, true);
}

TEST_F(NetnsServTest, ThePeerSeesTheInterfaceAddressAsSourceAndTtl20)
{
    start();
    auto peer = peerInB();
    {
        EnterNamespace inB(pair.ns(Side::B));
        ASSERT_TRUE(peer->join(kGroup, kB1, pair.ifindex(Side::B)));
    }
    struct Case
    {
        const char *name;
        std::uint32_t interfaceAddress;
        bool groupSocket;
    };
    // The second address is the telling case: without the server naming its
    // source the kernel would pick the link's primary 10.77.0.1.
    const Case cases[] = {
        {"unicast socket, first address", kA1, false},
        {"unicast socket, second address", kA1Second, false},
        {"group socket, first address", kA1, true},
        {"group socket, second address", kA1Second, true},
    };
    for (const Case &c : cases) {
        std::uint16_t port = 0;
        const std::uint32_t handle = open(idOf(c.interfaceAddress), port, c.groupSocket);
        for (const bool multicast : {false, true}) {
            const std::string what = std::string(c.name) + (multicast ? ", to the group" : ", unicast");
            send(handle, multicast ? kGroup : kB1, peer->port(), what);
            const std::optional<PeerDatagram> received = peer->receive();
            ASSERT_TRUE(received) << what;
            EXPECT_EQ(received->text(), what);
            EXPECT_EQ(dotted(received->source), dotted(c.interfaceAddress)) << what;
            EXPECT_EQ(received->sourcePort, port) << what;
            if (multicast) {
                ASSERT_TRUE(received->ttl) << what;
                EXPECT_EQ(*received->ttl, 20) << what;
            }
        }
        server->DestroySocket(handle);
    }
    EXPECT_TRUE(client.bad().empty());
}

TEST_F(NetnsServTest, AGroupReachesOnlyTheSocketThatJoinedItOnThatInterface)
{
    addSecondLink();
    start();
    ASSERT_EQ(server->GetNetIntfCount(), 3);
    std::uint16_t port = 0;
    const std::uint32_t joined = open(idOf(kA1), port, true);
    const std::uint32_t idle = open(idOf(kA1), port, true);
    const std::uint32_t otherLink = open(idOf(kA2), port, true);
    ASSERT_TRUE(server->JoinGroup(joined, CIPAddr(0, port, kGroup)));
    ASSERT_TRUE(server->JoinGroup(otherLink, CIPAddr(0, port, kGroup)));

    auto viaFirst = peerInB(kB1);
    ASSERT_TRUE(viaFirst->sendText(kGroup, port, "group via link 1"));
    // Unicast to another local address on the port: the kernel hands it to
    // one of the sockets bound to INADDR_ANY:port, none of which may take it.
    ASSERT_TRUE(viaFirst->sendText(kA1Second, port, "to 10.77.0.5"));
    auto viaSecond = peerInB(kB2);
    ASSERT_TRUE(viaSecond->sendText(kGroup, port, "group via link 2"));
    ASSERT_TRUE(client.waitForPayload(otherLink, "group via link 2"));
    ASSERT_TRUE(viaFirst->sendText(kGroup, port, "marker"));
    ASSERT_TRUE(client.waitForPayload(joined, "marker"));

    EXPECT_TRUE(got(joined, "group via link 1"));
    EXPECT_FALSE(got(joined, "group via link 2")) << "joined on link 1, heard link 2";
    EXPECT_FALSE(got(otherLink, "group via link 1")) << "joined on link 2, heard link 1";
    EXPECT_EQ(client.countFor(idle), 0u) << "a socket that joined nothing heard something";
    for (const std::uint32_t handle : {joined, idle, otherLink})
        EXPECT_FALSE(got(handle, "to 10.77.0.5")) << "handle " << handle;
}

TEST_F(NetnsServTest, AfterTheLastLeaveTheGroupStops)
{
    start();
    std::uint16_t port = 0;
    const std::uint32_t handle = open(idOf(kA1), port, true);
    const CIPAddr g(0, port, kGroup);
    ASSERT_TRUE(server->JoinGroup(handle, g));
    ASSERT_TRUE(server->JoinGroup(handle, g));
    auto peer = peerInB();
    ASSERT_TRUE(peer->sendText(kGroup, port, "joined"));
    ASSERT_TRUE(client.waitForPayload(handle, "joined"));

    bool left = false;
    ASSERT_FALSE(server->LeaveGroup(handle, g, left));
    ASSERT_TRUE(peer->sendText(kGroup, port, "still joined once"));
    ASSERT_TRUE(client.waitForPayload(handle, "still joined once"));

    ASSERT_TRUE(server->LeaveGroup(handle, g, left));
    ASSERT_TRUE(peer->sendText(kGroup, port, "after the leave"));
    ASSERT_TRUE(peer->sendText(kA1, port, "marker"));
    ASSERT_TRUE(client.waitForPayload(handle, "marker"));
    EXPECT_FALSE(got(handle, "after the leave"));
}

TEST_F(NetnsServTest, AJoinTheKernelRefusesIsNotCounted)
{
    // Two memberships per socket in namespace A, so the third is refused.
    std::string error;
    ASSERT_TRUE(stacktest::runCommand(
        {"ip", "netns", "exec", pair.ns(Side::A), "sysctl", "-q", "-w", "net.ipv4.igmp_max_memberships=2"},
        nullptr, &error))
        << error;
    start();
    std::uint16_t port = 0;
    const std::uint32_t handle = open(idOf(kA1), port, true);
    const CIPAddr g1(0, port, ip(239, 192, 1, 1)), g2(0, port, ip(239, 192, 1, 2)), g3(0, port, ip(239, 192, 1, 3));
    ASSERT_TRUE(server->JoinGroup(handle, g1));
    ASSERT_TRUE(server->JoinGroup(handle, g2));
    EXPECT_FALSE(server->JoinGroup(handle, g3)) << "the kernel's limit";
    EXPECT_FALSE(server->IsJoined(handle, g3));
    bool left = false;
    EXPECT_FALSE(server->LeaveGroup(handle, g3, left)) << "nothing to leave";
    EXPECT_TRUE(server->LeaveGroup(handle, g1, left));
    EXPECT_TRUE(server->JoinGroup(handle, g3)) << "room again after a leave";
}

} // namespace
