#pragma once

#include "platform/usb/UsbLibrary.h"
#include "server/usb/USBClient.h"

#include <QString>

#include <atomic>
#include <memory>

class SocketHandler;
class USBFrameInbox;
class USBReader;
class USBWriter;

// An open receiver over libusb: its reader and writer threads on one
// handle. Lives on the main thread. The handle is released and closed only
// once neither thread can touch it any more.
class USBClientWin : public USBClient
{
    Q_OBJECT
public:
    static constexpr int kEndpoint = 0x02;
    static constexpr int kTimeoutMs = 5000;

    // Takes the handle (configured and claimed) and starts both threads; the
    // reader hands its frames to inbox, which outlives the client.
    USBClientWin(const platform::usb::UsbApi &api, usb_dev_handle *handle,
                 const QString &deviceName, SocketHandler *socketHandler, USBFrameInbox &inbox,
                 QObject *parent = nullptr);
    // Joins whatever still runs and closes the handle.
    ~USBClientWin() override;

    const QString &deviceName() const { return m_deviceName; }
    quint64 serial() const { return m_serial; }
    // True once the handle is closed.
    bool isReleased() const { return m_released; }

    void close() override;
    bool write(const char *bytes, int offset, int length) override;
    bool queueFrame(const QByteArray &frame) override;
    int queueFrames(const QVector<QByteArray> &frames) override;
    bool isOpen() const override { return m_open; }
    quint32 id() const override { return m_id; }
    void setId(quint32 id) override { m_id = id; }

    // A new reader on the same handle once the old one has ended; the main
    // thread does not wait for that.
    void restartReader();
    bool readerRestarting() const { return m_restartPending; }
    int readersStarted() const { return m_readersStarted; }
    // For shut-down: closes if open, then joins both threads and closes the
    // handle now (at most one read time-out).
    void finish();

signals:
    // From the reader thread, delivered on the main thread.
    void readFailed(quint64 serial);
    // The handle is closed; the client deletes itself later.
    void released();

private:
    void startReader();
    void readerFinished();
    void writerFinished();
    void releaseWhenIdle();
    void release();

    const platform::usb::UsbApi &m_api;
    usb_dev_handle *m_handle;
    QString m_deviceName;
    SocketHandler *m_socketHandler;
    USBFrameInbox &m_inbox;
    quint64 m_serial;
    // Frames of this receiver in the inbox, across reader restarts.
    std::shared_ptr<std::atomic<int>> m_pending = std::make_shared<std::atomic<int>>(0);
    USBReader *m_reader = nullptr;
    USBWriter *m_writer = nullptr;
    std::atomic<bool> m_open{true};
    bool m_restartPending = false;
    bool m_released = false;
    quint32 m_id = 0;
    int m_readersStarted = 0;
};
