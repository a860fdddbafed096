// The connection manager: sessions opened and joined per second as the
// number of members grows (sharing kinds 0 and 2), SDT's events through the
// front class against a bare pooled post-and-handle loop, and one tick over
// 10,000 waiting retries.

#include "FigureReporter.h"

#include "acn/base/CBlockPool.h"
#include "acn/base/CObjectSync.h"
#include "acn/discovery/testing/FakeDiscovery.h"
#include "acn/sdt/CWinACNConnect.h"
#include "acn/sdt/testing/RecordingConnectNotify.h"
#include "acn/sdt/testing/RecordingDMP.h"
#include "acn/sdt/testing/RecordingSDT.h"
#include "acn/sdt/testing/ScriptedRandomSource.h"
#include "acn/sdt/testing/TestACNConnect.h"
#include "platform/MillisecondClock.h"

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>

namespace {

constexpr std::uint32_t kLeader = 0x80000001;
constexpr int kEventsPerIteration = 20000;
constexpr int kWaitingRetries = 10000;
constexpr double kRatioTarget = 0.5;

// Counts one notification kind and drops the rest.
class CountingNotify : public RecordingConnectNotify
{
public:
    void LostSequence(std::uint32_t, const CSDTSessionID &, std::uint32_t) override { ++count; }
    std::atomic<std::int64_t> count{0};
};

void waitFor(const std::atomic<std::int64_t> &counter, std::int64_t expected)
{
    while (counter.load(std::memory_order_acquire) < expected)
        std::this_thread::yield();
}

// Connect plus ConnectAccepted for members new members, fakes answering at
// once and keeping no record of the calls: what a join costs the manager.
void sessionsJoined(benchmark::State &state, std::uint32_t kind, int members)
{
    for (auto _ : state) {
        RecordingSDT sdt;
        connecttest::RecordingDMP dmp;
        sdt.recordCalls = false;
        dmp.recordCalls = false;
        stacktest::FakeDiscovery discovery;
        discovery.SetAddressState(std::int32_t(AddressState::Discovered));
        TestACNConnect manager;
        manager.Startup(nullptr, 0, &discovery, &sdt, &dmp);
        if (kind == 0)
            manager.SetSessionSharing(0, std::monostate());
        for (int m = 1; m <= members; ++m) {
            CSDTSessionID session;
            manager.Connect(kLeader, std::uint32_t(m), 1, 0, session);
            manager.ConnectAccepted(nullptr, std::uint32_t(m), session);
        }
        manager.Shutdown();
    }
    state.SetItemsProcessed(state.iterations() * members);
}

void eventsThroughFrontClass(benchmark::State &state)
{
    RecordingSDT sdt;
    connecttest::RecordingDMP dmp;
    stacktest::FakeDiscovery discovery;
    discovery.SetAddressState(std::int32_t(AddressState::Discovered));
    CountingNotify notify;
    CWinACNConnect manager;
    manager.Startup(nullptr, 0, &discovery, &sdt, &dmp);
    manager.SetDefaultNotify(&notify);
    const CSDTSessionID session(0x20, 0, 1, 1);
    std::int64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kEventsPerIteration; ++i)
            manager.LostSequence(nullptr, kLeader, session, 1);
        expected += kEventsPerIteration;
        waitFor(notify.count, expected);
    }
    manager.Shutdown();
    state.SetItemsProcessed(state.iterations() * kEventsPerIteration);
}

// The same hand-over with nothing but a pooled item and a counter. The
// worker counts by a field of the item, as every handler reads the message
// it was posted: written on the posting thread's CPU, that first read is
// part of the hand-over's cost, and a worker that never looked at its items
// (the pool frees a block without touching it) would leave it out.
class BareWorker : public CObjectSync
{
public:
    struct Item
    {
        std::uint32_t handle;
        CSDTSessionID session;
        std::uint32_t value;
    };

    BareWorker()
    {
        m_items.Init(sizeof(Item));
        m_items.Preallocate(20);
        Start(false, true, 0, -1);
    }
    ~BareWorker() override
    {
        Shutdown();
        m_items.FreeAll();
    }
    void Send(std::uint32_t handle, const CSDTSessionID &session, std::uint32_t value)
    {
        void *block = m_items.Alloc();
        auto *item = new (block) Item{handle, session, value};
        if (!Post(item))
            DiscardItem(item);
    }
    std::atomic<std::int64_t> handled{0};

protected:
    void ProcessItem(void *item) override
    {
        handled.fetch_add(static_cast<const Item *>(item)->value, std::memory_order_release);
        DiscardItem(item);
    }
    void DiscardItem(void *item) override
    {
        static_cast<Item *>(item)->~Item();
        m_items.Free(item);
    }

private:
    CBlockPool m_items;
};

void eventsBaseline(benchmark::State &state)
{
    BareWorker worker;
    const CSDTSessionID session(0x20, 0, 1, 1);
    std::int64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kEventsPerIteration; ++i)
            worker.Send(kLeader, session, 1);
        expected += kEventsPerIteration;
        waitFor(worker.handled, expected);
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerIteration);
}

// One Tick over retries none of which is due yet: the scan itself.
void tickWithWaitingRetries(benchmark::State &state)
{
    RecordingSDT sdt;
    connecttest::RecordingDMP dmp;
    stacktest::FakeDiscovery discovery;
    discovery.SetAddressState(std::int32_t(AddressState::Discovered));
    ScriptedRandomSource random(0);
    TestACNConnect manager;
    manager.SetRandomSource(&random);
    manager.Startup(nullptr, 0, &discovery, &sdt, &dmp);
    manager.SetSessionSharing(0, std::monostate());
    for (int m = 1; m <= kWaitingRetries; ++m) {
        CSDTSessionID session;
        manager.Connect(kLeader, std::uint32_t(m), 1, 0, session);
        manager.ConnectFailed(nullptr, std::uint32_t(m), session, 12, 0);
    }
    if (manager.TakeSnapshot().retries.size() != std::size_t(kWaitingRetries))
        state.SkipWithError("retries were not queued");
    sdt.TakeCalls();
    for (auto _ : state)
        manager.Tick();
    manager.Shutdown();
    state.SetItemsProcessed(state.iterations());
}

class ConnectReporter : public vesk::bench::FigureReporter
{
public:
    ConnectReporter() : FigureReporter("items/s") {}

protected:
    void printComparisons(std::ostream &out) override
    {
        // A tick under 1 ms is more than 1000 ticks per second.
        const std::string name = "acn_connect/tick_10000_retries";
        if (const double *ticks = figure(name))
            verdict().figure(out, name + " ticks", *ticks, "ticks/s", 1000.0);
        else
            verdict().failed(out, name + " ticks", "no figure");
    }
};

} // namespace

int main(int argc, char **argv)
{
    vesk::bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Retries are due relative to a clock nobody moves here.
    platform::ManualClock clock;
    platform::MillisecondClock::setSource(&clock);

    ConnectReporter reporter;
    for (std::uint32_t kind : {0u, 2u}) {
        for (int members : {100, 1000, 10000}) {
            const std::string name = "acn_connect/sessions_joined/kind_" + std::to_string(kind) +
                                     "/" + std::to_string(members);
            benchmark::RegisterBenchmark(name.c_str(), sessionsJoined, kind, members)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    reporter.compare("acn_connect/sessions_joined/kind_0/10000_vs_100",
                     "acn_connect/sessions_joined/kind_0/10000",
                     "acn_connect/sessions_joined/kind_0/100", kRatioTarget);
    reporter.compare("acn_connect/sessions_joined/kind_2/10000_vs_100",
                     "acn_connect/sessions_joined/kind_2/10000",
                     "acn_connect/sessions_joined/kind_2/100", kRatioTarget);
    benchmark::RegisterBenchmark("acn_connect/events/front_class", eventsThroughFrontClass)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("acn_connect/events/baseline", eventsBaseline)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    reporter.compare("acn_connect/events", "acn_connect/events/front_class",
                     "acn_connect/events/baseline", kRatioTarget);
    benchmark::RegisterBenchmark("acn_connect/tick_10000_retries", tickWithWaitingRetries)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    platform::MillisecondClock::setSource(nullptr);
    return reporter.exitCode();
}
