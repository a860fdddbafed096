#include "bridge/VeskStreamCommands.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VeskStreamCommandsTest, MeterRateInThirtyMillisecondUnits)
{
    const struct
    {
        std::uint32_t rateMs;
        std::uint32_t units;
    } cases[] = {
        {300, 10}, {90, 3}, {30, 1}, {59, 1}, {29, 1}, {0, 1}, {2000, 66}, {2400, 80}, {2429, 80}, {2430, 80},
        {0xFFFFFFFF, 80},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VeskStreamCommands::MeterUnits(c.rateMs), c.units) << c.rateMs << " ms";
    EXPECT_EQ(VeskStreamCommands::MeterCommand(1, 3), "* METER 1 ALL 3 *");
    EXPECT_EQ(VeskStreamCommands::MeterCommand(2, 80), "* METER 2 ALL 80 *");
}

TEST(VeskStreamCommandsTest, TxIrPowerRefusedByFamily)
{
    const struct
    {
        std::uint32_t address;
        bool secondFamily;
        std::uint32_t value;
        bool refused;
    } cases[] = {
        {0x02001212, false, 2, true},  {0x02001212, false, 1, false}, {0x02011212, false, 2, true},
        {0x02001212, true, 1, true},   {0x02011212, true, 2, false},  {0x02001212, true, 0, false},
        {0x02001211, false, 2, false}, // TX_IR_GAIN: not a power set
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VeskStreamCommands::RefusesTxIrPower(c.address, c.secondFamily, c.value), c.refused)
            << std::hex << c.address << " second family " << c.secondFamily << " value " << c.value;
    }
}

// The rows and texts come from the real property table, so a renamed row
// or a changed subscribe text shows here.
TEST(VeskStreamCommandsTest, FirstCommandOfARequestStartsItsChannelsStream)
{
    PropertyTable table;
    const struct
    {
        const char *name;
        std::uint32_t address;
        VeskCommandKind kind;
        bool dualChannel;
        const char *sent;
        bool acceptNow;
        bool acceptedOnRunningStream;
    } cases[] = {
        {"get", 0x02000104, kVeskGet, true, "* GET 1 MUTE *", false, false},
        {"update 1 MUTE", 0x02000104, kVeskSubscribe, true, "* UPDATE 1 ADD *", true, true},
        {"update 2 AUDIO_GAIN", 0x02010102, kVeskSubscribe, false, "* UPDATE 2 ADD *", true, true},
        {"1 TX_IR_CUSTOM_GPS, two channels", 0x02001215, kVeskSubscribe, true, "* UPDATE 2 ADD *", true, true},
        {"1 TX_IR_CUSTOM_GPS, one channel", 0x02001215, kVeskSubscribe, false, "* UPDATE 1 ADD *", true, true},
        {"2 TX_IR_CUSTOM_GPS, two channels", 0x02011215, kVeskSubscribe, true, "* UPDATE 1 ADD *", true, true},
        {"2 TX_IR_CUSTOM_GPS, one channel", 0x02011215, kVeskSubscribe, false, "* UPDATE 2 ADD *", true, true},
        {"custom group", 0x01071600, kVeskSubscribe, false, "* UPDATE 1 ADD *", true, true},
        {"meter 1 RSSI", 0x02000812, kVeskSubscribe, true, "* METER 1 ALL 10 *", false, false},
        {"meter 2 ANTENNA", 0x02010815, kVeskSubscribe, true, "* METER 2 ALL 3 *", false, false},
        {"receiver-wide update", 0x01000013, kVeskSubscribe, false, "* UPDATE HARDWARE_ID *", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PropertyRow *row = table.FindPropertyRow(c.address, 0);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(table.ConstructAsciiCommandPacket(c.address, c.kind, 0, nullptr, 0x02123456, nullptr), 0u);
        const std::string built(table.Command());
        bool acceptNow = !c.acceptNow;
        EXPECT_EQ(VeskStreamCommands::FirstCommand(*row, built, c.dualChannel, 10, 3, acceptNow), c.sent);
        EXPECT_EQ(acceptNow, c.acceptNow);
        EXPECT_EQ(VeskStreamCommands::AcceptsOnRunningStream(*row, built), c.acceptedOnRunningStream);
    }
}

} // namespace
