#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace platform {

Thread::~Thread()
{
    if (isCurrent()) {
        // The std::thread would end the process anyway (a joinable thread
        // destroyed), without saying why; checked in every build for that.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::fprintf(stderr,
                     "platform::Thread: the body of thread \"%s\" destroys its own Thread; its "
                     "owner must stop and join it from another thread\n",
                     name);
        std::abort();
    }
    join();
}

int Thread::niceForPriority(int priority)
{
    // Five nice steps per step of the stack's scale, so "above normal" (1)
    // and "highest" (2) stay apart and "time critical" (15) hits the top.
    return std::clamp(-5 * priority, -20, 19);
}

bool Thread::start(std::function<void()> body, int priority, const std::string &name, Wakeups wakeups)
{
    if (m_thread.joinable())
        return false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_finished = false;
    }
    try {
        m_thread = std::thread(&Thread::run, this, std::move(body), priority, name, wakeups);
    } catch (const std::system_error &) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_finished = true;
        return false;
    }
    m_id.store(m_thread.get_id(), std::memory_order_release);
    return true;
}

void Thread::run(const std::function<void()> &body, int priority, const std::string &name, Wakeups wakeups)
{
    // Also stored by start(), which may not have got there yet when the
    // body first asks whether it is on its own thread.
    m_id.store(std::this_thread::get_id(), std::memory_order_release);
    if (!name.empty())
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    if (priority != 0) {
        // Linux keeps a nice value per thread, addressed by its kernel id.
        // A refusal (EPERM when raising) is not worth failing the start.
        const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
        (void)::setpriority(PRIO_PROCESS, tid, niceForPriority(priority));
    }
    if (wakeups == Wakeups::Queue) {
        // Keeps the nice value set above; needs no privileges.
        const sched_param param{};
        (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    }
    body();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_finished = true;
    }
    m_finishedChanged.notify_all();
}

bool Thread::joinFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    return m_finishedChanged.wait_for(guard, timeout, [this] { return m_finished; });
}

void Thread::join()
{
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
        return;
    m_thread.join();
    m_id.store(std::thread::id(), std::memory_order_release);
}

bool Thread::joinable() const
{
    return m_thread.joinable();
}

bool Thread::isCurrent() const
{
    return m_id.load(std::memory_order_acquire) == std::this_thread::get_id();
}

} // namespace platform
