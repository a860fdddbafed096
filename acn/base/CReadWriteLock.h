#pragma once

#include "acn/base/LockRank.h"
#include "platform/RecursiveSection.h"

#include <atomic>
#include <cstdint>

// The reader/writer lock with which every front class of the stack guards
// its engine, and which a worker holds while it hands an item over.
//
// A writer holds a recursive section for as long as it holds the lock and
// announces itself; a reader that finds a writer announced passes through
// that section on entry, so a waiting writer keeps new readers out and
// cannot starve. The writer then waits for the readers already inside to
// leave. Without a writer, readers enter on the count alone.
//
// Rules for callers:
// - A thread that holds a shared entry asks for neither another shared
//   entry nor the exclusive lock: a writer waiting at that moment holds the
//   section, so the second request would wait for a reader that is itself.
//   Debug builds track shared entries per thread and abort on such a call.
// - The exclusive holder may take the lock again (each take needs its own
//   WriteUnlock) and may take shared entries.
class CReadWriteLock
{
public:
    static constexpr std::int32_t kMaxReaders = 20000;

    // rank places the lock in the stack's lock order (acn/base/LockRank.h).
    explicit CReadWriteLock(LockRank::Rank rank = LockRank::kNone);
    ~CReadWriteLock();
    CReadWriteLock(const CReadWriteLock &) = delete;
    CReadWriteLock &operator=(const CReadWriteLock &) = delete;

    // Waits without limit while a writer holds or waits for the lock. False
    // at once when kMaxReaders shared holders are already inside.
    bool ReadLock();
    void ReadUnlock();

    // timeoutMs bounds the whole acquisition, the wait behind another writer
    // included; any negative value waits without limit. False when the time
    // ran out, with nothing held.
    bool WriteLock(std::int32_t timeoutMs);
    void WriteUnlock();

    // Shared holders at this moment; for checks and tests.
    std::int32_t GetReaderCount() const;
    // True while a writer holds the lock or, already keeping new readers
    // out, waits for the readers inside to leave.
    bool HasWriter() const;

    // Test seam: lets the calling thread hold many shared entries at once,
    // standing in for as many holders, which debug builds otherwise refuse.
    // Safe only while no writer can come (it would wait for this thread).
    static void AllowSharedReentryForTesting(bool allow);

private:
    // Entry without the section; false when a writer is about or the
    // limit is reached, with nothing held.
    bool TryEnterShared();
    // Lowers the count unless it is 0; the count before.
    std::int32_t LeaveShared();

    // Fills what was padding before the section: the lock is no larger for it.
    const LockRank::Rank m_rank;
    std::atomic<std::int32_t> m_readers{0};
    platform::RecursiveSection m_writerSection;
    // Exclusive takes of the section's owner; touched only by that owner.
    int m_writeDepth = 0;
    std::atomic<bool> m_hasWriter{false};
};
