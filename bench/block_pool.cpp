// Alloc + Free pairs per second from a CBlockPool for 64-byte blocks, log
// records and 1500-byte receive buffers, on 1 and 8 threads sharing one
// pool, against new/delete of a char array and std::make_shared of an array
// of the same size, measured in the same run. Each pair touches its block
// once, so no variant can be optimised away.
//
// Each figure is printed as "<name>: <value> pairs/s", and each comparison
// as "<size>/<threads> vs <baseline> ratio: <pool / baseline> (target ...)":
// on 1 thread at least 1.0 against make_shared and 0.5 against new/delete;
// on 8 threads reported only.

#include "acn/base/CBlockPool.h"
#include "acn/base/Win_CDLInterface.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kSmall = 64;
constexpr std::size_t kRecord = sizeof(Win_CDLInterface::LogRecord);
constexpr std::size_t kBuffer = 1500;

template <std::size_t Size>
CBlockPool &sharedPool()
{
    static CBlockPool pool;
    static const bool ready = [] {
        pool.Init(Size);
        pool.Preallocate(64);
        return true;
    }();
    (void)ready;
    return pool;
}

template <std::size_t Size>
void pooled(benchmark::State &state)
{
    CBlockPool &pool = sharedPool<Size>();
    for (auto _ : state) {
        void *block = pool.Alloc();
        static_cast<char *>(block)[Size - 1] = 1;
        benchmark::DoNotOptimize(block);
        pool.Free(block);
    }
    state.SetItemsProcessed(state.iterations());
}

template <std::size_t Size>
void newDelete(benchmark::State &state)
{
    for (auto _ : state) {
        char *block = new char[Size];
        block[Size - 1] = 1;
        benchmark::DoNotOptimize(block);
        delete[] block;
    }
    state.SetItemsProcessed(state.iterations());
}

template <std::size_t Size>
void makeShared(benchmark::State &state)
{
    for (auto _ : state) {
        auto block = std::make_shared<std::array<char, Size>>();
        (*block)[Size - 1] = 1;
        benchmark::DoNotOptimize(block.get());
    }
    state.SetItemsProcessed(state.iterations());
}

class FigureReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the median stands for the case.
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median)
                continue;
            const auto it = run.counters.find("items_per_second");
            if (it == run.counters.end())
                continue;
            const std::string name = run.run_name.str();
            if (median || m_medians.count(name) == 0) {
                if (m_figures.count(name) == 0)
                    m_order.push_back(name);
                m_figures[name] = it->second.value;
            }
            if (median)
                m_medians.insert(name);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream &out = GetOutputStream();
        // Names are block_pool/<size>/<kind>/real_time/threads:<n>.
        std::map<std::string, std::map<std::string, double>> groups;
        for (const std::string &figureName : m_order) {
            const std::pair<const std::string, double> &figure = *m_figures.find(figureName);
            out << figure.first << ": " << std::llround(figure.second) << " pairs/s\n";
            const std::string &name = figure.first;
            const auto kindStart = name.find('/', name.find('/') + 1);
            const auto kindEnd = name.find('/', kindStart + 1);
            const std::string size = name.substr(0, kindStart);
            const std::string kind = name.substr(kindStart + 1, kindEnd - kindStart - 1);
            const std::string threads = name.substr(name.rfind(':') + 1);
            groups[size + "/" + threads + "_thread" + (threads == "1" ? "" : "s")][kind] = figure.second;
        }
        for (const auto &group : groups) {
            const auto &kinds = group.second;
            const auto pool = kinds.find("pool");
            if (pool == kinds.end())
                continue;
            const bool single = group.first.size() > 9 && group.first.compare(group.first.size() - 9, 9, "/1_thread") == 0;
            const struct
            {
                const char *kind;
                const char *target;
            } baselines[] = {{"make_shared", single ? ">= 1.0" : "report only"},
                             {"new_delete", single ? ">= 0.5" : "report only"}};
            for (const auto &baseline : baselines) {
                const auto it = kinds.find(baseline.kind);
                if (it == kinds.end() || it->second <= 0)
                    continue;
                out << group.first << " vs " << baseline.kind << " ratio: " << pool->second / it->second
                    << " (target " << baseline.target << ")\n";
            }
        }
        out.flush();
    }

private:
    std::vector<std::string> m_order;
    std::map<std::string, double> m_figures;
    std::set<std::string> m_medians;
};

template <std::size_t Size>
void registerSize(const std::string &label)
{
    const std::string base = "block_pool/" + label + "/";
    for (int threads : {1, 8}) {
        benchmark::RegisterBenchmark((base + "pool").c_str(), pooled<Size>)->Threads(threads)->UseRealTime();
        benchmark::RegisterBenchmark((base + "new_delete").c_str(), newDelete<Size>)->Threads(threads)->UseRealTime();
        benchmark::RegisterBenchmark((base + "make_shared").c_str(), makeShared<Size>)->Threads(threads)->UseRealTime();
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerSize<kSmall>("64B");
    registerSize<kRecord>("log_record_" + std::to_string(kRecord) + "B");
    registerSize<kBuffer>("1500B");
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
