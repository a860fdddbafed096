#pragma once

#include "acn_base/StressWatchdog.h"

#include <chrono>
#include <thread>
#include <utility>

namespace testsupport {

// A thread running a call that may block (a read that a close must wake, a
// wait that a set must end), joined when it goes out of scope. A call that
// never returns cannot be joined, and a test that gives up waiting for it
// would hang in the join (or in a std::future's destructor) until ctest's
// timeout kills the process without a word; past `limit` the watchdog ends
// the process instead, naming `what`. The limit covers the whole life of the
// thread, so keep it well below the test's ctest TIMEOUT.
class WatchedThread
{
public:
    template <typename Work>
    WatchedThread(const char *what, std::chrono::seconds limit, Work &&work)
        : m_watchdog(what, limit), m_thread(std::forward<Work>(work))
    {
    }

    ~WatchedThread() { join(); }

    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    WatchedThread(const WatchedThread &) = delete;
    WatchedThread &operator=(const WatchedThread &) = delete;

private:
    // Declared first: it must outlive the join.
    StressWatchdog m_watchdog;
    std::thread m_thread;
};

} // namespace testsupport
