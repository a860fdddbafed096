#include "acn/component/CProtocolComponent.h"
#include "acn/component/IProtocolComponentNotify.h"
#include "acn/dmp/DMPTypes.h"

#include "acn_component/RecordingSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using componenttest::Calls;
using componenttest::RecordingSink;

const CID kOwnCID("11111111-0000-0000-0000-000000000001");
const DCID kOwnDCID("22222222-0000-0000-0000-000000000002");
const CID kRemoteCID("33333333-0000-0000-0000-000000000003");
const CID kOtherCID("44444444-0000-0000-0000-000000000004");
const DCID kRemoteDCID("55555555-0000-0000-0000-000000000005");

// A local component that records what reaches it, prefixed with its name.
class RecordingComponent : public IProtocolComponent
{
public:
    RecordingComponent(const std::string &name, Calls &calls) : m_name(name), m_calls(calls) {}

    std::function<void()> onSendEvent;
    std::uint32_t sendResult = 7;
    bool acceptNotify = true;
    bool acceptTexts = true;
    std::uint32_t subscriptions = 0;
    IProtocolComponentNotify *notify = nullptr;

    std::uint32_t SendEvent(const DMPAddress &address, std::uint32_t size, const std::uint8_t *,
                            std::uint32_t dataType, bool reliable, bool flush) override
    {
        Note("SendEvent " + std::to_string(address.address) + " " + std::to_string(size) + " " +
             std::to_string(dataType) + " " + std::to_string(reliable) + std::to_string(flush));
        if (onSendEvent)
            onSendEvent();
        return sendResult;
    }
    void FlushEvents() override { Note("FlushEvents"); }
    std::uint32_t GetSubscriptionCount(const CID &) override { return subscriptions; }
    bool SetNotify(IProtocolComponentNotify *value) override
    {
        Note(std::string("SetNotify ") + (value ? "object" : "null"));
        if (acceptNotify)
            notify = value;
        return acceptNotify;
    }

    void GetCID(CID &) override { Note("GetCID"); }
    void GetDCID(DCID &) override { Note("GetDCID"); }
    bool IsDiscovered(const CID &) override { return false; }
    bool GetComponentCID(std::uint32_t handle, CID &cid) override
    {
        Note("GetComponentCID " + std::to_string(handle));
        cid = kRemoteCID;
        return true;
    }
    bool GetComponentDCID(const CID &, DCID &dcid) override
    {
        Note("GetComponentDCID");
        dcid = kRemoteDCID;
        return true;
    }
    bool GetComponentDCIDByHandle(std::uint32_t handle, DCID &dcid) override
    {
        Note("GetComponentDCIDByHandle " + std::to_string(handle));
        dcid = kRemoteDCID;
        return true;
    }
    bool GetHandle(const CID &, std::uint32_t &handle) override
    {
        Note("GetHandle");
        handle = 9;
        return true;
    }
    bool GetDiscData(const CID &, std::string &fctn, std::string &, std::string &,
                     std::string &) override
    {
        Note("GetDiscData");
        fctn = m_name;
        return true;
    }
    void GetDiscoveredComponents(std::set<CID> &) override {}
    std::uint32_t CountDiscovered() override { return 0; }

    bool GetProperty(const CID &, const DMPAddress &address, bool flush) override
    {
        return Note("GetProperty record " + std::to_string(address.address) + " " +
                    std::to_string(flush));
    }
    bool GetProperty(const CID &, std::uint32_t address, bool flush) override
    {
        return Note("GetProperty " + std::to_string(address) + " " + std::to_string(flush));
    }
    bool SetProperty(const CID &, std::uint32_t address, std::uint32_t size, const std::uint8_t *,
                     const DMPValueInfo *, bool flush) override
    {
        return Note("SetProperty " + std::to_string(address) + " " + std::to_string(size) + " " +
                    std::to_string(flush));
    }
    bool Subscribe(const CID &, std::uint32_t address, bool flush) override
    {
        return Note("Subscribe " + std::to_string(address) + " " + std::to_string(flush));
    }
    bool Unsubscribe(const CID &, std::uint32_t address, bool flush) override
    {
        return Note("Unsubscribe " + std::to_string(address) + " " + std::to_string(flush));
    }
    bool FlushOutstandingRequests(const CID &) override { return Note("FlushOutstandingRequests"); }
    bool Connect(const CID &, std::uint32_t value1, std::uint32_t value2) override
    {
        return Note("Connect " + std::to_string(value1) + " " + std::to_string(value2));
    }
    bool Disconnect(const CID &, std::uint32_t value) override
    {
        return Note("Disconnect " + std::to_string(value));
    }
    bool SetUACN(const char *text) override
    {
        Note(std::string("SetUACN ") + text);
        return acceptTexts;
    }
    bool SetDMPValues(const char *text) override
    {
        Note(std::string("SetDMPValues ") + text);
        return acceptTexts;
    }

private:
    bool Note(const std::string &call)
    {
        m_calls.push_back(m_name + "." + call);
        return true;
    }

    std::string m_name;
    Calls &m_calls;
};

// --- CProtocolComponent ------------------------------------------------------------

class ProtocolComponentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        facade.SetConsoleWriter([this](const std::string &line) { console.push_back(line); });
        ASSERT_TRUE(facade.Init(kOwnCID, kOwnDCID, &handler, &listener, &controller));
    }
    // The notify object every added component was given.
    IProtocolComponentNotify *Notify() { return first.notify; }

    Calls calls;
    std::vector<std::string> console;
    RecordingSink handler{"handler", calls};
    RecordingSink listener{"listener", calls};
    RecordingSink controller{"controller", calls};
    RecordingComponent first{"first", calls};
    RecordingComponent second{"second", calls};
    CProtocolComponent facade;
};

TEST_F(ProtocolComponentTest, ComponentsAreAddedOnceWithTheNotifyObject)
{
    CProtocolComponent bare;
    EXPECT_FALSE(bare.AddComponent(&first));
    EXPECT_TRUE(calls.empty());

    EXPECT_FALSE(facade.AddComponent(nullptr));
    EXPECT_TRUE(facade.AddComponent(&first));
    // The second add sets the notify object again and is refused.
    EXPECT_FALSE(facade.AddComponent(&first));
    EXPECT_EQ(calls, (Calls{"first.SetNotify object", "first.SetNotify object"}));
    ASSERT_NE(Notify(), nullptr);
    EXPECT_EQ(Notify()->GetPropertyNotify(), &handler);

    calls.clear();
    second.acceptNotify = false;
    EXPECT_FALSE(facade.AddComponent(&second));
    facade.FlushEvents();
    EXPECT_EQ(calls, (Calls{"second.SetNotify object", "first.FlushEvents"}));

    // A new identity only once no component holds the old notify object.
    EXPECT_FALSE(facade.Init(kOtherCID, kOwnDCID, nullptr, nullptr, nullptr));
    calls.clear();
    EXPECT_FALSE(facade.RemoveComponent(nullptr));
    EXPECT_TRUE(facade.RemoveComponent(&first));
    EXPECT_EQ(calls, (Calls{"first.SetNotify null"}));
    EXPECT_TRUE(facade.Init(kOtherCID, kOwnDCID, nullptr, nullptr, nullptr));
    CID cid;
    facade.GetCID(cid);
    EXPECT_EQ(cid, kOtherCID);
}

TEST_F(ProtocolComponentTest, AnUnroutedCIDPrintsItsLineAndFails)
{
    ASSERT_TRUE(facade.AddComponent(&first));
    calls.clear();
    const std::string head = "\n### CID: " + kRemoteCID.ToText() + " (";
    std::string text;
    std::uint32_t handle = 0;
    DCID dcid;
    struct Case
    {
        std::function<bool()> call;
        const char *line; // null: silent
    };
    const std::vector<Case> cases = {
        {[&] { return facade.GetHandle(kRemoteCID, handle); },
         "ERROR CID NOT FOUND!!! CProtocolComponent::GetHandle"},
        {[&] { return facade.GetDiscData(kRemoteCID, text, text, text, text); },
         "ERROR CID NOT FOUND!!! CProtocolComponent::GetDiscData"},
        {[&] { return facade.GetProperty(kRemoteCID, DMPAddress(1), true); },
         "ERROR CProtocolComponent::GetProperty had no baseComponent"},
        {[&] { return facade.GetProperty(kRemoteCID, 1u, true); },
         "ERROR CProtocolComponent::GetProperty had no baseComponent"},
        {[&] { return facade.SetProperty(kRemoteCID, 1, 0, nullptr, nullptr, true); },
         "ERROR CProtocolComponent::SetProperty had no baseComponent"},
        {[&] { return facade.Subscribe(kRemoteCID, 1, true); },
         "ERROR CProtocolComponent::Subscribe had no baseComponent"},
        {[&] { return facade.Unsubscribe(kRemoteCID, 1, true); },
         "ERROR CProtocolComponent::Unsubscribe had no baseComponent"},
        {[&] { return facade.FlushOutstandingRequests(kRemoteCID); },
         "ERROR CProtocolComponent::FlushOutstandingRequests had no baseComponent"},
        {[&] { return facade.Connect(kRemoteCID, 1, 2); },
         "ERROR CProtocolComponent::Connect had no baseComponent"},
        {[&] { return facade.Disconnect(kRemoteCID, 1); },
         "ERROR CProtocolComponent::Disconnect had no baseComponent"},
        {[&] { return facade.GetComponentDCID(kRemoteCID, dcid); }, nullptr},
    };
    for (const Case &c : cases) {
        console.clear();
        const std::string expected = c.line ? c.line : "silent";
        EXPECT_FALSE(c.call()) << expected;
        if (c.line)
            EXPECT_EQ(console, (std::vector<std::string>{head + c.line + ")\n"}));
        else
            EXPECT_TRUE(console.empty());
    }
    EXPECT_TRUE(calls.empty());
}

TEST(ProtocolComponentConsoleTest, TheLineGoesToStandardOutputByDefault)
{
    CProtocolComponent facade;
    ASSERT_TRUE(facade.Init(kOwnCID, kOwnDCID, nullptr, nullptr, nullptr));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(facade.GetProperty(kRemoteCID, 0x42u, true));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\n### CID: 33333333-0000-0000-0000-000000000003 (ERROR "
              "CProtocolComponent::GetProperty had no baseComponent)\n");
}

TEST_F(ProtocolComponentTest, RoutedOperationsReachTheComponentThatDiscoveredTheCID)
{
    ASSERT_TRUE(facade.AddComponent(&first));
    ASSERT_TRUE(facade.AddComponent(&second));
    // The second component reaches the remote one; a later route from the
    // first does not take it over, and the facade's own CID gets none.
    EXPECT_TRUE(Notify()->AddComponentRoute(kRemoteCID, 5, &second));
    EXPECT_TRUE(Notify()->AddComponentRoute(kRemoteCID, 5, &first));
    EXPECT_FALSE(Notify()->AddComponentRoute(kOwnCID, 6, &second));
    calls.clear();

    std::string fctn, text;
    std::uint32_t handle = 0;
    DCID dcid;
    const std::uint8_t data[] = {1, 2, 3};
    EXPECT_TRUE(facade.GetProperty(kRemoteCID, DMPAddress(0x10), false));
    EXPECT_TRUE(facade.GetProperty(kRemoteCID, 0x11u, true));
    EXPECT_TRUE(facade.SetProperty(kRemoteCID, 0x12, 3, data, nullptr, true));
    EXPECT_TRUE(facade.Subscribe(kRemoteCID, 0x13, false));
    EXPECT_TRUE(facade.Unsubscribe(kRemoteCID, 0x14, true));
    EXPECT_TRUE(facade.FlushOutstandingRequests(kRemoteCID));
    EXPECT_TRUE(facade.Connect(kRemoteCID, 8, 9));
    EXPECT_TRUE(facade.Disconnect(kRemoteCID, 4));
    EXPECT_TRUE(facade.GetHandle(kRemoteCID, handle));
    EXPECT_TRUE(facade.GetComponentDCID(kRemoteCID, dcid));
    EXPECT_TRUE(facade.GetDiscData(kRemoteCID, fctn, text, text, text));
    EXPECT_EQ(handle, 9u);
    EXPECT_EQ(dcid, kRemoteDCID);
    EXPECT_EQ(fctn, "second");
    EXPECT_EQ(calls, (Calls{"second.GetProperty record 16 0", "second.GetProperty 17 1",
                            "second.SetProperty 18 3 1", "second.Subscribe 19 0",
                            "second.Unsubscribe 20 1", "second.FlushOutstandingRequests",
                            "second.Connect 8 0", "second.Disconnect 4", "second.GetHandle",
                            "second.GetComponentDCID", "second.GetDiscData"}));
    EXPECT_TRUE(console.empty());

    // Removing the component takes its routes along.
    calls.clear();
    ASSERT_TRUE(facade.RemoveComponent(&second));
    EXPECT_FALSE(facade.Subscribe(kRemoteCID, 0x13, false));
    EXPECT_EQ(console.size(), 1u);
    EXPECT_EQ(calls, (Calls{"second.SetNotify null"}));
}

TEST_F(ProtocolComponentTest, HandleQueriesFallBackToTheFirstComponent)
{
    CID cid;
    DCID dcid;
    EXPECT_FALSE(facade.GetComponentCID(5, cid));
    EXPECT_FALSE(facade.GetComponentDCIDByHandle(5, dcid));

    ASSERT_TRUE(facade.AddComponent(&first));
    ASSERT_TRUE(facade.AddComponent(&second));
    Notify()->AddComponentRoute(kRemoteCID, 5, &second);
    calls.clear();
    EXPECT_TRUE(facade.GetComponentCID(5, cid));
    EXPECT_TRUE(facade.GetComponentCID(6, cid));
    EXPECT_TRUE(facade.GetComponentDCIDByHandle(5, dcid));
    EXPECT_TRUE(facade.GetComponentDCIDByHandle(6, dcid));
    EXPECT_EQ(calls,
              (Calls{"second.GetComponentCID 5", "first.GetComponentCID 6",
                     "second.GetComponentDCIDByHandle 5", "first.GetComponentDCIDByHandle 6"}));
}

TEST_F(ProtocolComponentTest, BroadcastsRunOverASnapshotWhileAComponentRemovesItself)
{
    // No component: nothing to send, texts are taken.
    EXPECT_EQ(facade.SendEvent(DMPAddress(1), 1, nullptr, 1, true, true), 0u);
    EXPECT_EQ(facade.GetSubscriptionCount(kRemoteCID), 0u);
    EXPECT_TRUE(facade.SetUACN("name"));

    RecordingComponent third("third", calls);
    ASSERT_TRUE(facade.AddComponent(&first));
    ASSERT_TRUE(facade.AddComponent(&second));
    ASSERT_TRUE(facade.AddComponent(&third));
    first.onSendEvent = [&] { facade.RemoveComponent(&first); };
    calls.clear();

    const std::uint8_t value[] = {5};
    EXPECT_EQ(facade.SendEvent(DMPAddress(0x42), 1, value, 6, true, false), 0u);
    EXPECT_EQ(calls, (Calls{"first.SendEvent 66 1 6 10", "first.SetNotify null",
                            "second.SendEvent 66 1 6 10", "third.SendEvent 66 1 6 10"}));

    // An event held back or refused for want of room is reported, the
    // refusal first; the components' other answers are not.
    const struct
    {
        std::uint32_t second;
        std::uint32_t third;
        std::uint32_t expected;
    } results[] = {
        {kDMPResultHeld, 7, kDMPResultHeld},
        {7, kDMPResultHeld, kDMPResultHeld},
        {kDMPErrorBacklogFull, kDMPResultHeld, kDMPErrorBacklogFull},
        {kDMPResultHeld, kDMPErrorBacklogFull, kDMPErrorBacklogFull},
        {0, 7, 0},
    };
    for (const auto &row : results) {
        second.sendResult = row.second;
        third.sendResult = row.third;
        EXPECT_EQ(facade.SendEvent(DMPAddress(0x42), 1, value, 6, true, false), row.expected)
            << row.second << " " << row.third;
    }

    calls.clear();
    facade.FlushEvents();
    EXPECT_EQ(calls, (Calls{"second.FlushEvents", "third.FlushEvents"}));

    second.subscriptions = 2;
    third.subscriptions = 3;
    EXPECT_EQ(facade.GetSubscriptionCount(kRemoteCID), 5u);

    // One refusal makes the answer false, and every component still hears it.
    calls.clear();
    second.acceptTexts = false;
    EXPECT_FALSE(facade.SetDMPValues("v"));
    EXPECT_FALSE(facade.SetUACN("u"));
    EXPECT_EQ(calls, (Calls{"second.SetDMPValues v", "third.SetDMPValues v", "second.SetUACN u",
                            "third.SetUACN u"}));
}

TEST_F(ProtocolComponentTest, DiscoveryNewsKeepTheSetAndReachTheListener)
{
    ASSERT_TRUE(facade.AddComponent(&first));
    calls.clear();
    listener.eventSession = true; // the listener's answer
    EXPECT_TRUE(Notify()->ComponentDiscovered(kRemoteCID, kRemoteDCID, 5));
    EXPECT_TRUE(Notify()->ComponentDiscovered(kOtherCID, kRemoteDCID, 6));
    // The facade's own CID is never counted, but the listener hears of it.
    EXPECT_TRUE(Notify()->ComponentDiscovered(kOwnCID, kOwnDCID, 7));
    EXPECT_TRUE(facade.IsDiscovered(kRemoteCID));
    EXPECT_FALSE(facade.IsDiscovered(kOwnCID));
    EXPECT_EQ(facade.CountDiscovered(), 2u);
    std::set<CID> discovered;
    facade.GetDiscoveredComponents(discovered);
    EXPECT_EQ(discovered, (std::set<CID>{kRemoteCID, kOtherCID}));

    listener.eventSession = false;
    EXPECT_FALSE(Notify()->ComponentLost(kRemoteCID, kRemoteDCID, 5));
    EXPECT_FALSE(facade.IsDiscovered(kRemoteCID));
    EXPECT_EQ(facade.CountDiscovered(), 1u);
    EXPECT_EQ(
        calls,
        (Calls{"listener.ComponentDiscovered 33333333 5", "listener.ComponentDiscovered 44444444 6",
               "listener.ComponentDiscovered 11111111 7", "listener.ComponentLost 33333333 5"}));

    // Without a listener the news are taken all the same.
    CProtocolComponent quiet;
    RecordingComponent component("quiet", calls);
    ASSERT_TRUE(quiet.Init(kOwnCID, kOwnDCID, nullptr, nullptr, nullptr));
    ASSERT_TRUE(quiet.AddComponent(&component));
    EXPECT_TRUE(component.notify->ComponentDiscovered(kRemoteCID, kRemoteDCID, 5));
    EXPECT_TRUE(quiet.IsDiscovered(kRemoteCID));
    quiet.RemoveComponent(&component);
}

TEST_F(ProtocolComponentTest, TheNotifyObjectPassesCallsToTheApplicationsSinks)
{
    ASSERT_TRUE(facade.AddComponent(&first));
    calls.clear();
    IProtocolComponentNotify *notify = Notify();
    handler.size = 2;
    controller.size = 8;
    std::uint32_t dataType = 0;
    // Sizes of the application's own properties come from its handler,
    // those of remote ones from its controller sink.
    EXPECT_EQ(notify->GetPropertyInfo(kOwnCID, 0x42, dataType), 2u);
    EXPECT_EQ(notify->GetPropertyInfo(kRemoteCID, 0x43, dataType), 8u);
    DMPValueInfo info{0, 0xFFFFFFFF, 0};
    std::uint8_t buffer[4];
    handler.answer = 4;
    EXPECT_EQ(notify->SetProperty(kRemoteCID, 0x44, 1, buffer), 4);
    EXPECT_EQ(notify->GetProperty(kRemoteCID, 0x45, info, buffer, 4), 4);
    EXPECT_EQ(notify->Subscribe(kRemoteCID, 0x46), 4);
    EXPECT_FALSE(notify->SelectEventSession(0x47));
    notify->GetPropFail(kRemoteCID, 1, 3);
    notify->GetPropSucceed(kRemoteCID, 2, 1, buffer);
    notify->SetPropFail(kRemoteCID, 3, 4);
    notify->SubscribeSucceed(kRemoteCID, 4);
    notify->SubscribeReject(kRemoteCID, 5, 10);
    notify->Disconnected(kRemoteCID);
    notify->Connected(kRemoteCID);
    notify->Reconnecting(kRemoteCID);
    notify->Event(kRemoteCID, DMPAddress(6), 1, buffer);
    EXPECT_EQ(calls, (Calls{"handler.GetPropertyInfo 0x42", "controller.GetPropertyInfo 0x43",
                            "handler.SetProperty 0x44", "handler.GetProperty 0x45",
                            "handler.Subscribe 0x46", "handler.SelectEventSession 0x47",
                            "controller.GetPropFail 0x1", "controller.GetPropSucceed 0x2",
                            "controller.SetPropFail 0x3", "controller.SubscribeSucceed 0x4",
                            "controller.SubscribeReject 0x5", "controller.Disconnected 0x0",
                            "controller.Connected 0x0", "controller.Reconnecting 0x0",
                            "controller.Event 0x6"}));

    // Without sinks: nothing is called, sizes are 0, the first session is chosen.
    CProtocolComponent bare;
    RecordingComponent component("bare", calls);
    ASSERT_TRUE(bare.Init(kOwnCID, kOwnDCID, nullptr, nullptr, nullptr));
    ASSERT_TRUE(bare.AddComponent(&component));
    calls.clear();
    IProtocolComponentNotify *empty = component.notify;
    EXPECT_EQ(empty->GetPropertyNotify(), nullptr);
    EXPECT_EQ(empty->GetPropertyInfo(kOwnCID, 1, dataType), 0u);
    EXPECT_EQ(empty->GetPropertyInfo(kRemoteCID, 1, dataType), 0u);
    EXPECT_EQ(empty->Subscribe(kRemoteCID, 1), 0);
    EXPECT_TRUE(empty->SelectEventSession(1));
    empty->Connected(kRemoteCID);
    EXPECT_TRUE(empty->RemoveComponentRoute(kRemoteCID, 5));
    EXPECT_TRUE(calls.empty());
    bare.RemoveComponent(&component);
}

// A component that only counts, safe from any thread.
class CountingComponent : public RecordingComponent
{
public:
    CountingComponent(const std::string &name, Calls &calls) : RecordingComponent(name, calls) {}
    std::uint32_t SendEvent(const DMPAddress &, std::uint32_t, const std::uint8_t *, std::uint32_t,
                            bool, bool) override
    {
        ++events;
        return 0;
    }
    bool SetNotify(IProtocolComponentNotify *value) override
    {
        current = value;
        return true;
    }
    bool Subscribe(const CID &, std::uint32_t, bool) override
    {
        ++subscribes;
        return true;
    }
    std::atomic<int> events{0};
    std::atomic<int> subscribes{0};
    std::atomic<IProtocolComponentNotify *> current{nullptr};
};

TEST_F(ProtocolComponentTest, ComponentsComeAndGoWhileTheApplicationAndWorkersCallIn)
{
    // Their calls list is only written once the threads are done.
    Calls after;
    CountingComponent stable("stable", after), coming("coming", after);
    ASSERT_TRUE(facade.AddComponent(&stable));
    IProtocolComponentNotify *notify = stable.current.load();
    ASSERT_NE(notify, nullptr);
    constexpr int kRounds = 2000;
    std::atomic<bool> stop{false};

    // The owner adds and removes a component; a discovery worker enters
    // routes and news; the application broadcasts and routes by CID.
    std::thread owner([&] {
        for (int i = 0; i < kRounds; ++i) {
            facade.AddComponent(&coming);
            facade.RemoveComponent(&coming);
        }
        stop = true;
    });
    std::thread worker([&] {
        for (int i = 0; !stop; ++i) {
            CID cid;
            std::uint8_t bytes[CID::kSize] = {0x77, static_cast<std::uint8_t>(i % 16)};
            cid.SetBytes(bytes);
            notify->AddComponentRoute(cid, static_cast<std::uint32_t>(i % 16), &stable);
            notify->ComponentDiscovered(cid, kRemoteDCID, static_cast<std::uint32_t>(i % 16));
            notify->ComponentLost(cid, kRemoteDCID, static_cast<std::uint32_t>(i % 16));
        }
    });
    int sent = 0;
    while (!stop) {
        facade.SendEvent(DMPAddress(1), 0, nullptr, 0, true, true);
        ++sent;
        std::set<CID> discovered;
        facade.GetDiscoveredComponents(discovered);
        std::uint8_t bytes[CID::kSize] = {0x77, 3};
        CID cid;
        cid.SetBytes(bytes);
        facade.Subscribe(cid, 5, true);
        facade.IsDiscovered(cid);
    }
    owner.join();
    worker.join();

    // The stable component heard every broadcast; the one that came and
    // went is unlisted and detached.
    EXPECT_EQ(stable.events.load(), sent);
    EXPECT_EQ(coming.current.load(), nullptr);
    facade.FlushEvents();
    EXPECT_EQ(after, (Calls{"stable.FlushEvents"}));
    EXPECT_EQ(facade.CountDiscovered(), 0u);
}

} // namespace
