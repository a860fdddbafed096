#pragma once

#include "server/UdpListener.h"

// A loopback link on 127.0.0.1: it answers whoever last sent it a valid frame.
class LocalLinkManager : public UdpListener
{
    Q_OBJECT
public:
    // objectName: one of VeskLink's link names; it also names the link in the
    // bind warning.
    LocalLinkManager(quint16 port, const QString &objectName, FrameTrace &trace,
                     SendBurst &burst, QObject *parent = nullptr);
    ~LocalLinkManager() override;

    quint16 replyPort() const { return m_replyPort; }
    bool sendingEnabled() const { return m_sendingEnabled; }

public slots:
    // Writes to 127.0.0.1 at the reply port; host is ignored. Does nothing
    // until a valid frame has arrived.
    void sendMessage(const QHostAddress &host, const QByteArray &datagram) override;
    void stopTracking() override;

private slots:
    void trackDatagram(const QByteArray &datagram, const QHostAddress &sender, quint16 port);

private:
    // Made once: every forwarded frame is written to it.
    const QHostAddress m_loopback{QHostAddress::LocalHost};
    quint16 m_replyPort = 0;
    bool m_sendingEnabled = false;
};
