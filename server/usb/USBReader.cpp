#include "server/usb/USBReader.h"

#include "server/usb/USBFrameInbox.h"

#include <QDebug>

namespace {

// libusb 0.1.12 returns -ETIMEDOUT when the receiver had nothing to say.
constexpr int kTimedOut = -110;

} // namespace

USBReader::USBReader(const platform::usb::UsbApi &api, usb_dev_handle *handle, quint64 serial,
                     USBFrameInbox &inbox, const QString &deviceName, QObject *parent)
    : QObject(parent), m_api(api), m_handle(handle), m_serial(serial), m_inbox(inbox)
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
        m_inbox.add(m_serial, QByteArray(buffer, result));
    }
}
