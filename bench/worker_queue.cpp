// Items per second from Post to ProcessItem through a CObjectSync worker,
// with items taken from and returned to a CBlockPool as the stack's front
// classes do, for 1 and 8 producers, in batch mode and in per-item mode with
// the worker's lock. The baseline in the same run is the plain worker: one
// mutex, a condition variable and a deque, one std::make_unique item per
// post (in the locked mode it also takes a std::shared_mutex around each
// item, the work the lock stands for).
//
// Each figure is printed as "<name>: <value> items/s" (the median of the
// repetitions), and each pair as
// "<mode>/<producers> ratio: <pooled / baseline> (target 0.8)".

#include "acn/base/CBlockPool.h"
#include "acn/base/CObjectSync.h"

#include "FigureReporter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kItemsPerProducer = 20000;
constexpr double kRatioTarget = 0.8;

// What a front class posts: a small message copied from the callback's
// arguments.
struct Message
{
    std::uint32_t kind;
    std::uint32_t handle;
    std::uint64_t payload[6];
};

// Waits (spinning politely) until the worker has handled count items.
void waitFor(const std::atomic<std::int64_t> &handled, std::int64_t count)
{
    while (handled.load(std::memory_order_acquire) < count)
        std::this_thread::yield();
}

class PooledWorker : public CObjectSync
{
public:
    explicit PooledWorker(bool perItemWithLock)
    {
        m_pool.Init(sizeof(Message));
        m_pool.Preallocate(20);
        Start(perItemWithLock, perItemWithLock, 0, -1);
    }
    ~PooledWorker() override { Shutdown(); }

    bool Send(std::uint32_t n)
    {
        void *block = m_pool.Alloc();
        if (!block)
            return false;
        auto *message = new (block) Message{1, n, {n, n, n, n, n, n}};
        if (Post(message))
            return true;
        m_pool.Free(block);
        return false;
    }

    std::atomic<std::int64_t> handled{0};
    std::uint64_t checksum = 0;

protected:
    void ProcessItem(void *item) override
    {
        auto *message = static_cast<Message *>(item);
        checksum += message->payload[5];
        m_pool.Free(message);
        handled.fetch_add(1, std::memory_order_release);
    }
    void DiscardItem(void *item) override
    {
        m_pool.Free(item);
        handled.fetch_add(1, std::memory_order_release);
    }

private:
    CBlockPool m_pool;
};

class PlainWorker
{
public:
    explicit PlainWorker(bool withLock) : m_withLock(withLock), m_thread([this] { run(); }) {}
    ~PlainWorker()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_ready.notify_one();
        m_thread.join();
    }

    bool Send(std::uint32_t n)
    {
        auto message = std::make_unique<Message>(Message{1, n, {n, n, n, n, n, n}});
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_queue.push_back(std::move(message));
        }
        m_ready.notify_one();
        return true;
    }

    std::atomic<std::int64_t> handled{0};
    std::uint64_t checksum = 0;

private:
    void run()
    {
        for (;;) {
            std::unique_ptr<Message> message;
            {
                std::unique_lock<std::mutex> guard(m_mutex);
                m_ready.wait(guard, [this] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                message = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (m_withLock) {
                std::unique_lock<std::shared_mutex> engine(m_engineLock);
                checksum += message->payload[5];
            } else {
                checksum += message->payload[5];
            }
            handled.fetch_add(1, std::memory_order_release);
        }
    }

    bool m_withLock;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::unique_ptr<Message>> m_queue;
    bool m_stop = false;
    std::shared_mutex m_engineLock;
    std::thread m_thread;
};

// One iteration: every producer posts its items, and the clock stops when
// the worker has handled the last of them.
template <typename Worker>
void run(benchmark::State &state, bool locked, int producers)
{
    Worker worker(locked);
    std::int64_t expected = 0;
    std::int64_t refused = 0;
    for (auto _ : state) {
        std::atomic<std::int64_t> refusedNow{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&worker, &refusedNow] {
                for (int i = 0; i < kItemsPerProducer; ++i) {
                    if (!worker.Send(static_cast<std::uint32_t>(i)))
                        ++refusedNow;
                }
            });
        }
        for (auto &thread : threads)
            thread.join();
        expected += std::int64_t{producers} * kItemsPerProducer - refusedNow.load();
        refused += refusedNow.load();
        waitFor(worker.handled, expected);
    }
    if (refused != 0)
        state.SkipWithError("posts were refused");
    state.SetItemsProcessed(state.iterations() * producers * kItemsPerProducer);
}

} // namespace

int main(int argc, char **argv)
{
    vesk::bench::initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    vesk::bench::FigureReporter reporter("items/s");
    for (bool locked : {false, true}) {
        for (int producers : {1, 8}) {
            const std::string base = std::string("worker_queue/") + (locked ? "per_item_lock" : "batch") + "/"
                                     + std::to_string(producers) + "_producer" + (producers > 1 ? "s" : "");
            benchmark::RegisterBenchmark((base + "/pooled").c_str(), run<PooledWorker>, locked, producers)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((base + "/baseline").c_str(), run<PlainWorker>, locked, producers)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            reporter.compare(base, base + "/pooled", base + "/baseline", kRatioTarget);
        }
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.exitCode();
}
