#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

// What the router and the messages need of a link: datagrams in through
// datagramReceived, frames out through sendMessage. The UDP links implement
// it; tests use fakes.
class VeskLink : public QObject
{
    Q_OBJECT
public:
    // Object names the links carry; link-information handling tells local
    // links from the others by them.
    static constexpr const char *kLocalName = "localLinkManager_";
    static constexpr const char *kUsbName = "usbLinkManager_";
    static constexpr const char *kNetworkName = "remoteLinkManager_";
    static constexpr const char *kProxyName = "OrbekLinkManager_";

    explicit VeskLink(QObject *parent = nullptr);
    ~VeskLink() override;

    // Whether a datagram from host may enter the router (the network link
    // filters by subnet; loopback links take everything).
    virtual bool acceptsSender(const QHostAddress &host) const;

    // True for the local and proxy links, judged by object name.
    bool isLocalSide() const;

signals:
    void datagramReceived(const QByteArray &datagram, const QHostAddress &sender, quint16 port);

public slots:
    virtual void sendMessage(const QHostAddress &host, const QByteArray &datagram) = 0;
    // Loopback links stop answering until their next datagram.
    virtual void stopTracking();
};
