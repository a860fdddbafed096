#include "server/usb/USBWriter.h"

#include "server/usb/USBClient.h"

#include <QDebug>

#include <algorithm>

USBWriter::USBWriter(USBClient &client, const QString &deviceName, QObject *parent)
    : QObject(parent), m_client(client)
{
    setObjectName(QStringLiteral("usb-wr ") + deviceName);
}

USBWriter::~USBWriter()
{
    stop();
    wait();
}

void USBWriter::start()
{
    m_thread.start(
        [this] {
            run();
            emit finished();
        },
        0, objectName().toStdString());
}

int USBWriter::queue(const QByteArray *frames, int count)
{
    int taken = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return 0;
        // The writer only ever lowers m_pending, so what fits now still
        // fits when the frames are appended.
        taken = std::max(0, std::min(count, kQueueLimit - m_pending.load()));
        if (taken == 0)
            return 0;
        m_frames.insert(m_frames.end(), frames, frames + taken);
        m_pending += taken;
    }
    // Once unlocked: woken under the lock, the writer would block on it at
    // once and need a second wake-up. A writer about to wait has checked
    // m_frames under the lock, so it is waiting by now or sees the frames.
    m_wake.notify_one();
    return taken;
}

void USBWriter::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_frames.clear();
    }
    m_wake.notify_one();
}

void USBWriter::run()
{
    // Swapped with m_frames at each wake-up, so that after the first few
    // batches neither vector allocates again.
    std::vector<QByteArray> batch;
    for (;;) {
        batch.clear();
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_frames.empty(); });
            if (m_stop)
                return;
            batch.swap(m_frames);
        }
        for (const QByteArray &frame : batch) {
            // stop() drops what is queued, this batch included.
            if (m_stop)
                return;
            --m_pending;
            if (!USBClient::writeInPieces(m_client, frame) && m_client.isOpen())
                qWarning().noquote() << QStringLiteral("Error writing to client");
        }
    }
}
