#include "server/LocalLinkManager.h"

#include "VeskMessage/VeskHeader.h"
#include "server/FrameTrace.h"

LocalLinkManager::LocalLinkManager(quint16 port, const QString &objectName, FrameTrace &trace,
                                   SendBurst &burst, QObject *parent)
    : UdpListener(objectName, QHostAddress(QHostAddress::LocalHost), port, trace, burst, parent)
{
    // Connected first and directly, so the reply port has moved before the
    // router (connected later) answers the same datagram.
    connect(this, &VeskLink::datagramReceived, this, &LocalLinkManager::trackDatagram,
            Qt::DirectConnection);
}

LocalLinkManager::~LocalLinkManager() = default;

void LocalLinkManager::trackDatagram(const QByteArray &datagram, const QHostAddress &,
                                     quint16 port)
{
    // Any local process can send us junk; only a real client's frame may
    // redirect the replies meant for the client that is talking to us.
    if (datagram.size() < VeskHeader::kSize)
        return;
    const VeskHeader header = VeskHeader::fromBytes(datagram);
    if (!header.isValid() || header.srcId() == 0)
        return;
    m_replyPort = port;
    m_sendingEnabled = true;
}

void LocalLinkManager::sendMessage(const QHostAddress &, const QByteArray &datagram)
{
    if (!m_sendingEnabled)
        return;
    write(datagram, m_loopback, m_replyPort);
    trace().logOutgoing(datagram);
}

void LocalLinkManager::stopTracking()
{
    m_sendingEnabled = false;
}
