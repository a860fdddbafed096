#pragma once

#include "platform/Thread.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

class USBClient;

// One receiver's writer thread: takes the core's frames in order and writes
// them in pieces, so that a receiver that is slow to take them holds up
// neither the main thread nor the other receivers. A joinable thread (see
// VeskAgentUSB): once wait() returns, nothing of the thread is left.
class USBWriter : public QObject
{
    Q_OBJECT
public:
    // Frames queued and not yet begun; the one being written is not counted.
    static constexpr int kQueueLimit = 256;

    USBWriter(USBClient &client, const QString &deviceName, QObject *parent = nullptr);
    // Stops and joins a thread still running.
    ~USBWriter() override;

    void start();

    // Queues frames[0..count) in order, as many as fit under the limit, and
    // wakes the writer once. Returns how many were queued (none when the
    // writer is stopping).
    int queue(const QByteArray *frames, int count);
    // Drops what is queued; the frame being written ends at its next piece.
    void stop();
    // Joins the thread; returns at once when none was started.
    void wait() { m_thread.join(); }

signals:
    // The last thing the thread does; wait() then only collects it.
    void finished();

private:
    void run();

    USBClient &m_client;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Guarded by m_mutex. The writer takes all of it at each wake-up.
    std::vector<QByteArray> m_frames;
    // Queued and not yet begun, including those the writer has taken but not
    // reached: the limit holds whether a frame waits here or in the writer's
    // own batch. Written under m_mutex by queue, without it by the writer.
    std::atomic<int> m_pending{0};
    std::atomic<bool> m_stop{false};
    platform::Thread m_thread;
};
