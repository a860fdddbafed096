// The pending-command list under the bridge's four threads at once: the DMP
// proxy worker files GETs and subscriptions and unsubscribes, the receiver
// thread answers and drops receivers, the agent thread sweeps every 1 ms and
// the connection manager's worker records controllers joining and leaving
// the receivers' components and drops departed controllers. The receiver
// sessions come and go with the receivers. Every thread takes a stand-in
// device lock before the pending list's lock, and that before the session
// list's, as the bridge does. No thread may deadlock, every GET is answered
// exactly once (by a reply or its time-out) unless its receiver went, and
// the session list ends as the joins, leaves and drops left it.

#include "bridge/CPortableDeviceList.h"
#include "bridge/PropertyCommandPendingList.h"
#include "bridge/support/RecordingACNConnect.h"
#include "bridge/support/RecordingBridge.h"
#include "bridge/support/RecordingDMP.h"

#include "common/MessageCapture.h"
#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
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

// The local component handle of receiver i.
std::uint32_t componentOf(std::uint32_t i)
{
    return 0x10 + i;
}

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
    CPortableDeviceList sessions(3000);
    RecordingACNConnect connect;
    for (std::uint32_t r = 0; r < kReceivers; ++r)
        ASSERT_TRUE(sessions.AddDevice(componentOf(r), &connect, 1));
    // The controllers each receiver's component has joined (a leader per
    // entry, repeats allowed) and the disconnects its drops must send; both
    // changed under the device lock only.
    std::vector<std::multiset<std::uint32_t>> joined(kReceivers);
    std::size_t expectedDisconnects = 0;
    std::atomic<int> eventSessionMisses{0};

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
            // A subscription needs the receiver's event session.
            CSDTSessionID event;
            if (!sessions.GetEventSession(componentOf(r), event))
                ++eventSessionMisses;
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
                expectedDisconnects += joined[r].size();
                joined[r].clear();
                if (!sessions.RemoveDevice(componentOf(r), &connect) ||
                    !sessions.AddDevice(componentOf(r), &connect, 1))
                    ++eventSessionMisses;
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
        while (filing) {
            const std::uint32_t r = random() % kReceivers;
            const std::uint32_t controller = 0x100 + random() % kSubscribers;
            const bool joins = random() % 2 == 0;
            bool left = false;
            {
                std::lock_guard<std::mutex> device(deviceLock);
                if (!list.TryWriteLock("stress join", 3000))
                    continue;
                if (joins) {
                    if (sessions.AddLeaderSession(componentOf(r), sessionOf(controller)))
                        joined[r].insert(controller);
                } else if (sessions.RemoveLeaderSession(componentOf(r), sessionOf(controller))) {
                    joined[r].erase(joined[r].find(controller));
                    left = true;
                }
                list.Unlock();
            }
            if (left)
                list.RemoveSubscriptionsOnAcnDeviceExpiry(&bridge, sessionOf(controller));
        }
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

    EXPECT_EQ(eventSessionMisses.load(), 0);
    for (std::uint32_t r = 0; r < kReceivers; ++r) {
        std::multiset<std::uint32_t> left;
        for (const auto &session : sessions.LeaderSessions(componentOf(r)))
            left.insert(session.GetLeader());
        EXPECT_EQ(left, joined[r]) << "receiver " << r;
    }
    std::size_t disconnects = 0;
    std::size_t destroyed = 0;
    for (const auto &call : connect.Calls()) {
        disconnects += call.rfind("Disconnect ", 0) == 0;
        destroyed += call.rfind("DestroySession ", 0) == 0;
    }
    EXPECT_EQ(disconnects, expectedDisconnects);
    std::uint32_t totalDrops = 0;
    for (const auto &count : drops)
        totalDrops += count;
    EXPECT_EQ(destroyed, totalDrops);
}

} // namespace
