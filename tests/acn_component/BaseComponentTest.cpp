#include "acn/component/CAcnBaseComponent.h"

#include "acn/component/testing/FakeComponentStack.h"

#include "acn_base/RecordingLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<stacktest::RecordingLog::Line>;
using Entries = std::vector<std::string>;

const CID kOwnCID("11111111-2222-3333-4444-555555555555");
const DCID kOwnDCID("99999999-8888-7777-6666-555555555555");
const CID kRemoteCID("0A0B0C0D-0000-0000-0000-000000000001");
constexpr std::uint32_t kRemote = 0x00000007;
constexpr std::int32_t kInterface = 2;
const std::string kRemoteText = "0A0B0C0D-0000-0000-0000-000000000001";
const std::string kZeroText = "00000000-0000-0000-0000-000000000000";

stacktest::RecordingLog::Line Line(std::int32_t level, std::uint32_t type, const std::string &text)
{
    return {0, level, 16, type, text};
}

class BaseComponentTest : public ::testing::Test
{
protected:
    void SetUp() override { stack.discovery.Add(kRemote, kRemoteCID); }
    void TearDown() override { component.Stop(); }

    bool Start(CDefaultACN *facade, const std::int32_t *interfaces, std::int32_t count)
    {
        return component.Start(kOwnCID, kOwnDCID, "fctn", "uacn", facade, interfaces, count, 0);
    }
    bool Start()
    {
        const std::int32_t interfaces[] = {kInterface};
        return Start(&stack.facade, interfaces, 1);
    }
    // Start leaves the shared sink at failures only; the tests read every
    // line.
    void OpenFilter() { log.SetFilter(5, 0xFFFFFFFF, 0xFFFFFFFF); }

    FakeComponentStack stack;
    stacktest::RecordingLog log;
    CAcnBaseComponent component{&log};
    // A session led by the remote component on the component's interface.
    CSDTSessionID session{kRemote, kInterface, 1, 3};
};

TEST_F(BaseComponentTest, StartRegistersWithDMPAndDiscoveryAndStopUndoesBoth)
{
    ASSERT_TRUE(Start());
    EXPECT_TRUE(component.IsStarted());
    EXPECT_EQ(component.GetComponentHandle(), 0x80000001u);
    EXPECT_EQ(component.GetInterfaceId(), kInterface);
    EXPECT_EQ(stack.journal.Take(),
              (Entries{"dmpproxy.create",
                       "dmp.RegisterComponent " + kOwnCID.ToText() +
                           " controller=1 fctn=fctn uacn=uacn interfaces=2x1 notify=1 values=- "
                           "register=1",
                       "discproxy.create", "discovery.RegisterNotify 1 1 0",
                       "discovery.ReplayCache 1 1 0"}));
    std::int32_t level = 0;
    std::uint32_t categories = 0, types = 0;
    log.GetFilter(level, categories, types);
    EXPECT_TRUE(log.IsEnabled());
    EXPECT_EQ(level, 1);
    EXPECT_EQ(categories, 0xFFFFFFFFu);
    EXPECT_EQ(types, 0xFFFFFFFFu);

    component.Stop();
    EXPECT_EQ(stack.journal.Take(), (Entries{"dmp.UnregisterComponent 0x80000001 interfaces=2x1",
                                             "discovery.UnregisterNotify 1 1"}));
    EXPECT_FALSE(component.IsStarted());
    EXPECT_EQ(component.GetComponentHandle(), CAcnBaseComponent::kNoHandle);
    EXPECT_EQ(component.GetInterfaceId(), CAcnBaseComponent::kNoInterface);

    // A second Stop finds nothing to undo; the stack still serves a new Start.
    component.Stop();
    EXPECT_TRUE(stack.journal.Take().empty());
    ASSERT_TRUE(Start());
    EXPECT_EQ(component.GetComponentHandle(), 0x80000002u);
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(BaseComponentTest, DeletingAStartedComponentUnregistersIt)
{
    auto started = std::make_unique<CAcnBaseComponent>(&log);
    const std::int32_t interfaces[] = {kInterface};
    ASSERT_TRUE(started->Start(kOwnCID, kOwnDCID, "f", "u", &stack.facade, interfaces, 1, 0));
    stack.journal.Take();
    started.reset();
    EXPECT_EQ(stack.journal.Take(), (Entries{"dmp.UnregisterComponent 0x80000001 interfaces=2x1",
                                             "discovery.UnregisterNotify 1 1"}));
}

TEST_F(BaseComponentTest, BadStartArgumentsAreRefusedWithoutChange)
{
    const std::int32_t one[] = {kInterface};
    const std::int32_t two[] = {kInterface, 3};
    const std::int32_t none[] = {-1};
    struct Case
    {
        const char *name;
        std::function<bool()> start;
    };
    const std::vector<Case> cases = {
        {"two interfaces", [&] { return Start(&stack.facade, two, 2); }},
        {"no interface", [&] { return Start(&stack.facade, one, 0); }},
        {"interface -1", [&] { return Start(&stack.facade, none, 1); }},
        {"no interface array", [&] { return Start(&stack.facade, nullptr, 1); }},
        {"no facade", [&] { return Start(nullptr, one, 1); }},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(c.start()) << c.name;
        EXPECT_EQ(log.Take(),
                  (Lines{Line(1, 1, "Component already started or bad startup parameters")}))
            << c.name;
        EXPECT_TRUE(stack.journal.Take().empty()) << c.name;
        EXPECT_FALSE(component.IsStarted()) << c.name;
        EXPECT_EQ(component.GetComponentHandle(), CAcnBaseComponent::kNoHandle) << c.name;
        EXPECT_EQ(component.GetInterfaceId(), CAcnBaseComponent::kNoInterface) << c.name;
    }

    // A second Start of a started component is refused the same way and
    // leaves its registration alone.
    ASSERT_TRUE(Start());
    stack.journal.Take();
    EXPECT_FALSE(Start(&stack.facade, one, 1));
    EXPECT_EQ(log.Take(),
              (Lines{Line(1, 1, "Component already started or bad startup parameters")}));
    EXPECT_TRUE(stack.journal.Take().empty());
    EXPECT_TRUE(component.IsStarted());
    EXPECT_EQ(component.GetComponentHandle(), 0x80000001u);
}

TEST_F(BaseComponentTest, FailedRegistrationUndoesItselfAndARetrySucceeds)
{
    const Lines dmpLines = {
        Line(1, 1, "Couldn't register with DMP"),
        Line(1, 1, "Make sure the SLP daemon is running and is configured correctly")};
    const Lines discoveryLines = {Line(1, 1, "Couldn't register with Discovery")};
    const std::string unregister = "dmp.UnregisterComponent 0x8000000";
    struct Case
    {
        const char *failAt;
        Lines lines;
        // Whether the DMP registration took, so the undo must drop it.
        bool registered;
    };
    const std::vector<Case> cases = {
        {"dmpproxy.create", dmpLines, false},
        {"dmp.RegisterComponent", dmpLines, false},
        {"discproxy.create", discoveryLines, true},
        {"discovery.RegisterNotify", discoveryLines, true},
    };
    for (const Case &c : cases) {
        stack.journal.Clear();
        stack.journal.FailAt(c.failAt);
        EXPECT_FALSE(Start()) << c.failAt;
        EXPECT_EQ(log.Take(), c.lines) << c.failAt;
        const Entries entries = stack.journal.Take();
        bool unregistered = false;
        for (const std::string &entry : entries)
            unregistered |= entry.rfind(unregister, 0) == 0;
        EXPECT_EQ(unregistered, c.registered) << c.failAt;
        for (const std::string &entry : entries)
            EXPECT_NE(entry.rfind("discovery.ReplayCache", 0), 0u) << c.failAt;
        EXPECT_FALSE(component.IsStarted()) << c.failAt;
        EXPECT_EQ(component.GetComponentHandle(), CAcnBaseComponent::kNoHandle) << c.failAt;

        // Nothing stale is left for the retry to trip over.
        stack.journal.Clear();
        EXPECT_TRUE(Start()) << c.failAt;
        component.Stop();
    }
}

TEST_F(BaseComponentTest, BareBaseRefusesGetsSetsAndSubscribesWithNoSuchProperty)
{
    ASSERT_TRUE(Start());
    OpenFilter();
    stack.journal.Take();
    const std::uint32_t local = component.GetComponentHandle();
    const DMPAddress address(0x42);
    const std::uint8_t value[] = {1, 2};

    component.GetPropRequest(session, local, address, false);
    component.SetPropRequest(session, local, address, sizeof value, value, false);
    component.SubscribeRequest(session, local, address);
    EXPECT_EQ(stack.journal.Take(),
              (Entries{"dmp.GetPropertyFail 0x7:3 0x80000001 0x42 reasons=2 flush=1 reliable=1",
                       "dmp.SetPropertyFail 0x7:3 0x80000001 0x42 reasons=2 flush=1 reliable=1",
                       "dmp.RejectSubscription 0x7:3 0x80000001 0x42 reasons=2 flush=1"}));
    EXPECT_TRUE(log.Take().empty());

    // An unsubscribe is only logged, never answered.
    component.UnsubscribeRequest(session, local, address);
    EXPECT_TRUE(stack.journal.Take().empty());
    EXPECT_EQ(log.Take(),
              (Lines{Line(3, 4, "CID " + kZeroText + "(0x80000001) UnsubscribeRequest")}));
}

TEST_F(BaseComponentTest, BareBaseCannotSizeAnyValue)
{
    std::uint32_t dataType = 7;
    EXPECT_EQ(component.GetPropertySize(1, DMPAddress(0x42), dataType), 0xFFFFFFFFu);
    EXPECT_EQ(dataType, 0u);
    DMPAddress range;
    range.SetRange(0x10, 1, 4, 0, 0, DMPAddress::kRangeArray);
    std::uint32_t items = 0;
    dataType = 7;
    EXPECT_EQ(component.GetPropertySizeRange(1, range, dataType, items), 0xFFFFFFFFu);
    EXPECT_EQ(dataType, 0u);

    // Reasons for every address of the range, and nothing beyond it.
    std::uint8_t reasons[5] = {9, 9, 9, 9, 9};
    EXPECT_FALSE(component.FillAddressReasons(1, range, reasons));
    EXPECT_EQ(std::vector<std::uint8_t>(reasons, reasons + 5),
              (std::vector<std::uint8_t>{1, 1, 1, 1, 9}));
    EXPECT_EQ(component.GetVirtualAddressCount(1), 0u);
    EXPECT_FALSE(component.QueryProxyFlag(1));
    EXPECT_FALSE(component.QueryComponentFlag(1, 1));
}

TEST_F(BaseComponentTest, InitialConnectFailNamesTheCodeOfItsKind)
{
    ASSERT_TRUE(Start());
    OpenFilter();
    const std::string head = "CID " + kRemoteText +
                             "(0x7) Initial Connect fail on session 0x7:3 on network interface 2 ";
    struct Case
    {
        std::uint32_t kind;
        std::string tail;
    };
    const std::vector<Case> cases = {
        {0, "due to timeout\nRetrying Connect"},
        {1, "with channel-level error 42\nRetrying Connect"},
        {2, "with session-level error 5\nRetrying Connect"},
        {9, "with session-level error 5\nRetrying Connect"},
    };
    for (const Case &c : cases) {
        component.InitialConnectFail(kRemote, session, 1, nullptr, c.kind, 5, 42);
        EXPECT_EQ(log.Take(), (Lines{Line(3, 2, head + c.tail)})) << "kind " << c.kind;
    }
}

TEST_F(BaseComponentTest, ConnectionEventsAnswerTheManagerAndLog)
{
    ASSERT_TRUE(Start());
    OpenFilter();
    stack.journal.Take();
    const std::string cid = "CID " + kRemoteText + "(0x7)";
    // A session a remote leader (0x7) leads, which the local member joins.
    const std::uint32_t local = component.GetComponentHandle();
    const std::string lead = "lead by " + kRemoteText + "(0x7)";
    struct Case
    {
        const char *name;
        std::function<void()> call;
        Entries entries;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"ConnectSucceed",
         [&] { component.ConnectSucceed(kRemote, session); },
         {},
         {Line(3, 4, cid + " Connect succeed on session 0x7:3 on network interface 2")}},
        {"ConnectCycleFailed",
         [&] { component.ConnectCycleFailed(kRemote, session, 1, nullptr); },
         {},
         {Line(3, 2, cid + " Connect cycle failed on session 0x7:3 on network interface 2")}},
        {"Reconnecting lost",
         [&] { component.Reconnecting(kRemote, session, 1, nullptr, 1, 0); },
         {},
         {Line(3, 4,
               "Reconnecting: " + cid +
                   " Connection dropped on session 0x7:3 on network interface 2 due to "
                   "inactivity")}},
        {"Reconnecting left",
         [&] { component.Reconnecting(kRemote, session, 1, nullptr, 0, 0); },
         {},
         {Line(3, 4,
               "Reconnecting: " + cid +
                   " Connection dropped on session 0x7:3 on network interface 2 due to member "
                   "leaving")}},
        {"ReconnectSucceeded",
         [&] { component.ReconnectSucceeded(kRemote, session); },
         {},
         {Line(3, 4, "Reconnect succeeded: " + cid + " on session 0x7:3 ")}},
        {"ReconnectFailed",
         [&] { component.ReconnectFailed(kRemote, session, 1, nullptr); },
         {"connect.RemoveConnection 0x7:3 0x7"},
         {Line(3, 2, "Reconnect failed: " + cid + " on session 0x7:3 ")}},
        {"SocketFailed",
         [&] { component.SocketFailed(session); },
         {"connect.DestroySession 0x7:3"},
         {Line(3, 2, "Socket failed on session 0x7:3 ")}},
        {"AcceptJoin",
         [&] { component.AcceptJoin(local, session); },
         {"connect.AcceptConnect 0x80000001 0x7:3"},
         {Line(3, 4, "Joining session 3, " + lead)}},
        {"LeaveQueried",
         [&] { component.LeaveQueried(local, session); },
         {"connect.Disconnect 0x80000001 0x7:3 11"},
         {Line(3, 4, "LeaveQueried, Leaving session 3, " + lead)}},
        {"SocketFail",
         [&] { component.SocketFail(local, session); },
         {"connect.Disconnect 0x80000001 0x7:3 1"},
         {Line(3, 2, "SocketFail, Leaving session 3, " + lead)}},
        {"LostSequence",
         [&] { component.LostSequence(local, session, 0); },
         {"connect.Disconnect 0x80000001 0x7:3 8"},
         {Line(3, 2, "LostSequence, Leaving session 3, " + lead)}},
        {"SessionExpired",
         [&] { component.SessionExpired(local, session); },
         {"connect.Disconnect 0x80000001 0x7:3 7"},
         {Line(3, 2, "SessionExpired, Leaving session 3, " + lead)}},
        {"AdHocSocketClosed",
         [&] { component.AdHocSocketClosed(4); },
         {},
         {Line(3, 4, "AdHoc Socket closed on 4")}},
        {"ChannelParamsChanged",
         [&] { component.ChannelParamsChanged(local, session, sdtsessparams{}); },
         {},
         {}},
    };
    for (const Case &c : cases) {
        c.call();
        EXPECT_EQ(stack.journal.Take(), c.entries) << c.name;
        EXPECT_EQ(log.Take(), c.lines) << c.name;
    }

    // A JOIN the manager will not accept.
    stack.journal.FailAt("connect.AcceptConnect");
    component.AcceptJoin(local, session);
    EXPECT_EQ(log.Take(), (Lines{Line(3, 4, "CDevice::AcceptJoin failed!!")}));
}

TEST_F(BaseComponentTest, ResultsAndEventsAreLoggedWithTheirFirstReason)
{
    ASSERT_TRUE(Start());
    OpenFilter();
    stack.journal.Take();
    const std::string head = "CID " + kRemoteText + "(0x7) ";
    const DMPAddress address(300);
    const std::uint8_t reasons[] = {4, 9};
    component.GetPropFail(session, kRemote, address, 2, reasons, true);
    component.GetPropSucceed(session, kRemote, address, 2, reasons, true);
    component.SetPropFail(session, kRemote, address, 2, reasons, true);
    component.SubscribeReject(session, kRemote, address, 0, nullptr);
    component.Event(session, kRemote, address, 2, reasons, true);
    component.MapPropFail(session, kRemote, address, 1, reasons);
    EXPECT_EQ(
        log.Take(),
        (Lines{Line(3, 2, head + "GetPropFail on session 0x7:3 for address 300 for reason 4"),
               Line(3, 4, head + "GetPropSucceed on session 0x7:3 for address 300."),
               Line(3, 2, head + "SetPropFail on session 0x7:3 for address 300 for reason 4"),
               Line(3, 4, head + "SubscribeReject on session 0x7:3 for address 300 for reason 0"),
               Line(3, 4, head + "Event on session 0x7:3 for address 300."),
               Line(3, 2, head + "MapPropFail")}));
    EXPECT_TRUE(stack.journal.Take().empty());
}

TEST_F(BaseComponentTest, DiscoveryEventsOfDMPComponentsAreLoggedAsFailures)
{
    ASSERT_TRUE(Start());
    // Level 1 passes the filter Start set: these lines show by default.
    DMPDiscoveryRecord record;
    std::strcpy(record.uacn, "stage left %s");
    const CIPAddr address(2, 5568, 0x0A000005);
    const std::string tail = "\n\t" + kRemoteText + "(0x7) at\n\tIP address 10.0.0.5";
    component.Added(0, 1, kRemote, &kRemoteCID, &address, &record);
    component.Discovered(0, 1, kRemote, &kRemoteCID, &address, &record);
    component.Inactive(0, 1, kRemote, &kRemoteCID, &address, &record, true);
    component.Expired(0, 1, kRemote, &kRemoteCID, &address, &record, true);
    component.Removed(0, 1, kRemote, &kRemoteCID, &address, &record, true);
    // Other protocols are not the component's concern.
    component.Discovered(0, 2, kRemote, &kRemoteCID, &address, &record);
    EXPECT_EQ(log.Take(), (Lines{Line(1, 4, "Added stage left %s" + tail),
                                 Line(1, 4, "Discovered stage left %s" + tail),
                                 Line(1, 4, "Inactive stage left %s" + tail)}));
}

} // namespace
