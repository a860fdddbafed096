#include "E2eTest.h"

#include "e2e/support/DatagramSocket.h"
#include "e2e/support/EventPump.h"

#include <algorithm>

#include <csignal>

namespace e2e {
namespace {

const QString kRetrying = QStringLiteral(">>>     PROXY: [ERROR] ACN failed to start. Retrying ...");
const QString kGivesUp = QStringLiteral(">>>     PROXY: [FATAL ERROR] Unable to start ACN");
constexpr quint16 kRegistryPort = 2204;
const QByteArray kLinkInfo = QByteArray::fromHex("00000000153c4d5e00000001000810 6e0001000115 3c4d5e");
const QByteArray kDeviceList = QByteArray::fromHex("00000000153c4d5e000000000004d53f02000000");
constexpr quint32 kOtherBridge = 0x15000001;
const QString kOtherInstance =
    QStringLiteral(">>>     PROXY: Terminating application because another instance is running");

// Mode 6 in a namespace with only the loopback interface: the bridge has no
// adapter to run the stack on, so its bring-up fails twice; the core runs on
// without it until its watchdog ends it.
class BridgeAgentE2eTest : public E2eTest
{
protected:
    static QVariantMap settings(int watchdogMs)
    {
        // Vendor id 0 keeps the USB agent quiet.
        return {{QStringLiteral("Ravlo Network Timeout"), watchdogMs}, {QStringLiteral("USB vendor id"), 0}};
    }

    // v0 (00:1a:2b:3c:4d:5e, 10.99.0.1/24, multicast on) in the server's
    // namespace, its peer in a second one; the server on v0 with arguments.
    void startOnAdapter(const QStringList &arguments)
    {
        lan = std::make_unique<NetNamespace>();
        ASSERT_TRUE(lan->isValid()) << lan->error().toStdString();
        NetNamespace &own = serverNamespace();
        ASSERT_TRUE(own.ip({"link", "add", "v0", "address", "00:1a:2b:3c:4d:5e", "type", "veth", "peer", "name",
                            "v1", "netns", lan->name()}))
            << own.error().toStdString();
        ASSERT_TRUE(own.ip({"addr", "add", "10.99.0.1/24", "dev", "v0"}));
        ASSERT_TRUE(own.ip({"link", "set", "v0", "multicast", "on", "up"}));
        ASSERT_TRUE(lan->ip({"link", "set", "v1", "up"}));
        ASSERT_TRUE(pumpUntil(
            [&] {
                return own.ipOutput({"-o", "link", "show", "dev", "v0"}).contains(QLatin1String("state UP"));
            },
            kPrompt))
            << "v0 never came up";
        QVariantMap values = settings(-1);
        values.insert(QStringLiteral("Network adapter"), QStringLiteral("v0"));
        ASSERT_NO_FATAL_FAILURE(startServer(arguments, values));
        ASSERT_TRUE(server().waitForErrorLine(QStringLiteral(">>>     PROXY: Component Device Started!"), 1, 10s))
            << server().describe();
    }

    // The bridge's frames of this content that the core received.
    std::vector<TraceEntry> bridgeFrames(const QByteArray &frame)
    {
        std::vector<TraceEntry> found;
        for (const TraceEntry &entry : trace().entries()) {
            if (entry.direction == TraceEntry::Direction::In && entry.frame == frame)
                found.push_back(entry);
        }
        return found;
    }

    // Link information leaves on ticks 3, 8, 13, ...: the n-th on tick 5n - 2.
    bool waitForTick(std::size_t tick)
    {
        return pumpUntil([&] { return bridgeFrames(kLinkInfo).size() >= (tick + 2) / 5 + 1; }, 20s);
    }

    std::unique_ptr<NetNamespace> lan;
};

TEST_F(BridgeAgentE2eTest, WithoutAnAdapterTheBridgeGivesUpAndTheCoreRunsOn)
{
    // Long enough for the checks below on a loaded machine.
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("6"), QStringLiteral("-d")}, settings(6000)));
    ASSERT_TRUE(server().waitForErrorLine(kRetrying, 1, kPrompt)) << server().describe();
    ASSERT_TRUE(server().waitForErrorLine(kGivesUp, 1, kPrompt)) << server().describe();
    EXPECT_EQ(server().countErrorLines(kRetrying), 1);
    const QString output = QString::fromLocal8Bit(server().standardError());
    EXPECT_LT(output.indexOf(kRetrying), output.indexOf(kGivesUp));

    auto local = loopbackPeer(0x10, kLocalPort);
    EXPECT_TRUE(answersCommand(*local)) << "the core stopped with the bridge";
    DatagramSocket registry;
    EXPECT_TRUE(registry.bind(serverNamespace(), QHostAddress(QHostAddress::LocalHost), kRegistryPort))
        << "the failed bring-up left the registry server bound";

    // Nothing on the local link after the answer: the watchdog ends the server.
    ASSERT_TRUE(server().waitForExit(15s)) << server().describe();
    EXPECT_TRUE(server().exitedNormally());
    EXPECT_EQ(server().exitCode(), 0) << server().describe();
}

TEST_F(BridgeAgentE2eTest, StopDuringTheRetryPauseEndsCleanly)
{
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("6"), QStringLiteral("-d")}, settings(-1)));
    ASSERT_TRUE(server().waitForErrorLine(kRetrying, 1, kPrompt)) << server().describe();
    server().sendSignal(SIGTERM);
    ASSERT_TRUE(server().waitForExit(5s)) << server().describe();
    EXPECT_TRUE(server().exitedNormally());
    EXPECT_EQ(server().exitCode(), 0) << server().describe();
    for (quint16 port = kLocalPort; port <= kRegistryPort + 1; ++port) {
        DatagramSocket socket;
        EXPECT_TRUE(socket.bind(serverNamespace(), QHostAddress(QHostAddress::LocalHost), port)) << port;
    }
}

// Mode 6 on a veth adapter with a known hardware address: the bridge starts,
// announces itself to the core and asks for its device list on its 250 ms
// cycle, and a stop takes it down before the server ends.
TEST_F(BridgeAgentE2eTest, OnAnAdapterTheBridgeCyclesAndIsTakenDownAtTheStop)
{
    addEnvironment(QStringLiteral("VESK_REPORT_THREADS"), QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(startOnAdapter({QStringLiteral("6"), QStringLiteral("-d")}));
    ASSERT_TRUE(pumpUntil([&] { return bridgeFrames(kLinkInfo).size() >= 9; }, 10s))
        << bridgeFrames(kLinkInfo).size() << " link informations in the trace";
    EXPECT_GE(bridgeFrames(kDeviceList).size(), 7u);
    const std::vector<TraceEntry> infos = bridgeFrames(kLinkInfo);
    std::vector<long> gaps;
    for (std::size_t i = 1; i < infos.size(); ++i)
        gaps.push_back(long(std::chrono::duration_cast<std::chrono::milliseconds>(infos[i].arrival -
                                                                                  infos[i - 1].arrival)
                                .count()));
    std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
    const long median = gaps[gaps.size() / 2];
    EXPECT_GE(median, 200) << "link information comes more often than every 250 ms";
    // The unit test holds the cycle to every fifth 50 ms tick; here a
    // starved process only stretches the ticks, so the bound above is loose
    // enough for a loaded machine and still tells every 250 ms from every
    // second.
    EXPECT_LE(median, 700) << "link information comes less often than every 250 ms";

    server().sendSignal(SIGTERM);
    ASSERT_TRUE(server().waitForExit(10s)) << server().describe();
    EXPECT_TRUE(server().exitedNormally());
    EXPECT_EQ(server().exitCode(), 0) << server().describe();
    EXPECT_EQ(server().countErrorLines(QStringLiteral(">>>     PROXY: VeskAgentProxy::TerminateProxy")), 1)
        << server().describe();
    EXPECT_EQ(server().countErrorLines(QStringLiteral("threads at exit: 1")), 1)
        << "a thread outlived the server\n" << server().describe();
    for (quint16 port = kLocalPort; port <= kRegistryPort + 1; ++port) {
        DatagramSocket socket;
        EXPECT_TRUE(socket.bind(serverNamespace(), QHostAddress(QHostAddress::LocalHost), port)) << port;
    }
}

// With SLP registration another bridge in the core's device list ends the
// server during the bridge's first 200 ticks, and only then. Ticks are
// counted from the bridge's link information, not from the clock.
TEST_F(BridgeAgentE2eTest, AnotherBridgeEndsAnSlpServerOnlyInTheFirstTenSeconds)
{
    ASSERT_NO_FATAL_FAILURE(
        startOnAdapter({QStringLiteral("6"), QStringLiteral("-d"), QStringLiteral("-r"), QStringLiteral("slp")}));
    DatagramSocket registry;
    EXPECT_TRUE(registry.bind(serverNamespace(), QHostAddress(QHostAddress::LocalHost), kRegistryPort))
        << "a registry server with SLP registration";

    ASSERT_TRUE(waitForTick(150));
    std::unique_ptr<VeskPeer> other = loopbackPeer(kOtherBridge, kUsbPort);
    ASSERT_TRUE(other->send(other->announcement()));
    ASSERT_TRUE(server().waitForExit(5s)) << "another bridge did not end the server\n" << server().describe();
    EXPECT_TRUE(server().exitedNormally());
    EXPECT_EQ(server().exitCode(), 0) << server().describe();
    EXPECT_EQ(server().countErrorLines(kOtherInstance), 1);
    EXPECT_LT(bridgeFrames(kLinkInfo).size(), 41u) << "ended after the watch";
}

TEST_F(BridgeAgentE2eTest, AnotherBridgeAfterTheWatchChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(
        startOnAdapter({QStringLiteral("6"), QStringLiteral("-d"), QStringLiteral("-r"), QStringLiteral("slp")}));
    ASSERT_TRUE(waitForTick(205));
    std::unique_ptr<VeskPeer> other = loopbackPeer(kOtherBridge, kUsbPort);
    other->announceEvery(200ms);
    // Long enough for several device lists naming it.
    const std::size_t lists = bridgeFrames(kDeviceList).size();
    ASSERT_TRUE(pumpUntil([&] { return bridgeFrames(kDeviceList).size() >= lists + 4; }, 10s));
    EXPECT_TRUE(server().isRunning()) << server().describe();
    EXPECT_EQ(server().countErrorLines(kOtherInstance), 0);
}

} // namespace
} // namespace e2e
