#include "acn/base/PduCodec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using ByteVector = std::vector<std::uint8_t>;

// Bytes from a hex text such as "70 05"; blanks are ignored.
ByteVector Hex(const char *text)
{
    ByteVector bytes;
    std::string digits;
    for (const char *p = text; *p; ++p) {
        if (*p == ' ')
            continue;
        digits += *p;
        if (digits.size() == 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return bytes;
}

std::string ToHex(const ByteVector &bytes)
{
    std::string text;
    for (std::uint8_t b : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", b);
        text += pair;
    }
    return text;
}

struct WriteLengthCase
{
    const char *name;
    std::uint32_t length;
    const char *expected;
};

TEST(WritePduLength, ChoosesTheFormByLengthAndKeepsTheFlags)
{
    const WriteLengthCase cases[] = {
        {"smallest", 5, "70 05"},
        {"largest short form", 4095, "7F FF"},
        {"smallest long form", 4096, "F0 10 00"},
        {"long form, all three bytes", 0x12345, "F1 23 45"},
        {"largest", 0xFFFFF, "FF FF FF"},
    };
    for (const auto &c : cases) {
        // The first byte has V, H and D set and stale length bits that must go.
        ByteVector buffer = Hex("7F FF FF AA");
        std::uint8_t *end = WritePduLength(buffer.data(), c.length);
        const ByteVector expected = Hex(c.expected);
        ASSERT_NE(end, nullptr) << c.name;
        EXPECT_EQ(end - buffer.data(), static_cast<std::ptrdiff_t>(expected.size())) << c.name;
        EXPECT_EQ(ToHex(ByteVector(buffer.begin(), buffer.begin() + expected.size())), c.expected)
            << c.name;
        EXPECT_EQ(buffer[3], 0xAA) << c.name << ": wrote past the field";
    }
}

TEST(WritePduLength, RefusesLengthsAboveTwentyBitsWithoutWriting)
{
    for (std::uint32_t length : {0x100000u, 0xFFFFFFFFu}) {
        ByteVector buffer = Hex("70 11 22");
        EXPECT_EQ(WritePduLength(buffer.data(), length), nullptr) << length;
        EXPECT_EQ(ToHex(buffer), "70 11 22") << length;
    }
}

TEST(SetPduFlags, SetsPresentFieldsAndKeepsLengthBits)
{
    ByteVector buffer = Hex("8F");
    EXPECT_EQ(SetPduFlags(buffer.data(), true, false, false), buffer.data());
    EXPECT_EQ(ToHex(buffer), "BF");

    buffer = Hex("F5");
    SetPduFlags(buffer.data(), true, true, true);
    EXPECT_EQ(ToHex(buffer), "85") << "inherited fields clear their flags";

    buffer = Hex("00");
    SetPduFlags(buffer.data(), false, true, false);
    EXPECT_EQ(ToHex(buffer), "50");
}

TEST(PduHeader, FlagsAndLengthCommuteInEitherOrder)
{
    struct Case
    {
        const char *name;
        std::uint32_t length;
        const char *expected;
    };
    const Case cases[] = {
        {"short", 0x123, "71 23"},
        {"long", 0x12345, "F1 23 45"},
    };
    for (const auto &c : cases) {
        ByteVector flagsFirst = Hex("00 00 00");
        SetPduFlags(flagsFirst.data(), false, false, false);
        const std::uint8_t *end = WritePduLength(flagsFirst.data(), c.length);

        ByteVector lengthFirst = Hex("00 00 00");
        WritePduLength(lengthFirst.data(), c.length);
        SetPduFlags(lengthFirst.data(), false, false, false);

        const std::size_t used = static_cast<std::size_t>(end - flagsFirst.data());
        EXPECT_EQ(ToHex(ByteVector(flagsFirst.begin(), flagsFirst.begin() + used)), c.expected)
            << c.name;
        EXPECT_EQ(ToHex(lengthFirst), ToHex(flagsFirst)) << c.name;
    }
    ByteVector onSeventy = Hex("70 00");
    WritePduLength(onSeventy.data(), 0x123);
    EXPECT_EQ(ToHex(onSeventy), "71 23");
}

struct ReadCase
{
    const char *name;
    ByteVector input; // the header, padded to the PDU's length
    bool inheritVector;
    bool inheritHeader;
    bool inheritData;
    std::uint32_t length;
    std::ptrdiff_t advance;
};

ByteVector Padded(const char *header, std::size_t total)
{
    ByteVector bytes = Hex(header);
    bytes.resize(total, 0xEE);
    return bytes;
}

TEST(ReadPduFlagsLength, ReadsFlagsLengthAndFieldSize)
{
    const ReadCase cases[] = {
        {"short, nothing inherited", Padded("70 05", 5), false, false, false, 5, 2},
        {"short, all inherited", Padded("00 05", 5), true, true, true, 5, 2},
        {"only the vector", Padded("40 02", 2), false, true, true, 2, 2},
        {"long form 4096", Padded("F0 10 00", 4096), false, false, false, 4096, 3},
        {"long form with a small length", Padded("80 00 05", 5), true, true, true, 5, 3},
        {"long form, only its field", Padded("A0 00 03", 3), true, false, true, 3, 3},
        {"shorter than the input", Padded("30 04", 9), true, false, false, 4, 2},
    };
    for (const auto &c : cases) {
        bool v = false, h = false, d = false;
        std::uint32_t length = 0;
        const std::uint8_t *next =
            ReadPduFlagsLength(c.input.data(), c.input.size(), v, h, d, length);
        ASSERT_NE(next, nullptr) << c.name;
        EXPECT_EQ(next - c.input.data(), c.advance) << c.name;
        EXPECT_EQ(v, c.inheritVector) << c.name;
        EXPECT_EQ(h, c.inheritHeader) << c.name;
        EXPECT_EQ(d, c.inheritData) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
    }
}

struct RefusedCase
{
    const char *name;
    ByteVector input;
};

TEST(ReadPduFlagsLength, RefusesFieldsThatDoNotFitAndImpossibleLengths)
{
    const RefusedCase cases[] = {
        {"empty", {}},
        {"one byte", Hex("70")},
        {"long form cut after two bytes", Hex("80 00")},
        {"length inside the short field", Hex("70 01")},
        {"length zero", Hex("70 00")},
        {"length inside the long field", Hex("80 00 02")},
        {"length beyond what remains", Padded("70 06", 5)},
        {"long length beyond what remains", Padded("F0 10 00", 4095)},
    };
    for (const auto &c : cases) {
        bool v = true, h = false, d = true;
        std::uint32_t length = 77;
        EXPECT_EQ(ReadPduFlagsLength(c.input.data(), c.input.size(), v, h, d, length), nullptr)
            << c.name;
        EXPECT_TRUE(v && !h && d && length == 77) << c.name << ": outputs written on failure";
    }
}

TEST(WriteBigEndian, WritesTheWidthMostSignificantFirst)
{
    struct Case
    {
        int width;
        const char *expected;
    };
    const Case cases[] = {
        {1, "78"}, {2, "56 78"}, {3, "12 34 56 78"}, {4, "12 34 56 78"}, {0, "12 34 56 78"}};
    for (const auto &c : cases) {
        ByteVector buffer(5, 0xAA);
        const std::uint8_t *end = WriteBigEndian(buffer.data(), 0x12345678, c.width);
        const std::size_t used = static_cast<std::size_t>(end - buffer.data());
        EXPECT_EQ(ToHex(ByteVector(buffer.begin(), buffer.begin() + used)), c.expected)
            << "width " << c.width;
        for (std::size_t i = used; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 0xAA) << "width " << c.width << ": byte " << i;
    }
}

TEST(ReadBigEndian, ReadsAndAdvancesWhenTheFieldFits)
{
    const ByteVector input = Hex("12 34 56 78 9A");
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    EXPECT_EQ(ReadU8(input.data(), 1, u8), input.data() + 1);
    EXPECT_EQ(u8, 0x12);
    EXPECT_EQ(ReadU16BE(input.data(), 2, u16), input.data() + 2);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(ReadU32BE(input.data() + 1, 4, u32), input.data() + 5);
    EXPECT_EQ(u32, 0x3456789Au);

    // A field one byte longer than what remains fails and stores nothing.
    u8 = 1;
    u16 = 1;
    u32 = 1;
    EXPECT_EQ(ReadU8(input.data(), 0, u8), nullptr);
    EXPECT_EQ(ReadU16BE(input.data(), 1, u16), nullptr);
    EXPECT_EQ(ReadU32BE(input.data(), 3, u32), nullptr);
    EXPECT_EQ(u8, 1);
    EXPECT_EQ(u16, 1);
    EXPECT_EQ(u32, 1u);
}

TEST(PduCodec, WrittenFieldsReadBack)
{
    ByteVector pdu(0x12345, 0);
    std::uint8_t *p = pdu.data();
    SetPduFlags(p, false, true, false);
    p = WritePduLength(p, static_cast<std::uint32_t>(pdu.size()));
    p = WriteBigEndian(p, 0xAB, 1);
    p = WriteBigEndian(p, 0xCDEF, 2);
    WriteBigEndian(p, 0x01020304, 4);

    bool v, h, d;
    std::uint32_t length;
    const std::uint8_t *r = ReadPduFlagsLength(pdu.data(), pdu.size(), v, h, d, length);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(v);
    EXPECT_TRUE(h);
    EXPECT_FALSE(d);
    EXPECT_EQ(length, pdu.size());
    std::size_t remaining = pdu.size() - 3;
    std::uint8_t u8;
    std::uint16_t u16;
    std::uint32_t u32;
    r = ReadU8(r, remaining, u8);
    ASSERT_NE(r, nullptr);
    r = ReadU16BE(r, remaining - 1, u16);
    ASSERT_NE(r, nullptr);
    r = ReadU32BE(r, remaining - 3, u32);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(u16, 0xCDEF);
    EXPECT_EQ(u32, 0x01020304u);
}

} // namespace
