#pragma once

#include "platform/Thread.h"
#include "platform/usb/UsbLibrary.h"

#include <QByteArray>
#include <QObject>

#include <atomic>

class USBFrameInbox;

// One receiver's reader thread: blocks in bulk reads on the receiver's IN
// endpoint and hands every frame to the main thread through the inbox.
// A joinable thread (see VeskAgentUSB): once wait() returns, nothing of the
// thread is left.
class USBReader : public QObject
{
    Q_OBJECT
public:
    static constexpr int kEndpoint = 0x81;
    static constexpr int kBufferSize = 1024;
    static constexpr int kTimeoutMs = 5000;

    // serial names the client with every frame and signal, so that the main
    // thread can tell frames of a client that has gone since. The inbox
    // outlives the reader.
    USBReader(const platform::usb::UsbApi &api, usb_dev_handle *handle, quint64 serial,
              USBFrameInbox &inbox, const QString &deviceName, QObject *parent = nullptr);

    // Stops and joins a thread still running.
    ~USBReader() override;

    void start();
    // Ends the thread after the read in progress (at most one time-out).
    void stop() { m_stop = true; }
    bool stopping() const { return m_stop; }
    // Joins the thread; returns at once when none was started.
    void wait() { m_thread.join(); }

signals:
    // A read failed (not a time-out) while the reader was not told to stop.
    void readFailed(quint64 serial);
    // The last thing the thread does; wait() then only collects it.
    void finished();

private:
    void run();

    const platform::usb::UsbApi &m_api;
    usb_dev_handle *m_handle;
    quint64 m_serial;
    USBFrameInbox &m_inbox;
    std::atomic<bool> m_stop{false};
    platform::Thread m_thread;
};
