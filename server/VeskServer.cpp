#include "server/VeskServer.h"

#include "VeskMessage/ClientManager.h"
#include "bridge/BridgeBringUp.h"
#include "bridge/BridgeIdentity.h"
#include "bridge/VeskAgentProxy.h"
#include "VeskMessage/VeskMessageContext.h"
#include "server/LinkMaintenanceThread.h"
#include "server/LocalLinkManager.h"
#include "server/AdapterStartLines.h"
#include "server/BridgeStartSettings.h"
#include "server/Logger.h"
#include "server/RemoteLinkManager.h"
#include "server/ServerSettings.h"
#include "server/VeskDaemon.h"
#include "server/usb/SocketHandler.h"
#include "server/usb/VeskAgentUSB.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>

namespace {

// Where the monitoring tool listens for the frame trace.
constexpr quint16 kTracePort = 5001;

constexpr quint32 kNoSuchAdapter = 0xFFFFFFFFu;

AdapterChoice routerChoice(const RemoteLinkManager &link)
{
    AdapterChoice choice;
    choice.name = link.adapterName();
    choice.found = link.adapterAddress() != kNoSuchAdapter;
    if (link.adapterAddress() != 0 && choice.found)
        choice.address = QHostAddress(link.adapterAddress()).toString();
    return choice;
}

// The bridge chooses on its own thread later, from the same records and by
// its own rule; told here, the two choices stand side by side at start.
AdapterChoice bridgeChoice(const QString &setting)
{
    const std::vector<NetIntfInfo> records = BridgeBringUp::Seams::Production().readInterfaces();
    AdapterChoice choice;
    const int chosen = BridgeIdentity::ChooseInterface(records, setting.toStdString());
    if (chosen < 0)
        return choice;
    const NetIntfInfo &record = records[std::size_t(chosen)];
    choice.name = QString::fromUtf8(record.name);
    choice.address = QString::fromStdString(record.address.ToText(false, false));
    choice.found = setting.isEmpty() || choice.name == setting;
    return choice;
}

} // namespace

VeskServer::VeskServer(int mode, bool slpRegistration, QObject *parent) : QObject(parent)
{
    const ServerSettings settings = ServerSettings::read();
    Logger &logger = Logger::instance();

    // One burst for the links and the trace: what the router writes while a
    // link works through a batch leaves together when the batch is done.
    SendBurst &burst = logger.sendBurst();
    RouterLinks links;
    links.local = new LocalLinkManager(settings.localPort,
                                       QString::fromLatin1(VeskLink::kLocalName), logger, burst);
    links.usb = new LocalLinkManager(settings.usbPort, QString::fromLatin1(VeskLink::kUsbName),
                                     logger, burst);
    auto *network =
        new RemoteLinkManager(settings.remotePort, settings.networkAdapter, logger, burst);
    links.network = network;
    links.proxy = new LocalLinkManager(settings.proxyPort,
                                       QString::fromLatin1(VeskLink::kProxyName), logger, burst);

    const AdapterChoice router = routerChoice(*network);
    const AdapterChoice bridge = mode == 6 ? bridgeChoice(settings.networkAdapter) : AdapterChoice();
    for (const QString &line :
         adapterStartLines(settings.networkAdapter, router, mode == 6 ? &bridge : nullptr))
        qWarning().noquote() << line;

    RouterConfig config;
    config.mode = mode;
    config.slpRegistration = slpRegistration;
    config.networkPort = settings.remotePort;
    config.watchdogPeriodMs = settings.networkTimeoutMs;

    RouterHooks hooks;
    hooks.tickNow = [this] {
        if (m_maintenance)
            m_maintenance->maintainLinks();
    };
    hooks.stopMaintenance = [this] { stopMaintenance(); };
    hooks.endUsbAgent = [this] { endUsbAgent(); };
    hooks.endBridgeAgent = [this] { endBridgeAgent(); };
    hooks.bridgeLinkPort = [this] { return m_bridgeAgent ? m_bridgeAgent->linkPort() : 0; };

    const VeskMessageContext context = VeskMessageContext::processWide();
    // The watchdog and the links' connections are made by the router itself.
    m_router = new VeskDaemon(config, links, logger, context, std::move(hooks));

    // The agent's handler is the router's child; the agent itself outlives
    // the router's deletion on the close road, so this object owns it.
    auto *usbHandler = new SocketHandler(settings.usbPort, m_router.data());
    m_usbAgent = new VeskAgentUSB(usbHandler, settings.usbVendorId);
    m_usbAgent->startAgent();

    if (mode == 6) {
        m_bridgeAgent = new VeskAgentProxy(BridgeStartSettings::read(settings, !slpRegistration));
        m_bridgeAgent->setRegistration(slpRegistration);
        m_bridgeAgent->start(QThread::InheritPriority);
    }

    logger.startSession(QHostAddress(QHostAddress::LocalHost), kTracePort);
    ClientManager &clients = ClientManager::instance();

    m_maintenance = new LinkMaintenanceThread(*m_router, context, logger);
    m_maintenance->start(QThread::HighestPriority);

    m_router->connectClientTable(clients);
    connect(&clients, &ClientManager::logEvent, &logger, &Logger::log);

    connect(qApp, &QCoreApplication::aboutToQuit, this, &VeskServer::finish);
}

VeskServer::~VeskServer()
{
    finish();
    // On the watchdog and command-10 roads the router outlives the event
    // loop; it goes now, with its links, before the application object.
    delete m_router.data();
    endUsbAgent();
    delete m_usbAgent;
    endBridgeAgent();
    delete m_bridgeAgent;
}

void VeskServer::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_router) {
        m_router->shutdown();
        m_router->deleteLater();
    }
    QObject::disconnect(&ClientManager::instance(), nullptr, nullptr, nullptr);
    QCoreApplication::quit();
}

void VeskServer::finish()
{
    if (m_router && !m_router->isShuttingDown())
        m_router->shutdown();
    // Normally the router's shutdown has done this already.
    stopMaintenance();
}

void VeskServer::endUsbAgent()
{
    if (m_usbAgent)
        m_usbAgent->shutdown();
}

void VeskServer::endBridgeAgent()
{
    if (m_bridgeAgent)
        m_bridgeAgent->endAgent();
}

void VeskServer::stopMaintenance()
{
    if (!m_maintenance)
        return;
    m_maintenance->stop();
    // stop() waits a bounded time; a QThread still running must not be
    // deleted, so this joins it for good.
    m_maintenance->wait();
    delete m_maintenance;
    m_maintenance = nullptr;
}
