#include "platform/qt/UdevDeviceSource.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <cstring>

UdevDeviceSource::UdevDeviceSource(QObject *parent) : DeviceChangeSource(parent)
{
    m_udev = udev_new();
    if (!m_udev)
        return;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor)
        return;
    if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0) {
        udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
    }
}

UdevDeviceSource::~UdevDeviceSource()
{
    stop();
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

bool UdevDeviceSource::start()
{
    if (!m_monitor)
        return false;
    if (m_notifier)
        return true;
    if (udev_monitor_enable_receiving(m_monitor) < 0)
        return false;
    m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UdevDeviceSource::readEvents);
    return true;
}

void UdevDeviceSource::stop()
{
    delete m_notifier;
    m_notifier = nullptr;
}

void UdevDeviceSource::readEvents()
{
    // The monitor's socket is non-blocking: read until it is empty, so one
    // notification never leaves events behind.
    while (udev_device *device = udev_monitor_receive_device(m_monitor)) {
        const char *action = udev_device_get_action(device);
        const bool arrived = action && std::strcmp(action, "add") == 0;
        const bool removed = action && std::strcmp(action, "remove") == 0;
        udev_device_unref(device);
        if (arrived)
            emit deviceArrived();
        else if (removed)
            emit deviceRemoved();
    }
}
