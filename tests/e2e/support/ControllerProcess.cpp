#include "e2e/support/ControllerProcess.h"

#include "e2e/support/EventPump.h"
#include "e2e/support/NetNamespace.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

#include <signal.h>

namespace e2e {

namespace {

constexpr int kKillWaitMs = 5000;

} // namespace

ControllerProcess::ControllerProcess(QObject *parent) : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ControllerProcess::readOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this,
            [this] { m_stderr += m_process.readAllStandardError(); });
    connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &ControllerProcess::readOutput);
}

ControllerProcess::~ControllerProcess()
{
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(kKillWaitMs);
    }
}

bool ControllerProcess::start(const NetNamespace &ns, const QString &nodePath)
{
    // A session of its own: tests stop and resume nodes, and a stopped node
    // in the test's process group would be resumed by the kernel if that
    // group were orphaned meanwhile. setsid does not fork here, since the
    // child of QProcess leads no group.
    const QStringList command =
        ns.execArguments() + QStringList{QStringLiteral("setsid"), QStringLiteral("setpriv"),
                                         QStringLiteral("--pdeathsig"), QStringLiteral("KILL"),
                                         QStringLiteral("--"), nodePath};
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("ip"), command);
    return m_process.waitForStarted(kKillWaitMs);
}

void ControllerProcess::readOutput()
{
    m_partial += m_process.readAllStandardOutput();
    int end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_partial.left(end));
        m_partial.remove(0, end + 1);
        m_all.append(line);
        if (line.startsWith(QLatin1String("= "))) {
            m_replies.append(line.mid(2));
        } else if (line.startsWith(QLatin1String("! "))) {
            m_observations.append(line.mid(2));
            m_arrivals.append(Clock::now());
            emit observed(m_observations.last());
        }
    }
}

QString ControllerProcess::command(const QString &line, std::chrono::milliseconds timeout)
{
    if (!isRunning())
        return QStringLiteral("gone");
    const int before = m_replies.size();
    m_process.write((line + QLatin1Char('\n')).toUtf8());
    if (!pumpUntil([&] { return m_replies.size() > before || !isRunning(); }, timeout))
        return QStringLiteral("timeout");
    // One command at a time, so the first new reply is this command's.
    return m_replies.size() > before ? m_replies.at(before) : QStringLiteral("gone");
}

QVector<ControllerProcess::Component> ControllerProcess::components(std::chrono::milliseconds timeout)
{
    // The node writes the whole list before its reply, on the same thread.
    const int from = mark();
    QVector<Component> found;
    if (!command(QStringLiteral("components"), timeout).startsWith(QLatin1String("ok")))
        return found;
    static const QRegularExpression pattern(
        QStringLiteral("^component (\\S+) (\\S+) \"(.*)\" \"(.*)\" (\\S+)$"));
    for (int i = from; i < m_observations.size(); ++i) {
        const QRegularExpressionMatch match = pattern.match(m_observations.at(i));
        if (match.hasMatch())
            found.append({match.captured(1), match.captured(2), match.captured(3),
                          match.captured(4), match.captured(5)});
    }
    return found;
}

int ControllerProcess::find(const std::function<bool(const QString &)> &match,
                            std::chrono::milliseconds timeout, int from)
{
    int next = from;
    int found = -1;
    pumpUntil(
        [&] {
            for (; next < m_observations.size(); ++next) {
                if (match(m_observations.at(next))) {
                    found = next;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

int ControllerProcess::waitFor(const QString &line, std::chrono::milliseconds timeout, int from)
{
    return find([&](const QString &candidate) { return candidate == line; }, timeout, from);
}

int ControllerProcess::waitForPrefix(const QString &prefix, std::chrono::milliseconds timeout,
                                     int from)
{
    return find([&](const QString &candidate) { return candidate.startsWith(prefix); }, timeout,
                from);
}

bool ControllerProcess::quit(std::chrono::milliseconds timeout)
{
    if (isRunning())
        m_process.write("quit\n");
    pumpUntil([this] { return !isRunning(); }, timeout);
    return !isRunning() && m_process.exitStatus() == QProcess::NormalExit &&
           m_process.exitCode() == 0;
}

bool ControllerProcess::kill(std::chrono::milliseconds timeout)
{
    if (isRunning())
        m_process.kill();
    return pumpUntil([this] { return !isRunning(); }, timeout);
}

bool ControllerProcess::signal(int signal)
{
    // ip, setsid and setpriv exec what they run, so the process is the node
    // itself.
    const qint64 pid = m_process.processId();
    if (!isRunning() || pid <= 0 || ::kill(pid_t(pid), signal) != 0)
        return false;
    if (signal != SIGSTOP)
        return true;
    // kill() returns once the stop is queued; the threads stop one by one as
    // it reaches them, and one the scheduler leaves waiting on a busy machine
    // goes on taking in events meanwhile.
    return pumpUntil(
        [pid] {
            const QStringList states = threadStates(pid);
            return !states.isEmpty() && states.count(QStringLiteral("T")) == states.size();
        },
        std::chrono::milliseconds(kKillWaitMs));
}

QStringList ControllerProcess::threadStates(qint64 pid)
{
    QStringList states;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + QLatin1Char('/') + tid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // the thread ended meanwhile
        const QByteArray line = stat.readAll();
        // "tid (name) S ...": the name may hold spaces and parentheses.
        states.append(QString::fromLatin1(line.mid(line.lastIndexOf(')') + 2, 1)));
    }
    return states;
}

std::string ControllerProcess::tail(int lines) const
{
    QStringList last = m_all.mid(std::max(0, int(m_all.size()) - lines));
    return (QStringLiteral("--- node stdout ---\n") + last.join(QLatin1Char('\n')) +
            QStringLiteral("\n--- node stderr ---\n") + QString::fromUtf8(m_stderr.right(4000)))
        .toStdString();
}

} // namespace e2e
