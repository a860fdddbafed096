#include "acn/base/CIPAddr.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using Bytes16 = std::array<std::uint8_t, 16>;

CIPAddr IPv6(const Bytes16 &bytes, std::uint16_t port = 0, std::int32_t interfaceId = -1)
{
    CIPAddr addr;
    addr.SetIPv6(bytes.data());
    addr.SetPort(port);
    addr.SetInterface(interfaceId);
    return addr;
}

constexpr Bytes16 kFe80_1 = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
constexpr std::uint32_t k10_0_0_1 = 0x0A000001;

TEST(CIPAddr, DefaultHasNoInterfaceNoPortAndTheZeroAddress)
{
    const CIPAddr addr;
    EXPECT_EQ(addr.GetInterface(), -1);
    EXPECT_EQ(addr.GetPort(), 0);
    EXPECT_EQ(std::memcmp(addr.GetAddressBytes(), Bytes16{}.data(), 16), 0);
    EXPECT_TRUE(addr.IsIPv4());
    EXPECT_EQ(addr.ToText(true, true), "0.0.0.0:0,-1");
}

TEST(CIPAddr, IPv4IsStoredInTheCompatibleFormInNetworkOrder)
{
    const CIPAddr addr(2, 5568, k10_0_0_1);
    const Bytes16 expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1};
    EXPECT_EQ(std::memcmp(addr.GetAddressBytes(), expected.data(), 16), 0);
    EXPECT_EQ(addr.GetIPv4(), k10_0_0_1);
    EXPECT_EQ(addr.GetPort(), 5568);
    EXPECT_EQ(addr.GetInterface(), 2);

    // Setting IPv4 over an IPv6 address clears the upper bytes.
    CIPAddr over = IPv6(kFe80_1);
    over.SetIPv4(0xC0A80001);
    EXPECT_TRUE(over.IsIPv4());
    EXPECT_EQ(over.ToText(false, false), "192.168.0.1");
}

struct ToTextCase
{
    const char *name;
    bool withPort;
    bool withInterface;
    const char *expected;
    std::uint16_t portBack;
    std::int32_t interfaceBack;
};

TEST(CIPAddr, ToTextOfIPv4AndWhatReadsBack)
{
    const CIPAddr addr(2, 5568, k10_0_0_1);
    const ToTextCase cases[] = {
        {"interface", false, true, "10.0.0.1:5568,2", 5568, 2},
        {"interface and port", true, true, "10.0.0.1:5568,2", 5568, 2},
        {"port only", true, false, "10.0.0.1:5568", 5568, -1},
        {"neither", false, false, "10.0.0.1", 0, -1},
    };
    for (const auto &c : cases) {
        char text[CIPAddr::kMaxTextSize];
        const int length = addr.ToText(text, sizeof text, c.withPort, c.withInterface);
        EXPECT_STREQ(text, c.expected) << c.name;
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected))) << c.name;

        const CIPAddr back(text);
        EXPECT_EQ(back.GetIPv4(), k10_0_0_1) << c.name;
        EXPECT_TRUE(back.IsIPv4()) << c.name;
        EXPECT_EQ(back.GetPort(), c.portBack) << c.name;
        EXPECT_EQ(back.GetInterface(), c.interfaceBack) << c.name;
    }
}

TEST(CIPAddr, ToTextOfIPv6PrintsEightUpperCaseGroups)
{
    const CIPAddr addr = IPv6(kFe80_1, 5568, 3);
    EXPECT_EQ(addr.ToText(false, true), "[FE80:0000:0000:0000:0000:0000:0000:0001]:5568,3");
    EXPECT_EQ(addr.ToText(true, false), "[FE80:0000:0000:0000:0000:0000:0000:0001]:5568");
    EXPECT_EQ(addr.ToText(false, false), "[FE80:0000:0000:0000:0000:0000:0000:0001]");
    EXPECT_EQ(CIPAddr(addr.ToText(true, true)), addr);
}

TEST(CIPAddr, ToTextPrintsThePortUnsignedAndTheInterfaceSigned)
{
    const CIPAddr v4(-2147483647 - 1, 65535, 0xFFFFFFFF);
    EXPECT_EQ(v4.ToText(true, true), "255.255.255.255:65535,-2147483648");
    EXPECT_EQ(CIPAddr(v4.ToText(true, true)), v4);

    Bytes16 all;
    all.fill(0xFF);
    const CIPAddr longest = IPv6(all, 65535, -2147483647 - 1);
    const std::string text = longest.ToText(true, true);
    EXPECT_EQ(text, "[FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF]:65535,-2147483648");
    EXPECT_EQ(text.size() + 1, CIPAddr::kMaxTextSize);
    EXPECT_EQ(CIPAddr(text), longest);
}

TEST(CIPAddr, ToTextRefusesABufferTooSmall)
{
    char text[8];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(CIPAddr(2, 5568, k10_0_0_1).ToText(text, sizeof text, true, true), 0);
    EXPECT_EQ(text[0], '\0');
    // Exactly enough room, NUL included.
    char exact[9];
    EXPECT_EQ(CIPAddr(2, 5568, k10_0_0_1).ToText(exact, sizeof exact, false, false), 8);
    EXPECT_STREQ(exact, "10.0.0.1");
}

TEST(CIPAddr, LoopbackSixPrintsAsIPv4)
{
    Bytes16 loopback = {};
    loopback[15] = 1;
    const CIPAddr addr = IPv6(loopback);
    EXPECT_TRUE(addr.IsIPv4());
    EXPECT_EQ(addr.ToText(false, false), "0.0.0.1");
}

struct FromTextCase
{
    const char *name;
    const char *text;
    CIPAddr expected;
};

TEST(CIPAddr, FromText)
{
    Bytes16 groups = {0x00, 0x20, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00,
                      0x00, 0x00, 0xAB, 0xCD, 0x00, 0x00, 0xFF, 0xFF};
    const FromTextCase cases[] = {
        {"address only", "10.0.0.1", CIPAddr(-1, 0, k10_0_0_1)},
        {"address and port", "10.0.0.1:5568", CIPAddr(-1, 5568, k10_0_0_1)},
        {"all three", "10.0.0.1:5568,2", CIPAddr(2, 5568, k10_0_0_1)},
        {"three octets", "1.2.3", CIPAddr()},
        {"IPv6 shorthand", "[fe80::1]", CIPAddr()},
        {"empty", "", CIPAddr()},
        {"octet keeps its low 8 bits", "256.1.1.1:1,2", CIPAddr(2, 1, 0x00010101)},
        {"port keeps its low 16 bits", "1.2.3.4:70000", CIPAddr(-1, 4464, 0x01020304)},
        {"blanks and signs before numbers", " 1. +2.\t3.-1: 5568, -7",
         CIPAddr(-7, 5568, 0x010203FF)},
        {"interface wraps modulo 2^32", "1.2.3.4:1,4294967295", CIPAddr(-1, 1, 0x01020304)},
        {"interface past 2^32", "1.2.3.4:1,4294967298", CIPAddr(2, 1, 0x01020304)},
        {"missing interface after comma", "1.2.3.4:9,", CIPAddr(-1, 9, 0x01020304)},
        {"blank before a separator ends the scan", "1.2.3.4 :9", CIPAddr(-1, 0, 0x01020304)},
        {"text after the last field is ignored", "1.2.3.4:9,1xyz", CIPAddr(1, 9, 0x01020304)},
        {"IPv6 with 0x and lower case", "[0x20:0:0x1234:0:0:abcd:0:ffff]:80,1",
         IPv6(groups, 80, 1)},
        {"IPv6 group keeps its low 16 bits", "[10020:0:11234:0:0:ABCD:0:FFFF]", IPv6(groups)},
        {"IPv6 without closing bracket keeps only the address", "[20:0:1234:0:0:ABCD:0:FFFF:80,1",
         IPv6(groups)},
        {"IPv6 with seven groups", "[20:0:1234:0:0:ABCD:0]:80,1", CIPAddr()},
        {"port without address", ":5568", CIPAddr()},
    };
    for (const auto &c : cases) {
        CIPAddr addr(7, 7, 0x07070707);
        addr.FromText(c.text);
        EXPECT_EQ(addr.ToText(true, true), c.expected.ToText(true, true)) << c.name;
        EXPECT_TRUE(addr == c.expected) << c.name;
    }
}

TEST(CIPAddr, FromTextStopsAtTheLength)
{
    const char text[] = "10.0.0.1:5568,2";
    CIPAddr addr;
    addr.FromText(text, 13); // "10.0.0.1:5568"
    EXPECT_EQ(addr, CIPAddr(-1, 5568, k10_0_0_1));
    addr.FromText(text, 6); // "10.0.0"
    EXPECT_EQ(addr, CIPAddr());
}

struct KindCase
{
    const char *name;
    CIPAddr addr;
    bool ipv4;
    bool multicast;
    bool linkLocal;
};

TEST(CIPAddr, KindOfAddress)
{
    auto v6 = [](std::uint8_t b0, std::uint8_t b1, std::uint8_t b10, std::uint8_t b11,
                 std::uint8_t b12) {
        Bytes16 bytes = {};
        bytes[0] = b0;
        bytes[1] = b1;
        bytes[10] = b10;
        bytes[11] = b11;
        bytes[12] = b12;
        return IPv6(bytes);
    };
    const KindCase cases[] = {
        {"224.0.0.1", CIPAddr(-1, 0, 0xE0000001), true, true, false},
        {"239.255.255.255", CIPAddr(-1, 0, 0xEFFFFFFF), true, true, false},
        {"223.255.255.255", CIPAddr(-1, 0, 0xDFFFFFFF), true, false, false},
        {"240.0.0.0", CIPAddr(-1, 0, 0xF0000000), true, false, false},
        {"169.254.1.1", CIPAddr(-1, 0, 0xA9FE0101), true, false, true},
        {"169.253.1.1", CIPAddr(-1, 0, 0xA9FD0101), true, false, false},
        {"::ffff:224.0.0.1 (mapped)", v6(0, 0, 0xFF, 0xFF, 224), true, true, false},
        {"::ff00:0:0 (mixed bytes 10 and 11)", v6(0, 0, 0xFF, 0x00, 0), false, false, false},
        {"::1:e000:0", v6(0, 0, 0x00, 0x01, 224), false, false, false},
        {"ff02::", v6(0xFF, 0x02, 0, 0, 0), false, true, false},
        {"fe80::", v6(0xFE, 0x80, 0, 0, 0), false, false, true},
        {"febf::", v6(0xFE, 0xBF, 0, 0, 0), false, false, true},
        {"fec0::", v6(0xFE, 0xC0, 0, 0, 0), false, false, false},
        {"fe40::", v6(0xFE, 0x40, 0, 0, 0), false, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.addr.IsIPv4(), c.ipv4) << c.name;
        EXPECT_EQ(c.addr.IsMulticast(), c.multicast) << c.name;
        EXPECT_EQ(c.addr.IsLinkLocal(), c.linkLocal) << c.name;
    }
}

struct OrderCase
{
    const char *name;
    CIPAddr lower;
    CIPAddr higher;
};

TEST(CIPAddr, OrdersByAddressThenPortThenSignedInterface)
{
    const OrderCase cases[] = {
        {"address first", CIPAddr(-1, 200, k10_0_0_1), CIPAddr(-1, 1, 0x0A000002)},
        {"then port", CIPAddr(5, 100, k10_0_0_1), CIPAddr(-1, 200, k10_0_0_1)},
        {"then interface, -1 first", CIPAddr(-1, 100, k10_0_0_1), CIPAddr(0, 100, k10_0_0_1)},
        {"port unsigned", CIPAddr(0, 0x7FFF, k10_0_0_1), CIPAddr(0, 0x8000, k10_0_0_1)},
        {"address bytes unsigned", CIPAddr(0, 0, 0x7F000000), CIPAddr(0, 0, 0x80000000)},
        {"IPv4 before IPv6", CIPAddr(0, 0, 0xFFFFFFFF), IPv6(kFe80_1)},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(c.lower < c.higher) << c.name;
        EXPECT_FALSE(c.higher < c.lower) << c.name;
        EXPECT_TRUE(c.lower != c.higher) << c.name;
        EXPECT_FALSE(c.lower == c.higher) << c.name;
    }
    const CIPAddr same(3, 4, k10_0_0_1);
    EXPECT_TRUE(same == CIPAddr(3, 4, k10_0_0_1));
    EXPECT_FALSE(same < CIPAddr(3, 4, k10_0_0_1));
}

} // namespace
