#pragma once

#include "acn/base/CReadWriteLock.h"

// Scoped entries into a CReadWriteLock, so that no early return leaves the
// lock held. Both follow the lock's rules for callers (see CReadWriteLock.h).

// The exclusive lock, waited for without limit; WriteLock cannot fail then.
class CExclusiveHold
{
public:
    explicit CExclusiveHold(CReadWriteLock &lock) : m_lock(lock) { m_lock.WriteLock(-1); }
    ~CExclusiveHold() { m_lock.WriteUnlock(); }
    CExclusiveHold(const CExclusiveHold &) = delete;
    CExclusiveHold &operator=(const CExclusiveHold &) = delete;

private:
    CReadWriteLock &m_lock;
};

// A shared entry. The lock refuses readers beyond its limit; the holder then
// checks Held() and answers as if there were nothing to read rather than
// read unguarded.
class CSharedHold
{
public:
    explicit CSharedHold(CReadWriteLock &lock) : m_lock(lock), m_held(lock.ReadLock()) {}
    ~CSharedHold()
    {
        if (m_held)
            m_lock.ReadUnlock();
    }
    CSharedHold(const CSharedHold &) = delete;
    CSharedHold &operator=(const CSharedHold &) = delete;

    bool Held() const { return m_held; }

private:
    CReadWriteLock &m_lock;
    const bool m_held;
};
