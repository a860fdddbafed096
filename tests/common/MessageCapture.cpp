#include "common/MessageCapture.h"

#include <atomic>

namespace testsupport {
namespace {
std::atomic<MessageCapture *> g_current{nullptr};
}

MessageCapture::MessageCapture()
{
    g_current.store(this);
    m_previous = qInstallMessageHandler(&MessageCapture::handler);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
    g_current.store(nullptr);
}

void MessageCapture::handler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    MessageCapture *self = g_current.load();
    if (!self)
        return;
    QMutexLocker lock(&self->m_mutex);
    if (type == QtDebugMsg || type == QtInfoMsg)
        self->m_debug.append(msg);
    else
        self->m_warning.append(msg);
    self->m_all.append(msg);
}

QStringList MessageCapture::debugLines() const
{
    QMutexLocker lock(&m_mutex);
    return m_debug;
}

QStringList MessageCapture::warningLines() const
{
    QMutexLocker lock(&m_mutex);
    return m_warning;
}

QStringList MessageCapture::allLines() const
{
    QMutexLocker lock(&m_mutex);
    return m_all;
}

bool MessageCapture::contains(const QString &line) const
{
    return count(line) > 0;
}

int MessageCapture::count(const QString &line) const
{
    QMutexLocker lock(&m_mutex);
    return m_all.count(line);
}

void MessageCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_debug.clear();
    m_warning.clear();
    m_all.clear();
}

} // namespace testsupport
