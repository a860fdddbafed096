#include "TargetVerdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace {

using vesk::bench::TargetVerdict;

struct RatioCase
{
    const char *label;
    double value;
    std::optional<double> target;
    const char *line;
    const char *verdict;
};

// A target is met at equality and missed just below it, judged on the value
// as printed (the runner reads that value back); a reported-only ratio never
// counts; a value that is not a number is a failure, never a silent "nan"
// that compares false.
TEST(TargetVerdictTest, RatioLinesAndTheVerdictTheyLeadTo)
{
    const RatioCase cases[] = {
        {"met at equality", 0.5, 0.5, "x ratio: 0.500 (target 0.5)\n", "verdict: met (1 targets)\n"},
        {"missed just below", 0.4994, 0.5, "x ratio: 0.499 (target 0.5)\n",
         "verdict: missed 1 of 1 targets: x ratio\n"},
        {"judged as printed", 0.4996, 0.5, "x ratio: 0.500 (target 0.5)\n", "verdict: met (1 targets)\n"},
        {"above", 2.25, 1.0, "x ratio: 2.250 (target 1)\n", "verdict: met (1 targets)\n"},
        {"reported only", 0.1, std::nullopt, "x ratio: 0.100 (no target)\n", "verdict: met (no targets)\n"},
        {"not a number", std::nan(""), 0.7, "x ratio: 0 (target 0.7) FAILED: no finite ratio\n",
         "verdict: missed 1 of 1 targets: x ratio\n"},
        {"infinite", std::numeric_limits<double>::infinity(), 0.7,
         "x ratio: 0 (target 0.7) FAILED: no finite ratio\n", "verdict: missed 1 of 1 targets: x ratio\n"},
    };
    for (const RatioCase &c : cases) {
        TargetVerdict verdict;
        std::ostringstream lines;
        verdict.ratio(lines, "x", c.value, c.target);
        EXPECT_EQ(lines.str(), c.line) << c.label;
        std::ostringstream end;
        verdict.printVerdict(end);
        EXPECT_EQ(end.str(), c.verdict) << c.label;
        const bool met = std::string(c.verdict).rfind("verdict: met", 0) == 0;
        EXPECT_EQ(verdict.met(), met) << c.label;
        EXPECT_EQ(verdict.exitCode(), met ? 0 : 1) << c.label;
    }
}

// Every kind of target counts once and the verdict names the missed ones in
// the order they were printed.
TEST(TargetVerdictTest, VerdictNamesEveryMissedTargetInOrder)
{
    TargetVerdict verdict;
    std::ostringstream out;
    verdict.ratio(out, "a", 0.9, 0.8);
    verdict.failedRatio(out, "b", 0.5, "baseline failed: lost a frame");
    verdict.figure(out, "c per receiver", 9999.4, "frames/s", 10000);
    verdict.figure(out, "d per receiver", 12000, "frames/s", 10000);
    verdict.failed(out, "e", "routes were not learned");
    verdict.ratio(out, "f", 0.1, std::nullopt);
    verdict.printVerdict(out);
    EXPECT_EQ(out.str(),
              "a ratio: 0.900 (target 0.8)\n"
              "b ratio: 0 (target 0.5) FAILED: baseline failed: lost a frame\n"
              "c per receiver: 9999 frames/s (target 10000)\n"
              "d per receiver: 12000 frames/s (target 10000)\n"
              "e: FAILED: routes were not learned\n"
              "f ratio: 0.100 (no target)\n"
              "verdict: missed 3 of 5 targets: b ratio, c per receiver, e\n");
    EXPECT_EQ(verdict.exitCode(), 1);
}

// A ceiling is met at or below its limit, unrounded, so that a fraction of
// an allocation above a limit of 0 is a miss and not a 0.
TEST(TargetVerdictTest, CeilingsAreMetAtOrBelowTheirLimit)
{
    TargetVerdict verdict;
    std::ostringstream out;
    verdict.ceiling(out, "a allocations", 0, "allocations", 0);
    verdict.ceiling(out, "b allocations", 0.25, "allocations", 0);
    verdict.ceiling(out, "c copies", 2, "copies", 2);
    verdict.ceiling(out, "d copies", std::nan(""), "copies", 2);
    verdict.printVerdict(out);
    EXPECT_EQ(out.str(),
              "a allocations: 0 allocations (at most 0)\n"
              "b allocations: 0.25 allocations (at most 0)\n"
              "c copies: 2 copies (at most 2)\n"
              "d copies: FAILED: no finite figure\n"
              "verdict: missed 2 of 4 targets: b allocations, d copies\n");
    EXPECT_EQ(verdict.exitCode(), 1);
}

} // namespace
