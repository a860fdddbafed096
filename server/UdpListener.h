#pragma once

#include "VeskMessage/VeskLink.h"
#include "platform/udp/ReceiveBatch.h"
#include "server/SendBurst.h"

#include <QHostAddress>
#include <QString>

class FrameTrace;
class QUdpSocket;

// A link over one UDP socket of its own. Every datagram the socket receives
// leaves through datagramReceived, in arrival order; what a subclass writes
// goes out through write(). Received datagrams are taken in batches, and
// what the router writes while it works through a batch leaves together
// when the batch is done (SendBurst).
class UdpListener : public VeskLink
{
    Q_OBJECT
public:
    // Binds to address and port at once.
    UdpListener(const QString &objectName, const QHostAddress &address, quint16 port,
                FrameTrace &trace, QObject *parent = nullptr);
    // Leaves the socket unbound; the subclass decides where, or whether, to bind.
    UdpListener(const QString &objectName, quint16 port, FrameTrace &trace,
                QObject *parent = nullptr);
    ~UdpListener() override;

    // The address the link bound (or tried to bind) to; null before that.
    QHostAddress boundAddress() const { return m_boundAddress; }
    quint16 port() const { return m_port; }
    const QUdpSocket *socket() const { return m_socket; }

public slots:
    void processPendingDatagrams();

protected:
    // A failed bind leaves the link up but deaf; the warning is the only sign
    // of it, so the server keeps routing between its other links.
    bool bindSocket(const QHostAddress &address);
    // The result is not examined: a lost datagram is the peer's to notice.
    void write(const QByteArray &datagram, const QHostAddress &host, quint16 port);
    FrameTrace &trace() const { return m_trace; }

private:
    // Reads through QUdpSocket; false when nothing was read.
    bool readThroughQt();
    const QHostAddress &senderAddress(quint32 address);

    QUdpSocket *m_socket;
    FrameTrace &m_trace;
    QHostAddress m_boundAddress;
    quint16 m_port;
    // The bound IPv4 socket's descriptor, read and written directly on the
    // hot path; -1 leaves everything to QUdpSocket.
    int m_nativeFd = -1;
    platform::udp::ReceiveBatch m_receive;
    BatchedSender m_sender;
    // Nearly every datagram comes from the same host as the one before.
    quint32 m_lastSenderIp = 0;
    QHostAddress m_lastSender;
    QByteArray m_readBuffer;
};
