#pragma once

#include "e2e/support/DatagramSocket.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

#include <chrono>
#include <functional>
#include <string>

namespace e2e {

class NetNamespace;

// The stack's node program (tests/acn_component/acn_node.cpp) inside a
// network namespace, as a controller of the components found there: sends
// its commands, takes its one reply line per command, and keeps every line
// it reports ("! ...", stored without the prefix) with the time it arrived.
// Every wait runs the event loop and is bounded. Killed with SIGKILL if it
// still runs when this object goes, and by the kernel should the harness
// itself be killed.
class ControllerProcess : public QObject
{
    Q_OBJECT
public:
    // One line of the node's "components" list.
    struct Component
    {
        QString cid;
        QString dcid;
        QString fctn;
        QString uacn;
        QString address; // "a.b.c.d:port"
    };

    explicit ControllerProcess(QObject *parent = nullptr);
    ~ControllerProcess() override;

    // False when the program cannot be started (errorString() says why).
    bool start(const NetNamespace &ns, const QString &nodePath);
    QString errorString() const { return m_process.errorString(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // The node's own process id (ip, setsid and setpriv exec what they run).
    qint64 processId() const { return m_process.processId(); }

    // Sends the command and returns its reply without the "= " prefix
    // ("ok ...", "fail ..."), or "timeout" / "gone".
    QString command(const QString &line, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool ok(const QString &line) { return command(line).startsWith(QLatin1String("ok")); }

    // What discovery holds of remote components now; empty when the node
    // does not answer.
    QVector<Component> components(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Reported lines so far, in arrival order; mark() is where later waits
    // start.
    const QStringList &observations() const { return m_observations; }
    Clock::time_point arrivedAt(int index) const { return m_arrivals.at(index); }
    int mark() const { return m_observations.size(); }
    // The index of the first reported line at or after from that equals
    // line (or starts with prefix), running the event loop until timeout;
    // -1 when none came.
    int waitFor(const QString &line, std::chrono::milliseconds timeout, int from = 0);
    int waitForPrefix(const QString &prefix, std::chrono::milliseconds timeout, int from = 0);

    // "quit", then waits for the exit; true when the node exited 0.
    bool quit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // SIGKILL, then waits for the end.
    bool kill(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends signal (SIGSTOP, SIGCONT) to the node; false when it is not
    // running. SIGSTOP returns once every thread of the node has stopped
    // (false if they have not within a few seconds).
    bool signal(int signal);
    // The state letter of each thread of process pid ("R", "S", "T", ...),
    // from /proc.
    static QStringList threadStates(qint64 pid);

    // The last lines of both outputs, for failure messages.
    std::string tail(int lines = 20) const;

signals:
    // A reported line, as it arrives.
    void observed(const QString &line);

private:
    void readOutput();
    int find(const std::function<bool(const QString &)> &match, std::chrono::milliseconds timeout,
             int from);

    QProcess m_process;
    QByteArray m_partial;
    QStringList m_observations;
    QVector<Clock::time_point> m_arrivals;
    QStringList m_replies;
    QStringList m_all;
    QByteArray m_stderr;
};

} // namespace e2e
