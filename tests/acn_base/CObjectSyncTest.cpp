#include "acn/base/CObjectSync.h"

#include "acn_base/Gate.h"
#include "acn_base/RecordingWorker.h"
#include "acn_base/StderrCapture.h"
#include "common/PollUntil.h"
#include "platform/MillisecondClock.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::pollUntil;

namespace {

std::vector<std::intptr_t> range(std::intptr_t first, std::intptr_t last)
{
    std::vector<std::intptr_t> out(static_cast<std::size_t>(last - first + 1));
    std::iota(out.begin(), out.end(), first);
    return out;
}

constexpr std::intptr_t kGateItem = 1000000;

} // namespace

TEST(CObjectSync, ProcessesEveryItemInPostOrderOnOneWorker)
{
    for (bool perItem : {false, true}) {
        SCOPED_TRACE(perItem ? "per item" : "batch");
        RecordingWorker worker;
        EXPECT_TRUE(worker.IsStopped());
        EXPECT_FALSE(worker.PostNumber(1)) << "no worker yet: refused";
        ASSERT_TRUE(worker.Start(false, perItem, 0));
        EXPECT_EQ(worker.GetLock(), nullptr) << "no lock asked for";
        for (std::intptr_t i = 1; i <= 1000; ++i)
            ASSERT_TRUE(worker.PostNumber(i));
        ASSERT_TRUE(pollUntil([&] { return worker.handledCount() == 1000; }));

        const auto processed = worker.processed();
        EXPECT_EQ(RecordingWorker::items(processed), range(1, 1000));
        EXPECT_TRUE(worker.discarded().empty());
        for (const auto &call : processed) {
            EXPECT_EQ(call.thread, processed.front().thread) << "item " << call.item;
            EXPECT_NE(call.thread, std::this_thread::get_id()) << "item " << call.item;
        }
    }
}

TEST(CObjectSync, StartWhileRunningChangesNothing)
{
    RecordingWorker worker;
    ASSERT_TRUE(worker.Start(false, false, 0));
    EXPECT_TRUE(worker.Start(true, true, 0, 5)) << "already running";
    EXPECT_EQ(worker.GetLock(), nullptr) << "the second Start made no lock";
    worker.PostNumber(1);
    ASSERT_TRUE(pollUntil([&] { return worker.handledCount() == 1; }));
    EXPECT_EQ(worker.processed().size(), 1u);
}

TEST(CObjectSync, StopLeavesTheQueueForShutdownWhichDiscardsInOrderOnItsCaller)
{
    for (bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "Stop, then Shutdown" : "Shutdown alone");
        RecordingWorker worker;
        Gate gate;
        worker.onProcess = [&](std::intptr_t item) {
            if (item == kGateItem)
                gate.pass();
        };
        ASSERT_TRUE(worker.Start(false, false, 0));
        worker.PostNumber(kGateItem);
        ASSERT_TRUE(gate.waitEntered());
        for (std::intptr_t i = 1; i <= 10; ++i)
            worker.PostNumber(i);
        EXPECT_EQ(worker.GetQueueLength(), 10);

        std::thread::id stopper;
        std::thread control([&] {
            stopper = std::this_thread::get_id();
            if (stopFirst)
                worker.Stop();
            else
                worker.Shutdown();
        });
        ASSERT_TRUE(pollUntil([&] { return worker.IsStopped(); }));
        EXPECT_FALSE(worker.PostNumber(11)) << "Post after Stop is refused";
        EXPECT_EQ(worker.GetQueueLength(), 0) << "reads 0 once stopped";
        gate.open();
        control.join();

        EXPECT_EQ(RecordingWorker::items(worker.processed()), std::vector<std::intptr_t>{kGateItem})
            << "the item in hand is finished";
        std::thread::id discarder = stopper;
        if (stopFirst) {
            EXPECT_TRUE(worker.discarded().empty()) << "Stop alone discards nothing queued";
            worker.Shutdown();
            discarder = std::this_thread::get_id();
        }
        const auto discarded = worker.discarded();
        EXPECT_EQ(RecordingWorker::items(discarded), range(1, 10));
        for (const auto &call : discarded)
            EXPECT_EQ(call.thread, discarder) << "item " << call.item << " discarded on Shutdown's caller";
    }
}

TEST(CObjectSync, TakesAtMostTheBatchCapacityAndDoublesItWhenFull)
{
    RecordingWorker worker;
    Gate gate;
    worker.onProcess = [&](std::intptr_t item) {
        if (item == kGateItem)
            gate.pass();
    };
    ASSERT_TRUE(worker.Start(false, false, 0));
    worker.PostNumber(kGateItem);
    ASSERT_TRUE(gate.waitEntered());
    EXPECT_EQ(worker.GetBatchCapacityForTesting(), 200u);
    for (std::intptr_t i = 1; i <= 250; ++i)
        worker.PostNumber(i);
    gate.open();
    ASSERT_TRUE(pollUntil([&] { return worker.handledCount() == 251; }));

    // What was still queued while each item was handled tells the batches
    // apart: 50 behind the first batch, none behind the second.
    const auto processed = worker.processed();
    ASSERT_EQ(processed.size(), 251u);
    for (std::size_t i = 1; i <= 250; ++i)
        EXPECT_EQ(processed[i].queueLength, i <= 200 ? 50 : 0) << "item " << processed[i].item;
    EXPECT_EQ(worker.GetBatchCapacityForTesting(), 400u) << "a full batch doubles the capacity";
}

TEST(CObjectSync, PerItemModeDiscardsAnItemWhoseLockTimesOutAndTriesTheNext)
{
    RecordingWorker worker;
    ASSERT_TRUE(worker.Start(true, true, 0, 20));
    CReadWriteLock *lock = worker.GetLock();
    ASSERT_NE(lock, nullptr);

    // A reader keeps the worker's WriteLock out. It enters on a thread of
    // its own, and the worker lets it go when the first item is discarded,
    // so the second item finds the lock free.
    std::thread([lock] { ASSERT_TRUE(lock->ReadLock()); }).join();
    worker.onDiscard = [lock](std::intptr_t item) {
        if (item == 1)
            lock->ReadUnlock();
    };
    worker.PostNumber(1);
    worker.PostNumber(2);
    ASSERT_TRUE(pollUntil([&] { return worker.handledCount() == 2; }));
    EXPECT_EQ(RecordingWorker::items(worker.discarded()), std::vector<std::intptr_t>{1});
    EXPECT_EQ(RecordingWorker::items(worker.processed()), std::vector<std::intptr_t>{2});
}

TEST(CObjectSync, BatchModeDiscardsTheWholeBatchWhenTheLockTimesOut)
{
    // The worker's lock time-out runs on the stack's clock; driven by hand
    // here, so the test decides when each attempt gives up.
    platform::ManualClock clock;
    const platform::MonotonicClock *previous = platform::MillisecondClock::setSource(&clock);

    RecordingWorker worker;
    ASSERT_TRUE(worker.Start(true, false, 0, 20));
    CReadWriteLock *lock = worker.GetLock();
    std::thread([lock] { ASSERT_TRUE(lock->ReadLock()); }).join();
    // Letting the reader go at the batch's first discard would let the next
    // item in if the worker tried the lock per item.
    worker.onDiscard = [lock](std::intptr_t item) {
        if (item == 2)
            lock->ReadUnlock();
    };

    worker.PostNumber(1);
    ASSERT_TRUE(pollUntil([&] { return lock->HasWriter(); })) << "the worker waits for the reader";
    for (std::intptr_t i = 2; i <= 4; ++i)
        worker.PostNumber(i); // queued behind the batch in hand: the next batch
    clock.advance(21ms);
    ASSERT_TRUE(pollUntil([&] { return worker.handledCount() == 1 && lock->HasWriter(); }));
    clock.advance(21ms);
    ASSERT_TRUE(pollUntil([&] { return worker.handledCount() == 4; }));
    EXPECT_EQ(RecordingWorker::items(worker.discarded()), range(1, 4));
    EXPECT_TRUE(worker.processed().empty());

    worker.PostNumber(5);
    ASSERT_TRUE(pollUntil([&] { return worker.handledCount() == 5; }));
    EXPECT_EQ(RecordingWorker::items(worker.processed()), std::vector<std::intptr_t>{5})
        << "processed once the lock is free again";
    worker.Shutdown();
    platform::MillisecondClock::setSource(previous);
}

TEST(CObjectSync, StopFromTheWorkerReturnsAtOnceAndTheOwnerJoins)
{
    RecordingWorker worker;
    Gate gate;
    std::atomic<bool> stopReturned{false};
    worker.onProcess = [&](std::intptr_t item) {
        if (item == kGateItem)
            gate.pass();
        if (item == 1) {
            worker.Stop();
            stopReturned = true;
        }
    };
    ASSERT_TRUE(worker.Start(false, false, 0));
    worker.PostNumber(kGateItem);
    ASSERT_TRUE(gate.waitEntered());
    worker.PostNumber(1);
    worker.PostNumber(2);
    gate.open();
    ASSERT_TRUE(pollUntil([&] { return stopReturned.load(); })) << "Stop on the worker must not wait for itself";
    ASSERT_TRUE(pollUntil([&] { return worker.handledCount() == 3; }));
    EXPECT_TRUE(worker.IsStopped());
    EXPECT_FALSE(worker.PostNumber(3));
    EXPECT_EQ(RecordingWorker::items(worker.processed()), (std::vector<std::intptr_t>{kGateItem, 1}));
    EXPECT_EQ(RecordingWorker::items(worker.discarded()), std::vector<std::intptr_t>{2})
        << "the rest of the batch is discarded by the worker";

    worker.onProcess = nullptr;
    ASSERT_TRUE(worker.Start(false, false, 0)) << "the owner can restart it: the old thread is joined first";
    worker.PostNumber(5);
    ASSERT_TRUE(pollUntil([&] { return worker.handledCount() == 4; }));
    EXPECT_EQ(worker.processed().back().item, 5);
}

TEST(CObjectSync, StopWarnsAboutAStuckWorkerAndKeepsWaiting)
{
    RecordingWorker worker;
    worker.SetStopWarningTimeForTesting(20ms);
    Gate gate;
    worker.onProcess = [&](std::intptr_t) { gate.pass(); };
    ASSERT_TRUE(worker.Start(false, false, 0));
    worker.PostNumber(1);
    ASSERT_TRUE(gate.waitEntered());

    StderrCapture capture;
    std::atomic<bool> stopReturned{false};
    std::thread control([&] {
        worker.Stop();
        stopReturned = true;
    });
    EXPECT_TRUE(pollUntil([&] { return capture.text().find("still waiting") != std::string::npos; }))
        << capture.text();
    EXPECT_FALSE(stopReturned.load()) << "Stop must not give up on a running worker";
    gate.open();
    control.join();
    EXPECT_TRUE(stopReturned.load());
    EXPECT_EQ(worker.processed().size(), 1u);
}

TEST(CObjectSync, LockSurvivesShutdownAndIsReusedByTheNextStart)
{
    RecordingWorker worker;
    ASSERT_TRUE(worker.Start(true, false, 0));
    CReadWriteLock *lock = worker.GetLock();
    ASSERT_NE(lock, nullptr);
    worker.Shutdown();
    EXPECT_EQ(worker.GetLock(), lock) << "front classes keep taking it after Shutdown";
    ASSERT_TRUE(lock->WriteLock(0));
    lock->WriteUnlock();

    ASSERT_TRUE(worker.Start(true, false, 0));
    EXPECT_EQ(worker.GetLock(), lock);
    // The worker takes the same lock: held here, nothing is processed.
    ASSERT_TRUE(lock->WriteLock(-1));
    worker.PostNumber(1);
    EXPECT_FALSE(pollUntil([&] { return worker.handledCount() == 1; }, 30ms));
    lock->WriteUnlock();
    EXPECT_TRUE(pollUntil([&] { return worker.processed().size() == 1; }));
}

namespace {

// Forgets to shut its worker down, which the base class must survive.
class CarelessWorker : public CObjectSync
{
public:
    std::atomic<int> calls{0};

protected:
    void ProcessItem(void *) override { ++calls; }
    void DiscardItem(void *) override { ++calls; }
};

} // namespace

TEST(CObjectSync, BaseDestructorEndsAWorkerLeftRunning)
{
#ifdef NDEBUG
    auto *worker = new CarelessWorker;
    ASSERT_TRUE(worker->Start(false, false, 0));
    worker->Post(nullptr);
    ASSERT_TRUE(pollUntil([&] { return worker->calls.load() == 1; }));
    delete worker; // joins; a hang here fails by the test's time limit
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto *worker = new CarelessWorker;
            worker->Start(false, false, 0);
            delete worker;
        },
        "must Shutdown");
#endif
}
