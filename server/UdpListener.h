#pragma once

#include "VeskMessage/VeskLink.h"
#include "platform/net/ReceiveBatch.h"
#include "platform/udp/LinkSocket.h"
#include "server/SendBurst.h"

#include <QHostAddress>
#include <QString>

class FrameTrace;
class QSocketNotifier;

// A link over one IPv4 UDP socket of its own, watched by the event loop.
// Every datagram the socket receives leaves through datagramReceived, in
// arrival order; what a subclass writes goes out through write(). Received
// datagrams are taken in batches, and the link keeps the shared SendBurst
// open while the router works through a batch, so that what it writes
// meanwhile leaves together when the batch is done.
class UdpListener : public VeskLink
{
    Q_OBJECT
public:
    // Binds to address and port at once.
    UdpListener(const QString &objectName, const QHostAddress &address, quint16 port,
                FrameTrace &trace, SendBurst &burst, QObject *parent = nullptr);
    // Leaves the socket unbound; the subclass decides where, or whether, to bind.
    UdpListener(const QString &objectName, quint16 port, FrameTrace &trace, SendBurst &burst,
                QObject *parent = nullptr);
    ~UdpListener() override;

    // The address the link bound (or tried to bind) to; null before that.
    QHostAddress boundAddress() const { return m_boundAddress; }
    quint16 port() const { return m_port; }
    bool isBound() const { return m_socket.IsBound(); }
    // What the kernel bound; null and 0 while unbound.
    QHostAddress localAddress() const;
    quint16 localPort() const { return m_socket.LocalPort(); }
    // -1 until the link has a socket.
    int socketDescriptor() const { return m_socket.Fd(); }
    // Datagrams the kernel has taken from this link.
    quint64 datagramsWritten() const { return m_written + m_sender.sent(); }

public slots:
    void processPendingDatagrams();

protected:
    // A failed bind leaves the link up but deaf; the warning is the only sign
    // of it, so the server keeps routing between its other links.
    bool bindSocket(const QHostAddress &address);
    // The result is not examined: a lost datagram is the peer's to notice.
    // The socket is IPv4: other hosts are never reached.
    void write(const QByteArray &datagram, const QHostAddress &host, quint16 port);
    FrameTrace &trace() const { return m_trace; }

private:
    const QHostAddress &senderAddress(quint32 address);

    FrameTrace &m_trace;
    SendBurst &m_burst;
    QHostAddress m_boundAddress;
    quint16 m_port;
    platform::udp::LinkSocket m_socket;
    // Made once the socket is bound: an unbound socket has nothing to read.
    QSocketNotifier *m_notifier = nullptr;
    platform::net::ReceiveBatch m_receive;
    // After m_socket: it sends what it holds while the descriptor is open.
    BatchedSender m_sender;
    quint64 m_written = 0;
    // Nearly every datagram comes from the same host as the one before.
    quint32 m_lastSenderIp = 0;
    QHostAddress m_lastSender;
};
