#pragma once

#include "acn/base/CBlockPool.h"
#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/base/CObjectSync.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/discovery/IDiscovery.h"

#include <cstdint>

// Stands between discovery and a component: discovery raises its events on
// whatever thread changed the cache, with the cache lock held, where a
// component must not do its own work. The proxy copies each event into a
// pooled message and replays it to the component on the proxy's own worker,
// one after the other in the order discovery raised them.
class CDiscProxy : public IDiscoveryNotify, private CObjectSync
{
public:
    // One copied event.
    struct Message
    {
        enum class Kind : std::uint8_t { Added, Discovered, Inactive, Expired, Removed };
        Kind kind = Kind::Added;
        std::uint32_t cookie = 0;
        std::uint32_t protocol = 0;
        std::uint32_t handle = 0;
        CID cid;
        CIPAddr address;
        bool wasDiscovered = false;
        // The record of protocol 1 or 2; the client gets a pointer to the
        // copy here, never to discovery's.
        DMPDiscoveryRecord dmp;
        TestDiscoveryRecord test;
    };

    // Null when the worker cannot start, so no event goes unheard
    // without the caller knowing.
    static CDiscProxy *Create(IDiscoveryNotify *client, std::int32_t priority);

    // Events that arrive while the worker is stopped go back to the pool.
    CDiscProxy(IDiscoveryNotify *client, std::int32_t priority);
    // Stops the worker (queued messages are discarded) and frees the pool.
    ~CDiscProxy() override;

    // Whether the worker took its start; false means every event is dropped.
    bool IsRunning() const { return !IsStopped(); }
    // Ends the worker; later events are discarded.
    void StopWorker() { CObjectSync::Stop(); }

    // --- IDiscoveryNotify ------------------------------------------------------
    void Added(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
               const CIPAddr *address, const void *data) override;
    void Discovered(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                    const CIPAddr *address, const void *data) override;
    void Inactive(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                  const CIPAddr *address, const void *data, bool wasDiscovered) override;
    void Expired(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                 const CIPAddr *address, const void *data, bool wasDiscovered) override;
    void Removed(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                 const CIPAddr *address, const void *data, bool wasDiscovered) override;

private:
    void Copy(Message::Kind kind, std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle,
              const CID *cid, const CIPAddr *address, const void *data, bool wasDiscovered);
    void ProcessItem(void *item) override;
    void DiscardItem(void *item) override;
    void Release(Message *message);

    IDiscoveryNotify *const m_client;
    CBlockPool m_pool;
};
