// Half a minute of hostile traffic on every port of a bridging server,
// from the LAN and from local programs, while the server's real users go
// on: a local client hears every frame sent to it, a connected controller
// keeps reading the receiver, and a controller the bridge has never met
// connects after a burst of made-up components. Memory stays bounded
// throughout and comes back afterwards to what the made-up components'
// table entries hold. The flood goes no faster than the server reads, so
// that a slow machine sends less rather than drops the legitimate frames.

#include "BridgeE2eFixture.h"

#include "common/debug/SanitizerBuild.h"
#include "e2e/support/HostileFlood.h"
#include "e2e/support/VeskFrames.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>

namespace e2e {
namespace {

// The server's resident memory in kB, -1 when it cannot be read.
qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// What the kernel dropped for want of room at each UDP socket of the
// process's namespace, by local port, as "port:drops" for those that
// dropped any: tells a server that fell behind from one that lost a frame.
std::string socketDrops(qint64 pid)
{
    QFile table(QStringLiteral("/proc/%1/net/udp").arg(pid));
    if (!table.open(QIODevice::ReadOnly))
        return "(no socket table)";
    std::string drops;
    for (const QByteArray &line : table.readAll().split('\n').mid(1)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 13 || fields.last() == "0")
            continue;
        drops += std::to_string(fields[1].split(':').value(1).toUInt(nullptr, 16)) + ":" +
                 fields.last().toStdString() + " ";
    }
    return drops;
}

// The datagrams of the SDT fuzz target's corpus: each file a selector byte
// (0xFF, or the first record's), then records of a clock step (1 byte), a
// big-endian length (2 bytes) and the datagram.
QVector<QByteArray> sdtCorpusDatagrams()
{
    QVector<QByteArray> datagrams;
    const QDir corpus(QStringLiteral(VESK_FUZZ_CORPUS_DIR "/sdt_datagram"));
    for (const QString &name : corpus.entryList(QDir::Files)) {
        QFile file(corpus.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        int at = !bytes.isEmpty() && quint8(bytes[0]) == 0xFF ? 1 : 0;
        while (at + 3 <= bytes.size()) {
            const int length = (quint8(bytes[at + 1]) << 8) | quint8(bytes[at + 2]);
            if (at + 3 + length > bytes.size())
                break;
            if (length > 0)
                datagrams << bytes.mid(at + 3, length);
            at += 3 + length;
        }
    }
    return datagrams;
}

class FloodE2eTest : public BridgeDeviceE2eTest
{
protected:
    static constexpr quint32 kClient = 0x10;
    static constexpr quint32 kDevice = 0x40;
    inline static const QString kNewcomerCid = QStringLiteral("C0000000-0000-4000-8000-0000000000C1");
    inline static const QHostAddress kServerAddress{QStringLiteral("10.99.0.1")};
    inline static const QHostAddress kLanAddress{QStringLiteral("10.99.0.2")};
    inline static const QHostAddress kDiscoveryGroup{QStringLiteral("239.255.254.253")};
    static constexpr quint16 kDiscoveryPort = 8427;
    // With the burst before it, about half a minute of hostile traffic.
    static constexpr std::chrono::seconds kFlood = 22s;
    static constexpr int kHarnessBuffer = 16 * 1024 * 1024;
    // More made-up components than the bridge's remote table holds
    // (kTableEntries), sent before the flood, all of them.
    static constexpr int kFakeComponents = 24000;
    static constexpr int kFakesPerSecond = 3000;
    static constexpr int kTableEntries = 16384;
    // Above the idle server's while everything runs; a sanitizer build's
    // allocations carry red zones and shadow memory, half as much again
    // (this and the bound after the flood).
#if VESK_ADDRESS_SANITIZER
    static constexpr qint64 kSanitizerPercent = 150;
#else
    static constexpr qint64 kSanitizerPercent = 100;
#endif
    static constexpr qint64 kPeakAboveIdleKb = 100 * 1024 * kSanitizerPercent / 100;
    // The flood waits while the server's socket holds this much unread, so
    // that it never takes the room of the legitimate datagrams.
    static constexpr int kHoldBackBytes = 32 * 1024;
    // Above what the server holds once the made-up components fill its
    // table (they stay until they expire, 20 minutes later), after the
    // flood. Their going quiet halfway through the flood adds its share
    // (about 12 MB: every component's event copied once more), the rest
    // of the flood a few MB of what the allocator keeps.
    static constexpr qint64 kAfterAboveTableKb = 40 * 1024 * kSanitizerPercent / 100;

    qint64 rss() { return residentKb(server().pid()); }

    // The streams of the flood: every router port from the LAN and from
    // this machine, the registry port, the receiver's SDT port and the
    // discovery group, up to about 800 datagrams a second in all and no
    // faster than the server reads them. The largest datagrams stay off
    // 2201, which carries the local client's frames: one of them takes
    // half a socket's room.
    void addFloodStreams(HostileFlood &flood)
    {
        using Kind = HostileFlood::Kind;
        constexpr std::int64_t seconds = std::chrono::seconds(kFlood).count();
        const struct
        {
            NetNamespace *from;
            QHostAddress fromAddress;
            QHostAddress to;
            quint16 port;
            HostileFlood::Stream stream;
        } streams[] = {
            {lan.get(), kLanAddress, kServerAddress, kNetworkPort,
             {"router junk from the LAN", Kind::RouterJunk, 150, 150 * seconds}},
            {lan.get(), kLanAddress, kServerAddress, kNetworkPort,
             {"link information from the LAN", Kind::LinkInfo, 1, seconds}},
            {&serverNamespace(), kLoopback, kLoopback, kNetworkPort,
             {"router junk to 2201 from here", Kind::RouterJunk, 50, 50 * seconds}},
            {&serverNamespace(), kLoopback, kLoopback, kUsbPort,
             {"router junk to 2202", Kind::RouterJunk, 50, 50 * seconds}},
            {&serverNamespace(), kLoopback, kLoopback, kProxyPort,
             {"router junk to 2203", Kind::RouterJunk, 50, 50 * seconds}},
            {&serverNamespace(), kLoopback, kLoopback, kUsbPort,
             {"largest datagrams to 2202", Kind::Oversized, 1, seconds}},
            {&serverNamespace(), kLoopback, kLoopback, kProxyPort,
             {"largest datagrams to 2203", Kind::Oversized, 1, seconds}},
            {&serverNamespace(), kLoopback, kLoopback, kRegistryPort,
             {"largest datagrams to 2204", Kind::Oversized, 1, seconds}},
            {&serverNamespace(), kLoopback, kLoopback, kRegistryPort,
             {"requests to 2204", Kind::GetAll, 200, 200 * seconds}},
            {lan.get(), kLanAddress, kServerAddress, sdtPort, {"SDT junk", Kind::SdtJunk, 200, 200 * seconds}},
            {lan.get(), kLanAddress, kDiscoveryGroup, kDiscoveryPort,
             {"more made-up components", Kind::Announcement, 20, 20 * seconds}},
        };
        for (const auto &s : streams)
            ASSERT_TRUE(flood.addStream(*s.from, s.fromAddress, s.to, s.port, s.stream))
                << flood.error().toStdString();
    }
};

TEST_F(FloodE2eTest, HostileTrafficOnEveryPortLeavesUsersServedAndMemoryBounded)
{
    // A sanitizer build of the server holds up to 256 MB of freed memory
    // back to catch late uses, which would drown what this test measures.
    addEnvironment(QStringLiteral("ASAN_OPTIONS"),
                   qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":quarantine_size_mb=16"));
    ASSERT_NO_FATAL_FAILURE(startWithConnectedController());
    auto client = loopbackPeer(kClient, kLocalPort);
    // Room for what arrives while this thread is busy with the trace of
    // the flood: a frame lost here would be the harness's.
    ASSERT_TRUE(client->setReceiveBuffer(kHarnessBuffer));
    ASSERT_TRUE(sim->setReceiveBuffer(kHarnessBuffer));
    client->announceEvery(1s);
    ASSERT_TRUE(answersCommand(*client)) << server().describe();
    // A device on the LAN that the local client talks to.
    auto device = std::make_unique<VeskPeer>(kDevice, kServerAddress, kNetworkPort);
    ASSERT_TRUE(device->bind(*lan, kLanAddress, kNetworkPort)) << device->errorString().toStdString();
    ASSERT_TRUE(device->setReceiveBuffer(kHarnessBuffer));
    device->announceEvery(1s);
    ASSERT_TRUE(server().waitForErrorLine(QStringLiteral("VESK: log Add client 0x40 on 10.99.0.2."), 1, 10s))
        << server().describe();
    int from = controller.mark();
    ASSERT_EQ(controller.command("get 0 " + kReceiverCid + " 0x2010020"), "ok");
    ASSERT_GE(reported(QStringLiteral("getok"), kMeterRate2, from), 0) << controller.tail();
    const qint64 idle = rss();
    ASSERT_GT(idle, 0);

    // The server's memory, sampled throughout.
    qint64 peak = idle;
    QTimer rssTimer;
    QObject::connect(&rssTimer, &QTimer::timeout, [&] { peak = std::max(peak, rss()); });
    rssTimer.start(200);

    // First a burst of made-up components that fills the bridge's table;
    // what the server then holds is the table's, which stays.
    HostileFlood burst(1);
    burst.setAnnouncedAddress(kLanAddress);
    ASSERT_TRUE(burst.addStream(*lan, kLanAddress, kDiscoveryGroup, kDiscoveryPort,
                                {"made-up components", HostileFlood::Kind::Announcement, kFakesPerSecond,
                                 kFakeComponents, true}))
        << burst.error().toStdString();
    burst.holdBackAt(server().pid(), kHoldBackBytes);
    burst.start(60s);
    ASSERT_TRUE(pumpUntil([&] { return burst.finished(); }, 70s));
    burst.stop();
    std::cerr << burst.summary();
    // Settled once a second adds less than a megabyte.
    qint64 withTable = rss();
    pumpUntil(
        [&] {
            pumpFor(1s);
            const qint64 before = withTable;
            withTable = rss();
            return withTable - before < 1024;
        },
        10s);

    // Then the flood, with the local client's traffic: a numbered frame
    // every 100 ms from the device, each of which must arrive.
    HostileFlood flood(2);
    // Frames claiming the local client's id must not take its route. (The
    // device's id is not claimed: two links claiming one device make the
    // router forget it until it is heard on one of them alone, as it
    // cannot tell which is right.)
    flood.setClaimedIds({kClient});
    flood.setSdtSeeds(sdtCorpusDatagrams());
    ASSERT_FALSE(sdtCorpusDatagrams().isEmpty());
    flood.setAnnouncedAddress(kLanAddress);
    ASSERT_NO_FATAL_FAILURE(addFloodStreams(flood));
    flood.holdBackAt(server().pid(), kHoldBackBytes);
    QList<QByteArray> checks;
    QTimer checkTimer;
    QObject::connect(&checkTimer, &QTimer::timeout, [&] {
        checks << frames::frame(kDevice, kClient, PROT_ASCII, "* CHECK " + QByteArray::number(checks.size()) + " *");
        device->send(checks.last());
    });
    checkTimer.start(100);
    flood.start(kFlood);

    // C keeps reading the receiver: one get after another, each answered.
    // Meanwhile a controller the bridge has never met tries to connect
    // every few seconds: it gets in once the made-up components have gone
    // quiet long enough to make room.
    int gets = 0;
    int answered = 0;
    ControllerProcess newcomer;
    bool newcomerStarted = false;
    int newcomerFrom = 0;
    Clock::time_point lastAttempt;
    const auto newcomerConnected = [&] {
        return newcomerStarted && newcomer.waitFor("connected 0 " + kReceiverCid, 0ms, newcomerFrom) >= 0;
    };
    const auto tryNewcomer = [&] {
        if (newcomerConnected())
            return;
        if (!newcomerStarted) {
            newcomerStarted = true;
            ASSERT_NO_FATAL_FAILURE(prepareNode(newcomer, kNewcomerCid, sdtPort));
            newcomerFrom = newcomer.mark();
        }
        if (Clock::now() - lastAttempt < 3s)
            return;
        lastAttempt = Clock::now();
        newcomer.command("connect 0 " + kReceiverCid);
    };
    while (!flood.finished()) {
        from = controller.mark();
        ++gets;
        ASSERT_EQ(controller.command("get 0 " + kReceiverCid + " 0x2010020"), "ok") << controller.tail();
        if (reported(QStringLiteral("getok"), kMeterRate2, from, 15s) >= 0)
            ++answered;
        ASSERT_NO_FATAL_FAILURE(tryNewcomer());
        pumpFor(500ms);
    }
    flood.stop();
    checkTimer.stop();
    std::cerr << flood.summary();
    for (int i = 0; i < flood.streamCount(); ++i)
        EXPECT_GT(flood.sent(i), 0) << flood.stream(i).name.toStdString() << " sent nothing";

    EXPECT_EQ(answered, gets) << "C's gets answered during the flood\n" << controller.tail();
    const int sentChecks = checks.size();
    const auto arrived = [&] {
        int n = 0;
        for (const QByteArray &check : checks)
            n += client->countOf(check) > 0 ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(pumpUntil([&] { return arrived() == sentChecks; }, 10s))
        << arrived() << " of " << sentChecks << " frames reached the local client; kernel drops by port: "
        << socketDrops(server().pid());
    // The made-up components make room once they have missed a few
    // discovery ticks, which a slow machine may stretch past the flood.
    const auto newcomerBound = Clock::now() + 30s;
    while (!newcomerConnected() && Clock::now() < newcomerBound) {
        ASSERT_NO_FATAL_FAILURE(tryNewcomer());
        pumpFor(500ms);
    }
    EXPECT_TRUE(newcomerConnected()) << newcomer.tail() << server().describe();
    // The made-up components did fill the table, and the refusals are
    // told where the server shows its log (with -d), once their burst is
    // over, or after 60 s of them: a busy server may still be taking in
    // the burst when the flood ends. Unless they went quiet (three
    // discovery ticks unheard) before the table held all of them: a server
    // too slow to take in 16,384 of them in that time makes room from the
    // quiet ones and never has to refuse one, which is right, and only then
    // may the line not come. Either settles it, and neither can be undone
    // by what the log says later, so the wait ends at whichever comes
    // first: a slow machine that never filled the table no longer sits out
    // the whole bound.
    const auto tableFull = [&] {
        return server().standardError().contains(
            "Proxy: log Discovery: remote component table full (16384 entries); ");
    };
    // How many made-up components were heard before the first went quiet;
    // -1 while none has.
    const auto heardBeforeQuiet = [&] {
        const QByteArray log = server().standardError();
        const int firstQuiet = log.indexOf("Proxy: log Inactive Flood ");
        return firstQuiet < 0 ? -1 : int(log.left(firstQuiet).count("Proxy: log Discovered Flood "));
    };
    const auto quietBeforeFull = [&] {
        const int heard = heardBeforeQuiet();
        return heard >= 0 && heard < kTableEntries;
    };
    pumpUntil([&] { return tableFull() || quietBeforeFull(); }, 90s);
    if (!tableFull()) {
        EXPECT_TRUE(quietBeforeFull()) << "no table-full line, and " << heardBeforeQuiet()
                                       << " made-up components were heard before the first went quiet (-1: none did)\n"
                                       << server().standardError().right(4000).toStdString();
        std::cerr << "made-up components went quiet after " << heardBeforeQuiet()
                  << " were heard: this machine never filled the table with active ones\n";
    }

    qint64 after = rss();
    pumpUntil(
        [&] {
            after = rss();
            return after - withTable <= kAfterAboveTableKb;
        },
        20s);
    rssTimer.stop();
    std::cerr << "server RSS: idle " << idle << " kB, with the table " << withTable << " kB, peak " << peak
              << " kB, after " << after << " kB\n";
    EXPECT_LE(peak - idle, kPeakAboveIdleKb) << "idle " << idle << " kB, peak " << peak << " kB";
    EXPECT_LE(after - withTable, kAfterAboveTableKb)
        << "with the table " << withTable << " kB, after " << after << " kB";
    // Still the same server, answering its local client.
    EXPECT_TRUE(answersCommand(*client)) << server().describe();
}

} // namespace
} // namespace e2e
