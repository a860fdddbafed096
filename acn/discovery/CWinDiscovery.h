#pragma once

#include "acn/base/CObjectSync.h"
#include "acn/base/CReadWriteLock.h"
#include "acn/discovery/CDiscovery.h"
#include "acn/discovery/IDiscovery.h"
#include "acn/discovery/IInternalDiscovery.h"

#include <atomic>
#include <cstdint>
#include <string>

// The discovery library: the engine behind the cache lock and the SLP lock,
// and a worker thread on which SLP results and received attribute lists are
// handled, so the channel's receive thread and the agent's callbacks only
// post.
class CWinDiscovery : public IWinDiscovery, public IInternalDiscovery, private CObjectSync
{
public:
    explicit CWinDiscovery(const DiscoveryOptions &options = {});
    // Does not run Shutdown: the owner calls it first.
    ~CWinDiscovery() override;

    // --- IDiscovery: forwarded to the engine ---------------------------------------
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

    // --- IWinDiscovery -----------------------------------------------------------
    bool Startup(CDLInterface *log, std::uint32_t logContext, IAsyncSocketServ *sockets,
                 const std::int32_t *interfaces, std::int32_t interfaceCount, const char *scopes, DiscoveryMode mode,
                 bool checkDA, std::int32_t priority, std::int32_t lockTimeoutMs) override;
    void Shutdown() override;
    bool UpdateSlpConf(const char *scopes, const char *interfaces) override;

    // --- ICacheNotify and IInternalDiscovery -------------------------------------
    void ReRegister(std::uint32_t handle) override;
    void Deregister(const CID &cid) override;
    void QueryAttributes(const CID &cid) override;
    void PostServiceUrl(SLPHandle handle, const char *url) override;
    void PostAttributeList(SLPHandle handle, const char *attributes) override;
    CReadWriteLock &CacheLock() override { return m_cacheLock; }
    CReadWriteLock &SlpLock() override { return m_slpLock; }

    // Items the worker refused because its queue was full.
    std::uint32_t DroppedItems() const { return m_droppedItems.load(); }
    // Items waiting for the worker (not the one in its hands).
    std::int32_t QueuedItems() { return GetQueueLength(); }
    CDiscovery &EngineForTesting() { return m_engine; }

private:
    struct WorkItem
    {
        enum class Type { ServiceUrl, AttributeList, ReRegister, QueryAttributes };
        Type type = Type::AttributeList;
        SLPHandle slpHandle = 0;
        std::uint32_t handle = 0;
        CID cid;
        std::string text;
    };

    void ProcessItem(void *item) override;
    void DiscardItem(void *item) override;
    void Post(WorkItem *item);

    const DiscoveryOptions m_options;
    CReadWriteLock m_cacheLock{LockRank::kDiscoveryCache};
    CReadWriteLock m_slpLock{LockRank::kDiscoverySlp};
    CDiscovery m_engine;
    std::atomic<std::uint32_t> m_droppedItems{0};
    std::atomic<std::uint32_t> m_lastDropWarning{0};
    std::atomic<bool> m_dropWarned{false};
    CDLInterface *m_log = nullptr;
    std::uint32_t m_logContext = 0;
};
