#pragma once

#include "e2e/support/NetNamespace.h"
#include "e2e/support/ServerHome.h"
#include "e2e/support/ServerProcess.h"
#include "e2e/support/TraceSink.h"
#include "e2e/support/VeskPeer.h"

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace e2e {

using namespace std::chrono_literals;

// The real veskserver in a network namespace of its own, with a fresh user
// environment, the trace sink bound before it starts, and the server's
// output shown when a test fails. A server still running at the end gets
// SIGTERM and must end cleanly with exit code 0: every scenario doubles as a
// check of the shutdown (and, in the sanitizer build, of leaks).
class E2eTest : public ::testing::Test
{
protected:
    static constexpr quint16 kLocalPort = 2200;
    static constexpr quint16 kNetworkPort = 2201;
    static constexpr quint16 kUsbPort = 2202;
    static constexpr quint16 kProxyPort = 2203;
    // Bound for everything that should happen promptly. Generous: a
    // sanitizer build of the server on two busy CPUs took more than 5 s to
    // send its first trace datagram, and a bound that holds costs nothing.
    static constexpr std::chrono::milliseconds kPrompt = 20s;

    static const QHostAddress kLoopback;

    void SetUp() override;
    void TearDown() override;

    NetNamespace &serverNamespace() { return *m_ns; }
    ServerHome &home() { return *m_home; }
    ServerProcess &server() { return *m_server; }
    TraceSink &trace() { return *m_trace; }

    static QVariantMap noWatchdog();
    // Writes settings, binds a fresh trace sink and starts veskserver with
    // arguments; returns once the session header has arrived as the very
    // first trace datagram. Fatal failure otherwise.
    void startServer(const QStringList &arguments, const QVariantMap &settings = noWatchdog());
    // Adds name=value to the environment of every program started from now
    // on (ServerHome's environment holds no display and no platform).
    void addEnvironment(const QString &name, const QString &value);
    // Starts the program without waiting for anything (for a second
    // instance or a server that ends at once).
    std::unique_ptr<ServerProcess> launch(const QStringList &arguments);
    // SIGTERM; the server must end with exit code 0 within 5 s.
    void stopServer();

    // A harness socket on 127.0.0.1 inside the server's namespace that
    // speaks to the server's port serverPort.
    std::unique_ptr<VeskPeer> loopbackPeer(quint32 id, quint16 serverPort);

    // Sends the command from peer and waits for the server's answer (reply
    // id 0x8000 | commandId); true when it came (the server is up and the
    // link answers this peer).
    bool answersCommand(VeskPeer &peer, quint16 commandId = 2);

    static std::string hexOf(const QByteArray &bytes);

private:
    std::unique_ptr<NetNamespace> m_ns;
    std::unique_ptr<ServerHome> m_home;
    std::unique_ptr<TraceSink> m_trace;
    std::unique_ptr<ServerProcess> m_server;
    QProcessEnvironment m_extraEnvironment;
};

} // namespace e2e
