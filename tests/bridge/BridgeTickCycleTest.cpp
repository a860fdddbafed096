#include "bridge/BridgeTickCycle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(BridgeTickCycleTest, EachActionOncePerFiveTicksInOrder)
{
    BridgeTickCycle cycle;
    std::vector<BridgeTickCycle::Action> actions;
    for (int tick = 1; tick <= 15; ++tick)
        actions.push_back(cycle.Tick(false).action);
    using A = BridgeTickCycle::Action;
    // Ticks at 50 ms: link information at 150 ms, then every 250 ms.
    const std::vector<A> expected = {
        A::kNothing, A::kNothing, A::kLinkInfo, A::kSweep, A::kDeviceList,
        A::kNothing, A::kNothing, A::kLinkInfo, A::kSweep, A::kDeviceList,
        A::kNothing, A::kNothing, A::kLinkInfo, A::kSweep, A::kDeviceList,
    };
    EXPECT_EQ(actions, expected);
}

TEST(BridgeTickCycleTest, AnotherBridgeEndsTheProgramOnlyWithinTheWatch)
{
    const struct
    {
        const char *name;
        int seenFromTick; // 0: never
        int terminateAt;  // 0: never
    } cases[] = {
        {"seen at once", 1, 1},
        {"seen at tick 180 (9 s)", 180, 180},
        {"seen at the last watched tick", 200, 200},
        {"seen at tick 201", 201, 0},
        {"seen at tick 220 (11 s)", 220, 0},
        {"never seen", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BridgeTickCycle cycle;
        std::vector<int> terminations;
        for (int tick = 1; tick <= 400; ++tick) {
            const bool seen = c.seenFromTick && tick >= c.seenFromTick;
            if (cycle.Tick(seen).terminate)
                terminations.push_back(tick);
        }
        // The flag stays set: still only one termination.
        EXPECT_EQ(terminations, c.terminateAt ? std::vector<int>{c.terminateAt} : std::vector<int>{});
        EXPECT_EQ(cycle.WatchTicksLeft(), 0);
    }
}

} // namespace
