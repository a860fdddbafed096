#include "server/VeskDaemon.h"

#include "VeskMessage/ClientManager.h"
#include "VeskMessage/VeskHeader.h"
#include "common/FakeLink.h"
#include "common/MessageCapture.h"
#include "common/RouterRig.h"
#include "common/TestSupport.h"
#include "common/VeskFrames.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <vector>

using namespace std::chrono_literals;
using testsupport::FakeLink;
using testsupport::frame;
using testsupport::kNetworkPort;
using testsupport::linkInfo;

namespace {

constexpr int kReaders = 4;
constexpr qint64 kRunMs = 2000;
constexpr int kMaxRounds = 200000;
// A reader that has not finished this long after being told to stop is stuck.
constexpr unsigned long kJoinMs = 10000;

// Collects what the reader threads found wrong; the first few are kept.
class Findings
{
public:
    void add(const QString &what)
    {
        QMutexLocker lock(&m_mutex);
        ++m_count;
        if (m_first.size() < 10)
            m_first << what;
    }
    int count() const
    {
        QMutexLocker lock(&m_mutex);
        return m_count;
    }
    QString summary() const
    {
        QMutexLocker lock(&m_mutex);
        return m_first.join(QLatin1Char('\n'));
    }

private:
    mutable QMutex m_mutex;
    int m_count = 0;
    QStringList m_first;
};

bool isBadId(quint32 id)
{
    return id == 0 || id == 0xFFFFFFFFu;
}

TEST(RouterStress, ReadersSeeConsistentStateWhileTheMainThreadRoutes)
{
    testsupport::ensureCoreApplication();
    testsupport::MessageCapture capture;

    testsupport::RouterRig rig;
    testsupport::RouterRig::Setup setup;
    setup.mode = 6;
    // What the immediate maintenance tick reads, on the main thread.
    setup.hooks.tickNow = [&rig] {
        for (const VeskLink *link : rig.allLinks())
            rig.router->idsBehindOtherLinks(rig.table.getClientList(), link);
    };
    rig.build(std::move(setup));
    rig.connectTable();
    const std::vector<FakeLink *> links = rig.allLinks();

    // Every id the main thread may use, ascending; 0 and broadcast among them
    // so that a reader would notice them slipping in.
    QList<quint32> candidates{0};
    for (quint32 id = 0x100; id < 0x100 + 96; ++id)
        candidates << id;
    for (quint32 id = 0x500; id < 0x500 + 8; ++id)
        candidates << id;
    candidates << 0xFFFFFFFFu;

    Findings findings;
    std::atomic<bool> stop{false};
    std::atomic<long> readerRounds[kReaders] = {};
    std::vector<std::unique_ptr<QThread>> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back(QThread::create([&, r] {
            std::mt19937 random(quint32(r) * 7919u + 1);
            const VeskLink *mine = links[std::size_t(r) % links.size()];
            while (!stop.load(std::memory_order_relaxed)) {
                const QList<quint32> all = rig.table.getClientList();
                for (int i = 0; i < all.size(); ++i) {
                    if (isBadId(all[i]))
                        findings.add(QStringLiteral("table holds %1").arg(all[i], 0, 16));
                    if (i > 0 && all[i - 1] >= all[i])
                        findings.add(QStringLiteral("table list not ascending at %1").arg(i));
                }
                const QList<quint32> remote = rig.table.getClientList(RemoteClients);
                for (int i = 1; i < remote.size(); ++i)
                    if (remote[i - 1] >= remote[i])
                        findings.add(QStringLiteral("remote list not ascending"));

                const QList<quint32> behind = rig.router->idsBehindOtherLinks(candidates, mine);
                // Asked in ascending order, so the answer keeps that order.
                for (int i = 0; i < behind.size(); ++i) {
                    if (isBadId(behind[i]))
                        findings.add(QStringLiteral("route for %1").arg(behind[i], 0, 16));
                    if (i > 0 && behind[i - 1] >= behind[i])
                        findings.add(QStringLiteral("idsBehindOtherLinks out of list order"));
                }
                const QMap<quint32, VeskLink *> routes = rig.router->routes();
                if (routes.size() > ClientTable::kMaxIds)
                    findings.add(QStringLiteral("route map over its cap"));
                if (routes.contains(0) || routes.contains(0xFFFFFFFFu))
                    findings.add(QStringLiteral("route map holds 0 or broadcast"));

                rig.table.isLocal(candidates[int(random() % quint32(candidates.size()))]);
                readerRounds[r].fetch_add(1, std::memory_order_relaxed);
            }
        }));
        readers.back()->setObjectName(QStringLiteral("stress-reader-%1").arg(r));
        readers.back()->start();
    }

    const QHostAddress peers[] = {QHostAddress("192.168.1.21"), QHostAddress("192.168.1.22"),
                                  QHostAddress("192.168.1.23")};
    std::mt19937 random(12345);
    QElapsedTimer elapsed;
    elapsed.start();
    int rounds = 0;
    for (; rounds < kMaxRounds && elapsed.elapsed() < kRunMs; ++rounds) {
        const quint32 device = 0x100 + quint32(rounds % 96);
        const quint32 localId = 0x500 + quint32(rounds % 8);
        const QHostAddress &peer = peers[rounds % 3];

        // Link information from every side, now and then with ids that must
        // never be learned.
        QVector<quint32> remoteIds{device, 0x100 + quint32((rounds * 7) % 96)};
        if (rounds % 11 == 0)
            remoteIds << 0 << 0xFFFFFFFFu;
        rig.network->receive(linkInfo(device, remoteIds), peer, kNetworkPort);
        rig.usb->receive(
            linkInfo(0x100 + quint32((rounds * 13) % 96), {0x100 + quint32((rounds * 5) % 96)}),
            QHostAddress(QHostAddress::LocalHost), 40002);
        rig.local->receive(linkInfo(localId, {localId}), QHostAddress(QHostAddress::LocalHost),
                           40001);

        // Frames forwarded both ways and the odd command.
        rig.local->receive(frame(localId, device, PROT_ASCII, "* GET NAME *"),
                           QHostAddress(QHostAddress::LocalHost), 40001);
        rig.network->receive(frame(device, localId, PROT_BINARY, QByteArray(8, 'x')), peer, 4000);
        if (rounds % 17 == 0)
            rig.proxy->receive(frame(localId, 0, PROT_COMMAND, QByteArray("\x02\x00", 2)),
                               QHostAddress(QHostAddress::LocalHost), 40003);

        if (rounds % 7 == 0)
            rig.table.removeNetworkClient(0x100 + quint32(random() % 96));
        if (rounds % 25 == 0) {
            rig.clock.advance(6s);
            rig.table.cullOldClients();
        }
        if (rounds % 64 == 0) {
            // Nobody reads them here; kept, they would only pile up.
            rig.clearSent();
            rig.trace.clear();
        }
    }

    stop = true;
    for (auto &reader : readers) {
        if (!reader->wait(kJoinMs)) {
            // Destroying a running thread would crash without saying why.
            qFatal("%s did not stop: deadlock", qPrintable(reader->objectName()));
        }
    }

    ::testing::Test::RecordProperty("main_rounds", rounds);
    EXPECT_EQ(findings.count(), 0) << findings.summary().toStdString();
    EXPECT_GT(rounds, 10) << "the main thread hardly ran";
    for (int r = 0; r < kReaders; ++r)
        EXPECT_GT(readerRounds[r].load(), 0) << "reader " << r << " never ran";
    const QStringList lockFailures = capture.warningLines().filter("failed to obtain");
    EXPECT_TRUE(lockFailures.isEmpty()) << lockFailures.join('\n').toStdString();
    for (quint32 id : rig.router->routes().keys())
        EXPECT_FALSE(isBadId(id));
    EXPECT_FALSE(rig.table.getClientList().contains(0));
    EXPECT_FALSE(rig.table.getClientList().contains(0xFFFFFFFFu));
}

} // namespace
