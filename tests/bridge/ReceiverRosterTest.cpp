#include "bridge/ReceiverRoster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

using Ids = std::vector<std::uint32_t>;

constexpr std::uint32_t kA = 0x02123456;
constexpr std::uint32_t kB = 0x02123457;

// Receivers that answered their queries and were made components.
void Bridge(ReceiverRoster &roster, const Ids &ids)
{
    roster.ProcessDeviceList(ids);
    for (const std::uint32_t id : ids) {
        ASSERT_TRUE(roster.TakeModelReply(id));
        roster.Bridged(id);
    }
}

TEST(ReceiverRosterTest, NewIdsAreAskedOtherBridgesAndLocalIdsAreNot)
{
    const struct
    {
        const char *name;
        bool slp;
        Ids list;
        Ids queries;
        bool otherBridgeSeen;
    } cases[] = {
        {"receivers in list order", false, {kB, kA}, {kB, kA}, false},
        {"local id", false, {0x81000001, kA}, {kA}, false},
        {"another bridge, registry mode", false, {0x15000001}, {}, false},
        {"another bridge, SLP mode", true, {0x15000001, kA}, {kA}, true},
        {"a receiver whose id starts like a bridge's", true, {0x14FFFFFF, 0x16000000}, {0x14FFFFFF, 0x16000000},
         false},
        {"empty list", true, {}, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverRoster roster(c.slp);
        const ReceiverRoster::ListOutcome outcome = roster.ProcessDeviceList(c.list);
        EXPECT_EQ(outcome.queries, c.queries);
        EXPECT_EQ(outcome.otherBridgeSeen, c.otherBridgeSeen);
        EXPECT_FALSE(outcome.remove);
        // Asked once: the next list leaves them waiting.
        EXPECT_TRUE(roster.ProcessDeviceList(c.list).queries.empty());
    }
}

// Link information from the LAN can name thousands of ids that no receiver
// answers; each query is a frame through the core. A few per list, in turn,
// so that a real receiver among them is still asked soon.
TEST(ReceiverRosterTest, ThousandsOfNewIdsAreAskedAFewPerListEachInTurn)
{
    constexpr std::uint32_t kHighReceiver = 0x7F000001;
    Ids list;
    for (std::uint32_t i = 0; i < 4000; ++i)
        list.push_back(0x30000000 + i);
    list.push_back(kHighReceiver);
    constexpr std::size_t kLists = 4000 / ReceiverRoster::kMaxQueriesPerList;

    ReceiverRoster roster;
    std::map<std::uint32_t, int> asked;
    std::size_t most = 0;
    for (std::size_t n = 0; n < kLists; ++n) {
        const ReceiverRoster::ListOutcome outcome = roster.ProcessDeviceList(list);
        most = std::max(most, outcome.queries.size());
        for (const std::uint32_t id : outcome.queries)
            ++asked[id];
    }
    EXPECT_EQ(most, ReceiverRoster::kMaxQueriesPerList);
    // Every made-up id once, in turn (the first lapsed long ago and waits
    // for its next turn).
    EXPECT_EQ(asked.size(), 4000u);
    for (const auto &[id, times] : asked)
        ASSERT_EQ(times, 1) << std::hex << id;
    // Then the receiver, and the turn starts again from the lowest.
    const Ids next = roster.ProcessDeviceList(list).queries;
    EXPECT_EQ(next.size(), ReceiverRoster::kMaxQueriesPerList);
    EXPECT_NE(std::find(next.begin(), next.end(), kHighReceiver), next.end());
    EXPECT_NE(std::find(next.begin(), next.end(), 0x30000000u), next.end());
}

TEST(ReceiverRosterTest, UnansweredQueryIsSentAgainOnTheSixteenthList)
{
    ReceiverRoster roster;
    std::vector<int> queriedAt;
    std::vector<int> lapsedAt;
    for (int list = 0; list <= 40; ++list) {
        const ReceiverRoster::ListOutcome outcome = roster.ProcessDeviceList({kA});
        if (!outcome.queries.empty())
            queriedAt.push_back(list);
        if (!outcome.unanswered.empty())
            lapsedAt.push_back(list);
    }
    EXPECT_EQ(queriedAt, (std::vector<int>{0, 16, 32}));
    EXPECT_EQ(lapsedAt, (std::vector<int>{15, 31}));
}

TEST(ReceiverRosterTest, AnsweredModelIsNotAskedAgainUntilItHasBeenAway)
{
    ReceiverRoster roster;
    roster.ProcessDeviceList({kA});
    EXPECT_TRUE(roster.TakeModelReply(kA));
    EXPECT_FALSE(roster.TakeModelReply(kA)) << "a second report is an ordinary reply";
    EXPECT_FALSE(roster.TakeModelReply(kB)) << "never asked";
    // An unsupported model: never bridged, not asked again while listed.
    for (int list = 0; list < 40; ++list)
        ASSERT_TRUE(roster.ProcessDeviceList({kA}).queries.empty()) << list;
    EXPECT_EQ(roster.ModelQueries(), (std::map<std::uint32_t, int>{{kA, 0}}));

    // Away for two lists: still known. Away for three: forgotten, asked again.
    roster.ProcessDeviceList({});
    roster.ProcessDeviceList({});
    EXPECT_TRUE(roster.ProcessDeviceList({kA}).queries.empty());
    for (int list = 0; list < 3; ++list)
        roster.ProcessDeviceList({kB});
    EXPECT_EQ(roster.ModelQueries().count(kA), 0u);
    EXPECT_EQ(roster.ProcessDeviceList({kA}).queries, Ids{kA});
}

TEST(ReceiverRosterTest, VanishedReceiversGoOnePerListOnTheThirdMiss)
{
    ReceiverRoster roster;
    Bridge(roster, {kA, kB});
    std::vector<std::pair<int, std::uint32_t>> removals;
    for (int list = 1; list <= 6; ++list) {
        const ReceiverRoster::ListOutcome outcome = roster.ProcessDeviceList({0x02000001});
        if (outcome.remove) {
            removals.emplace_back(list, *outcome.remove);
            roster.Removed(*outcome.remove);
        }
    }
    EXPECT_EQ(removals, (std::vector<std::pair<int, std::uint32_t>>{{3, kA}, {4, kB}}));
    EXPECT_FALSE(roster.IsBridged(kA));
    // Removed is forgotten: it is asked for its model when it comes back.
    EXPECT_EQ(roster.ProcessDeviceList({kA}).queries, Ids{kA});
}

TEST(ReceiverRosterTest, ListedOrHeardReceiverStays)
{
    ReceiverRoster roster;
    Bridge(roster, {kA});
    roster.ProcessDeviceList({});
    roster.ProcessDeviceList({});
    EXPECT_EQ(roster.MissedLists(kA), 2u);
    roster.ProcessDeviceList({kA});
    EXPECT_EQ(roster.MissedLists(kA), 0u);
    roster.ProcessDeviceList({});
    roster.ProcessDeviceList({});
    roster.Heard(kA); // a sample counts as being listed
    EXPECT_FALSE(roster.ProcessDeviceList({}).remove);
    EXPECT_FALSE(roster.ProcessDeviceList({}).remove);
    EXPECT_EQ(roster.ProcessDeviceList({}).remove, kA);
}

TEST(ReceiverRosterTest, RefusedRemovalIsNotTriedAgain)
{
    ReceiverRoster roster;
    Bridge(roster, {kA});
    int removals = 0;
    for (int list = 0; list < 10; ++list)
        removals += roster.ProcessDeviceList({}).remove.has_value(); // the bridge could not take it down
    EXPECT_EQ(removals, 1);
    EXPECT_TRUE(roster.IsBridged(kA));
    EXPECT_EQ(roster.MissedLists(kA), 10u);
    // Back in the lists, it is bridged as before: not asked again.
    const ReceiverRoster::ListOutcome back = roster.ProcessDeviceList({kA});
    EXPECT_TRUE(back.queries.empty());
    EXPECT_EQ(roster.MissedLists(kA), 0u);
}

} // namespace
