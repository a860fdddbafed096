// Every SDT PDU as a datagram, byte for byte: the writers must produce the
// row's bytes from its value, and the parsers the row's value from its
// bytes.

#include "tests/acn_sdt/support/GoldenRows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using sdttest::GoldenRow;

std::string Hex(const std::vector<std::uint8_t> &bytes)
{
    std::string out;
    char byte[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x", bytes[i]);
        out += byte;
        out += (i % 16 == 15) ? '\n' : ' ';
    }
    return out;
}

std::vector<GoldenRow> BuildableRows()
{
    std::vector<GoldenRow> rows;
    for (const GoldenRow &row : sdttest::GoldenRows()) {
        if (!row.parseOnly)
            rows.push_back(row);
    }
    return rows;
}

std::string RowName(const testing::TestParamInfo<GoldenRow> &info)
{
    return info.param.name;
}

class SdtCodecGoldenTest : public testing::TestWithParam<GoldenRow>
{
};

class SdtCodecGoldenBuildTest : public testing::TestWithParam<GoldenRow>
{
};

TEST_P(SdtCodecGoldenTest, ParsesToItsValue)
{
    const GoldenRow &row = GetParam();
    const std::vector<std::uint8_t> bytes = row.Bytes();
    ASSERT_EQ(bytes.size(), row.size) << "hex dump of " << row.name << " has the wrong size";

    sdttest::DatagramValue parsed;
    std::string error;
    ASSERT_TRUE(sdttest::Decode(bytes.data(), bytes.size(), CIPAddr(), parsed, error))
        << row.name << ": " << error;
    EXPECT_EQ(sdttest::Describe(parsed), sdttest::Describe(row.value())) << row.name;
}

TEST_P(SdtCodecGoldenBuildTest, BuildsItsBytes)
{
    const GoldenRow &row = GetParam();
    const std::vector<std::uint8_t> bytes = row.Bytes();
    const std::vector<std::uint8_t> built = sdttest::Build(row.value());
    EXPECT_EQ(Hex(built), Hex(bytes)) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, SdtCodecGoldenTest, testing::ValuesIn(sdttest::GoldenRows()),
                         RowName);
// The parse-only rows hold forms (long lengths, inheritance across root and
// SDT PDUs) that the writers never choose.
INSTANTIATE_TEST_SUITE_P(Rows, SdtCodecGoldenBuildTest, testing::ValuesIn(BuildableRows()),
                         RowName);

} // namespace
