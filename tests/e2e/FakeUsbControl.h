#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace e2e {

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

// The fake's control end in a directory of its own, and the environment
// every server started while it lives inherits to run on the fake: its
// control socket, hot-plug by polling, and idle reads returning every
// 300 ms instead of 5 s, so that the end of the server joins its readers
// within the harness's bound.
class FakeUsbSession
{
public:
    FakeUsbSession() : m_control(m_dir.path())
    {
        setenv("FAKEUSB_CTL", QFile::encodeName(m_control.fakePath()).constData(), 1);
        setenv("VESK_USB_HOTPLUG", "poll:200", 1);
        setenv("FAKEUSB_READ_BLOCK_CAP_MS", "300", 1);
    }
    ~FakeUsbSession()
    {
        unsetenv("FAKEUSB_CTL");
        unsetenv("VESK_USB_HOTPLUG");
        unsetenv("FAKEUSB_READ_BLOCK_CAP_MS");
    }
    FakeUsbSession(const FakeUsbSession &) = delete;
    FakeUsbSession &operator=(const FakeUsbSession &) = delete;

    bool ok() const { return m_dir.isValid() && m_control.ok(); }
    FakeUsbControl &control() { return m_control; }

private:
    QTemporaryDir m_dir;
    FakeUsbControl m_control;
};

} // namespace e2e
