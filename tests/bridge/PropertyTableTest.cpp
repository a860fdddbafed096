#include "bridge/PropertyTable.h"
#include "bridge/VeskReplyText.h"
#include "bridge/support/RecordingBridge.h"

#include "common/MessageCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What a build gives: a text (reason 0), or a reason and no text to send.
struct Outcome
{
    std::uint32_t reason;
    const char *text;
};
constexpr Outcome T(const char *text) { return {0, text}; }
constexpr Outcome E(std::uint32_t reason) { return {reason, nullptr}; }

constexpr std::uint32_t R = PropertyRow::kRead;
constexpr std::uint32_t W = PropertyRow::kWrite;
constexpr std::uint32_t RW = PropertyRow::kReadWrite;
constexpr std::uint32_t NONE = PropertyRow::kNoStream;
constexpr std::uint32_t METER = PropertyRow::kMeter;
constexpr std::uint32_t UPDATE = PropertyRow::kUpdate;

template <typename T>
Bytes hostBytes(T value)
{
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

Bytes textBytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// 60 numbers as a custom group's 240 bytes, big-endian.
Bytes customGroup(const std::vector<std::uint32_t> &numbers)
{
    Bytes bytes(240, 0);
    for (std::size_t i = 0; i < numbers.size() && i < 60; ++i) {
        bytes[4 * i] = std::uint8_t(numbers[i] >> 24);
        bytes[4 * i + 1] = std::uint8_t(numbers[i] >> 16);
        bytes[4 * i + 2] = std::uint8_t(numbers[i] >> 8);
        bytes[4 * i + 3] = std::uint8_t(numbers[i]);
    }
    return bytes;
}

void expectOutcome(PropertyTable &table, std::uint32_t result, const Outcome &expected)
{
    EXPECT_EQ(result, expected.reason);
    if (expected.text) {
        EXPECT_EQ(std::string(table.Command()), expected.text);
    }
}

// Every row of the five tables, with what a GET, a SUBSCRIBE and an
// UNSUBSCRIBE of it build.
TEST(PropertyTableTest, GoldenRowsAndTheirCommands)
{
    const struct
    {
        std::uint32_t address;
        const char *name;
        std::uint32_t type, access, part, kind, size;
        Outcome get, subscribe, stop;
    } rows[] = {
        {0x01000000, "MODEL_NAME", 12, R, 0, NONE, 255, T("* GET MODEL_NAME *"), E(10), E(10)},
        {0x01000013, "HARDWARE_ID", 5, RW, 0, UPDATE, 1, T("* GET HARDWARE_ID *"), T("* UPDATE HARDWARE_ID *"), T("")},
        {0x01000004, "SW_VERSION", 11, R, 0, NONE, 8, T("* GET SW_VERSION *"), E(10), E(10)},
        {0x01000020, "RESTART", 5, W, 0, NONE, 1, E(3), E(10), E(10)},
        {0x01000021, "FLASH", 5, W, 0, NONE, 1, E(3), E(10), E(10)},
        {0x01010100, "MAC_ADDR", 11, R, 0, NONE, 6, T("* GET MAC_ADDR *"), E(10), E(10)},
        {0x01010101, "IP_MODE", 5, RW, 0, NONE, 1, T("* GET IP_MODE *"), E(10), E(10)},
        {0x01010102, "CURRENT_IP_ADDR", 7, R, 0, NONE, 4, T("* GET CURRENT_IP_ADDR *"), E(10), E(10)},
        {0x01010103, "CURRENT_SUBNET", 7, R, 0, NONE, 4, T("* GET CURRENT_SUBNET *"), E(10), E(10)},
        {0x01010104, "CURRENT_GATEWAY", 7, R, 0, NONE, 4, T("* GET CURRENT_GATEWAY *"), E(10), E(10)},
        {0x01010105, "IP_ADDR", 7, RW, 0, NONE, 4, T("* GET IP_ADDR *"), E(10), E(10)},
        {0x01010106, "SUBNET", 7, RW, 0, NONE, 4, T("* GET SUBNET *"), E(10), E(10)},
        {0x01010107, "GATEWAY", 7, RW, 0, NONE, 4, T("* GET GATEWAY *"), E(10), E(10)},
        {0x01070003, "FREQ_BAND", 12, R, 0, NONE, 5, T("* GET FREQ_BAND *"), E(10), E(10)},
        {0x01070020, "BANDLIMITS", 7, R, 0, NONE, 4, T("* GET BANDLIMITS *"), E(10), E(10)},
        {0x01070021, "BANDLIMITS", 7, R, 1, NONE, 4, T("* GET BANDLIMITS *"), E(10), E(10)},
        {0x01070022, "BANDLIMITS", 7, R, 2, NONE, 4, T("* GET BANDLIMITS *"), E(10), E(10)},
        {0x01070023, "BANDLIMITS", 7, R, 3, NONE, 4, T("* GET BANDLIMITS *"), E(10), E(10)},
        {0x01071100, "1 CUSTOM_GROUP_C1", 11, RW, 0, UPDATE, 240, T("* GET CUSTOM_GROUP_C1 *"), T("* UPDATE 1 CUSTOM_GROUP_C1 *"), T("* UPDATE 1 DELETE *")},
        {0x01071200, "1 CUSTOM_GROUP_C2", 11, RW, 0, UPDATE, 240, T("* GET CUSTOM_GROUP_C2 *"), T("* UPDATE 1 CUSTOM_GROUP_C2 *"), T("* UPDATE 1 DELETE *")},
        {0x01071300, "1 CUSTOM_GROUP_C3", 11, RW, 0, UPDATE, 240, T("* GET CUSTOM_GROUP_C3 *"), T("* UPDATE 1 CUSTOM_GROUP_C3 *"), T("* UPDATE 1 DELETE *")},
        {0x01071400, "1 CUSTOM_GROUP_C4", 11, RW, 0, UPDATE, 240, T("* GET CUSTOM_GROUP_C4 *"), T("* UPDATE 1 CUSTOM_GROUP_C4 *"), T("* UPDATE 1 DELETE *")},
        {0x01071500, "1 CUSTOM_GROUP_C5", 11, RW, 0, UPDATE, 240, T("* GET CUSTOM_GROUP_C5 *"), T("* UPDATE 1 CUSTOM_GROUP_C5 *"), T("* UPDATE 1 DELETE *")},
        {0x01071600, "1 CUSTOM_GROUP_C6", 11, RW, 0, UPDATE, 240, T("* GET CUSTOM_GROUP_C6 *"), T("* UPDATE 1 CUSTOM_GROUP_C6 *"), T("* UPDATE 1 DELETE *")},
        {0x02000001, "1 CHAN_NAME", 12, RW, 0, UPDATE, 255, T("* GET 1 CHAN_NAME *"), T("* UPDATE 1 CHAN_NAME *"), T("* UPDATE 1 DELETE *")},
        {0x02000010, "1 FRONT_PANEL_LOCK", 5, RW, 0, UPDATE, 1, T("* GET 1 FRONT_PANEL_LOCK *"), T("* UPDATE 1 FRONT_PANEL_LOCK *"), T("* UPDATE 1 DELETE *")},
        {0x02000020, "1 METER RF ALL", 7, RW, 0, UPDATE, 4, T("* GET 1 METER RF ALL *"), T("* UPDATE 1 METER RF ALL *"), T("* UPDATE 1 DELETE *")},
        {0x02000101, "1 AUDIO_INDICATOR", 5, R, 0, METER, 1, T("* GET 1 AUDIO_INDICATOR *"), T("* METER 1 AUDIO_INDICATOR *"), T("* METER 1 ALL STOP *")},
        {0x02000102, "1 AUDIO_GAIN", 1, RW, 0, UPDATE, 1, T("* GET 1 AUDIO_GAIN *"), T("* UPDATE 1 AUDIO_GAIN *"), T("* UPDATE 1 DELETE *")},
        {0x02000104, "1 MUTE", 5, RW, 0, UPDATE, 1, T("* GET 1 MUTE *"), T("* UPDATE 1 MUTE *"), T("* UPDATE 1 DELETE *")},
        {0x02000110, "1 SQUELCH", 1, RW, 0, UPDATE, 1, T("* GET 1 SQUELCH *"), T("* UPDATE 1 SQUELCH *"), T("* UPDATE 1 DELETE *")},
        {0x02000803, "1 GROUP_CHAN", 6, RW, 0, UPDATE, 2, T("* GET 1 GROUP_CHAN *"), T("* UPDATE 1 GROUP_CHAN *"), T("* UPDATE 1 DELETE *")},
        {0x02000804, "1 FREQUENCY", 7, RW, 0, UPDATE, 4, T("* GET 1 FREQUENCY *"), T("* UPDATE 1 FREQUENCY *"), T("* UPDATE 1 DELETE *")},
        {0x02000812, "1 RSSI", 2, R, 0, METER, 2, T("* GET 1 RSSI *"), T("* METER 1 RSSI *"), T("* METER 1 ALL STOP *")},
        {0x02000813, "1 RSSI", 2, R, 1, METER, 2, T("* GET 1 RSSI *"), T("* METER 1 RSSI *"), T("* METER 1 ALL STOP *")},
        {0x02000815, "1 ANTENNA", 5, R, 0, METER, 1, T("* GET 1 ANTENNA *"), T("* METER 1 ANTENNA *"), T("* METER 1 ALL STOP *")},
        {0x02001100, "1 TX_BAT", 5, R, 0, METER, 1, T("* GET 1 TX_BAT *"), T("* METER 1 TX_BAT *"), T("* METER 1 ALL STOP *")},
        {0x02001101, "1 TX_LOCK", 5, R, 0, UPDATE, 1, T("* GET 1 TX_LOCK *"), T("* UPDATE 1 TX_LOCK *"), T("* UPDATE 1 DELETE *")},
        {0x02001102, "1 TX_GAIN", 5, R, 0, UPDATE, 1, T("* GET 1 TX_GAIN *"), T("* UPDATE 1 TX_GAIN *"), T("* UPDATE 1 DELETE *")},
        {0x02001103, "1 TX_POWER", 5, R, 0, UPDATE, 1, T("* GET 1 TX_POWER *"), T("* UPDATE 1 TX_POWER *"), T("* UPDATE 1 DELETE *")},
        {0x02001105, "1 TX_TRIM", 1, R, 0, UPDATE, 1, T("* GET 1 TX_TRIM *"), T("* UPDATE 1 TX_TRIM *"), T("* UPDATE 1 DELETE *")},
        {0x02001106, "1 TX_TYPE", 5, R, 0, UPDATE, 1, T("* GET 1 TX_TYPE *"), T("* UPDATE 1 TX_TYPE *"), T("* UPDATE 1 DELETE *")},
        {0x02001107, "1 TX_BAT_TYPE", 5, R, 0, UPDATE, 1, T("* GET 1 TX_BAT_TYPE *"), T("* UPDATE 1 TX_BAT_TYPE *"), T("* UPDATE 1 DELETE *")},
        {0x02001108, "1 TX_CHANGE_BAT", 5, R, 0, UPDATE, 1, T("* GET 1 TX_CHANGE_BAT *"), T("* UPDATE 1 TX_CHANGE_BAT *"), T("* UPDATE 1 DELETE *")},
        {0x02001109, "1 TX_EXT_DC", 5, R, 0, UPDATE, 1, T("* GET 1 TX_EXT_DC *"), T("* UPDATE 1 TX_EXT_DC *"), T("* UPDATE 1 DELETE *")},
        {0x0200110A, "1 TX_BAT_MINS", 6, R, 0, METER, 2, T("* GET 1 TX_BAT_MINS *"), T("* METER 1 TX_BAT_MINS *"), T("* METER 1 ALL STOP *")},
        {0x02001210, "1 TX_IR_LOCK", 5, RW, 0, UPDATE, 1, T("* GET 1 TX_IR_LOCK *"), T("* UPDATE 1 TX_IR_LOCK *"), T("* UPDATE 1 DELETE *")},
        {0x02001211, "1 TX_IR_GAIN", 5, RW, 0, UPDATE, 1, T("* GET 1 TX_IR_GAIN *"), T("* UPDATE 1 TX_IR_GAIN *"), T("* UPDATE 1 DELETE *")},
        {0x02001212, "1 TX_IR_POWER", 5, RW, 0, UPDATE, 1, T("* GET 1 TX_IR_POWER *"), T("* UPDATE 1 TX_IR_POWER *"), T("* UPDATE 1 DELETE *")},
        {0x02001213, "1 TX_IR_TRIM", 1, RW, 0, UPDATE, 1, T("* GET 1 TX_IR_TRIM *"), T("* UPDATE 1 TX_IR_TRIM *"), T("* UPDATE 1 DELETE *")},
        {0x02001214, "1 TX_IR_BAT_TYPE", 5, RW, 0, UPDATE, 1, T("* GET 1 TX_IR_BAT_TYPE *"), T("* UPDATE 1 TX_IR_BAT_TYPE *"), T("* UPDATE 1 DELETE *")},
        {0x02001215, "1 TX_IR_CUSTOM_GPS", 5, RW, 0, UPDATE, 1, T("* GET 1 TX_IR_CUSTOM_GPS *"), T("* UPDATE 1 TX_IR_CUSTOM_GPS *"), T("* UPDATE 2 DELETE *")},
        {0x02010001, "2 CHAN_NAME", 12, RW, 0, UPDATE, 255, T("* GET 2 CHAN_NAME *"), T("* UPDATE 2 CHAN_NAME *"), T("* UPDATE 2 DELETE *")},
        {0x02010010, "2 FRONT_PANEL_LOCK", 5, RW, 0, UPDATE, 1, T("* GET 2 FRONT_PANEL_LOCK *"), T("* UPDATE 2 FRONT_PANEL_LOCK *"), T("* UPDATE 2 DELETE *")},
        {0x02010020, "2 METER RF ALL", 7, RW, 0, UPDATE, 4, T("* GET 2 METER RF ALL *"), T("* UPDATE 2 METER RF ALL *"), T("* UPDATE 2 DELETE *")},
        {0x02010101, "2 AUDIO_INDICATOR", 5, R, 0, METER, 1, T("* GET 2 AUDIO_INDICATOR *"), T("* METER 2 AUDIO_INDICATOR *"), T("* METER 2 ALL STOP *")},
        {0x02010102, "2 AUDIO_GAIN", 1, RW, 0, UPDATE, 1, T("* GET 2 AUDIO_GAIN *"), T("* UPDATE 2 AUDIO_GAIN *"), T("* UPDATE 2 DELETE *")},
        {0x02010104, "2 MUTE", 5, RW, 0, UPDATE, 1, T("* GET 2 MUTE *"), T("* UPDATE 2 MUTE *"), T("* UPDATE 2 DELETE *")},
        {0x02010110, "2 SQUELCH", 1, RW, 0, UPDATE, 1, T("* GET 2 SQUELCH *"), T("* UPDATE 2 SQUELCH *"), T("* UPDATE 2 DELETE *")},
        {0x02010803, "2 GROUP_CHAN", 6, RW, 0, UPDATE, 2, T("* GET 2 GROUP_CHAN *"), T("* UPDATE 2 GROUP_CHAN *"), T("* UPDATE 2 DELETE *")},
        {0x02010804, "2 FREQUENCY", 7, RW, 0, UPDATE, 4, T("* GET 2 FREQUENCY *"), T("* UPDATE 2 FREQUENCY *"), T("* UPDATE 2 DELETE *")},
        {0x02010812, "2 RSSI", 2, R, 0, METER, 2, T("* GET 2 RSSI *"), T("* METER 2 RSSI *"), T("* METER 2 ALL STOP *")},
        {0x02010813, "2 RSSI", 2, R, 1, METER, 2, T("* GET 2 RSSI *"), T("* METER 2 RSSI *"), T("* METER 2 ALL STOP *")},
        {0x02010815, "2 ANTENNA", 5, R, 0, METER, 1, T("* GET 2 ANTENNA *"), T("* METER 2 ANTENNA *"), T("* METER 2 ALL STOP *")},
        {0x02011100, "2 TX_BAT", 5, R, 0, METER, 1, T("* GET 2 TX_BAT *"), T("* METER 2 TX_BAT *"), T("* METER 2 ALL STOP *")},
        {0x02011101, "2 TX_LOCK", 5, R, 0, UPDATE, 1, T("* GET 2 TX_LOCK *"), T("* UPDATE 2 TX_LOCK *"), T("* UPDATE 2 DELETE *")},
        {0x02011102, "2 TX_GAIN", 5, R, 0, UPDATE, 1, T("* GET 2 TX_GAIN *"), T("* UPDATE 2 TX_GAIN *"), T("* UPDATE 2 DELETE *")},
        {0x02011103, "2 TX_POWER", 5, R, 0, UPDATE, 1, T("* GET 2 TX_POWER *"), T("* UPDATE 2 TX_POWER *"), T("* UPDATE 2 DELETE *")},
        {0x02011105, "2 TX_TRIM", 1, R, 0, UPDATE, 1, T("* GET 2 TX_TRIM *"), T("* UPDATE 2 TX_TRIM *"), T("* UPDATE 2 DELETE *")},
        {0x02011106, "2 TX_TYPE", 5, R, 0, UPDATE, 1, T("* GET 2 TX_TYPE *"), T("* UPDATE 2 TX_TYPE *"), T("* UPDATE 2 DELETE *")},
        {0x02011107, "2 TX_BAT_TYPE", 5, R, 0, UPDATE, 1, T("* GET 2 TX_BAT_TYPE *"), T("* UPDATE 2 TX_BAT_TYPE *"), T("* UPDATE 2 DELETE *")},
        {0x02011108, "2 TX_CHANGE_BAT", 5, R, 0, UPDATE, 1, T("* GET 2 TX_CHANGE_BAT *"), T("* UPDATE 2 TX_CHANGE_BAT *"), T("* UPDATE 2 DELETE *")},
        {0x02011109, "2 TX_EXT_DC", 5, R, 0, UPDATE, 1, T("* GET 2 TX_EXT_DC *"), T("* UPDATE 2 TX_EXT_DC *"), T("* UPDATE 2 DELETE *")},
        {0x0201110A, "2 TX_BAT_MINS", 6, R, 0, METER, 2, T("* GET 2 TX_BAT_MINS *"), T("* METER 2 TX_BAT_MINS *"), T("* METER 2 ALL STOP *")},
        {0x02011210, "2 TX_IR_LOCK", 5, RW, 0, UPDATE, 1, T("* GET 2 TX_IR_LOCK *"), T("* UPDATE 2 TX_IR_LOCK *"), T("* UPDATE 2 DELETE *")},
        {0x02011211, "2 TX_IR_GAIN", 5, RW, 0, UPDATE, 1, T("* GET 2 TX_IR_GAIN *"), T("* UPDATE 2 TX_IR_GAIN *"), T("* UPDATE 2 DELETE *")},
        {0x02011212, "2 TX_IR_POWER", 5, RW, 0, UPDATE, 1, T("* GET 2 TX_IR_POWER *"), T("* UPDATE 2 TX_IR_POWER *"), T("* UPDATE 2 DELETE *")},
        {0x02011213, "2 TX_IR_TRIM", 1, RW, 0, UPDATE, 1, T("* GET 2 TX_IR_TRIM *"), T("* UPDATE 2 TX_IR_TRIM *"), T("* UPDATE 2 DELETE *")},
        {0x02011214, "2 TX_IR_BAT_TYPE", 5, RW, 0, UPDATE, 1, T("* GET 2 TX_IR_BAT_TYPE *"), T("* UPDATE 2 TX_IR_BAT_TYPE *"), T("* UPDATE 2 DELETE *")},
        {0x02011215, "2 TX_IR_CUSTOM_GPS", 5, RW, 0, UPDATE, 1, T("* GET 2 TX_IR_CUSTOM_GPS *"), T("* UPDATE 2 TX_IR_CUSTOM_GPS *"), T("* UPDATE 1 DELETE *")},
    };
    ASSERT_EQ(std::size(rows), 80u);

    PropertyTable table;
    bridgetest::RecordingBridge bridge;
    std::size_t inTable = 0;
    for (const auto &group : table.Groups())
        inTable += group.second.size();
    EXPECT_EQ(inTable, std::size(rows)) << "the tables hold rows the golden table does not";

    for (const auto &golden : rows) {
        SCOPED_TRACE(golden.name);
        const PropertyRow *row = table.FindPropertyRow(golden.address, 0);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->index, golden.address & 0xFFFF);
        EXPECT_EQ(row->name, golden.name);
        EXPECT_EQ(row->type, golden.type);
        EXPECT_EQ(row->access, golden.access);
        EXPECT_EQ(row->part, golden.part);
        EXPECT_EQ(row->kind, golden.kind);
        EXPECT_EQ(row->size, golden.size);
        EXPECT_TRUE(row->buffer.empty());

        SCOPED_TRACE("GET");
        expectOutcome(table, table.ConstructAsciiCommandPacket(golden.address, kVeskGet, 0, nullptr, 0, &bridge),
                      golden.get);
        SCOPED_TRACE("SUBSCRIBE");
        expectOutcome(table,
                      table.ConstructAsciiCommandPacket(golden.address, kVeskSubscribe, 0, nullptr, 0, &bridge),
                      golden.subscribe);
        SCOPED_TRACE("UNSUBSCRIBE");
        expectOutcome(table,
                      table.ConstructAsciiCommandPacket(golden.address, kVeskUnsubscribe, 0, nullptr, 0, &bridge),
                      golden.stop);
    }
}

TEST(PropertyTableTest, AddressesWithoutRowsAreRefusedAndNamed)
{
    testsupport::MessageCapture capture;
    PropertyTable table;
    EXPECT_EQ(table.FindPropertyRow(0x01000005, 0), nullptr);
    EXPECT_EQ(table.FindPropertyRow(0x03000000, 0x80000002), nullptr);
    EXPECT_EQ(table.ConstructAsciiCommandPacket(0x01000005, kVeskGet, 0, nullptr, 0, nullptr), 5u);
    EXPECT_EQ(table.ConstructAsciiCommandPacket(0x02000104, VeskCommandKind(3), 0, nullptr, 0, nullptr), 5u)
        << "a kind that is no request";
    EXPECT_EQ(capture.warningLines(),
              QStringList({">>>     PROXY: [ERROR] finding DMP address 1000005 (0)",
                           ">>>     PROXY: [ERROR] finding DMP address 3000000 (80000002)",
                           ">>>     PROXY: [ERROR] finding DMP address 1000005 (0)",
                           ">>>     PROXY: [ERROR] ConstructAsciiCommandPacket: address 1000005 not found in "
                           "property table"}));
}

TEST(PropertyTableTest, ScanRowsAndLevelRanges)
{
    const struct
    {
        std::uint32_t address;
        std::uint32_t found; // 0: none
        std::uint32_t size, type, access, event;
    } cases[] = {
        {0x01070200, 0x01070200, 1, 5, 1, 0}, {0x02000900, 0x02000900, 4, 7, 2, 0},
        {0x02000903, 0x02000903, 1, 1, 2, 0}, {0x02000911, 0x02000911, 1, 5, 1, 1},
        {0x02010902, 0x02010902, 4, 7, 2, 0}, {0x02010931, 0x02010931, 1, 5, 1, 1},
        {0x10000000, 0x10000000, 2, 2, 1, 1}, {0x1ABCDEF0, 0x10000000, 2, 2, 1, 1},
        {0x1FFFFFFF, 0x10000000, 2, 2, 1, 1}, {0x2FFFFFFF, 0x20000000, 2, 2, 1, 1},
        {0x30000000, 0, 0, 0, 0, 0},          {0x0FFFFFFF, 0, 0, 0, 0, 0},
        {0x02000904, 0, 0, 0, 0, 0},
    };
    EXPECT_EQ(PropertyTable::ScanRows().size(), 30u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        const ScanPropertyRow *row = PropertyTable::FindScanPropertyRow(c.address);
        if (!c.found) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->address, c.found);
        EXPECT_EQ(row->size, c.size);
        EXPECT_EQ(row->type, c.type);
        EXPECT_EQ(row->access, c.access);
        EXPECT_EQ(row->event, c.event);
    }
}

// A channel case for channel c: "%c" in the text becomes the channel and
// channel 2's address is channel 1's with bit 16 set.
std::string onChannel(std::string text, char c)
{
    for (std::size_t at = text.find("%c"); at != std::string::npos; at = text.find("%c"))
        text.replace(at, 2, 1, c);
    return text;
}

std::string setOfGroup(const char *name, const std::vector<std::uint32_t> &numbers)
{
    std::string text = std::string("* SET ") + name;
    for (std::size_t i = 0; i < 60; ++i)
        text += " " + std::to_string(i < numbers.size() ? numbers[i] : 0);
    return text + " *";
}

struct SetCase
{
    std::uint32_t address;
    Bytes value;
    std::uint32_t reason;
    std::string text; // with a reason of 0
    bool bothChannels = false;
};

// Checks a case; an accepted SET of a readable property must read back
// from the REPORT that repeats it.
void checkSet(PropertyTable &table, IVeskBridge &bridge, const SetCase &c)
{
    const std::uint32_t result = table.ConstructAsciiCommandPacket(
        c.address, kVeskSet, std::uint32_t(c.value.size()), c.value.empty() ? nullptr : c.value.data(), 0x02123456,
        &bridge);
    ASSERT_EQ(result, c.reason);
    if (c.reason != 0)
        return;
    const std::string text(table.Command());
    ASSERT_EQ(text, c.text);
    ASSERT_LE(text.size(), 599u);

    const PropertyRow *row = table.FindPropertyRow(c.address, 0);
    ASSERT_NE(row, nullptr);
    const std::string report = "* REPORT " + text.substr(6);
    // No reply over 600 characters is read: the longest SETs go unconfirmed.
    if (!(row->access & PropertyRow::kRead) || report.size() > 600)
        return;
    Bytes out(600, 0xEE);
    std::uint32_t size = row->size;
    ASSERT_EQ(table.ConstructAcnCommandpacket(report, *row, size, out.data(), 600), 0u) << report;
    Bytes written = c.value;
    if (row->type == DMPvarBinOb)
        written.resize(std::find(written.begin(), written.end(), 0) - written.begin());
    ASSERT_EQ(size, written.size()) << report;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + size), written) << report;
}

TEST(PropertyTableTest, GoldenSetsAndTheirReadBack)
{
    const std::vector<std::uint32_t> some = {1, 2, 3};
    std::vector<std::uint32_t> largest(60, 4294967295u);
    // 22 + 516 digits + 59 blanks + 2 = 599 characters.
    std::vector<std::uint32_t> fits(50, 4000000000u);
    fits.insert(fits.end(), {10, 10, 10, 10, 10, 10, 1, 1, 1, 1});
    std::vector<std::uint32_t> oneMore = fits;
    oneMore.back() = 10;
    Bytes lateNul = textBytes(std::string("Vox\0junk", 8));

    const std::vector<SetCase> cases = {
        {0x01000013, hostBytes<std::uint8_t>(7), 0, "* SET HARDWARE_ID 7 *"},
        {0x01000013, {}, 5, ""},
        {0x01000020, hostBytes<std::uint8_t>(1), 0, "* SET RESTART 1 *"},
        {0x01000020, {}, 5, ""},
        {0x01000021, hostBytes<std::uint8_t>(1), 0, "* SET FLASH *"},
        {0x01000021, hostBytes<std::uint8_t>(0), 5, ""},
        {0x01010101, hostBytes<std::uint8_t>(0), 0, "* SET IP_MODE DHCP *"},
        {0x01010101, hostBytes<std::uint8_t>(1), 0, "* SET IP_MODE MANUAL *"},
        {0x01010101, hostBytes<std::uint8_t>(2), 5, ""},
        {0x01010105, hostBytes<std::uint32_t>(0xC0A80114), 0, "* SET IP_ADDR 192.168.1.20 *"},
        {0x01010105, hostBytes<std::uint16_t>(0xC0A8), 5, "", false},
        {0x01010106, hostBytes<std::uint32_t>(0xFFFFFF00), 0, "* SET SUBNET 255.255.255.0 *"},
        {0x01010106, Bytes(3, 0xFF), 5, ""},
        {0x01010107, hostBytes<std::uint32_t>(0x0A000001), 0, "* SET GATEWAY 10.0.0.1 *"},
        {0x01010107, {}, 5, ""},
        {0x01071100, customGroup(some), 0, setOfGroup("CUSTOM_GROUP_C1", some)},
        {0x01071200, Bytes(239, 0), 5, ""},
        {0x01071200, customGroup(some), 0, setOfGroup("CUSTOM_GROUP_C2", some)},
        {0x01071300, customGroup(largest), 5, ""},
        {0x01071400, customGroup({}), 0, setOfGroup("CUSTOM_GROUP_C4", {})},
        {0x01071500, customGroup(fits), 0, setOfGroup("CUSTOM_GROUP_C5", fits)},
        {0x01071600, customGroup(oneMore), 5, ""},
        {0x01000000, textBytes("RX9A"), 4, ""},
        {0x01010102, hostBytes<std::uint32_t>(1), 4, ""},

        {0x02000001, textBytes("Lead Vox"), 0, "* SET %c CHAN_NAME Lead_Vox *", true},
        {0x02000001, textBytes("#1-Gtr!.x 9"), 0, "* SET %c CHAN_NAME #1-Gtr!.x_9 *", true},
        {0x02000001, lateNul, 0, "* SET %c CHAN_NAME Vox *", true},
        {0x02000001, textBytes("ThirteenChars"), 5, "", true},
        {0x02000001, textBytes("A$"), 5, "", true},
        {0x02000001, textBytes("V\xC3\xB6x"), 5, "", true},
        {0x02000001, textBytes("A*B"), 5, "", true},
        {0x02000010, hostBytes<std::uint8_t>(1), 0, "* SET %c FRONT_PANEL_LOCK ON *", true},
        {0x02000010, hostBytes<std::uint8_t>(2), 5, "", true},
        {0x02000020, hostBytes<std::uint32_t>(100), 0, "* SET %c METER RF ALL 100 *", true},
        {0x02000020, hostBytes<std::uint16_t>(100), 5, "", true},
        {0x02000102, hostBytes<std::int8_t>(-12), 0, "* SET %c AUDIO_GAIN 12 *", true},
        {0x02000102, hostBytes<std::int8_t>(-32), 0, "* SET %c AUDIO_GAIN 32 *", true},
        {0x02000102, hostBytes<std::int8_t>(3), 5, "", true},
        {0x02000102, hostBytes<std::int8_t>(-33), 5, "", true},
        {0x02000104, hostBytes<std::uint8_t>(0), 0, "* SET %c MUTE OFF *", true},
        {0x02000104, hostBytes<std::uint8_t>(2), 5, "", true},
        {0x02000110, hostBytes<std::int8_t>(-10), 0, "* SET %c SQUELCH 0 *", true},
        {0x02000110, hostBytes<std::int8_t>(10), 0, "* SET %c SQUELCH 20 *", true},
        {0x02000110, hostBytes<std::int8_t>(11), 5, "", true},
        {0x02000803, hostBytes<std::uint16_t>(0x040D), 0, "* SET %c GROUP_CHAN 3 12 *", true},
        {0x02000803, hostBytes<std::uint16_t>(0x0100), 5, "", true},
        {0x02000803, hostBytes<std::uint16_t>(0x00FF), 5, "", true},
        {0x02000803, hostBytes<std::uint16_t>(0xFFFF), 5, "", true},
        {0x02000804, hostBytes<std::uint32_t>(520000), 0, "* SET %c FREQUENCY 520000 *", true},
        {0x02000804, hostBytes<std::uint8_t>(1), 5, "", true},
        {0x02001210, hostBytes<std::uint8_t>(3), 0, "* SET %c TX_IR_LOCK FREQ_AND_POWER *", true},
        {0x02001210, hostBytes<std::uint8_t>(255), 0, "* SET %c TX_IR_LOCK NOCHANGE *", true},
        {0x02001210, hostBytes<std::uint8_t>(1), 5, "", true},
        {0x02001211, hostBytes<std::uint8_t>(127), 0, "* SET %c TX_IR_GAIN NOCHANGE *", true},
        {0x02001211, hostBytes<std::uint8_t>(20), 0, "* SET %c TX_IR_GAIN 20 *", true},
        {0x02001211, hostBytes<std::uint8_t>(31), 5, "", true},
        {0x02001212, hostBytes<std::uint8_t>(2), 0, "* SET %c TX_IR_POWER LOW *", true},
        {0x02001212, hostBytes<std::uint8_t>(3), 5, "", true},
        {0x02001213, hostBytes<std::int8_t>(-1), 0, "* SET %c TX_IR_TRIM NOCHANGE *", true},
        {0x02001213, hostBytes<std::int8_t>(15), 0, "* SET %c TX_IR_TRIM 15 *", true},
        {0x02001213, hostBytes<std::int8_t>(-10), 0, "* SET %c TX_IR_TRIM -10 *", true},
        {0x02001213, hostBytes<std::int8_t>(1), 5, "", true},
        {0x02001214, hostBytes<std::uint8_t>(3), 0, "* SET %c TX_IR_BAT_TYPE NIMH *", true},
        {0x02001214, hostBytes<std::uint8_t>(4), 5, "", true},
        {0x02001215, hostBytes<std::uint8_t>(1), 0, "* SET %c TX_IR_CUSTOM_GPS ON *", true},
        {0x02001215, hostBytes<std::uint8_t>(2), 5, "", true},
        {0x02001106, hostBytes<std::uint8_t>(3), 4, "", true},
        // Every word and bound of the rows that have them.
        {0x01000013, hostBytes<std::uint8_t>(255), 0, "* SET HARDWARE_ID 255 *"},
        {0x01000020, hostBytes<std::uint8_t>(0), 0, "* SET RESTART 0 *"},
        {0x01010105, hostBytes<std::uint32_t>(0), 0, "* SET IP_ADDR 0.0.0.0 *"},
        {0x02000010, hostBytes<std::uint8_t>(0), 0, "* SET %c FRONT_PANEL_LOCK OFF *", true},
        {0x02000020, hostBytes<std::uint32_t>(4294967295u), 0, "* SET %c METER RF ALL 4294967295 *", true},
        {0x02000102, hostBytes<std::int8_t>(0), 0, "* SET %c AUDIO_GAIN 0 *", true},
        {0x02000104, hostBytes<std::uint8_t>(1), 0, "* SET %c MUTE ON *", true},
        {0x02000110, hostBytes<std::int8_t>(-11), 5, "", true},
        {0x02000803, hostBytes<std::uint16_t>(0x0101), 0, "* SET %c GROUP_CHAN 0 0 *", true},
        {0x02000803, hostBytes<std::uint16_t>(0xFFFE), 0, "* SET %c GROUP_CHAN 254 253 *", true},
        {0x02001210, hostBytes<std::uint8_t>(0), 0, "* SET %c TX_IR_LOCK UNLOCK *", true},
        {0x02001210, hostBytes<std::uint8_t>(2), 0, "* SET %c TX_IR_LOCK POWER *", true},
        {0x02001210, hostBytes<std::uint8_t>(5), 0, "* SET %c TX_IR_LOCK FREQ *", true},
        {0x02001211, hostBytes<std::uint8_t>(0), 0, "* SET %c TX_IR_GAIN 0 *", true},
        {0x02001211, hostBytes<std::uint8_t>(30), 0, "* SET %c TX_IR_GAIN 30 *", true},
        {0x02001211, hostBytes<std::uint8_t>(128), 5, "", true},
        {0x02001212, hostBytes<std::uint8_t>(0), 0, "* SET %c TX_IR_POWER NORM *", true},
        {0x02001212, hostBytes<std::uint8_t>(1), 0, "* SET %c TX_IR_POWER HIGH *", true},
        {0x02001212, hostBytes<std::uint8_t>(255), 0, "* SET %c TX_IR_POWER NOCHANGE *", true},
        {0x02001213, hostBytes<std::int8_t>(0), 0, "* SET %c TX_IR_TRIM 0 *", true},
        {0x02001213, hostBytes<std::int8_t>(-11), 5, "", true},
        {0x02001214, hostBytes<std::uint8_t>(1), 0, "* SET %c TX_IR_BAT_TYPE ALKALINE *", true},
        {0x02001214, hostBytes<std::uint8_t>(2), 0, "* SET %c TX_IR_BAT_TYPE LITHIUM *", true},
        {0x02001214, hostBytes<std::uint8_t>(255), 0, "* SET %c TX_IR_BAT_TYPE NOCHANGE *", true},
        {0x02001215, hostBytes<std::uint8_t>(0), 0, "* SET %c TX_IR_CUSTOM_GPS OFF *", true},
    };

    testsupport::MessageCapture capture;
    PropertyTable table;
    bridgetest::RecordingBridge bridge;
    for (const SetCase &c : cases) {
        for (const char channel : c.bothChannels ? std::string("12") : std::string("1")) {
            SetCase onIt = c;
            onIt.text = onChannel(c.text, channel);
            if (channel == '2')
                onIt.address |= 0x00010000;
            SCOPED_TRACE(testing::Message() << std::hex << onIt.address << " " << onIt.text << " size "
                                            << std::dec << onIt.value.size());
            checkSet(table, bridge, onIt);
        }
    }
    EXPECT_TRUE(capture.contains(
        ">>>     PROXY: [ERROR] Corrupted Data Received in ConstructAsciiSetCommandPacket Function"));
    EXPECT_TRUE(capture.contains(">>>     PROXY: [ERROR] invalid ConstructAsciiSetCommandPacketForDMPs1int: 1 MUTE  sent: 2"));
    EXPECT_TRUE(capture.contains(
        ">>>     PROXY: [ERROR] invalid ConstructAsciiSetCommandPacketForDMPu2int: 2 GROUP_CHAN  sent: 65535"));
    EXPECT_TRUE(capture.contains(">>>     PROXY: [ERROR] Failed to Construct the ASCII Set Command Packet"));
    // A refused number is named as the type it was sent as.
    EXPECT_TRUE(capture.contains(
        ">>>     PROXY: [ERROR] invalid ConstructAsciiSetCommandPacketForDMPs1int: 1 AUDIO_GAIN  sent: -33"));
    EXPECT_TRUE(capture.contains(
        ">>>     PROXY: [ERROR] invalid ConstructAsciiSetCommandPacketForDMPs1int: 2 TX_IR_GAIN  sent: 128"));
    EXPECT_TRUE(capture.contains(
        ">>>     PROXY: [ERROR] invalid ConstructAsciiSetCommandPacketForDMPs1int: FLASH  sent: 0"));
    EXPECT_TRUE(capture.contains(
        ">>>     PROXY: [ERROR] invalid ConstructAsciiSetCommandPacketForDMPs1int: IP_MODE  sent: 2"));
}

TEST(PropertyTableTest, FrequencyGoesThroughTheBridgesCheck)
{
    testsupport::MessageCapture capture;
    PropertyTable table;
    bridgetest::RecordingBridge bridge;
    const Bytes low = hostBytes<std::uint32_t>(469975);

    bridge.setFrequencyAnswer(false);
    EXPECT_EQ(table.ConstructAsciiCommandPacket(0x02010804, kVeskSet, 4, low.data(), 0x02123456, &bridge), 5u);
    ASSERT_EQ(bridge.frequencyChecks().size(), 1u);
    EXPECT_EQ(bridge.frequencyChecks()[0].veskId, 0x02123456u);
    EXPECT_EQ(bridge.frequencyChecks()[0].frequencyKHz, 469975u);
    EXPECT_EQ(capture.warningLines(),
              QStringList({">>>     PROXY: [ERROR] Attempt to set freq out of limits: 469975"}));

    // With no bridge to ask, nothing is known to be allowed.
    EXPECT_EQ(table.ConstructAsciiCommandPacket(0x02000804, kVeskSet, 4, low.data(), 0x02123456, nullptr), 5u);
}

struct ReplyCase
{
    std::uint32_t address;
    std::string text;
    std::uint32_t reason;
    Bytes value; // with a reason of 0
    bool bothChannels = false;
};

void checkReply(const PropertyTable &table, const ReplyCase &c, std::uint32_t capacity = 600)
{
    const PropertyRow *row = table.FindPropertyRow(c.address, 0);
    ASSERT_NE(row, nullptr);
    Bytes out(601, 0xEE);
    std::uint32_t size = row->size;
    ASSERT_EQ(table.ConstructAcnCommandpacket(c.text, *row, size, out.data(), capacity), c.reason);
    EXPECT_EQ(out[capacity], 0xEE) << "wrote past the capacity";
    if (c.reason != 0)
        return;
    ASSERT_EQ(size, c.value.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + size), c.value);
}

TEST(PropertyTableTest, GoldenReplies)
{
    Bytes sw12 = {0, 1, 0, 2, 0, 0, 0, 0};
    Bytes sw = {0, 1, 0, 2, 0, 3, 0, 0x2C};
    Bytes mac = {0x00, 0x1A, 0x15, 0x3C, 0x4D, 0x5E};
    Bytes macShort = {0xAB, 0x01, 0, 0, 0, 0};
    const std::string limits = "* REPORT BANDLIMITS 470000 534000 534000 598000 *";
    const std::vector<ReplyCase> cases = {
        {0x01000000, "* REPORT MODEL_NAME RX9A *", 0, textBytes("RX9A")},
        {0x01000000, "* REPORT MODEL_NAME Telvar : RX RACK *", 0, textBytes("Telvar : RX RACK")},
        {0x01000013, "* REPORT HARDWARE_ID 12 *", 0, hostBytes<std::uint8_t>(12)},
        {0x01000004, "* REPORT SW_VERSION 1.2 *", 0, sw12},
        {0x01000004, "* REPORT SW_VERSION 1.2.3.300.9 *", 0, sw},
        {0x01010100, "* REPORT MAC_ADDR 00:1a:15:3C:4D:5E *", 0, mac},
        {0x01010100, "* REPORT MAC_ADDR ab:1 *", 0, macShort},
        {0x01010101, "* REPORT IP_MODE MANUAL *", 0, hostBytes<std::uint8_t>(1)},
        {0x01010102, "* REPORT CURRENT_IP_ADDR 10.0.0.7 *", 0, hostBytes<std::uint32_t>(0x0A000007)},
        {0x01010103, "* REPORT CURRENT_SUBNET 255.255.0.0 *", 0, hostBytes<std::uint32_t>(0xFFFF0000)},
        {0x01010104, "* REPORT CURRENT_GATEWAY 10.1 *", 0, hostBytes<std::uint32_t>(0x0A010000)},
        {0x01010105, "* REPORT IP_ADDR 192.168.1.20 *", 0, hostBytes<std::uint32_t>(0xC0A80114)},
        {0x01010106, "* REPORT SUBNET 255.255.255.0 *", 0, hostBytes<std::uint32_t>(0xFFFFFF00)},
        {0x01010107, "* REPORT GATEWAY 300.1.1.1 *", 0, hostBytes<std::uint32_t>(0x2C010101)},
        {0x01070003, "* REPORT FREQ_BAND K31 *", 0, textBytes("K31")},
        // The band alone loses the blanks around it; other texts keep them.
        {0x01070003, "* REPORT FREQ_BAND   K31 B   *", 0, textBytes("K31 B")},
        {0x01070003, "* REPORT FREQ_BAND    *", 0, {}},
        {0x01000000, "* REPORT MODEL_NAME  RX9A   *", 0, textBytes(" RX9A  ")},
        {0x01010101, "* REPORT IP_MODE DHCP *", 0, hostBytes<std::uint8_t>(0)},
        {0x01010101, "* REPORT IP_MODE 7 *", 0, hostBytes<std::uint8_t>(7)},
        {0x01070020, limits, 0, hostBytes<std::uint32_t>(470000)},
        {0x01070021, limits, 0, hostBytes<std::uint32_t>(534000)},
        {0x01070022, limits, 0, hostBytes<std::uint32_t>(534000)},
        {0x01070023, limits, 0, hostBytes<std::uint32_t>(598000)},
        {0x01070023, "* REPORT BANDLIMITS 470000 534000 534000 *", 5, {}},
        {0x01071100, "* REPORT CUSTOM_GROUP_C1 4000000000 *", 0, customGroup({4000000000u})},
        {0x01071200, "* REPORT CUSTOM_GROUP_C2 1 2 3 *", 0, customGroup({1, 2, 3})},
        {0x01071600, "* REPORT CUSTOM_GROUP_C6 *", 5, {}},

        {0x02000001, "* REPORT %c CHAN_NAME Lead_Vox *", 0, textBytes("Lead Vox"), true},
        {0x02000001, "* REPORT %c CHAN_NAME Vox__ *", 0, textBytes("Vox"), true},
        {0x02000010, "* REPORT %c FRONT_PANEL_LOCK ON *", 0, hostBytes<std::uint8_t>(1), true},
        {0x02000020, "* REPORT %c METER RF ALL 30 *", 0, hostBytes<std::uint32_t>(30), true},
        {0x02000101, "* REPORT %c AUDIO_INDICATOR 7 *", 0, hostBytes<std::uint8_t>(7), true},
        {0x02000102, "* REPORT %c AUDIO_GAIN 12 *", 0, hostBytes<std::int8_t>(-12), true},
        {0x02000104, "* REPORT %c MUTE OFF *", 0, hostBytes<std::uint8_t>(0), true},
        {0x02000110, "* REPORT %c SQUELCH 0 *", 0, hostBytes<std::int8_t>(-10), true},
        {0x02000110, "* REPORT %c SQUELCH 20 *", 0, hostBytes<std::int8_t>(10), true},
        {0x02000803, "* REPORT %c GROUP_CHAN 3 12 *", 0, hostBytes<std::uint16_t>(0x040D), true},
        {0x02000803, "* REPORT %c GROUP_CHAN -- *", 0, hostBytes<std::uint16_t>(0xFFFF), true},
        {0x02000803, "* REPORT %c GROUP_CHAN 3 *", 5, {}, true},
        {0x02000804, "* REPORT %c FREQUENCY 520000 *", 0, hostBytes<std::uint32_t>(520000), true},
        {0x02000804, "* REPORT %c FREQUENCY 18446744073709551617 *", 0, hostBytes<std::uint32_t>(1), true},
        {0x02000812, "* REPORT %c RSSI 045 060 *", 0, hostBytes<std::int16_t>(-45), true},
        {0x02000813, "* REPORT %c RSSI 045 060 *", 0, hostBytes<std::int16_t>(-60), true},
        {0x02000812, "* REPORT %c RSSI -45 -60 *", 0, hostBytes<std::int16_t>(45), true},
        {0x02000813, "* REPORT %c RSSI -45 -60 *", 0, hostBytes<std::int16_t>(-60), true},
        {0x02000815, "* REPORT %c ANTENNA BOTH *", 0, hostBytes<std::uint8_t>(3), true},
        {0x02001100, "* REPORT %c TX_BAT UNKNOWN *", 0, hostBytes<std::uint8_t>(255), true},
        {0x02001101, "* REPORT %c TX_LOCK FREQ *", 0, hostBytes<std::uint8_t>(5), true},
        {0x02001102, "* REPORT %c TX_GAIN NOCHANGE *", 0, hostBytes<std::uint8_t>(255), true},
        {0x02001103, "* REPORT %c TX_POWER HIGH *", 0, hostBytes<std::uint8_t>(1), true},
        {0x02001105, "* REPORT %c TX_TRIM NONE *", 0, hostBytes<std::int8_t>(0), true},
        {0x02001105, "* REPORT %c TX_TRIM -6 *", 0, hostBytes<std::int8_t>(-6), true},
        {0x02001106, "* REPORT %c TX_TYPE PX3 *", 0, hostBytes<std::uint8_t>(3), true},
        {0x02001106, "* REPORT %c TX_TYPE ABC *", 0, hostBytes<std::uint8_t>(0), true},
        {0x02001107, "* REPORT %c TX_BAT_TYPE LI_ION *", 0, hostBytes<std::uint8_t>(4), true},
        {0x02001108, "* REPORT %c TX_CHANGE_BAT YES *", 0, hostBytes<std::uint8_t>(1), true},
        {0x02001109, "* REPORT %c TX_EXT_DC EXT *", 0, hostBytes<std::uint8_t>(1), true},
        {0x0200110A, "* REPORT %c TX_BAT_MINS CALIBRAT *", 0, hostBytes<std::uint16_t>(65534), true},
        {0x02001210, "* REPORT %c TX_IR_LOCK UNLOCK *", 0, hostBytes<std::uint8_t>(0), true},
        {0x02001211, "* REPORT %c TX_IR_GAIN UNKNOWN *", 0, hostBytes<std::uint8_t>(127), true},
        {0x02001212, "* REPORT %c TX_IR_POWER NORM *", 0, hostBytes<std::uint8_t>(0), true},
        {0x02001213, "* REPORT %c TX_IR_TRIM NOCHANGE *", 0, hostBytes<std::int8_t>(-1), true},
        {0x02001214, "* REPORT %c TX_IR_BAT_TYPE ALKALINE *", 0, hostBytes<std::uint8_t>(1), true},
        {0x02001215, "* REPORT %c TX_IR_CUSTOM_GPS ON *", 0, hostBytes<std::uint8_t>(1), true},
        // The other words of each row's list, and a number where a word
        // could stand.
        {0x02000001, "* REPORT %c CHAN_NAME _ *", 0, textBytes(" "), true},
        {0x02000010, "* REPORT %c FRONT_PANEL_LOCK 1 *", 0, hostBytes<std::uint8_t>(1), true},
        {0x02000102, "* REPORT %c AUDIO_GAIN 0 *", 0, hostBytes<std::int8_t>(0), true},
        {0x02000815, "* REPORT %c ANTENNA NONE *", 0, hostBytes<std::uint8_t>(0), true},
        {0x02000815, "* REPORT %c ANTENNA B *", 0, hostBytes<std::uint8_t>(2), true},
        {0x02001101, "* REPORT %c TX_LOCK UNKNOWN *", 0, hostBytes<std::uint8_t>(255), true},
        {0x02001101, "* REPORT %c TX_LOCK FREQ_AND_POWER *", 0, hostBytes<std::uint8_t>(3), true},
        {0x02001102, "* REPORT %c TX_GAIN 20 *", 0, hostBytes<std::uint8_t>(20), true},
        {0x02001102, "* REPORT %c TX_GAIN UNKNOWN *", 0, hostBytes<std::uint8_t>(255), true},
        {0x02001103, "* REPORT %c TX_POWER UNKNOWN *", 0, hostBytes<std::uint8_t>(255), true},
        {0x02001103, "* REPORT %c TX_POWER LOW *", 0, hostBytes<std::uint8_t>(2), true},
        {0x02001105, "* REPORT %c TX_TRIM UNKNOWN *", 0, hostBytes<std::int8_t>(-1), true},
        {0x02001106, "* REPORT %c TX_TYPE PX9 *", 0, hostBytes<std::uint8_t>(9), true},
        {0x02001106, "* REPORT %c TX_TYPE UNKNOWN *", 0, hostBytes<std::uint8_t>(255), true},
        {0x02001107, "* REPORT %c TX_BAT_TYPE NIMH *", 0, hostBytes<std::uint8_t>(3), true},
        {0x02001108, "* REPORT %c TX_CHANGE_BAT NO *", 0, hostBytes<std::uint8_t>(0), true},
        {0x02001109, "* REPORT %c TX_EXT_DC UNKNOWN *", 0, hostBytes<std::uint8_t>(255), true},
        {0x0200110A, "* REPORT %c TX_BAT_MINS UNKNOWN *", 0, hostBytes<std::uint16_t>(65535), true},
        {0x02001210, "* REPORT %c TX_IR_LOCK NOCHANGE *", 0, hostBytes<std::uint8_t>(255), true},
        {0x02001211, "* REPORT %c TX_IR_GAIN 30 *", 0, hostBytes<std::uint8_t>(30), true},
        {0x02001212, "* REPORT %c TX_IR_POWER UNKNOWN *", 0, hostBytes<std::uint8_t>(255), true},
        {0x02001213, "* REPORT %c TX_IR_TRIM NONE *", 0, hostBytes<std::int8_t>(0), true},
        {0x02001213, "* REPORT %c TX_IR_TRIM 15 *", 0, hostBytes<std::int8_t>(15), true},
        {0x02001214, "* REPORT %c TX_IR_BAT_TYPE LI_ION *", 0, hostBytes<std::uint8_t>(4), true},
        {0x02001215, "* REPORT %c TX_IR_CUSTOM_GPS OFF *", 0, hostBytes<std::uint8_t>(0), true},
        // Meters, one group of a SAMPLE at a time.
        {0x02000815, "* SAMPLE %c ANTENNA A *", 0, hostBytes<std::uint8_t>(1), true},
        {0x02000812, "* SAMPLE %c RSSI 50 70 *", 0, hostBytes<std::int16_t>(-50), true},
        {0x02000813, "* SAMPLE %c RSSI 50 70 *", 0, hostBytes<std::int16_t>(-70), true},
        {0x02001100, "* SAMPLE %c TX_BAT 4 *", 0, hostBytes<std::uint8_t>(4), true},
        {0x02000101, "* SAMPLE %c AUDIO_INDICATOR 9 *", 0, hostBytes<std::uint8_t>(9), true},
        {0x0200110A, "* SAMPLE %c TX_BAT_MINS 120 *", 0, hostBytes<std::uint16_t>(120), true},
        // A GPS note names the transmitter's channel: the other channel's
        // row on a two-channel receiver, its own on a one-channel one.
        {0x02011215, "* NOTE 17 1 TX_IR_CUSTOM_GPS OFF *", 0, hostBytes<std::uint8_t>(0)},
        {0x02001215, "* NOTE 18 0 TX_IR_CUSTOM_GPS ON *", 0, hostBytes<std::uint8_t>(1)},
        {0x02001215, "* NOTE 19 1 TX_IR_CUSTOM_GPS ON *", 0, hostBytes<std::uint8_t>(1)},
        {0x02001215, "* NOTE 21 2 TX_IR_CUSTOM_GPS OFF *", 0, hostBytes<std::uint8_t>(0)},
        {0x02011215, "* NOTE 20 0 TX_IR_CUSTOM_GPS ON *", 5, {}},
        {0x02011215, "* NOTE 22 2 TX_IR_CUSTOM_GPS ON *", 5, {}},
    };
    testsupport::MessageCapture capture;
    PropertyTable table;
    for (const ReplyCase &c : cases) {
        for (const char channel : c.bothChannels ? std::string("12") : std::string("1")) {
            ReplyCase onIt = c;
            onIt.text = onChannel(c.text, channel);
            if (channel == '2')
                onIt.address |= 0x00010000;
            SCOPED_TRACE(testing::Message() << std::hex << onIt.address << " " << onIt.text);
            checkReply(table, onIt);
        }
    }
    EXPECT_TRUE(capture.contains(
        ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, corrupted buffer, elements.size() wrong"));
}

TEST(PropertyTableTest, RepliesThatCannotBeRead)
{
    PropertyTable table;
    PropertyRow untyped = *table.FindPropertyRow(0x02000104, 0);
    untyped.type = DMPUknown;
    const std::string tooLong = "* REPORT 1 CHAN_NAME " + std::string(578, 'x') + " *";
    ASSERT_EQ(tooLong.size(), 601u);
    const struct
    {
        const char *name;
        std::uint32_t address;
        std::string text;
        std::uint32_t capacity;
        std::uint32_t reason;
        QString warning;
    } cases[] = {
        {"empty", 0x02000104, "", 600, 5, ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, zero bufLen"},
        {"no closing star", 0x02000104, "* REPORT 1 MUTE ON", 600, 5,
         ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, invalid data: * REPORT 1 MUTE ON"},
        {"foreign bytes", 0x02000104, "* REPORT \x01 M\xC3\xA9", 600, 5,
         ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, invalid data: * REPORT \\x01 M\\xc3\\xa9"},
        {"601 characters", 0x02000001, tooLong, 600, 5,
         ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, invalid data: " + QString::fromStdString(tooLong)},
        {"a lone star", 0x02000104, "*", 600, 5, ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, corrupted buffer"},
        {"another property", 0x02000104, "* REPORT 2 MUTE ON *", 600, 5,
         ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, corrupted buffer"},
        {"no value", 0x02000104, "* REPORT 1 MUTE *", 600, 5,
         ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, corrupted buffer, elements.size() wrong"},
        {"text over the capacity", 0x02000001, "* REPORT 1 CHAN_NAME Lead_Vox *", 7, 5,
         ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, Data to large ! - fix size. Greater than 7"},
        {"number over the capacity", 0x02000804, "* REPORT 1 FREQUENCY 520000 *", 3, 5,
         ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, Data to large ! - fix size. Greater than 3"},
        {"group over the capacity", 0x01071200, "* REPORT CUSTOM_GROUP_C2 1 *", 239, 5,
         ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, Data to large ! - fix size. Greater than 239"},
        {"untyped row", 0, "* REPORT 1 MUTE ON *", 600, 8,
         ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, UNKNOWN dmp type - DMPUknown!!!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::MessageCapture capture;
        const PropertyRow &row = c.address ? *table.FindPropertyRow(c.address, 0) : untyped;
        Bytes out(601, 0xEE);
        std::uint32_t size = row.size;
        EXPECT_EQ(table.ConstructAcnCommandpacket(c.text, row, size, out.data(), c.capacity), c.reason);
        EXPECT_EQ(capture.warningLines(), QStringList({c.warning}));
        EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes(601, 0xEE)) << "a failed conversion wrote";
    }
}

// Each value type read from a reply, on rows made for the purpose: a name
// rule applies only to the type it was written for.
TEST(PropertyTableTest, RepliesOfEveryValueType)
{
    const struct
    {
        const char *name;
        std::uint32_t type;
        std::uint32_t size;
        const char *text;
        std::uint32_t reason;
        Bytes value;
        const char *warning; // with a reason other than 0
    } cases[] = {
        {"VALUE", DMPs1int, 1, "* REPORT VALUE -3 *", 0, hostBytes<std::int8_t>(-3), nullptr},
        {"VALUE", DMPs2int, 2, "* REPORT VALUE -45 *", 0, hostBytes<std::int16_t>(-45), nullptr},
        {"VALUE", DMPs4int, 4, "* REPORT VALUE -5 *", 0, hostBytes<std::int32_t>(-5), nullptr},
        {"VALUE", DMPs8int, 8, "* REPORT VALUE -7000000000 *", 0, hostBytes<std::int64_t>(-7000000000), nullptr},
        {"VALUE", DMPu1int, 1, "* REPORT VALUE ON *", 0, hostBytes<std::uint8_t>(0), nullptr},
        {"VALUE", DMPu2int, 2, "* REPORT VALUE 65537 *", 0, hostBytes<std::uint16_t>(1), nullptr},
        {"VALUE", DMPu4int, 4, "* REPORT VALUE 10.0.0.1 *", 0, hostBytes<std::uint32_t>(10), nullptr},
        {"VALUE", DMPu8int, 8, "* REPORT VALUE 18446744073709551615 *", 0,
         hostBytes<std::uint64_t>(18446744073709551615u), nullptr},
        {"VALUE", DMPfloat, 4, "* REPORT VALUE 1.5 *", 0, hostBytes<float>(1.5f), nullptr},
        {"VALUE", DMPdouble, 8, "* REPORT VALUE -2.25 *", 0, hostBytes<double>(-2.25), nullptr},
        {"VALUE", DMPbool, 1, "* REPORT VALUE ON *", 0, hostBytes<std::uint8_t>(1), nullptr},
        {"VALUE", DMPbool, 1, "* REPORT VALUE ONE *", 0, hostBytes<std::uint8_t>(1), nullptr},
        {"VALUE", DMPbool, 1, "* REPORT VALUE OFF *", 0, hostBytes<std::uint8_t>(0), nullptr},
        {"VALUE", DMPbool, 1, "* REPORT VALUE 7 *", 0, hostBytes<std::uint8_t>(1), nullptr},
        {"VALUE", DMPbool, 1, "* REPORT VALUE 0 *", 0, hostBytes<std::uint8_t>(0), nullptr},
        {"VALUE", DMPvarBinOb, 255, "* REPORT VALUE a_b  *", 0, textBytes("a_b "), nullptr},
        {"1 RSSI", DMPs4int, 4, "* REPORT 1 RSSI 45 *", 0, hostBytes<std::int32_t>(45), nullptr},
        {"1 MUTE", DMPu2int, 2, "* REPORT 1 MUTE ON *", 0, hostBytes<std::uint16_t>(0), nullptr},
        {"1 SQUELCH", DMPu1int, 1, "* REPORT 1 SQUELCH 5 *", 0, hostBytes<std::uint8_t>(5), nullptr},
        {"2 AUDIO_GAIN", DMPs2int, 2, "* REPORT 2 AUDIO_GAIN 5 *", 0, hostBytes<std::int16_t>(5), nullptr},
        {"IP_MODE", DMPu2int, 2, "* REPORT IP_MODE MANUAL *", 0, hostBytes<std::uint16_t>(0), nullptr},
        {"IP_ADDR", DMPu8int, 8, "* REPORT IP_ADDR 10.0.0.1 *", 0, hostBytes<std::uint64_t>(10), nullptr},
        {"1 GROUP_CHAN", DMPu4int, 4, "* REPORT 1 GROUP_CHAN 3 12 *", 0, hostBytes<std::uint32_t>(3), nullptr},
        // Device names are whole names; channel names need a channel.
        {"3 TX_TRIM", DMPs1int, 1, "* REPORT 3 TX_TRIM UNKNOWN *", 0, hostBytes<std::int8_t>(0), nullptr},
        {"1 IP_MODE", DMPu1int, 1, "* REPORT 1 IP_MODE MANUAL *", 0, hostBytes<std::uint8_t>(0), nullptr},
        {"RSSI", DMPs2int, 2, "* REPORT RSSI 45 *", 0, hostBytes<std::int16_t>(45), nullptr},
        {"1 CUSTOMS", DMPfixBinOb, 8, "* REPORT 1 CUSTOMS 1 2 *", 0, Bytes({0, 0, 0, 1, 0, 0, 0, 2}), nullptr},
        {"VALUE", DMPfixBinOb, 4, "* REPORT VALUE 1 *", 5, {},
         ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, UNHANDLED DMPfixBinOb !!!"},
        {"MAC_ADDR", DMPfixBinOb, 7, "* REPORT MAC_ADDR 00:1a:15:3C:4D:5E *", 5, {},
         ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, Data to large ! - fix size. Greater than 600"},
        {"VALUE", DMPu4int, 2, "* REPORT VALUE 1 *", 5, {},
         ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, invalid data: * REPORT VALUE 1 *"},
        {"VALUE", 14, 4, "* REPORT VALUE 1 *", 5, {},
         ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, unhandled DMP type - you shouldn't see this !!!"},
        {"VALUE", 14, 4, "* REPORT VALUE *", 5, {},
         ">>>     PROXY: [ERROR] ConstructAcnCommandpacket, corrupted buffer, elements.size() wrong"},
    };
    PropertyTable table;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " of type " << c.type << ": " << c.text);
        testsupport::MessageCapture capture;
        PropertyRow row;
        row.name = c.name;
        row.type = c.type;
        row.size = c.size;
        Bytes out(601, 0xEE);
        std::uint32_t size = c.size;
        ASSERT_EQ(table.ConstructAcnCommandpacket(c.text, row, size, out.data(), 600), c.reason);
        if (c.reason != 0) {
            EXPECT_EQ(capture.warningLines(), QStringList({c.warning}));
            EXPECT_EQ(out, Bytes(601, 0xEE)) << "a failed conversion wrote";
            continue;
        }
        EXPECT_TRUE(capture.warningLines().isEmpty()) << capture.warningLines().join('\n').toStdString();
        ASSERT_EQ(size, c.value.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + size), c.value);
        EXPECT_EQ(out[size], 0xEE) << "wrote past the value";
    }
}

TEST(PropertyTableTest, ReplyKeysOnNormalisedTexts)
{
    const struct
    {
        std::string raw;
        const char *normal;
        const char *get; // "" for none
        const char *set;
    } cases[] = {
        {"* REPORT 1 FREQUENCY 520000 *", "* REPORT 1 FREQUENCY 520000 *", "* GET 1 FREQUENCY *",
         "* SET 1 FREQUENCY 520000 *"},
        {"* REPORT CUSTOM_GROUP_C2 1 2 *", "* REPORT CUSTOM_GROUP_C2 1 2 *", "* GET CUSTOM_GROUP_C2 *",
         "* SET CUSTOM_GROUP_C2 1 2 *"},
        {std::string("\t*  REPORT\t1 \r\n MUTE   ON *\0junk *", 34), "* REPORT 1 MUTE ON *", "* GET 1 MUTE *",
         "* SET 1 MUTE ON *"},
        {"\r\n* REPORT MODEL_NAME RX9A *\r\n", "* REPORT MODEL_NAME RX9A *", "* GET MODEL_NAME *",
         "* SET MODEL_NAME RX9A *"},
        {"* REPORT 2 RSSI-45 *", "* REPORT 2 RSSI-45 *", "* GET 2 RSSI *", "* SET 2 RSSI-45 *"},
        {"* REPORT 2 TX_TYPE,PX3 *", "* REPORT 2 TX_TYPE,PX3 *", "* GET 2 TX_TYPE *", "* SET 2 TX_TYPE,PX3 *"},
        {"* REPORT 1 *", "* REPORT 1 *", "", "* SET 1 *"},
        {"* REPORT *", "* REPORT *", "", "* SET *"},
        {"* NOTE 17 1 MUTE ON *", "* NOTE 17 1 MUTE ON *", "", ""},
        {"* REPORTED 1 MUTE *", "* REPORTED 1 MUTE *", "", ""},
        {" \x0b\x0c ", "", "", ""},
        {"\xA0* REPORT 1 MUTE ON *", "\xA0* REPORT 1 MUTE ON *", "", ""},
        // One character, and one blank too many at either end or inside.
        {"*", "*", "", ""},
        {" *", "*", "", ""},
        {"* ", "*", "", ""},
        {"* REPORT  1 MUTE ON *", "* REPORT 1 MUTE ON *", "* GET 1 MUTE *", "* SET 1 MUTE ON *"},
        {"* REPORT 1 MUTE ON\t*", "* REPORT 1 MUTE ON *", "* GET 1 MUTE *", "* SET 1 MUTE ON *"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.normal);
        const std::string normal = VeskReplyText::Normalise(c.raw);
        EXPECT_EQ(normal, c.normal);
        std::string key;
        EXPECT_EQ(VeskReplyText::GetKey(normal, key), *c.get != '\0');
        if (*c.get) {
            EXPECT_EQ(key, c.get);
        }
        key.clear();
        EXPECT_EQ(VeskReplyText::SetKey(normal, key), *c.set != '\0');
        if (*c.set) {
            EXPECT_EQ(key, c.set);
        }
    }
}

TEST(PropertyTableTest, StoreIfChangedCopiesOnlyChanges)
{
    std::uint8_t stored[2] = {1, 2};
    const std::uint8_t same[2] = {1, 2};
    const std::uint8_t other[2] = {1, 3};
    EXPECT_FALSE(PropertyTable::StoreIfChanged(same, 2, stored));
    EXPECT_TRUE(PropertyTable::StoreIfChanged(other, 2, stored));
    EXPECT_EQ(stored[1], 3);
    EXPECT_TRUE(PropertyTable::StoreIfChanged(nullptr, 2, stored));
    EXPECT_EQ(stored[1], 3);
}

} // namespace
