#pragma once

#include "bridge/BridgeIdentity.h"
#include "bridge/BridgeSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CDLInterface;
class CDefaultACN;
class CDiscoveryRegistry;
class CProtocolComponent;
class CVeskAcnDevice;
class IACNConnectNotify;
class OrbekRegistryServer;
class cPropHandlerRegistry;

// The device bridge's objects (log sink, stack, bridge component, component
// facade and its registries, registry server), how the agent thread starts
// them and how it takes them down. Everything here runs on the agent thread.
class BridgeBringUp
{
public:
    // Where the objects and the stack's two starts come from. Tests hand in
    // fakes and failures; every maker may return null.
    struct Seams
    {
        std::function<std::unique_ptr<CDLInterface>()> makeLogSink;
        std::function<std::unique_ptr<CDefaultACN>()> makeStack;
        std::function<std::unique_ptr<CVeskAcnDevice>(CDLInterface *log)> makeBridge;
        std::function<std::unique_ptr<OrbekRegistryServer>(quint16 port)> makeRegistry;
        // The socket server, whose interface records choose the bridge's
        // interface; and the rest of the stack on that interface.
        std::function<bool(CDefaultACN &stack, CDLInterface *log)> startSockets;
        std::function<bool(CDefaultACN &stack, CDLInterface *log, std::int32_t interfaceId,
                           IACNConnectNotify *notify)>
            startStack;
        // The interface records the identity is taken from.
        std::function<std::vector<NetIntfInfo>()> readInterfaces;
        // Between the two start attempts.
        std::function<void()> pauseBeforeRetry;

        static Seams Production();
    };

    enum class Result { kStarted, kNoObjects, kNoStart };

    // settings: what the server read for the bridge before starting it.
    explicit BridgeBringUp(BridgeSettings settings, Seams seams = Seams::Production());
    // Takes down whatever is still there.
    ~BridgeBringUp();
    BridgeBringUp(const BridgeBringUp &) = delete;
    BridgeBringUp &operator=(const BridgeBringUp &) = delete;

    void SetSlpRegistration(bool slp) { m_slpRegistration = slp; }
    bool IsSlpRegistration() const { return m_slpRegistration; }

    // The objects, the start, and one more start after a pause when the
    // first fails; what a failed attempt left is undone before the next, and
    // a bring-up that ends without a start takes everything down again.
    Result BringUp();

    // Each a step of BringUp, open for tests.
    bool CreateBridgeObjects();
    bool StartBridge();
    // Undoes a failed StartBridge so the next one starts from nothing.
    void UndoStart();
    // Link first, then every receiver, the component, the registry server,
    // the stack, the bridge, the registries and the facade, the log sink.
    void DestroyBridgeObjects();

    const BridgeIdentity &Identity() const { return m_identity; }
    CVeskAcnDevice *GetBridgeDevice() const { return m_bridge.get(); }
    OrbekRegistryServer *GetRegistryServer() const { return m_registry.get(); }
    CDefaultACN *Stack() const { return m_stack.get(); }
    CProtocolComponent *Facade() const { return m_facade.get(); }

private:
    void ComputeProxyIdentity();
    bool StartBridgeComponent();
    bool StartControlNetwork(std::uint32_t &interfaceId);

    Seams m_seams;
    const BridgeSettings m_settings;
    bool m_slpRegistration = false;
    bool m_sinkStarted = false;
    bool m_componentAdded = false;
    BridgeIdentity m_identity;
    std::unique_ptr<CDLInterface> m_log;
    std::unique_ptr<OrbekRegistryServer> m_registry;
    std::unique_ptr<CDefaultACN> m_stack;
    std::unique_ptr<CVeskAcnDevice> m_bridge;
    std::unique_ptr<CProtocolComponent> m_facade;
    std::unique_ptr<cPropHandlerRegistry> m_propertyHandlers;
    std::unique_ptr<CDiscoveryRegistry> m_discoveryRegistry;
};
