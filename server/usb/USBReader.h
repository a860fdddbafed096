#pragma once

#include "platform/Thread.h"
#include "platform/usb/UsbLibrary.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <memory>

class SocketHandler;
class USBFrameInbox;

// One receiver's reader thread: blocks in bulk reads on the receiver's IN
// endpoint and sends each frame to the core itself, unless the frame needs
// the main thread (a link-information frame, whose ids the main thread
// learns before it forwards it) or an earlier frame of the receiver is
// still on its way there: those go through the inbox. So each receiver's
// frames reach the core in the order read, and receivers do not queue up
// behind one main thread for the plain frames that are nearly all of them.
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
    // handler (null: every frame through the inbox) outlives the reader;
    // pending is the client's count of frames in the inbox, shared by its
    // readers one after another.
    USBReader(const platform::usb::UsbApi &api, usb_dev_handle *handle, quint64 serial,
              USBFrameInbox &inbox, const SocketHandler *handler, std::shared_ptr<std::atomic<int>> pending,
              const QString &deviceName, QObject *parent = nullptr);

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
    const SocketHandler *m_handler;
    std::shared_ptr<std::atomic<int>> m_pending;
    std::atomic<bool> m_stop{false};
    platform::Thread m_thread;
};
