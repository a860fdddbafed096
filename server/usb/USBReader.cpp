#include "server/usb/USBReader.h"

#include "server/usb/SocketHandler.h"
#include "server/usb/USBFrameInbox.h"

#include <QDebug>

namespace {

// libusb 0.1.12 returns -ETIMEDOUT when the receiver had nothing to say.
constexpr int kTimedOut = -110;

} // namespace

USBReader::USBReader(const platform::usb::UsbApi &api, usb_dev_handle *handle, quint64 serial,
                     USBFrameInbox &inbox, const SocketHandler *handler,
                     std::shared_ptr<std::atomic<int>> pending, const QString &deviceName, QObject *parent)
    : QObject(parent), m_api(api), m_handle(handle), m_serial(serial), m_inbox(inbox), m_handler(handler),
      m_pending(pending ? std::move(pending) : std::make_shared<std::atomic<int>>(0))
{
    setObjectName(QStringLiteral("usb-rd ") + deviceName);
}

USBReader::~USBReader()
{
    stop();
    wait();
}

void USBReader::start()
{
    m_thread.start(
        [this] {
            run();
            emit finished();
        },
        0, objectName().toStdString());
}

void USBReader::run()
{
    char buffer[kBufferSize];
    while (!m_stop) {
        const int result = m_api.bulkRead(m_handle, kEndpoint, buffer, kBufferSize, kTimeoutMs);
        if (result == kTimedOut)
            continue;
        if (result < 0) {
            if (!m_stop) {
                qDebug().noquote() << QStringLiteral("error: bulk read failed");
                emit readFailed(m_serial);
            }
            return;
        }
        // The main thread lowers the count only after its send, so once it
        // reads 0 everything handed over before has gone out.
        if (m_handler && !m_stop && m_pending->load(std::memory_order_acquire) == 0) {
            const QByteArray frame = QByteArray::fromRawData(buffer, result);
            const SocketHandler::ReadFrame sorted = SocketHandler::sortReadFrame(frame);
            if (sorted == SocketHandler::ReadFrame::Drop)
                continue;
            if (sorted == SocketHandler::ReadFrame::Forward) {
                m_handler->forwardFromReader(frame);
                continue;
            }
        }
        m_pending->fetch_add(1, std::memory_order_relaxed);
        m_inbox.add(m_serial, QByteArray(buffer, result), m_pending);
    }
}
