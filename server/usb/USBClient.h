#pragma once

#include <QByteArray>
#include <QObject>
#include <QVector>

// One receiver as the socket handler sees it: frames for it are queued here
// and written to it in pieces off the main thread.
class USBClient : public QObject
{
    Q_OBJECT
public:
    // Largest piece the receiver's bulk endpoint takes at once.
    static constexpr int kPieceSize = 64;

    using QObject::QObject;

    // Unregisters the receiver's ids and refuses writes from now on.
    virtual void close() = 0;
    // Writes one piece and waits for it; on the writer's thread.
    virtual bool write(const char *bytes, int offset, int length) = 0;
    // Hands a frame to the writer. False when the client is closed or its
    // queue is full; the frame is then lost.
    virtual bool queueFrame(const QByteArray &frame) = 0;
    // Several frames in order, handed over at once (one wake-up of the
    // writer for all). Returns how many were taken, from the first on; the
    // rest are lost as with queueFrame.
    virtual int queueFrames(const QVector<QByteArray> &frames);
    virtual bool isOpen() const = 0;
    virtual quint32 id() const = 0;
    virtual void setId(quint32 id) = 0;

    // The whole frame in pieces of at most kPieceSize, in order. A closed
    // client or a failed piece fails the rest of the frame.
    static bool writeInPieces(USBClient &client, const QByteArray &frame);
};
