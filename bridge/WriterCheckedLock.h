#pragma once

#include "acn/base/LockRank.h"

#include <QReadWriteLock>

#include <atomic>

// The bridge's recursive read/write lock, taken only with time-limited
// tries. Qt 5's recursive lock makes a thread that holds the write side and
// asks for the read side wait for itself, so debug builds assert on that
// instead of letting the try run out and report a bogus lock failure.
class WriterCheckedLock
{
public:
    explicit WriterCheckedLock(LockRank::Rank rank = LockRank::kNone) : m_rank(rank) {}

    bool tryLockForRead(int timeoutMs);
    bool tryLockForWrite(int timeoutMs);
    void unlock();

private:
    const LockRank::Rank m_rank;
    QReadWriteLock m_lock{QReadWriteLock::Recursive};
    // The thread holding the write side and how often it took it.
    std::atomic<void *> m_writer{nullptr};
    int m_writeDepth = 0;
};
