#include "E2eTest.h"

#include "common/TestSupport.h"
#include "e2e/support/VeskFrames.h"

#include <QStandardPaths>

#include <csignal>
#include <iostream>

#include <unistd.h>

namespace e2e {

const QHostAddress E2eTest::kLoopback{QHostAddress::LocalHost};

void E2eTest::SetUp()
{
    testsupport::ensureCoreApplication();
    if (::geteuid() != 0)
        VESK_SKIP_OR_FAIL("end-to-end tests need root for network namespaces");
    for (const char *tool : {"ip", "setpriv"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            VESK_SKIP_OR_FAIL(std::string(tool) + " is not installed");
    }
    NetNamespace::removeStale();
    m_ns = std::make_unique<NetNamespace>();
    if (!m_ns->isValid())
        VESK_SKIP_OR_FAIL("cannot make a network namespace: " + m_ns->error().toStdString());
    m_home = std::make_unique<ServerHome>();
    ASSERT_TRUE(m_home->isValid()) << "cannot make the temporary home";
    m_server = std::make_unique<ServerProcess>();
}

void E2eTest::TearDown()
{
    if (m_server && m_server->isRunning())
        stopServer();
    if (HasFailure() && m_server)
        std::cerr << m_server->describe();
}

QVariantMap E2eTest::noWatchdog()
{
    return {{QStringLiteral("Ravlo Network Timeout"), -1}};
}

void E2eTest::addEnvironment(const QString &name, const QString &value)
{
    m_extraEnvironment.insert(name, value);
}

std::unique_ptr<ServerProcess> E2eTest::launch(const QStringList &arguments)
{
    auto process = std::make_unique<ServerProcess>();
    QProcessEnvironment environment = m_home->environment();
    environment.insert(m_extraEnvironment);
    const bool started =
        process->start(*m_ns, QStringLiteral(VESK_SERVER_PATH), arguments, environment);
    EXPECT_TRUE(started) << "cannot start " << VESK_SERVER_PATH << ": "
                         << process->errorString().toStdString();
    return process;
}

void E2eTest::startServer(const QStringList &arguments, const QVariantMap &settings)
{
    ASSERT_TRUE(m_home->writeSettings(settings));
    m_trace = std::make_unique<TraceSink>();
    ASSERT_TRUE(m_trace->bind(*m_ns)) << "trace sink: " << m_trace->errorString().toStdString();

    m_server = launch(arguments);
    ASSERT_TRUE(m_server->isRunning());
    ASSERT_TRUE(m_trace->waitForFirstDatagram(kPrompt)) << "no trace session header\n"
                                                        << m_server->describe();
    const QByteArray first = m_trace->datagrams().front().data;
    ASSERT_EQ(first, TraceSink::sessionHeader()) << "first trace datagram: " << first.toStdString();
    ASSERT_EQ(first.size(), 51);
}

void E2eTest::stopServer()
{
    m_server->sendSignal(SIGTERM);
    EXPECT_TRUE(m_server->waitForExit(kPrompt)) << "SIGTERM did not end the server";
    EXPECT_TRUE(m_server->exitedNormally() && m_server->exitCode() == 0)
        << "unclean end after SIGTERM\n"
        << m_server->describe();
}

std::unique_ptr<VeskPeer> E2eTest::loopbackPeer(quint32 id, quint16 serverPort)
{
    auto peer = std::make_unique<VeskPeer>(id, kLoopback, serverPort);
    EXPECT_TRUE(peer->bind(*m_ns, kLoopback, 0)) << peer->errorString().toStdString();
    return peer;
}

bool E2eTest::answersCommand(VeskPeer &peer, quint16 commandId)
{
    const quint16 replyId = 0x8000 | commandId;
    // Little-endian on the wire, like the command id.
    const char replyBytes[] = {char(replyId & 0xFF), char(replyId >> 8)};
    const QByteArray reply(replyBytes, sizeof replyBytes);
    const size_t mark = peer.count();
    peer.send(frames::command(peer.id(), 0, commandId));
    return peer
        .waitFor(
            [&peer, &reply](const Datagram &d) {
                const VeskHeader header = frames::headerOf(d.data);
                return header.protId() == PROT_COMMAND && header.destId() == peer.id() &&
                       d.data.mid(VeskHeader::kSize, 2) == reply;
            },
            kPrompt, mark)
        .has_value();
}

std::string E2eTest::hexOf(const QByteArray &bytes)
{
    return testsupport::toHex(bytes);
}

} // namespace e2e
