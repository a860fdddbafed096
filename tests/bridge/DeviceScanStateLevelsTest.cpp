#include "bridge/DeviceScanState.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

std::int32_t LevelOf(const DeviceScanState &scan, std::uint32_t kHz)
{
    std::int32_t level = 0;
    scan.GetLevel(0x10000000, kHz, level);
    return level;
}

// Levels are looked for next to the last one stored; any other order must
// find, update and insert the same entries.
TEST(DeviceScanStateLevelsTest, EveryOrderOfFrequenciesStoresTheSameLevels)
{
    const std::vector<std::vector<std::uint32_t>> orders = {
        {470000, 470025, 470050, 470075},         // rising, as a sweep
        {470075, 470050, 470025, 470000},         // falling
        {470050, 470000, 470075, 470025, 470050}, // scattered, one twice
        {470000, 470000, 470025, 470025},         // each repeated
    };
    for (const auto &order : orders) {
        SCOPED_TRACE(testing::PrintToString(order));
        DeviceScanState scan;
        for (int sweep = 1; sweep <= 2; ++sweep) {
            for (const std::uint32_t kHz : order)
                ASSERT_TRUE(scan.StoreLevel(0x10000000, kHz, std::int32_t(kHz / 25 % 100 + sweep)));
            for (const std::uint32_t kHz : order)
                EXPECT_EQ(LevelOf(scan, kHz), -std::int32_t(kHz / 25 % 100 + sweep));
            EXPECT_EQ(scan.Channel(1).levels.size(), std::set<std::uint32_t>(order.begin(), order.end()).size());
        }
        EXPECT_TRUE(scan.Channel(2).levels.empty());
    }
}

TEST(DeviceScanStateLevelsTest, ACopyStoresIntoItsOwnLevels)
{
    DeviceScanState original;
    ASSERT_TRUE(original.StoreLevel(0x10000000, 470000, 80));
    DeviceScanState copy = original;
    ASSERT_TRUE(copy.StoreLevel(0x10000000, 470025, 81));
    ASSERT_TRUE(copy.StoreLevel(0x10000000, 470000, 90));
    EXPECT_EQ(LevelOf(original, 470000), -80);
    EXPECT_EQ(LevelOf(original, 470025), DeviceScanState::kNoLevel);
    EXPECT_EQ(LevelOf(copy, 470000), -90);
    EXPECT_EQ(LevelOf(copy, 470025), -81);
    original = copy;
    ASSERT_TRUE(original.StoreLevel(0x10000000, 470050, 82));
    EXPECT_EQ(LevelOf(copy, 470050), DeviceScanState::kNoLevel);
    EXPECT_EQ(LevelOf(original, 470050), -82);
}

} // namespace
