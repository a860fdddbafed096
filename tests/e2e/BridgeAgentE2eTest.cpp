#include "E2eTest.h"

#include "e2e/support/DatagramSocket.h"

#include <csignal>

namespace e2e {
namespace {

const QString kRetrying = QStringLiteral(">>>     PROXY: [ERROR] ACN failed to start. Retrying ...");
const QString kGivesUp = QStringLiteral(">>>     PROXY: [FATAL ERROR] Unable to start ACN");
constexpr quint16 kRegistryPort = 2204;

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
};

TEST_F(BridgeAgentE2eTest, WithoutAnAdapterTheBridgeGivesUpAndTheCoreRunsOn)
{
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("6"), QStringLiteral("-d")}, settings(3000)));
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
    ASSERT_TRUE(server().waitForExit(10s)) << server().describe();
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

} // namespace
} // namespace e2e
