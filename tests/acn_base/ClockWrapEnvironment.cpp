#include "ClockWrapEnvironment.h"

#include "platform/MillisecondClock.h"

#include <gtest/gtest.h>

namespace {

class ClockWrapEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { platform::MillisecondClock::startAt(acntest::kClockStartMs); }
};

// Registered from a static initialiser because gtest_main owns main().
::testing::Environment *const g_clockWrap =
    ::testing::AddGlobalTestEnvironment(new ClockWrapEnvironment);

} // namespace
