// Alloc + Free pairs per second from a CBlockPool for 64-byte blocks, log
// records and 1500-byte receive buffers, on 1 and 8 threads sharing one
// pool, against new/delete of a char array and a shared_ptr made as
// make_shared does (one allocation), of a default-initialised array of the
// same size, measured in the same run. Each pair touches its block
// once, so no variant can be optimised away.
//
// Each figure is printed as "<name>: <value> pairs/s", and each comparison
// as "<size>/<threads> vs <baseline> ratio: <pool / baseline> (target t)":
// on 1 thread at least 1.0 against make_shared and 0.5 against new/delete;
// on 8 threads at least 0.5 against new/delete (make_shared reported only).
// One thread's pairs are counted per second of its own CPU time: on a busy
// machine the wall clock mostly measures how long the thread waited for a
// CPU, which differs from case to case by far more than the cases differ.
// Eight threads are counted per second of wall-clock time, as their sharing
// of the pool is what they measure.
//
// A thread that works three pools in turn (a proxy taking a message, a log
// record and a buffer) finds its magazine through the same cache as one
// that keeps to one pool: "64B/1_thread three pools vs one pool" holds it
// to half of a single pool's pairs.

#include "acn/base/CBlockPool.h"
#include "acn/base/Win_CDLInterface.h"

#include "FigureReporter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace {

constexpr std::size_t kSmall = 64;
constexpr std::size_t kRecord = sizeof(Win_CDLInterface::LogRecord);
constexpr std::size_t kBuffer = 1500;
constexpr double kThreePoolsTarget = 0.5;

template <std::size_t Size, int Which = 0>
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
void threePools(benchmark::State &state)
{
    CBlockPool *pools[] = {&sharedPool<Size, 1>(), &sharedPool<Size, 2>(), &sharedPool<Size, 3>()};
    std::size_t next = 0;
    for (auto _ : state) {
        CBlockPool &pool = *pools[next];
        next = next == 2 ? 0 : next + 1;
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

// Leaves what it makes default-initialised, as new char[Size] and the pool
// leave their bytes alone: make_shared would zero the whole array, work the
// other variants never do, which flatters the pool most at 1500 bytes.
template <typename T>
struct DefaultInitAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = DefaultInitAllocator<U>;
    };

    DefaultInitAllocator() = default;
    template <typename U>
    DefaultInitAllocator(const DefaultInitAllocator<U> &)
    {
    }

    template <typename U>
    void construct(U *where)
    {
        ::new (static_cast<void *>(where)) U;
    }
    template <typename U, typename... Args>
    void construct(U *where, Args &&...args)
    {
        ::new (static_cast<void *>(where)) U(std::forward<Args>(args)...);
    }
};

template <std::size_t Size>
void makeShared(benchmark::State &state)
{
    using Block = std::array<char, Size>;
    for (auto _ : state) {
        auto block = std::allocate_shared<Block>(DefaultInitAllocator<Block>());
        (*block)[Size - 1] = 1;
        benchmark::DoNotOptimize(block.get());
    }
    state.SetItemsProcessed(state.iterations());
}

// Each pool case against the baselines of its size and thread count.
class PoolReporter : public vesk::bench::FigureReporter
{
public:
    PoolReporter()
        : FigureReporter("pairs/s")
    {
    }

protected:
    void printComparisons(std::ostream &out) override
    {
        // Names are block_pool/<size>/<kind>/threads:<n>.
        std::map<std::string, std::map<std::string, std::string>> groups;
        for (const std::string &name : caseNames()) {
            const auto kindStart = name.find('/', name.find('/') + 1);
            const auto kindEnd = name.find('/', kindStart + 1);
            const std::string size = name.substr(0, kindStart);
            const std::string kind = name.substr(kindStart + 1, kindEnd - kindStart - 1);
            const std::string threads = name.substr(name.rfind(':') + 1);
            groups[size + "/" + threads + "_thread" + (threads == "1" ? "" : "s")][kind] = name;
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
                std::optional<double> target;
            } baselines[] = {{"make_shared", single ? std::optional<double>(1.0) : std::nullopt},
                             {"new_delete", 0.5}};
            for (const auto &baseline : baselines) {
                const auto it = kinds.find(baseline.kind);
                printRatio(out, group.first + " vs " + baseline.kind, pool->second,
                           it == kinds.end() ? group.first + "/" + baseline.kind : it->second, baseline.target);
            }
            const auto three = kinds.find("three_pools");
            if (three != kinds.end())
                printRatio(out, group.first + " three pools vs one pool", three->second, pool->second,
                           kThreePoolsTarget);
        }
    }
};

template <std::size_t Size>
void registerSize(const std::string &label)
{
    const std::string base = "block_pool/" + label + "/";
    for (int threads : {1, 8}) {
        for (const auto &kind : {std::make_pair("pool", pooled<Size>), std::make_pair("new_delete", newDelete<Size>),
                                 std::make_pair("make_shared", makeShared<Size>)}) {
            auto *registered = benchmark::RegisterBenchmark((base + kind.first).c_str(), kind.second)->Threads(threads);
            if (threads > 1)
                registered->UseRealTime();
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    vesk::bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerSize<kSmall>("64B");
    benchmark::RegisterBenchmark("block_pool/64B/three_pools", threePools<kSmall>)->Threads(1);
    registerSize<kRecord>("log_record_" + std::to_string(kRecord) + "B");
    registerSize<kBuffer>("1500B");
    PoolReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.exitCode();
}
