#pragma once

#include "VeskMessage/VeskLink.h"

#include <QList>
#include <QMutex>

#include <string>

namespace testsupport {

// A link that records what it is asked to send. It behaves like the real
// links where the router relies on it: a loopback fake sends only after it
// has received something (trackDatagram runs first) and stops on
// stopTracking; a network fake can be given a subnet for acceptsSender.
class FakeLink : public VeskLink
{
    Q_OBJECT
public:
    struct Sent
    {
        QHostAddress host;
        QByteArray datagram;
    };

    // objectName: one of VeskLink's link names. loopback: tracks senders.
    FakeLink(const char *objectName, bool loopback, QObject *parent = nullptr);

    // Makes the link deliver a datagram as if it had arrived.
    void receive(const QByteArray &datagram, const QHostAddress &sender, quint16 port);

    QList<Sent> sent() const;
    int stopTrackingCalls() const { return m_stopTrackingCalls; }
    bool sendingEnabled() const { return m_sendingEnabled; }
    void clearSent();

    // Network fake: only senders inside subnet/prefix are accepted.
    void setAcceptedSubnet(const QHostAddress &subnet, int prefix);
    bool acceptsSender(const QHostAddress &host) const override;

public slots:
    void sendMessage(const QHostAddress &host, const QByteArray &datagram) override;
    void stopTracking() override;

private:
    bool m_loopback;
    bool m_sendingEnabled;
    int m_stopTrackingCalls = 0;
    QPair<QHostAddress, int> m_subnet{QHostAddress(), -1};
    mutable QMutex m_mutex;
    QList<Sent> m_sent;
};

// One line per datagram, host first, for failure messages.
std::string describe(const QList<FakeLink::Sent> &sent);

} // namespace testsupport
