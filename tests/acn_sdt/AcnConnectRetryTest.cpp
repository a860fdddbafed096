// Failed and dropped connections: the back-off delays, the retries that
// Tick sends and what the components hear, on a manual clock in 100 ms
// ticks.
#include "ConnectRig.h"

#include <gtest/gtest.h>

using namespace connecttest;
using acnconnect::DelayTable;

namespace {

using Rig = ConnectRig<>;

// Ticks every 100 ms until SDT is asked to JOIN member into session;
// returns the number of ticks, or -1 after 200.
int TicksUntilJoin(Rig &rig, std::uint32_t member, const CSDTSessionID &session)
{
    const std::string join = "AddMember " + [&] {
        char text[16];
        std::snprintf(text, sizeof text, "%x", member);
        return std::string(text);
    }() + " " + S(session);
    for (int tick = 1; tick <= 200; ++tick) {
        rig.Advance(std::chrono::milliseconds(100));
        rig.manager.Tick();
        for (const auto &text : rig.sdt.TakeTexts())
            if (text == join)
                return tick;
    }
    return -1;
}

std::uint32_t WaitingDelay(Rig &rig)
{
    const auto retries = rig.manager.TakeSnapshot().retries;
    return retries.size() == 1 ? retries[0].delayMs : 0;
}

struct Pick
{
    const char *name;
    std::vector<std::uint32_t> delays;
    bool drawMax;
};

TEST(AcnConnectRetry, InitialConnectBacksOffWhileTheAddressIsListed)
{
    const Pick picks[] = {
        {"minimum", {1000, 1000, 2000, 5000, 8000, 8000, 8000}, false},
        {"maximum", {2000, 3000, 5000, 9000, 10000, 10000, 10000}, true},
    };
    for (const Pick &pick : picks) {
        Rig rig;
        rig.discovery.SetAddressState(std::int32_t(AddressState::Discovered));
        CSDTSessionID session;
        ASSERT_TRUE(rig.manager.Connect(kLocal, kRemote, kDmp, kIntf, session));
        rig.sdt.TakeTexts();
        for (std::size_t k = 0; k < pick.delays.size(); ++k) {
            if (pick.drawMax)
                rig.random.value = int(pick.delays[k]);
            rig.manager.ConnectFailed(nullptr, kRemote, session, 12, 0);
            EXPECT_EQ(WaitingDelay(rig), pick.delays[k]) << pick.name << " " << k;
            // Due at delay; sent at the first tick past it.
            EXPECT_EQ(TicksUntilJoin(rig, kRemote, session), int(pick.delays[k] / 100) + 1)
                << pick.name << " " << k;
        }
        EXPECT_EQ(rig.notify.TakeTexts(), std::vector<std::string>{"n:InitialConnectFail 10 " +
                                                                   S(session) + " 0 none 2 12 0"})
            << pick.name;

        const auto lines = rig.LogLines("ACNConnect::GetDelay", pick.delays.size());
        ASSERT_EQ(lines.size(), pick.delays.size());
        const int counts[] = {-1, 0, 1, 2, 3, 4, 5};
        for (std::size_t k = 0; k < lines.size(); ++k) {
            EXPECT_EQ(lines[k], "ACNConnect::GetDelay: count " + std::to_string(counts[k]) +
                                    ", wait " + std::to_string(pick.delays[k]) + " ms");
        }

        // Listed as inactive now: the cycle ends.
        rig.discovery.SetAddressState(std::int32_t(AddressState::Inactive));
        rig.manager.ConnectFailed(nullptr, kRemote, session, 12, 0);
        EXPECT_TRUE(rig.manager.TakeSnapshot().retries.empty());
        EXPECT_EQ(rig.notify.TakeTexts(),
                  std::vector<std::string>{"n:ConnectCycleFailed 10 " + S(session) + " 0 none"});
    }

    // Every log line of the back-off: level 4, category 1, type 4.
    Rig rig;
    CSDTSessionID session;
    ASSERT_TRUE(rig.manager.Connect(kLocal, kRemote, kDmp, kIntf, session));
    rig.manager.ConnectFailed(nullptr, kRemote, session, 12, 0);
    ASSERT_EQ(rig.LogLines("ACNConnect::GetDelay: count -1, wait 1000 ms", 1).size(), 1u);
    for (const auto &line : rig.sink.Lines()) {
        if (line.text.rfind("ACNConnect::GetDelay", 0) == 0) {
            EXPECT_EQ(line.level, 4);
            EXPECT_EQ(line.category, 1u);
            EXPECT_EQ(line.type, 4u);
        }
    }
}

TEST(AcnConnectRetry, UnlistedAddressEndsTheCycleAtTheFirstFailure)
{
    for (std::int32_t state : {2, 3, -1}) {
        Rig rig;
        rig.discovery.SetAddressState(state);
        CSDTSessionID session;
        ASSERT_TRUE(rig.manager.Connect(kLocal, kRemote, kDmp, kIntf, session));
        rig.manager.ConnectFailed(nullptr, kRemote, session, 12, 0);
        EXPECT_TRUE(rig.manager.TakeSnapshot().retries.empty()) << state;
        EXPECT_EQ(
            rig.notify.TakeTexts(),
            (std::vector<std::string>{"n:ConnectCycleFailed 10 " + S(session) + " 0 none",
                                      "n:InitialConnectFail 10 " + S(session) + " 0 none 2 12 0"}))
            << state;
    }
}

TEST(AcnConnectRetry, FirstFailureLevels)
{
    struct Row
    {
        const char *name;
        std::function<void(Rig &, const CSDTSessionID &)> fail;
        std::string levelReasonDetail;
    } rows[] = {
        {"timed out",
         [](Rig &r, const CSDTSessionID &s) { r.manager.ConnectTimedOut(nullptr, kRemote, s); },
         "0 1 1"},
        {"channel",
         [](Rig &r, const CSDTSessionID &s) {
             r.manager.ConnectFailed(nullptr, kRemote, s, 42, 3);
         },
         "1 42 3"},
        {"session",
         [](Rig &r, const CSDTSessionID &s) {
             r.manager.ConnectFailed(nullptr, kRemote, s, 12, 4);
         },
         "2 12 4"},
    };
    for (const Row &row : rows) {
        Rig rig;
        CSDTSessionID session;
        ASSERT_TRUE(rig.manager.Connect(kLocal, kRemote, kDmp, kIntf, session));
        row.fail(rig, session);
        EXPECT_EQ(rig.notify.TakeTexts(),
                  std::vector<std::string>{"n:InitialConnectFail 10 " + S(session) + " 0 none " +
                                           row.levelReasonDetail})
            << row.name;
        EXPECT_EQ(WaitingDelay(rig), 1000u) << row.name;
    }
}

TEST(AcnConnectRetry, ModeOneReconnectsThreeTimesThenFails)
{
    const Pick picks[] = {
        {"minimum", {1000, 1000, 2000}, false},
        {"maximum", {2000, 3000, 5000}, true},
    };
    for (bool lost : {false, true}) {
        for (const Pick &pick : picks) {
            Rig rig;
            CSDTSessionID session;
            ASSERT_TRUE(rig.manager.Connect(kLocal, kRemote, kDmp, kIntf, session));
            const std::uint32_t two = 2;
            ASSERT_TRUE(rig.manager.SetConnectionPolicy(session, 1, &two));
            rig.manager.ConnectAccepted(nullptr, kRemote, session);
            rig.notify.TakeTexts();
            rig.dmp.TakeTexts();
            rig.sdt.TakeTexts();

            if (pick.drawMax)
                rig.random.value = int(pick.delays[0]);
            if (lost)
                rig.manager.MemberLost(nullptr, kRemote, session);
            else
                rig.manager.MemberLeft(nullptr, kRemote, session, 3);
            EXPECT_EQ(rig.sdt.TakeTexts(),
                      std::vector<std::string>{"RemoveMember 10 " + S(session)});
            EXPECT_EQ(rig.notify.TakeTexts(),
                      std::vector<std::string>{"n:Reconnecting 10 " + S(session) + " 1 2 " +
                                               (lost ? "1 1" : "0 3")});
            // Another drop while the retry waits changes nothing.
            rig.manager.MemberLeft(nullptr, kRemote, session, 3);
            EXPECT_TRUE(rig.sdt.TakeTexts().empty());
            EXPECT_EQ(rig.notify.Count(), 0u);

            for (std::size_t k = 0; k < pick.delays.size(); ++k) {
                if (k > 0) {
                    if (pick.drawMax)
                        rig.random.value = int(pick.delays[k]);
                    rig.manager.ConnectFailed(nullptr, kRemote, session, 12, 0);
                }
                EXPECT_EQ(WaitingDelay(rig), pick.delays[k]) << pick.name << " " << k;
                EXPECT_EQ(TicksUntilJoin(rig, kRemote, session), int(pick.delays[k] / 100) + 1);
            }
            EXPECT_EQ(rig.notify.Count(), 0u);
            rig.manager.ConnectFailed(nullptr, kRemote, session, 12, 0);
            EXPECT_TRUE(rig.manager.TakeSnapshot().retries.empty());
            EXPECT_EQ(rig.notify.TakeTexts(),
                      std::vector<std::string>{"n:ReconnectFailed 10 " + S(session) + " 1 2"});
        }
    }
}

TEST(AcnConnectRetry, ReconnectSuccessIsReportedWithoutASecondDmpMember)
{
    Rig rig;
    CSDTSessionID session;
    ASSERT_TRUE(rig.manager.Connect(kLocal, kRemote, kDmp, kIntf, session));
    rig.manager.ConnectAccepted(nullptr, kRemote, session);
    rig.manager.MemberLost(nullptr, kRemote, session);
    ASSERT_GT(TicksUntilJoin(rig, kRemote, session), 0);
    rig.notify.TakeTexts();
    rig.dmp.TakeTexts();
    rig.manager.ConnectAccepted(nullptr, kRemote, session);
    EXPECT_EQ(rig.notify.TakeTexts(),
              std::vector<std::string>{"n:ReconnectSucceeded 10 " + S(session)});
    EXPECT_TRUE(rig.dmp.TakeTexts().empty());
    EXPECT_EQ(rig.manager.TakeSnapshot().sessions.at(session).connected.at(kRemote), -1);
}

TEST(AcnConnectRetry, ModeTwoNeverReconnects)
{
    Rig rig;
    CSDTSessionID session;
    ASSERT_TRUE(rig.manager.Connect(kLocal, kRemote, kDmp, kIntf, session));
    ASSERT_TRUE(rig.manager.SetConnectionPolicy(session, 2, nullptr));
    rig.manager.ConnectAccepted(nullptr, kRemote, session);
    rig.notify.TakeTexts();
    rig.manager.MemberLost(nullptr, kRemote, session);
    EXPECT_EQ(rig.notify.TakeTexts(),
              (std::vector<std::string>{"n:Reconnecting 10 " + S(session) + " 2 none 1 1",
                                        "n:ReconnectFailed 10 " + S(session) + " 2 none"}));
    EXPECT_TRUE(rig.manager.TakeSnapshot().retries.empty());
}

TEST(AcnConnectRetry, DelayRows)
{
    Rig rig;
    DelayTable rows = acnconnect::kDefaultDelayTable;
    rows[0] = {3, 3};
    rows[1] = {0, 0};
    rows[2] = {0, 1};
    rig.random.value = 0;
    EXPECT_EQ(rig.manager.GetDelay(-1, rows), 3000u);
    EXPECT_EQ(rig.manager.GetDelay(0, rows), 500u);
    EXPECT_EQ(rig.manager.GetDelay(1, rows), 500u);
    rig.random.value = 1000;
    EXPECT_EQ(rig.manager.GetDelay(1, rows), 1000u);
    rig.random.value = 32767;
    EXPECT_EQ(rig.manager.GetDelay(-1, rows), 3000u);

    // Seeded draws: every delay lies in its row.
    platform::SeededRandomSource seeded(1234);
    rig.manager.SetRandomSource(&seeded);
    for (int i = 0; i < 200; ++i) {
        for (std::int32_t count = -1; count <= 6; ++count) {
            const std::size_t row = count < 0 ? 0 : count >= 3 ? 4 : std::size_t(count) + 1;
            const std::uint32_t delay = rig.manager.GetDelay(count, acnconnect::kDefaultDelayTable);
            EXPECT_GE(delay, acnconnect::kDefaultDelayTable[row].minSeconds * 1000u);
            EXPECT_LE(delay, acnconnect::kDefaultDelayTable[row].maxSeconds * 1000u);
        }
    }
    rig.manager.SetRandomSource(&rig.random);
}

TEST(AcnConnectRetry, TickSendsLastMovedFirstAndReportsRefusals)
{
    Rig rig;
    CSDTSessionID session;
    ASSERT_TRUE(rig.manager.Connect(kLocal, 1, kDmp, kIntf, session));
    ASSERT_TRUE(rig.manager.AddMember(session, 2, nullptr));
    ASSERT_TRUE(rig.manager.AddMember(session, 3, nullptr));
    rig.manager.ConnectAccepted(nullptr, 3, session);
    rig.manager.ConnectFailed(nullptr, 1, session, 12, 0);
    rig.manager.ConnectFailed(nullptr, 2, session, 12, 0);
    rig.manager.MemberLost(nullptr, 3, session);
    rig.notify.TakeTexts();
    rig.sdt.TakeTexts();

    rig.sdt.addMemberOk = false;
    rig.Advance(std::chrono::milliseconds(1100));
    rig.manager.Tick();
    EXPECT_EQ(rig.sdt.TakeTexts(),
              (std::vector<std::string>{"AddMember 3 " + S(session), "AddMember 2 " + S(session),
                                        "AddMember 1 " + S(session)}));
    EXPECT_EQ(rig.notify.TakeTexts(),
              (std::vector<std::string>{"n:ReconnectFailed 3 " + S(session) + " 0 none",
                                        "n:ConnectCycleFailed 2 " + S(session) + " 0 none",
                                        "n:ConnectCycleFailed 1 " + S(session) + " 0 none"}));
    EXPECT_TRUE(rig.manager.TakeSnapshot().retries.empty());
}

TEST(AcnConnectRetry, RemovedMembersAndDestroyedSessionsLoseTheirRetries)
{
    Rig rig;
    CSDTSessionID session;
    ASSERT_TRUE(rig.manager.Connect(kLocal, 1, kDmp, kIntf, session));
    ASSERT_TRUE(rig.manager.AddMember(session, 2, nullptr));
    rig.manager.ConnectFailed(nullptr, 1, session, 12, 0);
    rig.manager.ConnectFailed(nullptr, 2, session, 12, 0);
    ASSERT_EQ(rig.manager.TakeSnapshot().retries.size(), 2u);

    rig.manager.RemoveConnection(session, 1);
    EXPECT_EQ(rig.manager.TakeSnapshot().retries.size(), 1u);
    rig.manager.DestroySession(session);
    EXPECT_TRUE(rig.manager.TakeSnapshot().retries.empty());
    rig.sdt.TakeTexts();
    rig.Advance(std::chrono::seconds(30));
    rig.manager.Tick();
    EXPECT_TRUE(rig.sdt.TakeTexts().empty());
}

TEST(AcnConnectRetry, DueTimesWorkAcrossTheClockWrap)
{
    Rig rig;
    platform::MillisecondClock::startAt(0xFFFFFFFFu - 499);
    CSDTSessionID session;
    ASSERT_TRUE(rig.manager.Connect(kLocal, kRemote, kDmp, kIntf, session));
    rig.manager.ConnectFailed(nullptr, kRemote, session, 12, 0);
    const auto retries = rig.manager.TakeSnapshot().retries;
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_LT(retries[0].due, 1000u);
    rig.sdt.TakeTexts();
    EXPECT_EQ(TicksUntilJoin(rig, kRemote, session), 11);
}

} // namespace
