#include "acn/base/CObjectSync.h"

#include "acn_base/StressWatchdog.h"
#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kProducers = 8;
constexpr int kItemsPerProducer = 3000;
constexpr int kItems = kProducers * kItemsPerProducer;

// Counts, per item, every way it was handed back.
class CountingWorker : public CObjectSync
{
public:
    CountingWorker() : handled(kItems) {}
    ~CountingWorker() override { Shutdown(); }

    std::vector<std::atomic<int>> handled;
    std::atomic<int> processed{0};
    std::atomic<int> discarded{0};

protected:
    void ProcessItem(void *item) override
    {
        ++handled[static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(item))];
        ++processed;
    }
    void DiscardItem(void *item) override
    {
        ++handled[static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(item))];
        ++discarded;
    }
};

void spin(std::mt19937 &random)
{
    for (unsigned n = random() % 2000; n > 0; --n)
        std::this_thread::yield();
}

} // namespace

TEST(CObjectSyncStress, PostRacingStopAndShutdownLosesNothing)
{
    StressWatchdog watchdog("CObjectSyncStress", 120s);
    CountingWorker worker;
    std::vector<std::atomic<int>> refused(kItems);
    std::atomic<int> producersLeft{kProducers};
    // Cycles started so far. Each producer posts its first item only once
    // the first cycle runs (the start latch) and its middle item only once
    // the second does, and those cycles stop only after every producer's
    // item went in: so at least two start/stop cycles meet live producers
    // whatever the scheduler does, and the second start meets what the first
    // stop left.
    std::atomic<int> started{0};
    std::atomic<int> atCheckpoint[2] = {{0}, {0}};
    std::atomic<long> posted{0};

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            std::mt19937 random(p);
            for (int i = 0; i < kItemsPerProducer; ++i) {
                const int checkpoint = i == 0 ? 0 : i == kItemsPerProducer / 2 ? 1 : -1;
                if (checkpoint >= 0)
                    testsupport::pollUntil([&] { return started.load() > checkpoint; }, 60s);
                const std::intptr_t id = p * kItemsPerProducer + i;
                if (!worker.Post(reinterpret_cast<void *>(id)))
                    ++refused[static_cast<std::size_t>(id)];
                ++posted;
                if (checkpoint >= 0)
                    ++atCheckpoint[checkpoint];
                if (random() % 64 == 0)
                    spin(random);
            }
            --producersLeft;
        });
    }

    std::mt19937 random(99);
    int overlapping = 0;
    for (int cycle = 0; producersLeft.load() > 0; ++cycle) {
        const bool useLock = random() % 2 == 0;
        const bool perItem = random() % 2 == 0;
        EXPECT_TRUE(worker.Start(useLock, perItem, 0, -1));
        const long postedAtStart = posted.load();
        ++started;
        spin(random);
        if (cycle < 2) {
            EXPECT_TRUE(testsupport::pollUntil([&] { return atCheckpoint[cycle].load() == kProducers; }, 60s))
                << "cycle " << cycle << " saw every producer's checkpoint item";
        }
        // Posts that completed between this start and the stop below raced
        // the running worker.
        overlapping += posted.load() > postedAtStart;
        if (random() % 3 == 0)
            worker.Stop(); // leaves the queue to a later Start or Shutdown
        else
            worker.Shutdown();
    }
    for (auto &producer : producers)
        producer.join();
    worker.Shutdown();

    int refusedCount = 0;
    int lost = 0;
    int twice = 0;
    for (int id = 0; id < kItems; ++id) {
        const int times = worker.handled[id].load() + refused[id].load();
        lost += times == 0;
        twice += times > 1;
        refusedCount += refused[id].load();
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(worker.processed.load() + worker.discarded.load() + refusedCount, kItems);
    EXPECT_GE(overlapping, 2) << "start/stop cycles that met live producers";
}
