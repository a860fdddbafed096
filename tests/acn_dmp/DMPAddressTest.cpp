#include "acn/dmp/DMPAddress.h"
#include "acn/dmp/DMPTypes.h"

#include <gtest/gtest.h>

namespace {

TEST(DMPAddress, ConstructorPicksTheNarrowestField)
{
    const struct
    {
        std::uint32_t address;
        std::uint8_t size;
    } cases[] = {{0, 1}, {255, 1}, {256, 2}, {65535, 2}, {65536, 4}, {0xFFFFFFFF, 4}};
    for (const auto &c : cases) {
        const DMPAddress address(c.address);
        EXPECT_EQ(address.size, c.size) << "address " << c.address;
        EXPECT_EQ(address.address, c.address);
        EXPECT_EQ(address.count, 0u);
        EXPECT_EQ(address.increment, 0u);
        EXPECT_EQ(address.range | address.layout | address.relative | address.isVirtual, 0);
    }
    EXPECT_EQ(DMPAddress().size, 0) << "the default record is all zero";
}

TEST(DMPAddress, SetKeepsRangeAndLayoutConsistent)
{
    const struct
    {
        const char *name;
        std::uint32_t count;
        std::uint8_t layout;
        std::uint8_t range;
        std::uint8_t storedLayout;
    } cases[] = {
        {"range with the single layout becomes one value for all", 2, 0, 1, 1},
        {"single address keeps the layout given", 1, 2, 0, 2},
        {"count 0 is a single address", 0, 0, 0, 0},
        {"array range kept", 5, 2, 1, 2},
        {"mixed range kept", 3, 3, 1, 3},
    };
    for (const auto &c : cases) {
        DMPAddress address;
        address.Set(100, 1, c.count, 2, 1, 0, c.layout);
        EXPECT_EQ(address.range, c.range) << c.name;
        EXPECT_EQ(address.layout, c.storedLayout) << c.name;
        EXPECT_EQ(address.size, 2) << c.name << ": Set stores the size as given";
        EXPECT_EQ(address.relative, 1) << c.name;
    }
}

TEST(DMPAddress, SetRangeAndSetCountSizeFromTheLargestNumber)
{
    DMPAddress address;
    address.SetRange(10, 1, 300, 0, 1, 2);
    EXPECT_EQ(address.size, 2) << "the count decides";
    EXPECT_EQ(address.isVirtual, 1);
    address.SetRange(10, 70000, 2, 0, 0, 2);
    EXPECT_EQ(address.size, 4) << "the increment decides";

    // Cutting a range to one address keeps its increment but drops the range.
    address.Set(0x10000000, 7, 4, 4, 0, 0, 2);
    address.SetCount(1);
    EXPECT_EQ(address.layout, 0);
    EXPECT_EQ(address.range, 0);
    EXPECT_EQ(address.increment, 7u);
    EXPECT_EQ(address.size, 4);

    address.Set(5, 1, 4, 4, 0, 0, 2);
    address.SetCount(3);
    EXPECT_EQ(address.size, 1) << "recomputed, not kept";
    EXPECT_EQ(address.layout, 2) << "a range keeps its layout";
    EXPECT_EQ(address.range, 1);
}

TEST(DMPAddress, EqualityComparesEveryField)
{
    DMPAddress base;
    base.Set(100, 2, 3, 1, 0, 0, 2);
    EXPECT_EQ(base, base);
    const auto differs = [&](const char *name, auto change) {
        DMPAddress other = base;
        change(other);
        EXPECT_NE(base, other) << name;
    };
    differs("address", [](DMPAddress &a) { a.address = 101; });
    differs("increment", [](DMPAddress &a) { a.increment = 1; });
    differs("count", [](DMPAddress &a) { a.count = 4; });
    differs("size", [](DMPAddress &a) { a.size = 2; });
    differs("relative", [](DMPAddress &a) { a.relative = 1; });
    differs("virtual", [](DMPAddress &a) { a.isVirtual = 1; });
    differs("range", [](DMPAddress &a) { a.range = 0; });
    differs("layout", [](DMPAddress &a) { a.layout = 3; });
}

TEST(DMPTypes, NumericWidthsAndErrorTexts)
{
    const std::uint32_t widths[] = {0, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 0, 0, 1, 0};
    for (std::uint32_t type = 0; type < std::size(widths); ++type)
        EXPECT_EQ(DMPNumericWidth(type), widths[type]) << "type " << type;
    EXPECT_EQ(DMPErrorText(kDMPErrorTypeNotFound, 42), "DMP data type (42) not found");
    EXPECT_EQ(DMPErrorText(kDMPErrorBadRangeCount, 0), "Bad RANGE address count");
    EXPECT_EQ(DMPErrorText(kDMPErrorSizeMismatch, 0), "Data size / buffer mismatch");
    EXPECT_EQ(DMPErrorText(99, 0), "Unknown DMPError!");
}

} // namespace
