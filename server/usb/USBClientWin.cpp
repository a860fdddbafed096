#include "server/usb/USBClientWin.h"

#include "server/usb/SocketHandler.h"
#include "server/usb/USBReader.h"
#include "server/usb/USBWriter.h"

#include <QDebug>

#include <atomic>

namespace {

quint64 nextSerial()
{
    static std::atomic<quint64> serial{0};
    return ++serial;
}

} // namespace

USBClientWin::USBClientWin(const platform::usb::UsbApi &api, usb_dev_handle *handle,
                           const QString &deviceName, SocketHandler *socketHandler,
                           USBFrameInbox &inbox, QObject *parent)
    : USBClient(parent), m_api(api), m_handle(handle), m_deviceName(deviceName),
      m_socketHandler(socketHandler), m_inbox(inbox), m_serial(nextSerial())
{
    qDebug().noquote() << QStringLiteral("Windows USB client created");
    m_writer = new USBWriter(*this, m_deviceName, this);
    connect(m_writer, &USBWriter::finished, this, &USBClientWin::writerFinished);
    m_writer->start();
    startReader();
}

USBClientWin::~USBClientWin()
{
    finish();
}

void USBClientWin::startReader()
{
    m_reader = new USBReader(m_api, m_handle, m_serial, m_inbox, m_socketHandler, m_pending, m_deviceName, this);
    // Both cross from the reader's thread to this one (queued).
    connect(m_reader, &USBReader::readFailed, this, &USBClientWin::readFailed);
    connect(m_reader, &USBReader::finished, this, &USBClientWin::readerFinished);
    m_reader->start();
    ++m_readersStarted;
}

void USBClientWin::close()
{
    if (!m_open)
        return;
    m_open = false;
    if (m_id != 0 && m_socketHandler)
        m_socketHandler->unregisterUSBClient(this);
    m_restartPending = false;
    if (m_reader)
        m_reader->stop();
    if (m_writer)
        m_writer->stop();
    releaseWhenIdle();
}

bool USBClientWin::write(const char *bytes, int offset, int length)
{
    return m_api.bulkWrite(m_handle, kEndpoint, bytes + offset, length, kTimeoutMs) >= 0;
}

bool USBClientWin::queueFrame(const QByteArray &frame)
{
    return m_open && m_writer && m_writer->queue(&frame, 1) == 1;
}

int USBClientWin::queueFrames(const QVector<QByteArray> &frames)
{
    if (!m_open || !m_writer)
        return 0;
    return m_writer->queue(frames.constData(), frames.size());
}

void USBClientWin::restartReader()
{
    if (!m_open)
        return;
    if (!m_reader) {
        startReader();
        return;
    }
    m_restartPending = true;
    m_reader->stop();
}

void USBClientWin::readerFinished()
{
    // finished comes from the ending thread: it is past its last read, and
    // wait() only collects it.
    USBReader *reader = qobject_cast<USBReader *>(sender());
    if (!reader || reader != m_reader)
        return;
    m_reader->wait();
    delete m_reader;
    m_reader = nullptr;
    if (m_open && m_restartPending) {
        m_restartPending = false;
        startReader();
        return;
    }
    releaseWhenIdle();
}

void USBClientWin::writerFinished()
{
    if (!m_writer || sender() != m_writer)
        return;
    m_writer->wait();
    delete m_writer;
    m_writer = nullptr;
    releaseWhenIdle();
}

void USBClientWin::releaseWhenIdle()
{
    if (m_open || m_reader || m_writer || m_released)
        return;
    release();
    deleteLater();
}

void USBClientWin::release()
{
    m_released = true;
    m_api.releaseInterface(m_handle, 0);
    m_api.close(m_handle);
    emit released();
}

void USBClientWin::finish()
{
    close();
    if (m_reader) {
        m_reader->stop();
        m_reader->wait();
        delete m_reader;
        m_reader = nullptr;
    }
    if (m_writer) {
        m_writer->stop();
        m_writer->wait();
        delete m_writer;
        m_writer = nullptr;
    }
    if (!m_released)
        release();
}
