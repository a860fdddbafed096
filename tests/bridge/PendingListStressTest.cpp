// The pending-command list under the bridge's four threads at once: the DMP
// proxy worker files GETs and subscriptions and unsubscribes, the receiver
// thread answers and drops receivers, the agent thread sweeps every 1 ms and
// the connection manager's worker drops departed controllers. The first
// three take a stand-in device lock first, as the bridge does. No thread
// may deadlock, and every GET is answered exactly once (by a reply or its
// time-out) unless its receiver went.

#include "bridge/PropertyCommandPendingList.h"
#include "bridge/support/RecordingBridge.h"
#include "bridge/support/RecordingDMP.h"

#include "common/MessageCapture.h"
#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kReceivers = 8;
constexpr std::uint32_t kHandle = 0x80000004;
constexpr int kGets = 4000;
// GET leaders are numbered from here; subscribers below.
constexpr std::uint32_t kFirstGetLeader = 0x1000;
constexpr std::uint32_t kSubscribers = 16;

std::uint32_t receiverId(std::uint32_t i)
{
    return 0x02000000u | (i + 1);
}

CSDTSessionID sessionOf(std::uint32_t leader)
{
    return CSDTSessionID(leader, 1, 1, 1);
}

TEST(PendingListStressTest, FourThreadsNeitherDeadlockNorAnswerTwice)
{
    testsupport::MessageCapture quiet; // thousands of time-out lines
    PropertyTable table;
    const PropertyRow mute = *table.FindPropertyRow(0x02000104, 0);
    const PropertyRow gain = *table.FindPropertyRow(0x02000102, 0);
    PropertyCommandPendingList list(3000, 5);
    bridgetest::RecordingDMP dmp;
    bridgetest::RecordingBridge bridge;
    std::mutex deviceLock;

    // Per GET: its receiver and how often that receiver had gone when it
    // was filed; per receiver: how often it has gone.
    std::vector<std::uint32_t> getReceiver(kGets);
    std::vector<std::uint32_t> dropsAtFiling(kGets);
    std::vector<std::atomic<std::uint32_t>> drops(kReceivers);
    std::vector<std::atomic<int>> replied(kGets);

    std::atomic<bool> filing{true};
    std::atomic<int> finished{0};

    std::thread proxyWorker([&] {
        std::mt19937 random(1);
        for (int i = 0; i < kGets; ++i) {
            const std::uint32_t r = random() % kReceivers;
            std::lock_guard<std::mutex> device(deviceLock);
            getReceiver[std::size_t(i)] = r;
            dropsAtFiling[std::size_t(i)] = drops[r].load();
            list.PrepareCommandAndAddToList(sessionOf(kFirstGetLeader + std::uint32_t(i)), kHandle,
                                            DMPAddress(0x02000104), 1, mute, mute.type, mute.size, 1, receiverId(r),
                                            "* GET 1 MUTE *", nullptr, 0);
            const std::uint32_t subscriber = 0x100 + random() % kSubscribers;
            if (random() % 2)
                list.PrepareCommandAndAddToList(sessionOf(subscriber), kHandle, DMPAddress(0x02000102), 1, gain,
                                                gain.type, gain.size, 1, receiverId(r), "* UPDATE 1 AUDIO_GAIN *",
                                                nullptr, 0);
            else
                list.RemoveCommandAndListIfRequired(receiverId(r), gain.name, kHandle, gain.kind,
                                                    DMPAddress(0x02000102), sessionOf(subscriber));
        }
        filing = false;
        ++finished;
    });

    std::thread receiverThread([&] {
        std::mt19937 random(2);
        while (filing) {
            const std::uint32_t r = random() % kReceivers;
            std::lock_guard<std::mutex> device(deviceLock);
            if (random() % 64 == 0) {
                ++drops[r];
                list.RemoveEntryFromOuterMap(receiverId(r));
                continue;
            }
            if (!list.TryWriteLock("stress reply", 3000))
                continue;
            std::string key = "* GET 1 MUTE *";
            std::string text;
            if (PendingCommand *command = list.FindPendingCommand(receiverId(r), key, &text)) {
                bool gone = false;
                for (auto position = command->begin(); !gone && position != command->end();) {
                    const std::uint32_t leader = position->session.GetLeader();
                    ++replied[leader - kFirstGetLeader];
                    gone = list.RemoveAnsweredRequest(receiverId(r), text, position);
                }
            }
            list.Unlock();
        }
        ++finished;
    });

    std::thread agentThread([&] {
        while (filing) {
            list.SweepCommandTimeouts(&dmp);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++finished;
    });

    std::thread connectionWorker([&] {
        std::mt19937 random(3);
        while (filing)
            list.RemoveSubscriptionsOnAcnDeviceExpiry(&bridge, sessionOf(0x100 + random() % kSubscribers));
        ++finished;
    });

    const bool ended = testsupport::pollUntil([&] { return finished.load() == 4; }, std::chrono::seconds(60));
    if (!ended) {
        ADD_FAILURE() << "a thread is stuck: deadlock";
        std::abort(); // the threads cannot be joined
    }
    proxyWorker.join();
    receiverThread.join();
    agentThread.join();
    connectionWorker.join();

    // What is left times out now.
    for (std::uint32_t sweep = 0; sweep <= PropertyCommandPendingList::kMaxRetries; ++sweep)
        list.SweepCommandTimeouts(&dmp);
    std::vector<int> timedOut(kGets);
    for (const auto &call : dmp.calls()) {
        ASSERT_EQ(call.kind, bridgetest::RecordingDMP::kGetFail);
        ++timedOut[call.session.GetLeader() - kFirstGetLeader];
    }
    int answered = 0;
    for (int i = 0; i < kGets; ++i) {
        const int times = replied[std::size_t(i)] + timedOut[std::size_t(i)];
        const bool receiverWent = drops[getReceiver[std::size_t(i)]] != dropsAtFiling[std::size_t(i)];
        ASSERT_LE(times, 1) << "GET " << i << " answered twice";
        if (!receiverWent) {
            ASSERT_EQ(times, 1) << "GET " << i << " never answered";
        }
        answered += times;
    }
    EXPECT_GT(answered, 0);
    for (std::uint32_t r = 0; r < kReceivers; ++r)
        EXPECT_EQ(list.Entries(receiverId(r)).count("* GET 1 MUTE *"), 0u);
}

} // namespace
