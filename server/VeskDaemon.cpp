#include "server/VeskDaemon.h"

#include "VeskMessage/ClientManager.h"
#include "VeskMessage/ClientTable.h"
#include "VeskMessage/LinePacer.h"
#include "VeskMessage/VeskCommandMessage.h"
#include "VeskMessage/VeskHeader.h"
#include "VeskMessage/VeskLink.h"
#include "VeskMessage/VeskLinkInfoIncomingMessage.h"
#include "VeskMessage/VeskMessage.h"
#include "server/FrameTrace.h"
#include "server/Watchdog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QReadLocker>
#include <QSet>
#include <QWriteLocker>

namespace {

void runHook(const std::function<void()> &hook)
{
    if (hook)
        hook();
}

} // namespace

VeskDaemon::VeskDaemon(const RouterConfig &config, const RouterLinks &links, FrameTrace &trace,
                       const VeskMessageContext &context, RouterHooks hooks, QObject *parent)
    : QObject(parent), m_config(config),
      m_clock(config.clock ? *config.clock : platform::MonotonicClock::system()),
      m_local(links.local), m_usb(links.usb), m_network(links.network), m_proxy(links.proxy),
      m_trace(trace), m_context(context), m_factory(context), m_hooks(std::move(hooks))
{
    Q_ASSERT(m_context.clients);

    for (VeskLink *link : {links.local, links.usb, links.network, links.proxy}) {
        if (link)
            link->setParent(this);
    }

    if (m_config.watchdogPeriodMs != -1) {
        VeskLink *watched = m_config.mode == 6 ? links.proxy : links.local;
        m_watchdog = new Watchdog(this);
        // Connected before the router so that every datagram on the watched
        // link counts as life, even one the router drops.
        if (watched)
            connect(watched, &VeskLink::datagramReceived, m_watchdog, &Watchdog::reset);
        m_watchdog->setExpiryWarning(
            QStringLiteral("VESK: no datagram on the %1 link for %2 ms; stopping (\"Ravlo "
                           "Network Timeout\" -1 keeps the server up)")
                .arg(m_config.mode == 6 ? QLatin1String("proxy") : QLatin1String("local"))
                .arg(m_config.watchdogPeriodMs));
        m_watchdog->start(m_config.watchdogPeriodMs, this, SLOT(requestQuit()));
    }
    if (m_config.mode == 6)
        connect(this, &VeskDaemon::Shutdown_APP, this, &VeskDaemon::requestQuit);

    m_routeSweep.setInterval(ClientManager::kSweepIntervalMs);
    connect(&m_routeSweep, &QTimer::timeout, this, &VeskDaemon::cullSilentRoutes);
    connect(&m_routeSweep, &QTimer::timeout, this, [this] {
        if (m_context.pacer)
            m_context.pacer->flush();
    });
    m_routeSweep.start();

    for (VeskLink *link : {links.network, links.local, links.usb, links.proxy}) {
        if (!link)
            continue;
        connect(link, &VeskLink::datagramReceived, this,
                [this, link](const QByteArray &datagram, const QHostAddress &host, quint16 port) {
                    routeFrom(link, datagram, host, port);
                });
    }
}

VeskDaemon::~VeskDaemon()
{
    if (!m_shuttingDown)
        shutdown();
    requestQuit();
}

RouterLinks VeskDaemon::links() const
{
    RouterLinks links;
    links.local = m_local.data();
    links.usb = m_usb.data();
    links.network = m_network.data();
    links.proxy = m_proxy.data();
    return links;
}

QList<quint32> VeskDaemon::idsBehindOtherLinks(const QList<quint32> &ids,
                                               const VeskLink *link) const
{
    QList<quint32> behind;
    QReadLocker lock(&m_routeLock);
    for (quint32 id : ids) {
        const auto it = m_routes.constFind(id);
        if (it != m_routes.constEnd() && it.value() != link)
            behind.append(id);
    }
    return behind;
}

QList<quint32> VeskDaemon::idsBehindOtherLinks(const QList<quint32> &ids, LinkId link) const
{
    const VeskLink *target = linkFor(link);
    if (!target)
        return {};
    return idsBehindOtherLinks(ids, target);
}

QMap<quint32, VeskLink *> VeskDaemon::routes() const
{
    QReadLocker lock(&m_routeLock);
    return m_routes;
}

VeskLink *VeskDaemon::routeOf(quint32 id) const
{
    QReadLocker lock(&m_routeLock);
    return m_routes.value(id, nullptr);
}

void VeskDaemon::shutdown()
{
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    m_routeSweep.stop();

    // Frames still arriving from other servers must not reach anything now.
    if (m_network)
        QObject::disconnect(m_network, nullptr, nullptr, nullptr);
    for (VeskLink *link : {m_local.data(), m_usb.data(), m_proxy.data()}) {
        if (link)
            link->stopTracking();
    }
    runHook(m_hooks.stopMaintenance);
    for (VeskLink *link : {m_local.data(), m_usb.data(), m_network.data(), m_proxy.data()}) {
        if (link)
            link->deleteLater();
    }
    runHook(m_hooks.endUsbAgent);
    if (m_config.mode == 6)
        runHook(m_hooks.endBridgeAgent);
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

void VeskDaemon::slotRemoteClientListChanged()
{
    if (!m_context.clients->anyLocalClients()) {
        // Nobody on this machine listens any more; the loopback links wait
        // for the next client to speak before they send again.
        if (m_local)
            m_local->stopTracking();
        if (m_proxy)
            m_proxy->stopTracking();
    }
    makeAndSendRemoteClientList();
    runHook(m_hooks.tickNow);
}

void VeskDaemon::slotClientRemoved(quint32 id)
{
    QWriteLocker lock(&m_routeLock);
    m_routes.remove(id);
}

void VeskDaemon::slotLocalClientListChanged()
{
    makeAndSendRemoteClientList();
    runHook(m_hooks.tickNow);
}

void VeskDaemon::handleDatagram(const QByteArray &datagram, const QHostAddress &hostadd,
                                quint16 port)
{
    VeskLink *link = qobject_cast<VeskLink *>(sender());
    if (!isOwnLink(link))
        return;
    routeFrom(link, datagram, hostadd, port);
}

void VeskDaemon::makeAndSendRemoteClientList()
{
    if (!m_context.clients->anyLocalClients())
        return;
    std::unique_ptr<VeskMessage> message = m_factory.create(0, VeskCommandMessage::kListClients);
    if (!message)
        return;
    connectTrace(*message);
    connectToLoopbackLinks(*message);
    message->process();
}

void VeskDaemon::sendLinkFrame(const QByteArray &frame, LinkId link)
{
    // A tick may have queued frames just before the maintenance thread was
    // stopped; the links are on their way out by the time they arrive.
    if (m_shuttingDown)
        return;
    if (VeskLink *target = linkFor(link))
        target->sendMessage(QHostAddress(QHostAddress::Broadcast), frame);
}

void VeskDaemon::requestQuit()
{
    if (m_hooks.quit)
        m_hooks.quit();
    else
        QCoreApplication::quit();
}

bool VeskDaemon::isBridgePort(quint16 port) const
{
    return port != 0 && m_hooks.bridgeLinkPort && m_hooks.bridgeLinkPort() == port;
}

bool VeskDaemon::isOwnLink(const VeskLink *link) const
{
    return link && (link == m_local || link == m_usb || link == m_network || link == m_proxy);
}

VeskLink *VeskDaemon::linkFor(LinkId link) const
{
    switch (link) {
    case LinkId::Local:
        return m_local.data();
    case LinkId::Usb:
        return m_usb.data();
    case LinkId::Network:
        return m_network.data();
    case LinkId::Proxy:
        return m_proxy.data();
    }
    return nullptr;
}

void VeskDaemon::routeFrom(VeskLink *link, const QByteArray &datagram, const QHostAddress &host,
                           quint16 port)
{
    if (m_shuttingDown)
        return;
    if (link == m_network && !link->acceptsSender(host))
        return;
    // Our own network link's frames looped back through the host.
    if (port == m_config.networkPort &&
        host.isEqual(QHostAddress(QHostAddress::LocalHost), QHostAddress::ConvertV4MappedToIPv4))
        return;

    const VeskHeader header = VeskHeader::fromBytes(datagram);
    const quint32 srcId = header.srcId();
    if (!ClientTable::isLearnableId(srcId))
        return;

    // Checked on the header alone, before anything is learned: junk carrying
    // a device's id in the srcid bytes must not be able to move or remove
    // that device's route. Invalid frames are traced and reported below.
    const bool valid = VeskMessageFactory::isValidFrame(header, datagram.size());
    if (valid) {
        const bool srcLocal = m_context.clients->isLocal(srcId);
        // One of our own clients' frames coming back from another server, or
        // our own link information looped back: dropped before it can teach
        // a route for that client.
        if (srcLocal && port == m_config.networkPort)
            return;
        if (learnSource(srcId, srcLocal, link) == Learned::Conflict)
            return;
    }

    m_trace.logIncoming(datagram);
    // Made only now, as a message prints while it is made ("No Payload!"):
    // a dropped datagram leaves no line.
    std::unique_ptr<VeskMessage> message = m_factory.fromDatagram(datagram, host, port);
    if (!valid) {
        // Asked again only to print why the checksum failed; the header
        // check above already decided.
        message->isValid();
        m_context.debugLine(QStringLiteral("INVALID"));
        return;
    }
    connectTrace(*message);
    dispatch(*message, link, port);
}

VeskDaemon::Learned VeskDaemon::learnSource(quint32 srcId, bool srcLocal, VeskLink *link)
{
    const auto now = m_clock.now();
    {
        // Nearly every frame comes from an id already routed through its
        // link; that needs no exclusive lock against the maintenance thread.
        QReadLocker lock(&m_routeLock);
        if (m_routes.value(srcId, nullptr) == link) {
            m_heard.insert(srcId, now);
            return Learned::Unchanged;
        }
    }

    // Our own clients are reached through the links for local programs only:
    // a frame elsewhere carrying such an id is handled but teaches nothing,
    // and the client's own frame takes its route back from such a link.
    const bool clientLink = link->isLocalSide();
    Learned result = Learned::Unchanged;
    {
        QWriteLocker lock(&m_routeLock);
        const auto it = m_routes.find(srcId);
        if (it == m_routes.end()) {
            if (srcLocal && !clientLink) {
                result = Learned::Unchanged;
            } else if (m_routes.size() < ClientTable::kMaxIds) {
                m_routes.insert(srcId, link);
                result = Learned::Added;
            } else {
                result = Learned::Refused;
            }
        } else if (srcLocal) {
            // Between the local and proxy links it stays where it was first
            // heard.
            if (clientLink && !it.value()->isLocalSide()) {
                it.value() = link;
                result = Learned::Moved;
            }
        } else {
            // A device heard on two links at once: forget it until it is
            // heard on one of them again rather than guess which is right.
            m_routes.erase(it);
            result = Learned::Conflict;
        }
    }
    if (result == Learned::Added || result == Learned::Moved)
        m_heard.insert(srcId, now);
    if (result == Learned::Refused)
        warnRouteMapFull();
    return result;
}

void VeskDaemon::learnListed(const QVector<quint32> &ids, VeskLink *link)
{
    QSet<quint32> ownClients;
    if (!link->isLocalSide()) {
        for (quint32 id : ids) {
            if (m_context.clients->isLocal(id))
                ownClients.insert(id);
        }
    }
    const auto now = m_clock.now();
    bool refused = false;
    {
        QWriteLocker lock(&m_routeLock);
        for (quint32 id : ids) {
            if (!ClientTable::isLearnableId(id) || ownClients.contains(id) || m_routes.contains(id))
                continue;
            if (m_routes.size() >= ClientTable::kMaxIds) {
                refused = true;
                continue;
            }
            m_routes.insert(id, link);
            m_heard.insert(id, now);
        }
    }
    if (refused)
        warnRouteMapFull();
}

void VeskDaemon::cullSilentRoutes()
{
    // Ids the table holds keep their route until their entry goes (and
    // slotClientRemoved takes it); the rest age as the entries do, so that a
    // flood of made-up senders cannot keep the map full.
    const QList<quint32> tableIds = m_context.clients->getClientList();
    const QSet<quint32> held(tableIds.cbegin(), tableIds.cend());
    const auto cutoff = m_clock.now() - ClientManager::kMaxAge;
    QWriteLocker lock(&m_routeLock);
    for (auto it = m_routes.begin(); it != m_routes.end();) {
        const auto heard = m_heard.constFind(it.key());
        const bool silent = heard == m_heard.cend() || *heard < cutoff;
        if (silent && !held.contains(it.key()))
            it = m_routes.erase(it);
        else
            ++it;
    }
    for (auto it = m_heard.begin(); it != m_heard.end();) {
        if (m_routes.contains(it.key()))
            ++it;
        else
            it = m_heard.erase(it);
    }
}

void VeskDaemon::dispatch(VeskMessage &message, VeskLink *link, quint16 port)
{
    switch (message.protId()) {
    case PROT_COMMAND: {
        const auto &command = static_cast<VeskCommandMessage &>(message);
        if (command.commandId() == VeskCommandMessage::kOtherInstance) {
            // Only the bridge reports another instance, from its own end of
            // the proxy link; any other program on this machine can send to
            // the proxy port and is not believed. No reply either way.
            if (m_config.mode == 6 && link == m_proxy && isBridgePort(port))
                emit Shutdown_APP();
        } else {
            connectToLoopbackLinks(message);
        }
        message.process();
        break;
    }
    case PROT_LNKINFO: {
        auto &linkInfo = static_cast<VeskLinkInfoIncomingMessage &>(message);
        learnListed(linkInfo.ids(), link);
        linkInfo.setSourceLink(link);
        linkInfo.process();
        break;
    }
    default: {
        VeskLink *target = routeOf(message.destId());
        if (target) {
            connect(&message, &VeskMessage::sendMessage, target, &VeskLink::sendMessage);
        } else {
            m_context.warningLine(
                QStringLiteral("VESK: Can't route to %1. The link to reach it is unknown.")
                    .arg(message.destId(), 0, 16),
                QStringLiteral("VESK: Can't route to ..."));
        }
        message.process();
        break;
    }
    }
}

void VeskDaemon::connectToLoopbackLinks(VeskMessage &message)
{
    for (VeskLink *link : {m_local.data(), m_proxy.data()}) {
        if (link)
            connect(&message, &VeskMessage::sendMessage, link, &VeskLink::sendMessage);
    }
}

void VeskDaemon::connectTrace(VeskMessage &message)
{
    FrameTrace *trace = &m_trace;
    connect(&message, &VeskMessage::logEvent, &message,
            [trace](const QString &text) { trace->log(text); });
}

void VeskDaemon::warnRouteMapFull()
{
    const auto now = m_clock.now();
    if (m_lastRouteFullWarning && now - *m_lastRouteFullWarning < kRouteFullWarningInterval)
        return;
    m_lastRouteFullWarning = now;
    qWarning().noquote() << QStringLiteral("VESK: Route map is full (%1 ids); new ids are not "
                                           "routed.")
                                .arg(ClientTable::kMaxIds);
}

void VeskDaemon::connectClientTable(ClientManager &table)
{
    connect(&table, &ClientManager::clientListChanged, this,
            &VeskDaemon::slotRemoteClientListChanged);
    connect(&table, &ClientManager::localClientListChanged, this,
            &VeskDaemon::slotLocalClientListChanged);
    connect(&table, &ClientManager::clientRemoved, this, &VeskDaemon::slotClientRemoved);
}
