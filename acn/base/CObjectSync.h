#pragma once

#include "acn/base/CReadWriteLock.h"
#include "acn/base/LockRank.h"
#include "platform/Event.h"
#include "platform/SpinLock.h"
#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

// Base of every threaded object of the stack: one worker thread that takes
// posted items from a queue and hands each exactly once to the derived
// class, to ProcessItem or (when the worker is stopping or the lock cannot
// be had) to DiscardItem. Callbacks that arrive on a foreign thread are
// copied into a pooled item and posted here, so an object sees its events on
// its own thread.
//
// A derived class must run Shutdown in its destructor, while its
// ProcessItem and DiscardItem still exist.
class CObjectSync
{
public:
    static constexpr std::size_t kInitialBatchCapacity = 200;
    static constexpr std::chrono::milliseconds kStopWarningTime{5000};

    CObjectSync();
    // Finding the worker still running is a bug of the derived class: debug
    // builds assert; otherwise the worker is ended without further item
    // calls, as the derived part is already gone.
    virtual ~CObjectSync();
    CObjectSync(const CObjectSync &) = delete;
    CObjectSync &operator=(const CObjectSync &) = delete;

    // Starts the worker; true and no change when it already runs. useLock
    // makes the lock (kept until the destructor, so a later Start reuses
    // it) and has the worker take it exclusively, with lockTimeoutMs
    // (negative: no limit), around each item (perItem) or each batch.
    // priority: 0 normal, positive more urgent, negative less.
    bool Start(bool useLock, bool perItem, std::int32_t priority, std::int32_t lockTimeoutMs = -1);

    // Queues item for the worker. False when it is not running: the item
    // then still belongs to the caller. A Post racing Stop is either refused
    // or queued for Shutdown, never lost.
    bool Post(void *item);

    // Items waiting in the queue; 0 when stopped.
    std::int32_t GetQueueLength();

    // Ends the worker. It finishes the item in hand, discards the rest of its
    // batch and leaves the queue for Shutdown. Called on the worker itself
    // (from an item), it only marks the stop and returns; the owner's
    // Shutdown or destructor waits for the thread. A worker that has not
    // ended after kStopWarningTime gets a warning on stderr and is waited
    // for still: it may hold a lock or use this object.
    void Stop();

    // Stop, then DiscardItem for every queued item, front first, on the
    // calling thread. The lock stays.
    void Shutdown();

    // True from construction or Stop until the next Start.
    bool IsStopped() const;

    // The lock made by Start(useLock = true), or null; the front class takes
    // it around its own operations.
    CReadWriteLock *GetLock() const;

    // Test seams: how long Stop waits before it warns, and the worker's
    // current batch capacity.
    void SetStopWarningTimeForTesting(std::chrono::milliseconds waitBeforeWarning);
    std::size_t GetBatchCapacityForTesting() const;

protected:
    virtual void ProcessItem(void *item) = 0;
    virtual void DiscardItem(void *item) = 0;

    // The worker's thread name from the next Start (15 characters shown).
    void SetWorkerName(const std::string &name);
    // The lock's place in the stack's lock order; set before Start.
    void SetLockRank(LockRank::Rank rank) { m_lockRank = rank; }

private:
    void WorkerMain();
    void HandleBatch(void *const *items, std::size_t count);
    void MarkStopped();
    void WaitForWorker();
    void DiscardQueued();

    // Every Post writes the queue's lock and ends, so they get cache lines
    // of their own: the worker reads this object's vtable and its settings
    // below once per item, and had they shared a line with the queue, each
    // item would have moved that line between the worker's CPU and the
    // producers' twice.
    static constexpr std::size_t kCacheLine = 64;

    // Guards the queue and the stopped flag together, which is what keeps
    // Post and Stop from losing an item between them. Held only to append
    // or to move a batch out, by every producer at once: it spins rather
    // than sleeps.
    alignas(kCacheLine) LockRank::Ranked<platform::SpinLock, LockRank::kWorkQueue> m_queueLock;
    std::deque<void *> m_queue;
    // Set by the post that ends the queue's emptiness, so beside the queue.
    platform::Event m_wake{true};

    // Read by the worker between items and written only at Start, Stop and
    // destruction, so these lines stay in every reader's cache. m_stopped
    // is written under m_queueLock but read without it too.
    alignas(kCacheLine) std::atomic<bool> m_stopped{true};
    std::atomic<bool> m_dropItems{false};
    std::unique_ptr<CReadWriteLock> m_lock;
    LockRank::Rank m_lockRank = LockRank::kNone;
    bool m_useLock = false;
    bool m_perItem = false;
    std::int32_t m_priority = 0;
    std::int32_t m_lockTimeoutMs = -1;
    std::atomic<std::size_t> m_batchCapacity{kInitialBatchCapacity};

    // Serialises Start, Stop and Shutdown callers so only one of them
    // launches or joins the thread at a time. Never taken by the worker.
    LockRank::Ranked<std::mutex, LockRank::kWorkerControl> m_controlMutex;
    platform::Thread m_thread;
    std::string m_workerName = "acn-worker";
    std::chrono::milliseconds m_stopWarningTime{kStopWarningTime};
};
