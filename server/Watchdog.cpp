#include "server/Watchdog.h"

#include <QDebug>

Watchdog::Watchdog(QObject *parent) : QObject(parent) {}

Watchdog::~Watchdog() = default;

void Watchdog::start(int msec, const QObject *receiver, const char *slot, Qt::ConnectionType type)
{
    // A fresh timer drops whatever the previous one was connected to.
    m_timer = std::make_unique<QTimer>(this);
    connect(m_timer.get(), &QTimer::timeout, this, [this] {
        if (!m_expiryWarning.isEmpty())
            qWarning().noquote() << m_expiryWarning;
    });
    connect(m_timer.get(), SIGNAL(timeout()), receiver, slot, type);
    m_timer->start(msec);
}

bool Watchdog::isActive() const
{
    return m_timer && m_timer->isActive();
}

int Watchdog::interval() const
{
    return m_timer ? m_timer->interval() : -1;
}

int Watchdog::remainingTime() const
{
    return m_timer ? m_timer->remainingTime() : -1;
}

void Watchdog::start(int timeout)
{
    if (!m_timer)
        m_timer = std::make_unique<QTimer>(this);
    if (timeout == -1)
        m_timer->start();
    else
        m_timer->start(timeout);
}

void Watchdog::start()
{
    start(-1);
}

void Watchdog::stop()
{
    if (m_timer)
        m_timer->stop();
}

void Watchdog::reset()
{
    if (m_timer)
        m_timer->start();
}
