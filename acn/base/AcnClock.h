#pragma once

#include <cstdint>

// The stack's millisecond clock. Readings wrap about every 49.7 days, so two
// of them are compared only through ClockDiff: a deadline d is reached when
// ClockDiff(GetClockMs(), d) >= 0, which stays right across the wrap while
// the two lie less than about 24.8 days apart.

std::uint32_t GetClockMs();
// Stores the reading in time as well, and returns it.
std::uint32_t GetClockMs(std::uint32_t &time);

// Positive when a is later than b.
constexpr std::int32_t ClockDiff(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::int32_t>(a - b);
}

// Held while timers must fire to the millisecond. Every Begin needs one End;
// Begin always succeeds.
bool BeginClockResolution();
void EndClockResolution();
