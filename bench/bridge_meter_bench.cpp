// The device bridge under meter load: veskserver in mode 6 on a veth pair,
// many RX9A receivers behind one simulated USB link (R), and the node
// program as a controller (C) subscribed to every receiver's channel 1
// meters (RSSI parts 0 and 1, AUDIO_INDICATOR) at the fastest rate, 30 ms:
// three events per sample, 25,600 events/s offered by 256 receivers.
//
// R numbers its samples: both RSSI values carry the sample's number modulo
// 32768, AUDIO_INDICATOR modulo 256, and R notes when it sent each one.
// C keeps every event with its arrival time and hands them over at the
// end, so the pipe between C and this driver is not what is measured. Over
// 30 s the driver prints the events delivered per second, p50 and p99 of
// the time from SAMPLE to event per 5 s window (by the time the sample was
// sent) and the events lost, then the ratios
//   bridge_meter delivered ratio: delivered / events implied by R's samples
//       (target 1: failed when a single event is lost or doubled)
//   bridge_meter p99 steadiness ratio: second window's p99 / last window's
// (higher is better: a backlog that grows shows as a falling ratio). When
// 256 receivers miss a target, 192, 128 and 64 are tried in turn and the
// largest that meets both is printed.
//
// Needs root (network namespaces), ip, setpriv and sysctl.

#include "e2e/support/ControllerProcess.h"
#include "e2e/support/DatagramSocket.h"
#include "e2e/support/EventPump.h"
#include "e2e/support/NetNamespace.h"
#include "e2e/support/ReceiverSim.h"
#include "e2e/support/ServerHome.h"
#include "e2e/support/ServerProcess.h"
#include "e2e/support/TraceSink.h"
#include "e2e/support/VethPair.h"
#include "TargetVerdict.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr int kReceiverCounts[] = {256, 192, 128, 64};
constexpr quint32 kFirstReceiver = 0x02100000;
constexpr quint16 kUsbPort = 2202;
constexpr quint16 kRegistryClientPort = 2205;
constexpr quint32 kMeterRate1 = 0x02000020;
constexpr quint32 kRssi0 = 0x02000812;
constexpr quint32 kRssi1 = 0x02000813;
constexpr quint32 kAudioIndicator = 0x02000101;
constexpr quint32 kMeterAddresses[] = {kRssi0, kRssi1, kAudioIndicator};
constexpr int kEventsPerSample = 3;
const QString kControllerCid = QStringLiteral("C0000000-0000-4000-8000-0000000000C0");

constexpr auto kMeasured = 30s;
constexpr int kWindows = 6;
constexpr qint64 kWindowNs = 5'000'000'000;
// Events of samples sent inside the period that have not come this long
// after it are counted lost: a bridge that keeps up delivers in
// milliseconds.
constexpr auto kTail = 3s;
// Registration of every receiver, and each step of C's set-up, may take
// this long without progress before the set-up counts as failed.
constexpr auto kStallBound = 30s;
constexpr auto kCommandBound = 10s;
constexpr auto kStopBound = 5s;
constexpr int kReceiveBuffer = 8 << 20;

constexpr double kDeliveredTarget = 1.0;
constexpr double kSteadinessTarget = 0.67;

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

quint32 receiverId(int index)
{
    return kFirstReceiver + quint32(index);
}

// The bridge's CIDs carry the low 24 bits of the receiver's id in their
// first eight hex digits, behind a byte of their own.
std::optional<int> receiverIndexOfCid(const QString &cid, int receivers)
{
    bool ok = false;
    const quint32 low = cid.left(8).toUInt(&ok, 16) & 0xFFFFFF;
    const int index = int(low - (kFirstReceiver & 0xFFFFFF));
    if (!ok || index < 0 || index >= receivers)
        return std::nullopt;
    return index;
}

double percentileMs(std::vector<qint64> &valuesNs, double fraction)
{
    if (valuesNs.empty())
        return std::nan("");
    // Nearest rank.
    const size_t rank = std::max<size_t>(1, size_t(std::ceil(fraction * double(valuesNs.size()))));
    std::nth_element(valuesNs.begin(), valuesNs.begin() + long(rank - 1), valuesNs.end());
    return double(valuesNs[rank - 1]) / 1e6;
}

// Per UDP socket in the namespace ("127.0.0.1:2202"), the datagrams the
// kernel has dropped so far for want of receive buffer: a loss there is a
// socket's, not the bridge's own. The trace sink, never read, is left out.
QMap<QString, qint64> udpDrops(const e2e::NetNamespace &ns)
{
    QMap<QString, qint64> drops;
    QString table;
    if (!e2e::runIp({"netns", "exec", ns.name(), "cat", "/proc/net/udp"}, &table))
        return drops;
    for (const QString &line : table.split(QLatin1Char('\n')).mid(1)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QStringList local = fields.value(1).split(QLatin1Char(':'));
        if (fields.size() < 13 || local.size() != 2)
            continue;
        const quint16 port = quint16(local[1].toUInt(nullptr, 16));
        if (port == e2e::TraceSink::kPort)
            continue;
        // The address is in the kernel's byte order, which is this host's.
        const QString address =
            QHostAddress(ntohl(local[0].toUInt(nullptr, 16))).toString() + QLatin1Char(':') + QString::number(port);
        drops[address] += fields[12].toLongLong();
    }
    return drops;
}

struct Figures
{
    int receivers = 0;
    quint64 implied = 0;
    quint64 delivered = 0;
    quint64 duplicates = 0;
    quint64 unmatched = 0;
    double p50Ms[kWindows] = {};
    double p99Ms[kWindows] = {};
    quint64 windowEvents[kWindows] = {};

    double deliveredRatio() const { return implied ? double(delivered) / double(implied) : 0; }
    double steadiness() const
    {
        return p99Ms[kWindows - 1] > 0 && !std::isnan(p99Ms[1]) ? p99Ms[1] / p99Ms[kWindows - 1] : 0;
    }
    bool passes() const
    {
        return delivered >= implied && duplicates == 0 && steadiness() >= kSteadinessTarget;
    }
};

// One run: its own namespaces, server, R and C, taken down with the object.
class MeterRun
{
public:
    MeterRun(int receivers, const QString &nodePath, const QString &serverPath)
        : m_receivers(receivers), m_nodePath(nodePath), m_serverPath(serverPath),
          m_sentNs(size_t(receivers))
    {
    }
    ~MeterRun();

    bool run(Figures *figures, QString *error);

private:
    bool prepareNetwork(QString *error);
    bool startServer(QString *error);
    bool waitForRegistrations(QString *error);
    bool startController(QString *error);
    bool subscribeAll(QString *error);
    bool analyse(const QString &file, qint64 startNs, qint64 endNs, Figures *figures, QString *error);
    QString failure(const QString &what) const;

    const int m_receivers;
    const QString m_nodePath;
    const QString m_serverPath;
    std::unique_ptr<e2e::NetNamespace> m_own;
    std::unique_ptr<e2e::NetNamespace> m_lan;
    std::unique_ptr<e2e::ServerHome> m_home;
    int m_traceFd = -1;
    std::unique_ptr<e2e::ServerProcess> m_server;
    std::unique_ptr<e2e::DatagramSocket> m_registry;
    std::unique_ptr<e2e::ReceiverSim> m_sim;
    std::unique_ptr<e2e::ControllerProcess> m_controller;
    // Per receiver, the monotonic send time of each numbered sample.
    std::vector<std::vector<qint64>> m_sentNs;
    QHash<QString, int> m_indexOfCid;
    QVector<QString> m_cids;
    QString m_dcid;
    QString m_sdtAddress;
};

MeterRun::~MeterRun()
{
    if (m_controller && !m_controller->quit(kStopBound))
        m_controller->kill(kStopBound);
    if (m_sim)
        m_sim->stop();
    if (m_server && m_server->isRunning()) {
        m_server->sendSignal(SIGTERM);
        if (!m_server->waitForExit(kStopBound) || !m_server->exitedNormally() || m_server->exitCode() != 0)
            std::fprintf(stderr, "bridge_meter_bench: veskserver did not end cleanly\n%s",
                         m_server->describe().c_str());
    }
    if (m_traceFd >= 0)
        ::close(m_traceFd);
}

QString MeterRun::failure(const QString &what) const
{
    QString text = what;
    if (m_controller)
        text += QStringLiteral("\n") + QString::fromStdString(m_controller->tail());
    if (m_server)
        text += QStringLiteral("\n") + QString::fromStdString(m_server->describe()).right(4000);
    return text;
}

bool MeterRun::prepareNetwork(QString *error)
{
    m_own = std::make_unique<e2e::NetNamespace>();
    m_lan = std::make_unique<e2e::NetNamespace>();
    if (!m_own->isValid() || !m_lan->isValid()) {
        *error = QStringLiteral("cannot make network namespaces: ") + m_own->error() + m_lan->error();
        return false;
    }
    // v0 in the server's namespace, its peer v1 in a second one, as the
    // end-to-end tests run the bridge.
    if (!e2e::wireVethPair(*m_own, *m_lan, kCommandBound, error))
        return false;
    // Every bridged receiver is a component with sessions of its own, and
    // bridge and controller share the namespace: far more groups than the
    // default twenty.
    QString sysctlError;
    if (!e2e::runIp({"netns", "exec", m_own->name(), "sysctl", "-q", "-w", "net.ipv4.igmp_max_memberships=4096"},
                    nullptr, &sysctlError)) {
        *error = QStringLiteral("cannot raise igmp_max_memberships: ") + sysctlError;
        return false;
    }
    // The trace goes to a sink that is bound, so the server's sends succeed
    // as with a monitor attached, and never read: what the kernel drops
    // there costs the server nothing.
    const e2e::NetNamespace::Entered inside = m_own->enter();
    m_traceFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in trace{};
    trace.sin_family = AF_INET;
    trace.sin_port = htons(e2e::TraceSink::kPort);
    trace.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!inside.ok() || m_traceFd < 0 ||
        ::bind(m_traceFd, reinterpret_cast<const sockaddr *>(&trace), sizeof trace) != 0) {
        *error = QStringLiteral("cannot bind the trace sink");
        return false;
    }
    return true;
}

bool MeterRun::startServer(QString *error)
{
    m_home = std::make_unique<e2e::ServerHome>();
    // Vendor id 0 keeps the in-process USB agent quiet: R takes its port.
    if (!m_home->isValid() || !m_home->writeSettings({{QStringLiteral("Ravlo Network Timeout"), -1},
                                                      {QStringLiteral("USB vendor id"), 0},
                                                      {QStringLiteral("Network adapter"), QStringLiteral("v0")}})) {
        *error = QStringLiteral("cannot prepare the server's home directory");
        return false;
    }
    m_registry = std::make_unique<e2e::DatagramSocket>();
    if (!m_registry->bind(*m_own, QHostAddress(QHostAddress::LocalHost), kRegistryClientPort)) {
        *error = QStringLiteral("cannot bind the registry client: ") + m_registry->errorString();
        return false;
    }
    m_server = std::make_unique<e2e::ServerProcess>();
    if (!m_server->start(*m_own, m_serverPath, {QStringLiteral("6")}, m_home->environment())) {
        *error = QStringLiteral("cannot start veskserver: ") + m_server->errorString();
        return false;
    }

    QVector<e2e::ReceiverSim::Receiver> receivers;
    for (int i = 0; i < m_receivers; ++i)
        receivers.append(e2e::ReceiverSim::rx9a(receiverId(i)));
    const QHostAddress local(QHostAddress::LocalHost);
    m_sim = std::make_unique<e2e::ReceiverSim>(receivers, local, kUsbPort);
    m_sim->setSampleText([this](quint32 id, int channel, quint64 sequence) {
        const int index = int(id - kFirstReceiver);
        if (channel == 1 && index >= 0 && index < m_receivers) {
            std::vector<qint64> &sent = m_sentNs[size_t(index)];
            if (sent.size() <= sequence)
                sent.resize(sequence + 1, 0);
            sent[sequence] = monotonicNs();
        }
        return QStringLiteral("* SAMPLE %1 ALL ANTENNA A RSSI %2 %2 TX_BAT 4 AUDIO_INDICATOR %3 TX_BAT_MINS 240 *")
            .arg(channel)
            .arg(sequence % 32768)
            .arg(sequence % 256);
    });
    // The bridge asks every new receiver at once.
    if (!m_sim->bind(*m_own, local, 0) || !m_sim->setReceiveBuffer(kReceiveBuffer)) {
        *error = QStringLiteral("cannot bind R: ") + m_sim->errorString();
        return false;
    }
    m_sim->start(1s);
    return true;
}

bool MeterRun::waitForRegistrations(QString *error)
{
    static const QRegularExpression added(QRegularExpression::anchoredPattern(
        QStringLiteral("\\(device=ADDED\\),\\(cid=([0-9A-F-]+)\\),\\(dcid=([0-9A-F-]+)\\),.*"
                       "\\(ip-addr=([0-9.]+:[0-9]+)\\)\n")));
    size_t read = 0;
    size_t seen = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    const auto start = lastProgress;
    const bool all = e2e::pumpUntil(
        [&] {
            for (; read < m_registry->received().size(); ++read) {
                const QRegularExpressionMatch match =
                    added.match(QString::fromLatin1(m_registry->received()[read].data));
                if (!match.hasMatch())
                    continue;
                const std::optional<int> index = receiverIndexOfCid(match.captured(1), m_receivers);
                if (!index || m_indexOfCid.contains(match.captured(1)))
                    continue;
                m_indexOfCid.insert(match.captured(1), *index);
                m_dcid = match.captured(2);
                m_sdtAddress = match.captured(3);
            }
            if (size_t(m_indexOfCid.size()) != seen) {
                seen = size_t(m_indexOfCid.size());
                lastProgress = std::chrono::steady_clock::now();
            }
            if (std::chrono::steady_clock::now() - lastProgress > kStallBound || !m_server->isRunning())
                return true;
            return m_indexOfCid.size() == m_receivers;
        },
        kStallBound * 10);
    if (!all || m_indexOfCid.size() != m_receivers) {
        *error = failure(QStringLiteral("%1 of %2 receivers were registered").arg(m_indexOfCid.size()).arg(m_receivers));
        return false;
    }
    m_cids.resize(m_receivers);
    for (auto it = m_indexOfCid.cbegin(); it != m_indexOfCid.cend(); ++it)
        m_cids[it.value()] = it.key();
    std::printf("%d receivers: all registered in %.1f s\n", m_receivers,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::fflush(stdout);
    return true;
}

bool MeterRun::startController(QString *error)
{
    m_controller = std::make_unique<e2e::ControllerProcess>();
    if (!m_controller->start(*m_own, m_nodePath)) {
        *error = QStringLiteral("cannot start acn_node: ") + m_controller->errorString();
        return false;
    }
    const auto ok = [&](const QString &line) { return m_controller->command(line, kCommandBound) == "ok"; };
    if (!ok(QStringLiteral("stack 10.99.0.1")) || !ok("start 0 " + kControllerCid) ||
        !ok(QStringLiteral("size 0x%1 2").arg(kRssi0, 0, 16)) || !ok(QStringLiteral("size 0x%1 2").arg(kRssi1, 0, 16)) ||
        !ok(QStringLiteral("size 0x%1 1").arg(kAudioIndicator, 0, 16)) ||
        !ok(QStringLiteral("size 0x%1 4").arg(kMeterRate1, 0, 16))) {
        *error = failure(QStringLiteral("C did not start its stack"));
        return false;
    }
    // Never announced: C is told where each receiver is.
    for (const QString &cid : qAsConst(m_cids)) {
        if (!m_controller->command(QStringLiteral("add %1 %2 %3").arg(cid, m_sdtAddress, m_dcid), kCommandBound)
                 .startsWith(QLatin1String("ok"))) {
            *error = failure(QStringLiteral("C could not add ") + cid);
            return false;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    for (const QString &cid : qAsConst(m_cids)) {
        // Discovery hands each entry to the component on a worker of its own.
        if (!e2e::pumpUntil([&] { return ok("connect 0 " + cid); }, kCommandBound) ||
            m_controller->waitFor("connected 0 " + cid, kStallBound) < 0) {
            *error = failure(QStringLiteral("C could not connect to ") + cid);
            return false;
        }
    }
    std::printf("%d receivers: C connected to all in %.1f s\n", m_receivers,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::fflush(stdout);
    return true;
}

bool MeterRun::subscribeAll(QString *error)
{
    const int from = m_controller->mark();
    for (const QString &cid : qAsConst(m_cids)) {
        for (const quint32 address : kMeterAddresses) {
            if (m_controller->command(QStringLiteral("subscribe 0 %1 0x%2").arg(cid).arg(address, 0, 16),
                                      kCommandBound) != "ok") {
                *error = failure(QStringLiteral("C could not subscribe to ") + cid);
                return false;
            }
        }
    }
    int accepted = 0;
    int next = from;
    const bool all = e2e::pumpUntil(
        [&] {
            for (; next < m_controller->observations().size(); ++next)
                accepted += m_controller->observations().at(next).startsWith(QLatin1String("subok "));
            return accepted == m_receivers * kEventsPerSample;
        },
        kStallBound);
    if (!all) {
        *error = failure(QStringLiteral("%1 of %2 subscriptions accepted").arg(accepted).arg(m_receivers * 3));
        return false;
    }
    // 30 ms; DMP carries numbers big-endian.
    for (const QString &cid : qAsConst(m_cids)) {
        if (m_controller->command(QStringLiteral("set 0 %1 0x%2 0000001e").arg(cid).arg(kMeterRate1, 0, 16),
                                  kCommandBound) != "ok") {
            *error = failure(QStringLiteral("C could not set the meter rate of ") + cid);
            return false;
        }
    }
    const bool fast = e2e::pumpUntil(
        [&] {
            for (int i = 0; i < m_receivers; ++i) {
                if (m_sim->meterUnits(receiverId(i), 1) != 1)
                    return false;
            }
            return true;
        },
        kStallBound);
    if (!fast) {
        *error = failure(QStringLiteral("not every receiver was told to meter every 30 ms"));
        return false;
    }
    return true;
}

bool MeterRun::run(Figures *figures, QString *error)
{
    figures->receivers = m_receivers;
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        *error = QStringLiteral("cannot make a temporary directory");
        return false;
    }
    if (!prepareNetwork(error) || !startServer(error) || !waitForRegistrations(error) || !startController(error))
        return false;
    const QString file = scratch.filePath(QStringLiteral("events.txt"));
    if (m_controller->command(QStringLiteral("record 0"), kCommandBound) != "ok") {
        *error = failure(QStringLiteral("C cannot record events"));
        return false;
    }
    if (!subscribeAll(error))
        return false;

    // Streams settle on the new rate first: the period starts once every
    // receiver meters every 30 ms.
    e2e::pumpFor(1s);
    std::printf("%d receivers: subscribed, measuring for %lld s\n", m_receivers,
                static_cast<long long>(std::chrono::seconds(kMeasured).count()));
    std::fflush(stdout);
    const QMap<QString, qint64> dropsBefore = udpDrops(*m_own);
    const qint64 startNs = monotonicNs();
    e2e::pumpFor(kMeasured);
    const qint64 endNs = monotonicNs();
    e2e::pumpFor(kTail);
    const QMap<QString, qint64> dropsAfter = udpDrops(*m_own);
    for (auto it = dropsAfter.cbegin(); it != dropsAfter.cend(); ++it) {
        const qint64 dropped = it.value() - dropsBefore.value(it.key());
        if (dropped > 0)
            std::printf("%d receivers: socket %s dropped %lld datagrams for want of buffer\n", m_receivers,
                        qPrintable(it.key()), static_cast<long long>(dropped));
    }
    if (!m_controller->command("recorded 0 " + file, kStallBound).startsWith(QLatin1String("ok"))) {
        *error = failure(QStringLiteral("C could not write its events"));
        return false;
    }
    return analyse(file, startNs, endNs, figures, error);
}

bool MeterRun::analyse(const QString &file, qint64 startNs, qint64 endNs, Figures *figures, QString *error)
{
    QFile events(file);
    if (!events.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + file;
        return false;
    }
    for (const std::vector<qint64> &sent : m_sentNs) {
        for (const qint64 at : sent)
            figures->implied += at >= startNs && at < endNs ? kEventsPerSample : 0;
    }
    std::vector<qint64> latencies[kWindows];
    QSet<quint64> seen;
    quint64 arrivedInPeriod = 0;
    while (!events.atEnd()) {
        const QList<QByteArray> fields = events.readLine().trimmed().split(' ');
        if (fields.size() != 4)
            continue;
        const qint64 arrival = fields[0].toLongLong();
        arrivedInPeriod += arrival >= startNs && arrival < endNs;
        const std::optional<int> index = receiverIndexOfCid(QString::fromLatin1(fields[1]), m_receivers);
        const quint32 address = fields[2].toUInt(nullptr, 16);
        const QByteArray value = QByteArray::fromHex(fields[3]);
        quint64 number = 0;
        quint64 modulus = 0;
        if ((address == kRssi0 || address == kRssi1) && value.size() == 2) {
            // RSSI comes negated; DMP carries numbers big-endian.
            number = quint64(-qint16(quint16(quint8(value[0])) << 8 | quint16(quint8(value[1]))));
            modulus = 32768;
        } else if (address == kAudioIndicator && value.size() == 1) {
            number = quint8(value[0]);
            modulus = 256;
        }
        if (!index || !modulus) {
            ++figures->unmatched;
            continue;
        }
        // The latest sample with this number that was sent before the event came.
        const std::vector<qint64> &sent = m_sentNs[size_t(*index)];
        std::optional<quint64> sequence;
        for (quint64 candidate = number; candidate < sent.size(); candidate += modulus) {
            if (sent[candidate] != 0 && sent[candidate] <= arrival)
                sequence = candidate;
        }
        if (!sequence) {
            ++figures->unmatched;
            continue;
        }
        const qint64 sentAt = sent[*sequence];
        const quint64 key = quint64(*index) << 40 | quint64(address & 0xFFFF) << 24 | *sequence;
        if (seen.contains(key)) {
            ++figures->duplicates;
            continue;
        }
        seen.insert(key);
        if (sentAt < startNs || sentAt >= endNs)
            continue;
        ++figures->delivered;
        const int window = std::min(kWindows - 1, int((sentAt - startNs) / kWindowNs));
        latencies[window].push_back(arrival - sentAt);
    }
    const double seconds = double(endNs - startNs) / 1e9;
    std::printf("%d receivers: offered %.0f events/s (R's samples), delivered %.0f events/s, arrived %.0f events/s\n",
                m_receivers, double(figures->implied) / seconds, double(figures->delivered) / seconds,
                double(arrivedInPeriod) / seconds);
    for (int w = 0; w < kWindows; ++w) {
        figures->windowEvents[w] = latencies[w].size();
        figures->p50Ms[w] = percentileMs(latencies[w], 0.50);
        figures->p99Ms[w] = percentileMs(latencies[w], 0.99);
        std::printf("%d receivers: window %d (%d-%d s): %llu events, p50 %.2f ms, p99 %.2f ms\n", m_receivers, w + 1,
                    w * 5, w * 5 + 5, static_cast<unsigned long long>(figures->windowEvents[w]), figures->p50Ms[w],
                    figures->p99Ms[w]);
    }
    std::printf("%d receivers: lost %lld of %llu events, %llu duplicates, %llu events not from R's samples\n",
                m_receivers, static_cast<long long>(figures->implied) - static_cast<long long>(figures->delivered),
                static_cast<unsigned long long>(figures->implied), static_cast<unsigned long long>(figures->duplicates),
                static_cast<unsigned long long>(figures->unmatched));
    std::fflush(stdout);
    return true;
}

bool prerequisites(QString *error)
{
    if (::geteuid() != 0) {
        *error = QStringLiteral("needs root for network namespaces");
        return false;
    }
    for (const char *tool : {"ip", "setpriv", "sysctl"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            *error = QString::fromLatin1(tool) + QStringLiteral(" is not installed");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    if (!prerequisites(&error)) {
        std::fprintf(stderr, "bridge_meter_bench: %s\n", qPrintable(error));
        return 1;
    }
    e2e::NetNamespace::removeStale();
    const QString node = QStringLiteral(ACN_NODE_PATH);
    const QString server = QStringLiteral(VESK_SERVER_PATH);
    vesk::bench::TargetVerdict verdict;
    std::optional<int> largestPassing;
    for (const int receivers : kReceiverCounts) {
        Figures figures;
        bool measured = false;
        {
            MeterRun run(receivers, node, server);
            measured = run.run(&figures, &error);
        }
        if (!measured) {
            std::fprintf(stderr, "bridge_meter_bench: set-up with %d receivers failed: %s\n", receivers,
                         qPrintable(error));
            if (receivers == kReceiverCounts[0]) {
                verdict.failed(std::cout, "bridge_meter delivered", "set-up failed");
                verdict.failed(std::cout, "bridge_meter p99 steadiness", "set-up failed");
                verdict.printVerdict(std::cout);
                return 1;
            }
            break;
        }
        if (receivers == kReceiverCounts[0]) {
            // The targets hold for the full load only; smaller loads are
            // reported to show where the bridge stops keeping up.
            // Not one sample lost or doubled: a ratio that rounds to 1.000
            // may still hide a loss, so the counts decide.
            if (figures.delivered < figures.implied || figures.duplicates > 0)
                verdict.failedRatio(std::cout, "bridge_meter delivered", kDeliveredTarget,
                                    std::to_string(figures.implied - std::min(figures.implied, figures.delivered)) +
                                        " events lost, " + std::to_string(figures.duplicates) + " doubled");
            else
                verdict.ratio(std::cout, "bridge_meter delivered", figures.deliveredRatio(), kDeliveredTarget);
            verdict.ratio(std::cout, "bridge_meter p99 steadiness", figures.steadiness(), kSteadinessTarget);
        } else {
            std::printf("%d receivers: delivered %.4f, p99 steadiness %.3f\n", receivers, figures.deliveredRatio(),
                        figures.steadiness());
        }
        if (figures.passes()) {
            largestPassing = receivers;
            break;
        }
    }
    if (largestPassing)
        std::printf("bridge_meter largest passing load: %d receivers\n", *largestPassing);
    else
        std::printf("bridge_meter largest passing load: none of 256, 192, 128, 64 receivers\n");
    verdict.printVerdict(std::cout);
    return verdict.exitCode();
}
