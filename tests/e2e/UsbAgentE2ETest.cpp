// veskserver with receivers on USB: the fake libusb-0.1 stands in for the
// library (first on LD_LIBRARY_PATH), driven through its control socket, and
// hot-plug is followed by polling as in a container.

#include "E2eTest.h"

#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace e2e {
namespace {

using testsupport::hex;

// The receiver's link information: ids 0xabcd01 and 0xabcd02.
const char kTwoIds[] = "ff ff ff ff 00 ab cd 01 00 00 00 01 00 0c 06 9c 00 01 00 02 "
                       "00 ab cd 01 00 ab cd 02";
const QByteArray kListRequest = hex("00 00 00 00 00 00 00 10 12 34 00 00 00 02 48 76 02 00");
const QByteArray kListReply = hex("00 00 00 10 00 00 00 00 12 34 00 00 00 0c 8d b2 02 80 02 00 "
                                  "01 cd ab 00 02 cd ab 00");
const QByteArray kAnnounce10 =
    hex("ff ff ff ff 00 00 00 10 00 00 00 01 00 08 3a da 00 01 00 01 00 00 00 10");

// The harness's end of the fake's control socket.
class FakeUsbControl
{
public:
    explicit FakeUsbControl(const QString &dir)
        : m_fakePath(dir + QStringLiteral("/fakeusb.ctl")),
          m_ownPath(dir + QStringLiteral("/harness.ctl"))
    {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un own = address(m_ownPath);
        m_ok = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr *>(&own), sizeof own) == 0;
    }
    ~FakeUsbControl()
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    bool ok() const { return m_ok; }
    const QString &fakePath() const { return m_fakePath; }

    // Sends a command and waits for its "OK".
    bool command(const QString &text)
    {
        const QByteArray bytes = text.toLatin1();
        sockaddr_un fake = address(m_fakePath);
        if (sendto(m_fd, bytes.constData(), size_t(bytes.size()), 0,
                   reinterpret_cast<sockaddr *>(&fake), sizeof fake) != bytes.size())
            return false;
        return waitFor([&](const QByteArray &line) { return line == "OK " + bytes; },
                       std::chrono::seconds(5));
    }

    // Waits until a report matching match has come; every report is kept.
    bool waitFor(const std::function<bool(const QByteArray &)> &match,
                 std::chrono::milliseconds timeout)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            for (size_t i = m_checked; i < m_reports.size(); ++i) {
                if (match(m_reports[i])) {
                    m_checked = i + 1;
                    return true;
                }
            }
            m_checked = m_reports.size();
            const qint64 left = timeout.count() - timer.elapsed();
            if (left <= 0)
                return false;
            pollfd ready{m_fd, POLLIN, 0};
            if (poll(&ready, 1, int(std::min<qint64>(left, 50))) > 0) {
                char buffer[8192];
                const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    m_reports.emplace_back(buffer, int(n));
            }
            QCoreApplication::processEvents();
        }
    }

    // The bytes of every WRITE report for the device, in order.
    std::vector<QByteArray> writes(int bus, int devnum) const
    {
        const QByteArray prefix = QStringLiteral("WRITE %1 %2 ").arg(bus).arg(devnum).toLatin1();
        std::vector<QByteArray> pieces;
        for (const QByteArray &report : m_reports) {
            if (report.startsWith(prefix))
                pieces.push_back(QByteArray::fromHex(report.mid(prefix.size())));
        }
        return pieces;
    }

    const std::vector<QByteArray> &reports() const { return m_reports; }

private:
    static sockaddr_un address(const QString &path)
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, QFile::encodeName(path).constData(), sizeof a.sun_path - 1);
        return a;
    }

    QString m_fakePath;
    QString m_ownPath;
    int m_fd = -1;
    bool m_ok = false;
    std::vector<QByteArray> m_reports;
    size_t m_checked = 0;
};

class UsbAgentE2ETest : public E2eTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(E2eTest::SetUp());
        if (IsSkipped())
            return;
        ASSERT_TRUE(m_dir.isValid());
        m_control = std::make_unique<FakeUsbControl>(m_dir.path());
        ASSERT_TRUE(m_control->ok());
        // The server inherits these through the test's environment.
        setenv("FAKEUSB_CTL", QFile::encodeName(m_control->fakePath()).constData(), 1);
        setenv("VESK_USB_HOTPLUG", "poll:200", 1);
        // Idle reads return every 300 ms instead of 5 s: the end of the
        // server joins its readers within the harness's bound.
        setenv("FAKEUSB_READ_BLOCK_CAP_MS", "300", 1);
    }

    void TearDown() override
    {
        E2eTest::TearDown();
        unsetenv("FAKEUSB_CTL");
        unsetenv("VESK_USB_HOTPLUG");
        unsetenv("FAKEUSB_READ_BLOCK_CAP_MS");
        unsetenv("VESK_USB_LIBRARY");
    }

    void startWithUsb()
    {
        QVariantMap settings = noWatchdog();
        settings.insert(QStringLiteral("USB vendor id"), QStringLiteral("1a2b"));
        ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")}, settings));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<FakeUsbControl> m_control;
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
                copies += piece == kAnnounce10 ? 1 : 0;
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
