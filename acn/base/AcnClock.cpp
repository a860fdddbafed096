#include "acn/base/AcnClock.h"

#include "platform/MillisecondClock.h"

std::uint32_t GetClockMs()
{
    return platform::MillisecondClock::now();
}

std::uint32_t GetClockMs(std::uint32_t &time)
{
    time = platform::MillisecondClock::now();
    return time;
}

bool BeginClockResolution()
{
    return platform::MillisecondClock::beginResolution();
}

void EndClockResolution()
{
    platform::MillisecondClock::endResolution();
}
