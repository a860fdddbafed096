#include "bridge/CPortableDeviceList.h"

#include "bridge/support/RecordingACNConnect.h"
#include "common/MessageCapture.h"
#include "common/debug/DebugFlag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

constexpr std::uint32_t kReceiver = 7;
constexpr std::int32_t kInterface = 0;

// A controller's session that the receiver's component joined.
CSDTSessionID controller(std::uint32_t leader, std::uint16_t number)
{
    return CSDTSessionID(leader, kInterface, 1, number);
}

class PortableDeviceListTest : public ::testing::Test
{
protected:
    RecordingACNConnect connect;
    CPortableDeviceList list{200};
};

TEST_F(PortableDeviceListTest, AddDeviceLeadsOneEventSessionThatNeverRetries)
{
    ASSERT_TRUE(list.AddDevice(kReceiver, &connect, kInterface));
    EXPECT_EQ(connect.Calls(), (Calls{"CreateSession 7 1 0 default", "SetConnectionPolicy 7/0/1/1 2 none"}));
    CSDTSessionID event;
    ASSERT_TRUE(list.GetEventSession(kReceiver, event));
    EXPECT_EQ(event, CSDTSessionID(kReceiver, kInterface, 1, 1));

    // A second add for the same component makes no second session.
    connect.ClearCalls();
    EXPECT_FALSE(list.AddDevice(kReceiver, &connect, kInterface));
    EXPECT_TRUE(connect.Calls().empty());
    ASSERT_TRUE(list.GetEventSession(kReceiver, event));
    EXPECT_EQ(event.GetSessionNumber(), 1);

    // No connection manager: nothing to make the session with.
    EXPECT_FALSE(list.AddDevice(8, nullptr, kInterface));
    EXPECT_FALSE(list.GetEventSession(8, event));
    EXPECT_TRUE(connect.Calls().empty());
}

TEST_F(PortableDeviceListTest, AFailedEventSessionLeavesNoEntry)
{
    const bool wasDebug = vesk::debugEnabled();
    vesk::setDebugEnabled(true);
    testsupport::MessageCapture capture;
    connect.SetCreateSucceeds(false);

    EXPECT_FALSE(list.AddDevice(kReceiver, &connect, kInterface));
    vesk::setDebugEnabled(wasDebug);

    EXPECT_EQ(connect.Calls(), (Calls{"CreateSession 7 1 0 default"}));
    EXPECT_EQ(capture.debugLines(), QStringList{" ERROR: LeaderCreateSession failed"});
    CSDTSessionID event;
    EXPECT_FALSE(list.GetEventSession(kReceiver, event));
    EXPECT_FALSE(list.AddLeaderSession(kReceiver, controller(20, 1)));

    // The receiver can be added once the manager makes sessions again.
    connect.SetCreateSucceeds(true);
    EXPECT_TRUE(list.AddDevice(kReceiver, &connect, kInterface));
}

TEST_F(PortableDeviceListTest, RemoveLeaderSessionErasesOneEqualCopyAtATime)
{
    ASSERT_TRUE(list.AddDevice(kReceiver, &connect, kInterface));
    const CSDTSessionID joined = controller(20, 4);
    ASSERT_TRUE(list.AddLeaderSession(kReceiver, joined));
    ASSERT_TRUE(list.AddLeaderSession(kReceiver, controller(21, 1)));
    ASSERT_TRUE(list.AddLeaderSession(kReceiver, joined));

    // Equal means all four fields: a session differing in any one stays.
    const CSDTSessionID nearMisses[] = {
        CSDTSessionID(99, kInterface, 1, 4), CSDTSessionID(20, 3, 1, 4),
        CSDTSessionID(20, kInterface, 2, 4), CSDTSessionID(20, kInterface, 1, 5)};
    for (const auto &other : nearMisses) {
        SCOPED_TRACE(RecordingACNConnect::Text(other));
        EXPECT_FALSE(list.RemoveLeaderSession(kReceiver, other));
    }
    EXPECT_EQ(list.LeaderSessions(kReceiver).size(), 3u);

    EXPECT_TRUE(list.RemoveLeaderSession(kReceiver, joined));
    EXPECT_EQ(list.LeaderSessions(kReceiver), (std::vector<CSDTSessionID>{controller(21, 1), joined}));
    EXPECT_TRUE(list.RemoveLeaderSession(kReceiver, joined));
    EXPECT_FALSE(list.RemoveLeaderSession(kReceiver, joined));
    EXPECT_EQ(list.LeaderSessions(kReceiver), (std::vector<CSDTSessionID>{controller(21, 1)}));

    EXPECT_FALSE(list.RemoveLeaderSession(99, controller(21, 1)));
    EXPECT_FALSE(list.AddLeaderSession(99, controller(21, 1)));
    // Joins and leaves never reach the connection manager.
    EXPECT_EQ(connect.Calls().size(), 2u);
}

TEST_F(PortableDeviceListTest, RemoveDeviceLeavesEveryJoinedSessionThenClosesItsOwn)
{
    ASSERT_TRUE(list.AddDevice(kReceiver, &connect, kInterface));
    ASSERT_TRUE(list.AddDevice(9, &connect, kInterface));
    ASSERT_TRUE(list.AddLeaderSession(kReceiver, controller(20, 1)));
    ASSERT_TRUE(list.AddLeaderSession(kReceiver, controller(21, 3)));
    ASSERT_TRUE(list.AddLeaderSession(kReceiver, controller(22, 2)));
    ASSERT_TRUE(list.AddLeaderSession(9, controller(20, 1)));
    connect.ClearCalls();

    // No connection manager: the receiver stays, nothing is left.
    EXPECT_FALSE(list.RemoveDevice(kReceiver, nullptr));
    EXPECT_TRUE(connect.Calls().empty());

    ASSERT_TRUE(list.RemoveDevice(kReceiver, &connect));
    EXPECT_EQ(connect.Calls(), (Calls{"Disconnect 7 20/0/1/1 1", "Disconnect 7 21/0/1/3 1", "Disconnect 7 22/0/1/2 1",
                                      "DestroySession 7/0/1/1"}));
    CSDTSessionID event;
    EXPECT_FALSE(list.GetEventSession(kReceiver, event));
    EXPECT_FALSE(list.RemoveDevice(kReceiver, &connect));
    EXPECT_EQ(connect.Calls().size(), 4u);

    // The other receiver keeps its sessions.
    EXPECT_TRUE(list.GetEventSession(9, event));
    EXPECT_EQ(list.LeaderSessions(9).size(), 1u);
}

TEST_F(PortableDeviceListTest, EmptyListAndTheDestructorForgetWithoutClosing)
{
    ASSERT_TRUE(list.AddDevice(kReceiver, &connect, kInterface));
    ASSERT_TRUE(list.AddLeaderSession(kReceiver, controller(20, 1)));
    {
        CPortableDeviceList other;
        ASSERT_TRUE(other.AddDevice(kReceiver, &connect, kInterface));
        ASSERT_TRUE(other.AddLeaderSession(kReceiver, controller(20, 1)));
        connect.ClearCalls();
    }
    EXPECT_TRUE(connect.Calls().empty());

    list.EmptyList();
    EXPECT_TRUE(connect.Calls().empty());
    CSDTSessionID event;
    EXPECT_FALSE(list.GetEventSession(kReceiver, event));
    EXPECT_FALSE(list.RemoveDevice(kReceiver, &connect));
    // The handle can come back with a fresh event session.
    EXPECT_TRUE(list.AddDevice(kReceiver, &connect, kInterface));
}

TEST_F(PortableDeviceListTest, AnOperationThatCannotGetTheLockDoesNothing)
{
    ASSERT_TRUE(list.AddDevice(kReceiver, &connect, kInterface));
    ASSERT_TRUE(list.AddLeaderSession(kReceiver, controller(20, 1)));

    // Park an AddDevice inside the connection manager, with the list's
    // write lock held, while this thread tries every operation.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    connect.SetOnCreate([&entered, released] {
        entered.set_value();
        released.wait_for(std::chrono::seconds(30));
    });
    auto parked = std::async(std::launch::async, [this] { return list.AddDevice(8, &connect, kInterface); });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    testsupport::MessageCapture capture;
    CSDTSessionID event;
    EXPECT_FALSE(list.AddDevice(9, &connect, kInterface));
    EXPECT_FALSE(list.RemoveDevice(kReceiver, &connect));
    EXPECT_FALSE(list.AddLeaderSession(kReceiver, controller(21, 1)));
    EXPECT_FALSE(list.RemoveLeaderSession(kReceiver, controller(20, 1)));
    EXPECT_FALSE(list.GetEventSession(kReceiver, event));
    list.EmptyList();
    const char *prefix = ">>>     PROXY: [ERROR] CPortableDeviceList::";
    EXPECT_EQ(capture.warningLines(), (QStringList{QString(prefix) + "AddDevice failed to obtain WRITE lock",
                                                   QString(prefix) + "RemoveDevice failed to obtain WRITE lock",
                                                   QString(prefix) + "AddLeaderSession failed to obtain WRITE lock",
                                                   QString(prefix) + "RemoveLeaderSession failed to obtain WRITE lock",
                                                   QString(prefix) + "GetEventSession failed to obtain READ lock",
                                                   QString(prefix) + "EmptyList failed to obtain WRITE lock"}));

    release.set_value();
    ASSERT_EQ(parked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(parked.get());
    connect.SetOnCreate({});

    // Nothing changed while the lock was out of reach.
    EXPECT_EQ(connect.Calls(), (Calls{"CreateSession 7 1 0 default", "SetConnectionPolicy 7/0/1/1 2 none",
                                      "CreateSession 8 1 0 default", "SetConnectionPolicy 8/0/1/2 2 none"}));
    EXPECT_EQ(list.LeaderSessions(kReceiver), (std::vector<CSDTSessionID>{controller(20, 1)}));
    EXPECT_TRUE(list.GetEventSession(kReceiver, event));
    EXPECT_TRUE(list.GetEventSession(8, event));
}

TEST(PortableDeviceListDeathTest, AWriterAskingForTheReadSideIsCaught)
{
    // Inside CreateSession the adding thread holds the write side; a read
    // from there would wait for itself until the try ran out.
    testsupport::MessageCapture capture;
    RecordingACNConnect connect;
    CPortableDeviceList list{200};
    connect.SetOnCreate([&list] {
        CSDTSessionID event;
        list.GetEventSession(kReceiver, event);
    });
    EXPECT_DEBUG_DEATH(list.AddDevice(kReceiver, &connect, kInterface), "");
}

} // namespace
