#pragma once

#include <cstdint>

namespace acntest {

// Every acn/base test binary that links ClockWrapEnvironment.cpp starts the
// stack's millisecond counter here, 30 s before it wraps, so that the
// time-outs its tests wait for cross the wrap.
constexpr std::uint32_t kClockStartMs = 0xFFFFFFFFu - 30000u + 1u;

} // namespace acntest
