#include "tests/acn_sdt/support/StackThread.h"

#include "acn_sockets/support/Namespaces.h"

#include <future>
#include <memory>
#include <optional>
#include <pthread.h>

StackThread::StackThread(const std::string &name, const std::string &ns, std::chrono::milliseconds tickPeriod)
    : m_tickPeriod(tickPeriod), m_thread([this, name, ns] { Run(name, ns); })
{
}

StackThread::~StackThread()
{
    Stop();
}

bool StackThread::WaitEntered()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::seconds(10), [this] { return m_ready; });
    return m_entered;
}

std::string StackThread::Error()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

bool StackThread::Call(std::function<void()> job, std::chrono::milliseconds timeout)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_entered || m_stop)
            return false;
        m_jobs.push_back([job = std::move(job), done] {
            job();
            done->set_value();
        });
    }
    m_wake.notify_all();
    return finished.wait_for(timeout) == std::future_status::ready;
}

void StackThread::Post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_entered || m_stop)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

void StackThread::SetTick(std::function<void()> tick)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tick = std::move(tick);
}

void StackThread::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void StackThread::Run(const std::string &name, const std::string &ns)
{
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    std::optional<stacktest::EnterNamespace> inside;
    if (!ns.empty())
        inside.emplace(ns);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ready = true;
        m_entered = !inside || inside->ok();
        m_error = inside ? inside->error() : std::string();
    }
    m_wake.notify_all();
    if (inside && !inside->ok())
        return;
    auto nextTick = std::chrono::steady_clock::now() + m_tickPeriod;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait_until(lock, nextTick, [this] { return m_stop || !m_jobs.empty(); });
        std::deque<std::function<void()>> jobs;
        jobs.swap(m_jobs);
        const bool stop = m_stop;
        std::function<void()> tick;
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextTick && !stop) {
            tick = m_tick;
            // A late tick is not caught up with: the stack's own tick thread
            // would not either.
            nextTick = now + m_tickPeriod;
        }
        lock.unlock();
        for (auto &job : jobs)
            job();
        if (tick)
            tick();
        lock.lock();
        if (stop && m_jobs.empty())
            return;
    }
}
