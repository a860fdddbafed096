#include "acn/component/CDefaultACN.h"

#include "acn/base/AcnClock.h"
#include "acn/base/CDLInterface.h"
#include "acn/component/CAcnBaseComponent.h"
#include "acn/discovery/CDiscProxy.h"
#include "acn/discovery/IDiscovery.h"
#include "acn/dmp/CDMPProxy.h"
#include "acn/dmp/CWinDMP.h"
#include "acn/dmp/IDMP.h"
#include "acn/sdt/IACNConnect.h"
#include "acn/sdt/ISDT.h"
#include "acn/sockets/CAsyncSocketServ.h"
#include "acn/sockets/IAsyncSocketServ.h"
#include "acn/sockets/IMulticastAlloc.h"

#include <algorithm>
#include <new>

namespace {

constexpr std::int32_t kFailureLevel = 1;
constexpr std::uint32_t kErrorType = 1;
constexpr std::int32_t kWaitForever = -1;

// Libraries are deleted through their virtual destructors, after their own
// Shutdown has ended their threads.
template <typename Library> void ShutDownAndDelete(Library *&library)
{
    if (!library)
        return;
    library->Shutdown();
    delete library;
    library = nullptr;
}

} // namespace

ACNFactorySet ACNFactorySet::Production()
{
    ACNFactorySet set;
    set.createSocketServ = [] { return CreateAsyncSocketServ(); };
    set.createMulticastAlloc = [] { return CreateMulticastAlloc(); };
    set.deleteMulticastAlloc = [](IWinMulticastAlloc *alloc) { DeleteMulticastAlloc(alloc); };
    set.createDiscovery = [] { return CreateDiscovery(); };
    set.createSDT = [] { return CreateSDT(); };
    set.createDMP = [] { return CreateDMP(); };
    set.createACNConnect = [] { return CreateACNConnect(); };
    set.createDMPProxy = [](IDMP *dmp, IDMPNotify *client, IDMPProxyNotify *proxyNotify, CDLInterface *log,
                            std::uint32_t logContext, std::int32_t priority, bool rangeOption) -> CDMPProxy * {
        auto *proxy = new (std::nothrow) CDMPProxy(dmp, client, proxyNotify, log, logContext, priority, rangeOption);
        // A proxy whose worker never ran would drop every packet unheard.
        if (proxy && proxy->IsStopped()) {
            delete proxy;
            return nullptr;
        }
        return proxy;
    };
    set.createDiscProxy = [](IDiscoveryNotify *client, std::int32_t priority) {
        return CDiscProxy::Create(client, priority);
    };
    return set;
}

CDefaultACN::CDefaultACN(bool flag, ACNFactorySet factories)
    : m_factories(std::move(factories))
    , m_flag(flag)
{
}

CDefaultACN::~CDefaultACN()
{
    bool attached;
    {
        std::lock_guard guard(m_componentsMutex);
        attached = !m_components.empty();
    }
    if (attached || m_sockets || m_multicast || m_discovery || m_sdt || m_dmp || m_connect || m_sinkStarted ||
        m_resolutionHeld)
        Shutdown();
}

void CDefaultACN::AttachComponent(CAcnBaseComponent *component)
{
    if (!component)
        return;
    std::lock_guard guard(m_componentsMutex);
    if (std::find(m_components.begin(), m_components.end(), component) == m_components.end())
        m_components.push_back(component);
}

void CDefaultACN::DetachComponent(CAcnBaseComponent *component)
{
    std::lock_guard guard(m_componentsMutex);
    m_components.erase(std::remove(m_components.begin(), m_components.end(), component), m_components.end());
}

void CDefaultACN::LogFailure(const char *text)
{
    if (m_log)
        m_log->Log(m_logContext, kFailureLevel, kLogCategoryStack, kErrorType, "%s", text);
}

bool CDefaultACN::Fail(const char *text)
{
    LogFailure(text);
    Shutdown();
    return false;
}

bool CDefaultACN::StartSocketLibrary(CDLInterface *log, std::uint32_t logContext, std::int32_t priority)
{
    // A retry on a half-started facade begins from nothing.
    Shutdown();

    m_resolutionHeld = BeginClockResolution();
    m_log = log;
    m_logContext = logContext;
    constexpr const char *kSocketText = "CDefaultACN: Couldn't start Socket library";
    if (m_log) {
        m_sinkStarted = m_log->Start(priority, kWaitForever);
        if (!m_sinkStarted)
            return Fail(kSocketText);
    }
    m_sockets = m_factories.createSocketServ ? m_factories.createSocketServ() : nullptr;
    if (!m_sockets || !m_sockets->Startup(priority))
        return Fail(kSocketText);
    return true;
}

bool CDefaultACN::Startup(CDLInterface *log, std::uint32_t logContext, const std::int32_t *interfaces,
                          std::int32_t interfaceCount, IACNConnectNotify *defaultNotify,
                          IDiscoveryNotify *listener, std::uint32_t listenerCookie, std::uint32_t /*unused1*/,
                          std::uint32_t /*unused2*/, DiscoveryMode mode, std::uint16_t sdtPort,
                          std::uint32_t listenerProtocol, const char *scopes, std::int32_t priority)
{
    if (!m_sockets)
        return false;
    // A second Startup must not leak or restart what already runs.
    if (m_multicast || m_discovery || m_sdt || m_dmp || m_connect)
        return false;
    // The failure lines of this start go where the caller asked; the sink
    // that StartSocketLibrary started stays the one stopped at Shutdown.
    CDLInterface *const startedSink = m_log;
    m_log = log;
    m_logContext = logContext;
    auto fail = [&](const char *text) {
        LogFailure(text);
        m_log = startedSink;
        Shutdown();
        return false;
    };

    m_multicast = m_factories.createMulticastAlloc ? m_factories.createMulticastAlloc() : nullptr;
    if (!m_multicast || !m_multicast->Init(log, m_sockets, 0, 0))
        return fail("CDefaultACN: Couldn't start MulticastAlloc library");

    m_discovery = m_factories.createDiscovery ? m_factories.createDiscovery() : nullptr;
    if (!m_discovery || !m_discovery->Startup(log, logContext, m_sockets, interfaces, interfaceCount, scopes,
                                              mode, true, priority, kWaitForever))
        return fail("CDefaultACN: Couldn't start Discovery library");
    if (listener) {
        // Without the registration the owner would never hear of anyone:
        // treat it as a failed start rather than run deaf.
        if (!m_discovery->RegisterNotify(listener, listenerProtocol, listenerCookie))
            return fail("CDefaultACN: Couldn't Register discovery callback");
        m_discovery->ReplayCache(listener, listenerProtocol, listenerCookie);
    }

    m_sdt = m_factories.createSDT ? m_factories.createSDT() : nullptr;
    if (!m_sdt || !m_sdt->Startup(log, logContext, m_multicast, m_discovery, m_sockets, interfaces,
                                  interfaceCount, sdtPort, priority, kWaitForever, false))
        return fail("CDefaultACN: Couldn't start SDT library");

    m_dmp = m_factories.createDMP ? m_factories.createDMP() : nullptr;
    if (!m_dmp || !m_dmp->Startup(log, logContext, m_discovery, m_sdt, priority, kWaitForever, true))
        return fail("CDefaultACN: Couldn't start DMP library");

    m_connect = m_factories.createACNConnect ? m_factories.createACNConnect() : nullptr;
    if (!m_connect || !m_connect->Startup(log, logContext, m_discovery, m_sdt, m_dmp))
        return fail("CDefaultACN: Couldn't start CACNConnect");
    if (defaultNotify)
        m_connect->SetDefaultNotify(defaultNotify);

    m_connectTick.Set(m_connect);
    m_sdtTick.Set(m_sdt);
    m_discoveryTick.Set(m_discovery);
    if (!m_threads.Start(&m_connectTick, &m_sdtTick, &m_discoveryTick, nullptr, priority))
        return fail("CDefaultACN: Couldn't start the Tick threads");

    m_log = startedSink;
    return true;
}

void CDefaultACN::Shutdown()
{
    // Components first, so their proxies drain and they unregister while
    // DMP, SDT and discovery are still there. Each Stop detaches itself;
    // the lock is not held across it.
    std::vector<CAcnBaseComponent *> attached;
    {
        std::lock_guard guard(m_componentsMutex);
        attached = m_components;
    }
    for (auto it = attached.rbegin(); it != attached.rend(); ++it)
        (*it)->Stop();
    {
        // One whose Stop was refused must not be stopped again later on a
        // stack that no longer exists.
        std::lock_guard guard(m_componentsMutex);
        m_components.clear();
    }

    // Quiet the edges first: no more datagrams up the stack, no more
    // connection events to components that are going away.
    if (m_sockets)
        m_sockets->SetStopping();
    if (m_connect)
        m_connect->ClearNotifies();

    m_threads.Stop();
    m_connectTick.Set(nullptr);
    m_sdtTick.Set(nullptr);
    m_discoveryTick.Set(nullptr);

    ShutDownAndDelete(m_connect);
    ShutDownAndDelete(m_dmp);
    ShutDownAndDelete(m_sdt);
    ShutDownAndDelete(m_discovery);
    if (m_multicast) {
        m_multicast->Shutdown();
        if (m_factories.deleteMulticastAlloc)
            m_factories.deleteMulticastAlloc(m_multicast);
        m_multicast = nullptr;
    }
    ShutDownAndDelete(m_sockets);
    if (m_log && m_sinkStarted)
        m_log->Stop();
    m_sinkStarted = false;
    m_log = nullptr;
    if (m_resolutionHeld)
        EndClockResolution();
    m_resolutionHeld = false;
}

CDMPProxy *CDefaultACN::CreateDMPProxy(IDMPNotify *client, IDMPProxyNotify *proxyNotify, CDLInterface *log,
                                       std::uint32_t logContext, bool rangeOption, std::int32_t priority)
{
    if (!m_factories.createDMPProxy)
        return nullptr;
    return m_factories.createDMPProxy(m_dmp, client, proxyNotify, log, logContext, priority, rangeOption);
}

CDiscProxy *CDefaultACN::CreateDiscProxy(IDiscoveryNotify *client, std::int32_t priority)
{
    if (!m_factories.createDiscProxy)
        return nullptr;
    return m_factories.createDiscProxy(client, priority);
}

void CDefaultACN::DeleteProxy(CDMPProxy *proxy)
{
    delete proxy;
}

void CDefaultACN::DeleteProxy(CDiscProxy *proxy)
{
    delete proxy;
}

void CDefaultACN::ReleaseComponentProxies(CDiscProxy *discovery, CDMPProxy *dmp)
{
    if (discovery)
        discovery->StopWorker();
    if (dmp)
        dmp->Stop();
}
