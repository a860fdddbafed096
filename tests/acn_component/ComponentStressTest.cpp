#include "acn/component/CAcnComponent.h"

#include "acn/component/testing/FakeComponentStack.h"
#include "acn/component/testing/RecordingComponentNotify.h"

#include "acn_base/StressWatchdog.h"
#include "acn_base/RecordingLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const CID kOwnCID("11111111-2222-3333-4444-555555555555");
const DCID kOwnDCID("99999999-8888-7777-6666-555555555555");
constexpr std::int32_t kInterface = 2;
constexpr std::uint32_t kSubscribers = 20;
constexpr std::uint32_t kRequests = 20000;
constexpr std::uint32_t kFirstAddress = 0x1000;

CID SubscriberCID(std::uint32_t subscriber)
{
    char text[40];
    std::snprintf(text, sizeof text, "0A0B0C0D-0000-0000-0000-%012x", subscriber);
    return CID(text);
}

// Takes every subscribe; odd addresses go on event session A.
class AcceptingNotify : public RecordingComponentNotify
{
public:
    using RecordingComponentNotify::RecordingComponentNotify;
    std::uint8_t Subscribe(const CID &, std::uint32_t) override { return 0; }
    bool SelectEventSession(std::uint32_t address) override { return (address & 1) != 0; }
};

// The connection manager's side of the race: its own thread raises join
// results, lost members and failed sockets for the component at random,
// and, as the real manager does, removing the component's notify waits for
// the event in flight.
class RacingConnect : public FakeStackConnect
{
public:
    using FakeStackConnect::FakeStackConnect;

    void RegisterNotify(std::uint32_t handle, IACNConnectNotify *notify) override
    {
        FakeStackConnect::RegisterNotify(handle, notify);
        std::lock_guard<std::mutex> inFlight(m_gate);
        m_notify = notify;
    }
    void RemoveNotify(IACNConnectNotify *notify) override
    {
        FakeStackConnect::RemoveNotify(notify);
        std::lock_guard<std::mutex> inFlight(m_gate);
        if (m_notify == notify)
            m_notify = nullptr;
    }

    // Runs one event if a notify is registered; false when none is.
    template <typename Raise> bool WithNotify(Raise raise)
    {
        std::lock_guard<std::mutex> inFlight(m_gate);
        if (!m_notify)
            return false;
        raise(*m_notify);
        return true;
    }

private:
    std::mutex m_gate;
    IACNConnectNotify *m_notify = nullptr;
};

struct Answers
{
    std::map<std::uint32_t, int> perAddress;
    std::uint32_t accepts = 0;
    std::uint32_t rejects = 0;
};

// Counts the accepts and rejects in the journal per address; the address
// is the third field of both.
Answers CountAnswers(const std::vector<std::string> &entries)
{
    Answers answers;
    for (const std::string &entry : entries) {
        const bool accept = entry.rfind("dmp.AcceptSubscription ", 0) == 0;
        const bool reject = entry.rfind("dmp.RejectSubscription ", 0) == 0;
        if (!accept && !reject)
            continue;
        std::istringstream fields(entry);
        std::string name, session, handle, address;
        fields >> name >> session >> handle >> address;
        ++answers.perAddress[std::stoul(address, nullptr, 16)];
        ++(accept ? answers.accepts : answers.rejects);
    }
    return answers;
}

TEST(ComponentStressTest, EverySubscribeIsAnsweredOnceWhileJoinsSucceedFailAndSocketsBreak)
{
    StressWatchdog watchdog("component stress", std::chrono::seconds(200));
    CallJournal journal;
    stacktest::RecordingLog log;
    CDefaultACN facade(false);
    auto *connect = new RacingConnect(journal);
    auto *sdt = new FakeStackSDT;
    auto *discovery = new FakeStackDiscovery(journal);
    auto *dmp = new FakeStackDMP(journal);
    facade.SetDMPForTesting(dmp);
    facade.SetDiscoveryForTesting(discovery);
    facade.SetConnectForTesting(connect);
    facade.SetSDTForTesting(sdt);
    for (std::uint32_t s = 0; s < kSubscribers; ++s)
        discovery->Add(s + 1, SubscriberCID(s + 1));

    AcceptingNotify notify{journal};
    CAcnComponent component{&log};
    component.SetNotify(&notify);
    const std::int32_t interfaces[] = {kInterface};
    ASSERT_TRUE(component.Start(kOwnCID, kOwnDCID, "f", "u", &facade, interfaces, 1, 0));
    const std::uint32_t own = component.GetComponentHandle();

    std::atomic<bool> requestsDone{false};

    // The proxy's worker: subscribe requests from 20 subscribers, each on
    // one of its own sessions, with a get now and then, and now and then an
    // unsubscribe of an earlier address, which may still wait for its join.
    std::thread proxyWorker([&] {
        std::mt19937 random(7);
        std::vector<std::uint32_t> subscriberOf;
        for (std::uint32_t i = 0; i < kRequests; ++i) {
            const std::uint32_t subscriber = 1 + random() % kSubscribers;
            subscriberOf.push_back(subscriber);
            const CSDTSessionID request(subscriber, kInterface, 1, std::uint16_t(100 + random() % 3));
            component.SubscribeRequest(request, own, DMPAddress(kFirstAddress + i));
            if (random() % 8 == 0) {
                component.GetPropRequest(request, own, DMPAddress(kFirstAddress + i), true);
                component.EndOfBatch(request, own);
            }
            if (random() % 10 == 0) {
                const std::uint32_t earlier = random() % (i + 1);
                const CSDTSessionID from(subscriberOf[earlier], kInterface, 1, 100);
                component.UnsubscribeRequest(from, own, DMPAddress(kFirstAddress + earlier));
            }
        }
        requestsDone = true;
    });

    // The connection manager's worker.
    std::atomic<std::uint32_t> events{0};
    std::thread managerWorker([&] {
        std::mt19937 random(11);
        for (;;) {
            CSDTSessionID a, b;
            component.GetEventSessions(a, b);
            const CSDTSessionID session = random() % 2 ? a : b;
            const std::uint32_t subscriber = 1 + random() % kSubscribers;
            const std::uint32_t pick = random() % 100;
            const bool raised = connect->WithNotify([&](IACNConnectNotify &notify) {
                if (pick < 55) {
                    // As the real manager: SDT counts the member first, DMP
                    // learns of it a moment later, then the join is reported.
                    sdt->SetMember(subscriber, session, true);
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
                    dmp->AddMember(session, subscriber);
                    notify.ConnectSucceed(subscriber, session);
                } else if (pick < 80) {
                    sdt->SetMember(subscriber, session, false);
                    dmp->RemoveMember(session, subscriber);
                    notify.ConnectCycleFailed(subscriber, session, 1, nullptr);
                } else if (pick < 97) {
                    sdt->SetMember(subscriber, session, false);
                    dmp->RemoveMember(session, subscriber);
                    notify.ReconnectFailed(subscriber, session, 1, nullptr);
                } else {
                    for (std::uint32_t s = 1; s <= kSubscribers; ++s) {
                        sdt->SetMember(s, session, false);
                        dmp->RemoveMember(session, s);
                    }
                    notify.SocketFailed(session);
                }
            });
            if (!raised)
                break;
            ++events;
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
        }
    });

    // The application: events, counts and flushes until the requests are
    // in, then Stop.
    std::thread caller([&] {
        std::mt19937 random(13);
        const std::uint8_t value[] = {1, 2, 3, 4};
        while (!requestsDone) {
            component.SendEvent(DMPAddress(kFirstAddress + random() % kRequests), 4, value, 6, true,
                                random() % 2 != 0);
            component.GetSubscriptionCount(SubscriberCID(1 + random() % kSubscribers));
            component.FlushEvents();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        proxyWorker.join();
        component.Stop();
    });

    caller.join();
    managerWorker.join();
    EXPECT_GT(events.load(), 0u);

    const Answers answers = CountAnswers(journal.Take());
    std::uint32_t unanswered = 0;
    std::uint32_t repeated = 0;
    for (std::uint32_t i = 0; i < kRequests; ++i) {
        const auto found = answers.perAddress.find(kFirstAddress + i);
        const int count = found == answers.perAddress.end() ? 0 : found->second;
        unanswered += count == 0;
        repeated += count > 1;
    }
    EXPECT_EQ(unanswered, 0u);
    EXPECT_EQ(repeated, 0u);
    EXPECT_EQ(answers.accepts + answers.rejects, kRequests);
    EXPECT_GT(answers.accepts, 0u);
    EXPECT_GT(answers.rejects, 0u);

    // Stopped: nothing held.
    for (std::uint32_t s = 1; s <= kSubscribers; ++s)
        EXPECT_EQ(component.GetSubscriptionCount(SubscriberCID(s)), 0u) << "subscriber " << s;
    CSDTSessionID a, b;
    component.GetEventSessions(a, b);
    EXPECT_FALSE(a.IsValid() || b.IsValid());
}

} // namespace
