#pragma once

#include <gtest/gtest.h>

// The Qt-free twin of tests/common/TestSupport.h's skip, for tests of the
// stack's libraries (which must not link Qt, so they can run under
// ThreadSanitizer).
namespace stacktest {

// True when CI=true: there every fixture the tests need is expected to work.
bool runningUnderCi();

} // namespace stacktest

// Skips the test with reason, except under CI where a skip would hide that
// the test never ran, so it fails instead.
#define VESK_STACK_SKIP_OR_FAIL(reason)                                                            \
    do {                                                                                           \
        if (::stacktest::runningUnderCi()) {                                                       \
            GTEST_FAIL() << "cannot run under CI: " << (reason);                                   \
        }                                                                                          \
        GTEST_SKIP() << (reason);                                                                  \
    } while (0)
