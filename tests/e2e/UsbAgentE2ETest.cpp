// veskserver with receivers on USB: the fake libusb-0.1 stands in for the
// library (first on LD_LIBRARY_PATH), driven through its control socket, and
// hot-plug is followed by polling as in a container.

#include "E2eTest.h"
#include "FakeUsbControl.h"

#include "common/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>

namespace e2e {
namespace {

using testsupport::hex;

// The receiver's link information: ids 0xabcd01 and 0xabcd02.
const char kTwoIds[] = "ff ff ff ff 00 ab cd 01 00 00 00 01 00 0c 06 9c 00 01 00 02 "
                       "00 ab cd 01 00 ab cd 02";
const QByteArray kListRequest = hex("00 00 00 00 00 00 00 10 12 34 00 00 00 02 48 76 02 00");
const QByteArray kListReply = hex("00 00 00 10 00 00 00 00 12 34 00 00 00 0c 8d b2 02 80 02 00 "
                                  "01 cd ab 00 02 cd ab 00");
const QByteArray kClient10Announcement =
    hex("ff ff ff ff 00 00 00 10 00 00 00 01 00 08 3a da 00 01 00 01 00 00 00 10");

class UsbAgentE2ETest : public E2eTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(E2eTest::SetUp());
        if (IsSkipped())
            return;
        m_usb = std::make_unique<FakeUsbSession>();
        ASSERT_TRUE(m_usb->ok());
        m_control = &m_usb->control();
    }

    void TearDown() override
    {
        E2eTest::TearDown();
        unsetenv("VESK_USB_LIBRARY");
    }

    void startWithUsb()
    {
        QVariantMap settings = noWatchdog();
        settings.insert(QStringLiteral("USB vendor id"), QStringLiteral("1a2b"));
        ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")}, settings));
    }

    std::unique_ptr<FakeUsbSession> m_usb;
    FakeUsbControl *m_control = nullptr;
};

// Whether pieces, from some index on, put together give frame.
bool containsInPieces(const std::vector<QByteArray> &pieces, const QByteArray &frame,
                      int pieceCount)
{
    for (size_t i = 0; i + size_t(pieceCount) <= pieces.size(); ++i) {
        QByteArray joined;
        for (int k = 0; k < pieceCount; ++k)
            joined += pieces[i + size_t(k)];
        if (joined == frame)
            return true;
    }
    return false;
}

TEST_F(UsbAgentE2ETest, AReceiverOnUsbIsRoutedLikeAnyClient)
{
    ASSERT_NO_FATAL_FAILURE(startWithUsb());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return QFileInfo::exists(m_control->fakePath()); }, kPrompt))
        << "the fake's control socket never appeared";

    // 1. Plugged in.
    ASSERT_TRUE(m_control->command(QStringLiteral("ADD 1 5 1a2b 1")));
    ASSERT_TRUE(server().waitForErrorLine(QStringLiteral("Found a RX9A receiver: 001/005"), 1, kPrompt));
    ASSERT_TRUE(server().waitForErrorLine(QStringLiteral("Windows USB client created"), 1, kPrompt));

    // 2. Its ids reach the core, which lists them for a local client.
    ASSERT_TRUE(m_control->command(QStringLiteral("FRAME 1 5 ") + QString::fromLatin1(hex(kTwoIds).toHex())));
    ASSERT_TRUE(server().waitForErrorLine(QStringLiteral("Register: 0xabcd02"), 1, kPrompt));
    auto local = loopbackPeer(0x10, kLocalPort);
    bool listed = false;
    for (int attempt = 0; attempt < 10 && !listed; ++attempt) {
        const size_t mark = local->count();
        local->send(kListRequest);
        listed = local->waitFor(kListReply, 500ms, mark).has_value();
    }
    ASSERT_TRUE(listed) << "the core never listed the receiver's ids";

    // 3. A frame for one of its ids is written in 64-byte pieces.
    QByteArray ascii = hex("00 ab cd 02 00 00 00 10 00 00 00 03 00 86 9d 4b");
    for (int i = ascii.size(); i < 150; ++i)
        ascii.append(char('A' + i % 26));
    local->send(ascii);
    ASSERT_TRUE(m_control->waitFor(
        [&](const QByteArray &) { return containsInPieces(m_control->writes(1, 5), ascii, 3); },
        kPrompt));
    for (const QByteArray &piece : m_control->writes(1, 5))
        EXPECT_LE(piece.size(), 64);

    // 4. The core's link information reaches the receiver once per id.
    local->announceEvery(1s);
    ASSERT_TRUE(m_control->waitFor(
        [&](const QByteArray &) {
            int copies = 0;
            for (const QByteArray &piece : m_control->writes(1, 5))
                copies += piece == kClient10Announcement ? 1 : 0;
            return copies >= 2;
        },
        3s));

    // 5. A receiver that does not take its frames holds up nobody else.
    ASSERT_TRUE(m_control->command(QStringLiteral("HOLD 1 5")));
    local->send(ascii);
    EXPECT_TRUE(answersCommand(*local, 7));
    ASSERT_TRUE(m_control->command(QStringLiteral("RELEASE 1 5")));

    // 6. Unplugged, plugged in again, and the server ends cleanly.
    ASSERT_TRUE(m_control->command(QStringLiteral("REMOVE 1 5")));
    ASSERT_TRUE(server().waitForErrorLine(QStringLiteral("Unregister: 0xabcd01"), 1, kPrompt));
    ASSERT_TRUE(server().waitForErrorLine(QStringLiteral("Unregister done"), 1, kPrompt));
    ASSERT_TRUE(m_control->command(QStringLiteral("ADD 1 6 1a2b 1")));
    ASSERT_TRUE(server().waitForErrorLine(QStringLiteral("Windows USB client created"), 2, kPrompt));
    local->stopAnnouncing();

    stopServer();
    EXPECT_TRUE(m_control->waitFor([](const QByteArray &r) { return r == "CLOSE 1 6"; }, kPrompt));
    EXPECT_TRUE(m_control->waitFor(
        [](const QByteArray &r) { return r == "EXIT open=0 reads=0"; }, kPrompt))
        << "handles left open or a read in flight at the end";
    EXPECT_EQ(server().countErrorLines(QStringLiteral("Windows USB Agent exiting")), 1);
}

TEST_F(UsbAgentE2ETest, WithoutTheLibraryTheServerRoutesOn)
{
    setenv("VESK_USB_LIBRARY", "/nonexistent", 1);
    ASSERT_NO_FATAL_FAILURE(startWithUsb());
    EXPECT_TRUE(server().waitForErrorLine(
        QStringLiteral("USB Dll not available, USB communication not possible"), 1, kPrompt));
    auto local = loopbackPeer(0x10, kLocalPort);
    EXPECT_TRUE(answersCommand(*local, 7));
    EXPECT_EQ(server().countErrorLines(
                  QStringLiteral("USB Dll not available, USB communication not possible")),
              1);
}

} // namespace
} // namespace e2e
