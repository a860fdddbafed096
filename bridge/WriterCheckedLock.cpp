#include "bridge/WriterCheckedLock.h"

#include <QThread>

bool WriterCheckedLock::tryLockForRead(int timeoutMs)
{
    Q_ASSERT(m_writer.load() != QThread::currentThreadId());
    if (!m_lock.tryLockForRead(timeoutMs))
        return false;
    LockRank::Acquired(m_rank);
    return true;
}

bool WriterCheckedLock::tryLockForWrite(int timeoutMs)
{
    if (!m_lock.tryLockForWrite(timeoutMs))
        return false;
    LockRank::Acquired(m_rank);
    m_writer.store(QThread::currentThreadId());
    ++m_writeDepth;
    return true;
}

void WriterCheckedLock::unlock()
{
    // Only the writer's own thread touches the depth while it holds the lock.
    if (m_writer.load() == QThread::currentThreadId() && --m_writeDepth == 0)
        m_writer.store(nullptr);
    LockRank::Released(m_rank);
    m_lock.unlock();
}
