#pragma once

#include "e2e/support/DatagramSocket.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>

namespace e2e {

class NetNamespace;

// veskserver (or any program) running inside a network namespace, with its
// standard output and error captured. Ends the program with SIGKILL if it
// still runs when this object goes; should the harness itself be killed,
// the kernel ends it too (parent-death signal).
class ServerProcess : public QObject
{
    Q_OBJECT
public:
    explicit ServerProcess(QObject *parent = nullptr);
    ~ServerProcess() override;

    // False when the program cannot be started (errorString() says why).
    bool start(const NetNamespace &ns, const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment);
    QString errorString() const { return m_process.errorString(); }

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    // Waits, running the event loop, until the program has ended.
    bool waitForExit(std::chrono::milliseconds timeout);
    // Ended by itself (not by a signal) with this exit code.
    bool exitedNormally() const { return m_process.exitStatus() == QProcess::NormalExit; }
    int exitCode() const { return m_process.exitCode(); }

    void sendSignal(int signal);

    const QByteArray &standardOutput() const { return m_stdout; }
    const QByteArray &standardError() const { return m_stderr; }
    // Lines of standard error equal to line.
    int countErrorLines(const QString &line) const;
    // Waits until at least count lines of standard error equal line.
    bool waitForErrorLine(const QString &line, int count, std::chrono::milliseconds timeout);
    bool waitForOutput(const QByteArray &text, std::chrono::milliseconds timeout);

    Clock::time_point startedAt() const { return m_startedAt; }
    Clock::time_point finishedAt() const { return m_finishedAt; }

    // Exit state and both outputs, for failure messages.
    std::string describe() const;

private:
    void readOutput();

    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
    Clock::time_point m_startedAt;
    Clock::time_point m_finishedAt;
};

} // namespace e2e
