#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Polls cond every millisecond until it holds or timeout passes; returns the
// last value of cond. Needs neither Qt nor an event loop, so tests of the
// Qt-free libraries (run under ThreadSanitizer) use it instead of waitUntil.
template <typename Cond>
bool pollUntil(Cond &&cond, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testsupport
