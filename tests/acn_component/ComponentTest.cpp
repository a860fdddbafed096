#include "acn/component/CAcnComponent.h"
#include "acn/component/CProtocolComponent.h"
#include "acn/component/cPropHandlerRegistry.h"

#include "acn/component/testing/FakeComponentStack.h"
#include "acn/component/testing/RecordingComponentNotify.h"

#include "acn_base/RecordingLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::string>;
using Line = stacktest::RecordingLog::Line;
using Lines = std::vector<Line>;

const CID kOwnCID("11111111-2222-3333-4444-555555555555");
const DCID kOwnDCID("99999999-8888-7777-6666-555555555555");
const CID kRemoteCID("0A0B0C0D-0000-0000-0000-000000000001");
const CID kOtherCID("0A0B0C0D-0000-0000-0000-000000000002");
const DCID kRemoteDCID("0D0C0B0A-0000-0000-0000-0000000000D1");
constexpr std::int32_t kInterface = 2;
constexpr std::uint32_t kOwn = 0x80000001;
constexpr std::uint32_t kRemote = 0x7;
constexpr std::uint32_t kOther = 0x9;

// Addresses the application serves: X goes on event session A, Y on B.
constexpr std::uint32_t kX = 0x42;
constexpr std::uint32_t kY = 0x1000;

// What reached the application, taken from the journal.
Entries AppCalls(CallJournal &journal)
{
    Entries out;
    for (const std::string &entry : journal.Take())
        if (entry.rfind("app.", 0) == 0)
            out.push_back(entry);
    return out;
}

Line Info(const std::string &text)
{
    return {0, 3, 16, 4, text};
}
Line Error(std::int32_t level, const std::string &text)
{
    return {0, level, 16, 1, text};
}

class ComponentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stack.discovery.Add(kRemote, kRemoteCID);
        stack.discovery.Add(kOther, kOtherCID);
        notify.Name(kRemoteCID, "R");
        notify.Name(kOtherCID, "O");
        notify.Name(CID(), "unknown");
        RecordingComponentNotify::Property x;
        x.value = {0x01, 0x02, 0x03, 0x04};
        x.dataType = 6;
        notify.Serve(kX, x);
        RecordingComponentNotify::Property y;
        y.value = {0x0a};
        y.eventSessionA = false;
        notify.Serve(kY, y);
        component.SetNotify(&notify);
    }
    void TearDown() override { component.Stop(); }

    bool Start()
    {
        const std::int32_t interfaces[] = {kInterface};
        return component.Start(kOwnCID, kOwnDCID, "fctn", "uacn", &stack.facade, interfaces, 1, 0);
    }
    // Started, with the start's journal and lines taken and every line let
    // through from now on.
    void Started()
    {
        ASSERT_TRUE(Start());
        stack.journal.Take();
        log.SetFilter(5, 0xFFFFFFFF, 0xFFFFFFFF);
        log.Take();
    }
    // A session led by a remote component: requests from it arrive on it.
    static CSDTSessionID From(std::uint32_t leader, std::uint16_t number = 9)
    {
        return CSDTSessionID(leader, kInterface, 1, number);
    }
    // A subscriber already joined to an event session.
    void Joined(std::uint32_t subscriber, const CSDTSessionID &eventSession)
    {
        stack.Join(subscriber, eventSession);
    }
    void SubscribeJoined(std::uint32_t subscriber, std::uint32_t address, const CSDTSessionID &eventSession)
    {
        Joined(subscriber, eventSession);
        component.SubscribeRequest(From(subscriber), kOwn, DMPAddress(address));
    }

    FakeComponentStack stack;
    stacktest::RecordingLog log;
    RecordingComponentNotify notify{stack.journal};
    CAcnComponent component{&log};
    const CSDTSessionID A{kOwn, kInterface, 1, 1};
    const CSDTSessionID B{kOwn, kInterface, 1, 2};
};

TEST_F(ComponentTest, StartLeadsTwoEventSessionsAndTakesItsConnectionEvents)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(stack.journal.Take(),
              (Entries{"dmpproxy.create",
                       "dmp.RegisterComponent " + kOwnCID.ToText() +
                           " controller=1 fctn=fctn uacn=uacn interfaces=2x1 notify=1 values=- register=1",
                       "discproxy.create", "discovery.RegisterNotify 1 1 0", "discovery.ReplayCache 1 1 0",
                       "connect.RegisterNotify 0x80000001 1", "connect.CreateSession 0x80000001 1 2 params=0 -> 1",
                       "connect.SetConnectionPolicy 0x80000001:1 1 2",
                       "connect.CreateSession 0x80000001 1 2 params=0 -> 2",
                       "connect.SetConnectionPolicy 0x80000001:2 1 2"}));
    CSDTSessionID a, b;
    component.GetEventSessions(a, b);
    EXPECT_EQ(a, A);
    EXPECT_EQ(b, B);
}

// Each get is answered once: a fail vector at once, or a reply that waits
// in the DMP's block for the end of its batch.
TEST_F(ComponentTest, GetRequestsAreAnsweredFromTheHandler)
{
    Started();
    RecordingComponentNotify::Property refused;
    refused.getReason = 3;
    notify.Serve(0x50, refused);
    RecordingComponentNotify::Property oversized;
    oversized.value = {1};
    oversized.reportedSize = CAcnComponent::kReplyBufferSize + 1;
    notify.Serve(0x51, oversized);
    RecordingComponentNotify::Property unsized;
    unsized.value = {1};
    unsized.reportedSize = 0xFFFFFFFF;
    notify.Serve(0x52, unsized);
    RecordingComponentNotify::Property full;
    full.value.assign(CAcnComponent::kReplyBufferSize, 0xee);
    notify.Serve(0x53, full);

    const std::string asked = " capacity=1300 info=0/0xffffffff/0";
    const struct
    {
        const char *name;
        std::uint32_t address;
        Entries entries;
    } cases[] = {
        {"served, unreliable request",
         kX,
         {"app.GetProperty R 0x42" + asked,
          "dmp.GetPropertyReply 0x7:9 0x80000001 0x42 data=01020304 info=6/4/0 flush=0 reliable=0"}},
        {"refused by the handler",
         0x50,
         {"app.GetProperty R 0x50" + asked, "dmp.GetPropertyFail 0x7:9 0x80000001 0x50 reasons=3 flush=1 reliable=1"}},
        {"unhandled address",
         0x60,
         {"app.GetProperty R 0x60" + asked, "dmp.GetPropertyFail 0x7:9 0x80000001 0x60 reasons=1 flush=1 reliable=1"}},
        {"size beyond the buffer",
         0x51,
         {"app.GetProperty R 0x51" + asked, "dmp.GetPropertyFail 0x7:9 0x80000001 0x51 reasons=5 flush=1 reliable=1"}},
        {"size all ones",
         0x52,
         {"app.GetProperty R 0x52" + asked, "dmp.GetPropertyFail 0x7:9 0x80000001 0x52 reasons=5 flush=1 reliable=1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        component.GetPropRequest(From(kRemote), kOwn, DMPAddress(c.address), false);
        EXPECT_EQ(stack.journal.Take(), c.entries);
    }

    // The whole buffer may be used.
    component.GetPropRequest(From(kRemote), kOwn, DMPAddress(0x53), true);
    const Entries entries = stack.journal.Take();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[1].find("dmp.GetPropertyReply 0x7:9 0x80000001 0x53 data=eeee"), std::string::npos);
    EXPECT_NE(entries[1].find(" info=0/1300/0 flush=0 reliable=1"), std::string::npos);

    // A reply the DMP will not take is failed instead.
    stack.journal.FailAt("dmp.GetPropertyReply");
    component.GetPropRequest(From(kRemote), kOwn, DMPAddress(kX), true);
    EXPECT_EQ(stack.journal.Take().back(), "dmp.GetPropertyFail 0x7:9 0x80000001 0x42 reasons=5 flush=1 reliable=1");
    EXPECT_TRUE(log.Take().empty()) << "the device side writes no line per get";
}

TEST_F(ComponentTest, WithoutAPropertyHandlerGetsAndSetsFailWithReasonTwo)
{
    Started();
    const std::uint8_t value = 7;
    for (const bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "no notify object" : "notify object without handler");
        notify.servesProperties = false;
        if (detached)
            component.SetNotify(nullptr);
        component.GetPropRequest(From(kRemote), kOwn, DMPAddress(kX), false);
        component.SetPropRequest(From(kRemote), kOwn, DMPAddress(kX), 1, &value, false);
        EXPECT_EQ(stack.journal.Take(),
                  (Entries{"dmp.GetPropertyFail 0x7:9 0x80000001 0x42 reasons=2 flush=1 reliable=1",
                           "dmp.SetPropertyFail 0x7:9 0x80000001 0x42 reasons=2 flush=1 reliable=1"}));
    }
}

TEST_F(ComponentTest, SetsReachTheHandlerWithTheRequestersCIDAndOnlyRefusalsAreAnswered)
{
    Started();
    RecordingComponentNotify::Property readOnly;
    readOnly.setReason = 4;
    notify.Serve(0x70, readOnly);
    const std::uint8_t value[] = {0xbe, 0xef};
    component.SetPropRequest(From(kRemote), kOwn, DMPAddress(kX), 2, value, true);
    component.SetPropRequest(From(kOther), kOwn, DMPAddress(0x70), 2, value, true);
    EXPECT_EQ(stack.journal.Take(),
              (Entries{"app.SetProperty R 0x42 [beef]", "app.SetProperty O 0x70 [beef]",
                       "dmp.SetPropertyFail 0x9:9 0x80000001 0x70 reasons=4 flush=1 reliable=1"}));
}

// Replies wait per (session, local handle): each pair goes out at its own
// end of batch, and a batch without replies sends nothing.
TEST_F(ComponentTest, QueuedRepliesAreFlushedAtTheirOwnEndOfBatch)
{
    Started();
    const CSDTSessionID fromOther = From(kOther, 4);
    component.GetPropRequest(From(kRemote), kOwn, DMPAddress(kX), true);
    component.GetPropRequest(fromOther, kOwn, DMPAddress(kY), true);
    stack.journal.Take();

    component.EndOfBatch(fromOther, kOwn);
    EXPECT_EQ(stack.journal.Take(), Entries{"dmp.Flush 0x9:4 0x80000001"});
    component.EndOfBatch(fromOther, kOwn);
    EXPECT_TRUE(stack.journal.Take().empty()) << "flushed once";
    component.EndOfBatch(From(kRemote), kOwn);
    EXPECT_EQ(stack.journal.Take(), Entries{"dmp.Flush 0x7:9 0x80000001"});
}

TEST_F(ComponentTest, PropertySizesComeFromTheNotifyObject)
{
    Started();
    std::uint32_t type = 99;
    EXPECT_EQ(component.GetPropertySize(kRemote, DMPAddress(kX), type), 4u);
    EXPECT_EQ(type, 6u);
    EXPECT_EQ(component.GetPropertySize(kRemote, DMPAddress(0x99), type), 0xFFFFFFFFu);
    EXPECT_EQ(type, 0u);
    component.SetNotify(nullptr);
    type = 99;
    EXPECT_EQ(component.GetPropertySize(kRemote, DMPAddress(kX), type), 0xFFFFFFFFu);
    EXPECT_EQ(type, 0u);
}

// A subscriber that has not joined is added to the event session once;
// its requests wait and are accepted together when it has joined.
TEST_F(ComponentTest, RequestsOfANonMemberWaitForItsJoinAndAreAcceptedTogether)
{
    Started();
    notify.Serve(0x43, {});
    component.SubscribeRequest(From(kRemote, 9), kOwn, DMPAddress(kX));
    component.SubscribeRequest(From(kRemote, 10), kOwn, DMPAddress(0x43));
    EXPECT_EQ(stack.journal.Take(), (Entries{"app.Subscribe R 0x42", "connect.AddMember 0x80000001:1 0x7 params=0",
                                             "app.Subscribe R 0x43"}));
    const Lines lines = log.Take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), Info("Not a member, adding to event session 0x80000001:1")),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        Info("Already pending on event session 0x80000001:1, adding additional request")),
              lines.end());
    EXPECT_EQ(component.GetSubscriptionCount(kRemoteCID), 2u);

    Joined(kRemote, A);
    component.ConnectSucceed(kRemote, A);
    EXPECT_EQ(stack.journal.Take(), (Entries{"dmp.AcceptSubscription 0x80000001:1 0x7 0x42 flush=0",
                                             "dmp.AcceptSubscription 0x80000001:1 0x7 0x43 flush=0",
                                             "dmp.Flush 0x80000001:1 0x80000001"}));
    const Lines joined = log.Take();
    EXPECT_NE(std::find(joined.begin(), joined.end(), Info("The event session was joined, accepting subscriptions")),
              joined.end());
}

// The accepts and rejects among entries, without their flush flags.
Entries SubscribeAnswers(const Entries &entries)
{
    Entries out;
    for (const std::string &entry : entries)
        if (entry.rfind("dmp.AcceptSubscription ", 0) == 0 || entry.rfind("dmp.RejectSubscription ", 0) == 0)
            out.push_back(entry.substr(0, entry.find(" flush=")));
    return out;
}

// SDT counts a member once its join is through, but the connection manager
// tells DMP of it only afterwards, just before it reports the join: DMP
// cannot accept for it in between. However the join ends, each subscribe
// made in that window is answered once, in the order asked.
TEST_F(ComponentTest, SubscribesWhileDMPDoesNotKnowTheMemberYetAreAnsweredOnceInOrder)
{
    const struct
    {
        const char *name;
        bool dmpTold;
        bool joined;
        Entries answers;
    } cases[] = {
        {"joined", true, true,
         {"dmp.AcceptSubscription 0x80000001:1 0x7 0x42", "dmp.AcceptSubscription 0x80000001:1 0x7 0x43",
          "dmp.AcceptSubscription 0x80000001:1 0x7 0x44"}},
        {"join failed", false, false,
         {"dmp.RejectSubscription 0x7:9 0x80000001 0x42 reasons=1",
          "dmp.RejectSubscription 0x7:10 0x80000001 0x43 reasons=1",
          "dmp.RejectSubscription 0x7:11 0x80000001 0x44 reasons=1"}},
        // A join reported without DMP having been told: nothing would ever
        // accept them.
        {"DMP never told", false, true,
         {"dmp.RejectSubscription 0x7:9 0x80000001 0x42 reasons=1",
          "dmp.RejectSubscription 0x7:10 0x80000001 0x43 reasons=1",
          "dmp.RejectSubscription 0x7:11 0x80000001 0x44 reasons=1"}},
    };
    notify.Serve(0x43, {});
    notify.Serve(0x44, {});
    Started();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stack.sdt.SetMember(kRemote, A, true);
        component.SubscribeRequest(From(kRemote, 9), kOwn, DMPAddress(kX));
        component.SubscribeRequest(From(kRemote, 10), kOwn, DMPAddress(0x43));
        component.SubscribeRequest(From(kRemote, 11), kOwn, DMPAddress(0x44));
        Entries entries = stack.journal.Take();
        EXPECT_TRUE(SubscribeAnswers(entries).empty()) << testing::PrintToString(entries);
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const std::string &e) { return e.rfind("connect.AddMember", 0) == 0; }),
                  0)
            << "SDT has it already: no second join";

        if (c.dmpTold)
            stack.dmp.AddMember(A, kRemote);
        if (c.joined) {
            component.ConnectSucceed(kRemote, A);
        } else {
            stack.sdt.SetMember(kRemote, A, false);
            component.ConnectCycleFailed(kRemote, A, 1, nullptr);
        }
        entries = stack.journal.Take();
        EXPECT_EQ(SubscribeAnswers(entries), c.answers) << testing::PrintToString(entries);
        EXPECT_EQ(std::count(entries.begin(), entries.end(), "dmp.Flush 0x80000001:1 0x80000001"), c.joined ? 1 : 0)
            << "the accepts of one join leave together";
        EXPECT_EQ(component.GetSubscriptionCount(kRemoteCID), c.dmpTold ? 3u : 0u);

        // Reported again, the join finds nothing left to answer.
        component.ConnectSucceed(kRemote, A);
        EXPECT_TRUE(SubscribeAnswers(stack.journal.Take()).empty());
        for (std::uint32_t address : {kX, 0x43u, 0x44u})
            component.UnsubscribeRequest(From(kRemote, 12), kOwn, DMPAddress(address));
        stack.sdt.SetMember(kRemote, A, false);
        stack.dmp.RemoveMember(A, kRemote);
        stack.journal.Take();
    }
}

TEST_F(ComponentTest, SubscribesAreRejectedOnTheRequestSessionWhenNotServed)
{
    Started();
    RecordingComponentNotify::Property refused;
    refused.subscribeReason = 10;
    notify.Serve(0x80, refused);
    component.SubscribeRequest(From(kRemote), kOwn, DMPAddress(0x80));
    EXPECT_EQ(stack.journal.Take(),
              (Entries{"app.Subscribe R 0x80", "dmp.RejectSubscription 0x7:9 0x80000001 0x80 reasons=10 flush=1"}));
    EXPECT_EQ(log.Take(), (Lines{Info("Requesting subscription for property 0x80"), Info("Rejecting Subscription")}));

    notify.servesProperties = false;
    component.SubscribeRequest(From(kRemote), kOwn, DMPAddress(kX));
    EXPECT_EQ(stack.journal.Take(), Entries{"dmp.RejectSubscription 0x7:9 0x80000001 0x42 reasons=1 flush=1"});
    EXPECT_EQ(component.GetSubscriptionCount(kRemoteCID), 0u);
}

TEST_F(ComponentTest, MembersAreAcceptedAtOnceOnTheAddresssEventSession)
{
    Started();
    SubscribeJoined(kRemote, kX, A);
    SubscribeJoined(kRemote, kY, B);
    EXPECT_EQ(stack.journal.Take(), (Entries{"app.Subscribe R 0x42", "dmp.AcceptSubscription 0x80000001:1 0x7 0x42 flush=1",
                                             "app.Subscribe R 0x1000",
                                             "dmp.AcceptSubscription 0x80000001:2 0x7 0x1000 flush=1"}));
    log.Take();

    // Again for an address it holds: the lists say so, the accept repeats.
    component.SubscribeRequest(From(kRemote), kOwn, DMPAddress(kX));
    EXPECT_EQ(stack.journal.Take(), Entries{"dmp.AcceptSubscription 0x80000001:1 0x7 0x42 flush=1"});
    EXPECT_EQ(log.Take(),
              (Lines{Error(3, "SubList - AddSubscriber FAIL - couldn't add subscriber 0x7 address 0x42"),
                     Error(1, "Failed to add subscriber 0x7 for address 0x42"),
                     Info("Accepting subscription on event session 0x80000001:1")}));

    // An entry under the wildcard form of an address takes it onto the
    // entry's session without asking the handler.
    RecordingComponentNotify::Property block;
    block.eventSessionA = false;
    notify.Serve(0x1FFFFFFF, block);
    SubscribeJoined(kOther, 0x1FFFFFFF, B);
    stack.journal.Take();
    SubscribeJoined(kRemote, 0x10000005, B);
    EXPECT_EQ(stack.journal.Take(), Entries{"dmp.AcceptSubscription 0x80000001:2 0x7 0x10000005 flush=1"});
    EXPECT_EQ(component.GetSubscriptionCount(kRemoteCID), 3u);
    EXPECT_EQ(component.GetSubscriptionCount(CID("FFFFFFFF-0000-0000-0000-000000000000")), 0u);
}

// Whatever keeps a subscriber from joining, every request that waited for
// the join is rejected on the session that carried it and its
// subscription goes.
TEST_F(ComponentTest, RequestsThatCannotBeJoinedAreRejectedWithReasonOne)
{
    Started();
    // The join fails after a while.
    component.SubscribeRequest(From(kRemote, 9), kOwn, DMPAddress(kX));
    notify.Serve(0x43, {});
    component.SubscribeRequest(From(kRemote, 10), kOwn, DMPAddress(0x43));
    component.SubscribeRequest(From(kRemote, 11), kOwn, DMPAddress(kY));
    stack.journal.Take();
    component.ConnectCycleFailed(kRemote, A, 1, nullptr);
    EXPECT_EQ(stack.journal.Take(), (Entries{"dmp.RejectSubscription 0x7:9 0x80000001 0x42 reasons=1 flush=1",
                                             "dmp.RejectSubscription 0x7:10 0x80000001 0x43 reasons=1 flush=1"}));
    EXPECT_EQ(component.GetSubscriptionCount(kRemoteCID), 1u) << "the request for B still waits";
    const Lines lines = log.Take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), Info("The event session failed to join, rejecting")), lines.end());

    // The connection manager will not even try.
    stack.journal.FailAt("connect.AddMember");
    component.SubscribeRequest(From(kOther), kOwn, DMPAddress(kX));
    EXPECT_EQ(stack.journal.Take(), (Entries{"app.Subscribe O 0x42", "connect.AddMember 0x80000001:1 0x9 params=0",
                                             "dmp.RejectSubscription 0x9:9 0x80000001 0x42 reasons=1 flush=1"}));
    EXPECT_EQ(component.GetSubscriptionCount(kOtherCID), 0u);
    component.ConnectSucceed(kOther, A);
    EXPECT_EQ(stack.journal.Take(), Entries{"dmp.Flush 0x80000001:1 0x80000001"}) << "nothing left to accept";
}

TEST_F(ComponentTest, UnsubscribingTheLastAddressOnASessionRemovesTheMemberThere)
{
    Started();
    notify.Serve(0x44, {});
    SubscribeJoined(kRemote, kX, A);
    SubscribeJoined(kRemote, 0x44, A);
    SubscribeJoined(kRemote, kY, B);
    stack.journal.Take();
    log.Take();

    component.UnsubscribeRequest(From(kRemote), kOwn, DMPAddress(kX));
    EXPECT_TRUE(stack.journal.Take().empty()) << "0x44 still holds it on A";
    component.UnsubscribeRequest(From(kRemote), kOwn, DMPAddress(0x44));
    EXPECT_EQ(stack.journal.Take(), Entries{"connect.RemoveConnection 0x80000001:1 0x7"})
        << "B keeps it while it holds Y there";
    EXPECT_NE(log.Take().back().text.find("Removing component 7 from event session"), std::string::npos);

    // Not held: the line, and the membership check all the same (SDT
    // still lists it here).
    stack.sdt.SetMember(kRemote, A, false);
    component.UnsubscribeRequest(From(kRemote), kOwn, DMPAddress(kY));
    component.UnsubscribeRequest(From(kRemote), kOwn, DMPAddress(kY));
    EXPECT_EQ(stack.journal.Take(), (Entries{"connect.RemoveConnection 0x80000001:2 0x7",
                                             "connect.RemoveConnection 0x80000001:2 0x7"}));
    const Lines lines = log.Take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), Error(1, "Failed to remove subscriber 0x7 from address 0x1000")),
              lines.end());
}

// An unsubscribe before the join must not be followed by the accept of
// the request it cancels; the request is answered at once instead.
TEST_F(ComponentTest, UnsubscribeBeforeTheJoinAnswersTheWaitingRequest)
{
    Started();
    component.SubscribeRequest(From(kRemote, 9), kOwn, DMPAddress(kX));
    stack.journal.Take();
    component.UnsubscribeRequest(From(kRemote, 12), kOwn, DMPAddress(kX));
    EXPECT_EQ(stack.journal.Take(), Entries{"dmp.RejectSubscription 0x7:9 0x80000001 0x42 reasons=1 flush=1"});
    Joined(kRemote, A);
    component.ConnectSucceed(kRemote, A);
    EXPECT_EQ(stack.journal.Take(), Entries{"dmp.Flush 0x80000001:1 0x80000001"});
    EXPECT_EQ(component.GetSubscriptionCount(kRemoteCID), 0u);
}

TEST_F(ComponentTest, EventsGoToEveryMemberOfTheAddresssEventSession)
{
    Started();
    const std::uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(component.SendEvent(DMPAddress(kX), 4, data, 6, true, true), 0u);
    EXPECT_TRUE(stack.journal.Take().empty()) << "nobody holds the address";

    RecordingComponentNotify::Property block;
    block.eventSessionA = false;
    notify.Serve(0x3FFFFFFF, block);
    SubscribeJoined(kRemote, kX, A);
    SubscribeJoined(kOther, 0x3FFFFFFF, B);
    stack.journal.Take();
    EXPECT_EQ(component.SendEvent(DMPAddress(kX), 4, data, 6, true, false), 0u);
    DMPAddress range;
    range.SetRange(0x30000010, 1, 4, 0, 0, DMPAddress::kRangeArray);
    EXPECT_EQ(component.SendEvent(range, 8, data, 2, false, true), 0u);
    EXPECT_EQ(stack.journal.Take(),
              (Entries{"dmp.Event 0x80000001:1 0xffffffff 0x42 data=01020304 info=6/4/1 flush=0 reliable=1",
                       "dmp.Event 0x80000001:2 0xffffffff 0x30000010+1x4 data=0102030405060708 info=2/2/1 flush=1 "
                       "reliable=0"}));

    stack.journal.FailAt("dmp.Event");
    EXPECT_EQ(component.SendEvent(DMPAddress(kX), 4, data, 6, true, true), 1u) << "the DMP's result";
    stack.journal.Take();
    // A range of no items has no value size.
    DMPAddress empty = range;
    empty.count = 0;
    EXPECT_EQ(component.SendEvent(empty, 8, data, 2, true, true), 1u);
    EXPECT_TRUE(stack.journal.Take().empty());

    component.FlushEvents();
    EXPECT_EQ(stack.journal.Take(),
              (Entries{"dmp.Flush 0x80000001:1 0x80000001", "dmp.Flush 0x80000001:2 0x80000001"}));
}

TEST_F(ComponentTest, ALostSubscriberLeavesOnlyTheEventSessionItWasLostFrom)
{
    Started();
    SubscribeJoined(kRemote, kX, A);
    SubscribeJoined(kRemote, kY, B);
    stack.journal.Take();
    log.Take();
    component.ReconnectFailed(kRemote, A, 1, nullptr);
    EXPECT_EQ(stack.journal.Take(), Entries{"connect.RemoveConnection 0x80000001:1 0x7"});
    EXPECT_EQ(component.GetSubscriptionCount(kRemoteCID), 1u);
    const Lines lines = log.Take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), Info("Subscriber 7 went away! ")), lines.end());

    component.ReconnectFailed(kRemote, A, 1, nullptr);
    const Lines again = log.Take();
    EXPECT_EQ(again.back(), Error(1, "Failed to remove member 0x7"));

    // A request made while the subscriber was away waits for a join that
    // will not come: it is answered now.
    component.SubscribeRequest(From(kOther, 6), kOwn, DMPAddress(kX));
    stack.journal.Take();
    component.ReconnectFailed(kOther, A, 1, nullptr);
    EXPECT_EQ(stack.journal.Take(), (Entries{"connect.RemoveConnection 0x80000001:1 0x9",
                                             "dmp.RejectSubscription 0x9:6 0x80000001 0x42 reasons=1 flush=1"}));
    EXPECT_EQ(component.GetSubscriptionCount(kOtherCID), 0u);
}

// A failed socket takes the event session's members with it: what waited
// for a join is answered, its subscriptions go, and a new session takes
// its place; if none can be made, later subscribes to it are refused.
TEST_F(ComponentTest, AnEventSessionWhoseSocketFailedIsReplaced)
{
    Started();
    SubscribeJoined(kRemote, kX, A);
    component.SubscribeRequest(From(kOther, 5), kOwn, DMPAddress(kX));
    stack.journal.Take();
    component.SocketFailed(A);
    EXPECT_EQ(stack.journal.Take(),
              (Entries{"dmp.RejectSubscription 0x9:5 0x80000001 0x42 reasons=1 flush=1",
                       "connect.DestroySession 0x80000001:1", "connect.CreateSession 0x80000001 1 2 params=0 -> 3",
                       "connect.SetConnectionPolicy 0x80000001:3 1 2"}));
    EXPECT_EQ(component.GetSubscriptionCount(kRemoteCID), 0u);
    const CSDTSessionID renewed{kOwn, kInterface, 1, 3};
    SubscribeJoined(kRemote, kX, renewed);
    EXPECT_EQ(stack.journal.Take().back(), "dmp.AcceptSubscription 0x80000001:3 0x7 0x42 flush=1");

    stack.journal.FailAt("connect.CreateSession");
    component.SocketFailed(renewed);
    stack.journal.Take();
    component.SubscribeRequest(From(kOther), kOwn, DMPAddress(kX));
    EXPECT_EQ(stack.journal.Take(), (Entries{"app.Subscribe O 0x42",
                                             "dmp.RejectSubscription 0x9:9 0x80000001 0x42 reasons=1 flush=1"}));
    component.SubscribeRequest(From(kOther), kOwn, DMPAddress(kY));
    EXPECT_EQ(stack.journal.Take().back(), "connect.AddMember 0x80000001:2 0x9 params=0") << "B is untouched";
}

// --- with the application's facade ------------------------------------------------------------------

// The component behind the application's real facade and handler registry:
// requests reach the handler registered for the address, sizes of its own
// properties come from that handler, and discovered components become
// reachable through the facade.
TEST_F(ComponentTest, ServesAndRoutesThroughTheApplicationsFacade)
{
    cPropHandlerRegistry registry;
    CProtocolComponent facade;
    ASSERT_TRUE(facade.Init(kOwnCID, kOwnDCID, &registry, nullptr, nullptr));
    ASSERT_TRUE(facade.AddComponent(&component));
    // The facade's notify object must not outlive it in the component,
    // whatever assertion ends the test.
    struct Detach
    {
        CProtocolComponent &facade;
        CAcnComponent &component;
        ~Detach() { facade.RemoveComponent(&component); }
    } detach{facade, component};
    Started();
    stack.discovery.Add(kOwn, kOwnCID);

    // Nothing registered: unknown property, subscription refused.
    component.GetPropRequest(From(kRemote), kOwn, DMPAddress(kX), true);
    component.SubscribeRequest(From(kRemote), kOwn, DMPAddress(kX));
    EXPECT_EQ(stack.journal.Take(),
              (Entries{"dmp.GetPropertyFail 0x7:9 0x80000001 0x42 reasons=1 flush=1 reliable=1",
                       "dmp.RejectSubscription 0x7:9 0x80000001 0x42 reasons=10 flush=1"}));

    ASSERT_TRUE(registry.RegisterHandler(0xFF, &notify));
    component.GetPropRequest(From(kRemote), kOwn, DMPAddress(kX), true);
    EXPECT_EQ(stack.journal.Take(),
              (Entries{"app.GetProperty R 0x42 capacity=1300 info=0/0xffffffff/0",
                       "dmp.GetPropertyReply 0x7:9 0x80000001 0x42 data=01020304 info=6/4/0 flush=0 reliable=1"}));
    std::uint32_t type = 0;
    EXPECT_EQ(component.GetPropertySize(kOwn, DMPAddress(kX), type), 4u);
    EXPECT_EQ(type, 6u);

    const CIPAddr address;
    const DMPDiscoveryRecord record;
    component.Discovered(0, 1, kRemote, &kRemoteCID, &address, &record);
    EXPECT_TRUE(facade.IsDiscovered(kRemoteCID));
    EXPECT_TRUE(facade.Connect(kRemoteCID, 0, 0));
    EXPECT_EQ(stack.journal.Take().back(), "connect.Connect 0x80000001 0x7 1 2 -> 3");

    // Taken off the facade, it has no handler any more.
    ASSERT_TRUE(facade.RemoveComponent(&component));
    component.GetPropRequest(From(kRemote), kOwn, DMPAddress(kX), true);
    EXPECT_EQ(stack.journal.Take(),
              Entries{"dmp.GetPropertyFail 0x7:9 0x80000001 0x42 reasons=2 flush=1 reliable=1"});
}

// --- controller side ------------------------------------------------------------------------

class ControllerTest : public ComponentTest
{
protected:
    // Started and connected to the remote component over session M.
    void Connected()
    {
        Started();
        ASSERT_TRUE(component.Connect(kRemoteCID, 0, 0));
        stack.journal.Take();
    }
    const CSDTSessionID M{kOwn, kInterface, 1, 3};
};

TEST_F(ControllerTest, ConnectOpensOneMemberSessionPerRemoteComponent)
{
    Started();
    EXPECT_FALSE(component.Connect(kOwnCID, 0, 0));
    EXPECT_FALSE(component.Connect(CID("FFFFFFFF-0000-0000-0000-000000000000"), 0, 0));
    EXPECT_TRUE(stack.journal.Take().empty()) << "neither reaches the connection manager";

    EXPECT_TRUE(component.Connect(kRemoteCID, 5, 6));
    EXPECT_EQ(stack.journal.Take(), Entries{"connect.Connect 0x80000001 0x7 1 2 -> 3"});
    EXPECT_FALSE(component.Connect(kRemoteCID, 0, 0));
    EXPECT_TRUE(stack.journal.Take().empty());

    stack.journal.FailAt("connect.Connect");
    EXPECT_FALSE(component.Connect(kOtherCID, 0, 0));
    EXPECT_FALSE(component.Disconnect(kOtherCID, 0)) << "a refused connect records no session";

    EXPECT_TRUE(component.Disconnect(kRemoteCID, 0));
    EXPECT_EQ(stack.journal.Take().back(), "connect.RemoveConnection 0x80000001:3 0x7");
    EXPECT_FALSE(component.Disconnect(kRemoteCID, 0));
}

TEST_F(ControllerTest, OperationsGoToTheRemoteComponentOverItsMemberSession)
{
    Connected();
    const std::uint8_t value[] = {0xab};
    const DMPValueInfo info{1, 1, 0};
    DMPAddress range;
    range.SetRange(0x100, 2, 3, 0, 0, DMPAddress::kRangeSingle);
    const struct
    {
        const char *name;
        std::function<bool(const CID &)> call;
        std::string entry;
    } cases[] = {
        {"get", [&](const CID &cid) { return component.GetProperty(cid, kX, true); },
         "dmp.GetProperty 0x80000001:3 0x7 0x42 flush=1 reliable=1"},
        {"get of a range", [&](const CID &cid) { return component.GetProperty(cid, range, false); },
         "dmp.GetProperty 0x80000001:3 0x7 0x100+2x3 flush=0 reliable=1"},
        {"set", [&](const CID &cid) { return component.SetProperty(cid, kY, 1, value, &info, false); },
         "dmp.SetProperty 0x80000001:3 0x7 0x1000 data=ab info=1/1/0 flush=0 reliable=1"},
        {"subscribe", [&](const CID &cid) { return component.Subscribe(cid, kX, true); },
         "dmp.Subscribe 0x80000001:3 0x7 0x42 flush=1"},
        {"unsubscribe", [&](const CID &cid) { return component.Unsubscribe(cid, kX, false); },
         "dmp.Unsubscribe 0x80000001:3 0x7 0x42 flush=0"},
        {"flush", [&](const CID &cid) { return component.FlushOutstandingRequests(cid); },
         "dmp.Flush 0x80000001:3 0x80000001"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.call(kRemoteCID));
        EXPECT_EQ(stack.journal.Take(), Entries{c.entry});
        EXPECT_FALSE(c.call(kOtherCID)) << "no member session";
        EXPECT_TRUE(stack.journal.Take().empty());
        const std::string name = c.entry.substr(0, c.entry.find(' '));
        stack.journal.FailAt(name);
        EXPECT_FALSE(c.call(kRemoteCID)) << "the DMP's refusal";
        stack.journal.Clear();
    }
}

// Requests made without a flush wait in the block of the member session's
// leader, the component itself: flushing the outstanding requests sends
// them, and a flush that could not send them is no success.
TEST_F(ControllerTest, FlushingOutstandingRequestsSendsWhatWasQueued)
{
    Connected();
    ASSERT_TRUE(component.GetProperty(kRemoteCID, kX, false));
    ASSERT_TRUE(component.Subscribe(kRemoteCID, kY, false));
    ASSERT_EQ(stack.dmp.Unsent(M, kOwn), 2);
    EXPECT_TRUE(component.FlushOutstandingRequests(kRemoteCID));
    EXPECT_EQ(stack.dmp.Unsent(M, kOwn), 0) << "the queued requests are still waiting";

    ASSERT_TRUE(component.SetProperty(kRemoteCID, kY, 1, std::vector<std::uint8_t>{1}.data(), nullptr, false));
    stack.journal.FailAt("dmp.Flush");
    EXPECT_FALSE(component.FlushOutstandingRequests(kRemoteCID));
    EXPECT_EQ(stack.dmp.Unsent(M, kOwn), 1);
}

TEST_F(ControllerTest, ResultsReachTheControllerSinkWithTheRemoteCID)
{
    Connected();
    const std::uint8_t reason = 3;
    const std::uint8_t value[] = {0x11, 0x22};
    component.GetPropFail(M, kRemote, DMPAddress(kX), 1, &reason, true);
    component.GetPropSucceed(M, kRemote, DMPAddress(kX), 2, value, true);
    component.SetPropFail(M, kRemote, DMPAddress(kY), 1, &reason, true);
    component.GetPropFail(M, kRemote, DMPAddress(kX), 0, nullptr, true);
    EXPECT_EQ(stack.journal.Take(), (Entries{"app.GetPropFail R 0x42 reason=3", "app.GetPropSucceed R 0x42 [1122]",
                                             "app.SetPropFail R 0x1000 reason=3", "app.GetPropFail R 0x42 reason=0"}));
    EXPECT_EQ(log.Take().front(),
              (Line{0, 3, 16, 2,
                    "CID " + kRemoteCID.ToText() +
                        "(0x7) GetPropFail on session 0x80000001:3 for address 00000042 for reason 3"}));

    // The accept arrives on the remote component's event session.
    const CSDTSessionID remoteEvents{kRemote, kInterface, 1, 20};
    component.SubscribeSucceed(remoteEvents, kOwn, DMPAddress(kX));
    component.SubscribeSucceed(remoteEvents, kOwn, DMPAddress(0x2FFFFFFF));
    component.Event(remoteEvents, kRemote, DMPAddress(kX), 2, value, true);
    component.Event(remoteEvents, kRemote, DMPAddress(0x2000ABCD), 2, value, true);
    component.Event(remoteEvents, kRemote, DMPAddress(kY), 2, value, true);
    component.SubscribeReject(M, kRemote, DMPAddress(kX), 1, &reason);
    component.Event(remoteEvents, kRemote, DMPAddress(kX), 2, value, true);
    EXPECT_EQ(stack.journal.Take(),
              (Entries{"app.SubscribeSucceed R 0x42", "app.SubscribeSucceed R 0x2fffffff", "app.Event R 0x42/1 [1122]",
                       "app.Event R 0x2000abcd/4 [1122]", "app.SubscribeReject R 0x42 reason=3"}))
        << "events for addresses not subscribed to are dropped";

    // Nothing goes to a sink that is not there.
    component.SetNotify(nullptr);
    component.GetPropSucceed(M, kRemote, DMPAddress(kX), 2, value, true);
    component.Event(remoteEvents, kRemote, DMPAddress(0x2000ABCD), 2, value, true);
    EXPECT_TRUE(stack.journal.Take().empty());
}

TEST_F(ControllerTest, AcceptsAndEventsFromComponentsDiscoveryDoesNotKnowAreNotForwarded)
{
    Connected();
    const std::uint32_t stranger = 0x55;
    const CSDTSessionID strangerEvents{stranger, kInterface, 1, 4};
    log.Take();
    component.SubscribeSucceed(strangerEvents, kOwn, DMPAddress(kX));
    EXPECT_EQ(log.Take().back(), Error(1, "Unable to obtain CID for subscribee 0x55"));

    // Known when the accept came, gone by the event.
    stack.discovery.Add(stranger, kOtherCID);
    component.SubscribeSucceed(strangerEvents, kOwn, DMPAddress(kX));
    stack.discovery.Forget(stranger);
    const std::uint8_t value = 1;
    component.Event(strangerEvents, stranger, DMPAddress(kX), 1, &value, true);
    EXPECT_EQ(stack.journal.Take(), Entries{"app.SubscribeSucceed O 0x42"});
    EXPECT_EQ(log.Take().back(), Error(1, "Unable to obtain CID for event, subscribee: 0x55 address: 00000042."));
}

// Connection events of a member session reach the controller sink only
// when they concern the session recorded for that remote component.
TEST_F(ControllerTest, ConnectionEventsAreCheckedAgainstTheRecordedMemberSession)
{
    const CSDTSessionID other{kOwn, kInterface, 1, 9};
    enum class Session { Recorded, Other, None };
    const struct
    {
        const char *name;
        std::function<void(CAcnComponent &, std::uint32_t, const CSDTSessionID &)> raise;
        Session session;
        Entries entries;
        bool stillConnected;
    } cases[] = {
        {"connect succeed", [](CAcnComponent &c, std::uint32_t h, const CSDTSessionID &s) { c.ConnectSucceed(h, s); },
         Session::Recorded, {"app.Connected R"}, true},
        {"connect cycle failed",
         [](CAcnComponent &c, std::uint32_t h, const CSDTSessionID &s) { c.ConnectCycleFailed(h, s, 1, nullptr); },
         Session::Recorded, {"app.Disconnected R"}, false},
        {"reconnecting",
         [](CAcnComponent &c, std::uint32_t h, const CSDTSessionID &s) { c.Reconnecting(h, s, 1, nullptr, 1, 0); },
         Session::Recorded, {"app.Reconnecting R"}, true},
        {"reconnect succeeded",
         [](CAcnComponent &c, std::uint32_t h, const CSDTSessionID &s) { c.ReconnectSucceeded(h, s); },
         Session::Recorded, {"app.Connected R"}, true},
        {"reconnect failed",
         [](CAcnComponent &c, std::uint32_t h, const CSDTSessionID &s) { c.ReconnectFailed(h, s, 1, nullptr); },
         Session::Recorded, {"connect.RemoveConnection 0x80000001:3 0x7", "app.Disconnected R"}, false},
        {"connect succeed, other session",
         [](CAcnComponent &c, std::uint32_t h, const CSDTSessionID &s) { c.ConnectSucceed(h, s); }, Session::Other,
         {}, true},
        {"connect cycle failed, other session",
         [](CAcnComponent &c, std::uint32_t h, const CSDTSessionID &s) { c.ConnectCycleFailed(h, s, 1, nullptr); },
         Session::Other, {}, true},
        {"reconnecting, other session",
         [](CAcnComponent &c, std::uint32_t h, const CSDTSessionID &s) { c.Reconnecting(h, s, 1, nullptr, 0, 0); },
         Session::Other, {}, true},
        {"reconnect failed, other session",
         [](CAcnComponent &c, std::uint32_t h, const CSDTSessionID &s) { c.ReconnectFailed(h, s, 1, nullptr); },
         Session::Other, {"connect.RemoveConnection 0x80000001:9 0x7"}, true},
        {"connect succeed, no member session",
         [](CAcnComponent &c, std::uint32_t h, const CSDTSessionID &s) { c.ConnectSucceed(h, s); }, Session::None,
         {}, false},
        {"reconnect failed, no member session",
         [](CAcnComponent &c, std::uint32_t h, const CSDTSessionID &s) { c.ReconnectFailed(h, s, 1, nullptr); },
         Session::None, {"connect.RemoveConnection 0x80000001:3 0x7"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeComponentStack fresh;
        stacktest::RecordingLog sink;
        RecordingComponentNotify app{fresh.journal};
        app.Name(kRemoteCID, "R");
        fresh.discovery.Add(kRemote, kRemoteCID);
        CAcnComponent controller{&sink};
        controller.SetNotify(&app);
        const std::int32_t interfaces[] = {kInterface};
        ASSERT_TRUE(controller.Start(kOwnCID, kOwnDCID, "fctn", "uacn", &fresh.facade, interfaces, 1, 0));
        sink.SetFilter(5, 0xFFFFFFFF, 0xFFFFFFFF);
        if (c.session != Session::None) {
            ASSERT_TRUE(controller.Connect(kRemoteCID, 0, 0));
        }
        fresh.journal.Take();
        sink.Take();

        c.raise(controller, kRemote, c.session == Session::Other ? other : M);
        EXPECT_EQ(fresh.journal.Take(), c.entries);
        const Lines lines = sink.Take();
        const bool mismatch = std::find(lines.begin(), lines.end(), Line{0, 3, 16, 1, "Session didn't match!"}) !=
                              lines.end();
        EXPECT_EQ(mismatch, c.session == Session::Other);
        EXPECT_EQ(controller.Disconnect(kRemoteCID, 0), c.stillConnected);
        controller.Stop();
    }
}

TEST_F(ControllerTest, StopDisconnectsEveryMemberSession)
{
    Connected();
    ASSERT_TRUE(component.Connect(kOtherCID, 0, 0));
    stack.journal.Take();
    component.Stop();
    const Entries entries = stack.journal.Take();
    // The application hears of it once the component has left every session.
    const Entries expected = {"connect.RemoveConnection 0x80000001:3 0x7", "connect.RemoveConnection 0x80000001:4 0x9",
                              "app.Disconnected R", "app.Disconnected O"};
    EXPECT_TRUE(std::search(entries.begin(), entries.end(), expected.begin(), expected.end()) != entries.end())
        << "journal: " << ::testing::PrintToString(entries);
    EXPECT_FALSE(component.Disconnect(kRemoteCID, 0));
}

// --- discovery side --------------------------------------------------------------------------

class DiscoveryTest : public ComponentTest
{
protected:
    void SetUp() override
    {
        ComponentTest::SetUp();
        DMPDiscoveryRecord record;
        record.dcid = kRemoteDCID;
        std::strcpy(record.fctn, "Receiver");
        std::strcpy(record.uacn, "Stage left");
        std::strcpy(record.dmpValues, "values");
        remoteRecord = record;
        stack.discovery.Add(kRemote, kRemoteCID, record, CIPAddr(kInterface, 5568, 0x0A000207));
        notify.Name(kRemoteDCID.GetCID(), "D");
    }
    void Raise(void (CAcnComponent::*event)(std::uint32_t, std::uint32_t, std::uint32_t, const CID *,
                                             const CIPAddr *, const void *, bool),
               std::uint32_t handle, const CID &cid)
    {
        const CIPAddr address;
        (component.*event)(0, 1, handle, &cid, &address, &remoteRecord, true);
    }
    void RaiseDiscovered(std::uint32_t handle, const CID &cid, std::uint32_t protocol = 1)
    {
        const CIPAddr address;
        component.Discovered(0, protocol, handle, &cid, &address, &remoteRecord);
    }

    DMPDiscoveryRecord remoteRecord;
};

TEST_F(DiscoveryTest, RemoteComponentsComingAndGoingAreReportedAndRouted)
{
    Started();
    RaiseDiscovered(kRemote, kRemoteCID);
    RaiseDiscovered(kOwn, kOwnCID);
    RaiseDiscovered(kOther, kOtherCID, 2);
    EXPECT_EQ(stack.journal.Take(), (Entries{"app.AddComponentRoute R 0x7", "app.ComponentDiscovered R dcid=D 0x7"}))
        << "its own handle and other protocols are not reported";
    EXPECT_EQ(log.Take().front(),
              (Line{0, 1, 16, 4, "Discovered Stage left\n\t" + kRemoteCID.ToText() + "(0x7) at\n\tIP address 0.0.0.0"}));

    Raise(&CAcnComponent::Inactive, kOwn, kOwnCID);
    Raise(&CAcnComponent::Inactive, kRemote, kRemoteCID);
    EXPECT_EQ(stack.journal.Take(), Entries{"app.ComponentLost R dcid=D 0x7"}) << "the route stays";
    Raise(&CAcnComponent::Removed, kRemote, kRemoteCID);
    Raise(&CAcnComponent::Expired, kRemote, kRemoteCID);
    EXPECT_TRUE(stack.journal.Take().empty()) << "already reported lost";
    component.Stop();
    EXPECT_TRUE(AppCalls(stack.journal).empty()) << "nothing left to report lost";
}

// Discovery reuses a removed component's handle, so a component removed
// without going inactive first must not stay listed under it.
TEST_F(DiscoveryTest, ARemovedComponentIsLostWithItsRouteAndMemberSession)
{
    Started();
    RaiseDiscovered(kRemote, kRemoteCID);
    ASSERT_TRUE(component.Connect(kRemoteCID, 0, 0));
    stack.journal.Take();
    Raise(&CAcnComponent::Removed, kRemote, kRemoteCID);
    EXPECT_EQ(stack.journal.Take(),
              (Entries{"app.ComponentLost R dcid=D 0x7", "app.RemoveComponentRoute R 0x7",
                       "connect.RemoveConnection 0x80000001:3 0x7", "app.Disconnected R"}));
    stack.discovery.Forget(kRemote);
    stack.discovery.Add(kRemote, kOtherCID);
    EXPECT_FALSE(component.Disconnect(kOtherCID, 0)) << "the new holder of the handle has no session";
}

TEST_F(DiscoveryTest, StopReportsEveryDiscoveredComponentLost)
{
    Started();
    RaiseDiscovered(kRemote, kRemoteCID);
    RaiseDiscovered(kOther, kOtherCID);
    stack.journal.Take();
    component.Stop();
    const Entries lost = AppCalls(stack.journal);
    EXPECT_EQ(lost, (Entries{"app.ComponentLost R dcid=D 0x7", "app.ComponentLost O dcid=unknown 0x9"}));
    component.Stop();
    EXPECT_TRUE(AppCalls(stack.journal).empty()) << "a second Stop reports nothing";
}

// The application hears of a stop only once the component has let go of
// its start-and-stop lock: an application whose ComponentLost waits for
// another of its threads that stops the component too (as one does that
// takes a lock of its own there, which that thread holds across its Stop,
// the way the bridge stops the component under its device lock) goes on.
TEST_F(DiscoveryTest, StopTellsTheApplicationOnlyAfterItsLifecycleLockIsFree)
{
    class WaitingNotify : public RecordingComponentNotify
    {
    public:
        using RecordingComponentNotify::RecordingComponentNotify;
        bool ComponentLost(const CID &cid, const DCID &dcid, std::uint32_t handle) override
        {
            if (onFirstLost)
                std::exchange(onFirstLost, nullptr)();
            return RecordingComponentNotify::ComponentLost(cid, dcid, handle);
        }
        std::function<void()> onFirstLost;
    };
    WaitingNotify application{stack.journal};
    application.Name(kRemoteCID, "R");
    application.Name(kRemoteDCID.GetCID(), "D");
    component.SetNotify(&application);
    Started();
    RaiseDiscovered(kRemote, kRemoteCID);

    std::mutex mutex;
    std::condition_variable changed;
    bool otherStopReturned = false;
    bool sawItReturn = false;
    std::thread stopper;
    application.onFirstLost = [&] {
        stopper = std::thread([&] {
            component.Stop();
            std::lock_guard guard(mutex);
            otherStopReturned = true;
            changed.notify_all();
        });
        // Bounded only so that a stop that still holds its lock here fails
        // the test instead of hanging it.
        std::unique_lock guard(mutex);
        sawItReturn = changed.wait_for(guard, std::chrono::seconds(30), [&] { return otherStopReturned; });
    };
    stack.journal.Take();
    component.Stop();
    stopper.join();
    EXPECT_TRUE(sawItReturn) << "the other thread's Stop waited for a lock this Stop held into its callback";
    EXPECT_EQ(AppCalls(stack.journal), Entries{"app.ComponentLost R dcid=D 0x7"});
    component.SetNotify(&notify);
}

TEST_F(DiscoveryTest, DiscoveryDataOfRemoteComponents)
{
    Started();
    std::string fctn = "x", uacn = "x", values = "x", address = "x";
    ASSERT_TRUE(component.GetDiscData(kRemoteCID, fctn, uacn, values, address));
    EXPECT_EQ(fctn, "Receiver");
    EXPECT_EQ(uacn, "Stage left");
    EXPECT_EQ(values, "values");
    EXPECT_EQ(address, "10.0.2.7");
    DCID dcid;
    EXPECT_TRUE(component.GetComponentDCID(kRemoteCID, dcid));
    EXPECT_EQ(dcid, kRemoteDCID);
    EXPECT_TRUE(component.GetComponentDCIDByHandle(kRemote, dcid));
    EXPECT_FALSE(component.GetComponentDCID(CID("FFFFFFFF-0000-0000-0000-000000000000"), dcid));
    EXPECT_FALSE(component.GetDiscData(CID("FFFFFFFF-0000-0000-0000-000000000000"), fctn, uacn, values, address));
    EXPECT_TRUE(fctn.empty() && uacn.empty() && values.empty() && address.empty());

    // Discovery answering yes without a copy is no answer.
    stack.discovery.copiesGiven = false;
    EXPECT_FALSE(component.GetDiscData(kRemoteCID, fctn, uacn, values, address));
    EXPECT_FALSE(component.GetComponentDCIDByHandle(kRemote, dcid));
    EXPECT_EQ(stack.discovery.OutstandingCopies(), 0);
}

TEST_F(DiscoveryTest, OwnDiscoveryTextsChangeWhenTheyFitTheRecord)
{
    Started();
    stack.discovery.Add(kOwn, kOwnCID);
    const std::string fits(254, 'u');
    const std::string tooLong(255, 'v');
    EXPECT_TRUE(component.SetUACN(fits.c_str()));
    EXPECT_TRUE(component.SetDMPValues("dmp values"));
    EXPECT_FALSE(component.SetUACN(tooLong.c_str()));
    EXPECT_FALSE(component.SetDMPValues(tooLong.c_str()));
    EXPECT_FALSE(component.SetUACN(nullptr));
    EXPECT_EQ(stack.journal.Take(), (Entries{"discovery.UpdateLocalComponent 0x80000001 1",
                                             "discovery.UpdateLocalComponent 0x80000001 1"}));
    const DMPDiscoveryRecord record = stack.discovery.Record(kOwn);
    EXPECT_EQ(std::string(record.uacn), fits);
    EXPECT_EQ(std::string(record.dmpValues), "dmp values");
    EXPECT_EQ(stack.discovery.OutstandingCopies(), 0) << "every copy given back";

    // Success only when discovery took the change, and only with a copy.
    stack.journal.FailAt("discovery.UpdateLocalComponent");
    EXPECT_FALSE(component.SetUACN("refused"));
    stack.discovery.copiesGiven = false;
    EXPECT_FALSE(component.SetUACN("no copy"));
    EXPECT_EQ(stack.discovery.OutstandingCopies(), 0);
}

// --- start and stop ---------------------------------------------------------------------------

// Every way Start can fail leaves nothing registered, no session and no
// connection registration behind, and a retry then succeeds.
TEST_F(ComponentTest, AFailedStartLeavesNothingHeld)
{
    const struct
    {
        const char *failAt;
        Entries undo;
        std::string line;
    } cases[] = {
        {"dmpproxy.create", {}, "Couldn't register with DMP"},
        {"dmp.RegisterComponent", {}, "Couldn't register with DMP"},
        {"discovery.RegisterNotify",
         {"dmp.UnregisterComponent 0x80000001 interfaces=2x1", "discovery.UnregisterNotify 1 1"},
         "Couldn't register with Discovery"},
        {"connect.CreateSession",
         {"connect.RemoveNotify 1", "dmp.UnregisterComponent 0x80000001 interfaces=2x1",
          "discovery.UnregisterNotify 1 1"},
         "Couldn't create our event sessions"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failAt);
        FakeComponentStack fresh;
        stacktest::RecordingLog sink;
        CAcnComponent failing{&sink};
        fresh.journal.FailAt(c.failAt);
        const std::int32_t interfaces[] = {kInterface};
        ASSERT_FALSE(failing.Start(kOwnCID, kOwnDCID, "f", "u", &fresh.facade, interfaces, 1, 0));
        EXPECT_FALSE(failing.IsStarted());
        EXPECT_EQ(failing.GetComponentHandle(), CAcnBaseComponent::kNoHandle);
        CSDTSessionID a, b;
        failing.GetEventSessions(a, b);
        EXPECT_FALSE(a.IsValid() || b.IsValid());

        Entries entries = fresh.journal.Take();
        const auto failed = std::find_if(entries.begin(), entries.end(),
                                         [&](const std::string &e) { return e.rfind(c.failAt, 0) == 0; });
        ASSERT_NE(failed, entries.end());
        EXPECT_EQ(Entries(failed + 1, entries.end()), c.undo);
        const Lines lines = sink.Take();
        EXPECT_NE(std::find(lines.begin(), lines.end(), Error(1, c.line)), lines.end());

        fresh.journal.Clear();
        EXPECT_TRUE(failing.Start(kOwnCID, kOwnDCID, "f", "u", &fresh.facade, interfaces, 1, 0));
        failing.Stop();
    }
}

TEST_F(ComponentTest, ASecondStartIsRefusedAndLeavesTheComponentRunning)
{
    Started();
    EXPECT_FALSE(Start());
    EXPECT_TRUE(component.IsStarted());
    EXPECT_TRUE(stack.journal.Take().empty());
    CSDTSessionID a, b;
    component.GetEventSessions(a, b);
    EXPECT_EQ(a, A);
    EXPECT_EQ(b, B);
}

// Stop answers what still waits, drops the event sessions, unregisters,
// and only then reports member sessions disconnected and discovered
// components lost; it refuses to run inside the component's own callbacks.
TEST_F(ComponentTest, StopUndoesEverythingInOrder)
{
    Started();
    component.SubscribeRequest(From(kRemote), kOwn, DMPAddress(kX));
    ASSERT_TRUE(component.Connect(kOtherCID, 0, 0));
    const CIPAddr address;
    const DMPDiscoveryRecord record;
    component.Discovered(0, 1, kRemote, &kRemoteCID, &address, &record);
    stack.journal.Take();

    component.Stop();
    EXPECT_EQ(stack.journal.Take(),
              (Entries{"connect.RemoveNotify 1",
                       "dmp.RejectSubscription 0x7:9 0x80000001 0x42 reasons=1 flush=1",
                       "connect.DestroySession 0x80000001:1", "connect.DestroySession 0x80000001:2",
                       "dmp.UnregisterComponent 0x80000001 interfaces=2x1", "discovery.UnregisterNotify 1 1",
                       "connect.RemoveConnection 0x80000001:3 0x9", "app.Disconnected O",
                       "app.ComponentLost R dcid=unknown 0x7"}));
    EXPECT_FALSE(component.IsStarted());
    EXPECT_EQ(component.GetSubscriptionCount(kRemoteCID), 0u);
    component.Stop();
    EXPECT_TRUE(stack.journal.Take().empty()) << "a second Stop has nothing to undo";

    CAcnComponent neverStarted{&log};
    neverStarted.Stop();
}

class StoppingNotify : public RecordingComponentNotify
{
public:
    using RecordingComponentNotify::RecordingComponentNotify;
    void Connected(const CID &cid) override
    {
        RecordingComponentNotify::Connected(cid);
        if (component)
            component->Stop();
    }
    CAcnComponent *component = nullptr;
};

TEST_F(ComponentTest, StopIsRefusedInsideTheComponentsOwnCallbacks)
{
    StoppingNotify stopping{stack.journal};
    stopping.Name(kOtherCID, "O");
    stopping.component = &component;
    component.SetNotify(&stopping);
    Started();
    ASSERT_TRUE(component.Connect(kOtherCID, 0, 0));
    component.ConnectSucceed(kOther, CSDTSessionID(kOwn, kInterface, 1, 3));
    EXPECT_TRUE(component.IsStarted());
    const Lines lines = log.Take();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        Error(1, "Stop refused: called from one of the component's own callbacks")),
              lines.end());

    // Another component's callback may stop it.
    CAcnComponent neighbour{&log};
    StoppingNotify fromNeighbour{stack.journal};
    fromNeighbour.component = &component;
    neighbour.SetNotify(&fromNeighbour);
    const std::int32_t interfaces[] = {kInterface};
    ASSERT_TRUE(neighbour.Start(kOwnCID, kOwnDCID, "f", "u", &stack.facade, interfaces, 1, 0));
    ASSERT_TRUE(neighbour.Connect(kOtherCID, 0, 0));
    CSDTSessionID a, b;
    neighbour.GetEventSessions(a, b);
    neighbour.ConnectSucceed(kOther, CSDTSessionID(b.GetLeader(), kInterface, 1, b.GetSessionNumber() + 1));
    EXPECT_FALSE(component.IsStarted());
    neighbour.Stop();
    component.SetNotify(&notify);
}

TEST_F(ComponentTest, DestroyingAStartedComponentStopsIt)
{
    {
        CAcnComponent shortLived{&log};
        const std::int32_t interfaces[] = {kInterface};
        ASSERT_TRUE(shortLived.Start(kOwnCID, kOwnDCID, "f", "u", &stack.facade, interfaces, 1, 0));
        stack.journal.Take();
    }
    const Entries entries = stack.journal.Take();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "dmp.UnregisterComponent 0x80000001 interfaces=2x1"),
              entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "connect.DestroySession 0x80000001:1"), entries.end());
}

// --- the facade's shutdown ------------------------------------------------------------------------

// The facade's Shutdown stops the components still started on it, newest
// first, before it touches a library; a component stopped already is not
// stopped again.
TEST(ComponentFacadeTest, ShutdownStopsAttachedComponentsNewestFirst)
{
    CallJournal journal;
    stacktest::RecordingLog log;
    CDefaultACN facade(false);
    // Owned by the facade, as its own libraries are.
    facade.SetDMPForTesting(new FakeStackDMP(journal));
    facade.SetDiscoveryForTesting(new FakeStackDiscovery(journal));
    facade.SetConnectForTesting(new FakeStackConnect(journal));
    facade.SetSDTForTesting(new FakeStackSDT);
    const std::int32_t interfaces[] = {kInterface};
    CAcnComponent first{&log}, second{&log}, third{&log};
    for (CAcnComponent *component : {&first, &second, &third})
        ASSERT_TRUE(component->Start(kOwnCID, kOwnDCID, "f", "u", &facade, interfaces, 1, 0));
    second.Stop();
    journal.Take();

    facade.Shutdown();
    Entries unregistered;
    for (const std::string &entry : journal.Take())
        if (entry.rfind("dmp.UnregisterComponent", 0) == 0 || entry == "connect.ClearNotifies")
            unregistered.push_back(entry);
    EXPECT_EQ(unregistered, (Entries{"dmp.UnregisterComponent 0x80000003 interfaces=2x1",
                                     "dmp.UnregisterComponent 0x80000001 interfaces=2x1", "connect.ClearNotifies"}));
    EXPECT_FALSE(first.IsStarted());
    EXPECT_FALSE(third.IsStarted());
    EXPECT_EQ(facade.DMP(), nullptr);

    // Started again on a new stack, a component is not stopped by the old
    // one's shutdown.
    FakeComponentStack stack;
    ASSERT_TRUE(first.Start(kOwnCID, kOwnDCID, "f", "u", &stack.facade, interfaces, 1, 0));
    facade.Shutdown();
    EXPECT_TRUE(first.IsStarted());
    first.Stop();
}

} // namespace
