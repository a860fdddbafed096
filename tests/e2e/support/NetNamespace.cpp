#include "e2e/support/NetNamespace.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace e2e {

namespace {

const char kNetnsDir[] = "/var/run/netns";
constexpr int kIpTimeoutMs = 10000;

std::atomic<int> g_counter{0};

bool processAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The id of the process that made a namespace of ours, 0 if the name is
// not one of ours.
pid_t creatorOf(const QString &name)
{
    if (!name.startsWith(QLatin1String(NetNamespace::kPrefix)))
        return 0;
    const QStringList parts = name.mid(int(qstrlen(NetNamespace::kPrefix))).split(QLatin1Char('-'));
    bool ok = false;
    const int pid = parts.value(0).toInt(&ok);
    return ok && pid > 0 ? pid_t(pid) : 0;
}

} // namespace

const char NetNamespace::kPrefix[] = "vesk-e2e-";

bool runIp(const QStringList &args, QString *output, QString *error)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), args);
    const QString command = QStringLiteral("ip ") + args.join(QLatin1Char(' '));
    if (!ip.waitForStarted(kIpTimeoutMs)) {
        if (error)
            *error = command + QStringLiteral(": cannot start: ") + ip.errorString();
        return false;
    }
    if (!ip.waitForFinished(kIpTimeoutMs)) {
        ip.kill();
        ip.waitForFinished(kIpTimeoutMs);
        if (error)
            *error = command + QStringLiteral(": timed out");
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(ip.readAllStandardOutput());
    if (ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0) {
        if (error)
            *error = command + QStringLiteral(": ") +
                     QString::fromLocal8Bit(ip.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

NetNamespace::NetNamespace()
    : m_name(QStringLiteral("%1%2-%3")
                 .arg(QLatin1String(kPrefix))
                 .arg(QCoreApplication::applicationPid())
                 .arg(g_counter.fetch_add(1)))
{
    if (!runIp({QStringLiteral("netns"), QStringLiteral("add"), m_name}, nullptr, &m_error))
        return;
    m_valid = ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                  QStringLiteral("up")});
}

NetNamespace::~NetNamespace()
{
    if (QFile::exists(QStringLiteral("%1/%2").arg(QLatin1String(kNetnsDir), m_name)))
        runIp({QStringLiteral("netns"), QStringLiteral("delete"), m_name});
}

bool NetNamespace::ip(const QStringList &args)
{
    return runIp(QStringList{QStringLiteral("-n"), m_name} + args, nullptr, &m_error);
}

QString NetNamespace::ipOutput(const QStringList &args)
{
    QString output;
    if (!runIp(QStringList{QStringLiteral("-n"), m_name} + args, &output, &m_error))
        return QString();
    return output;
}

QStringList NetNamespace::execArguments() const
{
    return {QStringLiteral("netns"), QStringLiteral("exec"), m_name};
}

NetNamespace::Entered::Entered(const QString &name)
{
    m_original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const QByteArray path =
        QStringLiteral("%1/%2").arg(QLatin1String(kNetnsDir), name).toLocal8Bit();
    const int target = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    m_entered = m_original >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
}

NetNamespace::Entered::~Entered()
{
    if (m_entered && ::setns(m_original, CLONE_NEWNET) != 0) {
        // Going on would let this thread's later sockets talk to the
        // machine's real networks.
        std::perror("e2e: cannot return to the original network namespace");
        std::abort();
    }
    if (m_original >= 0)
        ::close(m_original);
}

void NetNamespace::removeStale()
{
    const QStringList names =
        QDir(QLatin1String(kNetnsDir))
            .entryList({QLatin1String(kPrefix) + QLatin1Char('*')}, QDir::Files | QDir::System);
    for (const QString &name : names) {
        const pid_t creator = creatorOf(name);
        if (creator == 0 || processAlive(creator))
            continue;
        QString pids;
        runIp({QStringLiteral("netns"), QStringLiteral("pids"), name}, &pids);
        for (const QString &pid : pids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int value = pid.trimmed().toInt(&ok);
            if (ok && value > 0)
                ::kill(pid_t(value), SIGKILL);
        }
        // A parallel run may be at the same leftover; whoever is second fails.
        runIp({QStringLiteral("netns"), QStringLiteral("delete"), name});
    }
}

} // namespace e2e
