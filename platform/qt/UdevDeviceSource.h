#pragma once

#include "platform/qt/DeviceChangeSource.h"

struct udev;
struct udev_monitor;
class QSocketNotifier;

// udev's "udev" netlink monitor for USB devices: by the time it reports an
// arrival, udevd has made the device node and given it its permissions.
class UdevDeviceSource : public DeviceChangeSource
{
    Q_OBJECT
public:
    explicit UdevDeviceSource(QObject *parent = nullptr);
    ~UdevDeviceSource() override;

    // False when libudev could not make the monitor.
    bool isValid() const { return m_monitor != nullptr; }

    bool start() override;
    void stop() override;

private:
    void readEvents();

    struct udev *m_udev = nullptr;
    struct udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
};
