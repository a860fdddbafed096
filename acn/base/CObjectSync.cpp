#include "acn/base/CObjectSync.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <new>
#include <vector>

CObjectSync::CObjectSync() = default;

CObjectSync::~CObjectSync()
{
    if (!m_thread.joinable())
        return;
    assert(!"CObjectSync destroyed with its worker running: the derived destructor must Shutdown");
    // The derived part is gone, so the worker must not call into it again;
    // what is still queued is left to the derived class's leak.
    m_dropItems.store(true, std::memory_order_release);
    MarkStopped();
    m_thread.join();
}

bool CObjectSync::Start(bool useLock, bool perItem, std::int32_t priority, std::int32_t lockTimeoutMs)
{
    if (m_thread.isCurrent())
        return !IsStopped();
    std::lock_guard control(m_controlMutex);
    if (!IsStopped())
        return true;
    // A worker that stopped itself has not been waited for yet.
    WaitForWorker();

    if (useLock && !m_lock) {
        m_lock.reset(new (std::nothrow) CReadWriteLock(m_lockRank));
        if (!m_lock)
            return false;
    }
    m_useLock = useLock;
    m_perItem = perItem;
    m_priority = priority;
    m_lockTimeoutMs = lockTimeoutMs;
    m_batchCapacity.store(kInitialBatchCapacity, std::memory_order_relaxed);
    {
        std::lock_guard guard(m_queueLock);
        m_stopped.store(false, std::memory_order_release);
    }
    // Items left queued by an earlier Stop are picked up at once.
    m_wake.set();
    if (!m_thread.start([this] { WorkerMain(); }, m_priority, m_workerName)) {
        MarkStopped();
        DiscardQueued();
        return false;
    }
    return true;
}

bool CObjectSync::Post(void *item)
{
    bool wasEmpty;
    {
        std::lock_guard guard(m_queueLock);
        if (m_stopped.load(std::memory_order_relaxed))
            return false;
        wasEmpty = m_queue.empty();
        m_queue.push_back(item);
    }
    // The worker waits only after it found the queue empty under the mutex,
    // so only the post that ends that emptiness needs to wake it; under load
    // the others skip the event.
    if (wasEmpty)
        m_wake.set();
    return true;
}

std::int32_t CObjectSync::GetQueueLength()
{
    std::lock_guard guard(m_queueLock);
    if (m_stopped.load(std::memory_order_relaxed))
        return 0;
    return static_cast<std::int32_t>(m_queue.size());
}

void CObjectSync::Stop()
{
    MarkStopped();
    // The worker cannot wait for itself; its owner joins it later.
    if (m_thread.isCurrent())
        return;
    std::lock_guard control(m_controlMutex);
    WaitForWorker();
}

void CObjectSync::Shutdown()
{
    if (m_thread.isCurrent()) {
        MarkStopped();
        DiscardQueued();
        return;
    }
    std::lock_guard control(m_controlMutex);
    MarkStopped();
    WaitForWorker();
    DiscardQueued();
}

bool CObjectSync::IsStopped() const
{
    return m_stopped.load(std::memory_order_acquire);
}

CReadWriteLock *CObjectSync::GetLock() const
{
    return m_lock.get();
}

void CObjectSync::SetStopWarningTimeForTesting(std::chrono::milliseconds waitBeforeWarning)
{
    std::lock_guard control(m_controlMutex);
    m_stopWarningTime = waitBeforeWarning;
}

std::size_t CObjectSync::GetBatchCapacityForTesting() const
{
    return m_batchCapacity.load(std::memory_order_relaxed);
}

void CObjectSync::SetWorkerName(const std::string &name)
{
    std::lock_guard control(m_controlMutex);
    m_workerName = name;
}

void CObjectSync::MarkStopped()
{
    {
        std::lock_guard guard(m_queueLock);
        m_stopped.store(true, std::memory_order_release);
    }
    m_wake.set();
}

void CObjectSync::WaitForWorker()
{
    if (!m_thread.joinable())
        return;
    if (!m_thread.joinFor(m_stopWarningTime)) {
        std::fprintf(stderr,
                     "CObjectSync: worker \"%s\" has not ended %lld ms after Stop; still waiting for it\n",
                     m_workerName.c_str(), static_cast<long long>(m_stopWarningTime.count()));
        std::fflush(stderr);
    }
    m_thread.join();
}

void CObjectSync::DiscardQueued()
{
    std::deque<void *> left;
    {
        std::lock_guard guard(m_queueLock);
        left.swap(m_queue);
    }
    for (void *item : left)
        DiscardItem(item);
}

void CObjectSync::WorkerMain()
{
    std::vector<void *> batch;
    std::size_t capacity = kInitialBatchCapacity;
    batch.reserve(capacity);
    while (!m_stopped.load(std::memory_order_acquire)) {
        batch.clear();
        {
            std::lock_guard guard(m_queueLock);
            const std::size_t count = std::min(capacity, m_queue.size());
            const auto end = m_queue.begin() + static_cast<std::ptrdiff_t>(count);
            batch.assign(m_queue.begin(), end);
            m_queue.erase(m_queue.begin(), end);
        }
        if (batch.empty()) {
            m_wake.wait();
            continue;
        }
        HandleBatch(batch.data(), batch.size());
        // A full batch means the queue is outrunning us: take more per turn
        // so the queue mutex is taken less often under load.
        if (batch.size() == capacity) {
            capacity *= 2;
            batch.reserve(capacity);
            m_batchCapacity.store(capacity, std::memory_order_relaxed);
        }
    }
}

void CObjectSync::HandleBatch(void *const *items, std::size_t count)
{
    CReadWriteLock *lock = m_useLock ? m_lock.get() : nullptr;
    const auto stopped = [this] { return m_stopped.load(std::memory_order_acquire); };
    const auto dropped = [this] { return m_dropItems.load(std::memory_order_acquire); };

    if (m_perItem) {
        for (std::size_t i = 0; i < count && !dropped(); ++i) {
            if (stopped() || (lock && !lock->WriteLock(m_lockTimeoutMs))) {
                DiscardItem(items[i]);
                continue;
            }
            ProcessItem(items[i]);
            if (lock)
                lock->WriteUnlock();
        }
        return;
    }

    const bool locked = lock && lock->WriteLock(m_lockTimeoutMs);
    if (lock && !locked) {
        for (std::size_t i = 0; i < count && !dropped(); ++i)
            DiscardItem(items[i]);
        return;
    }
    for (std::size_t i = 0; i < count && !dropped(); ++i) {
        if (stopped())
            DiscardItem(items[i]);
        else
            ProcessItem(items[i]);
    }
    if (locked)
        lock->WriteUnlock();
}
