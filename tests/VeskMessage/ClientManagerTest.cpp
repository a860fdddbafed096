#include "VeskMessage/ClientManager.h"

#include "common/MessageCapture.h"
#include "common/TestSupport.h"

#include <QElapsedTimer>
#include <QMutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using ::testing::IsEmpty;
using testsupport::DebugFlagGuard;
using testsupport::MessageCapture;

// Readable QString values in failure messages.
[[maybe_unused]] static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

const QHostAddress kHostA(QStringLiteral("10.0.0.1"));
const QHostAddress kHostB(QStringLiteral("192.168.7.20"));

// With a backslash, whatever the platform's path separator.
const QString kReadLockFailure =
    QStringLiteral(">>>     PROXY: [ERROR] VeskMessage\\ClientManager failed to obtain READ lock");
const QString kWriteLockFailure =
    QStringLiteral(">>>     PROXY: [ERROR] VeskMessage\\ClientManager failed to obtain WRITE lock");

QList<quint32> ids(std::initializer_list<quint32> list)
{
    return QList<quint32>(list);
}

// Everything the table emits, in emission order, as readable text.
class SignalRecorder
{
public:
    explicit SignalRecorder(ClientManager &table)
    {
        QObject::connect(
            &table, &ClientManager::clientListChanged, &table,
            [this] { record(QStringLiteral("clientListChanged")); }, Qt::DirectConnection);
        QObject::connect(
            &table, &ClientManager::clientRemoved, &table,
            [this](quint32 id) { record(QStringLiteral("clientRemoved %1").arg(id, 0, 16)); },
            Qt::DirectConnection);
        QObject::connect(
            &table, &ClientManager::localClientListChanged, &table,
            [this] { record(QStringLiteral("localClientListChanged")); }, Qt::DirectConnection);
        QObject::connect(
            &table, &ClientManager::logEvent, &table,
            [this](const QString &text) { record(QStringLiteral("log: ") + text); },
            Qt::DirectConnection);
    }

    QStringList events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_events.clear();
    }

private:
    void record(const QString &event)
    {
        QMutexLocker lock(&m_mutex);
        m_events.append(event);
    }

    mutable QMutex m_mutex;
    QStringList m_events;
};

// A manual clock whose next reading can be made to wait. The table reads the
// clock while it holds its write lock, so a thread stuck in now() holds that
// lock for as long as the test wants.
class GateClock : public platform::ManualClock
{
public:
    void arm() { m_armed.store(true); }

    bool waitUntilHeld(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_held; });
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }

    time_point now() const override
    {
        if (m_armed.exchange(false)) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_held = true;
            m_cv.notify_all();
            m_cv.wait_for(lock, 10s, [this] { return m_released; });
        }
        return ManualClock::now();
    }

private:
    mutable std::atomic<bool> m_armed{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    mutable bool m_held = false;
    mutable bool m_released = false;
};

class ClientManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ensureCoreApplication();
        table = std::make_unique<ClientManager>(clock);
    }

    // Adds a local id and drops its entry at once, leaving only its trace in
    // the recent-local memory.
    void addAndDropLocal(quint32 id)
    {
        table->addLocalClient(id);
        table->removeNetworkClient(id);
    }

    platform::ManualClock clock;
    std::unique_ptr<ClientManager> table;
};

} // namespace

TEST_F(ClientManagerTest, EmitsOnlyWhenSomethingChanged)
{
    struct Case
    {
        const char *name;
        std::function<void(ClientManager &)> setup;
        std::function<void(ClientManager &)> action;
        QStringList expected;
    };
    const auto none = [](ClientManager &) {};
    const auto withEntries = [](ClientManager &t) {
        t.addLocalClient(0x5a);
        t.addNetworkClient(0xab, kHostA);
    };
    const Case cases[] = {
        {"new local id",
         none,
         [](ClientManager &t) { t.addLocalClient(0x5a); },
         {"log: Adding local client 0x5a.", "localClientListChanged"}},
        {"new network id",
         none,
         [](ClientManager &t) { t.addNetworkClient(0xab, kHostA); },
         {"log: Add client 0xab on 10.0.0.1.", "clientListChanged"}},
        {"hex is lower case without padding",
         none,
         [](ClientManager &t) { t.addNetworkClient(0xABCDEF01u, kHostB); },
         {"log: Add client 0xabcdef01 on 192.168.7.20.", "clientListChanged"}},
        {"local id again", withEntries, [](ClientManager &t) { t.addLocalClient(0x5a); }, {}},
        {"local add of a network id",
         withEntries,
         [](ClientManager &t) { t.addLocalClient(0xab); },
         {}},
        {"network id again from another host",
         withEntries,
         [](ClientManager &t) { t.addNetworkClient(0xab, kHostB); },
         {}},
        {"network add of a local id",
         withEntries,
         [](ClientManager &t) { t.addNetworkClient(0x5a, kHostB); },
         {}},
        {"remove a network id",
         withEntries,
         [](ClientManager &t) { t.removeNetworkClient(0xab); },
         {"clientRemoved ab", "clientListChanged"}},
        {"remove a local id",
         withEntries,
         [](ClientManager &t) { t.removeNetworkClient(0x5a); },
         {"clientRemoved 5a", "clientListChanged"}},
        {"remove an unknown id",
         withEntries,
         [](ClientManager &t) { t.removeNetworkClient(0x99); },
         {}},
        {"move a network id",
         withEntries,
         [](ClientManager &t) { t.updateHostAddress(0xab, kHostB); },
         {"clientListChanged"}},
        {"move a network id to its own host",
         withEntries,
         [](ClientManager &t) { t.updateHostAddress(0xab, kHostA); },
         {}},
        {"move an unknown id",
         withEntries,
         [](ClientManager &t) { t.updateHostAddress(0x99, kHostB); },
         {}},
        {"move a local id",
         withEntries,
         [](ClientManager &t) { t.updateHostAddress(0x5a, kHostB); },
         {}},
        {"refresh", withEntries, [](ClientManager &t) { t.updateTimestamp(0xab); }, {}},
        {"sweep with nothing stale", withEntries, [](ClientManager &t) { t.cullOldClients(); }, {}},
        {"local id 0", none, [](ClientManager &t) { t.addLocalClient(0); }, {}},
        {"network id 0", none, [](ClientManager &t) { t.addNetworkClient(0, kHostA); }, {}},
        {"local broadcast id", none, [](ClientManager &t) { t.addLocalClient(0xFFFFFFFFu); }, {}},
        {"network broadcast id",
         none,
         [](ClientManager &t) { t.addNetworkClient(0xFFFFFFFFu, kHostA); },
         {}},
    };
    for (const Case &c : cases) {
        ClientManager t(clock);
        c.setup(t);
        SignalRecorder recorder(t);
        c.action(t);
        EXPECT_EQ(recorder.events(), c.expected) << c.name;
    }
}

TEST_F(ClientManagerTest, AddingAnExistingIdChangesNeitherKindNorHost)
{
    table->addLocalClient(0x5a);
    table->addNetworkClient(0xab, kHostA);

    table->addNetworkClient(0x5a, kHostB);
    table->addLocalClient(0xab);
    table->addNetworkClient(0xab, kHostB);

    EXPECT_TRUE(table->isLocal(0x5a));
    EXPECT_TRUE(table->getHostAddress(0x5a).isNull());
    EXPECT_FALSE(table->isLocal(0xab));
    EXPECT_EQ(table->getHostAddress(0xab), kHostA);
    EXPECT_EQ(table->getClientList(LocalClients), ids({0x5a}));
    EXPECT_EQ(table->getClientList(RemoteClients), ids({0xab}));
}

TEST_F(ClientManagerTest, AddingAnExistingIdDoesNotRefreshIt)
{
    table->addNetworkClient(0xab, kHostA);
    clock.advance(4s);
    table->addNetworkClient(0xab, kHostA);
    clock.advance(2s);
    table->cullOldClients();
    EXPECT_THAT(table->getClientList(), IsEmpty());
}

TEST_F(ClientManagerTest, HostMovesOnlyForNetworkEntries)
{
    table->addLocalClient(0x5a);
    table->addNetworkClient(0xab, kHostA);

    table->updateHostAddress(0xab, kHostB);
    table->updateHostAddress(0x5a, kHostB);
    table->updateHostAddress(0x99, kHostB);

    EXPECT_EQ(table->getHostAddress(0xab), kHostB);
    EXPECT_TRUE(table->getHostAddress(0x5a).isNull());
    EXPECT_TRUE(table->getHostAddress(0x99).isNull());
    EXPECT_EQ(table->getClientList(), ids({0x5a, 0xab}));
}

TEST_F(ClientManagerTest, RefreshOfAnUnknownIdCreatesNoEntry)
{
    table->updateTimestamp(0x99);
    EXPECT_THAT(table->getClientList(), IsEmpty());
    EXPECT_FALSE(table->isLocal(0x99));
}

TEST_F(ClientManagerTest, ListsAreAscendingAndSelectedByType)
{
    // Added out of order, with ids above 0x7fffffff to catch signed ordering.
    table->addNetworkClient(0xFFFFFFFEu, kHostA);
    table->addLocalClient(0x300);
    table->addNetworkClient(0x40, kHostB);
    table->addNetworkClient(0x80000000u, kHostA);
    table->addLocalClient(0x5);
    table->addNetworkClient(0x7, kHostA);
    table->addLocalClient(0x90000000u);

    struct Case
    {
        const char *name;
        int type;
        QList<quint32> expected;
    };
    const QList<quint32> local = ids({0x5, 0x300, 0x90000000u});
    const QList<quint32> remote = ids({0x7, 0x40, 0x80000000u, 0xFFFFFFFEu});
    const QList<quint32> all = ids({0x5, 0x7, 0x40, 0x300, 0x80000000u, 0x90000000u, 0xFFFFFFFEu});
    const Case cases[] = {
        {"local", LocalClients, local},     {"not local", RemoteClients, remote},
        {"all", AllClients, all},           {"0 selects not local", 0, remote},
        {"7 selects not local", 7, remote}, {"-1 selects not local", -1, remote},
    };
    for (const Case &c : cases)
        EXPECT_EQ(table->getClientList(c.type), c.expected) << c.name;
    EXPECT_EQ(table->getClientList(), all) << "default argument";

    EXPECT_TRUE(table->anyLocalClients());
    EXPECT_TRUE(table->anyRemoteClients());
    EXPECT_EQ(table->getAnyLocalClientId(), 0x5u);
    EXPECT_EQ(table->getAnyRemoteClientId(), 0x7u);
}

TEST_F(ClientManagerTest, EmptyTableAnswersNothing)
{
    EXPECT_THAT(table->getClientList(), IsEmpty());
    EXPECT_FALSE(table->anyLocalClients());
    EXPECT_FALSE(table->anyRemoteClients());
    EXPECT_EQ(table->getAnyLocalClientId(), 0u);
    EXPECT_EQ(table->getAnyRemoteClientId(), 0u);
    EXPECT_FALSE(table->isLocal(0x5));
    EXPECT_TRUE(table->getHostAddress(0x5).isNull());
}

TEST_F(ClientManagerTest, OnlyOneKindPresent)
{
    table->addNetworkClient(0x7, kHostA);
    EXPECT_FALSE(table->anyLocalClients());
    EXPECT_EQ(table->getAnyLocalClientId(), 0u);
    EXPECT_TRUE(table->anyRemoteClients());

    table->removeNetworkClient(0x7);
    table->addLocalClient(0x9);
    EXPECT_TRUE(table->anyLocalClients());
    EXPECT_FALSE(table->anyRemoteClients());
    EXPECT_EQ(table->getAnyRemoteClientId(), 0u);
}

TEST_F(ClientManagerTest, SweepRemovesEntriesOlderThanFiveSeconds)
{
    struct Case
    {
        const char *name;
        std::chrono::milliseconds age;
        bool removed;
    };
    const Case cases[] = {
        {"4.9 s", 4900ms, false},
        {"exactly 5 s is not older than the cut-off", 5000ms, false},
        {"5.1 s", 5100ms, true},
        {"an hour", 3600s, true},
    };
    for (const Case &c : cases) {
        ClientManager t(clock);
        t.addNetworkClient(0xab, kHostA);
        t.addLocalClient(0x5a);
        clock.advance(c.age);
        SignalRecorder recorder(t);
        t.cullOldClients();
        if (c.removed) {
            EXPECT_THAT(t.getClientList(), IsEmpty()) << c.name;
            // Local clients age out exactly like network clients, ascending;
            // the list has changed once, however many went.
            EXPECT_EQ(
                recorder.events(),
                QStringList({"log: Timing Out client 5a", "clientRemoved 5a",
                             "log: Timing Out client ab", "clientRemoved ab", "clientListChanged"}))
                << c.name;
        } else {
            EXPECT_EQ(t.getClientList(), ids({0x5a, 0xab})) << c.name;
            EXPECT_THAT(recorder.events(), IsEmpty()) << c.name;
        }
    }
}

TEST_F(ClientManagerTest, SweepOfManyIdsRemovesThemAllWithOneListChange)
{
    constexpr int kExpired = 2000;
    QVector<quint32> batch;
    for (int i = 0; i < kExpired; ++i)
        batch.append(0x1000 + quint32(i));
    table->learnClients(batch, false, kHostA);
    clock.advance(3s);
    table->addNetworkClient(0x10, kHostB);
    clock.advance(3s);

    int listChanges = 0;
    int removals = 0;
    int entriesSeenAtFirstChange = -1;
    QObject::connect(table.get(), &ClientManager::clientListChanged, table.get(), [&] {
        if (listChanges++ == 0)
            entriesSeenAtFirstChange = table->getClientList().size();
    });
    QObject::connect(table.get(), &ClientManager::clientRemoved, table.get(),
                     [&](quint32) { ++removals; });

    table->cullOldClients();

    EXPECT_EQ(listChanges, 1);
    EXPECT_EQ(removals, kExpired);
    EXPECT_EQ(entriesSeenAtFirstChange, 1) << "the change is announced once every id has gone";
    EXPECT_EQ(table->getClientList(), ids({0x10}));
}

TEST_F(ClientManagerTest, RefreshRestartsTheAge)
{
    table->addNetworkClient(0xab, kHostA);
    table->addLocalClient(0x5a);
    table->addNetworkClient(0xcd, kHostB);
    clock.advance(4s);
    table->updateTimestamp(0xab);
    table->updateTimestamp(0x5a);
    clock.advance(2s);
    table->cullOldClients();
    EXPECT_EQ(table->getClientList(), ids({0x5a, 0xab}));

    clock.advance(3100ms);
    table->cullOldClients();
    EXPECT_THAT(table->getClientList(), IsEmpty());
}

TEST_F(ClientManagerTest, SweepTimerRunsWithoutBeingCalled)
{
    table->addNetworkClient(0xab, kHostA);
    clock.advance(6s);
    EXPECT_TRUE(testsupport::waitUntil([&] { return table->getClientList().isEmpty(); }, 5s));
}

TEST_F(ClientManagerTest, SweptLocalIdStaysLocalForTenFurtherLocalIds)
{
    table->addLocalClient(0x100);
    clock.advance(6s);
    table->cullOldClients();
    ASSERT_THAT(table->getClientList(), IsEmpty());
    EXPECT_TRUE(table->isLocal(0x100));

    for (quint32 id = 1; id <= 9; ++id)
        addAndDropLocal(id);
    EXPECT_TRUE(table->isLocal(0x100)) << "after nine further ids";

    addAndDropLocal(10);
    EXPECT_FALSE(table->isLocal(0x100)) << "after ten further ids";
    for (quint32 id = 1; id <= 10; ++id)
        EXPECT_TRUE(table->isLocal(id)) << "id " << id;
}

TEST_F(ClientManagerTest, AskingIsLocalDoesNotKeepAnIdInTheCache)
{
    addAndDropLocal(0x100);
    for (quint32 id = 1; id <= 9; ++id) {
        addAndDropLocal(id);
        EXPECT_TRUE(table->isLocal(0x100));
        EXPECT_TRUE(table->isLocal(0x100));
    }
    addAndDropLocal(10);
    EXPECT_FALSE(table->isLocal(0x100));
}

TEST_F(ClientManagerTest, ReAddingACachedIdMakesItTheNewest)
{
    addAndDropLocal(0x100);
    for (quint32 id = 1; id <= 9; ++id)
        addAndDropLocal(id);

    // Re-adding an id the cache holds takes no extra place.
    addAndDropLocal(5);
    EXPECT_TRUE(table->isLocal(0x100));

    // 0x100 is the oldest of ten; adding it again moves it to the end.
    addAndDropLocal(0x100);
    addAndDropLocal(10);
    EXPECT_TRUE(table->isLocal(0x100));
    EXPECT_FALSE(table->isLocal(1)) << "the oldest entry goes instead";
    EXPECT_TRUE(table->isLocal(2));

    // Now 5 is older than 0x100: seven more ids push out 2..9 except 5.
    for (quint32 id = 11; id <= 17; ++id)
        addAndDropLocal(id);
    EXPECT_TRUE(table->isLocal(5));
    EXPECT_FALSE(table->isLocal(9));
    addAndDropLocal(18);
    EXPECT_FALSE(table->isLocal(5));
    EXPECT_TRUE(table->isLocal(0x100));
}

TEST_F(ClientManagerTest, OnlyLocalAdditionsEnterTheCache)
{
    table->addNetworkClient(0x200, kHostA);
    table->removeNetworkClient(0x200);
    EXPECT_FALSE(table->isLocal(0x200));

    // Link information from a local link counts as a local addition.
    table->learnClients({0x300}, true, QHostAddress());
    table->removeNetworkClient(0x300);
    EXPECT_TRUE(table->isLocal(0x300));
}

TEST_F(ClientManagerTest, NetworkCannotClaimARecentlyLocalId)
{
    addAndDropLocal(0x100);
    SignalRecorder recorder(*table);

    table->addNetworkClient(0x100, kHostA);
    table->learnClients({0x100, 0x200}, false, kHostA);

    EXPECT_EQ(table->getClientList(), ids({0x200}));
    EXPECT_TRUE(table->isLocal(0x100));
    EXPECT_TRUE(table->getHostAddress(0x100).isNull());
    EXPECT_EQ(recorder.events(),
              QStringList({"log: Add client 0x200 on 10.0.0.1.", "clientListChanged"}));

    // Its own announcement on a local link brings it back as it was.
    table->learnClients({0x100}, true, QHostAddress());
    EXPECT_EQ(table->getClientList(LocalClients), ids({0x100}));

    // Once ten other local ids have pushed it out, it is an id like any other.
    table->removeNetworkClient(0x100);
    for (quint32 id = 1; id <= 10; ++id)
        addAndDropLocal(id);
    table->addNetworkClient(0x100, kHostA);
    EXPECT_EQ(table->getClientList(RemoteClients), ids({0x100, 0x200}));
}

TEST_F(ClientManagerTest, LearnedBatchEmitsOneSignalAtTheEnd)
{
    table->addNetworkClient(0x10, kHostA);
    table->addLocalClient(0x20);
    SignalRecorder recorder(*table);

    table->learnClients({0x30, 0x10, 0x0, 0x40, 0xFFFFFFFFu, 0x20}, false, kHostB);

    EXPECT_EQ(recorder.events(),
              QStringList({"log: Add client 0x30 on 192.168.7.20.",
                           "log: Add client 0x40 on 192.168.7.20.", "clientListChanged"}));
    EXPECT_EQ(table->getClientList(RemoteClients), ids({0x10, 0x30, 0x40}));
    EXPECT_EQ(table->getHostAddress(0x10), kHostB) << "known network entry moves";
    EXPECT_TRUE(table->isLocal(0x20));
    EXPECT_TRUE(table->getHostAddress(0x20).isNull()) << "local entry never moves";

    recorder.clear();
    table->learnClients({0x50, 0x60, 0x20}, true, QHostAddress());
    EXPECT_EQ(recorder.events(),
              QStringList({"log: Adding local client 0x50.", "log: Adding local client 0x60.",
                           "localClientListChanged"}));

    recorder.clear();
    table->learnClients({0x10, 0x30, 0x50}, false, kHostB);
    EXPECT_THAT(recorder.events(), IsEmpty()) << "nothing new, nothing moved";
}

TEST_F(ClientManagerTest, LearnedBatchRefreshesEveryKnownId)
{
    table->addNetworkClient(0x10, kHostA);
    table->addLocalClient(0x20);
    table->addNetworkClient(0x30, kHostA);
    clock.advance(4s);
    table->learnClients({0x10, 0x20}, false, kHostA);
    clock.advance(2s);
    table->cullOldClients();
    EXPECT_EQ(table->getClientList(), ids({0x10, 0x20}));
}

TEST_F(ClientManagerTest, TableHoldsAtMostFourThousandNinetySixIds)
{
    QVector<quint32> batch;
    for (quint32 id = 1; id <= quint32(ClientTable::kMaxIds); ++id)
        batch.append(id);
    table->learnClients(batch, false, kHostA);
    ASSERT_EQ(table->getClientList().size(), ClientTable::kMaxIds);

    const auto fullWarnings = [](const MessageCapture &capture) {
        int n = 0;
        for (const QString &line : capture.warningLines()) {
            if (line.startsWith(QLatin1String("VESK: ")))
                ++n;
        }
        return n;
    };

    MessageCapture capture;
    SignalRecorder recorder(*table);
    table->addNetworkClient(0x10000, kHostA);
    table->addLocalClient(0x10001);
    table->learnClients({0x10002, 0x10003}, false, kHostA);
    table->learnClients({0x10004}, true, QHostAddress());
    EXPECT_EQ(fullWarnings(capture), 1) << capture.allLines().join('\n').toStdString();
    EXPECT_THAT(recorder.events(), IsEmpty());
    EXPECT_EQ(table->getClientList().size(), ClientTable::kMaxIds);
    EXPECT_FALSE(table->getClientList().contains(0x10000));
    EXPECT_FALSE(table->isLocal(0x10001)) << "a refused local id is not remembered";
    EXPECT_FALSE(table->isLocal(0x10004));

    // Known ids are still moved; the cap only stops growth.
    table->learnClients({0x1}, false, kHostB);
    EXPECT_EQ(table->getHostAddress(0x1), kHostB);

    clock.advance(11s);
    capture.clear();
    table->addNetworkClient(0x10005, kHostA);
    table->addNetworkClient(0x10006, kHostA);
    EXPECT_EQ(fullWarnings(capture), 1) << "warned again after the quiet period";

    table->removeNetworkClient(0x2);
    table->addNetworkClient(0x10007, kHostA);
    EXPECT_TRUE(table->getClientList().contains(0x10007)) << "room again after a removal";
}

TEST_F(ClientManagerTest, SlotsMayCallBackIntoTheTable)
{
    ClientManager t(clock, 200);
    MessageCapture capture;
    QStringList seen;
    bool addedFromSlot = false;
    const auto look = [&](const char *signal) {
        QStringList list;
        for (quint32 id : t.getClientList())
            list.append(QString::number(id, 16));
        seen.append(QStringLiteral("%1 [%2] local5a=%3 hostab=%4")
                        .arg(QLatin1String(signal), list.join(','))
                        .arg(QLatin1String(t.isLocal(0x5a) ? "true" : "false"))
                        .arg(t.getHostAddress(0xab).toString()));
    };
    QObject::connect(
        &t, &ClientManager::clientListChanged, &t,
        [&] {
            look("changed");
            if (!addedFromSlot) {
                addedFromSlot = true;
                t.addLocalClient(0x77);
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        &t, &ClientManager::clientRemoved, &t,
        [&](quint32) {
            look("removed");
            t.updateTimestamp(0x5a);
        },
        Qt::DirectConnection);
    QObject::connect(
        &t, &ClientManager::localClientListChanged, &t,
        [&] {
            look("localChanged");
            t.updateHostAddress(0xab, kHostA);
        },
        Qt::DirectConnection);
    QObject::connect(
        &t, &ClientManager::logEvent, &t, [&](const QString &) { t.getAnyRemoteClientId(); },
        Qt::DirectConnection);

    t.addNetworkClient(0xab, kHostA);
    t.addLocalClient(0x5a);
    t.learnClients({0xcd}, false, kHostA);
    t.learnClients({0x66}, true, QHostAddress());
    t.removeNetworkClient(0xcd);
    clock.advance(6s);
    t.cullOldClients();

    // A call that could not get the lock would have printed a warning.
    EXPECT_THAT(capture.warningLines(), IsEmpty());
    EXPECT_EQ(seen, QStringList({
                        // The change is visible to the slot, and its own addition re-enters.
                        "changed [ab] local5a=false hostab=10.0.0.1",
                        "localChanged [77,ab] local5a=false hostab=10.0.0.1",
                        "localChanged [5a,77,ab] local5a=true hostab=10.0.0.1",
                        "changed [5a,77,ab,cd] local5a=true hostab=10.0.0.1",
                        "localChanged [5a,66,77,ab,cd] local5a=true hostab=10.0.0.1",
                        "removed [5a,66,77,ab] local5a=true hostab=10.0.0.1",
                        "changed [5a,66,77,ab] local5a=true hostab=10.0.0.1",
                        // The sweep takes every expired entry in one pass.
                        "removed [] local5a=true hostab=",
                        "removed [] local5a=true hostab=",
                        "removed [] local5a=true hostab=",
                        "removed [] local5a=true hostab=",
                        "changed [] local5a=true hostab=",
                    }));
}

TEST_F(ClientManagerTest, FailedLockTryWarnsAndChangesNothing)
{
    GateClock gate;
    ClientManager t(gate, 20);
    t.addLocalClient(0x30);
    t.addNetworkClient(0x70, kHostA);
    // Would remove both entries if the sweep got its lock.
    gate.advance(10s);

    gate.arm();
    std::thread holder([&] { t.updateTimestamp(0x70); });
    struct Join
    {
        GateClock &gate;
        std::thread &thread;
        ~Join()
        {
            gate.release();
            if (thread.joinable())
                thread.join();
        }
    } join{gate, holder};
    ASSERT_TRUE(gate.waitUntilHeld(5s)) << "the other thread never took the write lock";

    struct Case
    {
        const char *name;
        // Returns whether the call's result is the one a failed try gives.
        std::function<bool()> call;
        QString warning;
    };
    const Case cases[] = {
        {"getClientList", [&] { return t.getClientList().isEmpty(); }, kReadLockFailure},
        {"getClientList(local)", [&] { return t.getClientList(LocalClients).isEmpty(); },
         kReadLockFailure},
        {"isLocal", [&] { return !t.isLocal(0x30); }, kReadLockFailure},
        {"getHostAddress", [&] { return t.getHostAddress(0x70).isNull(); }, kReadLockFailure},
        {"getAnyLocalClientId", [&] { return t.getAnyLocalClientId() == 0; }, kReadLockFailure},
        {"getAnyRemoteClientId", [&] { return t.getAnyRemoteClientId() == 0; }, kReadLockFailure},
        {"anyLocalClients", [&] { return !t.anyLocalClients(); }, kReadLockFailure},
        {"addLocalClient",
         [&] {
             t.addLocalClient(0x31);
             return true;
         },
         kWriteLockFailure},
        {"addNetworkClient",
         [&] {
             t.addNetworkClient(0x71, kHostA);
             return true;
         },
         kWriteLockFailure},
        {"removeNetworkClient",
         [&] {
             t.removeNetworkClient(0x70);
             return true;
         },
         kWriteLockFailure},
        {"updateTimestamp",
         [&] {
             t.updateTimestamp(0x30);
             return true;
         },
         kWriteLockFailure},
        {"updateHostAddress",
         [&] {
             t.updateHostAddress(0x70, kHostB);
             return true;
         },
         kWriteLockFailure},
        {"learnClients",
         [&] {
             t.learnClients({0x72, 0x70}, false, kHostB);
             return true;
         },
         kWriteLockFailure},
        {"cullOldClients",
         [&] {
             t.cullOldClients();
             return true;
         },
         kWriteLockFailure},
    };

    MessageCapture capture;
    SignalRecorder recorder(t);
    for (const Case &c : cases) {
        capture.clear();
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(c.call()) << c.name;
        EXPECT_LT(timer.elapsed(), 2000) << c.name << ": the short try time was not used";
        EXPECT_EQ(capture.allLines(), QStringList({c.warning})) << c.name;
    }
    EXPECT_THAT(recorder.events(), IsEmpty());

    gate.release();
    holder.join();

    capture.clear();
    EXPECT_EQ(t.getClientList(), ids({0x30, 0x70}));
    EXPECT_EQ(t.getClientList(LocalClients), ids({0x30}));
    EXPECT_EQ(t.getHostAddress(0x70), kHostA);
    EXPECT_FALSE(t.isLocal(0x31));
    EXPECT_THAT(capture.allLines(), IsEmpty()) << "the lock is free again";
    EXPECT_THAT(recorder.events(), IsEmpty());
    // The refused refresh of 0x30 left it as old as before.
    t.cullOldClients();
    EXPECT_EQ(t.getClientList(), ids({0x70}));
}

TEST(ClientInfo, StartsEmpty)
{
    const ClientInfo info(0xab);
    EXPECT_EQ(info.id(), 0xabu);
    EXPECT_TRUE(info.host().isNull());
    EXPECT_FALSE(info.lastSeen().has_value());
    EXPECT_FALSE(info.isLocal());
}

TEST(ClientInfo, TouchTakesTheClockReading)
{
    platform::ManualClock clock;
    ClientInfo info(0xab);
    info.touch(clock);
    const auto first = clock.now();
    clock.advance(3s);
    EXPECT_EQ(info.lastSeen(), first);
    info.touch(clock);
    EXPECT_EQ(info.lastSeen(), first + 3s);
}

TEST(ClientInfo, SetHostAddressReportsChangeAndPrintsWithDebug)
{
    struct Case
    {
        const char *name;
        bool debug;
        QStringList expectedLines;
    };
    const Case cases[] = {
        {"debug on", true, {"VESK: set host address to 10.0.0.1 for abc"}},
        {"debug off", false, {}},
    };
    for (const Case &c : cases) {
        DebugFlagGuard debug(c.debug);
        MessageCapture capture;
        ClientInfo info(0xABC);
        EXPECT_TRUE(info.setHostAddress(kHostA)) << c.name;
        EXPECT_EQ(info.host(), kHostA) << c.name;
        EXPECT_EQ(capture.allLines(), c.expectedLines) << c.name;

        capture.clear();
        EXPECT_FALSE(info.setHostAddress(kHostA)) << c.name;
        EXPECT_THAT(capture.allLines(), IsEmpty()) << c.name;
    }
}
