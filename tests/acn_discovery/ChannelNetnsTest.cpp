#include "DiscoveryTestSupport.h"

#include "acn/discovery/CDiscProxy.h"
#include "acn/discovery/CSupplementalChannel.h"
#include "acn/sockets/CAsyncSocketServ.h"
#include "acn_sockets/support/VethPair.h"
#include "common/PollUntil.h"
#include "common/SkipOrFail.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>

// The supplemental channel on real sockets, in namespace A (10.0.0.5/8),
// and an independent peer in namespace B (10.0.0.6/8): a plain socket that
// writes and checks the datagrams byte by byte without discovery's code.

namespace {

using namespace disctest;
using stacktest::EnterNamespace;
using stacktest::VethPair;
using Side = VethPair::Side;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char *kGroup = "239.255.254.253";

std::uint32_t Ip(const char *text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return ntohl(address.s_addr);
}

// The peer's datagram, written field by field.
std::vector<std::uint8_t> PeerDatagram(const std::string &list)
{
    const std::size_t total = list.size() + 21;
    std::vector<std::uint8_t> out(total, 0);
    out[0] = 2;                                // version
    out[1] = 7;                                // attribute reply
    out[3] = std::uint8_t(total >> 8);         // message length (3 bytes)
    out[4] = std::uint8_t(total);
    out[10] = 0x22;                            // transaction id
    out[11] = 0x3D;
    out[13] = 2;                               // language tag length
    out[14] = 'e';
    out[15] = 'n';
    out[18] = std::uint8_t(list.size() >> 8);  // attribute list length
    out[19] = std::uint8_t(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        out[20 + i] = static_cast<std::uint8_t>(list[i]);
    // The authentication block count stays 0.
    return out;
}

// A plain UDP socket made inside a namespace.
class PeerSocket
{
public:
    PeerSocket(const std::string &ns, const char *local, std::uint16_t port, bool joinGroup)
    {
        EnterNamespace inside(ns);
        if (!inside.ok())
            return;
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_port = htons(port);
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&bound), sizeof bound) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        in_addr interface{htonl(Ip(local))};
        ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
        if (joinGroup) {
            ip_mreq request{};
            request.imr_multiaddr.s_addr = htonl(Ip(kGroup));
            request.imr_interface = interface;
            m_joined = ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
        }
    }
    ~PeerSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    bool joined() const { return m_joined; }

    bool SendTo(const std::vector<std::uint8_t> &data, const char *address, std::uint16_t port = 8427)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(Ip(address));
        return ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
               static_cast<ssize_t>(data.size());
    }

    // One datagram from source, or nullopt after timeout.
    std::optional<std::vector<std::uint8_t>> Receive(milliseconds timeout, const char *source = nullptr)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            pollfd fd{m_fd, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left)) <= 0)
                continue;
            std::vector<std::uint8_t> data(2000);
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got =
                ::recvfrom(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&from), &length);
            if (got < 0)
                continue;
            if (source && ntohl(from.sin_addr.s_addr) != Ip(source))
                continue;
            data.resize(static_cast<std::size_t>(got));
            return data;
        }
    }

private:
    int m_fd = -1;
    bool m_joined = false;
};

class ChannelNetnsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!pair.ok())
            VESK_SKIP_OR_FAIL("network namespaces unavailable: " + pair.error());
        ASSERT_TRUE(pair.addAddress(Side::A, "10.0.0.5/8")) << pair.error();
        ASSERT_TRUE(pair.addAddress(Side::B, "10.0.0.6/8")) << pair.error();
    }

    // A real socket server in A and discovery on its 10.0.0.5 interface;
    // the channel's socket is made in A too.
    void StartInA(CWinDiscovery &discovery, stacktest::RecordingLog &log, std::unique_ptr<IWinAsyncSocketServ> &sockets,
                  std::int32_t &netIntf)
    {
        EnterNamespace inside(pair.ns(Side::A));
        ASSERT_TRUE(inside.ok()) << inside.error();
        sockets.reset(CreateAsyncSocketServ());
        ASSERT_TRUE(sockets->Startup(0));
        std::vector<NetIntfInfo> interfaces;
        sockets->CopyNetIntfInfo(interfaces);
        for (const NetIntfInfo &info : interfaces)
            if (info.address.GetIPv4() == Ip("10.0.0.5"))
                netIntf = static_cast<std::int32_t>(info.id);
        ASSERT_GE(netIntf, 0);
        ASSERT_TRUE(discovery.Startup(&log, 1, sockets.get(), &netIntf, 1, "ACN-DEFAULT", DiscoveryMode::Passive,
                                      true, 0, -1));
    }

    VethPair pair;
};

// Stands in for recvmsg a set number of times, then lets the real call run
// (which takes the real datagram that woke the poll).
class QueuedInjector : public platform::net::IReceiveInjector
{
public:
    std::optional<platform::net::InjectedReceive> NextReceive(const platform::net::UdpSocket &,
                                                              std::size_t) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(Clock::now());
        if (m_queue.empty())
            return std::nullopt;
        auto next = m_queue.front();
        m_queue.pop_front();
        return next;
    }
    void Push(platform::net::InjectedReceive receive, std::vector<std::uint8_t> payload = {})
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_payloads.push_back(std::move(payload));
        if (!m_payloads.back().empty()) {
            receive.payload = m_payloads.back().data();
            if (receive.length == 0)
                receive.length = static_cast<std::uint32_t>(m_payloads.back().size());
        }
        m_queue.push_back(receive);
    }
    std::vector<Clock::time_point> Calls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::deque<platform::net::InjectedReceive> m_queue;
    std::deque<std::vector<std::uint8_t>> m_payloads;
    std::vector<Clock::time_point> m_calls;
};

struct ListSink
{
    static bool Callback(std::uintptr_t, const char *list, std::int32_t, void *cookie)
    {
        auto *sink = static_cast<ListSink *>(cookie);
        std::lock_guard<std::mutex> guard(sink->mutex);
        sink->lists.emplace_back(list);
        return false;
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        out.swap(lists);
        return out;
    }
    std::mutex mutex;
    std::vector<std::string> lists;
};

TEST_F(ChannelNetnsTest, ReceiveStepDropsShortTruncatedAndCutDatagramsAndWaitsAfterErrors)
{
    QueuedInjector injector;
    SupplementalChannelOptions options;
    options.receiveInjector = &injector;
    options.firstReadDelay = milliseconds(10);
    CSupplementalChannel channel(options);
    ListSink sink;
    {
        EnterNamespace inside(pair.ns(Side::A));
        ASSERT_TRUE(inside.ok()) << inside.error();
        ASSERT_EQ(channel.Start("10.0.0.5", &ListSink::Callback, &sink), 0);
    }
    PeerSocket waker(pair.ns(Side::A), "10.0.0.5", 0, false);
    ASSERT_TRUE(waker.ok());
    const std::vector<std::uint8_t> wake = {0xFF};

    struct Case
    {
        const char *name;
        std::vector<std::uint8_t> payload;
        std::uint32_t length;
        bool truncated;
        bool taken;
    };
    const std::vector<std::uint8_t> good = PeerDatagram("(cid=1)");
    std::vector<std::uint8_t> cut = good;
    cut.resize(good.size() - 2); // list length says 7, 5 came
    const Case cases[] = {
        {"19 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 19), 0, false, false},
        {"cut list", cut, 0, false, false},
        {"truncated", good, 0, true, false},
        {"over 1000 bytes", good, 1001, false, false},
        {"good", good, 0, false, true},
    };
    for (const Case &c : cases) {
        platform::net::InjectedReceive receive;
        receive.forceTruncated = c.truncated;
        receive.length = c.length;
        const std::size_t before = injector.Calls().size();
        std::vector<std::uint8_t> payload = c.payload;
        if (c.length > payload.size())
            payload.resize(c.length, 'x');
        injector.Push(receive, payload);
        ASSERT_TRUE(waker.SendTo(wake, "127.0.0.1"));
        // The injected answer, then the real one-byte datagram.
        ASSERT_TRUE(testsupport::pollUntil([&] { return injector.Calls().size() >= before + 2; })) << c.name;
        const auto lists = sink.Take();
        EXPECT_EQ(lists.size(), c.taken ? 1u : 0u) << c.name;
    }

    platform::net::InjectedReceive failing;
    failing.error = EIO;
    const std::size_t before = injector.Calls().size();
    injector.Push(failing);
    ASSERT_TRUE(waker.SendTo(wake, "127.0.0.1"));
    ASSERT_TRUE(testsupport::pollUntil([&] { return injector.Calls().size() >= before + 2; }));
    const auto calls = injector.Calls();
    EXPECT_GE(calls[before + 1] - calls[before], milliseconds(100)) << "a failed receive is retried at once";
    channel.Stop();
}

class RecordingProxyClient : public RecordingNotify
{
};

TEST_F(ChannelNetnsTest, DiscoveryAnnouncesAndHearsAPeer)
{
    PeerSocket peer(pair.ns(Side::B), "10.0.0.6", 8427, true);
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.joined());
    // Discovery's host routes the group out of its veth end.
    ASSERT_TRUE(pair.addRoute(Side::A, {"224.0.0.0/4", "dev", pair.link(Side::A)})) << pair.error();
    ASSERT_TRUE(pair.addRoute(Side::B, {"224.0.0.0/4", "dev", pair.link(Side::B)})) << pair.error();

    stacktest::RecordingLog log;
    auto channel = std::make_shared<CSupplementalChannel>();
    DiscoveryOptions options;
    options.channel = channel;
    CWinDiscovery discovery(options);
    RecordingProxyClient client;
    std::unique_ptr<CDiscProxy> proxy(CDiscProxy::Create(&client, 0));
    ASSERT_TRUE(proxy);
    ASSERT_TRUE(discovery.RegisterNotify(proxy.get(), 1, 1));

    std::unique_ptr<IWinAsyncSocketServ> sockets;
    const Clock::time_point started = Clock::now();
    std::int32_t netIntf = -1;
    ASSERT_NO_FATAL_FAILURE(StartInA(discovery, log, sockets, netIntf));
    const std::thread::id testThread = std::this_thread::get_id();

    // A peer's announcement, repeated as peers do, is read no earlier than
    // 1000 ms after the channel started.
    const std::string peerList = PeerList(kCidY, "10.0.0.6:5568");
    bool heard = false;
    for (int i = 0; i < 50 && !heard; ++i) {
        ASSERT_TRUE(peer.SendTo(PeerDatagram(peerList), kGroup));
        heard = testsupport::pollUntil([&] { return client.Count() > 0; }, milliseconds(100));
    }
    ASSERT_TRUE(heard);
    const auto heardAt = Clock::now();
    auto events = client.Take();
    ASSERT_EQ(events[0].kind, RecordingNotify::Kind::Discovered);
    EXPECT_EQ(events[0].cid, kCidY);
    EXPECT_NE(events[0].thread, testThread);
    EXPECT_GE(heardAt - started, milliseconds(1000));

    // A local component reaches the peer 200 ms after its add, then every
    // 4000 ms, byte for byte; a no-registration one never does.
    DMPDiscoveryRecord record = MakeDmpRecord("ORBEK", "Rack 1", true);
    DMPDiscoveryRecord hidden = MakeDmpRecord("Hidden", "");
    hidden.noRegistration = true;
    std::uint32_t local = 0;
    std::uint32_t hiddenHandle = 0;
    std::atomic<bool> ticking{true};
    std::thread ticker([&] {
        while (ticking.load()) {
            discovery.Tick();
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    // The working tick that fell due long ago runs first; an add during a
    // working tick would be announced by it.
    std::this_thread::sleep_for(milliseconds(300));
    const auto added = Clock::now();
    ASSERT_TRUE(discovery.AddLocalComponent(CID(kCidX), CIPAddr(netIntf, 5568, Ip("10.0.0.5")), 1, &record, local));
    ASSERT_TRUE(discovery.AddLocalComponent(CID(kCidZ), CIPAddr(netIntf, 5569, Ip("10.0.0.5")), 1, &hidden,
                                            hiddenHandle));
    const std::string golden =
        "(cid=5A4E1C2B-0001-4000-8000-00AABBCCDDEE),(acn-fctn=ORBEK),(acn-uacn=Rack 1),(acn-services=esta.dmp),"
        "(csl-esta.dmp=esta.sdt/10.0.0.5:5568;esta.dmp/cd:CCDAB3D0-E139-11DF-925C-0015C5F3F612),"
        "(device-description=$:tftp://10.0.0.5/$.ddl)";
    auto first = peer.Receive(milliseconds(5000), "10.0.0.5");
    const auto firstAt = Clock::now();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, PeerDatagram(golden));
    EXPECT_GE(firstAt - added, milliseconds(200));
    auto second = peer.Receive(milliseconds(9000), "10.0.0.5");
    const auto secondAt = Clock::now();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, PeerDatagram(golden)) << "only the registered component is announced";
    EXPECT_GE(secondAt - firstAt, milliseconds(3900));

    // Our own announcements came back through the loop and changed nothing.
    std::uint32_t remote = 0;
    ASSERT_TRUE(discovery.CountComponents(ComponentKind::Remote, discovery::kAllProtocols, remote));
    EXPECT_EQ(remote, 1u);
    client.Take();

    // The channel's send limit, seen from the peer.
    EXPECT_EQ(channel->Send(std::string(979, 'a').c_str()), 0);
    EXPECT_EQ(channel->Send(std::string(980, 'a').c_str()), -1);
    bool sawLong = false;
    for (auto got = peer.Receive(milliseconds(2000), "10.0.0.5"); got; got = peer.Receive(milliseconds(500), "10.0.0.5"))
        if (got->size() != PeerDatagram(golden).size()) {
            EXPECT_EQ(got->size(), 1000u);
            sawLong = true;
        }
    EXPECT_TRUE(sawLong);

    // Malformed datagrams from the peer give no event; a good marker list
    // behind them proves they were read.
    struct Bad
    {
        const char *name;
        std::size_t offset;
        std::uint8_t value;
    };
    const std::string badList = PeerList("5A4E1C2B-00BA-4000-8000-00AABBCCDDEE", "10.0.0.7:5568");
    const Bad bads[] = {{"version", 0, 1}, {"function", 1, 6}, {"transaction id", 11, 0x3E}};
    for (const Bad &bad : bads) {
        auto datagram = PeerDatagram(badList);
        datagram[bad.offset] = bad.value;
        ASSERT_TRUE(peer.SendTo(datagram, kGroup)) << bad.name;
    }
    auto tooLong = PeerDatagram(PeerList("5A4E1C2B-00BB-4000-8000-00AABBCCDDEE", "10.0.0.7:5568") +
                                ",(x=" + std::string(600, 'p') + ")");
    tooLong.resize(20 + 600 + 1);
    tooLong[18] = 600 >> 8;
    tooLong[19] = 600 & 0xFF;
    ASSERT_TRUE(peer.SendTo(tooLong, kGroup));
    auto shortData = PeerDatagram(PeerList("5A4E1C2B-00BC-4000-8000-00AABBCCDDEE", "10.0.0.7:5568"));
    shortData.resize(shortData.size() - 5);
    ASSERT_TRUE(peer.SendTo(shortData, kGroup));
    ASSERT_TRUE(peer.SendTo(std::vector<std::uint8_t>(1001, 2), kGroup));

    std::string taken599 = PeerList("5A4E1C2B-00CC-4000-8000-00AABBCCDDEE", "10.0.0.8:5568");
    taken599 += ",(x=" + std::string(599 - taken599.size() - 5, 'p') + ")";
    ASSERT_EQ(taken599.size(), 599u);
    auto languageTag = PeerDatagram(PeerList("5A4E1C2B-00CD-4000-8000-00AABBCCDDEE", "10.0.0.9:5568"));
    languageTag[13] = 5;
    ASSERT_TRUE(peer.SendTo(PeerDatagram(taken599), kGroup));
    ASSERT_TRUE(peer.SendTo(languageTag, kGroup));
    ASSERT_TRUE(testsupport::pollUntil([&] { return client.Count() >= 2; }));
    events = client.Take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].cid, "5A4E1C2B-00CC-4000-8000-00AABBCCDDEE") << "nothing came before the marker";
    EXPECT_EQ(events[1].cid, "5A4E1C2B-00CD-4000-8000-00AABBCCDDEE");

    // The stop is prompt, and nothing is sent after it.
    ticking = false;
    ticker.join();
    const auto stopping = Clock::now();
    discovery.Shutdown();
    EXPECT_LT(Clock::now() - stopping, milliseconds(1000));
    while (peer.Receive(milliseconds(50), "10.0.0.5")) {
    }
    EXPECT_FALSE(peer.Receive(milliseconds(500), "10.0.0.5"));
    discovery.UnregisterNotify(proxy.get(), 1);
    {
        EnterNamespace inside(pair.ns(Side::A));
        sockets->Shutdown();
    }
}

} // namespace

namespace {

bool OnPath(const std::string &program)
{
    return stacktest::runCommand({"sh", "-c", "command -v " + program});
}

// What an independent dissector makes of an announcement.
TEST_F(ChannelNetnsTest, DissectorReadsTheAnnouncementAsAnAttributeReply)
{
    if (!OnPath("tshark"))
        VESK_SKIP_OR_FAIL("tshark is not installed");
    stacktest::RecordingLog log;
    DiscoveryOptions options;
    options.channel = std::make_shared<CSupplementalChannel>();
    CWinDiscovery discovery(options);
    std::unique_ptr<IWinAsyncSocketServ> sockets;
    std::int32_t netIntf = -1;
    ASSERT_NO_FATAL_FAILURE(StartInA(discovery, log, sockets, netIntf));
    const DMPDiscoveryRecord record = MakeDmpRecord("ORBEK", "Rack 1", true);
    std::uint32_t handle = 0;
    ASSERT_TRUE(discovery.AddLocalComponent(CID(kCidX), CIPAddr(netIntf, 5568, Ip("10.0.0.5")), 1, &record, handle));

    // Announcements repeat every 4 s, so the capture needs no start signal.
    std::string output;
    std::string error;
    bool captured = false;
    std::thread capture([&] {
        captured = stacktest::runCommand(
            {"ip", "netns", "exec", pair.ns(Side::B), "tshark", "-i", pair.link(Side::B), "-f",
             "udp port 8427 and src host 10.0.0.5", "-c", "1", "-a", "duration:10", "-d", "udp.port==8427,srvloc", "-T",
             "fields", "-e", "srvloc.version", "-e", "srvloc.function", "-e", "srvloc.xid", "-e", "srvloc.langtag", "-e",
             "srvloc.attrrply.attrlistlen", "-e", "srvloc.attrrply.attrlist", "-e", "_ws.malformed"},
            &output, &error, std::chrono::seconds(20));
    });
    std::atomic<bool> ticking{true};
    std::thread ticker([&] {
        while (ticking.load()) {
            discovery.Tick();
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    capture.join();
    ticking = false;
    ticker.join();
    discovery.Shutdown();
    {
        EnterNamespace inside(pair.ns(Side::A));
        sockets->Shutdown();
    }
    if (!captured && error.find("ermission") != std::string::npos)
        VESK_SKIP_OR_FAIL("no capture rights: " + error);
    ASSERT_TRUE(captured) << error;
    const std::string golden =
        "(cid=5A4E1C2B-0001-4000-8000-00AABBCCDDEE),(acn-fctn=ORBEK),(acn-uacn=Rack 1),(acn-services=esta.dmp),"
        "(csl-esta.dmp=esta.sdt/10.0.0.5:5568;esta.dmp/cd:CCDAB3D0-E139-11DF-925C-0015C5F3F612),"
        "(device-description=$:tftp://10.0.0.5/$.ddl)";
    EXPECT_EQ(output, "2\t7\t8765\ten\t233\t" + golden + "\t\n");
}

} // namespace

namespace {

TEST(SupplementalChannelTest, RefusesWhatItCannotRunOn)
{
    CSupplementalChannel channel;
    ListSink sink;
    EXPECT_EQ(channel.Start(nullptr, &ListSink::Callback, &sink), -1);
    EXPECT_EQ(channel.Start("", &ListSink::Callback, &sink), -1);
    EXPECT_EQ(channel.Start("10.0.0.1,192.168.1.5", &ListSink::Callback, &sink), -1) << "runs on one interface";
    EXPECT_EQ(channel.Start("10.0.0.1", nullptr, &sink), -1);
    EXPECT_EQ(channel.Start("10.0.0.1", &ListSink::Callback, nullptr), -1);
    EXPECT_EQ(channel.Send("(cid=1)"), -1) << "nothing goes out before a start";
    EXPECT_EQ(channel.Stop(), 0) << "a stop without a start is harmless";
}

TEST_F(ChannelNetnsTest, ASecondStartIsRefusedAndAFailedJoinIsLogged)
{
    CSupplementalChannel channel;
    stacktest::RecordingLog log;
    log.SetEnabled(true);
    log.SetFilter(5, 0xFFFFFFFFu, 0xFFFFFFFFu);
    channel.SetLog(&log, 3);
    ListSink sink;
    {
        EnterNamespace inside(pair.ns(Side::A));
        ASSERT_TRUE(inside.ok()) << inside.error();
        // An address no interface of A has: the join fails, the channel runs.
        ASSERT_EQ(channel.Start("10.9.9.9", &ListSink::Callback, &sink), 0);
        EXPECT_EQ(channel.Start("10.0.0.5", &ListSink::Callback, &sink), -1);
    }
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].type, 2u);
    EXPECT_NE(lines[0].text.find("couldn't join"), std::string::npos) << lines[0].text;
    EXPECT_EQ(channel.Stop(), 0);
    {
        EnterNamespace inside(pair.ns(Side::A));
        EXPECT_EQ(channel.Start("10.0.0.5", &ListSink::Callback, &sink), 0) << "a stopped channel starts again";
    }
    channel.Stop();
}

} // namespace
