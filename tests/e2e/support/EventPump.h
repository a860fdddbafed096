#pragma once

#include <chrono>
#include <functional>

namespace e2e {

// Runs the calling thread's event loop until cond holds or timeout passes,
// and returns the last value of cond. Sockets and the server process are
// read while it runs, so arrival times are taken when the data arrives, not
// when a test happens to look.
bool pumpUntil(const std::function<bool()> &cond, std::chrono::milliseconds timeout);

// Runs the event loop for the whole period: only for checks that something
// does not happen within a window, where no event can end the wait.
void pumpFor(std::chrono::milliseconds period);

} // namespace e2e
