#pragma once

#include "VeskMessage/VeskLink.h"

#include <QHostAddress>
#include <QString>

class FrameTrace;
class QUdpSocket;

// A link over one UDP socket of its own. Every datagram the socket receives
// leaves through datagramReceived, in arrival order; what a subclass writes
// goes out through write().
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
    QUdpSocket *m_socket;
    FrameTrace &m_trace;
    QHostAddress m_boundAddress;
    quint16 m_port;
    QByteArray m_readBuffer;
};
