#include "common/FakeLink.h"

#include "common/TestSupport.h"

namespace testsupport {

FakeLink::FakeLink(const char *objectName, bool loopback, QObject *parent)
    : VeskLink(parent), m_loopback(loopback), m_sendingEnabled(!loopback)
{
    setObjectName(QString::fromLatin1(objectName));
    if (m_loopback) {
        // Like the real loopback links: tracking runs before any other receiver.
        connect(this, &VeskLink::datagramReceived, this, [this] { m_sendingEnabled = true; },
                Qt::DirectConnection);
    }
}

void FakeLink::receive(const QByteArray &datagram, const QHostAddress &sender, quint16 port)
{
    emit datagramReceived(datagram, sender, port);
}

QList<FakeLink::Sent> FakeLink::sent() const
{
    QMutexLocker lock(&m_mutex);
    return m_sent;
}

void FakeLink::clearSent()
{
    QMutexLocker lock(&m_mutex);
    m_sent.clear();
}

void FakeLink::setAcceptedSubnet(const QHostAddress &subnet, int prefix)
{
    m_subnet = qMakePair(subnet, prefix);
}

bool FakeLink::acceptsSender(const QHostAddress &host) const
{
    if (m_subnet.second < 0)
        return true;
    return host.isInSubnet(m_subnet);
}

void FakeLink::sendMessage(const QHostAddress &host, const QByteArray &datagram)
{
    if (!m_sendingEnabled)
        return;
    // The real network link sends nothing to a null host; loopback links ignore the host.
    if (!m_loopback && host.isNull())
        return;
    QMutexLocker lock(&m_mutex);
    m_sent.append(Sent{host, datagram});
}

void FakeLink::stopTracking()
{
    ++m_stopTrackingCalls;
    if (m_loopback)
        m_sendingEnabled = false;
}

std::string describe(const QList<FakeLink::Sent> &sent)
{
    std::string out;
    for (const FakeLink::Sent &s : sent)
        out += "[" + s.host.toString().toStdString() + "] " + toHex(s.datagram) + "\n";
    return out.empty() ? "(nothing)" : out;
}

} // namespace testsupport
