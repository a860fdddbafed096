#pragma once

#include "acn_sockets/support/Namespaces.h"

#include <QString>
#include <QStringList>

namespace e2e {

// A network namespace of its own for one test or one benchmark run, with lo
// up, removed again with this object. Everything the server and the harness
// send stays inside it (and inside the namespaces wired to it), and parallel
// runs never see each other's ports.
//
// The name carries the id of the process that made it, so removeStale() can
// tell the leftovers of a killed run from namespaces a parallel run still
// uses.
class NetNamespace
{
public:
    static const char kPrefix[];

    // Makes the namespace; check isValid() (error() says why it failed).
    NetNamespace();
    ~NetNamespace();
    NetNamespace(const NetNamespace &) = delete;
    NetNamespace &operator=(const NetNamespace &) = delete;

    bool isValid() const { return m_valid; }
    const QString &name() const { return m_name; }
    const QString &error() const { return m_error; }

    // Runs `ip -n <name> <args...>`; false (with error() set) when it fails.
    bool ip(const QStringList &args);
    // The same, for the output of a query; empty when it fails.
    QString ipOutput(const QStringList &args);

    // The arguments of `ip` that run a program inside the namespace, with
    // /sys showing the namespace's interfaces as the program expects.
    QStringList execArguments() const;

    // Puts the calling thread into the namespace until it goes out of scope.
    // A socket made meanwhile belongs to the namespace for good.
    class Entered
    {
    public:
        explicit Entered(const QString &name);
        bool ok() const;

    private:
        stacktest::EnterNamespace m_entered;
    };
    Entered enter() const { return Entered(m_name); }

    // Ends what still runs in namespaces of dead runs and deletes them.
    static void removeStale();

private:
    QString m_name;
    QString m_error;
    bool m_valid = false;
};

// Runs the `ip` command with args; false when it cannot run, times out or
// fails. output gets standard output, error a description of the failure.
bool runIp(const QStringList &args, QString *output = nullptr, QString *error = nullptr);

} // namespace e2e
