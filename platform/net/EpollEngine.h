#pragma once

#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::net {

// A set of threads waiting on one epoll instance. Every registration is
// one-shot: after a readiness report the descriptor stays quiet until its
// owner re-arms it, so at most one thread works on a descriptor at a time
// and that thread may read it as long as it likes without another thread
// taking datagrams out of order.
//
// A registration carries a 64-bit token that the owner chooses; the engine
// hands it back untouched. Tokens whose low 32 bits are all ones are the
// engine's own and must not be registered.
class EpollEngine
{
public:
    // Called on an engine thread for each readiness report. Returns the
    // report it took with TakeOtherReport, if any, which this thread then
    // handles next.
    using ReadyHandler = std::function<std::optional<std::uint64_t>(std::uint64_t token)>;
    using Task = std::function<void()>;

    EpollEngine();
    // Stops and joins the threads that still run.
    ~EpollEngine();
    EpollEngine(const EpollEngine &) = delete;
    EpollEngine &operator=(const EpollEngine &) = delete;

    // Makes the epoll instance and threadCount threads (0 is allowed: then
    // nothing waits and the owner drives its descriptors itself). Threads are
    // named namePrefix plus their number. False when the instance or the
    // first thread cannot be made; the threads that did start keep running
    // until Stop. wakeups: see platform::Thread::Wakeups.
    bool Start(unsigned threadCount, int priority, const char *namePrefix, ReadyHandler onReady,
               platform::Thread::Wakeups wakeups = platform::Thread::Wakeups::Preempt);

    // EPOLLIN, one-shot. 0 or the errno of epoll_ctl.
    int Add(int fd, std::uint64_t token);
    // Arms a registered descriptor again for one report.
    int Rearm(int fd, std::uint64_t token);
    // The descriptor reports nothing more; a thread that already took a
    // report for it still runs its handler, so owners check the token.
    int Remove(int fd);

    // What TakeOtherReport found.
    enum class OtherReport
    {
        // One report of another descriptor was taken into token: the
        // handler re-arms its own descriptor, leaving it to whichever thread
        // is free, and returns token for this thread to handle next.
        Taken,
        // Nothing else waits: the handler may go on with its descriptor as
        // though woken for it afresh, which spares the re-arm and the
        // wake-up of another thread on another processor while the
        // descriptor's queue fills.
        NoneReady,
        // The epoll instance could not be asked; the handler re-arms.
        Unknown,
    };

    // For a handler on one of this engine's threads that stopped at its own
    // limit with its descriptor still readable: takes, without waiting, one
    // report of whatever else is ready. A taken report is gone from epoll,
    // so the handler must hand it back to the engine by returning it.
    OtherReport TakeOtherReport(std::uint64_t &token);

    // For a handler that keeps its descriptor unarmed and waits on it
    // itself: true when fd turns readable within timeout, false when the
    // time runs out, the engine is told to stop, or fd cannot be waited on.
    bool WaitReadable(int fd, std::chrono::milliseconds timeout) const;
    // Whether a thread waits in epoll right now, free to take a report; a
    // handler that waits on its own descriptor asks first, so that the
    // other descriptors are not left without a thread.
    bool HasIdleThread() const { return m_idle.load(std::memory_order_relaxed) > 0; }

    // Runs task on one engine thread, soon. Work that must not run on the
    // caller's thread (closing a socket from inside a send that may itself
    // run under the owner's lock) goes here. Tasks still queued at Stop are
    // dropped; false when the engine is not running.
    bool Post(Task task);
    // Runs the queued tasks on the calling thread; for an engine started
    // without threads, whose owner drives it.
    void RunQueuedTasks();

    // Tells every thread to end once its current handler returns. The
    // threads are not joined here.
    void Stop();
    // Waits up to timeout in all for the threads to end; returns how many
    // were still running when the time was up.
    unsigned WaitStopped(std::chrono::milliseconds timeout);
    // Waits without limit for every thread and closes the epoll instance;
    // the engine may then be started again.
    void Join();

    bool IsRunning() const;
    unsigned ThreadCount() const { return static_cast<unsigned>(m_threads.size()); }

private:
    static constexpr std::uint64_t kStopToken = 0x00000000FFFFFFFFull;
    static constexpr std::uint64_t kTaskToken = 0x00000001FFFFFFFFull;

    void Run();
    // Task reports run the queued tasks; the rest go to the handler, whose
    // kept report is returned.
    std::optional<std::uint64_t> Dispatch(std::uint64_t token);
    void CloseDescriptors();

    int m_epollFd = -1;
    // Written once by Stop and never read, so it stays readable and every
    // thread's epoll_wait reports it (level-triggered, not one-shot).
    int m_stopFd = -1;
    // Counts posted tasks; one-shot, re-armed by the thread that ran them.
    int m_taskFd = -1;
    ReadyHandler m_onReady;
    std::vector<std::unique_ptr<platform::Thread>> m_threads;

    // Threads inside epoll_wait for a report.
    std::atomic<unsigned> m_idle{0};

    mutable std::mutex m_taskMutex;
    std::deque<Task> m_tasks;
    bool m_accepting = false;
};

// data.u64 of a registration: the owner's handle in the low word and a
// generation that tells a reused handle from its predecessor in the high.
inline std::uint64_t MakeToken(std::uint32_t handle, std::uint32_t generation)
{
    return static_cast<std::uint64_t>(handle) | (static_cast<std::uint64_t>(generation) << 32);
}
inline std::uint32_t TokenHandle(std::uint64_t token) { return static_cast<std::uint32_t>(token); }
inline std::uint32_t TokenGeneration(std::uint64_t token) { return static_cast<std::uint32_t>(token >> 32); }

} // namespace platform::net
