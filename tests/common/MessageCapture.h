#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace testsupport {

// Collects what qDebug/qWarning print while it lives (one at a time).
class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QStringList debugLines() const;
    QStringList warningLines() const;
    QStringList allLines() const;
    bool contains(const QString &line) const;
    int count(const QString &line) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

    mutable QMutex m_mutex;
    QStringList m_debug;
    QStringList m_warning;
    QStringList m_all;
    QtMessageHandler m_previous = nullptr;
};

} // namespace testsupport
