#pragma once

#include "VeskMessage/VeskHeader.h"
#include "platform/net/ReceiveBatch.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QVector>

#include <optional>
#include <utility>
#include <vector>

class QUdpSocket;
class USBClient;

// The USB agent's side of the core's USB link: frames read from receivers go
// to the core as datagrams, and the core's datagrams go to the receiver that
// registered the frame's destid. Main thread only, but for
// forwardFromReader.
class SocketHandler : public QObject
{
    Q_OBJECT
public:
    static constexpr int kHeaderSize = VeskHeader::kSize;
    static constexpr quint32 kBroadcastId = VeskHeader::kBroadcastId;

    // What becomes of a frame a receiver sent.
    enum class ReadFrame
    {
        // Too short for a header, or srcid 0.
        Drop,
        // A link-information frame: its ids are learnt (main thread), then
        // it is forwarded.
        LearnIds,
        // Forwarded as it is.
        Forward,
    };
    static ReadFrame sortReadFrame(const QByteArray &frame);

    // Connects to the core's USB link on 127.0.0.1:usbPort.
    explicit SocketHandler(quint16 usbPort, QObject *parent = nullptr);

    const QMap<quint32, USBClient *> &ids() const { return m_ids; }
    // The port the core sees this handler send from.
    quint16 localPort() const;

    // The ids a receiver's frame announces: nullopt unless it is a
    // link-information frame long enough to hold its count. Only the ids the
    // frame really holds are taken, and never 0 or the broadcast id.
    static std::optional<QVector<quint32>> announcedIds(const QByteArray &frame);

    // Receiver to core from a reader's thread, for a frame that
    // sortReadFrame says to forward: the frame as one datagram on the
    // handler's socket, the warning when it is not taken. Sends of one
    // thread keep their order; the caller keeps each receiver's frames on
    // one road (see USBReader).
    void forwardFromReader(const QByteArray &frame) const;

public slots:
    void unregisterUSBClient(USBClient *client);
    // Receiver to core: learns the receiver's ids and forwards the frame.
    void slotSendDatagram(USBClient *client, const QByteArray &frame);
    // Core to receivers: every datagram waiting on the socket.
    void slotProcessDatagram();
    // Core to receivers: one frame.
    void processFrame(const QByteArray &frame);

private:
    // Sorts a frame of the core's to its receivers; handOver() passes them on.
    void route(const QByteArray &frame);
    void routeTo(USBClient *client, const QByteArray &frame);
    void handOver();
    void learnIds(USBClient *client, const QVector<quint32> &listed);

    QUdpSocket *m_socket;
    // The socket's descriptor, connected to the core at construction; the
    // readers send on it while the handler lives (the agent joins them
    // before it goes).
    int m_descriptor = -1;
    QMap<quint32, USBClient *> m_ids;
    // The core's datagrams, many per system call: a call per datagram was
    // most of the main thread's work per frame.
    platform::net::ReceiveBatch m_receive;
    // For the socket's own read after each drain (see slotProcessDatagram).
    QByteArray m_readBuffer;
    // Frames routed and not yet handed to their clients' writers. Kept
    // between batches (emptied, not freed) so that routing allocates nothing
    // but the frames themselves.
    std::vector<std::pair<USBClient *, QVector<QByteArray>>> m_outgoing;
};
