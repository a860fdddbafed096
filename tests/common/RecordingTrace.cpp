#include "common/RecordingTrace.h"

namespace testsupport {

void RecordingTrace::logIncoming(const QByteArray &datagram)
{
    if (onIncoming)
        onIncoming(datagram);
    QMutexLocker lock(&m_mutex);
    m_entries.append(Entry{Kind::In, datagram, QString()});
}

void RecordingTrace::logOutgoing(const QByteArray &datagram)
{
    QMutexLocker lock(&m_mutex);
    m_entries.append(Entry{Kind::Out, datagram, QString()});
}

void RecordingTrace::log(const QString &text)
{
    QMutexLocker lock(&m_mutex);
    m_entries.append(Entry{Kind::Log, QByteArray(), text});
}

QList<RecordingTrace::Entry> RecordingTrace::entries() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries;
}

QList<QByteArray> RecordingTrace::incoming() const
{
    QMutexLocker lock(&m_mutex);
    QList<QByteArray> out;
    for (const Entry &e : m_entries)
        if (e.kind == Kind::In)
            out.append(e.datagram);
    return out;
}

QList<QByteArray> RecordingTrace::outgoing() const
{
    QMutexLocker lock(&m_mutex);
    QList<QByteArray> out;
    for (const Entry &e : m_entries)
        if (e.kind == Kind::Out)
            out.append(e.datagram);
    return out;
}

QStringList RecordingTrace::logLines() const
{
    QMutexLocker lock(&m_mutex);
    QStringList out;
    for (const Entry &e : m_entries)
        if (e.kind == Kind::Log)
            out.append(e.text);
    return out;
}

void RecordingTrace::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
}

} // namespace testsupport
