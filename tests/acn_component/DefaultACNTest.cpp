#include "acn/component/CDefaultACN.h"

#include "acn/discovery/CDiscProxy.h"
#include "acn/discovery/CWinDiscovery.h"
#include "acn/dmp/CDMPProxy.h"
#include "acn/dmp/CWinDMP.h"
#include "acn/sdt/CWinACNConnect.h"
#include "acn/sdt/CWinSDT.h"
#include "acn/sdt/testing/RecordingConnectNotify.h"
#include "acn/sockets/CWinMulticastAlloc.h"
#include "acn/sockets/testing/FakeSocketServ.h"
#include "platform/MillisecondClock.h"

#include "acn_base/RecordingLog.h"
#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// What the fakes did, in the order they did it, and where they are told to
// fail ("sdt.Startup", "dmp.create", ...).
struct Journal
{
    std::mutex mutex;
    std::vector<std::string> entries;
    std::set<std::string> failAt;
    // Ticks that reached a library after its Shutdown began.
    std::atomic<int> lateTicks{0};

    bool Note(const std::string &entry)
    {
        std::lock_guard<std::mutex> guard(mutex);
        entries.push_back(entry);
        return failAt.count(entry) == 0;
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        out.swap(entries);
        return out;
    }
};

class JournalSink : public stacktest::RecordingLog
{
public:
    explicit JournalSink(Journal &journal) : m_journal(journal) {}
    bool Start(std::int32_t, std::int32_t) override
    {
        const bool ok = m_journal.Note("sink.Start");
        if (ok)
            ++running;
        return ok;
    }
    void Stop() override
    {
        m_journal.Note("sink.Stop");
        --running;
    }
    int running = 0;

private:
    Journal &m_journal;
};

class JournalSocketServ : public FakeSocketServ
{
public:
    explicit JournalSocketServ(Journal &journal)
        : FakeSocketServ({MakeNetIntf("10.1.0.1", "255.255.0.0")})
        , m_journal(journal)
    {
    }
    ~JournalSocketServ() override { m_journal.Note("sockets.delete"); }
    bool Startup(std::int32_t priority) override
    {
        return m_journal.Note("sockets.Startup") && FakeSocketServ::Startup(priority);
    }
    std::int32_t Shutdown() override
    {
        m_journal.Note("sockets.Shutdown");
        return FakeSocketServ::Shutdown();
    }
    void SetStopping() override
    {
        m_journal.Note("sockets.SetStopping");
        FakeSocketServ::SetStopping();
    }

private:
    Journal &m_journal;
};

class JournalMulticast : public CWinMulticastAlloc
{
public:
    explicit JournalMulticast(Journal &journal) : m_journal(journal) {}
    bool Init(CDLInterface *, IAsyncSocketServ *sockets, std::uint32_t scope, std::uint32_t mask) override
    {
        gotSockets = sockets;
        gotScope = scope;
        gotMask = mask;
        return m_journal.Note("multicast.Init");
    }
    void Shutdown() override { m_journal.Note("multicast.Shutdown"); }
    IAsyncSocketServ *gotSockets = nullptr;
    std::uint32_t gotScope = 1;
    std::uint32_t gotMask = 1;

private:
    Journal &m_journal;
};

class JournalDiscovery : public CWinDiscovery
{
public:
    explicit JournalDiscovery(Journal &journal) : m_journal(journal) {}
    ~JournalDiscovery() override { m_journal.Note("discovery.delete"); }
    bool Startup(CDLInterface *, std::uint32_t logContext, IAsyncSocketServ *sockets, const std::int32_t *,
                 std::int32_t interfaceCount, const char *scopes, DiscoveryMode mode, bool checkDA,
                 std::int32_t, std::int32_t lockTimeoutMs) override
    {
        gotContext = logContext;
        gotSockets = sockets;
        gotCount = interfaceCount;
        gotScopes = scopes ? scopes : "";
        gotMode = mode;
        gotCheckDA = checkDA;
        gotLockTimeout = lockTimeoutMs;
        return m_journal.Note("discovery.Startup");
    }
    void Shutdown() override
    {
        down = true;
        m_journal.Note("discovery.Shutdown");
    }
    bool RegisterNotify(IDiscoveryNotify *, std::uint32_t protocol, std::uint32_t cookie) override
    {
        return m_journal.Note("discovery.RegisterNotify " + std::to_string(protocol) + " " +
                              std::to_string(cookie));
    }
    bool ReplayCache(IDiscoveryNotify *, std::uint32_t protocol, std::uint32_t cookie) override
    {
        return m_journal.Note("discovery.ReplayCache " + std::to_string(protocol) + " " +
                              std::to_string(cookie));
    }
    void Tick() override
    {
        ++ticks;
        if (down)
            ++m_journal.lateTicks;
    }
    std::atomic<bool> down{false};

    std::atomic<int> ticks{0};
    std::uint32_t gotContext = 0;
    IAsyncSocketServ *gotSockets = nullptr;
    std::int32_t gotCount = 0;
    std::string gotScopes;
    DiscoveryMode gotMode = DiscoveryMode::FindServices;
    bool gotCheckDA = false;
    std::int32_t gotLockTimeout = 0;

private:
    Journal &m_journal;
};

class JournalSDT : public CWinSDT
{
public:
    explicit JournalSDT(Journal &journal) : m_journal(journal) {}
    ~JournalSDT() override { m_journal.Note("sdt.delete"); }
    bool Startup(CDLInterface *, std::uint32_t, IMulticastAlloc *multicast, IDiscovery *discovery,
                 IAsyncSocketServ *sockets, const std::int32_t *, std::int32_t, std::uint16_t port, std::int32_t,
                 std::int32_t, bool perItem) override
    {
        gotMulticast = multicast;
        gotDiscovery = discovery;
        gotSockets = sockets;
        gotPort = port;
        gotPerItem = perItem;
        return m_journal.Note("sdt.Startup");
    }
    void Shutdown() override
    {
        down = true;
        m_journal.Note("sdt.Shutdown");
    }
    void Tick() override
    {
        ++ticks;
        if (down)
            ++m_journal.lateTicks;
    }
    std::atomic<bool> down{false};

    std::atomic<int> ticks{0};
    IMulticastAlloc *gotMulticast = nullptr;
    IDiscovery *gotDiscovery = nullptr;
    IAsyncSocketServ *gotSockets = nullptr;
    std::uint16_t gotPort = 1;
    bool gotPerItem = true;

private:
    Journal &m_journal;
};

class JournalDMP : public CWinDMP
{
public:
    explicit JournalDMP(Journal &journal) : m_journal(journal) {}
    ~JournalDMP() override { m_journal.Note("dmp.delete"); }
    bool Startup(CDLInterface *, std::uint32_t, IDiscovery *discovery, ISDT *sdt, std::int32_t, std::int32_t,
                 bool perItemLock) override
    {
        gotDiscovery = discovery;
        gotSDT = sdt;
        gotPerItem = perItemLock;
        return m_journal.Note("dmp.Startup");
    }
    void Shutdown() override { m_journal.Note("dmp.Shutdown"); }

    IDiscovery *gotDiscovery = nullptr;
    ISDT *gotSDT = nullptr;
    bool gotPerItem = false;

private:
    Journal &m_journal;
};

class JournalConnect : public CWinACNConnect
{
public:
    explicit JournalConnect(Journal &journal) : m_journal(journal) {}
    ~JournalConnect() override { m_journal.Note("connect.delete"); }
    using CWinACNConnect::Startup;
    bool Startup(CDLInterface *, std::uint32_t, IDiscovery *discovery, ISDT *sdt, IDMP *dmp) override
    {
        gotDiscovery = discovery;
        gotSDT = sdt;
        gotDMP = dmp;
        return m_journal.Note("connect.Startup");
    }
    void Shutdown() override
    {
        down = true;
        m_journal.Note("connect.Shutdown");
    }
    void SetDefaultNotify(IACNConnectNotify *notify) override
    {
        gotDefault = notify;
        m_journal.Note("connect.SetDefaultNotify");
    }
    void ClearNotifies() override { m_journal.Note("connect.ClearNotifies"); }
    void Tick() override
    {
        ++ticks;
        if (down)
            ++m_journal.lateTicks;
    }
    std::atomic<bool> down{false};

    std::atomic<int> ticks{0};
    IDiscovery *gotDiscovery = nullptr;
    ISDT *gotSDT = nullptr;
    IDMP *gotDMP = nullptr;
    IACNConnectNotify *gotDefault = nullptr;

private:
    Journal &m_journal;
};

// A factory set whose libraries are the fakes above; "X.create" in the
// journal's failAt makes the maker of X return null.
ACNFactorySet FakeFactories(Journal &journal)
{
    ACNFactorySet set = ACNFactorySet::Production();
    auto make = [&journal](const char *name, auto build) -> decltype(build()) {
        if (!journal.Note(std::string(name) + ".create"))
            return nullptr;
        return build();
    };
    set.createSocketServ = [&journal, make]() -> IWinAsyncSocketServ * {
        return make("sockets", [&journal] { return new JournalSocketServ(journal); });
    };
    set.createMulticastAlloc = [&journal, make]() -> IWinMulticastAlloc * {
        return make("multicast", [&journal] { return new JournalMulticast(journal); });
    };
    set.deleteMulticastAlloc = [&journal](IWinMulticastAlloc *alloc) {
        journal.Note("multicast.delete");
        delete static_cast<JournalMulticast *>(alloc);
    };
    set.createDiscovery = [&journal, make]() -> IWinDiscovery * {
        return make("discovery", [&journal] { return new JournalDiscovery(journal); });
    };
    set.createSDT = [&journal, make]() -> IWinSDT * {
        return make("sdt", [&journal] { return new JournalSDT(journal); });
    };
    set.createDMP = [&journal, make]() -> IWinDMP * {
        return make("dmp", [&journal] { return new JournalDMP(journal); });
    };
    set.createACNConnect = [&journal, make]() -> IWinACNConnect * {
        return make("connect", [&journal] { return new JournalConnect(journal); });
    };
    return set;
}

const std::vector<std::string> kBringUp = {
    "sink.Start",        "sockets.create",     "sockets.Startup",
    "multicast.create",  "multicast.Init",     "discovery.create",
    "discovery.Startup", "discovery.RegisterNotify 1 7", "discovery.ReplayCache 1 7",
    "sdt.create",        "sdt.Startup",        "dmp.create",
    "dmp.Startup",       "connect.create",     "connect.Startup",
    "connect.SetDefaultNotify",
};

// The teardown that must follow when the libraries in made exist.
std::vector<std::string> Teardown(const std::set<std::string> &made, bool sinkStarted)
{
    std::vector<std::string> out;
    if (made.count("sockets"))
        out.push_back("sockets.SetStopping");
    if (made.count("connect"))
        out.push_back("connect.ClearNotifies");
    for (const char *library : {"connect", "dmp", "sdt", "discovery", "multicast", "sockets"}) {
        if (made.count(library)) {
            out.push_back(std::string(library) + ".Shutdown");
            out.push_back(std::string(library) + ".delete");
        }
    }
    if (sinkStarted)
        out.push_back("sink.Stop");
    return out;
}

class DefaultACNTest : public ::testing::Test
{
protected:
    static constexpr std::uint32_t kContext = 0x5A;

    bool StartAll(CDefaultACN &acn)
    {
        if (!acn.StartSocketLibrary(&sink, kContext, 0))
            return false;
        const std::int32_t interfaces[] = {0};
        return acn.Startup(&sink, kContext, interfaces, 1, &connectNotify, &listener, 7, 1, 0,
                           DiscoveryMode::Passive, 0, 1, "ACN-DEFAULT", 0);
    }
    bool AllNull(const CDefaultACN &acn)
    {
        return !acn.Sockets() && !acn.Multicast() && !acn.Discovery() && !acn.SDT() && !acn.DMP() &&
               !acn.Connect();
    }

    Journal journal;
    JournalSink sink{journal};
    RecordingConnectNotify connectNotify;
    CDiscProxy listener{nullptr, 0};
    const int holdersBefore = platform::MillisecondClock::resolutionHolders();
};

TEST_F(DefaultACNTest, StartsBottomUpWiresTheLibrariesAndStopsInExactReverse)
{
    CDefaultACN acn(true, FakeFactories(journal));
    ASSERT_TRUE(StartAll(acn));
    EXPECT_EQ(journal.Take(), kBringUp);
    EXPECT_TRUE(sink.Take().empty());
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), holdersBefore + 1);
    EXPECT_EQ(sink.running, 1);

    auto *multicast = static_cast<JournalMulticast *>(acn.Multicast());
    auto *discovery = static_cast<JournalDiscovery *>(acn.Discovery());
    auto *sdt = static_cast<JournalSDT *>(acn.SDT());
    auto *dmp = static_cast<JournalDMP *>(acn.DMP());
    auto *connect = static_cast<JournalConnect *>(acn.Connect());
    EXPECT_EQ(multicast->gotSockets, acn.Sockets());
    EXPECT_EQ(multicast->gotScope, 0u);
    EXPECT_EQ(multicast->gotMask, 0u);
    EXPECT_EQ(discovery->gotSockets, acn.Sockets());
    EXPECT_EQ(discovery->gotContext, kContext);
    EXPECT_EQ(discovery->gotCount, 1);
    EXPECT_EQ(discovery->gotScopes, "ACN-DEFAULT");
    EXPECT_EQ(discovery->gotMode, DiscoveryMode::Passive);
    EXPECT_TRUE(discovery->gotCheckDA);
    EXPECT_EQ(discovery->gotLockTimeout, -1);
    EXPECT_EQ(sdt->gotMulticast, acn.Multicast());
    EXPECT_EQ(sdt->gotDiscovery, acn.Discovery());
    EXPECT_EQ(sdt->gotSockets, acn.Sockets());
    EXPECT_EQ(sdt->gotPort, 0u);
    EXPECT_FALSE(sdt->gotPerItem);
    EXPECT_EQ(dmp->gotDiscovery, acn.Discovery());
    EXPECT_EQ(dmp->gotSDT, acn.SDT());
    EXPECT_TRUE(dmp->gotPerItem);
    EXPECT_EQ(connect->gotDiscovery, acn.Discovery());
    EXPECT_EQ(connect->gotSDT, acn.SDT());
    EXPECT_EQ(connect->gotDMP, acn.DMP());
    EXPECT_EQ(connect->gotDefault, &connectNotify);

    // The tick threads reach the three ticked libraries through adapters.
    EXPECT_TRUE(testsupport::pollUntil(
        [&] { return connect->ticks > 0 && sdt->ticks > 0 && discovery->ticks > 0; }));

    acn.Shutdown();
    EXPECT_EQ(journal.Take(), Teardown({"sockets", "multicast", "discovery", "sdt", "dmp", "connect"}, true));
    // The tick threads end before any ticked library goes down.
    EXPECT_EQ(journal.lateTicks, 0);
    EXPECT_TRUE(AllNull(acn));
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), holdersBefore);
    EXPECT_EQ(sink.running, 0);
    EXPECT_TRUE(acn.Flag());
}

// Each point where the bring-up can fail: the line it logs, and which
// libraries exist by then (they alone are taken down, in reverse).
struct FailurePoint
{
    const char *failAt;
    const char *text;
    std::set<std::string> made;
};

const char *const kSocketText = "CDefaultACN: Couldn't start Socket library";

const FailurePoint kFailurePoints[] = {
    {"sink.Start", kSocketText, {}},
    {"sockets.create", kSocketText, {}},
    {"sockets.Startup", kSocketText, {"sockets"}},
    {"multicast.create", "CDefaultACN: Couldn't start MulticastAlloc library", {"sockets"}},
    {"multicast.Init", "CDefaultACN: Couldn't start MulticastAlloc library", {"sockets", "multicast"}},
    {"discovery.create", "CDefaultACN: Couldn't start Discovery library", {"sockets", "multicast"}},
    {"discovery.Startup", "CDefaultACN: Couldn't start Discovery library", {"sockets", "multicast", "discovery"}},
    {"discovery.RegisterNotify 1 7", "CDefaultACN: Couldn't Register discovery callback",
     {"sockets", "multicast", "discovery"}},
    {"sdt.create", "CDefaultACN: Couldn't start SDT library", {"sockets", "multicast", "discovery"}},
    {"sdt.Startup", "CDefaultACN: Couldn't start SDT library", {"sockets", "multicast", "discovery", "sdt"}},
    {"dmp.create", "CDefaultACN: Couldn't start DMP library", {"sockets", "multicast", "discovery", "sdt"}},
    {"dmp.Startup", "CDefaultACN: Couldn't start DMP library", {"sockets", "multicast", "discovery", "sdt", "dmp"}},
    {"connect.create", "CDefaultACN: Couldn't start CACNConnect", {"sockets", "multicast", "discovery", "sdt", "dmp"}},
    {"connect.Startup", "CDefaultACN: Couldn't start CACNConnect",
     {"sockets", "multicast", "discovery", "sdt", "dmp", "connect"}},
};

TEST_F(DefaultACNTest, AFailurePartWayUndoesOnlyWhatWasStartedAndARetrySucceeds)
{
    for (const FailurePoint &point : kFailurePoints) {
        SCOPED_TRACE(point.failAt);
        journal.failAt = {point.failAt};
        {
            CDefaultACN acn(false, FakeFactories(journal));
            EXPECT_FALSE(StartAll(acn));

            std::vector<std::string> expected;
            for (const std::string &step : kBringUp) {
                expected.push_back(step);
                if (step == point.failAt)
                    break;
            }
            const bool sinkStarted = std::string(point.failAt) != "sink.Start";
            for (const std::string &step : Teardown(point.made, sinkStarted))
                expected.push_back(step);
            EXPECT_EQ(journal.Take(), expected);
            EXPECT_EQ(sink.Take(), (std::vector<stacktest::RecordingLog::Line>{{kContext, 1, 4, 1, point.text}}));
            EXPECT_TRUE(AllNull(acn));
            EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), holdersBefore);
            EXPECT_EQ(sink.running, 0);

            // The same facade starts cleanly once the fault is gone.
            journal.failAt.clear();
            ASSERT_TRUE(StartAll(acn));
            EXPECT_EQ(journal.Take(), kBringUp);
            acn.Shutdown();
            journal.Take();
            journal.failAt = {point.failAt};
            EXPECT_FALSE(StartAll(acn));
            journal.Take();
            sink.Take();
        }
        // The destructor of a facade whose start failed finds nothing to do.
        EXPECT_TRUE(journal.Take().empty());
        EXPECT_EQ(sink.running, 0);
        EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), holdersBefore);
    }
}

TEST_F(DefaultACNTest, StartupNeedsTheSocketLibraryAndDoesNotRestartARunningStack)
{
    CDefaultACN acn(false, FakeFactories(journal));
    EXPECT_FALSE(acn.Startup(&sink, kContext, nullptr, 0, nullptr, nullptr, 0, 1, 0, DiscoveryMode::Passive, 0, 1,
                             "ACN-DEFAULT", 0));
    EXPECT_TRUE(journal.Take().empty());
    EXPECT_TRUE(sink.Take().empty());

    ASSERT_TRUE(StartAll(acn));
    journal.Take();
    IWinSDT *const sdt = acn.SDT();
    EXPECT_FALSE(acn.Startup(&sink, kContext, nullptr, 0, nullptr, nullptr, 0, 1, 0, DiscoveryMode::Passive, 0, 1,
                             "ACN-DEFAULT", 0));
    EXPECT_TRUE(journal.Take().empty());
    EXPECT_EQ(acn.SDT(), sdt);

    // Starting the socket library again begins from nothing.
    ASSERT_TRUE(acn.StartSocketLibrary(&sink, kContext, 0));
    std::vector<std::string> expected =
        Teardown({"sockets", "multicast", "discovery", "sdt", "dmp", "connect"}, true);
    for (const char *step : {"sink.Start", "sockets.create", "sockets.Startup"})
        expected.push_back(step);
    EXPECT_EQ(journal.Take(), expected);
    EXPECT_EQ(sink.running, 1);
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), holdersBefore + 1);
}

TEST_F(DefaultACNTest, WithoutListenerOrDefaultNotifyNeitherIsRegistered)
{
    CDefaultACN acn(false, FakeFactories(journal));
    ASSERT_TRUE(acn.StartSocketLibrary(nullptr, 0, 0));
    ASSERT_TRUE(acn.Startup(nullptr, 0, nullptr, 0, nullptr, nullptr, 0, 1, 0, DiscoveryMode::Passive, 0, 1,
                            "ACN-DEFAULT", 0));
    for (const std::string &entry : journal.Take()) {
        EXPECT_EQ(entry.find("RegisterNotify"), std::string::npos);
        EXPECT_EQ(entry.find("ReplayCache"), std::string::npos);
        EXPECT_NE(entry, "connect.SetDefaultNotify");
        EXPECT_NE(entry, "sink.Start");
    }
}

TEST_F(DefaultACNTest, TheDestructorShutsARunningStackDown)
{
    {
        CDefaultACN acn(false, FakeFactories(journal));
        ASSERT_TRUE(StartAll(acn));
        journal.Take();
    }
    EXPECT_EQ(journal.Take(), Teardown({"sockets", "multicast", "discovery", "sdt", "dmp", "connect"}, true));
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), holdersBefore);
}

TEST_F(DefaultACNTest, ReleasingAComponentsProxiesStopsThemButLeavesTheStackRunning)
{
    CDefaultACN acn(false, FakeFactories(journal));
    ASSERT_TRUE(StartAll(acn));
    journal.Take();

    CDiscProxy *disc = acn.CreateDiscProxy(&listener, 0);
    CDMPProxy *dmp = acn.CreateDMPProxy(nullptr, nullptr, &sink, kContext, false, 0);
    ASSERT_NE(disc, nullptr);
    ASSERT_NE(dmp, nullptr);
    EXPECT_TRUE(disc->IsRunning());
    EXPECT_FALSE(dmp->IsStopped());

    acn.ReleaseComponentProxies(disc, dmp);
    EXPECT_FALSE(disc->IsRunning());
    EXPECT_TRUE(dmp->IsStopped());
    // A component may start again on the same stack: nothing was quieted.
    EXPECT_TRUE(journal.Take().empty());
    EXPECT_NE(acn.Connect(), nullptr);

    acn.ReleaseComponentProxies(nullptr, nullptr);
    acn.DeleteProxy(disc);
    acn.DeleteProxy(dmp);
    acn.DeleteProxy(static_cast<CDMPProxy *>(nullptr));
    acn.DeleteProxy(static_cast<CDiscProxy *>(nullptr));
}

TEST_F(DefaultACNTest, ProxyMakersThatFailGiveNull)
{
    ACNFactorySet factories = FakeFactories(journal);
    factories.createDMPProxy = nullptr;
    factories.createDiscProxy = [](IDiscoveryNotify *, std::int32_t) -> CDiscProxy * { return nullptr; };
    CDefaultACN acn(false, factories);
    EXPECT_EQ(acn.CreateDMPProxy(nullptr, nullptr, nullptr, 0, false, 0), nullptr);
    EXPECT_EQ(acn.CreateDiscProxy(&listener, 0), nullptr);
}

} // namespace
