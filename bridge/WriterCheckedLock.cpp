#include "bridge/WriterCheckedLock.h"

#include <QThread>

bool WriterCheckedLock::tryLockForRead(int timeoutMs)
{
    Q_ASSERT(m_writer.load() != QThread::currentThreadId());
    return m_lock.tryLockForRead(timeoutMs);
}

bool WriterCheckedLock::tryLockForWrite(int timeoutMs)
{
    if (!m_lock.tryLockForWrite(timeoutMs))
        return false;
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
}
