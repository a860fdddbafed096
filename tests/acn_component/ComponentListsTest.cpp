#include "acn/component/CControllerSubscriptionList.h"
#include "acn/component/CDeviceSubscriptionList.h"
#include "acn/component/CMemberSessionList.h"
#include "acn/component/CPendingSubscriberList.h"

#include "acn_base/RecordingLog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Line = stacktest::RecordingLog::Line;

const CSDTSessionID kSessionA(0x80000001, 0, 0, 1);
const CSDTSessionID kSessionB(0x80000001, 0, 0, 2);
const CSDTSessionID kRequest1(0x00000005, 0, 0, 7);
const CSDTSessionID kRequest2(0x00000005, 0, 0, 8);
const CSDTSessionID kRequest3(0x00000006, 0, 0, 9);

Line info(const std::string &text)
{
    return {0, 3, 16, 4, text};
}
Line error(const std::string &text)
{
    return {0, 3, 16, 1, text};
}

class ComponentListsTest : public ::testing::Test
{
protected:
    stacktest::RecordingLog log;
    CDeviceSubscriptionList device{&log};
    CControllerSubscriptionList controller{&log};
    CPendingSubscriberList pending{&log};
    CMemberSessionList members;
};

// A run of adds on one address: the first makes the entry and fixes its
// event session, later ones join it or are refused.
TEST_F(ComponentListsTest, DeviceAddsShareTheAddresssEventSession)
{
    const struct
    {
        std::uint32_t subscriber;
        const CSDTSessionID &session;
        bool added;
        Line line;
    } steps[] = {
        {7, kSessionA, true,
         info(
             "SubList - AddSubscriber - new address (0x2000020) for subscription, subscriber 0x7")},
        {9, kSessionA, true,
         info("SubList - AddSubscriber - adding subscriber 0x9 for address 0x2000020")},
        {9, kSessionA, false,
         error("SubList - AddSubscriber FAIL - couldn't add subscriber 0x9 address 0x2000020")},
        {11, kSessionB, false,
         error("SubList - AddSubscriber FAIL - session mismatch for address 0x2000020")},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.line.text);
        EXPECT_EQ(device.AddSubscriber(step.subscriber, 0x02000020, step.session), step.added);
        EXPECT_EQ(log.Take(), std::vector<Line>{step.line});
    }
    CSDTSessionID session;
    EXPECT_EQ(device.GetSession(0x02000020, session), 2u);
    EXPECT_EQ(session, kSessionA);
    EXPECT_EQ(device.CountSubscriptions(11), 0u);
}

// The exact entry wins; without it the entry for the address's top nibble
// answers; anything else leaves the caller's session untouched.
TEST_F(ComponentListsTest, DeviceGetSessionFallsBackToTheTopNibblesEntry)
{
    const struct
    {
        const char *name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries; // address, subscriber
        std::uint32_t lookup;
        std::uint32_t count;
        bool copied;
    } cases[] = {
        {"wildcard only", {{0x0FFFFFFF, 1}, {0x0FFFFFFF, 2}}, 0x02010020, 2, true},
        {"exact beside wildcard",
         {{0x0FFFFFFF, 1}, {0x0FFFFFFF, 2}, {0x02010020, 3}},
         0x02010020,
         1,
         true},
        {"other nibble's wildcard", {{0x1FFFFFFF, 1}}, 0x02010020, 0, false},
        {"nothing", {}, 0x02010020, 0, false},
        {"wildcard looked up itself", {{0x0FFFFFFF, 1}}, 0x0FFFFFFF, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        device.Clear();
        for (const auto &[address, subscriber] : c.entries)
            ASSERT_TRUE(device.AddSubscriber(subscriber, address, kSessionB));
        CSDTSessionID session = kRequest1;
        EXPECT_EQ(device.GetSession(c.lookup, session), c.count);
        EXPECT_EQ(session, c.copied ? kSessionB : kRequest1);
    }
}

TEST_F(ComponentListsTest, DeviceRemovalsDropEmptiedAddressesAndKeepOtherSessions)
{
    ASSERT_TRUE(device.AddSubscriber(7, 0x10, kSessionA));
    ASSERT_TRUE(device.AddSubscriber(7, 0x20, kSessionA));
    ASSERT_TRUE(device.AddSubscriber(8, 0x20, kSessionA));
    ASSERT_TRUE(device.AddSubscriber(7, 0x30, kSessionB));
    ASSERT_TRUE(device.AddSubscriber(7, 0x0FFFFFFF, kSessionA));
    log.Take();
    EXPECT_EQ(device.CountSubscriptions(7), 4u);
    EXPECT_EQ(device.CountOnSession(7, kSessionA), 3u);
    EXPECT_EQ(device.CountOnSession(7, kSessionB), 1u);

    // Removal takes the exact address only: the wildcard entry does not
    // stand in for 0x40, and a stranger is refused without a line.
    EXPECT_FALSE(device.RemoveSubscriber(7, 0x40));
    EXPECT_FALSE(device.RemoveSubscriber(9, 0x20));
    EXPECT_TRUE(log.Take().empty());

    EXPECT_TRUE(device.RemoveSubscriber(7, 0x10));
    EXPECT_EQ(
        log.Take(),
        (std::vector<Line>{
            info("SubList - RemoveSubscriber - removing subscriber 0x7 from property 0x10"),
            info("SubList - RemoveSubscriber - removing property 0x10 from all subscriptions"),
        }));
    CSDTSessionID session;
    EXPECT_EQ(device.GetSession(0x10, session), 1u) << "0x10 now falls to the wildcard entry";
    EXPECT_EQ(device.CountSubscriptions(7), 3u);

    // Session A's entries lose subscriber 7 in address order; 0x20 keeps
    // subscriber 8, session B's entry is left alone.
    EXPECT_TRUE(device.RemoveSubscriber2(7, kSessionA));
    EXPECT_EQ(
        log.Take(),
        (std::vector<Line>{
            info("SubList - RemoveSubscriber2 - removing subscriber 0x7 from property 0x20"),
            info("SubList - RemoveSubscriber2 - removing subscriber 0x7 from property 0xfffffff"),
            info(
                "SubList - RemoveSubscriber2 - removing property 0xfffffff from all subscriptions"),
        }));
    EXPECT_EQ(device.CountSubscriptions(7), 1u);
    EXPECT_EQ(device.CountOnSession(7, kSessionB), 1u);
    EXPECT_EQ(device.GetSession(0x20, session), 1u);
    EXPECT_FALSE(device.RemoveSubscriber2(7, kSessionA));
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(ComponentListsTest, MemberSessionsKeepTheFirstSessionPerHandle)
{
    std::set<std::uint32_t> handles;
    EXPECT_FALSE(members.GetMembers(handles));

    EXPECT_TRUE(members.AddMember(3, kSessionA));
    EXPECT_FALSE(members.AddMember(3, kSessionB));
    EXPECT_TRUE(members.AddMember(5, kSessionB));
    CSDTSessionID session;
    ASSERT_TRUE(members.GetSession(3, session));
    EXPECT_EQ(session, kSessionA);
    EXPECT_TRUE(members.IsMember(5));
    EXPECT_FALSE(members.GetSession(4, session));

    // The caller's set is added to, not replaced.
    handles = {1};
    EXPECT_TRUE(members.GetMembers(handles));
    EXPECT_EQ(handles, (std::set<std::uint32_t>{1, 3, 5}));

    EXPECT_TRUE(members.RemoveMember(3));
    EXPECT_FALSE(members.RemoveMember(3));
    EXPECT_FALSE(members.IsMember(3));
    members.Clear();
    EXPECT_FALSE(members.IsMember(5));
}

TEST_F(ComponentListsTest, ControllerSubscribeesAndTheWildcardEntry)
{
    EXPECT_TRUE(controller.AddSubscribee(4, 0x1FFFFFFF));
    EXPECT_TRUE(controller.AddSubscribee(6, 0x1FFFFFFF));
    EXPECT_FALSE(controller.AddSubscribee(6, 0x1FFFFFFF));
    EXPECT_EQ(
        log.Take(),
        (std::vector<Line>{
            info("CtlSubList - AddSubscribee - new address 0x1fffffff with subscribee 0x4"),
            info("CtlSubList - AddSubscribee - adding subscribee 0x6 for address 0x1fffffff"),
            info("CtlSubList - AddSubscribee - already subscribee 0x6 for address 0x1fffffff"),
        }));

    EXPECT_TRUE(controller.IsSubscribed(4, 0x10000000)) << "the top nibble's entry covers it";
    EXPECT_FALSE(controller.IsSubscribed(4, 0x20000000));
    EXPECT_FALSE(controller.IsSubscribed(5, 0x10000000));
    // An exact entry answers alone, even for a subscribee only the wildcard
    // entry holds.
    ASSERT_TRUE(controller.AddSubscribee(6, 0x10000000));
    EXPECT_FALSE(controller.IsSubscribed(4, 0x10000000));
    EXPECT_TRUE(controller.IsSubscribed(6, 0x10000000));
    log.Take();

    EXPECT_FALSE(controller.RemoveSubscribee(4, 0x10000000));
    EXPECT_TRUE(log.Take().empty());
    EXPECT_TRUE(controller.RemoveSubscribee(6, 0x10000000));
    EXPECT_EQ(
        log.Take(),
        (std::vector<Line>{
            info(
                "CtlSubList - RemoveSubscribee - removing subscribee 0x6 from addresss 0x10000000"),
            info("CtlSubList - RemoveSubscribee - removing address 0x10000000 from all "
                 "subscriptions"),
        }));
    EXPECT_TRUE(controller.IsSubscribed(4, 0x10000000))
        << "with the exact entry gone the wildcard answers again";
}

// Requests come out per event session in arrival order; those for the
// other session stay until they are extracted in turn.
TEST_F(ComponentListsTest, PendingRequestsComeOutPerEventSessionInArrivalOrder)
{
    EXPECT_TRUE(pending.AddPendingSubscriber(12, kSessionA, kRequest1, 0x100));
    EXPECT_TRUE(pending.AddPendingSubscriber(12, kSessionB, kRequest2, 0x200));
    EXPECT_TRUE(pending.AddPendingSubscriber(12, kSessionA, kRequest3, 0x300));
    EXPECT_EQ(log.Take(),
              (std::vector<Line>{
                  info("AddPendingSubscriber - adding new request for subsriber 12 "),
                  info("AddPendingSubscriber - adding additional request for subscriber 12 "),
                  info("AddPendingSubscriber - adding additional request for subscriber 12 "),
              }));
    EXPECT_TRUE(pending.IsPending(12, kSessionA));
    EXPECT_FALSE(pending.IsPending(13, kSessionA));

    const struct
    {
        const CSDTSessionID &eventSession;
        bool found;
        CSDTSessionID request;
        std::uint32_t address;
        std::vector<Line> lines;
    } steps[] = {
        {kSessionA,
         true,
         kRequest1,
         0x100,
         {info("ExtractPendingSubscriber - retrieving subscriber 12 info, addr: 0x00000100, "
               "session 0x80000001:1")}},
        {kSessionA,
         true,
         kRequest3,
         0x300,
         {info("ExtractPendingSubscriber - retrieving subscriber 12 info, addr: 0x00000300, "
               "session 0x80000001:1")}},
        {kSessionA, false, CSDTSessionID(), 0, {}},
        {kSessionB,
         true,
         kRequest2,
         0x200,
         {info("ExtractPendingSubscriber - retrieving subscriber 12 info, addr: 0x00000200, "
               "session 0x80000001:2"),
          info("RemoveMember - Removed subscriber 12 from PendingSubscriberList")}},
        {kSessionB, false, CSDTSessionID(), 0, {}},
    };
    int index = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE("extraction " + std::to_string(index++));
        EXPECT_EQ(pending.IsPending(12, step.eventSession), step.found);
        CSDTSessionID request;
        std::uint32_t address = 0;
        ASSERT_EQ(pending.ExtractPendingSubscriber(12, step.eventSession, request, address),
                  step.found);
        EXPECT_EQ(request, step.request);
        EXPECT_EQ(address, step.address);
        EXPECT_EQ(log.Take(), step.lines);
    }
    EXPECT_FALSE(pending.RemoveMember(12)) << "the last extraction removed the subscriber's entry";
}

// Unsubscribing drops the address's waiting requests on the component's
// event sessions, whichever of them they wait for, and hands them back so
// each can still be answered; a controller that left drops all of its
// requests there. Requests waiting on another component's session stay.
TEST_F(ComponentListsTest, PendingRequestsOfOneComponentAreDroppedAndHandedBack)
{
    const CSDTSessionID otherComponent(0x80000002, 0, 0, 3);
    pending.AddPendingSubscriber(12, kSessionA, kRequest1, 0x100);
    pending.AddPendingSubscriber(12, otherComponent, kRequest1, 0x100);
    pending.AddPendingSubscriber(12, kSessionB, kRequest2, 0x200);
    pending.AddPendingSubscriber(12, kSessionB, kRequest3, 0x100);
    pending.AddPendingSubscriber(14, kSessionA, kRequest1, 0x100);
    log.Take();

    const std::uint32_t address = 0x100;
    std::vector<std::pair<std::uint32_t, CPendingSubscriberList::Request>> dropped;
    EXPECT_EQ(pending.RemovePending(12, 0x80000001, &address, dropped), 2u);
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].first, 12u);
    EXPECT_EQ(dropped[0].second.requestSession, kRequest1);
    EXPECT_EQ(dropped[0].second.eventSession, kSessionA);
    EXPECT_EQ(dropped[1].second.requestSession, kRequest3);
    EXPECT_EQ(dropped[1].second.eventSession, kSessionB);
    EXPECT_EQ(log.Take(), std::vector<Line>{info("RemovePending - dropped 2 request(s) "
                                                 "of subscriber 12 on component 0x80000001")});
    EXPECT_FALSE(pending.IsPending(12, kSessionA));
    EXPECT_TRUE(pending.IsPending(12, otherComponent)) << "another component's request stays";
    EXPECT_TRUE(pending.IsPending(14, kSessionA)) << "another subscriber's request stays";

    const std::uint32_t unheld = 0x300;
    EXPECT_EQ(pending.RemovePending(12, 0x80000001, &unheld, dropped), 0u);
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(pending.RemovePending(12, 0x80000002, nullptr, dropped), 1u);
    EXPECT_EQ(pending.RemovePending(12, 0x80000001, nullptr, dropped), 1u);
    ASSERT_EQ(dropped.size(), 4u);
    EXPECT_EQ(dropped[2].second.eventSession, otherComponent);
    EXPECT_EQ(dropped[3].second.address, 0x200u);
    EXPECT_FALSE(pending.RemoveMember(12)) << "the last removal removed the subscriber's entry";
    EXPECT_EQ(pending.RemovePending(13, 0x80000001, nullptr, dropped), 0u);
}

// When an event session goes, every request waiting for it comes out with
// its subscriber, and every address on it is dropped; the other session's
// requests and addresses stay.
TEST_F(ComponentListsTest, AWholeEventSessionLeavesBothDeviceLists)
{
    pending.AddPendingSubscriber(14, kSessionA, kRequest3, 0x100);
    pending.AddPendingSubscriber(12, kSessionA, kRequest1, 0x100);
    pending.AddPendingSubscriber(12, kSessionB, kRequest2, 0x200);
    pending.AddPendingSubscriber(12, kSessionA, kRequest2, 0x300);
    device.AddSubscriber(12, 0x100, kSessionA);
    device.AddSubscriber(14, 0x100, kSessionA);
    device.AddSubscriber(12, 0x300, kSessionA);
    device.AddSubscriber(12, 0x200, kSessionB);
    log.Take();

    std::vector<std::pair<std::uint32_t, CPendingSubscriberList::Request>> taken;
    EXPECT_EQ(pending.ExtractSession(kSessionA, taken), 3u);
    ASSERT_EQ(taken.size(), 3u);
    const struct
    {
        std::uint32_t subscriber;
        CSDTSessionID request;
        std::uint32_t address;
    } expected[] = {{12, kRequest1, 0x100}, {12, kRequest2, 0x300}, {14, kRequest3, 0x100}};
    for (std::size_t i = 0; i < taken.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_EQ(taken[i].first, expected[i].subscriber);
        EXPECT_EQ(taken[i].second.requestSession, expected[i].request);
        EXPECT_EQ(taken[i].second.eventSession, kSessionA);
        EXPECT_EQ(taken[i].second.address, expected[i].address);
    }
    EXPECT_FALSE(pending.IsPending(12, kSessionA));
    EXPECT_TRUE(pending.IsPending(12, kSessionB));
    EXPECT_FALSE(pending.RemoveMember(14)) << "a subscriber left without requests has no entry";
    EXPECT_EQ(pending.ExtractSession(kSessionA, taken), 0u);

    // A component that goes takes the requests on every session it leads.
    const CSDTSessionID otherComponent(0x80000002, 0, 0, 3);
    pending.AddPendingSubscriber(14, otherComponent, kRequest3, 0x100);
    taken.clear();
    EXPECT_EQ(pending.ExtractLedBy(0x80000002, taken), 1u);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].first, 14u);
    EXPECT_EQ(pending.ExtractLedBy(0x80000001, taken), 1u) << "B's request";
    EXPECT_FALSE(pending.IsPending(12, kSessionB));

    EXPECT_EQ(device.RemoveSession(kSessionA), 2u);
    CSDTSessionID session;
    EXPECT_EQ(device.GetSession(0x100, session), 0u);
    EXPECT_EQ(device.GetSession(0x300, session), 0u);
    EXPECT_EQ(device.GetSession(0x200, session), 1u);
    EXPECT_EQ(session, kSessionB);
    EXPECT_EQ(device.RemoveSession(kSessionA), 0u);
}

// The component's workers and its caller use the lists at once; each
// thread works on handles of its own, so what it added it must find and
// remove again, and the lists end empty.
TEST_F(ComponentListsTest, ConcurrentUseKeepsEveryListConsistent)
{
    constexpr int kThreads = 4;
    constexpr std::uint32_t kRounds = 300;
    std::vector<std::thread> threads;
    std::vector<int> faults(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::uint32_t handle = 100 + static_cast<std::uint32_t>(t);
            const CSDTSessionID &session = t % 2 ? kSessionB : kSessionA;
            for (std::uint32_t round = 0; round < kRounds; ++round) {
                const std::uint32_t address = (static_cast<std::uint32_t>(t) << 16) | round;
                CSDTSessionID found, request;
                std::uint32_t extracted = 0;
                std::set<std::uint32_t> all;
                faults[t] += !device.AddSubscriber(handle, address, session);
                faults[t] += device.GetSession(address, found) != 1 || found != session;
                faults[t] += !controller.AddSubscribee(handle, address);
                faults[t] += !controller.IsSubscribed(handle, address);
                faults[t] += !pending.AddPendingSubscriber(handle, session, kRequest1, address);
                faults[t] += !members.AddMember(handle, session);
                faults[t] += !members.GetMembers(all) || all.count(handle) == 0;
                faults[t] +=
                    !pending.ExtractPendingSubscriber(handle, session, request, extracted) ||
                    extracted != address;
                faults[t] += !members.RemoveMember(handle);
                faults[t] += !controller.RemoveSubscribee(handle, address);
                faults[t] += !device.RemoveSubscriber(handle, address);
                faults[t] += device.CountSubscriptions(handle) != 0;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(faults[t], 0) << "thread " << t;
    std::set<std::uint32_t> all;
    EXPECT_FALSE(members.GetMembers(all));
    for (int t = 0; t < kThreads; ++t) {
        const std::uint32_t handle = 100 + static_cast<std::uint32_t>(t);
        EXPECT_EQ(device.CountSubscriptions(handle), 0u);
        EXPECT_FALSE(pending.IsPending(handle, kSessionA));
        EXPECT_FALSE(pending.IsPending(handle, kSessionB));
    }
}

} // namespace
