#pragma once

#include "acn/discovery/CDMPDiscovery.h"
#include "acn/discovery/CTestDiscovery.h"
#include "acn/discovery/ComponentCache.h"
#include "acn/discovery/IDiscovery.h"
#include "acn/discovery/ISlpUserAgent.h"
#include "acn/discovery/ISupplementalChannel.h"
#include "acn/discovery/ListenerRegistry.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class CDLInterface;
class IAsyncSocketServ;
class IInternalDiscovery;

// Discovery's engine: the cache, the listeners, the protocol handlers and
// the SLP and channel work. Takes the front class's locks through
// IInternalDiscovery; every public operation takes the cache lock once and
// works on the cache's unlocked calls inside.
class CDiscovery : public IDiscovery
{
public:
    static constexpr std::uint32_t kStartTickPeriodMs = 20;
    static constexpr std::uint32_t kAddTickPeriodMs = 200;
    static constexpr std::uint32_t kSteadyTickPeriodMs = 4000;
    static constexpr std::uint32_t kReRegisterPeriodMs = 30000;
    static constexpr std::uint16_t kRegistrationLifetimeS = 45;

    CDiscovery(IInternalDiscovery &owner, const DiscoveryOptions &options);
    ~CDiscovery() override;

    // --- IDiscovery ------------------------------------------------------------
    bool GetComponentsOnInterface(ComponentKind kind, std::uint32_t protocol, std::int32_t netIntf,
                                  ComponentEntry *&entries, std::uint32_t &count) override;
    bool GetComponents(ComponentKind kind, std::uint32_t protocol, ComponentEntry *&entries,
                       std::uint32_t &count) override;
    void FreeComponents(ComponentEntry *entries, std::uint32_t count) override;
    bool CountComponentsOnInterface(ComponentKind kind, std::uint32_t protocol, std::int32_t netIntf,
                                    std::uint32_t &count) override;
    bool CountComponents(ComponentKind kind, std::uint32_t protocol, std::uint32_t &count) override;
    void Tick() override;
    bool FindHandleByCID(const CID &cid, std::uint32_t &handle) override;
    bool GetCID(std::uint32_t handle, CID &cid) override;
    bool HasProtocol(std::uint32_t handle, std::uint32_t protocol) override;
    bool HasAddress(std::uint32_t handle, std::uint32_t protocol, std::int32_t netIntf) override;
    bool GetAddressState(std::uint32_t handle, std::uint32_t protocol, std::int32_t netIntf,
                         AddressState &state) override;
    bool GetProtocolData(std::uint32_t handle, std::uint32_t protocol, void *&data) override;
    void FreeProtocolData(std::uint32_t protocol, void *data) override;
    bool GetAddress(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol, CIPAddr &address) override;
    bool AddLocalComponent(const CID &cid, const CIPAddr &address, std::uint32_t protocol, const void *data,
                           std::uint32_t &handle) override;
    bool UpdateLocalComponent(std::uint32_t handle, std::uint32_t protocol, const CIPAddr *address,
                              const void *data) override;
    bool SetInactive(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol, bool notify) override;
    bool AddRemoteComponent(const CID &cid, const CIPAddr &address, std::uint32_t protocol, const void *data,
                            std::uint32_t &handle) override;
    bool RegisterNotify(IDiscoveryNotify *listener, std::uint32_t protocol, std::uint32_t cookie) override;
    bool ReplayCache(IDiscoveryNotify *listener, std::uint32_t protocol, std::uint32_t cookie) override;
    bool UnregisterNotify(IDiscoveryNotify *listener, std::uint32_t protocol) override;
    bool RemoveComponent(std::uint32_t handle, std::uint32_t protocol, std::int32_t netIntf, bool notify) override;
    bool RefreshRemoteComponent(const CID &cid, std::int32_t netIntf, std::uint32_t &handle) override;
    bool UpdateRemoteAddress(std::uint32_t handle, const CIPAddr &address) override;
    bool GetAddressForProtocols(std::uint32_t handle, std::int32_t netIntf, const std::uint32_t *protocols,
                                std::uint32_t count, CIPAddr &address) override;
    bool AddInternalComponent(const CID &cid, const CIPAddr &address, std::uint32_t &handle) override;

    // --- the library's life ------------------------------------------------------
    bool IsStarted() const { return m_started.load(); }
    // Sets up the cache, opens the SLP handle and starts the channel. False
    // with everything undone (and the reason logged) on failure.
    bool Startup(CDLInterface *log, std::uint32_t logContext, IAsyncSocketServ *sockets,
                 const std::int32_t *interfaces, std::int32_t interfaceCount, const char *scopes, DiscoveryMode mode,
                 bool checkDA);
    void Shutdown();

    // --- SLP work, run by the front class ------------------------------------------
    // Registers a local component's service with its list (withdrawing it
    // first when asked); a component without an active address is only
    // withdrawn. False for a remote or unknown handle, a list that cannot
    // be built, or a failed registration.
    bool InternalRegister(std::uint32_t handle, bool deregisterFirst);
    void SlpDeregister(const CID &cid);
    // Asks the attributes of a service URL on the handle that reported it.
    void SlpFindAttributes(SLPHandle slpHandle, const std::string &url);
    // Asks a component's attributes on discovery's own handle.
    void SlpQueryAttributes(const CID &cid);
    void ParseReceivedList(const std::string &list);
    const std::string &InterfaceListText() const { return m_interfaceList; }

    // Builds the interface list text: the dotted quads of the given ids, or
    // of every interface with an address, ascending, joined by ",".
    static std::string BuildInterfaceList(IAsyncSocketServ &sockets, const std::int32_t *interfaces,
                                          std::int32_t interfaceCount);

    // For the benchmark and tests that drive the cache directly.
    ComponentCache &CacheForTesting() { return m_cache; }

private:
    bool OpenSlpHandle(const std::int32_t *interfaces, std::int32_t interfaceCount, bool checkDA);
    void CloseSlpHandle();
    void StopChannel();
    void AnnounceLocalComponents();
    void WarnLongList(const CID &cid, const char *list, std::size_t length);
    bool CopyEntry(const ComponentEntry &from, std::uint32_t protocol, std::int32_t netIntf, ComponentEntry &to);
    void FreeCopy(ComponentEntry &copy);
    // Under the shared lock: true when a refresh of cid on netIntf would
    // change nothing (found says whether cid is known, handle its handle);
    // false when the exclusive lock is needed.
    bool RefreshIsIdle(const CID &cid, std::int32_t netIntf, std::uint32_t &handle, bool &found);
    bool Matches(const ComponentEntry &entry, std::uint32_t protocol, std::int32_t netIntf) const;
    template <typename Visit> void ForEachOfKind(ComponentKind kind, Visit visit) const;
    void Replay(IDiscoveryNotify *listener, std::uint32_t protocol, std::uint32_t cookie) const;
    void LogLine(std::int32_t level, std::uint32_t type, const char *format, ...) const
        __attribute__((format(printf, 4, 5)));
    static SLPBoolean AttributeCallback(SLPHandle handle, const char *attributes, SLPError error, void *cookie);
    static SLPBoolean ServiceUrlCallback(SLPHandle handle, const char *url, std::uint16_t lifetime, SLPError error,
                                         void *cookie);

    IInternalDiscovery &m_owner;
    std::shared_ptr<ISlpUserAgent> m_slp;
    std::shared_ptr<ISupplementalChannel> m_channel;
    const std::uint32_t m_maxRemoteEntries;

    std::atomic<bool> m_started{false};
    DiscoveryMode m_mode = DiscoveryMode::Passive;
    std::string m_scopes;
    std::string m_interfaceList;
    std::atomic<std::uint32_t> m_tickPeriod{0};
    std::atomic<std::uint32_t> m_tickDeadline{0};

    ListenerRegistry m_listeners;
    CInternalDiscovery m_internal;
    CDMPDiscovery m_dmp;
    CTestDiscovery m_test;
    ComponentCache m_cache;

    SLPHandle m_slpHandle = 0;
    bool m_slpOpen = false;
    bool m_channelStarted = false;
    CDLInterface *m_log = nullptr;
    std::uint32_t m_logContext = 0;
    IAsyncSocketServ *m_sockets = nullptr;

    // Lists of 600 or more characters that were already warned about, per
    // component, so the warning comes again only after the list changed.
    // Used by the tick thread alone.
    std::map<CID, std::string> m_warnedLists;
};
