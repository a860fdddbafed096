#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// Ends the test process when a stress test has not finished in time: a
// deadlocked thread cannot be joined, so failing by returning would hang.
class StressWatchdog
{
public:
    StressWatchdog(const char *what, std::chrono::seconds limit)
        : m_thread([this, what, limit] {
              std::unique_lock<std::mutex> guard(m_mutex);
              if (!m_finishedChanged.wait_for(guard, limit, [this] { return m_finished; })) {
                  std::fprintf(stderr, "%s: not finished after %lld s, deadlocked\n", what,
                               static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  std::abort();
              }
          })
    {
    }

    ~StressWatchdog()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_finished = true;
        }
        m_finishedChanged.notify_all();
        m_thread.join();
    }

    StressWatchdog(const StressWatchdog &) = delete;
    StressWatchdog &operator=(const StressWatchdog &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_finishedChanged;
    bool m_finished = false;
    std::thread m_thread;
};
