#include "e2e/support/VeskPeer.h"

#include "e2e/support/VeskFrames.h"

namespace e2e {

VeskPeer::VeskPeer(quint32 id, const QHostAddress &server, quint16 serverPort, QObject *parent)
    : DatagramSocket(parent), m_id(id), m_server(server), m_serverPort(serverPort)
{
    m_announceTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_announceTimer, &QTimer::timeout, this, &VeskPeer::announce);
}

QByteArray VeskPeer::announcement() const
{
    return frames::linkInfo(m_id, {m_id});
}

bool VeskPeer::send(const QByteArray &datagram)
{
    return sendTo(datagram, m_server, m_serverPort);
}

void VeskPeer::announceEvery(std::chrono::milliseconds period)
{
    m_announceTimer.start(int(period.count()));
    announce();
}

void VeskPeer::stopAnnouncing()
{
    m_announceTimer.stop();
}

void VeskPeer::announce()
{
    send(announcement());
    ++m_announcements;
    m_lastAnnouncement = Clock::now();
}

} // namespace e2e
