// veskserver as a process: its console texts, one instance per user, and
// every way it ends (always with exit code 0).

#include "E2eTest.h"

#include "common/TestSupport.h"
#include "e2e/support/EventPump.h"
#include "e2e/support/VeskFrames.h"

#include <QTimer>

#include <csignal>

namespace e2e {
namespace {

using testsupport::hex;
using Dir = TraceEntry::Direction;

const QByteArray kUsage = "\nValid command line options:\n"
                          "--register slp|ravlo6               register with slp or ravlo6 "
                          "(default ravlo6)\n"
                          "-r slp|ravlo6                       same as --register\n"
                          "--configure pathto:slp.conf       path to slp.conf for slpd to use\n"
                          "-c pathto:slp.conf                same as --configure\n"
                          "--debug                           enable debug output to console\n"
                          "-d                                same as --debug\n"
                          "--version                          display version and exit\n"
                          "-v                                same as --version\n"
                          "--help                            print this help and exit\n"
                          "-h                                same as --help\n\n";
const QByteArray kVersion = "\norbek Version = 1.0.0.20\n";
const QByteArray kAnotherInstance =
    "\n Another instance of proxy is running on the same machine !!!QUITTING !!! \n";
// Command 10 ("another bridge instance exists") from the bridge's id.
const QByteArray kCommand10 = hex("00 00 00 00 15 aa bb cc 00 00 00 00 00 04 d4 84 0a 00 00 00");
const QString kCommand10Line =
    QStringLiteral("Found another instance of Proxy, Closing the Application");

const QString kTimeoutKey = QStringLiteral("Ravlo Network Timeout");

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

class ProcessTest : public E2eTest
{};

TEST_F(ProcessTest, HelpAndVersionPrintTheirTextAndEndAtOnce)
{
    struct Case
    {
        const char *name;
        QStringList arguments;
        QByteArray output;
    };
    const Case cases[] = {
        {"--help", {"--help"}, kUsage},
        {"-h", {"-h"}, kUsage},
        {"--version", {"--version"}, kVersion},
        {"-v", {"-v"}, kVersion},
        {"-d -v", {"-d", "-v"}, "\nDebugging enabled\n" + kVersion},
        {"5 -x --help -d",
         {"5", "-x", "--help", "-d"},
         "\nInvalid command line args, ignoring -x\n" + kUsage},
    };
    // Nothing but the texts: no trace session means no socket was made.
    TraceSink sink;
    ASSERT_TRUE(sink.bind(serverNamespace())) << sink.errorString().toStdString();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ServerProcess> process = launch(c.arguments);
        // At once: with nothing to wait for, a slow start is all that can
        // take time, and a start under the sanitizers on a loaded machine
        // can take seconds. A program that waits for anything runs on.
        ASSERT_TRUE(process->waitForExit(10s)) << process->describe();
        EXPECT_TRUE(process->exitedNormally());
        EXPECT_EQ(process->exitCode(), 0);
        EXPECT_EQ(process->standardOutput().toStdString(), c.output.toStdString());
        EXPECT_EQ(process->standardError().toStdString(), "");
        sink.drainNow();
        EXPECT_TRUE(sink.datagrams().empty()) << "the trace was opened";
    }
}

TEST_F(ProcessTest, UnknownFirstArgumentIsReportedAndModeSixRuns)
{
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("7")}));
    EXPECT_EQ(server().standardOutput().toStdString(), "\nInvalid command line args, ignoring 7\n");
    // Only mode 6 starts the device bridge, which names its adapter at start.
    EXPECT_TRUE(pumpUntil([&] { return server().standardError().contains("VESK: device bridge "); }, kPrompt))
        << "7 did not leave mode 6\n" << server().describe();
    EXPECT_TRUE(server().isRunning()) << server().describe();
}

TEST_F(ProcessTest, SecondInstanceRefusesToRunAndTheFirstKeepsAnswering)
{
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")}));
    auto local = loopbackPeer(0x10, kLocalPort);
    ASSERT_TRUE(answersCommand(*local));

    // The first answers at once; unanswered, the second would give up after
    // its 5 s query and run on as a second server, so any bound past that
    // query catches it. The slack is for a slow start on a loaded machine.
    const std::unique_ptr<ServerProcess> second = launch({QStringLiteral("5")});
    ASSERT_TRUE(second->waitForExit(10s)) << second->describe();
    EXPECT_TRUE(second->exitedNormally());
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(second->standardOutput().toStdString(), kAnotherInstance.toStdString());
    EXPECT_FALSE(second->standardError().contains("cannot bind")) << second->describe();

    trace().drainNow();
    int sessions = 0;
    for (const Datagram &d : trace().datagrams())
        sessions += d.data == TraceSink::sessionHeader() ? 1 : 0;
    EXPECT_EQ(sessions, 1) << "the second instance opened a trace session";
    EXPECT_TRUE(server().isRunning());
    EXPECT_TRUE(answersCommand(*local)) << "the first instance stopped answering";
}

// The four links and what their bind warning names.
struct LinkPort
{
    const char *name;
    quint16 port;
    QHostAddress address;
    const char *objectName;
};

void PrintTo(const LinkPort &link, std::ostream *out)
{
    *out << link.name << " link";
}

const LinkPort kLinkPorts[] = {
    {"local", 2200, QHostAddress(QHostAddress::LocalHost), "localLinkManager_"},
    {"network", 2201, QHostAddress(QHostAddress::AnyIPv4), "remoteLinkManager_"},
    {"usb", 2202, QHostAddress(QHostAddress::LocalHost), "usbLinkManager_"},
    {"proxy", 2203, QHostAddress(QHostAddress::LocalHost), "OrbekLinkManager_"},
};

TEST_F(ProcessTest, LinksListenOnThePortsFromTheSettings)
{
    // The proxy port goes into both stores (ServerHome does that).
    const QVariantMap moved = {{kTimeoutKey, -1},
                               {QStringLiteral("Local UDP port"), 3200},
                               {QStringLiteral("Remote UDP port"), 3201},
                               {QStringLiteral("USB UDP port"), 3202},
                               {QStringLiteral("Local Proxy UDP port"), 3203}};
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")}, moved));
    auto local = loopbackPeer(0x10, 3200);
    auto proxy = loopbackPeer(0x30, 3203);
    EXPECT_TRUE(answersCommand(*local)) << "3200 does not answer";
    EXPECT_TRUE(answersCommand(*proxy)) << "3203 does not answer";
    for (const LinkPort &link : kLinkPorts) {
        DatagramSocket onMoved;
        EXPECT_FALSE(onMoved.bind(serverNamespace(), link.address, quint16(link.port + 1000)))
            << link.name << " link not on " << link.port + 1000;
        DatagramSocket standard;
        EXPECT_TRUE(standard.bind(serverNamespace(), link.address, link.port))
            << link.name << " link still on " << link.port;
    }
}

class StopSignalTest : public E2eTest, public ::testing::WithParamInterface<int>
{};

TEST_P(StopSignalTest, EndsWithExitCodeZeroAndFreesEveryPort)
{
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")}));
    // Clients on three links, so the close has a client table, routes and
    // a running maintenance tick to take down.
    auto local = loopbackPeer(0x10, kLocalPort);
    auto usb = loopbackPeer(0x20, kUsbPort);
    auto proxy = loopbackPeer(0x30, kProxyPort);
    local->announceEvery(1s);
    usb->announceEvery(1s);
    proxy->announceEvery(1s);
    ASSERT_TRUE(local->waitFor(frames::clientListReply(0x10, {0x20}), kPrompt));
    for (const LinkPort &link : kLinkPorts) {
        DatagramSocket taken;
        EXPECT_FALSE(taken.bind(serverNamespace(), link.address, link.port))
            << link.name << " port not held by the server";
    }

    // The close takes no time of its own (no pause to wait out), so the
    // bound only has to cover a loaded machine; an ignored signal leaves
    // the server running.
    server().sendSignal(GetParam());
    ASSERT_TRUE(server().waitForExit(10s)) << "still running 10 s after the signal";
    EXPECT_TRUE(server().exitedNormally()) << "killed by the signal";
    EXPECT_EQ(server().exitCode(), 0);
    for (const LinkPort &link : kLinkPorts) {
        DatagramSocket again;
        EXPECT_TRUE(again.bind(serverNamespace(), link.address, link.port))
            << link.name << " port " << link.port << ": " << again.errorString().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                             switch (info.param) {
                             case SIGTERM:
                                 return std::string("SIGTERM");
                             case SIGINT:
                                 return std::string("SIGINT");
                             default:
                                 return std::string("SIGHUP");
                             }
                         });

TEST_F(ProcessTest, WatchdogEndsASilentServer)
{
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")}, {{kTimeoutKey, 2000}}));
    // The watchdog starts before the trace session opens.
    const Clock::time_point sessionAt = trace().datagrams().front().arrival;
    ASSERT_TRUE(server().waitForExit(10s)) << "the watchdog never fired";
    EXPECT_TRUE(server().exitedNormally());
    EXPECT_EQ(server().exitCode(), 0);
    EXPECT_GE(secondsBetween(server().startedAt(), server().finishedAt()), 1.8) << "too early";
    // The 2 s period plus 1.5 s for a loaded machine to deliver the timer
    // and end the process; a watchdog that does not fire on its own period
    // (the 30 s default, or none) runs into the 10 s wait above.
    EXPECT_LE(secondsBetween(sessionAt, server().finishedAt()), 3.5) << "too late";
}

TEST_F(ProcessTest, AnyDatagramOnTheLocalLinkKeepsTheWatchdogAway)
{
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")}, {{kTimeoutKey, 2000}}));
    const Clock::time_point sessionAt = trace().datagrams().front().arrival;
    auto local = loopbackPeer(0x10, kLocalPort);

    // Not even a frame: one byte every 500 ms.
    Clock::time_point lastPing = Clock::now();
    const auto ping = [&] {
        local->send(QByteArray(1, '\x01'));
        lastPing = Clock::now();
    };
    QTimer pinger;
    pinger.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pinger, &QTimer::timeout, ping);
    ping();
    pinger.start(500);
    pumpUntil([&] { return !server().isRunning() || Clock::now() >= sessionAt + 4500ms; }, 10s);
    pinger.stop();
    ASSERT_TRUE(server().isRunning())
        << "ended after " << secondsBetween(sessionAt, server().finishedAt())
        << " s in spite of the datagrams";

    ASSERT_TRUE(server().waitForExit(10s)) << "the watchdog never fired";
    EXPECT_EQ(server().exitCode(), 0);
    const double quiet = secondsBetween(lastPing, server().finishedAt());
    EXPECT_GE(quiet, 1.8) << "too early after the last datagram";
    // As above: the period plus 1.5 s for a loaded machine.
    EXPECT_LE(quiet, 3.5) << "too late after the last datagram";
    trace().drainNow();
    EXPECT_TRUE(trace().entries().empty()) << "a 1-byte datagram was traced";
}

struct CommandTenCase
{
    const char *name;
    const char *mode;
    quint16 port;
};

void PrintTo(const CommandTenCase &c, std::ostream *out)
{
    *out << c.name;
}

class CommandTenTest : public E2eTest, public ::testing::WithParamInterface<CommandTenCase>
{};

TEST_P(CommandTenTest, FromAnotherProgramIsNotBelieved)
{
    const CommandTenCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServer({QString::fromLatin1(c.mode)}));
    auto sender = loopbackPeer(0x15aabbcc, c.port);
    ASSERT_TRUE(sender->send(kCommand10));
    ASSERT_TRUE(trace().waitForEntry(Dir::In, kCommand10, kPrompt));
    EXPECT_TRUE(server().waitForErrorLine(kCommand10Line, 1, kPrompt));

    // Answered after command 10 from the same socket: the server went on,
    // and the first thing the sender hears is this answer.
    ASSERT_TRUE(sender->send(frames::command(0x15aabbcc, 0, 2)));
    ASSERT_TRUE(sender->waitFor(frames::clientListReply(0x15aabbcc, {}), kPrompt))
        << "the server stopped answering";
    EXPECT_EQ(hexOf(sender->received().front().data),
              hexOf(frames::clientListReply(0x15aabbcc, {})))
        << "command 10 was answered";
    EXPECT_TRUE(server().isRunning());
}

INSTANTIATE_TEST_SUITE_P(Links, CommandTenTest,
                         // From the proxy port but not from the bridge's own end of
                         // the link: any program on this machine can send there.
                         ::testing::Values(CommandTenCase{"mode6_proxy", "6", 2203},
                                           CommandTenCase{"mode6_local", "6", 2200},
                                           CommandTenCase{"mode5_proxy", "5", 2203}),
                         [](const ::testing::TestParamInfo<CommandTenCase> &info) {
                             return std::string(info.param.name);
                         });

class HeldPortTest : public E2eTest, public ::testing::WithParamInterface<LinkPort>
{};

TEST_P(HeldPortTest, BindFailureIsReportedAndTheOtherLinksRun)
{
    const LinkPort &held = GetParam();
    DatagramSocket holder;
    ASSERT_TRUE(holder.bind(serverNamespace(), held.address, held.port));

    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")}));
    const QByteArray prefix = QStringLiteral("VESK: cannot bind %1 to %2:%3: ")
                                  .arg(QLatin1String(held.objectName), held.address.toString())
                                  .arg(held.port)
                                  .toUtf8();
    QByteArray warning;
    const bool warned = pumpUntil(
        [&] {
            for (const QByteArray &line : server().standardError().split('\n')) {
                if (line.startsWith(prefix))
                    warning = line;
            }
            return !warning.isEmpty();
        },
        kPrompt);
    ASSERT_TRUE(warned) << "no line starting \"" << prefix.toStdString() << "\"";
    EXPECT_GT(warning.size(), prefix.size()) << "no error text: " << warning.toStdString();

    // The proxy link answers unless it is the one held; then the local link.
    const quint16 answering = held.port == kProxyPort ? kLocalPort : kProxyPort;
    auto client = loopbackPeer(0x30, answering);
    EXPECT_TRUE(answersCommand(*client)) << "port " << answering << " does not answer";
    holder.drainNow();
    EXPECT_EQ(holder.count(), 0u);
    EXPECT_TRUE(server().isRunning());
}

INSTANTIATE_TEST_SUITE_P(Links, HeldPortTest, ::testing::ValuesIn(kLinkPorts),
                         [](const ::testing::TestParamInfo<LinkPort> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace e2e
