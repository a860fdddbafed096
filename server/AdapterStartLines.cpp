#include "server/AdapterStartLines.h"

namespace {

QString routerLine(const AdapterChoice &router)
{
    if (router.name.isEmpty())
        return QStringLiteral("VESK: network link on every interface (no adapter has an address)");
    if (router.address.isEmpty())
        return QStringLiteral("VESK: network link on adapter %1 (no IPv4 address: every interface, "
                              "every sender)")
            .arg(router.name);
    return QStringLiteral("VESK: network link on adapter %1 (%2)").arg(router.name, router.address);
}

QString bridgeLine(const QString &setting, const AdapterChoice &bridge)
{
    if (bridge.name.isEmpty())
        return QStringLiteral("VESK: device bridge finds no adapter with an address");
    if (!bridge.found) {
        return QStringLiteral("VESK: network adapter \"%1\" not found; the device bridge takes %2 (%3)")
            .arg(setting, bridge.name, bridge.address);
    }
    return QStringLiteral("VESK: device bridge on adapter %1 (%2)").arg(bridge.name, bridge.address);
}

} // namespace

QStringList adapterStartLines(const QString &setting, const AdapterChoice &router,
                              const AdapterChoice *bridge)
{
    QStringList lines;
    // A named adapter that is missing has its warning from the link itself.
    if (router.found)
        lines << routerLine(router);
    if (!bridge)
        return lines;
    lines << bridgeLine(setting, *bridge);
    if (router.found && bridge->found && !router.name.isEmpty() && !bridge->name.isEmpty() &&
        router.name != bridge->name) {
        lines << QStringLiteral("VESK: the network link (%1) and the device bridge (%2) use "
                                "different adapters; choose one for both with veskconfig "
                                "(\"Network adapter\")")
                     .arg(router.name, bridge->name);
    }
    return lines;
}
