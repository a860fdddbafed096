#include "bridge/WriterCheckedLock.h"

#include <QThread>

bool WriterCheckedLock::tryLockForRead(int timeoutMs)
{
    Q_ASSERT(m_writer.load() != QThread::currentThreadId());
    // Checked before the wait, so an inversion asserts instead of waiting
    // out the time.
    LockRank::Acquired(m_rank);
    if (m_lock.tryLockForRead(timeoutMs))
        return true;
    LockRank::Released(m_rank);
    return false;
}

bool WriterCheckedLock::tryLockForWrite(int timeoutMs)
{
    LockRank::Acquired(m_rank);
    if (!m_lock.tryLockForWrite(timeoutMs)) {
        LockRank::Released(m_rank);
        return false;
    }
    m_writer.store(QThread::currentThreadId());
    ++m_writeDepth;
    return true;
}

void WriterCheckedLock::unlock()
{
    // Only the writer's own thread touches the depth while it holds the lock.
    if (m_writer.load() == QThread::currentThreadId() && --m_writeDepth == 0)
        m_writer.store(nullptr);
    m_lock.unlock();
    LockRank::Released(m_rank);
}
