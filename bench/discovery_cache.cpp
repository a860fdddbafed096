// Discovery's cache under the calls SDT makes for every received packet:
// RefreshRemoteComponent calls/s on 10,000 remote components, alone and
// while four threads look CIDs up, against FindHandleByCID calls/s on the
// same cache in the same run; and how long a steady-state tick's expiry pass
// holds the exclusive lock at 1,000, 10,000 and 50,000 remote components.
//
// The refresh and find cases count their calls per second of the calling
// thread's own time: the wall clock less the time it waited for a CPU (see
// TimeBatches).
//
// Figures: "<name>: <value> calls/s" (passes/s for the expiry pass), then
//   refresh vs find ratio: <refresh alone / find>            (target 0.5)
//   refresh with 4 readers vs find ratio: <.. / find>        (target 0.4)
//   expiry 10000: <passes/s> (target 200, i.e. under 5 ms a pass)
//   expiry 50000 vs 10000 ratio: <50k passes/s / 10k>        (target 1/6,
//     i.e. a pass over 50,000 takes at most six times one over 10,000)

#include "acn/base/CDLInterface.h"
#include "acn/discovery/CWinDiscovery.h"
#include "acn/sockets/CAsyncSocketServ.h"
#include "acn/sockets/testing/LoopbackInterfaceSource.h"

#include "FigureReporter.h"
#include "SilentChannel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRemotes = 10000;

class QuietLog : public CDLInterface
{
public:
    void Log(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, const char *, ...) override {}
    void Stop() override {}
    void Output(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, const char *) override {}
    bool Start(std::int32_t, std::int32_t) override { return true; }
};

std::string Cid(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "5A4E1C2B-%04X-4000-8000-%012X", (n >> 16) & 0xFFFF, n);
    return text;
}

// A started discovery on one fake interface (10.0.0.1/8) holding count
// remote components, one DMP address each.
class Cache
{
public:
    explicit Cache(int count)
    {
        platform::netif::NetInterface fake;
        fake.name = "bench0";
        fake.ifindex = 4242;
        fake.addresses.push_back({0x0A000001, 0xFF000000});
        platform::netif::NetInterfaceTable table;
        table.interfaces.push_back(fake);
        table.defaultIfindex = fake.ifindex;
        AsyncSocketServOptions socketOptions;
        socketOptions.interfaces = std::make_shared<FixedInterfaceSource>(table);
        socketOptions.threadCount = 0;
        m_sockets = std::make_unique<CAsyncSocketServ>(socketOptions);
        m_sockets->Startup(0);
        DiscoveryOptions options;
        options.channel = std::make_shared<SilentChannel>();
        options.maxRemoteEntries = static_cast<std::uint32_t>(count) + 1;
        discovery = std::make_unique<CWinDiscovery>(options);
        discovery->Startup(&m_log, 0, m_sockets.get(), nullptr, 0, "ACN-DEFAULT", DiscoveryMode::Passive, false, 0,
                           -1);
        for (int n = 0; n < count; ++n) {
            const std::string address = "10." + std::to_string((n >> 16) & 0xFF) + "." +
                                        std::to_string((n >> 8) & 0xFF) + "." + std::to_string(n & 0xFF) + ":5568";
            cids.emplace_back(Cid(n));
            discovery->EngineForTesting().ParseReceivedList("(cid=" + Cid(n) + "),(csl-esta.dmp=esta.sdt/" + address +
                                                            ";esta.dmp/d)");
        }
    }
    ~Cache()
    {
        discovery->Shutdown();
        m_sockets->Shutdown();
    }

    std::unique_ptr<CWinDiscovery> discovery;
    std::vector<CID> cids;

private:
    QuietLog m_log;
    std::unique_ptr<CAsyncSocketServ> m_sockets;
};

Cache &SharedCache()
{
    static Cache cache(kRemotes);
    return cache;
}

// The calls of one timed iteration.
constexpr int kBatch = 1000;

// Nanoseconds this thread has waited on a run queue for a CPU, from the
// scheduler's own account; -1 when the kernel keeps none.
std::int64_t RunQueueWaitNs()
{
    std::FILE *file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file)
        return -1;
    unsigned long long onCpu = 0;
    unsigned long long waiting = 0;
    const int read = std::fscanf(file, "%llu %llu", &onCpu, &waiting);
    std::fclose(file);
    return read == 2 ? static_cast<std::int64_t>(waiting) : -1;
}

// Times each batch of calls by the wall clock less the time the thread
// stood on a run queue. A machine running other work (and the readers
// beside the refresher) takes a share of the CPUs that changes from moment
// to moment and case to case; what is left is the calls' own time,
// including any time spent sleeping on a lock, which is what a refresh
// under readers must not do.
template <typename Call>
void TimeBatches(benchmark::State &state, Call call)
{
    for (auto _ : state) {
        const std::int64_t waitBefore = RunQueueWaitNs();
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < kBatch; ++n)
            call();
        const auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::int64_t waitAfter = RunQueueWaitNs();
        const double waited = waitBefore >= 0 && waitAfter >= waitBefore ? double(waitAfter - waitBefore) * 1e-9 : 0;
        state.SetIterationTime(std::max(wall - waited, 1e-9));
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void Refresh(benchmark::State &state, int readers)
{
    Cache &cache = SharedCache();
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            std::size_t i = static_cast<std::size_t>(r) * 997;
            std::uint32_t handle = 0;
            while (running.load(std::memory_order_relaxed))
                cache.discovery->FindHandleByCID(cache.cids[i++ % cache.cids.size()], handle);
        });
    }
    std::size_t i = 0;
    std::uint32_t handle = 0;
    TimeBatches(state, [&] {
        benchmark::DoNotOptimize(cache.discovery->RefreshRemoteComponent(cache.cids[i++ % cache.cids.size()], 0, handle));
    });
    running = false;
    for (auto &thread : threads)
        thread.join();
}

void Find(benchmark::State &state)
{
    Cache &cache = SharedCache();
    std::size_t i = 0;
    std::uint32_t handle = 0;
    TimeBatches(state, [&] {
        benchmark::DoNotOptimize(cache.discovery->FindHandleByCID(cache.cids[i++ % cache.cids.size()], handle));
    });
}

// One steady-state tick's exclusive section: every remote address was heard
// since the last tick, so none changes state.
void Expiry(benchmark::State &state, int count)
{
    Cache cache(count);
    ComponentCache &store = cache.discovery->EngineForTesting().CacheForTesting();
    std::vector<ComponentCache::TickRecord> reregister;
    std::vector<ComponentCache::TickRecord> removal;
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto &entry : store.RemoteTable())
            if (entry)
                for (AddressNode *node = entry->addresses[1].get(); node; node = node->next.get())
                    node->timers->missedTicks = 0;
        reregister.clear();
        removal.clear();
        state.ResumeTiming();
        cache.discovery->CacheLock().WriteLock(-1);
        store.ExpiryPass(true, reregister, removal);
        store.ExpiryPass(false, reregister, removal);
        cache.discovery->CacheLock().WriteUnlock();
    }
    state.SetItemsProcessed(state.iterations());
}

class CacheReporter : public vesk::bench::FigureReporter
{
public:
    CacheReporter() : FigureReporter("calls/s") {}

protected:
    void printComparisons(std::ostream &out) override
    {
        if (const double *passes = figure("discovery_cache/expiry/10000"))
            verdict().figure(out, "expiry 10000", *passes, "passes/s", 200.0);
    }
};

} // namespace

int main(int argc, char **argv)
{
    vesk::bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CacheReporter reporter;
    benchmark::RegisterBenchmark("discovery_cache/refresh", Refresh, 0)->UseManualTime();
    benchmark::RegisterBenchmark("discovery_cache/refresh_4_readers", Refresh, 4)->UseManualTime();
    benchmark::RegisterBenchmark("discovery_cache/find", Find)->UseManualTime();
    for (int count : {1000, 10000, 50000})
        benchmark::RegisterBenchmark(("discovery_cache/expiry/" + std::to_string(count)).c_str(), Expiry, count)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    reporter.compare("refresh vs find", "discovery_cache/refresh", "discovery_cache/find", 0.5);
    reporter.compare("refresh with 4 readers vs find", "discovery_cache/refresh_4_readers", "discovery_cache/find",
                     0.4);
    reporter.compare("expiry 50000 vs 10000", "discovery_cache/expiry/50000", "discovery_cache/expiry/10000",
                     1.0 / 6.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.exitCode();
}
