#include "bridge/MakeCidFromId.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MakeCidFromIdTest, TakesUpToFourBytesOverTheTemplate)
{
    const struct
    {
        const char *name;
        std::vector<std::uint8_t> bytes;
        bool reversed;
        const char *cid;
    } cases[] = {
        {"four bytes in order", {0x01, 0x02, 0x03, 0x04}, false, "04030201-0000-11DD-A000-02A7F1CCCCCC"},
        {"two bytes", {0x01, 0x02}, false, "00000201-0000-11DD-A000-02A7F1CCCCCC"},
        {"no bytes", {}, false, "00000000-0000-11DD-A000-02A7F1CCCCCC"},
        {"six bytes, the first four", {0x00, 0x1A, 0x15, 0x3C, 0x4D, 0x5E}, false,
         "3C151A00-0000-11DD-A000-02A7F1CCCCCC"},
        {"bridge: MAC reversed", {0x00, 0x1A, 0x15, 0x3C, 0x4D, 0x5E}, true,
         "153C4D5E-0000-11DD-A000-02A7F1CCCCCC"},
        {"one byte reversed", {0xAB}, true, "000000AB-0000-11DD-A000-02A7F1CCCCCC"},
        // A receiver: its CID byte, then bits 23-16, 15-8, 7-0 of its id.
        {"receiver 03, id 0x02123456", {0x03, 0x12, 0x34, 0x56}, true,
         "03123456-0000-11DD-A000-02A7F1CCCCCC"},
        {"receiver 04, id 0xFF123456", {0x04, 0x12, 0x34, 0x56}, true,
         "04123456-0000-11DD-A000-02A7F1CCCCCC"},
        {"high bytes", {0xFF, 0xFE, 0xFD, 0xFC}, false, "FCFDFEFF-0000-11DD-A000-02A7F1CCCCCC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CID cid(std::string_view("11111111-1111-1111-1111-111111111111"));
        MakeCidFromId(c.bytes.data(), c.bytes.size(), c.reversed, cid);
        EXPECT_EQ(cid.ToText(), c.cid);
    }
}

TEST(MakeCidFromIdTest, NoBufferReadsNothing)
{
    CID cid;
    MakeCidFromId(nullptr, 6, true, cid);
    EXPECT_EQ(cid.ToText(), "00000000-0000-11DD-A000-02A7F1CCCCCC");
}

} // namespace
