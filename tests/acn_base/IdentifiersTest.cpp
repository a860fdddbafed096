#include "acn/base/CID.h"
#include "acn/base/CSDTSessionID.h"
#include "acn/base/DCID.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using Bytes16 = std::array<std::uint8_t, 16>;

constexpr Bytes16 kCounting = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

CID CidOf(const Bytes16 &bytes)
{
    CID cid;
    cid.SetBytes(bytes.data());
    return cid;
}

Bytes16 BytesOf(const CID &cid)
{
    Bytes16 bytes;
    cid.GetBytes(bytes.data());
    return bytes;
}

TEST(CID, ToTextIsUpperCaseInGroupsOfFourTwoTwoTwoSix)
{
    EXPECT_EQ(CidOf(kCounting).ToText(), "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(CID().ToText(), "00000000-0000-0000-0000-000000000000");

    char text[CID::kTextSize];
    EXPECT_EQ(CidOf(kCounting).ToText(text, sizeof text), 36u);
    EXPECT_STREQ(text, "00112233-4455-6677-8899-AABBCCDDEEFF");
}

TEST(CID, ToTextRefusesABufferWithoutRoomForTheNul)
{
    char text[CID::kTextSize - 1];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(CidOf(kCounting).ToText(text, sizeof text), 0u);
    EXPECT_EQ(text[0], '\0');
}

struct FromTextCase
{
    const char *name;
    std::string text;
    const char *expected;
};

TEST(CID, FromTextTakesHexDigitsInOrderAndSkipsEverythingElse)
{
    const FromTextCase cases[] = {
        {"braces, lower case", "{00112233-4455-6677-8899-aabbccddeeff}",
         "00112233-4455-6677-8899-AABBCCDDEEFF"},
        {"digits only", "00112233445566778899aabbccddeeff", "00112233-4455-6677-8899-AABBCCDDEEFF"},
        {"odd digit count leaves a low nibble 0", "abc", "ABC00000-0000-0000-0000-000000000000"},
        {"0x: the x is skipped, the 0 is a digit", "0x12", "01200000-0000-0000-0000-000000000000"},
        {"34 digits: the first 32 count", "00112233445566778899AABBCCDDEEFF12",
         "00112233-4455-6677-8899-AABBCCDDEEFF"},
        {"empty", "", "00000000-0000-0000-0000-000000000000"},
        {"no hex digit", "g-h", "00000000-0000-0000-0000-000000000000"},
        {"a NUL ends the text",
         std::string("12\0"
                     "34",
                     5),
         "12000000-0000-0000-0000-000000000000"},
    };
    for (const auto &c : cases) {
        CID cid;
        cid.FromText(c.text.data(), c.text.size());
        EXPECT_EQ(cid.ToText(), c.expected) << c.name;
    }
}

TEST(CID, FromTextStartsFromZeroAndStopsAtTheLength)
{
    CID cid = CidOf(kCounting);
    const char text[] = "ABCDEF";
    cid.FromText(text, 2);
    EXPECT_EQ(cid.ToText(), "AB000000-0000-0000-0000-000000000000");

    cid = CidOf(kCounting);
    cid.FromText(nullptr, 10);
    EXPECT_EQ(cid, CID());
}

TEST(CID, FromTextFillsTheBytesInWireOrder)
{
    const CID cid("00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(BytesOf(cid), kCounting);
}

TEST(CID, KnownTextsRoundTripExactly)
{
    for (const char *text :
         {"00000000-0000-11DD-A000-02A7F1CCCCCC", "CCDAB3D0-E139-11DF-925C-0015C5F3F612",
          "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"}) {
        EXPECT_EQ(CID(text).ToText(), text) << text;
    }
}

TEST(CID, EqualityAndOrderUseAllBytesAsUnsigned)
{
    Bytes16 low = kCounting;
    Bytes16 high = kCounting;
    low[15] = 0x7F;
    high[15] = 0x80;
    const CID a = CidOf(low);
    const CID b = CidOf(high);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a == b);

    // The first byte outweighs all later ones.
    Bytes16 first = {};
    first[0] = 0x01;
    Bytes16 rest;
    rest.fill(0xFF);
    rest[0] = 0x00;
    EXPECT_TRUE(CidOf(rest) < CidOf(first));

    const CID copy = a;
    EXPECT_TRUE(copy == a);
    EXPECT_FALSE(copy != a);
}

TEST(DCID, TextAndEqualityFollowTheEmbeddedCid)
{
    const DCID bridge("CCDAB3D0-E139-11DF-925C-0015C5F3F612");
    EXPECT_EQ(bridge.ToText(), "CCDAB3D0-E139-11DF-925C-0015C5F3F612");
    EXPECT_EQ(bridge.GetCID(), CID("CCDAB3D0-E139-11DF-925C-0015C5F3F612"));
    EXPECT_EQ(DCID().ToText(), "00000000-0000-0000-0000-000000000000");

    DCID other;
    EXPECT_TRUE(other != bridge);
    other.FromText("{ccdab3d0e13911df925c0015c5f3f612}");
    EXPECT_TRUE(other == bridge);

    char text[CID::kTextSize];
    EXPECT_EQ(other.ToText(text, sizeof text), 36u);
    EXPECT_STREQ(text, "CCDAB3D0-E139-11DF-925C-0015C5F3F612");
}

struct SessionCase
{
    const char *name;
    CSDTSessionID id;
    bool valid;
};

TEST(CSDTSessionID, ValidNeedsLeaderInterfaceAndProtocol)
{
    const SessionCase cases[] = {
        {"default", CSDTSessionID(), false},
        {"no interface", CSDTSessionID(1, -1, 1, 5), false},
        {"no leader", CSDTSessionID(0xFFFFFFFF, 0, 1, 1), false},
        {"no protocol", CSDTSessionID(1, 0, 0xFFFF, 0), false},
        {"all set, session 0", CSDTSessionID(1, 0, 1, 0), true},
        {"negative interface other than -1", CSDTSessionID(1, -2, 1, 0), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.id.IsValid(), c.valid) << c.name;
}

TEST(CSDTSessionID, DefaultIsTheUnsetValue)
{
    const CSDTSessionID id;
    EXPECT_EQ(id.GetLeader(), 0xFFFFFFFFu);
    EXPECT_EQ(id.GetInterface(), -1);
    EXPECT_EQ(id.GetProtocolIndex(), 0xFFFFu);
    EXPECT_EQ(id.GetSessionNumber(), 0u);

    CSDTSessionID set;
    set.SetLeader(1);
    set.SetInterface(0);
    set.SetProtocolIndex(1);
    EXPECT_TRUE(set.IsValid());
}

struct OrderCase
{
    const char *name;
    CSDTSessionID lower;
    CSDTSessionID higher;
};

TEST(CSDTSessionID, OrdersByLeaderSessionInterfaceThenSignedProtocol)
{
    const OrderCase cases[] = {
        {"session before interface", CSDTSessionID(1, 5, 1, 2), CSDTSessionID(1, -1, 1, 3)},
        {"leader first, unsigned", CSDTSessionID(1, 9, 9, 9), CSDTSessionID(0xFFFFFFFE, 0, 0, 0)},
        {"interface signed", CSDTSessionID(1, -1, 1, 2), CSDTSessionID(1, 0, 1, 2)},
        {"protocol signed", CSDTSessionID(1, 0, 0xFFFFFFFF, 2), CSDTSessionID(1, 0, 0, 2)},
        {"session unsigned", CSDTSessionID(1, 0, 1, 0x7FFF), CSDTSessionID(1, 0, 1, 0x8000)},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(c.lower < c.higher) << c.name;
        EXPECT_FALSE(c.higher < c.lower) << c.name;
        EXPECT_TRUE(c.lower != c.higher) << c.name;
    }
}

TEST(CSDTSessionID, EqualityComparesAllFourFields)
{
    const CSDTSessionID base(1, 2, 3, 4);
    EXPECT_TRUE(base == CSDTSessionID(1, 2, 3, 4));
    EXPECT_FALSE(base < CSDTSessionID(1, 2, 3, 4));
    EXPECT_TRUE(base != CSDTSessionID(9, 2, 3, 4));
    EXPECT_TRUE(base != CSDTSessionID(1, 9, 3, 4));
    EXPECT_TRUE(base != CSDTSessionID(1, 2, 9, 4));
    EXPECT_TRUE(base != CSDTSessionID(1, 2, 3, 9));
}

} // namespace
