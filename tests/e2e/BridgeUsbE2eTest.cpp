// The bridge with its receiver on USB: the fake libusb-0.1 stands in for
// the library, so the receiver's frames come in through the in-process USB
// agent and the bridge's texts leave through its writes.

#include "BridgeE2eFixture.h"
#include "FakeUsbControl.h"

#include "e2e/support/VeskFrames.h"

#include <QFileInfo>

namespace e2e {
namespace {

constexpr quint32 kUsbBridge = 0x153C4D5E;
// "* GET MODEL_NAME *" from the bridge to the receiver, as the device takes it.
const QByteArray kModelQuery =
    QByteArray::fromHex("0212345615 3c4d5e000000030012 0dda") + QByteArrayLiteral("* GET MODEL_NAME *");

class BridgeUsbE2eTest : public BridgeDeviceE2eTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BridgeDeviceE2eTest::SetUp());
        if (IsSkipped())
            return;
        m_usb = std::make_unique<FakeUsbSession>();
        ASSERT_TRUE(m_usb->ok());
        m_control = &m_usb->control();
    }

    // Everything written to the device so far, its pieces joined.
    QByteArray written() const
    {
        QByteArray all;
        for (const QByteArray &piece : m_control->writes(1, 5))
            all += piece;
        return all;
    }

    bool receiverSends(const QByteArray &frame)
    {
        return m_control->command(QStringLiteral("FRAME 1 5 ") + QString::fromLatin1(frame.toHex()));
    }

    std::unique_ptr<FakeUsbSession> m_usb;
    FakeUsbControl *m_control = nullptr;
};

TEST_F(BridgeUsbE2eTest, AReceiverOnUsbIsAskedItsModelAndRegistered)
{
    ASSERT_NO_FATAL_FAILURE(startOnAdapter({QStringLiteral("6"), QStringLiteral("-d")},
                                           {{QStringLiteral("USB vendor id"), QStringLiteral("1a2b")}}));
    ASSERT_TRUE(registry.bind(serverNamespace(), QHostAddress(QHostAddress::LocalHost), kRegistryClientPort))
        << registry.errorString().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return QFileInfo::exists(m_control->fakePath()); }, kPrompt))
        << "the fake's control socket never appeared";
    ASSERT_TRUE(m_control->command(QStringLiteral("ADD 1 5 1a2b 1")));
    ASSERT_TRUE(server().waitForErrorLine(QStringLiteral("Windows USB client created"), 1, kPrompt))
        << server().describe();

    // Announced once a second, as a receiver does, until the bridge asks.
    const QByteArray announcement = frames::linkInfo(kReceiver, {kReceiver});
    bool asked = false;
    for (int second = 0; second < 10 && !asked; ++second) {
        ASSERT_TRUE(receiverSends(announcement));
        asked = m_control->waitFor([&](const QByteArray &) { return written().contains(kModelQuery); }, 1s);
    }
    ASSERT_TRUE(asked) << "no model query in the device's writes\n" << server().describe();

    ASSERT_TRUE(receiverSends(frames::frame(kReceiver, kUsbBridge, PROT_ASCII, "* REPORT MODEL_NAME RX9A *")));
    bool registered = false;
    for (int second = 0; second < 10 && !registered; ++second) {
        registered = pumpUntil([&] { return !registry.received().empty(); }, 1s);
        if (!registered) {
            ASSERT_TRUE(receiverSends(announcement));
        }
    }
    ASSERT_TRUE(registered) << "no registry line\n" << server().describe();
    EXPECT_TRUE(isAddedLine(registryLines().value(0))) << registryLines().value(0).toStdString();
    // Registered, it is sent its meter stream through the same writes.
    EXPECT_TRUE(m_control->waitFor([&](const QByteArray &) { return written().contains("* METER 1 ALL 10 *"); },
                                   kPrompt));
}

} // namespace
} // namespace e2e
