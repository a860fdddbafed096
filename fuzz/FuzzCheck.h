#pragma once

// Free of Qt and of the project's libraries, so that any target can take it.

#include <cstdio>
#include <cstdlib>

// A failed check aborts, which libFuzzer reports as a crash with the input
// that caused it; assert() would vanish in a build with NDEBUG.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
