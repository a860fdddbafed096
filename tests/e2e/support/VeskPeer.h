#pragma once

#include "e2e/support/DatagramSocket.h"

#include <QTimer>

namespace e2e {

// Something that talks Vesk to the server over UDP: a client program on a
// loopback link, the USB agent, the device bridge, a receiver or another
// server on the network. It has one Vesk id and can announce it with link
// information periodically, as a live client does so as not to be forgotten.
class VeskPeer : public DatagramSocket
{
    Q_OBJECT
public:
    VeskPeer(quint32 id, const QHostAddress &server, quint16 serverPort, QObject *parent = nullptr);

    quint32 id() const { return m_id; }
    // The link-information frame announcing id.
    QByteArray announcement() const;

    // To the server's address and port.
    bool send(const QByteArray &datagram);

    // Announces the id now and then every period until stopAnnouncing().
    void announceEvery(std::chrono::milliseconds period);
    void stopAnnouncing();
    int announcementsSent() const { return m_announcements; }
    Clock::time_point lastAnnouncement() const { return m_lastAnnouncement; }

private:
    void announce();

    quint32 m_id;
    QHostAddress m_server;
    quint16 m_serverPort;
    QTimer m_announceTimer;
    int m_announcements = 0;
    Clock::time_point m_lastAnnouncement;
};

} // namespace e2e
