#pragma once

#include <QObject>

#include <functional>
#include <memory>

// Tells that a USB device arrived or went. Lives on the main thread; its
// signals are emitted there.
class DeviceChangeSource : public QObject
{
    Q_OBJECT
public:
    // What a polling source compares between two ticks: the names of the
    // devices it watches.
    using Snapshot = std::function<QStringList()>;

    // Environment variable that forces polling: "poll:<ms>".
    static constexpr const char *kOverrideVariable = "VESK_USB_HOTPLUG";
    static constexpr int kDefaultPollMs = 1000;

    explicit DeviceChangeSource(QObject *parent = nullptr) : QObject(parent) {}

    // The udev monitor when udevd runs, else polling every 1000 ms; the
    // override variable forces polling with its own period. Null when the
    // override is malformed or the monitor cannot be made and polling has
    // no snapshot.
    static std::unique_ptr<DeviceChangeSource> createDefault(Snapshot snapshot,
                                                             QObject *parent = nullptr);

    virtual bool start() = 0;
    virtual void stop() = 0;

signals:
    void deviceArrived();
    void deviceRemoved();
};
