#include "acn/sockets/testing/FakeSocketServ.h"

#include "acn_sockets/RecordingSocketClient.h"
#include "common/PollUntil.h"
#include "common/WatchedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using acntest::Numbered;
using acntest::NumberOf;
using acntest::RecordingSocketClient;

namespace {

std::vector<NetIntfInfo> TwoInterfaces()
{
    return {FakeSocketServ::MakeNetIntf("192.168.1.5", "255.255.255.0", "eth0"),
            FakeSocketServ::MakeNetIntf("10.0.0.5", "255.0.0.0", "eth1")};
}

CIPAddr Addr(const char *text)
{
    return CIPAddr(text);
}

} // namespace

TEST(FakeSocketServInterfaces, FindNetIntfFollowsTheSubnetRule)
{
    std::vector<NetIntfInfo> withZeroMask = TwoInterfaces();
    // A record whose netmask is zero would match everything; it must not.
    withZeroMask.insert(withZeroMask.begin(), FakeSocketServ::MakeNetIntf("172.16.0.1", "0.0.0.0", "tun0"));

    struct Case
    {
        const char *name;
        std::vector<NetIntfInfo> interfaces;
        std::int32_t defaultId;
        const char *address;
        std::int32_t expectedId;
        bool expectedUsedDefault;
    };
    const Case cases[] = {
        {"second subnet", TwoInterfaces(), -1, "10.1.2.3", 1, false},
        {"first subnet", TwoInterfaces(), 1, "192.168.1.77", 0, false},
        {"outside every subnet", TwoInterfaces(), 1, "8.8.8.8", 1, true},
        {"default falls back to record 0", TwoInterfaces(), -1, "8.8.8.8", 0, true},
        {"zero netmask never matches", withZeroMask, 0, "172.16.0.9", 0, true},
        {"zero netmask skipped for later records", withZeroMask, 0, "10.9.9.9", 2, false},
        {"empty list", {}, -1, "10.1.2.3", -1, true},
    };
    for (const Case &c : cases) {
        FakeSocketServ server(c.interfaces, c.defaultId);
        bool usedDefault = !c.expectedUsedDefault;
        EXPECT_EQ(server.FindNetIntf(Addr(c.address), usedDefault), c.expectedId) << c.name;
        EXPECT_EQ(usedDefault, c.expectedUsedDefault) << c.name;
    }
}

TEST(FakeSocketServInterfaces, RecordsAreNumberedInListOrder)
{
    std::vector<NetIntfInfo> given = TwoInterfaces();
    given[0].id = 7;
    given[1].id = 7;
    FakeSocketServ server(given);
    std::vector<NetIntfInfo> copied;
    server.CopyNetIntfInfo(copied);
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[0].id, 0u);
    EXPECT_EQ(copied[1].id, 1u);
    EXPECT_EQ(std::string(copied[1].name), "eth1");

    NetIntfInfo info;
    EXPECT_FALSE(server.GetNetIntfInfo(-1, info));
    EXPECT_FALSE(server.GetNetIntfInfo(2, info));
    CIPAddr address;
    ASSERT_TRUE(server.GetNetIntfAddress(1, address));
    EXPECT_EQ(address.ToText(true, true), "10.0.0.5:0,1");
    EXPECT_FALSE(server.GetNetIntfAddress(2, address));
    EXPECT_TRUE(server.Startup(0));
    FakeSocketServ empty({});
    EXPECT_FALSE(empty.Startup(0)) << "no interface, no start";
}

TEST(FakeSocketServSockets, HandlesCountUpWrapAndSkipHandlesInUse)
{
    FakeSocketServ server(TwoInterfaces());
    RecordingSocketClient client(&server);
    auto create = [&](std::uint32_t &handle) {
        std::uint16_t port = 0;
        return server.CreateSocket(&client, 0, handle, port, 1472, false);
    };
    std::uint32_t handles[3] = {};
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(create(handles[i]));
        EXPECT_EQ(handles[i], i) << "handle " << i;
    }
    // handle 0 is still held; 1 is free again.
    server.DestroySocket(1);
    server.SetNextHandle(0xFFFFFFFE);
    std::uint32_t wrapped[3] = {};
    for (std::uint32_t &handle : wrapped)
        ASSERT_TRUE(create(handle));
    EXPECT_EQ(wrapped[0], 0xFFFFFFFEu);
    EXPECT_EQ(wrapped[1], 1u) << "0xFFFFFFFF is never given out and 0 is in use";
    EXPECT_EQ(wrapped[2], 3u) << "2 is in use";
}

TEST(FakeSocketServSockets, PortsFollowTheBindRules)
{
    FakeSocketServ server(TwoInterfaces());
    RecordingSocketClient client(&server);
    std::uint32_t handle = 0;

    std::uint16_t any = 0;
    ASSERT_TRUE(server.CreateSocket(&client, 1, handle, any, 1472, false));
    EXPECT_NE(any, 0) << "port 0 writes the chosen port back";
    CIPAddr address;
    ASSERT_TRUE(server.GetSocketAddress(handle, address));
    EXPECT_EQ(address.ToText(true, true), "10.0.0.5:" + std::to_string(any) + ",1");
    ASSERT_TRUE(server.GetSocketNetIntfAddress(handle, address));
    EXPECT_EQ(address.ToText(true, true), "10.0.0.5:0,1");
    EXPECT_EQ(server.GetSocketBufferSize(handle), 1472u);
    EXPECT_EQ(server.GetSocketBufferSize(0xABCD), 0u) << "unknown handle";

    struct Case
    {
        const char *name;
        bool alias;
        std::int32_t netIntf;
        std::uint16_t port;
        std::uint32_t receiveSize;
        bool expected;
    };
    // In order, on top of each other.
    const Case cases[] = {
        {"unicast 6000 on eth0", false, 0, 6000, 1472, true},
        {"unicast 6000 on eth0 again", false, 0, 6000, 1472, false},
        {"unicast 6000 on eth1", false, 1, 6000, 1472, true},
        {"group 6000 clashes with unicast", true, 0, 6000, 1472, false},
        {"group 5568", true, 0, 5568, 1472, true},
        {"group 5568 shares", true, 1, 5568, 1472, true},
        {"unicast 5568 clashes with groups", false, 1, 5568, 1472, false},
        {"receive size 1500", false, 0, 7000, 1500, true},
        {"receive size 1501", false, 0, 7001, 1501, false},
        {"no such interface", false, 2, 7002, 1472, false},
    };
    for (const Case &c : cases) {
        std::uint16_t port = c.port;
        const bool made = c.alias ? server.CreateSocketAlias(&client, c.netIntf, handle, port, c.receiveSize, false)
                                  : server.CreateSocket(&client, c.netIntf, handle, port, c.receiveSize, false);
        EXPECT_EQ(made, c.expected) << c.name;
    }
}

TEST(FakeSocketServSending, SendsAreCapturedWithTheirSource)
{
    FakeSocketServ server(TwoInterfaces());
    RecordingSocketClient client(&server);
    std::uint32_t handle = 0;
    std::uint16_t port = 6001;
    ASSERT_TRUE(server.CreateSocket(&client, 1, handle, port, 1472, false));

    const std::vector<std::uint8_t> payload = {1, 2, 3};
    server.SendTo(handle, Addr("10.0.0.9:7000"), payload.data(), 3, false);
    const std::uint8_t head[] = {0xAA, 0xBB};
    const std::uint8_t tail[] = {0xCC};
    SendChainPiece second{tail, 1, nullptr};
    SendChainPiece first{head, 2, &second};
    server.SendToChain(handle, Addr("239.192.0.1:5568"), &first, true);
    server.SendTo(0x77, Addr("10.0.0.9:7000"), payload.data(), 3, false);

    std::vector<FakeSocketServ::SentDatagram> sent = server.TakeSent();
    ASSERT_EQ(sent.size(), 2u) << "an unknown handle sends nothing";
    EXPECT_EQ(sent[0].handle, handle);
    EXPECT_EQ(sent[0].source.ToText(true, true), "10.0.0.5:6001,1");
    EXPECT_EQ(sent[0].destination.ToText(true, false), "10.0.0.9:7000");
    EXPECT_EQ(sent[0].data, payload);
    EXPECT_EQ(sent[1].destination.ToText(true, false), "239.192.0.1:5568");
    EXPECT_EQ(sent[1].data, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC})) << "the chain as one datagram";
    EXPECT_TRUE(server.Sent().empty()) << "TakeSent empties the record";

    server.DestroySocket(handle);
    server.SendTo(handle, Addr("10.0.0.9:7000"), payload.data(), 3, false);
    EXPECT_TRUE(server.Sent().empty()) << "a destroyed socket sends nothing";
}

TEST(FakeSocketServReceiving, InjectedDatagramsReachTheClientOnTheTestThread)
{
    FakeSocketServ server(TwoInterfaces());
    RecordingSocketClient client(nullptr);
    std::uint32_t handle = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(server.CreateSocket(&client, 1, handle, port, 1472, false));

    struct Case
    {
        const char *name;
        std::size_t length;
        bool delivered;
    };
    const Case cases[] = {
        {"1 byte", 1, true}, {"1500 bytes", 1500, true}, {"0 bytes", 0, false},
        {"1501 bytes", 1501, false}, {"65507 bytes", 65507, false},
    };
    std::size_t expectedCount = 0;
    for (const Case &c : cases) {
        std::vector<std::uint8_t> data(c.length, 0x5A);
        EXPECT_EQ(server.Inject(handle, Addr("10.0.0.9:4000,9"), data.data(), static_cast<std::uint32_t>(c.length)),
                  c.delivered)
            << c.name;
        expectedCount += c.delivered ? 1 : 0;
        ASSERT_EQ(client.Count(), expectedCount) << c.name;
        if (c.delivered) {
            const auto packet = client.Packets().back();
            EXPECT_EQ(packet.data, data) << c.name;
            EXPECT_EQ(packet.thread, std::this_thread::get_id()) << c.name;
            EXPECT_EQ(packet.source.ToText(true, true), "10.0.0.9:4000,1")
                << c.name << ": the source carries the receiving socket's interface";
        }
    }
    EXPECT_EQ(server.OutstandingBuffers(), 2) << "two buffers held by the client";
    std::vector<std::uint8_t *> held = client.TakeHeld();
    for (std::uint8_t *buffer : held)
        server.ReleaseBuffer(buffer, 0);
    EXPECT_EQ(server.OutstandingBuffers(), 0);
    EXPECT_EQ(server.ForeignReleases(), 0);
    server.ReleaseBuffer(held[0], 0);
    std::uint8_t foreign[4] = {};
    server.ReleaseBuffer(foreign, 0);
    EXPECT_EQ(server.ForeignReleases(), 2) << "a second release and a foreign pointer are both caught";

    EXPECT_FALSE(server.Inject(0x99, Addr("10.0.0.9:4000"), Numbered(1))) << "unknown handle";
    server.SetStopping();
    EXPECT_FALSE(server.Inject(handle, Addr("10.0.0.9:4000"), Numbered(2))) << "stopping";
    EXPECT_TRUE(server.Startup(0));
    EXPECT_TRUE(server.Inject(handle, Addr("10.0.0.9:4000"), Numbered(3))) << "Startup clears stopping";
    server.DestroySocket(handle);
    EXPECT_FALSE(server.Inject(handle, Addr("10.0.0.9:4000"), Numbered(4))) << "destroyed";
    for (std::uint8_t *buffer : client.TakeHeld())
        server.ReleaseBuffer(buffer, 0);
    EXPECT_EQ(server.OutstandingBuffers(), 0);
}

TEST(FakeSocketServReceiving, SocketBadClosesTheSocketOnceAndNotWhileStopping)
{
    FakeSocketServ server(TwoInterfaces());
    RecordingSocketClient client(&server);
    std::uint32_t handle = 0;
    std::uint32_t other = 0;
    std::uint16_t port = 5568;
    ASSERT_TRUE(server.CreateSocketAlias(&client, 0, handle, port, 1472, false));
    ASSERT_TRUE(server.JoinGroup(handle, Addr("239.192.0.1")));
    port = 5568;
    ASSERT_TRUE(server.CreateSocketAlias(&client, 0, other, port, 1472, false));

    EXPECT_TRUE(server.InjectSocketBad(handle));
    EXPECT_FALSE(server.InjectSocketBad(handle)) << "already closed";
    EXPECT_EQ(client.Bad(), std::vector<std::uint32_t>{handle});
    EXPECT_FALSE(server.IsJoined(handle, Addr("239.192.0.1"))) << "memberships dropped";
    EXPECT_FALSE(server.JoinGroup(handle, Addr("239.192.0.1")));
    EXPECT_FALSE(server.Inject(handle, Addr("10.0.0.9:4000"), Numbered(1)));
    EXPECT_EQ(server.GetSocketBufferSize(handle), 1472u) << "closed, still in the table until destroyed";

    server.SetStopping();
    EXPECT_TRUE(server.InjectSocketBad(other));
    EXPECT_EQ(client.Bad().size(), 1u) << "no SocketBad while stopping";
    EXPECT_EQ(server.Shutdown(), 0);
    EXPECT_EQ(server.SocketCount(), 0u);
}

TEST(FakeSocketServReceiving, NoReceiveSocketsAreReadWithReceiveFrom)
{
    FakeSocketServ server(TwoInterfaces());
    RecordingSocketClient client(&server);
    std::uint32_t handle = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(server.CreateSocket(&client, 0, handle, port, 1472, true));

    ASSERT_TRUE(server.Inject(handle, Addr("192.168.1.9:4000"), Numbered(42)));
    EXPECT_EQ(client.Count(), 0u) << "nothing goes to the client";
    std::uint8_t buffer[64] = {};
    CIPAddr source;
    ASSERT_EQ(server.ReceiveFrom(handle, source, buffer, sizeof buffer), 16);
    EXPECT_EQ(NumberOf(std::vector<std::uint8_t>(buffer, buffer + 4)), 42u);
    EXPECT_EQ(source.ToText(true, true), "192.168.1.9:4000,0");

    // A blocked read ends when its socket goes.
    std::atomic<bool> returned{false};
    std::int32_t result = 0;
    testsupport::WatchedThread blocked("ReceiveFrom still blocked after DestroySocket",
                                       std::chrono::seconds(30), [&] {
                                           CIPAddr from;
                                           std::uint8_t data[16];
                                           result = server.ReceiveFrom(handle, from, data, sizeof data);
                                           returned = true;
                                       });
    EXPECT_FALSE(testsupport::pollUntil([&] { return returned.load(); }, std::chrono::milliseconds(20)))
        << "ReceiveFrom blocks while nothing arrived";
    server.DestroySocket(handle);
    blocked.join();
    EXPECT_LT(result, 0);
}

TEST(FakeSocketServGroups, MembershipsAreCountedAndCapped)
{
    FakeSocketServ server(TwoInterfaces());
    RecordingSocketClient client(&server);
    std::uint32_t group = 0;
    std::uint32_t plain = 0;
    std::uint16_t port = 5568;
    ASSERT_TRUE(server.CreateSocketAlias(&client, 0, group, port, 1472, false));
    port = 0;
    ASSERT_TRUE(server.CreateSocket(&client, 0, plain, port, 1472, false));

    const CIPAddr g = Addr("239.192.1.1");
    ASSERT_TRUE(server.JoinGroup(group, g));
    ASSERT_TRUE(server.JoinGroup(group, g));
    bool left = false;
    EXPECT_FALSE(server.LeaveGroup(group, g, left)) << "first of two leaves";
    EXPECT_TRUE(left);
    EXPECT_TRUE(server.IsJoined(group, g));
    left = false;
    EXPECT_TRUE(server.LeaveGroup(group, g, left)) << "second leave drops the membership";
    EXPECT_TRUE(left);
    EXPECT_FALSE(server.IsJoined(group, g));
    left = false;
    EXPECT_FALSE(server.LeaveGroup(group, g, left)) << "not held";
    EXPECT_TRUE(left) << "the flag is set on every call";

    for (std::uint32_t i = 0; i < 18; ++i)
        ASSERT_TRUE(server.JoinGroup(group, CIPAddr(-1, 0, 0xEFC00100u + i))) << "group " << i;
    const CIPAddr nineteenth(-1, 0, 0xEFC00200u);
    EXPECT_FALSE(server.CanJoinGroup(group, nineteenth));
    EXPECT_FALSE(server.JoinGroup(group, nineteenth)) << "19th distinct group";
    EXPECT_TRUE(server.CanJoinGroup(group, CIPAddr(-1, 0, 0xEFC00105u)));
    EXPECT_TRUE(server.JoinGroup(group, CIPAddr(-1, 0, 0xEFC00105u))) << "a held group joins again";

    EXPECT_FALSE(server.JoinGroup(group, Addr("10.0.0.1"))) << "not a group address";
    EXPECT_FALSE(server.CanJoinGroup(plain, g)) << "a CreateSocket socket hears no groups";
    EXPECT_FALSE(server.JoinGroup(plain, g));
    EXPECT_FALSE(server.CanJoinGroup(0x99, g)) << "unknown handle";

    std::uint32_t made = 0;
    ASSERT_TRUE(server.CreateMulticastSocket(&client, Addr("239.192.9.9:5568,1"), made, 1472, false));
    EXPECT_TRUE(server.IsJoined(made, Addr("239.192.9.9")));
    CIPAddr local;
    ASSERT_TRUE(server.GetSocketAddress(made, local));
    EXPECT_EQ(local.ToText(true, true), "10.0.0.5:5568,1");
    const std::size_t before = server.SocketCount();
    EXPECT_FALSE(server.CreateMulticastSocket(&client, Addr("10.9.9.9:5568,1"), made, 1472, false));
    EXPECT_EQ(server.SocketCount(), before) << "a failed join leaves no socket behind";
}

TEST(FakeSocketServSwitch, TwoStacksTalkThroughTheSwitch)
{
    FakeSocketServ server(TwoInterfaces());
    server.SetSwitching(true);
    RecordingSocketClient stackA(&server);
    RecordingSocketClient stackB(&server);
    RecordingSocketClient bystander(&server);

    std::uint32_t unicastA = 0, unicastB = 0, groupA = 0, groupB = 0;
    std::uint32_t notJoined = 0, otherInterface = 0;
    std::uint16_t portA = 0, portB = 0, port = 5568;
    ASSERT_TRUE(server.CreateSocket(&stackA, 0, unicastA, portA, 1472, false));
    ASSERT_TRUE(server.CreateSocket(&stackB, 0, unicastB, portB, 1472, false));
    ASSERT_TRUE(server.CreateSocketAlias(&stackA, 0, groupA, port, 1472, false));
    ASSERT_TRUE(server.CreateSocketAlias(&stackB, 0, groupB, port, 1472, false));
    ASSERT_TRUE(server.CreateSocketAlias(&bystander, 0, notJoined, port, 1472, false));
    ASSERT_TRUE(server.CreateSocketAlias(&bystander, 1, otherInterface, port, 1472, false));
    const CIPAddr g = Addr("239.192.5.5:5568");
    ASSERT_TRUE(server.JoinGroup(groupA, g));
    ASSERT_TRUE(server.JoinGroup(groupB, g));
    ASSERT_TRUE(server.JoinGroup(otherInterface, g));

    // Unicast A -> B: queued, not delivered inside SendTo.
    CIPAddr toB = Addr("192.168.1.5");
    toB.SetPort(portB);
    server.SendTo(unicastA, toB, Numbered(1).data(), 16, false);
    EXPECT_EQ(stackB.Count(), 0u) << "nothing re-enters the sender";
    EXPECT_EQ(server.PendingCount(), 1u);
    EXPECT_EQ(server.DeliverPending(), 1u);
    ASSERT_EQ(stackB.Count(), 1u);
    const auto atB = stackB.Packets().back();
    EXPECT_EQ(atB.handle, unicastB);
    EXPECT_EQ(NumberOf(atB.data), 1u);
    EXPECT_EQ(atB.source.ToText(true, true), "192.168.1.5:" + std::to_string(portA) + ",0");

    // B answers to the source it saw.
    server.SendTo(unicastB, atB.source, Numbered(2).data(), 16, false);
    EXPECT_EQ(server.DeliverAll(), 1u);
    ASSERT_EQ(stackA.Count(), 1u);
    EXPECT_EQ(stackA.Packets().back().handle, unicastA);
    EXPECT_EQ(NumberOf(stackA.Packets().back().data), 2u);

    // A group send from A reaches every socket that joined on interface 0,
    // A's own included (multicast loopback), and nobody else.
    server.SendTo(groupA, g, Numbered(3).data(), 16, false);
    EXPECT_EQ(server.DeliverPending(), 2u);
    EXPECT_EQ(stackA.Packets().back().handle, groupA);
    EXPECT_EQ(stackB.Packets().back().handle, groupB);
    EXPECT_EQ(NumberOf(stackB.Packets().back().data), 3u);
    EXPECT_EQ(bystander.Count(), 0u) << "not joined, or joined on the other interface";

    // After B leaves, the group reaches only A.
    bool left = false;
    ASSERT_TRUE(server.LeaveGroup(groupB, g, left));
    server.SendTo(groupA, g, Numbered(4).data(), 16, false);
    EXPECT_EQ(server.DeliverPending(), 1u);
    EXPECT_EQ(NumberOf(stackB.Packets().back().data), 3u) << "B left";

    // Unicast to a port nobody holds goes nowhere, but is still captured.
    CIPAddr nowhere = Addr("192.168.1.5:1");
    server.SendTo(unicastA, nowhere, Numbered(5).data(), 16, false);
    EXPECT_EQ(server.PendingCount(), 0u);
    EXPECT_EQ(server.Sent().size(), 5u);
    EXPECT_EQ(server.OutstandingBuffers(), 0);
    EXPECT_EQ(stackA.Overlaps() + stackB.Overlaps(), 0);
}

TEST(FakeSocketServSwitch, SocketsDestroyedBeforeThePumpGetNothing)
{
    FakeSocketServ server(TwoInterfaces());
    server.SetSwitching(true);
    RecordingSocketClient client(&server);
    std::uint32_t from = 0, to = 0;
    std::uint16_t fromPort = 0, toPort = 0;
    ASSERT_TRUE(server.CreateSocket(&client, 1, from, fromPort, 1472, false));
    ASSERT_TRUE(server.CreateSocket(&client, 1, to, toPort, 1472, false));
    CIPAddr destination = Addr("10.0.0.5");
    destination.SetPort(toPort);
    server.SendTo(from, destination, Numbered(1).data(), 16, false);
    server.DestroySocket(to);
    EXPECT_EQ(server.DeliverPending(), 0u);
    EXPECT_EQ(client.Count(), 0u);
}

namespace {

// Calls back into the server from inside ReceivePacket, which the real
// server would deadlock on.
class ReentrantClient : public IAsyncSocketClient
{
public:
    explicit ReentrantClient(FakeSocketServ &server) : m_server(server) {}
    void ReceivePacket(std::uint32_t handle, const CIPAddr &source, std::uint8_t *buffer, std::uint32_t) override
    {
        m_server.ReleaseBuffer(buffer, 0);
        m_server.SendTo(handle, source, buffer, 0, false);
        m_server.DestroySocket(handle);
    }
    void SocketBad(std::uint32_t) override {}

private:
    FakeSocketServ &m_server;
};

} // namespace

TEST(FakeSocketServReceiving, CallsFromInsideACallbackAreCountedNotDeadlocked)
{
    FakeSocketServ server(TwoInterfaces());
    ReentrantClient client(server);
    std::uint32_t handle = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(server.CreateSocket(&client, 0, handle, port, 1472, false));
    ASSERT_TRUE(server.Inject(handle, Addr("192.168.1.9:4000"), Numbered(1)));
    EXPECT_EQ(server.CallbackViolations(), 2) << "SendTo and DestroySocket; ReleaseBuffer is allowed";
    EXPECT_EQ(server.OutstandingBuffers(), 0);
}

TEST(FakeSocketServSwitch, ManyThreadsSendWhileTheTestPumps)
{
    FakeSocketServ server(TwoInterfaces());
    server.SetSwitching(true);
    RecordingSocketClient client(&server);
    constexpr int kSenders = 4;
    constexpr std::uint32_t kEach = 500;
    std::uint32_t sink = 0;
    std::uint16_t sinkPort = 0;
    ASSERT_TRUE(server.CreateSocket(&client, 0, sink, sinkPort, 1472, false));
    CIPAddr destination = Addr("192.168.1.5");
    destination.SetPort(sinkPort);

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&] {
            std::uint32_t handle = 0;
            std::uint16_t port = 0;
            if (!server.CreateSocket(&client, 0, handle, port, 1472, false))
                return;
            for (std::uint32_t i = 0; i < kEach; ++i)
                server.SendTo(handle, destination, Numbered(i).data(), 16, false);
            server.DestroySocket(handle);
        });
    }
    std::size_t delivered = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (delivered < kSenders * kEach && std::chrono::steady_clock::now() < deadline)
        delivered += server.DeliverPending();
    for (std::thread &sender : senders)
        sender.join();
    delivered += server.DeliverAll();
    EXPECT_EQ(delivered, static_cast<std::size_t>(kSenders * kEach));
    EXPECT_EQ(client.Count(), static_cast<std::size_t>(kSenders * kEach));
    EXPECT_EQ(client.Overlaps(), 0);
    EXPECT_EQ(server.OutstandingBuffers(), 0);
}
