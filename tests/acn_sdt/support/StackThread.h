#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// The one thread a stack on real sockets is started and called from. Given
// a namespace it enters it first, so the threads and sockets the stack makes
// later (SDT's worker, session groups, reciprocal channels) stay in that
// network. Between jobs it calls the tick, every period, as the stack's tick
// thread would. Standard C++ only: the real-socket tests (also under
// ThreadSanitizer) and the benchmarks use it.
class StackThread
{
public:
    // An empty ns keeps the caller's namespace; name shows in `top -H`
    // (15 characters at most).
    StackThread(const std::string &name, const std::string &ns,
                std::chrono::milliseconds tickPeriod = std::chrono::milliseconds(100));
    ~StackThread();
    StackThread(const StackThread &) = delete;
    StackThread &operator=(const StackThread &) = delete;

    // Whether the thread got into its namespace; waits (bounded) until it
    // tried. Error() says why not.
    bool WaitEntered();
    std::string Error();

    // Runs job here and waits for it (bounded by timeout); false when the
    // thread is not running or the job did not end in time, in which case
    // the job may still run later and must not refer to the caller's stack.
    bool Call(std::function<void()> job, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Queues job without waiting, for the stack's own threads (which must
    // never block on this one). Dropped once the thread stops.
    void Post(std::function<void()> job);
    // Replaces the tick; null stops it.
    void SetTick(std::function<void()> tick);
    // Runs what is queued, then ends the thread. Idempotent.
    void Stop();

private:
    void Run(const std::string &name, const std::string &ns);

    const std::chrono::milliseconds m_tickPeriod;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::function<void()> m_tick;
    bool m_ready = false;
    bool m_entered = false;
    bool m_stop = false;
    std::string m_error;
    std::thread m_thread;
};
