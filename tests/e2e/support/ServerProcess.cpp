#include "e2e/support/ServerProcess.h"

#include "e2e/support/EventPump.h"
#include "e2e/support/NetNamespace.h"

#include <csignal>

namespace e2e {

namespace {

constexpr int kKillWaitMs = 5000;

} // namespace

ServerProcess::ServerProcess(QObject *parent) : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ServerProcess::readOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &ServerProcess::readOutput);
    connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, [this] {
        m_finishedAt = Clock::now();
        readOutput();
    });
}

ServerProcess::~ServerProcess()
{
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(kKillWaitMs);
    }
}

bool ServerProcess::start(const NetNamespace &ns, const QString &program,
                          const QStringList &arguments, const QProcessEnvironment &environment)
{
    // ip and setpriv each exec the next program, so the process id is the
    // server's own and signals reach it directly.
    const QStringList command =
        ns.execArguments() +
        QStringList{QStringLiteral("setpriv"), QStringLiteral("--pdeathsig"),
                    QStringLiteral("KILL"), QStringLiteral("--"), program} +
        arguments;
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_startedAt = Clock::now();
    m_process.start(QStringLiteral("ip"), command);
    return m_process.waitForStarted(kKillWaitMs);
}

bool ServerProcess::waitForExit(std::chrono::milliseconds timeout)
{
    return pumpUntil([this] { return !isRunning(); }, timeout);
}

void ServerProcess::sendSignal(int signal)
{
    if (isRunning())
        ::kill(pid_t(m_process.processId()), signal);
}

void ServerProcess::readOutput()
{
    m_stdout += m_process.readAllStandardOutput();
    m_stderr += m_process.readAllStandardError();
}

int ServerProcess::countErrorLines(const QString &line) const
{
    const QByteArray wanted = line.toUtf8();
    int n = 0;
    for (const QByteArray &candidate : m_stderr.split('\n'))
        n += candidate == wanted ? 1 : 0;
    return n;
}

bool ServerProcess::waitForErrorLine(const QString &line, int count,
                                     std::chrono::milliseconds timeout)
{
    return pumpUntil([&] { return countErrorLines(line) >= count; }, timeout);
}

bool ServerProcess::waitForOutput(const QByteArray &text, std::chrono::milliseconds timeout)
{
    return pumpUntil([&] { return m_stdout.contains(text); }, timeout);
}

std::string ServerProcess::describe() const
{
    QByteArray text = "server ";
    if (isRunning())
        text += "still running";
    else if (exitedNormally())
        text += "exited with code " + QByteArray::number(exitCode());
    else
        text += "was killed by a signal";
    text += "\n--- stdout ---\n" + m_stdout + "\n--- stderr ---\n" + m_stderr + "\n--- end ---\n";
    return text.toStdString();
}

} // namespace e2e
