#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// Standard C++ only, so the tests of the stack's libraries (which must not
// link Qt, to run under ThreadSanitizer) skip the same way as the others.
namespace testsupport {

// True when CI=true: there every fixture the tests need is expected to work.
inline bool runningUnderCi()
{
    const char *ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

} // namespace testsupport

// Skips the test with reason, except under CI where a skip would hide that
// the test never ran, so it fails instead.
#define VESK_SKIP_OR_FAIL(reason)                                                              \
    do {                                                                                       \
        if (::testsupport::runningUnderCi()) {                                                 \
            GTEST_FAIL() << "cannot run under CI: " << (reason);                               \
        }                                                                                      \
        GTEST_SKIP() << (reason);                                                              \
    } while (0)
