// veskserver with its window ("-gui"), drawn offscreen: it routes as without
// it, refuses a second instance and still ends cleanly on SIGTERM.

#include "E2eTest.h"

#include "e2e/support/VeskFrames.h"

#include <csignal>

namespace e2e {
namespace {

const QByteArray kAnotherInstance =
    "\n Another instance of proxy is running on the same machine !!!QUITTING !!! \n";

class ServerWindowTest : public E2eTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(E2eTest::SetUp());
        if (IsSkipped())
            return;
        addEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    const QStringList kWithWindow = {QStringLiteral("5"), QStringLiteral("-gui")};
};

TEST_F(ServerWindowTest, RoutesRefusesASecondInstanceAndEndsOnSigterm)
{
    ASSERT_NO_FATAL_FAILURE(startServer(kWithWindow));
    auto local = loopbackPeer(0x10, kLocalPort);
    local->announceEvery(1s);
    ASSERT_TRUE(local->waitFor(frames::clientListReply(0x10, {}), kPrompt))
        << "0x10 got no reply on 2200";
    EXPECT_FALSE(server().standardError().contains("-gui needs a display")) << server().describe();

    const std::unique_ptr<ServerProcess> second = launch(kWithWindow);
    ASSERT_TRUE(second->waitForExit(kPrompt)) << second->describe();
    EXPECT_TRUE(second->exitedNormally());
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(second->standardOutput().toStdString(), kAnotherInstance.toStdString());
    EXPECT_TRUE(answersCommand(*local)) << "the first instance stopped answering";

    local->stopAnnouncing();
    ASSERT_NO_FATAL_FAILURE(stopServer());
    const std::pair<QHostAddress, quint16> ports[] = {{kLoopback, kLocalPort},
                                                      {QHostAddress(QHostAddress::AnyIPv4),
                                                       kNetworkPort},
                                                      {kLoopback, kUsbPort},
                                                      {kLoopback, kProxyPort}};
    for (const auto &[address, port] : ports) {
        DatagramSocket again;
        EXPECT_TRUE(again.bind(serverNamespace(), address, port))
            << "port " << port << " still taken: " << again.errorString().toStdString();
    }
}

} // namespace
} // namespace e2e
