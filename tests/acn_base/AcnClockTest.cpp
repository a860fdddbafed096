#include "ClockWrapEnvironment.h"
#include "common/PollUntil.h"

#include "acn/base/AcnClock.h"
#include "platform/MillisecondClock.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Puts the process-wide offset back, so no later test inherits a moved wrap.
class OffsetGuard
{
public:
    OffsetGuard() : m_saved(platform::MillisecondClock::offset()) {}
    ~OffsetGuard() { platform::MillisecondClock::setOffset(m_saved); }

private:
    std::uint32_t m_saved;
};

class SourceGuard
{
public:
    explicit SourceGuard(const platform::MonotonicClock &clock)
        : m_saved(platform::MillisecondClock::setSource(&clock))
    {}
    ~SourceGuard() { platform::MillisecondClock::setSource(m_saved); }

private:
    const platform::MonotonicClock *m_saved;
};

bool Reached(std::uint32_t deadline)
{
    return ClockDiff(GetClockMs(), deadline) >= 0;
}

TEST(ClockDiff, IsTheSignedDifferenceAcrossTheWrap)
{
    EXPECT_EQ(ClockDiff(0x00000005, 0xFFFFFFFB), 10);
    EXPECT_EQ(ClockDiff(0xFFFFFFFB, 0x00000005), -10);
    EXPECT_EQ(ClockDiff(7, 7), 0);
    EXPECT_EQ(ClockDiff(0x7FFFFFFF, 0), 0x7FFFFFFF);
    EXPECT_LT(ClockDiff(0x80000000, 0), 0) << "half the range apart counts as earlier";
}

TEST(AcnClock, TestBinaryStartsShortlyBeforeTheWrap)
{
    const std::int32_t sinceStart = ClockDiff(GetClockMs(), acntest::kClockStartMs);
    EXPECT_GE(sinceStart, 0);
    EXPECT_LT(sinceStart, 10 * 60 * 1000) << "the offset of the test environment is not in effect";
}

TEST(AcnClock, GetClockMsStoresWhatItReturns)
{
    platform::ManualClock manual;
    SourceGuard source(manual);
    std::uint32_t stored = 0;
    const std::uint32_t returned = GetClockMs(stored);
    EXPECT_EQ(stored, returned);
    EXPECT_EQ(GetClockMs(), returned) << "a manual source does not move by itself";
}

TEST(AcnClock, FollowsAManualSourceAcrossTheWrap)
{
    platform::ManualClock manual;
    SourceGuard source(manual);
    OffsetGuard offset;
    platform::MillisecondClock::startAt(0xFFFFFFFB);
    ASSERT_EQ(GetClockMs(), 0xFFFFFFFBu);

    const std::uint32_t deadline = GetClockMs() + 10;
    EXPECT_EQ(deadline, 5u);
    EXPECT_FALSE(Reached(deadline));
    manual.advance(9ms);
    EXPECT_FALSE(Reached(deadline)) << "9 ms after, at " << GetClockMs();
    manual.advance(1ms);
    EXPECT_TRUE(Reached(deadline));
    EXPECT_EQ(GetClockMs(), 5u);
    // Sub-millisecond steps do not count until they add up.
    manual.advance(999us);
    EXPECT_EQ(GetClockMs(), 5u);
}

TEST(AcnClock, RealDeadlineAcrossTheWrapTakesItsTime)
{
    OffsetGuard offset;
    // Whole milliseconds of the same steady clock the counter reads, so the
    // check below compares like with like.
    const auto steadyMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   platform::MonotonicClock::system().now().time_since_epoch())
            .count();
    };
    const auto startMs = steadyMs();
    platform::MillisecondClock::startAt(0xFFFFFFFB);
    const std::uint32_t deadline = GetClockMs() + 10;

    const bool reachedAtOnce = Reached(deadline);
    EXPECT_TRUE(!reachedAtOnce || steadyMs() - startMs >= 10) << "deadline reached at once";

    ASSERT_TRUE(testsupport::pollUntil([&] { return Reached(deadline); }, 5s))
        << "not reached within 5 s; counter at " << GetClockMs();
    EXPECT_GE(steadyMs() - startMs, 10);
    EXPECT_LT(GetClockMs(), 0xFFFFFFFBu) << "the counter should have wrapped";
}

TEST(AcnClock, ResolutionRequestsBalance)
{
    const int before = platform::MillisecondClock::resolutionHolders();
    EXPECT_TRUE(BeginClockResolution());
    EXPECT_TRUE(BeginClockResolution());
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), before + 2);
    EndClockResolution();
    EndClockResolution();
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), before);
}

TEST(AcnClock, UnmatchedEndIsIgnored)
{
    while (platform::MillisecondClock::resolutionHolders() > 0)
        EndClockResolution();
    EndClockResolution();
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), 0);
    EXPECT_TRUE(BeginClockResolution());
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), 1);
    EndClockResolution();
}

} // namespace
