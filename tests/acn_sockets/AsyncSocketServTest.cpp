#include "acn/sockets/CAsyncSocketServ.h"

#include "acn_sockets/SocketServTestSupport.h"
#include "common/WatchedThread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

using namespace sockettest;
using platform::net::InjectedReceive;

namespace {

bool onEngineThread(const Delivery &d)
{
    return d.thread.rfind("vesk-sock-", 0) == 0;
}

std::string text(const Delivery &d)
{
    return std::string(d.data.begin(), d.data.end());
}

class SocketServTest : public ::testing::Test
{
protected:
    void start(AsyncSocketServOptions options = loopbackOptions())
    {
        server = std::make_unique<CAsyncSocketServ>(std::move(options));
        client.attach(server.get());
        ASSERT_TRUE(server->Startup(0));
    }

    void TearDown() override
    {
        if (!server)
            return;
        EXPECT_EQ(server->Shutdown(), 0);
        client.releaseHeld();
        EXPECT_EQ(server->GetOutstandingBufferCount(), 0) << "every receive buffer is back in the pool";
    }

    // A receiving socket on lo; port 0 picks one.
    std::uint32_t open(std::uint16_t &port, bool groupSocket = false, bool noReceive = false)
    {
        std::uint32_t handle = IAsyncSocketServ::kInvalidHandle;
        const bool made = groupSocket ? server->CreateSocketAlias(&client, 0, handle, port, kSdtReceiveSize, noReceive)
                                      : server->CreateSocket(&client, 0, handle, port, kSdtReceiveSize, noReceive);
        EXPECT_TRUE(made);
        return handle;
    }
    std::uint32_t open(bool groupSocket = false)
    {
        std::uint16_t port = 0;
        return open(port, groupSocket);
    }
    std::uint16_t portOf(std::uint32_t handle)
    {
        CIPAddr address;
        EXPECT_TRUE(server->GetSocketAddress(handle, address));
        return address.GetPort();
    }

    RecordingClient client;
    // Outlives the server, whose threads consult it until Shutdown.
    ScriptedReceive tap;
    std::unique_ptr<CAsyncSocketServ> server;
};

// --- life and the interface list ----------------------------------------------

TEST_F(SocketServTest, StartupTakesTheInjectedInterfaceList)
{
    start();
    ASSERT_EQ(server->GetNetIntfCount(), 1);
    NetIntfInfo info;
    ASSERT_TRUE(server->GetNetIntfInfo(0, info));
    EXPECT_STREQ(info.name, "lo");
    EXPECT_EQ(info.address.GetIPv4(), kLoopback);
    EXPECT_FALSE(server->GetNetIntfInfo(-1, info));
    EXPECT_FALSE(server->GetNetIntfInfo(1, info));
    EXPECT_EQ(server->GetDefaultNetIntf(), 0);

    CIPAddr address;
    ASSERT_TRUE(server->GetNetIntfAddress(0, address));
    EXPECT_EQ(address, CIPAddr(0, 0, kLoopback));
    EXPECT_FALSE(server->GetNetIntfAddress(1, address));

    bool usedDefault = true;
    EXPECT_EQ(server->FindNetIntf(CIPAddr(-1, 0, ip(127, 1, 2, 3)), usedDefault), 0);
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(server->FindNetIntf(CIPAddr(-1, 0, ip(8, 8, 8, 8)), usedDefault), 0);
    EXPECT_TRUE(usedDefault);
}

TEST(SocketServReceiveBuffer, HoldsTheSpecifiedHeadroomOfFullDatagramsUnread)
{
    // The system buffer the server asks for must hold, unread, as many
    // datagrams of 1000 and of 1472 bytes as the specified buffer plus the
    // posted receives would: a burst that size is what a member rides out
    // while its worker is busy.
    const int headroom = CAsyncSocketServ::kSpecifiedReceiveBuffer / 1000 + CAsyncSocketServ::kInitialBuffers;
    for (const std::size_t size : {std::size_t{1000}, std::size_t{1472}}) {
        SCOPED_TRACE(size);
        const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(receiver, 0);
        ASSERT_GE(sender, 0);
        const int asked = CAsyncSocketServ::kSystemReceiveBuffer;
        ASSERT_EQ(::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked), 0);
        int granted = 0;
        socklen_t length = sizeof granted;
        ASSERT_EQ(::getsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &granted, &length), 0);
        if (granted < 2 * asked) {
            ::close(receiver);
            ::close(sender);
            GTEST_SKIP() << "net.core.rmem_max caps the buffer at " << granted / 2;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        socklen_t addressLength = sizeof address;
        ASSERT_EQ(::getsockname(receiver, reinterpret_cast<sockaddr *>(&address), &addressLength), 0);
        const std::vector<std::uint8_t> datagram(size, 0x5A);
        for (int n = 0; n < headroom; ++n)
            ASSERT_EQ(::sendto(sender, datagram.data(), datagram.size(), 0,
                               reinterpret_cast<sockaddr *>(&address), sizeof address),
                      static_cast<ssize_t>(size));
        int held = 0;
        std::vector<std::uint8_t> into(size);
        while (::recv(receiver, into.data(), into.size(), MSG_DONTWAIT) == static_cast<ssize_t>(size))
            ++held;
        EXPECT_EQ(held, headroom);
        ::close(receiver);
        ::close(sender);
    }
}

TEST(SocketServStartup, FailsWithoutAnInterface)
{
    struct Case
    {
        const char *name;
        platform::netif::NetInterfaceTable table;
        bool readable;
    };
    const Case cases[] = {
        {"empty table", {}, true},
        {"unreadable table", loopbackTable(), false},
    };
    for (const Case &c : cases) {
        AsyncSocketServOptions options;
        options.interfaces = std::make_shared<FixedInterfaceSource>(c.table, c.readable);
        options.threadCount = 2;
        CAsyncSocketServ server(options);
        EXPECT_FALSE(server.Startup(0)) << c.name;
        EXPECT_EQ(server.GetNetIntfCount(), 0) << c.name;
        std::uint32_t handle = 0;
        std::uint16_t port = 0;
        RecordingClient client;
        EXPECT_FALSE(server.CreateSocket(&client, 0, handle, port, kSdtReceiveSize, false)) << c.name;
        EXPECT_EQ(server.Shutdown(), 0) << c.name;
    }
}

TEST(SocketServStartup, CanStartAgainAfterShutdown)
{
    CAsyncSocketServ server(loopbackOptions(2));
    RecordingClient client;
    client.attach(&server);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(server.Startup(0)) << "round " << round;
        std::uint32_t handle = 99;
        std::uint16_t port = 0;
        ASSERT_TRUE(server.CreateSocket(&client, 0, handle, port, kSdtReceiveSize, false)) << "round " << round;
        EXPECT_EQ(handle, 0u) << "round " << round << ": the counter restarts with Startup";
        PeerSocket peer;
        ASSERT_TRUE(peer.sendText(kLoopback, port, "r" + std::to_string(round)));
        EXPECT_TRUE(client.waitForPayload(handle, "r" + std::to_string(round))) << "round " << round;
        EXPECT_EQ(server.Shutdown(), 0);
        EXPECT_EQ(server.GetSocketBufferSize(handle), 0u) << "round " << round << ": Shutdown empties the table";
    }
    EXPECT_EQ(server.GetOutstandingBufferCount(), 0);
}

// --- creating sockets -------------------------------------------------------------

TEST_F(SocketServTest, PortZeroWritesBackTheBoundPort)
{
    start();
    for (const bool groupSocket : {false, true}) {
        const char *kind = groupSocket ? "group socket" : "unicast socket";
        std::uint16_t port = 0;
        const std::uint32_t handle = open(port, groupSocket);
        EXPECT_NE(port, 0) << kind;
        CIPAddr address;
        ASSERT_TRUE(server->GetSocketAddress(handle, address)) << kind;
        EXPECT_EQ(address, CIPAddr(0, port, kLoopback)) << kind << ": " << address.ToText(true, true);
        ASSERT_TRUE(server->GetSocketNetIntfAddress(handle, address)) << kind;
        EXPECT_EQ(address, CIPAddr(0, 0, kLoopback)) << kind;
        EXPECT_EQ(server->GetSocketBufferSize(handle), kSdtReceiveSize) << kind;
    }
    CIPAddr address;
    EXPECT_FALSE(server->GetSocketAddress(12345, address));
    EXPECT_EQ(server->GetSocketBufferSize(12345), 0u) << "unknown handle";
}

TEST_F(SocketServTest, ReceiveSizeAboveTheBlockIsRefused)
{
    start();
    struct Case
    {
        const char *name;
        bool groupSocket;
        std::uint32_t size;
        bool made;
    };
    const Case cases[] = {
        {"unicast, 1500", false, 1500, true},
        {"unicast, 1501", false, 1501, false},
        {"group, 1500", true, 1500, true},
        {"group, 1501", true, 1501, false},
        {"unicast, 65535", false, 65535, false},
    };
    for (const Case &c : cases) {
        std::uint32_t handle = IAsyncSocketServ::kInvalidHandle;
        std::uint16_t port = 0;
        const bool made = c.groupSocket ? server->CreateSocketAlias(&client, 0, handle, port, c.size, false)
                                        : server->CreateSocket(&client, 0, handle, port, c.size, false);
        EXPECT_EQ(made, c.made) << c.name;
        if (made) {
            EXPECT_EQ(server->GetSocketBufferSize(handle), c.size) << c.name;
        }
    }
}

TEST_F(SocketServTest, CreateFailsForAnInterfaceWithoutAddress)
{
    start();
    for (const std::int32_t id : {-1, 1, 1000}) {
        std::uint32_t handle = 0;
        std::uint16_t port = 0;
        EXPECT_FALSE(server->CreateSocket(&client, id, handle, port, kSdtReceiveSize, false)) << "id " << id;
        EXPECT_FALSE(server->CreateSocketAlias(&client, id, handle, port, kSdtReceiveSize, false)) << "id " << id;
    }
}

TEST_F(SocketServTest, UnicastSocketsKeepTheirPortGroupSocketsShareIt)
{
    start();
    std::uint16_t port = 0;
    open(port);
    std::uint32_t handle = 0;
    std::uint16_t same = port;
    EXPECT_FALSE(server->CreateSocket(&client, 0, handle, same, kSdtReceiveSize, false))
        << "a second unicast socket on 127.0.0.1:" << port;

    std::uint16_t groupPort = 0;
    open(groupPort, true);
    std::uint16_t shared = groupPort;
    EXPECT_TRUE(server->CreateSocketAlias(&client, 0, handle, shared, kSdtReceiveSize, false))
        << "group sockets share port " << groupPort;
    EXPECT_EQ(shared, groupPort);
}

TEST_F(SocketServTest, HandlesCountUpWrapAndSkipThoseInUse)
{
    start();
    EXPECT_EQ(open(), 0u);
    EXPECT_EQ(open(), 1u);
    EXPECT_EQ(open(), 2u);
    server->DestroySocket(1);
    EXPECT_EQ(open(), 3u) << "the counter moves on; a freed handle waits for the wrap";

    server->SetNextHandleForTest(0xFFFFFFFE);
    EXPECT_EQ(open(), 0xFFFFFFFEu);
    EXPECT_EQ(open(), 1u) << "wrapped past 0xFFFFFFFF, skipped 0 (in use), took the freed 1";
    EXPECT_EQ(open(), 4u) << "skipped 2 and 3 (in use)";
}

TEST(SocketServHandles, InjectedFirstHandleWrapsToZero)
{
    AsyncSocketServOptions options = loopbackOptions(1);
    options.firstHandle = 0xFFFFFFFD;
    CAsyncSocketServ server(options);
    RecordingClient client;
    client.attach(&server);
    ASSERT_TRUE(server.Startup(0));
    const std::uint32_t expected[] = {0xFFFFFFFD, 0xFFFFFFFE, 0, 1};
    for (const std::uint32_t want : expected) {
        std::uint32_t handle = 0;
        std::uint16_t port = 0;
        ASSERT_TRUE(server.CreateSocket(&client, 0, handle, port, kSdtReceiveSize, false));
        EXPECT_EQ(handle, want) << "0xFFFFFFFF is never handed out";
    }
    server.Shutdown();
}

// --- sending and receiving ------------------------------------------------------

TEST_F(SocketServTest, SendsAndReceivesOverLoopback)
{
    start();
    std::uint16_t port = 0;
    const std::uint32_t handle = open(port);
    PeerSocket peer;

    ASSERT_TRUE(peer.sendText(kLoopback, port, "hello"));
    ASSERT_TRUE(client.waitForCount(1));
    const Delivery got = client.deliveries().at(0);
    EXPECT_EQ(got.handle, handle);
    EXPECT_EQ(text(got), "hello");
    EXPECT_EQ(got.source, CIPAddr(0, peer.port(), kLoopback)) << got.source.ToText(true, true);
    EXPECT_TRUE(onEngineThread(got)) << got.thread;
    // A datagram's wake-up must not take the processor from the thread
    // that handles the ones before it; see CAsyncSocketServ::Startup.
    EXPECT_EQ(got.policy, SCHED_BATCH) << "the engine threads run as batch work";

    const std::string reply = "a reply";
    server->SendTo(handle, CIPAddr(0, peer.port(), kLoopback), reinterpret_cast<const std::uint8_t *>(reply.data()),
                   static_cast<std::uint32_t>(reply.size()), true);
    std::optional<PeerDatagram> back = peer.receive();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text(), reply);
    EXPECT_EQ(back->source, kLoopback);
    EXPECT_EQ(back->sourcePort, port);

    const std::uint8_t a[] = {'c', 'h'}, b[] = {'a'}, c[] = {'i', 'n'};
    const SendChainPiece third{c, 2, nullptr};
    const SendChainPiece empty{nullptr, 0, &third};
    const SendChainPiece second{b, 1, &empty};
    const SendChainPiece first{a, 2, &second};
    server->SendToChain(handle, CIPAddr(0, peer.port(), kLoopback), &first, true);
    back = peer.receive();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text(), "chain") << "the pieces go out as one datagram";
    EXPECT_TRUE(client.bad().empty());
}

TEST_F(SocketServTest, GroupSocketSendsAndReceivesUnicastOnItsInterface)
{
    start();
    std::uint16_t port = 0;
    const std::uint32_t handle = open(port, true);
    PeerSocket peer;
    ASSERT_TRUE(peer.sendText(kLoopback, port, "to the group socket"));
    EXPECT_TRUE(client.waitForPayload(handle, "to the group socket"));

    const std::uint8_t data[] = {1, 2, 3};
    server->SendTo(handle, CIPAddr(0, peer.port(), kLoopback), data, 3, true);
    const std::optional<PeerDatagram> back = peer.receive();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->source, kLoopback);
    EXPECT_EQ(back->sourcePort, port);
}

TEST_F(SocketServTest, TenThousandDatagramsArriveInOrderOneCallAtATime)
{
    start(loopbackOptions(4));
    std::uint16_t port = 0;
    const std::uint32_t handle = open(port);
    PeerSocket peer;
    constexpr std::uint32_t kCount = 10000;
    // Kept a window behind the deliveries so the socket's queue never
    // overflows: loss would say nothing about order.
    constexpr std::uint32_t kWindow = 64;
    for (std::uint32_t i = 0; i < kCount; ++i) {
        if (i >= kWindow) {
            ASSERT_TRUE(client.waitForCount(i - kWindow + 1)) << "stalled at " << i;
        }
        ASSERT_TRUE(peer.sendTo(kLoopback, port, &i, sizeof i));
    }
    ASSERT_TRUE(client.waitForCount(kCount));
    const std::vector<Delivery> all = client.deliveries();
    ASSERT_EQ(all.size(), kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        std::uint32_t number = 0;
        ASSERT_EQ(all[i].data.size(), sizeof number) << "delivery " << i;
        std::memcpy(&number, all[i].data.data(), sizeof number);
        ASSERT_EQ(number, i) << "out of order";
        ASSERT_EQ(all[i].handle, handle);
        ASSERT_TRUE(onEngineThread(all[i])) << "delivery " << i << " on " << all[i].thread;
    }
    EXPECT_EQ(client.overlaps(), 0) << "a second call for the handle started before the first returned";
}

TEST_F(SocketServTest, TwoSocketsDeliverInParallel)
{
    start(loopbackOptions(4));
    std::atomic<int> inside{0};
    std::atomic<int> sawBoth{0};
    client.onReceive = [&](const Delivery &) {
        ++inside;
        // Both calls must be inside at once for either to get past this.
        if (testsupport::pollUntil([&] { return inside.load() >= 2; }, std::chrono::seconds(10)))
            ++sawBoth;
    };
    std::uint16_t portA = 0, portB = 0;
    const std::uint32_t a = open(portA);
    const std::uint32_t b = open(portB);
    PeerSocket peer;
    ASSERT_TRUE(peer.sendText(kLoopback, portA, "A"));
    ASSERT_TRUE(peer.sendText(kLoopback, portB, "B"));
    ASSERT_TRUE(client.waitForCount(2, std::chrono::seconds(20)));
    EXPECT_EQ(sawBoth.load(), 2) << "the two sockets' deliveries never overlapped";
    EXPECT_EQ(client.countFor(a), 1u);
    EXPECT_EQ(client.countFor(b), 1u);
}

// Counts a flooded socket's datagrams (recording millions would swamp the
// test) and writes down the numbers that reach the other socket.
class FloodClient : public IAsyncSocketClient
{
public:
    FloodClient(IAsyncSocketServ &server, std::uint32_t flooded) : m_server(server), m_flooded(flooded) {}

    void ReceivePacket(std::uint32_t handle, const CIPAddr &, std::uint8_t *buffer, std::uint32_t length) override
    {
        if (handle == m_flooded) {
            if (m_floodInside.fetch_add(1) != 0)
                ++m_overlaps;
            ++m_floodCount;
            m_floodInside.fetch_sub(1);
        } else {
            std::uint32_t number = 0xFFFFFFFF;
            if (length == sizeof number)
                std::memcpy(&number, buffer, sizeof number);
            std::lock_guard<std::mutex> guard(m_mutex);
            m_quiet.push_back(number);
            m_changed.notify_all();
        }
        m_server.ReleaseBuffer(buffer, 0);
    }
    void SocketBad(std::uint32_t) override { ++m_bad; }

    void setFlooded(std::uint32_t handle) { m_flooded = handle; }
    std::uint64_t floodCount() const { return m_floodCount.load(); }
    int bad() const { return m_bad.load(); }
    // Calls for the flooded socket that began while another one ran.
    int overlaps() const { return m_overlaps.load(); }
    bool waitForQuiet(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, timeout, [&] { return m_quiet.size() >= count; });
    }
    std::vector<std::uint32_t> quiet() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_quiet;
    }

private:
    IAsyncSocketServ &m_server;
    std::atomic<std::uint32_t> m_flooded;
    std::atomic<std::uint64_t> m_floodCount{0};
    std::atomic<int> m_bad{0};
    std::atomic<int> m_floodInside{0};
    std::atomic<int> m_overlaps{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::uint32_t> m_quiet;
};

class FloodTest : public SocketServTest, public ::testing::WithParamInterface<int>
{
};

// With one engine thread the quiet socket is read only when the thread
// working through the flooded one gives way to it; with several, the
// flooded socket must still be read by one of them at a time.
INSTANTIATE_TEST_SUITE_P(EngineThreads, FloodTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::to_string(info.param) + "Threads";
                         });

TEST_P(FloodTest, AFloodedSocketDoesNotStarveAnother)
{
    start(loopbackOptions(GetParam()));
    FloodClient flood(*server, IAsyncSocketServ::kInvalidHandle);
    std::uint32_t flooded = IAsyncSocketServ::kInvalidHandle, quiet = IAsyncSocketServ::kInvalidHandle;
    std::uint16_t floodPort = 0, quietPort = 0;
    ASSERT_TRUE(server->CreateSocket(&flood, 0, flooded, floodPort, kSdtReceiveSize, false));
    flood.setFlooded(flooded);
    ASSERT_TRUE(server->CreateSocket(&flood, 0, quiet, quietPort, kSdtReceiveSize, false));
    // The client is this test's own: nothing may reach it once it is gone.
    struct CloseSockets
    {
        IAsyncSocketServ &server;
        std::uint32_t a, b;
        ~CloseSockets()
        {
            server.DestroySocket(a);
            server.DestroySocket(b);
        }
    } closeSockets{*server, flooded, quiet};

    // Several batching senders outrun the one receiving thread, so the
    // flooded socket's queue stays full and it is always still readable
    // when a round of reads ends.
    std::atomic<bool> flooding{true};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i) {
        senders.emplace_back([&] {
            PeerSocket peer;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(kLoopback);
            to.sin_port = htons(floodPort);
            std::uint8_t byte = 0;
            iovec vector{&byte, 1};
            mmsghdr batch[32] = {};
            for (mmsghdr &m : batch) {
                m.msg_hdr.msg_name = &to;
                m.msg_hdr.msg_namelen = sizeof to;
                m.msg_hdr.msg_iov = &vector;
                m.msg_hdr.msg_iovlen = 1;
            }
            while (flooding.load())
                ::sendmmsg(peer.fd(), batch, 32, 0);
        });
    }
    struct StopFlood
    {
        std::atomic<bool> &flooding;
        std::vector<std::thread> &senders;
        ~StopFlood()
        {
            flooding = false;
            for (std::thread &t : senders)
                t.join();
        }
    } stopFlood{flooding, senders};

    ASSERT_TRUE(testsupport::pollUntil([&] { return flood.floodCount() >= 1000; }, std::chrono::seconds(10)))
        << "the flood never got going";
    PeerSocket peer;
    constexpr std::uint32_t kQuietCount = 20;
    for (std::uint32_t i = 0; i < kQuietCount; ++i) {
        ASSERT_TRUE(peer.sendTo(kLoopback, quietPort, &i, sizeof i));
        ASSERT_TRUE(flood.waitForQuiet(i + 1, std::chrono::seconds(10)))
            << "datagram " << i << " to the quiet socket stayed unread while the flood ran";
    }
    // Having given way, the flooded socket is still served.
    const std::uint64_t floodAfter = flood.floodCount();
    EXPECT_TRUE(testsupport::pollUntil([&] { return flood.floodCount() >= floodAfter + 1000; },
                                       std::chrono::seconds(10)))
        << "the flooded socket was left unread after giving way";
    std::vector<std::uint32_t> expected(kQuietCount);
    for (std::uint32_t i = 0; i < kQuietCount; ++i)
        expected[i] = i;
    EXPECT_EQ(flood.quiet(), expected);
    EXPECT_EQ(flood.bad(), 0);
    EXPECT_EQ(flood.overlaps(), 0) << "two threads delivered for the flooded socket at once";
}

TEST_F(SocketServTest, DatagramSizes)
{
    start();
    std::uint16_t port = 0;
    const std::uint32_t handle = open(port);
    PeerSocket peer;
    struct Case
    {
        std::size_t size;
        bool delivered;
    };
    const Case cases[] = {{1, true}, {1472, true}, {1500, true}, {1501, false}, {2000, false},
                          {65507, false}, {0, false}, {1500, true}};
    int index = 0;
    for (const Case &c : cases) {
        const std::string name = std::to_string(c.size) + " bytes";
        const std::size_t before = client.count();
        ASSERT_TRUE(peer.sendSize(kLoopback, port, c.size)) << name;
        const std::string marker = "after case " + std::to_string(index++);
        ASSERT_TRUE(peer.sendText(kLoopback, port, marker)) << name;
        ASSERT_TRUE(client.waitForPayload(handle, marker)) << name << ": the next datagram still arrives";
        const std::vector<Delivery> all = client.deliveries();
        std::vector<std::size_t> sizes;
        for (std::size_t i = before; i < all.size(); ++i)
            sizes.push_back(all[i].data.size());
        const std::vector<std::size_t> expected =
            c.delivered ? std::vector<std::size_t>{c.size, marker.size()} : std::vector<std::size_t>{marker.size()};
        EXPECT_EQ(sizes, expected) << name;
    }
    EXPECT_TRUE(client.bad().empty()) << "an oversize datagram closed the socket";
}

TEST_F(SocketServTest, NothingIsDeliveredAfterDestroySocket)
{
    start(loopbackOptions(4));
    std::uint16_t port = 0;
    const std::uint32_t handle = open(port);
    std::atomic<bool> destroyed{false};
    std::atomic<int> late{0};
    client.onReceive = [&](const Delivery &d) {
        if (d.handle == handle && destroyed)
            ++late;
    };
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        PeerSocket peer;
        for (std::uint32_t i = 0; sending; ++i)
            peer.sendTo(kLoopback, port, &i, sizeof i);
    });
    EXPECT_TRUE(client.waitForCount(20));
    server->DestroySocket(handle);
    destroyed = true;
    EXPECT_EQ(server->GetSocketBufferSize(handle), 0u) << "the entry is gone at once";

    // A marker through another socket, sent after more traffic for the old
    // port, shows the engine has moved on.
    std::uint16_t otherPort = 0;
    const std::uint32_t other = open(otherPort);
    PeerSocket peer;
    ASSERT_TRUE(peer.sendText(kLoopback, otherPort, "marker"));
    EXPECT_TRUE(client.waitForPayload(other, "marker"));
    sending = false;
    sender.join();
    EXPECT_EQ(late.load(), 0) << "deliveries after DestroySocket returned";
    EXPECT_TRUE(client.bad().empty());
}

TEST_F(SocketServTest, NothingIsDeliveredAfterSetStopping)
{
    AsyncSocketServOptions options = loopbackOptions();
    options.receiveInjector = &tap;
    start(options);
    std::uint16_t port = 0;
    const std::uint32_t handle = open(port);
    PeerSocket peer;
    ASSERT_TRUE(peer.sendText(kLoopback, port, "before"));
    ASSERT_TRUE(client.waitForPayload(handle, "before"));

    server->SetStopping();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(peer.sendText(kLoopback, port, "after"));
    EXPECT_TRUE(testsupport::pollUntil([&] { return tap.realDatagrams() >= 6; }))
        << "the server stopped reading the socket";
    EXPECT_EQ(client.count(), 1u);
    EXPECT_TRUE(client.bad().empty());
}

// --- the receive step through the fault-injection seam -------------------------

// No engine threads: each RunReceiveStep is one wake-up, on the test's
// thread, reading only what the script says.
class ReceiveStepTest : public SocketServTest
{
protected:
    void SetUp() override
    {
        AsyncSocketServOptions options = loopbackOptions(0);
        options.receiveInjector = &script;
        start(options);
    }
    ScriptedReceive script{false};
    const unsigned lo = loopbackTable().interfaces[0].ifindex;
};

TEST_F(ReceiveStepTest, ReceiveErrorsCloseOnlyWhenTheyAreTheSocketsOwn)
{
    struct Case
    {
        const char *name;
        int error;
        bool closes;
    };
    const Case cases[] = {
        {"EAGAIN", EAGAIN, false},   {"EINTR", EINTR, false},       {"ENOMEM", ENOMEM, false},
        {"ENOBUFS", ENOBUFS, false}, {"ECONNREFUSED", ECONNREFUSED, false},
        {"EIO", EIO, true},          {"EBADF", EBADF, true},        {"ENOTSOCK", ENOTSOCK, true},
    };
    for (const Case &c : cases) {
        const std::uint32_t handle = open();
        const std::size_t badBefore = client.bad().size();
        const std::size_t deliveredBefore = client.countFor(handle);
        script.push(injectedError(c.error));
        if (!c.closes)
            script.push(injected(10));
        ASSERT_TRUE(server->RunReceiveStep(handle)) << c.name;
        if (c.closes) {
            ASSERT_EQ(client.bad().size(), badBefore + 1) << c.name << ": one SocketBad";
            EXPECT_EQ(client.bad().back(), handle) << c.name;
            EXPECT_FALSE(server->RunReceiveStep(handle)) << c.name << ": the socket is closed";
            EXPECT_EQ(server->GetSocketBufferSize(handle), kSdtReceiveSize)
                << c.name << ": the closed entry stays until DestroySocket";
        } else {
            // A transient error ends the wake-up at most; the datagram behind
            // it comes with the next one.
            server->RunReceiveStep(handle);
            EXPECT_EQ(client.bad().size(), badBefore) << c.name << ": no SocketBad";
            EXPECT_EQ(client.countFor(handle), deliveredBefore + 1) << c.name << ": the next datagram arrives";
        }
        EXPECT_EQ(script.pending(), 0u) << c.name;
        server->DestroySocket(handle);
        EXPECT_EQ(server->GetSocketBufferSize(handle), 0u) << c.name;
    }
}

TEST_F(ReceiveStepTest, AReceiveErrorWhileStoppingClosesQuietly)
{
    const std::uint32_t handle = open();
    server->SetStopping();
    script.push(injectedError(EIO));
    ASSERT_TRUE(server->RunReceiveStep(handle));
    EXPECT_FALSE(server->RunReceiveStep(handle)) << "the socket is closed";
    EXPECT_TRUE(client.bad().empty()) << "no SocketBad while stopping";
}

TEST_F(ReceiveStepTest, OversizeAndEmptyDatagramsAreDroppedAndTheSocketKept)
{
    const std::uint32_t handle = open();
    InjectedReceive fitsButMarkedTruncated = injected(100);
    fitsButMarkedTruncated.forceTruncated = true;
    const InjectedReceive script_[] = {injected(1500), injected(1501), injected(65535),
                                       fitsButMarkedTruncated, injected(0), injected(7)};
    for (const InjectedReceive &r : script_)
        script.push(r);
    ASSERT_TRUE(server->RunReceiveStep(handle));
    const std::vector<Delivery> all = client.deliveries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].data.size(), 1500u);
    EXPECT_EQ(all[1].data.size(), 7u);
    EXPECT_EQ(all[0].data[1499], static_cast<std::uint8_t>(1499 & 0xFF));
    EXPECT_TRUE(client.bad().empty());
    EXPECT_TRUE(server->RunReceiveStep(handle)) << "the socket is still open";
}

TEST_F(ReceiveStepTest, OneWakeUpReadsAtMost32Datagrams)
{
    const std::uint32_t handle = open();
    for (int i = 0; i < 40; ++i)
        script.push(injected(4));
    ASSERT_TRUE(server->RunReceiveStep(handle));
    EXPECT_EQ(client.count(), 32u);
    ASSERT_TRUE(server->RunReceiveStep(handle));
    EXPECT_EQ(client.count(), 40u);
}

TEST_F(ReceiveStepTest, GroupSocketTakesOnlyItsInterfaceAddressAndGroups)
{
    std::uint16_t port = 0;
    const std::uint32_t group = open(port, true);
    const std::uint32_t unicast = open();
    ASSERT_TRUE(server->JoinGroup(group, CIPAddr(0, port, ip(239, 192, 0, 1))));
    struct Case
    {
        const char *name;
        std::uint32_t destination;
        unsigned ifindex;
        bool delivered;
    };
    const Case cases[] = {
        {"own address", kLoopback, lo, true},
        {"joined group", ip(239, 192, 0, 1), lo, true},
        {"other group", ip(239, 192, 0, 2), lo, false},
        {"broadcast", ip(255, 255, 255, 255), lo, false},
        {"other local address", ip(127, 0, 0, 2), lo, false},
        {"own address, other interface", kLoopback, lo + 100, false},
        {"joined group, other interface", ip(239, 192, 0, 1), lo + 100, false},
    };
    for (const Case &c : cases) {
        const std::size_t before = client.countFor(group);
        script.push(injected(12, c.destination, c.ifindex));
        ASSERT_TRUE(server->RunReceiveStep(group)) << c.name;
        EXPECT_EQ(client.countFor(group) - before, c.delivered ? 1u : 0u) << c.name;
    }
    // A socket bound to its address is filtered by the kernel alone.
    script.push(injected(12, ip(239, 192, 0, 9), 0));
    ASSERT_TRUE(server->RunReceiveStep(unicast));
    EXPECT_EQ(client.countFor(unicast), 1u);
}

TEST_F(SocketServTest, EmptyPoolDropsDatagramsButKeepsReading)
{
    AsyncSocketServOptions options = loopbackOptions();
    options.receiveInjector = &tap;
    options.maxReceiveBuffers = 1;
    start(options);
    client.holdBuffers = true;
    std::uint16_t port = 0;
    const std::uint32_t handle = open(port);
    PeerSocket peer;
    ASSERT_TRUE(peer.sendText(kLoopback, port, "kept"));
    ASSERT_TRUE(client.waitForPayload(handle, "kept"));
    EXPECT_EQ(server->GetOutstandingBufferCount(), 1);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(peer.sendText(kLoopback, port, "dropped"));
    ASSERT_TRUE(testsupport::pollUntil([&] { return tap.realDatagrams() >= 4; }))
        << "the socket went deaf while the pool was empty";
    EXPECT_EQ(client.count(), 1u);

    client.holdBuffers = false;
    client.releaseHeld();
    ASSERT_TRUE(peer.sendText(kLoopback, port, "again"));
    EXPECT_TRUE(client.waitForPayload(handle, "again"));
    EXPECT_EQ(client.count(), 2u);
}

// A client that cannot keep up (here: one that keeps every buffer) holds at
// most the default cap; what comes beyond it is read, dropped and counted.
TEST_F(SocketServTest, ByDefaultAClientThatKeepsUpNoLongerHoldsMoreThanTheCap)
{
    start(loopbackOptions(0));
    client.holdBuffers = true;
    std::uint16_t port = 0;
    const std::uint32_t handle = open(port);
    PeerSocket peer;
    constexpr std::int32_t kExtra = 40;
    const std::int32_t total = AsyncSocketServOptions::kDefaultMaxReceiveBuffers + kExtra;
    // Sent a round's worth at a time and read at once, so the kernel's own
    // queue never overflows and every datagram reaches the server.
    for (std::int32_t sent = 0; sent < total;) {
        const std::int32_t round = std::min(CAsyncSocketServ::kDrainPerWake, total - sent);
        for (std::int32_t i = 0; i < round; ++i)
            ASSERT_TRUE(peer.sendText(kLoopback, port, "flood")) << "datagram " << sent + i;
        ASSERT_TRUE(server->RunReceiveStep(handle));
        sent += round;
    }
    EXPECT_EQ(server->GetOutstandingBufferCount(), AsyncSocketServOptions::kDefaultMaxReceiveBuffers);
    EXPECT_EQ(client.countFor(handle), static_cast<std::size_t>(AsyncSocketServOptions::kDefaultMaxReceiveBuffers));
    EXPECT_EQ(server->GetDroppedDatagramCount(), static_cast<std::uint64_t>(kExtra));

    client.holdBuffers = false;
    client.releaseHeld();
    ASSERT_TRUE(peer.sendText(kLoopback, port, "after"));
    ASSERT_TRUE(server->RunReceiveStep(handle));
    EXPECT_EQ(client.countFor(handle), static_cast<std::size_t>(AsyncSocketServOptions::kDefaultMaxReceiveBuffers) + 1)
        << "freed buffers are taken again";
}

TEST_F(SocketServTest, AReceiveErrorOnAnEngineThreadClosesTheSocketOnce)
{
    AsyncSocketServOptions options = loopbackOptions();
    options.receiveInjector = &tap;
    start(options);
    std::uint16_t port = 0;
    const std::uint32_t handle = open(port);
    tap.push(injectedError(EIO));
    PeerSocket peer;
    ASSERT_TRUE(peer.sendText(kLoopback, port, "wake"));
    ASSERT_TRUE(client.waitForBad(1));
    ASSERT_TRUE(peer.sendText(kLoopback, port, "into a closed socket"));
    // Another socket's delivery shows the engine has had its chance.
    std::uint16_t otherPort = 0;
    const std::uint32_t other = open(otherPort);
    ASSERT_TRUE(peer.sendText(kLoopback, otherPort, "marker"));
    ASSERT_TRUE(client.waitForPayload(other, "marker"));
    EXPECT_EQ(client.bad(), std::vector<std::uint32_t>{handle});
    EXPECT_EQ(client.countFor(handle), 0u);
}

// --- sending errors -----------------------------------------------------------------

TEST_F(SocketServTest, AFailedSendClosesTheSocketOnlyWithCloseOnError)
{
    start();
    std::uint16_t port = 0;
    const std::uint32_t handle = open(port);
    // No SO_BROADCAST: the kernel refuses the limited broadcast address.
    const CIPAddr broadcast(0, 9, ip(255, 255, 255, 255));
    const std::uint8_t data[] = {1};

    server->SendTo(handle, broadcast, data, 1, false);
    PeerSocket peer;
    ASSERT_TRUE(peer.sendText(kLoopback, port, "still open"));
    ASSERT_TRUE(client.waitForPayload(handle, "still open"));
    EXPECT_TRUE(client.bad().empty()) << "closeOnError false";

    server->SendTo(handle, broadcast, data, 1, true);
    ASSERT_TRUE(client.waitForBad(1));
    EXPECT_EQ(client.bad(), std::vector<std::uint32_t>{handle});
    server->SendTo(handle, broadcast, data, 1, true);
    server->SendTo(0xABCDEF, CIPAddr(0, 9, kLoopback), data, 1, true);
    // The posted closes run on the engine; a marker behind them.
    std::uint16_t otherPort = 0;
    const std::uint32_t other = open(otherPort);
    ASSERT_TRUE(peer.sendText(kLoopback, otherPort, "marker"));
    ASSERT_TRUE(client.waitForPayload(other, "marker"));
    EXPECT_EQ(client.bad().size(), 1u) << "a closed or missing socket counts as sent";
}

// --- blocking receive -----------------------------------------------------------

TEST_F(SocketServTest, ReceiveFromReadsANoReceiveSocket)
{
    start();
    std::uint16_t port = 0;
    const std::uint32_t handle = open(port, false, true);
    PeerSocket peer;
    ASSERT_TRUE(peer.sendText(kLoopback, port, "pull"));
    std::uint8_t buffer[64] = {};
    CIPAddr source;
    const std::int32_t got = server->ReceiveFrom(handle, source, buffer, sizeof buffer);
    ASSERT_EQ(got, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 4), "pull");
    EXPECT_EQ(source, CIPAddr(0, peer.port(), kLoopback));
    EXPECT_EQ(client.count(), 0u) << "a noReceive socket is never delivered";
    EXPECT_LT(server->ReceiveFrom(0xABCDEF, source, buffer, sizeof buffer), 0);
}

TEST_F(SocketServTest, DestroySocketWakesABlockedReceiveFrom)
{
    start();
    std::uint16_t port = 0;
    const std::uint32_t handle = open(port, false, true);
    std::atomic<bool> calling{false};
    std::atomic<bool> returned{false};
    std::int32_t result = 0;
    testsupport::WatchedThread reader("ReceiveFrom still blocked after DestroySocket",
                                      std::chrono::seconds(30), [&] {
                                          std::uint8_t buffer[64];
                                          CIPAddr source;
                                          calling = true;
                                          result = server->ReceiveFrom(handle, source, buffer,
                                                                       sizeof buffer);
                                          returned = true;
                                      });
    ASSERT_TRUE(testsupport::pollUntil([&] { return calling.load(); }));
    // Nothing was sent, so the receive must still be waiting; the pause also
    // lets it reach its blocking call, the path the destroy has to wake.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load()) << "ReceiveFrom returned with nothing to receive";
    server->DestroySocket(handle);
    reader.join();
    EXPECT_LT(result, 0);
}

// --- groups on lo -------------------------------------------------------------------

TEST_F(SocketServTest, GroupMembershipsAreCounted)
{
    start();
    std::uint16_t port = 0;
    const std::uint32_t handle = open(port, true);
    const CIPAddr g(0, port, ip(239, 192, 10, 1));
    ASSERT_TRUE(server->JoinGroup(handle, g));
    ASSERT_TRUE(server->JoinGroup(handle, g));
    bool left = false;
    EXPECT_FALSE(server->LeaveGroup(handle, g, left)) << "first of two leaves";
    EXPECT_TRUE(left);
    EXPECT_TRUE(server->IsJoined(handle, g));
    left = false;
    EXPECT_TRUE(server->LeaveGroup(handle, g, left)) << "the leave that drops the membership";
    EXPECT_TRUE(left);
    EXPECT_FALSE(server->IsJoined(handle, g));
    left = false;
    EXPECT_FALSE(server->LeaveGroup(handle, g, left)) << "not held any more";
    EXPECT_TRUE(left);
}

TEST_F(SocketServTest, NineteenthDistinctGroupIsRefused)
{
    start();
    std::uint16_t port = 0;
    const std::uint32_t handle = open(port, true);
    ASSERT_EQ(IAsyncSocketServ::kMaxGroupsPerSocket, 18u);
    for (unsigned i = 0; i < 18; ++i) {
        const CIPAddr g(0, port, ip(239, 192, 20, i));
        ASSERT_TRUE(server->CanJoinGroup(handle, g)) << "group " << i;
        ASSERT_TRUE(server->JoinGroup(handle, g)) << "group " << i;
    }
    const CIPAddr nineteenth(0, port, ip(239, 192, 20, 200));
    EXPECT_FALSE(server->CanJoinGroup(handle, nineteenth));
    EXPECT_FALSE(server->JoinGroup(handle, nineteenth));
    EXPECT_FALSE(server->IsJoined(handle, nineteenth));
    const CIPAddr held(0, port, ip(239, 192, 20, 3));
    EXPECT_TRUE(server->CanJoinGroup(handle, held));
    EXPECT_TRUE(server->JoinGroup(handle, held)) << "a group already held";
}

TEST_F(SocketServTest, JoinIsRefusedForUnicastAddressesAndUnicastSockets)
{
    start();
    std::uint16_t port = 0;
    const std::uint32_t group = open(port, true);
    const std::uint32_t unicast = open();
    struct Case
    {
        const char *name;
        std::uint32_t handle;
        CIPAddr address;
    };
    const Case cases[] = {
        {"unicast address", group, CIPAddr(0, port, ip(10, 0, 0, 1))},
        {"socket bound to its address", unicast, CIPAddr(0, port, ip(239, 192, 30, 1))},
        {"unknown handle", 0xABCDEF, CIPAddr(0, port, ip(239, 192, 30, 1))},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(server->JoinGroup(c.handle, c.address)) << c.name;
        EXPECT_FALSE(server->IsJoined(c.handle, c.address)) << c.name;
    }
    EXPECT_FALSE(server->CanJoinGroup(unicast, CIPAddr(0, port, ip(239, 192, 30, 1))));
    EXPECT_FALSE(server->CanJoinGroup(0xABCDEF, CIPAddr(0, port, ip(239, 192, 30, 1))));
}

TEST_F(SocketServTest, CreateMulticastSocketJoinsTheGroup)
{
    start();
    // Any free port: take one from a throwaway group socket.
    std::uint16_t port = 0;
    server->DestroySocket(open(port, true));
    std::uint32_t handle = IAsyncSocketServ::kInvalidHandle;
    const CIPAddr g(0, port, ip(239, 192, 40, 1));
    ASSERT_TRUE(server->CreateMulticastSocket(&client, g, handle, kSdtReceiveSize, false));
    EXPECT_TRUE(server->IsJoined(handle, g));
    CIPAddr address;
    ASSERT_TRUE(server->GetSocketAddress(handle, address));
    EXPECT_EQ(address, CIPAddr(0, port, kLoopback));

    std::uint32_t refused = IAsyncSocketServ::kInvalidHandle;
    EXPECT_FALSE(server->CreateMulticastSocket(&client, CIPAddr(0, port, ip(10, 0, 0, 1)), refused, kSdtReceiveSize,
                                               false))
        << "not a group";
    EXPECT_EQ(refused, IAsyncSocketServ::kInvalidHandle);
}

TEST_F(SocketServTest, MulticastLoopsBackToAGroupSocketOnLo)
{
    start();
    std::uint16_t port = 0;
    const std::uint32_t receiver = open(port, true);
    const CIPAddr g(0, port, ip(239, 192, 50, 1));
    ASSERT_TRUE(server->JoinGroup(receiver, g));
    const std::uint32_t sender = open();
    const std::string data = "to the group";
    server->SendTo(sender, g, reinterpret_cast<const std::uint8_t *>(data.data()),
                   static_cast<std::uint32_t>(data.size()), true);
    ASSERT_TRUE(client.waitForPayload(receiver, data));
    EXPECT_EQ(client.deliveries().back().source.GetIPv4(), kLoopback);

    bool left = false;
    ASSERT_TRUE(server->LeaveGroup(receiver, g, left));
    server->SendTo(sender, g, reinterpret_cast<const std::uint8_t *>("gone"), 4, true);
    PeerSocket peer;
    ASSERT_TRUE(peer.sendText(kLoopback, port, "marker"));
    ASSERT_TRUE(client.waitForPayload(receiver, "marker"));
    EXPECT_FALSE(client.waitForPayload(receiver, "gone", std::chrono::milliseconds(0)))
        << "the group still arrives after the leave";
}

// --- callbacks and shutdown ---------------------------------------------------

TEST_F(SocketServTest, ShutdownWaitsForAClientBlockedInReceivePacket)
{
    start(loopbackOptions(2));
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    std::mutex never;
    std::condition_variable neverSignalled;
    client.onReceive = [&](const Delivery &) {
        entered = true;
        // The misbehaving client: two seconds inside the callback.
        std::unique_lock<std::mutex> guard(never);
        neverSignalled.wait_for(guard, std::chrono::seconds(2));
        returned = true;
    };
    std::uint16_t port = 0;
    open(port);
    PeerSocket peer;
    ASSERT_TRUE(peer.sendText(kLoopback, port, "slow"));
    ASSERT_TRUE(testsupport::pollUntil([&] { return entered.load(); }));

    EXPECT_EQ(server->Shutdown(), 0);
    EXPECT_TRUE(returned.load()) << "Shutdown returned while a thread was still inside the client";
    EXPECT_EQ(server->GetLateThreadCount(), 1u);
    EXPECT_EQ(server->GetOutstandingBufferCount(), 0);
}

// --- a thread lingering on a busy socket ------------------------------------

// A round that empties a socket's queue after several datagrams leaves its
// thread waiting on that socket. The burst is made deterministic: the first
// datagram holds its thread inside the client while ten more queue up, so
// the next round takes all ten at once.
class LingerTest : public SocketServTest
{
protected:
    void startLingering(std::int32_t threads, std::chrono::milliseconds linger)
    {
        AsyncSocketServOptions options = loopbackOptions(threads);
        options.linger = linger;
        start(options);
        client.onReceive = [this](const Delivery &d) {
            if (text(d) != "hold")
                return;
            held = true;
            testsupport::pollUntil([this] { return released.load(); }, std::chrono::seconds(20));
        };
    }

    // "hold", then "1" to "10" queued behind it; returns once all eleven
    // were delivered to handle.
    void burst(std::uint32_t handle, std::uint16_t port)
    {
        held = false;
        released = false;
        const std::size_t before = client.countFor(handle);
        ASSERT_TRUE(peer.sendText(kLoopback, port, "hold"));
        ASSERT_TRUE(testsupport::pollUntil([this] { return held.load(); })) << "the first datagram never came";
        for (int i = 1; i <= 10; ++i)
            ASSERT_TRUE(peer.sendText(kLoopback, port, std::to_string(i)));
        released = true;
        ASSERT_TRUE(client.waitFor([&](const std::vector<Delivery> &all) {
            return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Delivery &d) {
                       return d.handle == handle;
                   })) >= before + 11;
        })) << "the burst was not delivered";
    }

    // A busy socket and another: the burst leaves a thread lingering on the
    // busy one where it may, then a datagram goes to the other. True when
    // that one is delivered.
    bool otherHeardAfterBurst(std::uint32_t &busy, std::uint16_t &busyPort)
    {
        std::uint16_t otherPort = 0;
        busy = open(busyPort);
        const std::uint32_t other = open(otherPort);
        burst(busy, busyPort);
        return !HasFatalFailure() && peer.sendText(kLoopback, otherPort, "other")
               && client.waitForPayload(other, "other");
    }

    std::vector<std::string> textsFor(std::uint32_t handle) const
    {
        std::vector<std::string> out;
        for (const Delivery &d : client.deliveries()) {
            if (d.handle == handle)
                out.push_back(text(d));
        }
        return out;
    }

    static constexpr std::chrono::milliseconds kLong = std::chrono::seconds(60);
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    PeerSocket peer;
};

// With a single engine thread nothing else would serve the other sockets,
// so however long the linger, that thread goes back to epoll at once.
TEST_F(LingerTest, TheOnlyEngineThreadDoesNotLinger)
{
    startLingering(1, kLong);
    std::uint32_t busy = IAsyncSocketServ::kInvalidHandle;
    std::uint16_t busyPort = 0;
    EXPECT_TRUE(otherHeardAfterBurst(busy, busyPort)) << "the other socket waited for the busy one's linger";
}

// A thread lingers on the busy socket; the others serve the rest, the
// lingering thread takes what comes next, in order, and the socket can be
// destroyed under the wait, its descriptor's number going to a new socket.
TEST_F(LingerTest, ALingeringThreadKeepsOrderAndLetsTheSocketGo)
{
    startLingering(4, kLong);
    std::uint32_t busy = IAsyncSocketServ::kInvalidHandle;
    std::uint16_t busyPort = 0;
    ASSERT_TRUE(otherHeardAfterBurst(busy, busyPort)) << "the other sockets lost their threads";
    ASSERT_TRUE(peer.sendText(kLoopback, busyPort, "next"));
    ASSERT_TRUE(client.waitForPayload(busy, "next")) << "a datagram during the linger stayed unread";
    EXPECT_EQ(textsFor(busy),
              (std::vector<std::string>{"hold", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "next"}));

    burst(busy, busyPort);
    auto destroyed = std::async(std::launch::async, [&] { server->DestroySocket(busy); });
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "DestroySocket waited for the linger";
    const std::size_t busyCount = client.countFor(busy);
    std::uint16_t newPort = 0;
    const std::uint32_t next = open(newPort);
    ASSERT_TRUE(peer.sendText(kLoopback, newPort, "new"));
    EXPECT_TRUE(client.waitForPayload(next, "new")) << "the new socket was not heard";
    EXPECT_EQ(client.countFor(busy), busyCount) << "a delivery for the destroyed socket";
    EXPECT_TRUE(client.bad().empty());
    EXPECT_EQ(client.overlaps(), 0);
}

// Shutdown ends a lingering wait instead of counting its thread late.
TEST_F(LingerTest, ShutdownEndsALingeringWait)
{
    startLingering(4, kLong);
    std::uint16_t port = 0;
    const std::uint32_t busy = open(port);
    burst(busy, port);
    auto stopped = std::async(std::launch::async, [&] { return server->Shutdown(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "Shutdown waited for the linger";
    EXPECT_EQ(stopped.get(), 0);
    EXPECT_EQ(server->GetLateThreadCount(), 0u);
}

// A wait that runs out gives the socket back to epoll, which reports the
// next datagram; with no linger at all every wait runs out at once.
TEST_F(LingerTest, AWaitThatRunsOutRearmsTheSocket)
{
    startLingering(4, std::chrono::milliseconds(0));
    std::uint16_t port = 0;
    const std::uint32_t busy = open(port);
    for (int round = 0; round < 3; ++round) {
        burst(busy, port);
        const std::string after = "after " + std::to_string(round);
        ASSERT_TRUE(peer.sendText(kLoopback, port, after));
        ASSERT_TRUE(client.waitForPayload(busy, after)) << "round " << round << ": the socket went deaf";
    }
    EXPECT_EQ(client.countFor(busy), 36u);
}

#ifndef NDEBUG
TEST(SocketServCallbackDeathTest, OnlyReleaseBufferMayBeCalledInsideACallback)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CAsyncSocketServ server(loopbackOptions(1));
            RecordingClient client;
            client.attach(&server);
            client.onReceive = [&](const Delivery &) {
                std::uint32_t handle = 0;
                std::uint16_t port = 0;
                server.CreateSocket(&client, 0, handle, port, kSdtReceiveSize, false);
            };
            if (!server.Startup(0))
                std::abort();
            std::uint32_t handle = 0;
            std::uint16_t port = 0;
            server.CreateSocket(&client, 0, handle, port, kSdtReceiveSize, false);
            PeerSocket peer;
            peer.sendText(kLoopback, port, "x");
            testsupport::pollUntil([] { return false; }, std::chrono::seconds(10));
        },
        "CreateSocket called from inside ReceivePacket or SocketBad");
}
#endif

} // namespace
