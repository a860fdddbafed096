#include "acn/base/AddressText.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <vector>

namespace {

struct ParseCase
{
    const char *text;
    int family;
    std::vector<std::uint8_t> bytes; // empty: refused
};

TEST(ParseAddressText, AcceptsStandardFormsAndWritesOnlyTheirBytes)
{
    const ParseCase cases[] = {
        {"192.168.0.1", kAddressFamilyIPv4, {192, 168, 0, 1}},
        {"0.0.0.0", kAddressFamilyIPv4, {0, 0, 0, 0}},
        {"::1", kAddressFamilyIPv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"fe80::1:2", kAddressFamilyIPv6, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}},
        {"::ffff:10.0.0.1",
         kAddressFamilyIPv6,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1}},
        {"FE80:0:0:0:0:0:0:ABCD",
         kAddressFamilyIPv6,
         {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD}},
    };
    for (const auto &c : cases) {
        std::array<std::uint8_t, 20> out;
        out.fill(0xAA);
        EXPECT_EQ(ParseAddressText(c.family, c.text, out.data()), 1) << c.text;
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + c.bytes.size()), c.bytes)
            << c.text;
        for (std::size_t i = c.bytes.size(); i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xAA) << c.text << ": byte " << i << " written";
    }
}

TEST(ParseAddressText, RefusesMalformedTextAndLeavesTheOutputUntouched)
{
    const ParseCase cases[] = {
        {"192.168.00.1", kAddressFamilyIPv4, {}}, {"256.1.1.1", kAddressFamilyIPv4, {}},
        {"1.2.3.4.5", kAddressFamilyIPv4, {}},    {"1.2.3", kAddressFamilyIPv4, {}},
        {"1.2.3.4 ", kAddressFamilyIPv4, {}},     {"", kAddressFamilyIPv4, {}},
        {"::1", kAddressFamilyIPv4, {}},          {"1:2:3:4:5:6:7", kAddressFamilyIPv6, {}},
        {"1::2::3", kAddressFamilyIPv6, {}},      {":1::2", kAddressFamilyIPv6, {}},
        {"12345::", kAddressFamilyIPv6, {}},      {"1:2:3:4:5:6:7:8:9", kAddressFamilyIPv6, {}},
        {"10.0.0.1", kAddressFamilyIPv6, {}},
    };
    for (const auto &c : cases) {
        std::array<std::uint8_t, 16> out;
        out.fill(0xAA);
        EXPECT_EQ(ParseAddressText(c.family, c.text, out.data()), 0) << c.text;
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xAA) << c.text << ": byte " << i << " written";
    }

    std::array<std::uint8_t, 16> out{};
    EXPECT_EQ(ParseAddressText(kAddressFamilyIPv4, nullptr, out.data()), 0);
    EXPECT_EQ(ParseAddressText(kAddressFamilyIPv4, "1.2.3.4", nullptr), 0);
}

TEST(ParseAddressText, OtherFamiliesFailWithAddressFamilyNotSupported)
{
    // 10 is the host's own AF_INET6; only the stack's 23 means IPv6.
    for (int family : {7, 0, -1, 10}) {
        std::array<std::uint8_t, 16> out;
        out.fill(0xAA);
        errno = 0;
        EXPECT_EQ(ParseAddressText(family, "::1", out.data()), -1) << family;
        EXPECT_EQ(errno, EAFNOSUPPORT) << family;
        EXPECT_EQ(out[15], 0xAA) << family;
    }
}

} // namespace
