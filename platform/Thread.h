#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// One worker thread with a single owner that waits for it to end. The
// thread is never detached and never cancelled: an object that a thread
// still uses must not be freed, so the owner may give up waiting for a
// while (joinFor) but always ends with join().
class Thread
{
public:
    // What the thread's wake-ups do to the thread running on its processor.
    // Preempt (the scheduler's default) takes the processor at once. Queue
    // (SCHED_BATCH) waits until that thread sleeps or its slice ends, so a
    // thread woken for many small pieces of work takes them a batch at a
    // time instead of forcing two switches for each; on an idle processor
    // it runs at once either way.
    enum class Wakeups
    {
        Preempt,
        Queue,
    };

    Thread() = default;
    // Joins a thread that is still running rather than leave it orphaned.
    // A body that destroys its own Thread cannot be joined by anyone: that
    // stops the process with a message naming the thread.
    ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Runs body on a new thread. priority uses the stack's scale (0 normal,
    // positive more urgent, negative less); anything but 0 becomes a best
    // effort nice value for that thread alone, and a refusal (raising needs
    // privileges) leaves it at normal. name (at most 15 characters shown)
    // is what debuggers and top -H list. wakeups is best effort as well.
    // False when a thread is still attached or none could be created.
    bool start(std::function<void()> body, int priority = 0, const std::string &name = std::string(),
               Wakeups wakeups = Wakeups::Preempt);

    // True once the body has returned (or when no thread runs); waits at
    // most timeout for that. The thread stays attached until join().
    bool joinFor(std::chrono::milliseconds timeout);
    // Waits without limit and detaches the finished thread from this object.
    void join();

    bool joinable() const;
    // True on the thread that start() launched, while it runs.
    bool isCurrent() const;

    // The nice value that a stack priority maps to (0 for 0).
    static int niceForPriority(int priority);

private:
    void run(const std::function<void()> &body, int priority, const std::string &name, Wakeups wakeups);

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_finishedChanged;
    bool m_finished = true;
    std::atomic<std::thread::id> m_id{};
};

} // namespace platform
