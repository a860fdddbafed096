#include "acn/base/CReadWriteLock.h"

#include "acn/base/AcnClock.h"

#include <cassert>
#include <chrono>
#include <cstdlib>
#include <thread>

#ifndef NDEBUG
#include <cstdio>
#include <unordered_map>
#endif

namespace {

#ifndef NDEBUG
// Shared entries of the calling thread, per lock. Only consulted in debug
// builds, to catch the shared re-entry that deadlocks behind a writer.
thread_local std::unordered_map<const CReadWriteLock *, int> t_sharedEntries;
thread_local bool t_sharedReentryAllowed = false;

void AbortOnSharedReentry(const CReadWriteLock *lock, const char *what)
{
    if (t_sharedReentryAllowed)
        return;
    const auto it = t_sharedEntries.find(lock);
    if (it == t_sharedEntries.end() || it->second == 0)
        return;
    std::fprintf(stderr,
                 "CReadWriteLock %p: %s by a thread that holds a shared entry; "
                 "a waiting writer would deadlock it\n",
                 static_cast<const void *>(lock), what);
    std::abort();
}
#endif

} // namespace

CReadWriteLock::CReadWriteLock(LockRank::Rank rank) : m_rank(rank) {}

CReadWriteLock::~CReadWriteLock() = default;

bool CReadWriteLock::ReadLock()
{
    const bool exclusiveHolder = m_writerSection.heldByCurrentThread();
#ifndef NDEBUG
    if (!exclusiveHolder)
        AbortOnSharedReentry(this, "ReadLock");
#endif
    LockRank::Acquired(m_rank);
    bool entered = !exclusiveHolder && TryEnterShared();
    if (!entered) {
        // A writer holds or waits for the section: wait behind it. An entry
        // over the limit backs out, here as on the fast road, so the limit
        // holds for the readers inside.
        m_writerSection.lock();
        if (m_readers.fetch_add(1, std::memory_order_seq_cst) < kMaxReaders)
            entered = true;
        else
            LeaveShared();
        m_writerSection.unlock();
    }
    if (!entered)
        LockRank::Released(m_rank);
#ifndef NDEBUG
    if (entered)
        ++t_sharedEntries[this];
#else
    (void)exclusiveHolder;
#endif
    return entered;
}

// Readers come in without touching the section while no writer is about,
// so that many readers on many threads do not queue on it one by one. The
// entry and the writer's announcement are a store-then-load pair on each
// side (sequentially consistent): either the writer sees this reader in the
// count and waits for it, or the reader sees the writer and backs out.
bool CReadWriteLock::TryEnterShared()
{
    if (m_hasWriter.load(std::memory_order_acquire))
        return false;
    const std::int32_t before = m_readers.fetch_add(1, std::memory_order_seq_cst);
    if (before < kMaxReaders && !m_hasWriter.load(std::memory_order_seq_cst))
        return true;
    LeaveShared();
    return false;
}

std::int32_t CReadWriteLock::LeaveShared()
{
    // Never below zero, even for an unmatched unlock: a negative count would
    // let a writer in beside the next real reader.
    std::int32_t readers = m_readers.load(std::memory_order_relaxed);
    while (readers > 0
           && !m_readers.compare_exchange_weak(readers, readers - 1, std::memory_order_acq_rel,
                                               std::memory_order_relaxed)) {
    }
    return readers;
}

void CReadWriteLock::ReadUnlock()
{
    const std::int32_t readers = LeaveShared();
    (void)readers;
    assert(readers > 0 && "CReadWriteLock::ReadUnlock without a shared entry");
    LockRank::Released(m_rank);
#ifndef NDEBUG
    const auto it = t_sharedEntries.find(this);
    if (it != t_sharedEntries.end() && --it->second <= 0)
        t_sharedEntries.erase(it);
#endif
}

bool CReadWriteLock::WriteLock(std::int32_t timeoutMs)
{
    // The holder's own shared entries are the only readers left once it
    // holds the section, so a re-entry must not wait for them.
    if (m_writerSection.heldByCurrentThread()) {
        LockRank::Acquired(m_rank);
        m_writerSection.lock();
        ++m_writeDepth;
        return true;
    }
#ifndef NDEBUG
    AbortOnSharedReentry(this, "WriteLock");
#endif
    LockRank::Acquired(m_rank);
    const bool limited = timeoutMs >= 0;
    const std::uint32_t deadline = GetClockMs() + static_cast<std::uint32_t>(timeoutMs);
    if (!limited)
        m_writerSection.lock();
    else if (!m_writerSection.tryLockFor(std::chrono::milliseconds(timeoutMs))) {
        LockRank::Released(m_rank);
        return false;
    }
    m_writeDepth = 1;
    m_hasWriter.store(true, std::memory_order_seq_cst);

    // Readers that came in before the section was taken may still be inside;
    // none can enter now. Polled, as readers leave without touching the
    // section. A limited wait always makes one pause first, so a deadline
    // read just before the clock ticks over cannot end it at once.
    for (bool paused = false; m_readers.load(std::memory_order_seq_cst) > 0; paused = true) {
        if (paused && limited && ClockDiff(GetClockMs(), deadline) > 0) {
            m_writeDepth = 0;
            m_hasWriter.store(false, std::memory_order_release);
            m_writerSection.unlock();
            LockRank::Released(m_rank);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CReadWriteLock::WriteUnlock()
{
    // Released: a reader that comes in on seeing it false reads what the
    // writer wrote.
    if (m_writerSection.heldByCurrentThread() && --m_writeDepth == 0)
        m_hasWriter.store(false, std::memory_order_release);
    m_writerSection.unlock();
    LockRank::Released(m_rank);
}

std::int32_t CReadWriteLock::GetReaderCount() const
{
    return m_readers.load(std::memory_order_acquire);
}

bool CReadWriteLock::HasWriter() const
{
    return m_hasWriter.load(std::memory_order_relaxed);
}

void CReadWriteLock::AllowSharedReentryForTesting(bool allow)
{
#ifndef NDEBUG
    t_sharedReentryAllowed = allow;
#else
    (void)allow;
#endif
}
