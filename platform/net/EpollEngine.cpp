#include "platform/net/EpollEngine.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::net {

namespace {

int Control(int epollFd, int op, int fd, std::uint32_t events, std::uint64_t token)
{
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    return ::epoll_ctl(epollFd, op, fd, &event) == 0 ? 0 : errno;
}

} // namespace

EpollEngine::EpollEngine() = default;

EpollEngine::~EpollEngine()
{
    Stop();
    Join();
}

bool EpollEngine::Start(unsigned threadCount, int priority, const char *namePrefix, ReadyHandler onReady,
                        platform::Thread::Wakeups wakeups)
{
    if (m_epollFd >= 0)
        return false;
    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_taskFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epollFd < 0 || m_stopFd < 0 || m_taskFd < 0
        || Control(m_epollFd, EPOLL_CTL_ADD, m_stopFd, EPOLLIN, kStopToken) != 0
        || Control(m_epollFd, EPOLL_CTL_ADD, m_taskFd, EPOLLIN | EPOLLONESHOT, kTaskToken) != 0) {
        CloseDescriptors();
        return false;
    }
    m_onReady = std::move(onReady);
    {
        std::lock_guard<std::mutex> guard(m_taskMutex);
        m_accepting = true;
    }
    for (unsigned i = 0; i < threadCount; ++i) {
        auto thread = std::make_unique<platform::Thread>();
        const std::string name = std::string(namePrefix ? namePrefix : "epoll-") + std::to_string(i);
        if (!thread->start([this] { Run(); }, priority, name, wakeups))
            break;
        m_threads.push_back(std::move(thread));
    }
    return threadCount == 0 || !m_threads.empty();
}

int EpollEngine::Add(int fd, std::uint64_t token)
{
    return Control(m_epollFd, EPOLL_CTL_ADD, fd, EPOLLIN | EPOLLONESHOT, token);
}

int EpollEngine::Rearm(int fd, std::uint64_t token)
{
    return Control(m_epollFd, EPOLL_CTL_MOD, fd, EPOLLIN | EPOLLONESHOT, token);
}

int EpollEngine::Remove(int fd)
{
    return ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr) == 0 ? 0 : errno;
}

EpollEngine::OtherReport EpollEngine::TakeOtherReport(std::uint64_t &token)
{
    epoll_event event{};
    int count;
    do {
        count = ::epoll_wait(m_epollFd, &event, 1, 0);
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        return OtherReport::Unknown;
    if (count == 0)
        return OtherReport::NoneReady;
    token = event.data.u64;
    return OtherReport::Taken;
}

bool EpollEngine::WaitReadable(int fd, std::chrono::milliseconds timeout) const
{
    // The stop descriptor stays readable once written, so a waiting handler
    // ends its wait as soon as Stop is called.
    pollfd entries[2] = {{fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(entries, 2, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && entries[1].revents == 0 && (entries[0].revents & POLLNVAL) == 0
           && entries[0].revents != 0;
}

bool EpollEngine::Post(Task task)
{
    {
        std::lock_guard<std::mutex> guard(m_taskMutex);
        if (!m_accepting)
            return false;
        m_tasks.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    // Only a counter overflow could refuse this, and then a wake-up is
    // pending anyway.
    (void)!::write(m_taskFd, &one, sizeof one);
    return true;
}

void EpollEngine::RunQueuedTasks()
{
    std::deque<Task> batch;
    {
        std::lock_guard<std::mutex> guard(m_taskMutex);
        batch.swap(m_tasks);
    }
    for (Task &task : batch)
        task();
}

void EpollEngine::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_taskMutex);
        m_accepting = false;
        m_tasks.clear();
    }
    if (m_stopFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(m_stopFd, &one, sizeof one);
    }
}

unsigned EpollEngine::WaitStopped(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    unsigned late = 0;
    for (const auto &thread : m_threads) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!thread->joinFor(std::max(left, std::chrono::milliseconds(0))))
            ++late;
    }
    return late;
}

void EpollEngine::Join()
{
    for (const auto &thread : m_threads)
        thread->join();
    m_threads.clear();
    {
        std::lock_guard<std::mutex> guard(m_taskMutex);
        m_tasks.clear();
    }
    CloseDescriptors();
    m_onReady = nullptr;
}

bool EpollEngine::IsRunning() const
{
    std::lock_guard<std::mutex> guard(m_taskMutex);
    return m_accepting;
}

void EpollEngine::Run()
{
    std::optional<std::uint64_t> kept;
    for (;;) {
        std::uint64_t token = 0;
        if (kept) {
            token = *kept;
            kept.reset();
        } else {
            epoll_event event{};
            m_idle.fetch_add(1, std::memory_order_relaxed);
            const int count = ::epoll_wait(m_epollFd, &event, 1, -1);
            m_idle.fetch_sub(1, std::memory_order_relaxed);
            if (count < 0 && errno == EINTR)
                continue;
            // Only a closed or broken epoll instance fails otherwise; nothing
            // more can be waited for.
            if (count < 0)
                break;
            if (count == 0)
                continue;
            token = event.data.u64;
        }
        if (token == kStopToken)
            break;
        kept = Dispatch(token);
    }
}

std::optional<std::uint64_t> EpollEngine::Dispatch(std::uint64_t token)
{
    if (token == kTaskToken) {
        std::uint64_t posted = 0;
        (void)!::read(m_taskFd, &posted, sizeof posted);
        // Armed again before the tasks run, so another thread takes what is
        // posted meanwhile.
        Control(m_epollFd, EPOLL_CTL_MOD, m_taskFd, EPOLLIN | EPOLLONESHOT, kTaskToken);
        RunQueuedTasks();
        return std::nullopt;
    }
    return m_onReady(token);
}

void EpollEngine::CloseDescriptors()
{
    for (int *fd : {&m_epollFd, &m_stopFd, &m_taskFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

} // namespace platform::net
