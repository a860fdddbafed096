#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>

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
    };

    using QObject::QObject;

    // From any reader thread.
    void add(quint64 serial, QByteArray bytes);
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
