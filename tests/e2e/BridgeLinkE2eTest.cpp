#include "E2eTest.h"

#include "bridge/VeskInteractor.h"
#include "server/BridgeStartSettings.h"
#include "bridge/VeskReceiverThread.h"
#include "bridge/support/RecordingBridge.h"
#include "common/SettingsSandbox.h"
#include "common/TestSupport.h"

#include <QElapsedTimer>

namespace e2e {
namespace {

using testsupport::hex;

constexpr quint32 kBridgeId = 0x153C4D5E;
constexpr quint32 kReceiverId = 0x02123456;

// The bridge's link against the real router (mode 5, so no bridge of the
// server's own answers on the proxy link), with a receiver on the USB link.
// The bridge's settings store is empty: the port the server reads for the
// link must find the core at 2203.
class BridgeLinkE2eTest : public E2eTest
{
};

TEST_F(BridgeLinkE2eTest, DeviceListCommandAndReplyTravelThroughTheRouter)
{
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")}, noWatchdog()));
    testsupport::SettingsSandbox settings;
    ASSERT_TRUE(settings.isValid());
    bridgetest::RecordingBridge bridge;
    std::unique_ptr<VeskInteractor> interactor;
    {
        // The receiver thread starts in here, so its socket belongs to the
        // server's namespace.
        const NetNamespace::Entered entered = serverNamespace().enter();
        ASSERT_TRUE(entered.ok());
        interactor = std::make_unique<VeskInteractor>(&bridge, BridgeStartSettings::readProxyPort());
        interactor->connectToServer();
    }

    std::unique_ptr<VeskPeer> receiver = loopbackPeer(kReceiverId, kUsbPort);
    ASSERT_EQ(hexOf(receiver->announcement()),
              "ff ff ff ff 02 12 34 56 00 00 00 01 00 08 73 8a 00 01 00 01 02 12 34 56");
    receiver->announceEvery(1s);

    // 1. The bridge announces itself and asks for the device list, every
    // 250 ms as its timer does, until the list names the receiver.
    const QByteArray deviceList =
        hex("15 3C 4D 5E 00 00 00 00 00 00 00 00 00 08 D4 C8 02 80 01 00 56 34 12 02");
    QElapsedTimer timer;
    timer.start();
    bool listed = false;
    while (!listed && timer.elapsed() < 3000) {
        ASSERT_TRUE(interactor->writeFrame(VeskHeader(kBridgeId, 0, PROT_LNKINFO),
                                           hex("00 01 00 01 15 3C 4D 5E")));
        ASSERT_TRUE(interactor->writeFrame(VeskHeader(kBridgeId, 0, PROT_COMMAND), hex("02 00 00 00")));
        listed = testsupport::waitUntil([&] { return bridge.received(deviceList); }, 250ms);
    }
    ASSERT_TRUE(listed) << "no device list naming the receiver within 3 s";

    // 2. A command to the receiver goes out on the USB link.
    const QByteArray get = "* GET MODEL_NAME *";
    ASSERT_TRUE(interactor->writeFrame(VeskHeader(kBridgeId, kReceiverId, PROT_ASCII), get));
    EXPECT_TRUE(receiver->waitFor(hex("02 12 34 56 15 3C 4D 5E 00 00 00 03 00 12 0D DA") + get, kPrompt))
        << "the receiver never got the command";

    // 3. Its reply reaches the bridge, whole and on the receiver thread.
    const QByteArray reply =
        hex("15 3C 4D 5E 02 12 34 56 00 00 00 03 00 1A 51 F9") + "* REPORT MODEL_NAME RX9A *";
    ASSERT_EQ(reply.size(), 42);
    ASSERT_TRUE(receiver->send(reply));
    ASSERT_TRUE(testsupport::waitUntil([&] { return bridge.received(reply); }, kPrompt))
        << "the reply never reached the bridge";
    for (const auto &frame : bridge.frames())
        EXPECT_EQ(frame.thread, interactor->receiverThread()) << hexOf(frame.datagram);
    interactor.reset();
}

} // namespace
} // namespace e2e
