#include "server/RemoteLinkManager.h"

#include "server/FrameTrace.h"

#include <QtDebug>

namespace {

constexpr quint32 kNoSuchAdapter = 0xFFFFFFFFu;

bool isSet(const QHostAddress &address)
{
    return !address.isNull() && address != QHostAddress(QHostAddress::AnyIPv4);
}

bool isLimitedBroadcast(const QHostAddress &address)
{
    return address == QHostAddress(QHostAddress::Broadcast);
}

} // namespace

RemoteLinkManager::RemoteLinkManager(quint16 port, const QString &adapterName,
                                     FrameTrace &trace, SendBurst &burst, NicSource nics,
                                     QObject *parent)
    : UdpListener(QLatin1String(kNetworkName), port, trace, burst, parent),
      m_adapterName(adapterName)
{
    // One snapshot for every step, so the choice, the subnet and the
    // broadcast list all describe the same adapter.
    const QList<NicInfo> adapters = nics ? nics() : enumerateNics();

    if (m_adapterName.isEmpty()) {
        m_adapterName = defaultAdapterName(adapters);
        qDebug().noquote() << QStringLiteral("no default adapter was given, therefore we use ") +
                                  m_adapterName;
    }

    bool matched = false;
    if (!m_adapterName.isEmpty()) {
        for (const NicInfo &nic : adapters) {
            if (nic.name == m_adapterName) {
                m_adapterAddress = nic.address.toIPv4Address();
                m_netmask = nic.netmask.toIPv4Address();
                matched = true;
                break;
            }
        }
    }
    m_broadcastList = buildBroadcastList(adapters, m_adapterName);

    if (!matched && !m_adapterName.isNull()) {
        // Nothing passes the subnet test and nothing is bound: Linux would
        // happily bind 255.255.255.255 and receive every broadcast.
        m_adapterAddress = kNoSuchAdapter;
        m_netmask = kNoSuchAdapter;
        qWarning().noquote() << QStringLiteral("VESK: network adapter %1 not found, network link "
                                               "not bound")
                                    .arg(m_adapterName);
        return;
    }

    // Never the adapter's own address: on Linux a socket bound to a unicast
    // address gets no broadcasts. acceptsSender does the adapter filtering.
    bindSocket(QHostAddress(QHostAddress::AnyIPv4));
}

RemoteLinkManager::~RemoteLinkManager() = default;

QString RemoteLinkManager::defaultAdapterName(const QList<NicInfo> &nics)
{
    for (const NicInfo &nic : nics) {
        if (isSet(nic.address) && isSet(nic.defaultGateway))
            return nic.name;
    }
    for (const NicInfo &nic : nics) {
        if (isSet(nic.address) && nic.address != QHostAddress(QHostAddress::LocalHost))
            return nic.name;
    }
    return QString();
}

QList<QHostAddress> RemoteLinkManager::buildBroadcastList(const QList<NicInfo> &nics,
                                                          const QString &name)
{
    if (name.isEmpty())
        return {QHostAddress(QHostAddress::Broadcast)};
    QList<QHostAddress> list;
    for (const NicInfo &nic : nics) {
        if (nic.name == name)
            list.append(nic.broadcast);
    }
    return list;
}

bool RemoteLinkManager::inAdapterSubnet(const QHostAddress &host) const
{
    bool ok = false;
    const quint32 address = host.toIPv4Address(&ok);
    return ok && (address & m_netmask) == (m_adapterAddress & m_netmask);
}

bool RemoteLinkManager::acceptsSender(const QHostAddress &host) const
{
    // No peer sends from the limited broadcast address; such a datagram is
    // forged and would otherwise pass any subnet test of an absent adapter.
    if (host.isNull() || isLimitedBroadcast(host))
        return false;
    return m_adapterAddress == 0 || inAdapterSubnet(host);
}

void RemoteLinkManager::sendMessage(const QHostAddress &host, const QByteArray &datagram)
{
    const bool broadcast = isLimitedBroadcast(host);
    if (!broadcast) {
        if (host.isNull())
            return;
        if (m_adapterAddress != 0 && !inAdapterSubnet(host))
            return;
    }
    if (datagram.isEmpty())
        return;

    trace().logOutgoing(datagram);

    if (!broadcast) {
        write(datagram, host, port());
        return;
    }
    // Each directed broadcast goes through the subnet test again and gets an
    // outgoing trace entry of its own.
    const QList<QHostAddress> targets = m_broadcastList;
    for (const QHostAddress &target : targets) {
        if (isLimitedBroadcast(target))
            write(datagram, target, port());
        else
            sendMessage(target, datagram);
    }
}
