#include "e2e/support/VethPair.h"

#include "e2e/support/EventPump.h"

namespace e2e {

bool wireVethPair(NetNamespace &own, NetNamespace &lan, std::chrono::milliseconds bound, QString *error)
{
    const bool wired =
        own.ip({"link", "add", "v0", "address", "00:1a:2b:3c:4d:5e", "type", "veth", "peer", "name", "v1", "netns",
                lan.name()}) &&
        own.ip({"addr", "add", "10.99.0.1/24", "dev", "v0"}) && own.ip({"link", "set", "v0", "multicast", "on", "up"}) &&
        own.ip({"route", "add", "224.0.0.0/4", "dev", "v0"}) && lan.ip({"addr", "add", "10.99.0.2/24", "dev", "v1"}) &&
        lan.ip({"link", "set", "v1", "multicast", "on", "up"}) && lan.ip({"route", "add", "224.0.0.0/4", "dev", "v1"});
    if (!wired) {
        if (error)
            *error = QStringLiteral("cannot wire the veth pair: ") + own.error() + lan.error();
        return false;
    }
    if (!pumpUntil([&] { return own.ipOutput({"-o", "link", "show", "dev", "v0"}).contains(QLatin1String("state UP")); },
                   bound)) {
        if (error)
            *error = QStringLiteral("v0 never came up");
        return false;
    }
    return true;
}

} // namespace e2e
