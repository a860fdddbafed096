#include "bridge/BridgeBringUp.h"

#include "acn/base/AcnClock.h"
#include "acn/base/qt/MyCDLInterface.h"
#include "acn/component/CDefaultACN.h"
#include "acn/component/CDiscoveryRegistry.h"
#include "acn/component/CProtocolComponent.h"
#include "acn/component/cPropHandlerRegistry.h"
#include "acn/sockets/IAsyncSocketServ.h"
#include "acn/sockets/NetIntfList.h"
#include "bridge/BridgeLog.h"
#include "bridge/CVeskAcnDevice.h"
#include "bridge/OrbekRegistryServer.h"
#include "bridge/VeskInteractor.h"
#include "platform/netif/NetInterfaces.h"

#include <QStringList>
#include <QThread>

namespace {

using namespace BridgeLog;

// The process outlives a bridge that never started; whoever reads the fatal
// line above it must not wait for a stop that comes only with the watchdog.
void warnWhatFollows()
{
    warn(kProxy + QStringLiteral("the router runs on without the device bridge until its watchdog "
                                 "stops it: no datagram on the proxy link for \"Ravlo Network "
                                 "Timeout\" ms (-1: never)"));
}

} // namespace

BridgeBringUp::Seams BridgeBringUp::Seams::Production()
{
    Seams seams;
    seams.makeLogSink = [] { return std::make_unique<MyCDLInterface>(); };
    seams.makeStack = [] { return std::make_unique<CDefaultACN>(false); };
    seams.makeBridge = [](CDLInterface *log) { return std::make_unique<CVeskAcnDevice>(log); };
    seams.makeRegistry = [](quint16 port) { return std::make_unique<OrbekRegistryServer>(port); };
    seams.startSockets = [](CDefaultACN &stack, CDLInterface *log) { return stack.StartSocketLibrary(log, 0, 0); };
    seams.startStack = [](CDefaultACN &stack, CDLInterface *log, std::int32_t interfaceId,
                          IACNConnectNotify *notify) {
        const std::int32_t interfaces[] = {interfaceId};
        return stack.Startup(log, 0, interfaces, 1, notify, nullptr, 0, 1, 0, DiscoveryMode(2), 0, 1,
                             "ACN-DEFAULT", 0);
    };
    seams.readInterfaces = [] {
        platform::netif::SystemNetInterfaceSource source;
        platform::netif::NetInterfaceTable table;
        if (!source.Read(table))
            return std::vector<NetIntfInfo>();
        return NetIntfList::Build(table).records;
    };
    seams.pauseBeforeRetry = [] { QThread::msleep(500); };
    return seams;
}

BridgeBringUp::BridgeBringUp(BridgeSettings settings, Seams seams)
    : m_seams(std::move(seams)), m_settings(std::move(settings))
{}

BridgeBringUp::~BridgeBringUp()
{
    DestroyBridgeObjects();
}

BridgeBringUp::Result BridgeBringUp::BringUp()
{
    if (!CreateBridgeObjects()) {
        // Taken down before the line, which so marks a bridge that is gone.
        DestroyBridgeObjects();
        warn(kProxy + QStringLiteral("[FATAL ERROR] Unable to init network layers"));
        warnWhatFollows();
        return Result::kNoObjects;
    }
    if (StartBridge())
        return Result::kStarted;
    warn(kProxy + QStringLiteral("[ERROR] ACN failed to start. Retrying ..."));
    UndoStart();
    if (m_seams.pauseBeforeRetry)
        m_seams.pauseBeforeRetry();
    if (StartBridge())
        return Result::kStarted;
    DestroyBridgeObjects();
    warn(kProxy + QStringLiteral("[FATAL ERROR] Unable to start ACN"));
    warnWhatFollows();
    return Result::kNoStart;
}

void BridgeBringUp::ComputeProxyIdentity()
{
    const std::vector<NetIntfInfo> records =
        m_seams.readInterfaces ? m_seams.readInterfaces() : std::vector<NetIntfInfo>();
    m_identity = BridgeIdentity::FromRecords(records, m_settings.networkAdapter);
    QStringList parts;
    for (std::uint8_t byte : m_identity.adapterMac)
        parts << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    debugLine(kProxy + QStringLiteral("Using MAC ") + parts.join(QLatin1Char(':')));
    debugLine(kProxy + QStringLiteral("VESK ID Of the Proxy is :") + hex(m_identity.veskId));
}

bool BridgeBringUp::CreateBridgeObjects()
{
    ComputeProxyIdentity();
    if (!m_slpRegistration && m_seams.makeRegistry)
        m_registry = m_seams.makeRegistry(m_settings.registryPort);
    if (m_seams.makeLogSink)
        m_log = m_seams.makeLogSink();
    if (m_log) {
        m_sinkStarted = m_log->Start(0, -1);
        m_log->SetEnabled(true);
        m_log->SetFilter(5, std::uint32_t(-1), std::uint32_t(-1));
    }
    if (m_seams.makeStack)
        m_stack = m_seams.makeStack();
    if (m_seams.makeBridge)
        m_bridge = m_seams.makeBridge(m_log.get());
    m_facade = std::make_unique<CProtocolComponent>();
    m_propertyHandlers = std::make_unique<cPropHandlerRegistry>();
    m_discoveryRegistry = std::make_unique<CDiscoveryRegistry>();
    if (!m_stack || !m_bridge)
        return false;
    m_bridge->SetOwnVeskId(m_identity.veskId);
    m_bridge->SetSlpRegistration(m_slpRegistration);
    m_bridge->SetRegistryServer(m_registry.get());
    m_bridge->SetProxyPort(m_settings.proxyPort);
    m_bridge->SetVersionText(m_settings.versionText);
    return true;
}

bool BridgeBringUp::StartBridge()
{
    if (!m_slpRegistration && m_registry && !m_registry->isRunning())
        m_registry->start(QThread::InheritPriority);
    if (!m_facade->Init(m_identity.cid, m_identity.dcid, m_propertyHandlers.get(), m_discoveryRegistry.get(),
                        nullptr))
        return false;
    if (!m_facade->AddComponent(m_bridge.get()))
        return false;
    m_componentAdded = true;
    if (!StartBridgeComponent()) {
        warn(kProxy + QStringLiteral("[ERROR] Couldn't start ACN!\n"));
        return false;
    }
    return true;
}

void BridgeBringUp::UndoStart()
{
    if (m_componentAdded && m_facade && m_bridge)
        m_facade->RemoveComponent(m_bridge.get());
    m_componentAdded = false;
    // Stops the component too when it had started, while the stack still runs.
    if (m_stack)
        m_stack->Shutdown();
    if (m_bridge)
        m_bridge->SetInteractor(nullptr);
}

bool BridgeBringUp::StartBridgeComponent()
{
    BeginClockResolution();
    std::uint32_t interfaceId = 0;
    const bool network = StartControlNetwork(interfaceId);
    EndClockResolution();
    if (!network)
        return false;
    m_bridge->SetBridgeInterface(interfaceId);
    return m_bridge->StartProxy(m_identity.cid, m_identity.dcid, m_stack.get(), interfaceId, 0);
}

bool BridgeBringUp::StartControlNetwork(std::uint32_t &interfaceId)
{
    if (!m_seams.startSockets || !m_seams.startSockets(*m_stack, m_log.get())) {
        warn(kProxy + QStringLiteral("Unable to start the socket library...\n"));
        return false;
    }
    std::vector<NetIntfInfo> records;
    if (m_stack->Sockets())
        m_stack->Sockets()->CopyNetIntfInfo(records);
    const int chosen = BridgeIdentity::ChooseInterface(records, m_settings.networkAdapter);
    CIPAddr address;
    const bool known = chosen >= 0 && m_stack->Sockets() &&
                       m_stack->Sockets()->GetNetIntfAddress(std::int32_t(records[std::size_t(chosen)].id), address);
    if (known) {
        m_bridge->SetIPAddress(address);
        interfaceId = std::uint32_t(address.GetInterface());
        debugLine(kProxy + QStringLiteral("Device IP address: ") +
                  QString::fromStdString(address.ToText(false, false)));
    }
    // Without an interface there is nothing to start the stack on.
    if (!known || !m_seams.startStack ||
        !m_seams.startStack(*m_stack, m_log.get(), std::int32_t(interfaceId), m_bridge.get())) {
        warn(kProxy + QStringLiteral("[ERROR] Unable to Start the rest of the libraries...\n"));
        warn(kProxy + QStringLiteral("[ERROR] Make sure the SLP daemon is started, and is configured for your "
                                     "address\n"));
        return false;
    }
    return true;
}

void BridgeBringUp::DestroyBridgeObjects()
{
    // The link first, so no frame from the core reaches what goes next;
    // then the receivers, quietly: the registry's clients hear nothing.
    if (m_bridge) {
        m_bridge->SetInteractor(nullptr);
        m_bridge->TakeDownReceivers();
    }
    if (m_componentAdded && m_facade && m_bridge)
        m_facade->RemoveComponent(m_bridge.get());
    m_componentAdded = false;
    if (m_bridge)
        m_bridge->SetRegistryServer(nullptr);
    m_registry.reset();
    // Stops the bridge's component, which is still attached, then the stack.
    m_stack.reset();
    m_bridge.reset();
    m_propertyHandlers.reset();
    m_discoveryRegistry.reset();
    m_facade.reset();
    if (m_log && m_sinkStarted)
        m_log->Stop();
    m_sinkStarted = false;
    m_log.reset();
}
