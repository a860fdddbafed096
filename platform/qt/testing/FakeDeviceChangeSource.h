#pragma once

#include "platform/qt/DeviceChangeSource.h"

// A device-change source the test fires by hand.
class FakeDeviceChangeSource : public DeviceChangeSource
{
    Q_OBJECT
public:
    using DeviceChangeSource::DeviceChangeSource;

    bool start() override
    {
        m_running = true;
        return true;
    }
    void stop() override { m_running = false; }
    bool isRunning() const { return m_running; }

    void arrive() { emit deviceArrived(); }
    void remove() { emit deviceRemoved(); }

private:
    bool m_running = false;
};
