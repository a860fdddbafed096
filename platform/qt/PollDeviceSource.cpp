#include "platform/qt/PollDeviceSource.h"

PollDeviceSource::PollDeviceSource(int periodMs, Snapshot snapshot, QObject *parent)
    : DeviceChangeSource(parent), m_snapshot(std::move(snapshot))
{
    m_timer.setInterval(periodMs);
    connect(&m_timer, &QTimer::timeout, this, &PollDeviceSource::poll);
}

bool PollDeviceSource::start()
{
    m_last = m_snapshot();
    m_last.sort();
    m_timer.start();
    return true;
}

void PollDeviceSource::stop()
{
    m_timer.stop();
}

void PollDeviceSource::poll()
{
    QStringList now = m_snapshot();
    now.sort();
    if (now == m_last)
        return;
    bool removed = false;
    bool arrived = false;
    for (const QString &name : m_last)
        removed = removed || !now.contains(name);
    for (const QString &name : now)
        arrived = arrived || !m_last.contains(name);
    m_last = now;
    if (removed)
        emit deviceRemoved();
    if (arrived)
        emit deviceArrived();
}
