#pragma once

#include "platform/Thread.h"
#include "platform/qt/DeviceChangeSource.h"
#include "platform/qt/ResumeDetector.h"
#include "platform/usb/UsbLibrary.h"
#include "server/usb/USBFrameInbox.h"

#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QEventLoop;
class SocketHandler;
class USBClientWin;

// Finds the receivers plugged in over USB, opens them and follows them
// being plugged in and out and the machine resuming. Everything but its
// own thread's (empty) event loop runs on the main thread, where the
// clients, the id table and the event sources live.
//
// The agent thread is a joinable platform::Thread, not a QThread: Qt 5
// runs a QThread detached and drops the thread's own reference to its
// per-thread data in a TLS destructor after wait() has returned, so an
// owner that frees the QThread and ends the process in that gap leaves
// that data behind. A join returns only once those destructors have run.
class VeskAgentUSB : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kProductId = 1;
    static constexpr int kRescanDelayMs = 1000;

    // What the agent watches; tests put their own sources in.
    struct Watchers
    {
        std::function<std::unique_ptr<DeviceChangeSource>(DeviceChangeSource::Snapshot)>
            makeDeviceSource;
        ResumeDetector::GapClock gapClock;
    };

    // vendorId 0: USB is off (one warning, nothing loaded). Otherwise loads
    // libusb-0.1 at once.
    VeskAgentUSB(SocketHandler *socketHandler, quint16 vendorId, QObject *parent = nullptr);
    VeskAgentUSB(SocketHandler *socketHandler, quint16 vendorId, Watchers watchers,
                 QObject *parent = nullptr);
    // Runs shutdown() when it has not run.
    ~VeskAgentUSB() override;

    bool isEnabled() const { return m_vendorId != 0; }
    bool libraryLoaded() const { return m_library != nullptr; }

    // Starts the agent thread and posts the first scan to this (the main)
    // thread.
    void startAgent();
    // Stops the event sources, closes every client, joins every reader and
    // writer, ends and joins the agent thread and unloads the library. Runs
    // once.
    void shutdown();
    // True from startAgent() until shutdown() has joined the agent thread.
    bool agentThreadAttached() const { return m_thread.joinable(); }

    // Names ("001/005") of the open receivers.
    QStringList clientNames() const { return m_clients.keys(); }
    USBClientWin *client(const QString &deviceName) const { return m_clients.value(deviceName); }

public slots:
    void deviceArrived();
    void deviceRemoved();
    void resumed();

private:
    // The agent thread's body: an event loop until shutdown() ends it.
    void runLoop();
    void initialScan();
    // The receivers now present, by name; libusb's lists are rebuilt first.
    QMap<QString, struct usb_device *> enumerate();
    QStringList receiverNames();
    // Opens the present receivers that are not open yet.
    void openNewReceivers(bool reportKnown);
    void openReceiver(struct usb_device *device, const QString &deviceName);
    void closeClient(const QString &deviceName);
    USBClientWin *liveClient(quint64 serial) const;
    void takeReadFrames();
    void frameRead(quint64 serial, const QByteArray &frame);
    void readFailed(quint64 serial);

    SocketHandler *m_socketHandler;
    quint16 m_vendorId;
    Watchers m_watchers;
    std::unique_ptr<platform::usb::UsbLibrary> m_library;
    std::unique_ptr<DeviceChangeSource> m_deviceSource;
    std::unique_ptr<ResumeDetector> m_resume;
    QTimer m_rescan;
    // Keyed by libusb's bus and device names: 0.1 frees the records of
    // removed devices and may hand their addresses to new ones.
    QMap<QString, USBClientWin *> m_clients;
    // Closed clients whose threads have not ended yet.
    QList<QPointer<USBClientWin>> m_closing;
    // Every reader's frames on their way here; shutdown() joins the readers
    // before it goes.
    USBFrameInbox m_inbox;
    std::vector<USBFrameInbox::Frame> m_readFrames;
    bool m_started = false;
    bool m_shutDown = false;

    std::mutex m_loopMutex;
    // The agent thread's loop while it runs (guarded by m_loopMutex).
    QEventLoop *m_loop = nullptr;
    // Set by shutdown(); a loop not started yet then never starts (guarded
    // by m_loopMutex).
    bool m_loopEnding = false;
    // Last member: joined before the rest goes.
    platform::Thread m_thread;
};
