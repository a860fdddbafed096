#include "bridge/RfLevelText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Outcome = RfLevelText::Outcome;

std::string PairsText(const std::vector<RfLevelText::Pair> &pairs)
{
    std::string text;
    for (const RfLevelText::Pair &pair : pairs)
        text += std::to_string(pair.kHz) + ":" + std::to_string(pair.level) + " ";
    return text;
}

TEST(RfLevelTextTest, MessagesAreTakenWholeOrNotAtAll)
{
    const struct
    {
        const char *rest; // after "RFLEVEL "
        Outcome outcome;
        const char *pairs;
    } cases[] = {
        {"1 1 470100 -82 *", RfLevelText::kParsed, "470100:82 "},
        {"2 2 470000 82,470025 83 *", RfLevelText::kParsed, "470000:82 470025:83 "},
        {"1 0 *", RfLevelText::kParsed, ""},
        {"1 1 470100 32767 *", RfLevelText::kParsed, "470100:32767 "},
        {"1 1 4294967295 1 *", RfLevelText::kParsed, "4294967295:1 "},
        // Counts that do not match their pairs, also past 32 bits.
        {"1 2 470000 82 *", RfLevelText::kMismatch, ""},
        {"1 4294967295 470000 82 *", RfLevelText::kMismatch, ""},
        {"1 18446744073709551615 470000 82 *", RfLevelText::kMismatch, ""},
        {"1 1 470000 82 470025 *", RfLevelText::kMismatch, ""},
        // Nothing to count, or no closing " *".
        {"", RfLevelText::kMalformed, ""},
        {"1", RfLevelText::kMalformed, ""},
        {"1 *", RfLevelText::kMalformed, ""},
        {"1 1 470100 82", RfLevelText::kMalformed, ""},
        {"1x1 470100 82 *", RfLevelText::kMalformed, ""},
        // Numbers out of bounds or not plain decimals.
        {"1 1 470100 99999999999 *", RfLevelText::kMalformed, ""},
        {"1 1 470100 32768 *", RfLevelText::kMalformed, ""},
        {"1 1 4294967296 82 *", RfLevelText::kMalformed, ""},
        {"1 1 47o100 82 *", RfLevelText::kMalformed, ""},
        {"1 x 470100 82 *", RfLevelText::kMalformed, ""},
        {"1 99999999999999999999 *", RfLevelText::kMalformed, ""},
    };
    std::vector<RfLevelText::Pair> pairs{{1, 1}};
    for (const auto &c : cases) {
        char channel = '\0';
        EXPECT_EQ(RfLevelText::Parse(c.rest, channel, pairs), c.outcome) << c.rest;
        EXPECT_EQ(PairsText(pairs), c.pairs) << c.rest;
    }
    char channel = '\0';
    ASSERT_EQ(RfLevelText::Parse("2 0 *", channel, pairs), RfLevelText::kParsed);
    EXPECT_EQ(channel, '2');
}

} // namespace
