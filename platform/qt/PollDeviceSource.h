#pragma once

#include "platform/qt/DeviceChangeSource.h"

#include <QStringList>
#include <QTimer>

// Where no udevd runs (containers, the tests): a snapshot of the watched
// devices every period, and a signal only when it changed, so that an idle
// machine stays silent.
class PollDeviceSource : public DeviceChangeSource
{
    Q_OBJECT
public:
    PollDeviceSource(int periodMs, Snapshot snapshot, QObject *parent = nullptr);

    // Takes the first snapshot (which signals nothing) and starts the timer.
    bool start() override;
    void stop() override;

    int periodMs() const { return m_timer.interval(); }

public slots:
    // One comparison now: deviceRemoved when a device is gone, deviceArrived
    // when a new one is there (both, removal first, when one replaced another).
    void poll();

private:
    Snapshot m_snapshot;
    QStringList m_last;
    QTimer m_timer;
};
