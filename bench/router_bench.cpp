// Frames per second through VeskDaemon::handleDatagram, delivered the way
// the links deliver them (their datagramReceived signal), with links that
// discard what they are asked to send and a trace that records nothing;
// and ids per second through the client table's sweep.
// Each figure is also printed as "<name>: <value> frames/s" (the median of
// the repetitions); there is no baseline, so no target, and the exit code is
// 1 only when a case fails.

#include "VeskMessage/ClientManager.h"
#include "VeskMessage/VeskHeader.h"
#include "VeskMessage/VeskLink.h"
#include "platform/MonotonicClock.h"
#include "server/FrameTrace.h"
#include "server/VeskDaemon.h"
#include "tests/common/RouterWiring.h"

#include "FigureReporter.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

const QHostAddress kLoopback(QHostAddress::LocalHost);
const QHostAddress kNetworkHost(QStringLiteral("192.168.1.50"));
const QHostAddress kSubnet(QStringLiteral("192.168.1.0"));
constexpr quint16 kNetworkPort = 2201;
constexpr quint16 kClientPort = 50001;
constexpr quint16 kUsbAgentPort = 50002;

constexpr quint32 kLocalId = 0x10;
constexpr quint32 kDeviceId = 0x20;

// Counts instead of sending, so a case can prove it did the work it claims.
class SinkLink : public VeskLink
{
public:
    explicit SinkLink(const char *name, bool subnetOnly = false) : m_subnetOnly(subnetOnly)
    {
        setObjectName(QString::fromLatin1(name));
    }

    void receive(const QByteArray &datagram, const QHostAddress &sender, quint16 port)
    {
        emit datagramReceived(datagram, sender, port);
    }

    bool acceptsSender(const QHostAddress &host) const override
    {
        return !m_subnetOnly || host.isInSubnet(kSubnet, 24);
    }

    void sendMessage(const QHostAddress &, const QByteArray &) override { ++sent; }

    qint64 sent = 0;

private:
    bool m_subnetOnly;
};

QByteArray frame(quint32 dest, quint32 src, quint16 protId, const QByteArray &payload)
{
    VeskHeader header(src, dest, protId);
    header.setLength(static_cast<quint16>(payload.size()));
    return header.toByteArray() + payload;
}

QByteArray linkInfo(quint32 src, const std::vector<quint32> &ids)
{
    QByteArray payload;
    auto be16 = [&payload](quint16 v) {
        payload.append(static_cast<char>(v >> 8));
        payload.append(static_cast<char>(v));
    };
    be16(1);
    be16(static_cast<quint16>(ids.size()));
    for (quint32 id : ids) {
        be16(static_cast<quint16>(id >> 16));
        be16(static_cast<quint16>(id));
    }
    return frame(VeskHeader::kBroadcastId, src, PROT_LNKINFO, payload);
}

QByteArray command(quint32 src, quint16 commandId)
{
    const char payload[2] = {static_cast<char>(commandId & 0xFF),
                             static_cast<char>(commandId >> 8)};
    return frame(0, src, PROT_COMMAND, QByteArray(payload, 2));
}

// A router as the server builds it, minus sockets, watchdog and threads.
struct Rig
{
    platform::ManualClock clock;
    ClientManager table{clock};
    std::optional<int> lastReportedCount;
    NullFrameTrace trace;
    SinkLink *local = new SinkLink(VeskLink::kLocalName);
    SinkLink *usb = new SinkLink(VeskLink::kUsbName);
    SinkLink *network = new SinkLink(VeskLink::kNetworkName, true);
    SinkLink *proxy = new SinkLink(VeskLink::kProxyName);
    std::unique_ptr<VeskDaemon> router;

    Rig()
    {
        RouterHooks hooks;
        hooks.quit = [] {};
        router = std::make_unique<VeskDaemon>(testsupport::routerConfig(6, kNetworkPort, clock),
                                              RouterLinks{local, usb, network, proxy}, trace,
                                              VeskMessageContext{&table, &lastReportedCount},
                                              std::move(hooks));
        router->connectClientTable(table);
    }

    ~Rig()
    {
        QObject::disconnect(&table, nullptr, nullptr, nullptr);
        router.reset();
    }

    void resetCounts()
    {
        for (SinkLink *link : {local, usb, network, proxy})
            link->sent = 0;
    }
};

void expectSent(benchmark::State &state, qint64 sent, qint64 expected)
{
    if (sent != expected)
        state.SkipWithError("the router did not send what the case expects");
}

// A local client's PROT_ASCII frame to a device behind the USB agent.
void asciiForward(benchmark::State &state, int frameSize)
{
    Rig rig;
    rig.local->receive(linkInfo(kLocalId, {kLocalId}), kLoopback, kClientPort);
    rig.usb->receive(linkInfo(kDeviceId, {kDeviceId}), kLoopback, kUsbAgentPort);
    if (rig.router->routeOf(kDeviceId) != rig.usb || !rig.table.isLocal(kLocalId)) {
        state.SkipWithError("routes were not learned");
        return;
    }
    const QByteArray datagram =
        frame(kDeviceId, kLocalId, PROT_ASCII, QByteArray(frameSize - VeskHeader::kSize, '*'));
    rig.resetCounts();
    for (auto _ : state)
        rig.local->receive(datagram, kLoopback, kClientPort);
    expectSent(state, rig.usb->sent, state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * frameSize);
}

// Command 2 from a local client, answered on both loopback links.
void listClients(benchmark::State &state, int clients)
{
    Rig rig;
    for (int i = 0; i < clients; ++i)
        rig.table.addNetworkClient(0x1000 + i, kNetworkHost);
    if (rig.table.getClientList(RemoteClients).size() != clients) {
        state.SkipWithError("clients were not added");
        return;
    }
    const QByteArray datagram = command(kLocalId, 2);
    rig.resetCounts();
    for (auto _ : state)
        rig.local->receive(datagram, kLoopback, kClientPort);
    expectSent(state, rig.local->sent + rig.proxy->sent, 2 * state.iterations());
    state.SetItemsProcessed(state.iterations());
}

// Another server announcing ids the table already holds.
void linkInfoRefresh(benchmark::State &state, int count)
{
    std::vector<quint32> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(0x2000 + i);
    Rig rig;
    const QByteArray datagram = linkInfo(ids.front(), ids);
    rig.network->receive(datagram, kNetworkHost, kNetworkPort);
    if (rig.table.getClientList().size() != count) {
        state.SkipWithError("ids were not learned");
        return;
    }
    rig.resetCounts();
    for (auto _ : state)
        rig.network->receive(datagram, kNetworkHost, kNetworkPort);
    expectSent(state, rig.local->sent + rig.usb->sent + rig.network->sent + rig.proxy->sent, 0);
    state.SetItemsProcessed(state.iterations());
}

// A frame whose header checksum does not match: traced and dropped.
void badChecksum(benchmark::State &state)
{
    Rig rig;
    rig.usb->receive(linkInfo(kDeviceId, {kDeviceId}), kLoopback, kUsbAgentPort);
    QByteArray datagram = frame(kDeviceId, kLocalId, PROT_ASCII, QByteArray(16, '*'));
    datagram[15] = static_cast<char>(datagram[15] ^ 0x5A);
    rig.resetCounts();
    for (auto _ : state)
        rig.local->receive(datagram, kLoopback, kClientPort);
    expectSent(state, rig.usb->sent, 0);
    if (rig.router->routeOf(kLocalId) != nullptr)
        state.SkipWithError("an invalid frame taught a route");
    state.SetItemsProcessed(state.iterations());
}

// The table's sweep dropping count ids that another server announced and
// then stopped announcing, with the route removals and the client list to
// the local client that follow. Done in one pass the figure stays the same
// per id whatever the count; handled one by one, each id's list change cost
// a full list, and the figure fell as the count grew.
void sweepAnnounced(benchmark::State &state, int count)
{
    using namespace std::chrono_literals;
    std::vector<quint32> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(0x3000 + i);
    const QByteArray announce = linkInfo(ids.front(), ids);
    const QByteArray localAnnounce = linkInfo(kLocalId, {kLocalId});
    Rig rig;
    int ticks = 0;
    QObject::connect(&rig.table, &ClientManager::clientListChanged, [&ticks] { ++ticks; });
    for (auto _ : state) {
        state.PauseTiming();
        rig.network->receive(announce, kNetworkHost, kNetworkPort);
        rig.clock.advance(6s);
        rig.local->receive(localAnnounce, kLoopback, kClientPort);
        rig.resetCounts();
        ticks = 0;
        state.ResumeTiming();
        rig.table.cullOldClients();
        if (rig.table.getClientList().size() != 1 || ticks != 1 || rig.local->sent != 1) {
            state.SkipWithError("the sweep did not drop every id with one list change");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Sweeps count ids per second rather than frames.
class RouterReporter : public vesk::bench::FigureReporter
{
public:
    RouterReporter() : FigureReporter("frames/s") {}

protected:
    std::string unitOf(const std::string &name) const override
    {
        return name.rfind("sweep_", 0) == 0 ? "ids/s" : FigureReporter::unitOf(name);
    }
};

} // namespace

int main(int argc, char **argv)
{
    vesk::bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // ClientManager's sweep timer needs an application object; the log lines
    // are silenced so that the figures measure routing, not the terminal.
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    for (int size : {20, 256, 1024}) {
        benchmark::RegisterBenchmark(("ascii_forward_" + std::to_string(size) + "B").c_str(),
                                     asciiForward, size);
    }
    for (int clients : {0, 100, 1000}) {
        benchmark::RegisterBenchmark(("command2_" + std::to_string(clients) + "_clients").c_str(),
                                     listClients, clients);
    }
    benchmark::RegisterBenchmark("linkinfo_refresh_1_id", linkInfoRefresh, 1);
    benchmark::RegisterBenchmark("linkinfo_refresh_100_ids", linkInfoRefresh, 100);
    benchmark::RegisterBenchmark("bad_checksum", badChecksum);
    for (int count : {500, 4000}) {
        benchmark::RegisterBenchmark(("sweep_" + std::to_string(count) + "_ids").c_str(),
                                     sweepAnnounced, count);
    }

    RouterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.exitCode();
}
