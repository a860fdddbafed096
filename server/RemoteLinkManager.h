#pragma once

#include "common/nic/NicInfo.h"
#include "server/UdpListener.h"

#include <QList>

#include <functional>

// The network link: one socket on every interface at the network port,
// reaching the peers in one adapter's subnet by unicast or by the subnet's
// broadcast, and accepting senders from that subnet only.
class RemoteLinkManager : public UdpListener
{
    Q_OBJECT
public:
    using NicSource = std::function<QList<NicInfo>()>;

    // adapterName: the kernel interface name from "Network adapter"; empty
    // picks defaultAdapterName. nics: the adapter list; empty means the
    // machine's (enumerateNics).
    RemoteLinkManager(quint16 port, const QString &adapterName, FrameTrace &trace,
                      SendBurst &burst, NicSource nics = NicSource(), QObject *parent = nullptr);
    ~RemoteLinkManager() override;

    // The first adapter with an address and a default gateway, else the first
    // with an address other than 127.0.0.1; null when none qualifies.
    static QString defaultAdapterName(const QList<NicInfo> &nics);
    // For an empty name only the limited broadcast 255.255.255.255; otherwise
    // the directed broadcast of every adapter so named, in list order.
    static QList<QHostAddress> buildBroadcastList(const QList<NicInfo> &nics,
                                                  const QString &name);

    // The adapter actually used (after the default was taken); null for none.
    QString adapterName() const { return m_adapterName; }
    // 0: no adapter, every interface. 0xFFFFFFFF: the configured adapter is
    // absent and the link stays silent.
    quint32 adapterAddress() const { return m_adapterAddress; }
    quint32 netmask() const { return m_netmask; }
    QList<QHostAddress> broadcastList() const { return m_broadcastList; }

    bool acceptsSender(const QHostAddress &host) const override;

public slots:
    void sendMessage(const QHostAddress &host, const QByteArray &datagram) override;

private:
    bool inAdapterSubnet(const QHostAddress &host) const;

    QString m_adapterName;
    quint32 m_adapterAddress = 0;
    quint32 m_netmask = 0;
    QList<QHostAddress> m_broadcastList;
};
