#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <memory>
#include <vector>

// Frames the readers have read, on their way to the main thread. A queued
// signal per frame would cost an allocated event and an event-loop wake-up
// for each; here the main thread is told once, when the inbox stops being
// empty, and then takes everything that has come in since in one go.
class USBFrameInbox : public QObject
{
    Q_OBJECT
public:
    struct Frame
    {
        // The client's serial, so that the main thread can tell frames of
        // a client that has gone since.
        quint64 serial;
        QByteArray bytes;
        // The client's count of frames on their way through the inbox,
        // which the main thread lowers once it has sent this one (see
        // USBReader); null for none.
        std::shared_ptr<std::atomic<int>> pending;
    };

    using QObject::QObject;

    // From any reader thread.
    void add(quint64 serial, QByteArray bytes, std::shared_ptr<std::atomic<int>> pending = nullptr);
    // Main thread: replaces frames with everything waiting, oldest first.
    void takeAll(std::vector<Frame> &frames);

signals:
    // Emitted by the reader that finds the inbox empty; it lives on the main
    // thread, so connected slots run there, after the frames added before.
    void framesWaiting();

private:
    QMutex m_mutex;
    std::vector<Frame> m_frames;
};
