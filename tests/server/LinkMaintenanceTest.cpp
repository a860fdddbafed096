#include "server/LinkMaintenanceThread.h"

#include "VeskMessage/ClientManager.h"
#include "VeskMessage/VeskHeader.h"
#include "common/FakeLink.h"
#include "common/MessageCapture.h"
#include "common/RouterRig.h"
#include "common/TestSupport.h"
#include "common/VeskFrames.h"
#include "server/VeskDaemon.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using testsupport::describe;
using testsupport::FakeLink;
using testsupport::linkInfo;
using testsupport::MessageCapture;
using testsupport::toHex;

namespace {

// Every send is recorded with the thread it ran on and its place among the
// sends of all links, so tests can see both the thread and the link order.
class WatchedLink : public FakeLink
{
public:
    WatchedLink(const char *objectName, bool loopback, QStringList &order, QMutex &orderMutex)
        : FakeLink(objectName, loopback), m_order(order), m_orderMutex(orderMutex)
    {
    }

    void sendMessage(const QHostAddress &host, const QByteArray &datagram) override
    {
        {
            QMutexLocker lock(&m_orderMutex);
            m_order << objectName();
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                ++m_offThreadSends;
        }
        FakeLink::sendMessage(host, datagram);
    }

    int offThreadSends() const
    {
        QMutexLocker lock(&m_orderMutex);
        return m_offThreadSends;
    }

private:
    QStringList &m_order;
    QMutex &m_orderMutex;
    int m_offThreadSends = 0;
};

// Hands out times that move on by a fixed step at every reading, so a test
// can make each pause between ticks look as long as it likes.
class SteppingClock : public platform::MonotonicClock
{
public:
    explicit SteppingClock(std::chrono::milliseconds step) : m_step(step) {}

    time_point now() const override
    {
        return time_point(std::chrono::hours(1)) + m_step * m_readings.fetch_add(1);
    }

private:
    std::chrono::milliseconds m_step;
    mutable std::atomic<int> m_readings{0};
};

// The maintenance thread wired to the rig's router through the router's
// hooks, as production does.
struct Rig : testsupport::RouterRig
{
    explicit Rig(const LinkMaintenanceTiming &timing = {})
    {
        Setup setup;
        setup.hooks.tickNow = [this] {
            if (maintenance)
                maintenance->maintainLinks();
        };
        setup.hooks.stopMaintenance = [this] {
            if (maintenance)
                maintenance->stop();
            maintenance.reset();
        };
        setup.makeLink = [this](const LinkRole &role) {
            watched.push_back(new WatchedLink(role.objectName, role.loopback, order, orderMutex));
            return watched.back();
        };
        build(std::move(setup));
        maintenance = std::make_unique<LinkMaintenanceThread>(*router, context(), trace, timing);
    }

    ~Rig() { destroyRouter(); }

    // A client on link announces itself, as clients and peers do.
    void announce(FakeLink *link, quint32 id) { deliver(link, linkInfo(id, {id})); }

    void clearSent()
    {
        RouterRig::clearSent();
        QMutexLocker lock(&orderMutex);
        order.clear();
    }

    QStringList sendOrder() const
    {
        QMutexLocker lock(&orderMutex);
        return order;
    }

    int offThreadSends() const
    {
        int n = 0;
        for (WatchedLink *link : watched)
            n += link->offThreadSends();
        return n;
    }

    // Runs one tick on a thread of its own and joins it; its frames are then
    // queued for this thread and not yet sent.
    void tickOnAnotherThread()
    {
        std::unique_ptr<QThread> worker(QThread::create([this] { maintenance->maintainLinks(); }));
        worker->start();
        ASSERT_TRUE(worker->wait(10000)) << "the tick did not finish";
    }

    mutable QMutex orderMutex;
    QStringList order;
    std::vector<WatchedLink *> watched;
    std::unique_ptr<LinkMaintenanceThread> maintenance;
};

// What one link should get from one tick: nothing, or one broadcast frame.
struct Expected
{
    std::optional<QVector<quint32>> ids;
    quint32 srcId = 0;
};

void expectTick(const char *caseName, const char *linkName, FakeLink *link, const Expected &want)
{
    SCOPED_TRACE(std::string(caseName) + ", " + linkName + " link");
    const QList<FakeLink::Sent> sent = link->sent();
    if (!want.ids) {
        EXPECT_TRUE(sent.isEmpty()) << describe(sent);
        return;
    }
    ASSERT_EQ(sent.size(), 1) << describe(sent);
    EXPECT_EQ(sent[0].host, QHostAddress(QHostAddress::Broadcast));
    EXPECT_EQ(toHex(sent[0].datagram), toHex(linkInfo(want.srcId, *want.ids)));
}

class LinkMaintenanceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { testsupport::ensureCoreApplication(); }
};

// ---- the tick -----------------------------------------------------------------

struct TickCase
{
    const char *name;
    std::function<void(Rig &)> setup;
    Expected network;
    Expected usb;
    Expected proxy;
};

std::vector<TickCase> tickCases()
{
    return {
        {"empty table", [](Rig &) {}, {}, {}, {}},
        {"local client and USB device",
         [](Rig &r) {
             r.announce(r.local, 0x10);
             r.announce(r.usb, 0x20);
         },
         {QVector<quint32>{0x10, 0x20}, 0x10},
         {QVector<quint32>{0x10}, 0x10},
         {QVector<quint32>{0x10, 0x20}, 0x10}},
        // The proxy link's list holds no local id: its frame keeps the srcid
        // the USB link's frame set.
        {"bridge on the proxy link and network device",
         [](Rig &r) {
             r.announce(r.proxy, 0x30);
             r.announce(r.network, 0x40);
         },
         {QVector<quint32>{0x30}, 0x30},
         {QVector<quint32>{0x30, 0x40}, 0x30},
         {QVector<quint32>{0x40}, 0x30}},
        // No frame of the tick has a local id, so srcid stays 0 throughout.
        {"devices only",
         [](Rig &r) {
             r.announce(r.usb, 0x20);
             r.announce(r.network, 0x40);
         },
         {QVector<quint32>{0x20}, 0},
         {QVector<quint32>{0x40}, 0},
         {QVector<quint32>{0x20, 0x40}, 0}},
        // 0x10 is in the table but has no route: it is in no list, and the
        // USB link, behind which everything routed lives, gets nothing.
        {"local client that was never routed",
         [](Rig &r) {
             r.table.addLocalClient(0x10);
             r.announce(r.usb, 0x20);
         },
         {QVector<quint32>{0x20}, 0},
         {},
         {QVector<quint32>{0x20}, 0}},
        {"local client whose route was removed",
         [](Rig &r) {
             r.announce(r.local, 0x10);
             r.announce(r.usb, 0x20);
             r.router->slotClientRemoved(0x10);
         },
         {QVector<quint32>{0x20}, 0},
         {},
         {QVector<quint32>{0x20}, 0}},
    };
}

void checkTick(const TickCase &c, Rig &rig)
{
    expectTick(c.name, "network", rig.network, c.network);
    expectTick(c.name, "USB", rig.usb, c.usb);
    expectTick(c.name, "proxy", rig.proxy, c.proxy);
    // Whatever it could be told, the local link is never told it.
    expectTick(c.name, "local", rig.local, {});

    QStringList expectedOrder;
    if (c.network.ids)
        expectedOrder << VeskLink::kNetworkName;
    if (c.usb.ids)
        expectedOrder << VeskLink::kUsbName;
    if (c.proxy.ids)
        expectedOrder << VeskLink::kProxyName;
    EXPECT_EQ(rig.sendOrder(), expectedOrder) << c.name;
    EXPECT_EQ(rig.offThreadSends(), 0) << c.name << ": a link was used off the main thread";
}

TEST_F(LinkMaintenanceTest, TickOnTheMainThreadSendsAtOnce)
{
    for (const TickCase &c : tickCases()) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.primeLoopbackLinks();
        c.setup(rig);
        rig.clearSent();

        rig.maintenance->maintainLinks();

        checkTick(c, rig);
    }
}

TEST_F(LinkMaintenanceTest, TickOnAnotherThreadReachesTheLinksOnlyThroughTheMainThread)
{
    for (const TickCase &c : tickCases()) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.primeLoopbackLinks();
        c.setup(rig);
        rig.clearSent();

        rig.tickOnAnotherThread();
        EXPECT_EQ(rig.totalSent(), 0) << "frames must wait for the main thread";

        QCoreApplication::sendPostedEvents();
        checkTick(c, rig);
    }
}

TEST_F(LinkMaintenanceTest, ClientListChangeRunsTheTickAtOnce)
{
    Rig rig;
    rig.primeLoopbackLinks();
    rig.announce(rig.usb, 0x20);
    QObject::connect(&rig.table, &ClientManager::localClientListChanged, rig.router.get(),
                     &VeskDaemon::slotLocalClientListChanged);
    rig.clearSent();

    rig.announce(rig.local, 0x10);

    // No event processing: the router's slot ran the tick on this thread.
    expectTick("new local client", "network", rig.network, {QVector<quint32>{0x10, 0x20}, 0x10});
    expectTick("new local client", "USB", rig.usb, {QVector<quint32>{0x10}, 0x10});
    // The local and proxy links also get the command-2 list; the proxy link
    // gets the link information after it.
    const QList<FakeLink::Sent> proxySent = rig.proxy->sent();
    ASSERT_EQ(proxySent.size(), 2) << describe(proxySent);
    EXPECT_EQ(toHex(proxySent[1].datagram), toHex(linkInfo(0x10, {0x10, 0x20})));
    for (const FakeLink::Sent &s : rig.local->sent())
        EXPECT_NE(VeskHeader::fromBytes(s.datagram).protId(), PROT_LNKINFO)
            << "link information on the local link: " << toHex(s.datagram);
}

TEST_F(LinkMaintenanceTest, FrameHandedOverAfterShutdownIsDropped)
{
    Rig rig;
    rig.primeLoopbackLinks();
    rig.announce(rig.local, 0x10);
    rig.announce(rig.usb, 0x20);
    rig.clearSent();

    const QPointer<FakeLink> alive(rig.network);
    rig.tickOnAnotherThread();
    rig.router->shutdown();
    EXPECT_EQ(rig.maintenance, nullptr) << "shutdown stops and deletes the maintenance thread";
    // Delivers the queued frames; the links' deferred deletion waits for an
    // event loop, so they can still be asked what they sent.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(alive);

    EXPECT_EQ(rig.totalSent(), 0) << "network: " << describe(rig.network->sent())
                                  << "usb: " << describe(rig.usb->sent())
                                  << "proxy: " << describe(rig.proxy->sent());
}

// ---- the thread ---------------------------------------------------------------

// A pause far longer than a stop may take even on a loaded machine, so that
// a stop that waits for the pause to end cannot pass for a prompt one.
LinkMaintenanceTiming longPauses()
{
    LinkMaintenanceTiming timing;
    timing.period = 20s;
    return timing;
}
// A prompt stop only wakes and joins the thread: a loaded machine may keep
// either off the CPU for a while, but never for the 20 s pause.
constexpr qint64 kPromptStopMs = 2000;

TEST_F(LinkMaintenanceTest, ThreadTicksAtOnceAndStopsPromptly)
{
    Rig rig(longPauses());
    rig.primeLoopbackLinks();
    rig.announce(rig.local, 0x10);
    rig.announce(rig.usb, 0x20);
    rig.clearSent();
    ASSERT_EQ(rig.maintenance->state(), LinkMaintenanceThread::Stopped) << "state when made";

    rig.maintenance->start(QThread::HighestPriority);
    EXPECT_EQ(rig.maintenance->state(), LinkMaintenanceThread::Running);
    // The first tick runs as soon as the thread starts; its frames come
    // through the event queue.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !rig.proxy->sent().isEmpty(); }))
        << "the first tick never reached the links";
    expectTick("first tick", "network", rig.network, {QVector<quint32>{0x10, 0x20}, 0x10});
    expectTick("first tick", "USB", rig.usb, {QVector<quint32>{0x10}, 0x10});
    expectTick("first tick", "proxy", rig.proxy, {QVector<quint32>{0x10, 0x20}, 0x10});
    expectTick("first tick", "local", rig.local, {});
    EXPECT_EQ(rig.offThreadSends(), 0);

    // Now in its pause between ticks.
    QElapsedTimer timer;
    timer.start();
    rig.maintenance->stop();
    const qint64 stopMs = timer.elapsed();
    EXPECT_LT(stopMs, kPromptStopMs) << "stop() must cut the pause short";
    EXPECT_EQ(rig.maintenance->state(), LinkMaintenanceThread::Stopped);
    EXPECT_TRUE(rig.maintenance->isFinished());
}

TEST_F(LinkMaintenanceTest, StartWhileRunningIsIgnoredAndTheThreadCanRunAgain)
{
    LinkMaintenanceTiming timing;
    timing.period = 10ms;
    Rig rig(timing);
    rig.primeLoopbackLinks();
    rig.announce(rig.local, 0x10);
    rig.clearSent();

    auto ticksSeen = [&] { return rig.network->sent().size(); };
    rig.maintenance->start();
    rig.maintenance->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ticksSeen() >= 3; })) << ticksSeen();
    rig.maintenance->stop();
    ASSERT_EQ(rig.maintenance->state(), LinkMaintenanceThread::Stopped);
    QCoreApplication::sendPostedEvents();
    const int afterStop = ticksSeen();

    rig.maintenance->start();
    EXPECT_TRUE(testsupport::waitUntil([&] { return ticksSeen() > afterStop; }))
        << "a stopped thread starts again";
    rig.maintenance->stop();
    EXPECT_EQ(rig.maintenance->state(), LinkMaintenanceThread::Stopped);
    EXPECT_EQ(rig.offThreadSends(), 0);
}

TEST_F(LinkMaintenanceTest, StopOnAThreadThatNeverRanReturnsAtOnce)
{
    Rig rig(longPauses());
    QElapsedTimer timer;
    timer.start();
    rig.maintenance->stop();
    EXPECT_LT(timer.elapsed(), kPromptStopMs);
    EXPECT_EQ(rig.maintenance->state(), LinkMaintenanceThread::Stopped);
}

TEST_F(LinkMaintenanceTest, LatePauseIsReportedOnTheDebugChannel)
{
    // The clock is read once at the start of each pause and once at the next
    // loop, so each pause looks exactly one step long.
    struct Case
    {
        const char *name;
        std::chrono::milliseconds pause;
        const char *expectedLine; // nullptr: no report
    };
    const Case cases[] = {
        {"normal pause", 1500ms, nullptr},
        {"at the threshold", 3000ms, nullptr},
        {"over the threshold", 3001ms, "LinkMaintenanceWorker timer: 3001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SteppingClock clock(c.pause);
        LinkMaintenanceTiming timing;
        timing.period = 5ms;
        timing.clock = &clock;
        MessageCapture capture;
        Rig rig(timing);
        rig.primeLoopbackLinks();
        rig.announce(rig.local, 0x10);
        rig.clearSent();

        rig.maintenance->start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return rig.network->sent().size() >= 4; }));
        rig.maintenance->stop();

        const QStringList reports = capture.debugLines().filter("LinkMaintenanceWorker timer: ");
        if (!c.expectedLine) {
            EXPECT_TRUE(reports.isEmpty()) << reports.join("|").toStdString();
            continue;
        }
        ASSERT_FALSE(reports.isEmpty());
        for (const QString &line : reports)
            EXPECT_EQ(line.toStdString(), c.expectedLine);
    }
}

} // namespace
