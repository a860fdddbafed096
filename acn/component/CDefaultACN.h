#pragma once

#include "acn/base/CACNThreads.h"
#include "acn/base/ITickable.h"
#include "acn/base/LockRank.h"
#include "acn/discovery/DiscoveryTypes.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class CAcnBaseComponent;
class CDLInterface;
class CDMPProxy;
class CDiscProxy;
class IACNConnectNotify;
class IDMP;
class IDMPNotify;
class IDMPProxyNotify;
class IDiscoveryNotify;
class IWinACNConnect;
class IWinAsyncSocketServ;
class IWinDMP;
class IWinDiscovery;
class IWinMulticastAlloc;
class IWinSDT;

// How the facade makes its libraries and the per-component proxies. The
// production set calls the libraries' own Create functions; tests hand in
// fakes. Every maker may return null (out of memory, a worker that would
// not start), which the facade reports as a failed start.
struct ACNFactorySet
{
    std::function<IWinAsyncSocketServ *()> createSocketServ;
    std::function<IWinMulticastAlloc *()> createMulticastAlloc;
    std::function<void(IWinMulticastAlloc *)> deleteMulticastAlloc;
    std::function<IWinDiscovery *()> createDiscovery;
    std::function<IWinSDT *()> createSDT;
    std::function<IWinDMP *()> createDMP;
    std::function<IWinACNConnect *()> createACNConnect;
    std::function<CDMPProxy *(IDMP *dmp, IDMPNotify *client, IDMPProxyNotify *proxyNotify, CDLInterface *log,
                              std::uint32_t logContext, std::int32_t priority, bool rangeOption)>
        createDMPProxy;
    std::function<CDiscProxy *(IDiscoveryNotify *client, std::int32_t priority)> createDiscProxy;

    static ACNFactorySet Production();
};

// Owns the control-network stack: makes the six libraries, starts them
// bottom-up (socket server, multicast allocator, discovery, SDT, DMP,
// connection manager) and then the tick threads, and takes them down in the
// reverse order so nothing is ticked or fed after the library below it is
// gone. No lock: start, stop and proxy creation run on the owner's thread.
class CDefaultACN
{
public:
    explicit CDefaultACN(bool flag, ACNFactorySet factories = ACNFactorySet::Production());
    // Shuts down whatever is still there.
    virtual ~CDefaultACN();
    CDefaultACN(const CDefaultACN &) = delete;
    CDefaultACN &operator=(const CDefaultACN &) = delete;

    // Holds the 1 ms clock resolution, starts the sink (when there is one)
    // and the socket server. On a facade that already holds libraries it
    // shuts them down first, so a retry starts from nothing. False, with
    // everything undone and the failure logged, when either start fails.
    bool StartSocketLibrary(CDLInterface *log, std::uint32_t logContext, std::int32_t priority);

    // Starts the rest of the stack on the socket server. False at once and
    // without a log line when there is no socket server, and false with no
    // change when the upper libraries are already there. Any other failure
    // is logged, shuts the whole stack down and gives false.
    bool Startup(CDLInterface *log, std::uint32_t logContext, const std::int32_t *interfaces,
                 std::int32_t interfaceCount, IACNConnectNotify *defaultNotify, IDiscoveryNotify *listener,
                 std::uint32_t listenerCookie, std::uint32_t unused1, std::uint32_t unused2, DiscoveryMode mode,
                 std::uint16_t sdtPort, std::uint32_t listenerProtocol, const char *scopes,
                 std::int32_t priority);

    // Stops the attached components, newest first, while the libraries
    // they use still run; then the libraries in the reverse order of the
    // start, each only if it is there. Safe to call on an empty facade.
    void Shutdown();

    // A started component is attached until it stops, so that Shutdown can
    // stop it first. Safe from any thread; attaching twice keeps one entry.
    void AttachComponent(CAcnBaseComponent *component);
    void DetachComponent(CAcnBaseComponent *component);

    // Null when the proxy cannot be made or its worker did not start.
    CDMPProxy *CreateDMPProxy(IDMPNotify *client, IDMPProxyNotify *proxyNotify, CDLInterface *log,
                              std::uint32_t logContext, bool rangeOption, std::int32_t priority);
    CDiscProxy *CreateDiscProxy(IDiscoveryNotify *client, std::int32_t priority);
    // Null is allowed.
    void DeleteProxy(CDMPProxy *proxy);
    void DeleteProxy(CDiscProxy *proxy);
    // At a component's stop: ends the two proxies' workers (null skipped).
    // The stack itself keeps running, so a component can start again.
    void ReleaseComponentProxies(CDiscProxy *discovery, CDMPProxy *dmp);

    bool Flag() const { return m_flag; }

    // The libraries, through which components reach the stack. Owned; null
    // before the start and after Shutdown.
    IWinAsyncSocketServ *Sockets() const { return m_sockets; }
    IWinMulticastAlloc *Multicast() const { return m_multicast; }
    IWinDiscovery *Discovery() const { return m_discovery; }
    IWinSDT *SDT() const { return m_sdt; }
    IWinDMP *DMP() const { return m_dmp; }
    IWinACNConnect *Connect() const { return m_connect; }

    // Test seam: puts a library in place of the one there (null for none)
    // without starting or stopping either, for a stack made of fakes or a
    // benchmark that counts one library's calls. Whatever is in place when
    // Shutdown runs is shut down and released as if the facade had made it,
    // so a caller that keeps its fake takes it out again first.
    void SetSocketsForTesting(IWinAsyncSocketServ *sockets) { m_sockets = sockets; }
    void SetDiscoveryForTesting(IWinDiscovery *discovery) { m_discovery = discovery; }
    void SetSDTForTesting(IWinSDT *sdt) { m_sdt = sdt; }
    void SetDMPForTesting(IWinDMP *dmp) { m_dmp = dmp; }
    void SetConnectForTesting(IWinACNConnect *connect) { m_connect = connect; }

private:
    // Calls a library's Tick from a tick thread.
    template <typename Library> class TickAdapter final : public ITickable
    {
    public:
        void Set(Library *library) { m_library = library; }
        void Tick() override
        {
            if (m_library)
                m_library->Tick();
        }

    private:
        Library *m_library = nullptr;
    };

    void LogFailure(const char *text);
    bool Fail(const char *text);

    ACNFactorySet m_factories;
    bool m_flag;
    // Only a Start of the sink that succeeded is balanced by a Stop; one
    // resolution request is ended once.
    bool m_sinkStarted = false;
    bool m_resolutionHeld = false;
    CDLInterface *m_log = nullptr;
    std::uint32_t m_logContext = 0;

    IWinAsyncSocketServ *m_sockets = nullptr;
    IWinMulticastAlloc *m_multicast = nullptr;
    IWinDiscovery *m_discovery = nullptr;
    IWinSDT *m_sdt = nullptr;
    IWinDMP *m_dmp = nullptr;
    IWinACNConnect *m_connect = nullptr;

    LockRank::Ranked<std::mutex, LockRank::kStackComponents> m_componentsMutex;
    std::vector<CAcnBaseComponent *> m_components;

    TickAdapter<IWinACNConnect> m_connectTick;
    TickAdapter<IWinSDT> m_sdtTick;
    TickAdapter<IWinDiscovery> m_discoveryTick;
    // Declared last so its destructor (which stops the threads) runs before
    // the adapters go.
    CACNThreads m_threads;
};
