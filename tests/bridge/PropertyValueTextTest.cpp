#include "bridge/CommandText.h"
#include "bridge/PropertyTable.h"
#include "bridge/PropertyValueText.h"
#include "bridge/support/QtPrinters.h"

#include "common/MessageCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The SETs a type's converter cannot write as the row asks: each is refused
// or sent with the lines a log reader searches for, word for word.
TEST(PropertyValueTextTest, SetsOfTypesWithoutAPlainTextSayWhyInTheLog)
{
    struct Case
    {
        const char *name;
        std::uint32_t type;
        const char *row;
        std::vector<std::uint8_t> value;
        std::uint32_t reason;
        const char *text;
        QStringList warnings;
    };
    const std::int64_t two = -2;
    std::vector<std::uint8_t> minusTwo(sizeof two);
    std::memcpy(minusTwo.data(), &two, sizeof two);
    const Case cases[] = {
        {"a binary row without a rule",
         DMPfixBinOb,
         "MAC_ADDR",
         {7, 1, 2},
         1,
         "",
         {">>>     PROXY: invalid ConstructAsciiSetCommandPacketForDMPfixBinOb: MAC_ADDR  sent: 7",
          ">>>     PROXY: [ERROR] Unhandled DMPfixBinOb type !!!!!   -- fix this !"}},
        {"an empty binary value",
         DMPfixBinOb,
         "2 CUSTOM",
         {},
         1,
         "",
         {">>>     PROXY: invalid ConstructAsciiSetCommandPacketForDMPfixBinOb: 2 CUSTOM  sent: 0",
          ">>>     PROXY: [ERROR] Unhandled DMPfixBinOb type !!!!!   -- fix this !"}},
        {"an eight-byte signed number",
         DMPs8int,
         "1 OFFSET",
         minusTwo,
         0,
         "-2",
         {">>>     PROXY: [ERROR] Loosing some Data as a value of type DMPs8int- is getting delivered"}},
        {"a bool neither 0 nor 1",
         DMPbool,
         "1 MUTE",
         {2},
         5,
         "",
         {">>>     PROXY: [ERROR] Corrupted Data Received in ConstructAsciiSetCommandPacket Function for DMPbool"}},
        {"a type no SET takes",
         DMPdouble,
         "1 LEVEL",
         std::vector<std::uint8_t>(8, 0),
         5,
         "",
         {">>>     PROXY: [ERROR] ConstructAsciiSetCommandPacket: unhandled DMP type 10"}},
        {"no type at all",
         DMPUknown,
         "1 LEVEL",
         {1},
         5,
         "",
         {">>>     PROXY: [ERROR] ConstructAsciiSetCommandPacket: unhandled DMP type 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PropertyRow row;
        row.type = c.type;
        row.name = c.row;
        row.access = PropertyRow::kWrite;
        CommandText command;
        testsupport::MessageCapture capture;
        EXPECT_EQ(PropertyValueText::Write(row, c.value.data(), std::uint32_t(c.value.size()), 0x02123456, nullptr,
                                           command),
                  c.reason);
        EXPECT_EQ(std::string(command.Text()), c.text);
        EXPECT_EQ(capture.warningLines(), c.warnings);
    }
}

} // namespace
