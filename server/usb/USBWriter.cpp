#include "server/usb/USBWriter.h"

#include "server/usb/USBClient.h"

#include <QDebug>

USBWriter::USBWriter(USBClient &client, const QString &deviceName, QObject *parent)
    : QThread(parent), m_client(client)
{
    setObjectName(QStringLiteral("usb-wr ") + deviceName);
}

bool USBWriter::queue(const QByteArray &frame)
{
    QMutexLocker lock(&m_mutex);
    if (m_stop || m_frames.size() >= kQueueLimit)
        return false;
    m_frames.enqueue(frame);
    m_wake.wakeOne();
    return true;
}

void USBWriter::stop()
{
    QMutexLocker lock(&m_mutex);
    m_stop = true;
    m_frames.clear();
    m_wake.wakeOne();
}

void USBWriter::run()
{
    for (;;) {
        QByteArray frame;
        {
            QMutexLocker lock(&m_mutex);
            while (!m_stop && m_frames.isEmpty())
                m_wake.wait(&m_mutex);
            if (m_stop)
                return;
            frame = m_frames.dequeue();
        }
        if (!USBClient::writeInPieces(m_client, frame) && m_client.isOpen())
            qWarning().noquote() << QStringLiteral("Error writing to client");
    }
}
