#include "acn/base/CObjectSync.h"

#include "acn_base/StressWatchdog.h"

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

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            std::mt19937 random(p);
            for (int i = 0; i < kItemsPerProducer; ++i) {
                const std::intptr_t id = p * kItemsPerProducer + i;
                if (!worker.Post(reinterpret_cast<void *>(id)))
                    ++refused[static_cast<std::size_t>(id)];
                if (random() % 64 == 0)
                    spin(random);
            }
            --producersLeft;
        });
    }

    std::mt19937 random(99);
    int cycles = 0;
    // At least two cycles even when the producers finish during the first
    // (a loaded machine may keep this thread off the CPU that long), so a
    // restart always meets a queue left by a stop.
    while (producersLeft.load() > 0 || cycles < 2) {
        const bool useLock = random() % 2 == 0;
        const bool perItem = random() % 2 == 0;
        EXPECT_TRUE(worker.Start(useLock, perItem, 0, -1));
        spin(random);
        if (random() % 3 == 0)
            worker.Stop(); // leaves the queue to a later Start or Shutdown
        else
            worker.Shutdown();
        ++cycles;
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
}
