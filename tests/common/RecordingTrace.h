#pragma once

#include "server/FrameTrace.h"

#include <QList>
#include <QMutex>
#include <QStringList>

#include <functional>

namespace testsupport {

// Records every trace call in order.
class RecordingTrace : public FrameTrace
{
public:
    enum class Kind { In, Out, Log };
    struct Entry
    {
        Kind kind;
        QByteArray datagram;
        QString text;
    };

    void logIncoming(const QByteArray &datagram) override;
    void logOutgoing(const QByteArray &datagram) override;
    void log(const QString &text) override;

    QList<Entry> entries() const;
    QList<QByteArray> incoming() const;
    QList<QByteArray> outgoing() const;
    QStringList logLines() const;
    void clear();

    // Called at every logIncoming, before it is recorded (e.g. to sample state).
    std::function<void(const QByteArray &)> onIncoming;

private:
    mutable QMutex m_mutex;
    QList<Entry> m_entries;
};

} // namespace testsupport
