#include "common/nic/NicInfo.h"

#include "platform/netif/Interfaces.h"
#include "platform/netif/NetFiles.h"

#include <QFile>

#include <algorithm>
#include <optional>
#include <vector>

namespace netif = platform::netif;

namespace {

QHostAddress toAddress(std::optional<std::uint32_t> address)
{
    return address ? QHostAddress(quint32(*address)) : QHostAddress();
}

QDateTime toLocalTime(std::optional<netif::UnixTime> time)
{
    return time ? QDateTime::fromSecsSinceEpoch(*time, Qt::LocalTime) : QDateTime();
}

std::optional<NicInfo> describe(const netif::Interface &iface, const std::string &root,
                                const netif::DefaultRoutes &routes, const QString &hostName)
{
    // A name the kernel would refuse cannot be a real adapter, and it must
    // never reach a file path or the "Network adapter" setting.
    if (!netif::isSafeInterfaceName(iface.name) || iface.loopback)
        return std::nullopt;
    const auto type = netif::readInterfaceType(root, iface.name);
    if (type && netif::isTunnelOrLoopbackType(*type))
        return std::nullopt;

    NicInfo nic;
    // UTF-8, not the locale's codec: the server often runs under the C locale.
    nic.name = QString::fromUtf8(iface.name.data(), int(iface.name.size()));
    const auto model = netif::readUdevModel(root, iface.ifindex);
    nic.description = model ? QString::fromUtf8(model->data(), int(model->size())) +
                                  QLatin1String(" (") + nic.name + QLatin1Char(')')
                            : nic.name;
    nic.hostName = hostName;
    if (!iface.up)
        return nic;

    // Linux gives an adapter that still waits for its first lease no IPv4
    // address at all; it shows as 0.0.0.0, as such adapters do elsewhere.
    const std::uint32_t address = iface.ipv4.value_or(0);
    nic.address = QHostAddress(quint32(address));
    if (iface.ipv4 && iface.prefixLength) {
        nic.netmask = toAddress(netif::netmaskFromPrefix(*iface.prefixLength));
        nic.broadcast = toAddress(netif::broadcastFromPrefix(address, *iface.prefixLength));
    }

    // Holding a lease is what makes an adapter DHCP-configured here.
    if (const auto lease = netif::findDhcpLease(root, iface.name, iface.ifindex)) {
        // A lease without a router option leaves the route table to tell.
        nic.defaultGateway =
            toAddress(lease->router ? lease->router : routes.GatewayOf(iface.name));
        nic.dhcpServer = toAddress(lease->server);
        nic.leaseObtained = toLocalTime(lease->obtained);
        nic.leaseTerminates = toLocalTime(lease->terminates);
    } else {
        nic.defaultGateway = toAddress(routes.GatewayOf(iface.name));
    }

    if (address == 0 && nic.dhcpServer.isNull())
        return std::nullopt;
    return nic;
}

} // namespace

QList<NicInfo> enumerateNics()
{
    const std::string host = netif::hostName();
    return enumerateNics(netif::SystemInterfaceSource(), QStringLiteral("/"),
                         QString::fromUtf8(host.data(), int(host.size())));
}

QList<NicInfo> enumerateNics(const netif::InterfaceSource &interfaces, const QString &rootDir,
                             const QString &hostName)
{
    const std::string root = QFile::encodeName(rootDir).toStdString();
    // One reading of the route table for every adapter.
    const netif::DefaultRoutes routes = netif::FindDefaultRoutes(netif::readRouteTable(root));
    std::vector<NicInfo> nics;
    for (const netif::Interface &iface : interfaces.interfaces()) {
        if (auto nic = describe(iface, root, routes, hostName))
            nics.push_back(std::move(*nic));
    }
    // Stable, so adapters with equal descriptions keep the system's order.
    std::stable_sort(nics.begin(), nics.end(), [](const NicInfo &a, const NicInfo &b) {
        return a.description < b.description;
    });
    QList<NicInfo> result;
    result.reserve(int(nics.size()));
    for (NicInfo &nic : nics)
        result.append(std::move(nic));
    return result;
}
