#pragma once

#include "VeskMessage/VeskHeader.h"

#include <QByteArray>
#include <QObject>

#include <atomic>

class IVeskBridge;
class QUdpSocket;
class VeskReceiverThread;

// The bridge's end of the core's proxy link: a UDP socket connected to
// 127.0.0.1 at the proxy port, living on a receiver thread of its own.
// writeFrame may be called on any thread; every frame that arrives with a
// valid header checksum goes to the bridge on the receiver thread.
class VeskInteractor : public QObject
{
    Q_OBJECT
public:
    // The biggest payload that still fits one datagram on 127.0.0.1 behind
    // the 16-byte header.
    static constexpr int kMaxPayload = 65507 - VeskHeader::kSize;
    static constexpr unsigned long kJoinLogAfterMs = 5000;
    // Any UDP payload fits.
    static constexpr int kMaxDatagram = 65536;
    // Datagrams read in one go before the receiver thread goes back to its
    // event loop, where the frames other threads wrote wait (the agent's
    // link info among them, without which the core drops the bridge after
    // five seconds). A core that keeps the socket full would otherwise
    // hold the thread in the read for as long as it sends. Enough per go
    // that the loop's own round trip costs little beside the frames' work.
    static constexpr int kReadBatch = 64;

    // Starts the receiver thread at the caller's priority; the link will go
    // to 127.0.0.1 at proxyPort. bridge must outlive this object.
    VeskInteractor(IVeskBridge *bridge, quint16 proxyPort, QObject *parent = nullptr);
    // Stops the reads, closes the socket on its thread and joins the
    // receiver thread (without a bound, logging once after kJoinLogAfterMs),
    // so that no frame reaches the bridge once this returns.
    ~VeskInteractor() override;

    // Connects the link to 127.0.0.1 at the proxy port, on the receiver
    // thread; frames written before are sent after the connect.
    void connectToServer();

    // Sets the header's length and checksum and queues header and payload as
    // one datagram. False (nothing sent) for a payload over kMaxPayload,
    // which neither the length field nor a datagram can carry.
    bool writeFrame(VeskHeader header, const QByteArray &payload);

    // Reads up to kReadBatch pending datagrams and hands every valid frame
    // to the bridge; what is left raises readyRead again. Receiver thread
    // only.
    void readFrames();

    VeskReceiverThread *receiverThread() const { return m_receiverThread; }
    // The socket's local port once connected (0 before); for tests.
    quint16 localPort() const;

private:
    IVeskBridge *const m_bridge;
    const quint16 m_proxyPort;
    QUdpSocket *m_socket;
    VeskReceiverThread *m_receiverThread;
    // Receiver thread only.
    QByteArray m_readBuffer;
    // Set first thing in the destructor: a drain under a flood of datagrams
    // must give the receiver thread back to the teardown.
    std::atomic<bool> m_stopping{false};
};
