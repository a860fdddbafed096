#include "common/RouterRig.h"

#include "common/RouterWiring.h"

#include <QCoreApplication>
#include <QEvent>

namespace testsupport {

RouterRig::~RouterRig()
{
    destroyRouter();
}

void RouterRig::build(Setup setup)
{
    if (!setup.makeLink) {
        setup.makeLink = [](const LinkRole &role) {
            return new FakeLink(role.objectName, role.loopback);
        };
    }
    local = setup.makeLink({VeskLink::kLocalName, "local", true});
    usb = setup.makeLink({VeskLink::kUsbName, "usb", true});
    network = setup.makeLink({VeskLink::kNetworkName, "network", false});
    proxy = setup.makeLink({VeskLink::kProxyName, "proxy", true});

    RouterConfig config = routerConfig(setup.mode, kNetworkPort, clock);
    config.watchdogPeriodMs = setup.watchdogPeriodMs;
    if (!setup.hooks.quit)
        setup.hooks.quit = [] {};
    router = std::make_unique<VeskDaemon>(config, RouterLinks{local, usb, network, proxy}, trace,
                                          context(), std::move(setup.hooks));
}

void RouterRig::destroyRouter()
{
    router.reset();
    // What was handed to deleteLater on the way goes now, while what it
    // reports to still exists, not in some later test's event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void RouterRig::connectTable()
{
    router->connectClientTable(table);
}

void RouterRig::primeLoopbackLinks()
{
    for (FakeLink *link : loopbackLinks())
        link->receive(QByteArray(16, '\0'), kLoopback, kClientPort);
}

void RouterRig::deliver(FakeLink *link, const QByteArray &datagram)
{
    if (link == network)
        link->receive(datagram, kPeer, kNetworkPort);
    else
        link->receive(datagram, kLoopback, kClientPort);
}

int RouterRig::totalSent() const
{
    int n = 0;
    for (FakeLink *link : allLinks())
        n += link->sent().size();
    return n;
}

void RouterRig::clearSent()
{
    for (FakeLink *link : allLinks())
        link->clearSent();
}

} // namespace testsupport
