#pragma once

#include <QByteArray>
#include <QMutex>
#include <QQueue>
#include <QThread>
#include <QWaitCondition>

class USBClient;

// One receiver's writer thread: takes the core's frames in order and writes
// them in pieces, so that a receiver that is slow to take them holds up
// neither the main thread nor the other receivers.
class USBWriter : public QThread
{
    Q_OBJECT
public:
    static constexpr int kQueueLimit = 256;

    USBWriter(USBClient &client, const QString &deviceName, QObject *parent = nullptr);

    // False when the queue is full or the writer is stopping.
    bool queue(const QByteArray &frame);
    // Drops what is queued; the frame being written ends at its next piece.
    void stop();

protected:
    void run() override;

private:
    USBClient &m_client;
    QMutex m_mutex;
    QWaitCondition m_wake;
    QQueue<QByteArray> m_frames;
    bool m_stop = false;
};
