#pragma once

#include "platform/MonotonicClock.h"

#include <cstdint>

namespace platform {

// The control-network stack's time base: a 32-bit millisecond counter that
// wraps about every 49.7 days, read from the same steady clock as the rest of
// the program. Callers compare two readings only through their signed
// difference, so a process-wide offset can move the wrap close to start-up
// and let tests cross it with real time-outs.
class MillisecondClock
{
public:
    // Low 32 bits of the source's milliseconds, plus the offset.
    static std::uint32_t now();

    // Shifts every later reading; the offset is added modulo 2^32.
    static void setOffset(std::uint32_t offsetMs);
    static std::uint32_t offset();
    // Chooses the offset so that now() reads valueMs at this moment.
    static void startAt(std::uint32_t valueMs);

    // Reads time from clock instead of the system's steady clock (nullptr
    // restores it). The clock must outlive its use; returns the previous one.
    static const MonotonicClock *setSource(const MonotonicClock *clock);

    // Stand-in for the 1 ms timer resolution requests: Linux timers already
    // have it, so only the balance of requests is kept, for checks at
    // teardown. begin always succeeds; an end without a begin is ignored.
    static bool beginResolution();
    static void endResolution();
    static int resolutionHolders();
};

} // namespace platform
