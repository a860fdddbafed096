#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/discovery/DiscoveryOptions.h"
#include "acn/discovery/DiscoveryRecords.h"
#include "acn/discovery/DiscoveryTypes.h"

#include <cstdint>

class CDLInterface;
class IAsyncSocketServ;

// The stack's register of components: every local and remote component gets
// a 32-bit handle (discovery::IsLocalHandle), and per protocol a data
// record and one address per interface, each with a state. Listeners hear
// addresses being added, discovered, going inactive, expiring and removed.

// Told of address changes. Every call runs on the thread that made the
// change while it holds discovery's cache lock, so a listener must not call
// back into discovery; the pointers are valid only during the call. data is
// the caller's record for events raised by an add or update, the stored one
// otherwise. Protocol-0 addresses reach a listener only through ReplayCache.
class IDiscoveryNotify
{
public:
    virtual ~IDiscoveryNotify();
    virtual void Added(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                       const CIPAddr *address, const void *data) = 0;
    virtual void Discovered(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                            const CIPAddr *address, const void *data) = 0;
    virtual void Inactive(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                          const CIPAddr *address, const void *data, bool wasDiscovered) = 0;
    virtual void Expired(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                         const CIPAddr *address, const void *data, bool wasDiscovered) = 0;
    virtual void Removed(std::uint32_t cookie, std::uint32_t protocol, std::uint32_t handle, const CID *cid,
                         const CIPAddr *address, const void *data, bool wasDiscovered) = 0;
};

// Queries take the cache lock shared and fail (false, or a zero count) when
// it cannot be had; changes take it exclusively and wait for it. Protocol
// ids other than 0, 1, 2 and discovery::kAllProtocols are refused
// everywhere; kAllProtocols and discovery::kNoInterface are refused where
// an operation needs a real protocol or interface.
class IDiscovery
{
public:
    virtual ~IDiscovery();

    // --- queries -----------------------------------------------------------
    // As GetComponents, but only components with the protocol and, unless
    // netIntf is kNoInterface, an address on that interface; with both, each
    // copy holds that one address in place of its address lists.
    virtual bool GetComponentsOnInterface(ComponentKind kind, std::uint32_t protocol, std::int32_t netIntf,
                                          ComponentEntry *&entries, std::uint32_t &count) = 0;
    // A new array of copies (local table first, each in table order) with
    // each protocol's data copied and the addresses without timers; false
    // when nothing matches or a copy cannot be made. Free with
    // FreeComponents.
    virtual bool GetComponents(ComponentKind kind, std::uint32_t protocol, ComponentEntry *&entries,
                               std::uint32_t &count) = 0;
    virtual void FreeComponents(ComponentEntry *entries, std::uint32_t count) = 0;
    // Always true; kAllProtocols counts every entry of the kind.
    virtual bool CountComponentsOnInterface(ComponentKind kind, std::uint32_t protocol, std::int32_t netIntf,
                                            std::uint32_t &count) = 0;
    virtual bool CountComponents(ComponentKind kind, std::uint32_t protocol, std::uint32_t &count) = 0;

    // The periodic work, called every 100 ms; does nothing but compare the
    // clock until its deadline has passed.
    virtual void Tick() = 0;

    virtual bool FindHandleByCID(const CID &cid, std::uint32_t &handle) = 0;
    virtual bool GetCID(std::uint32_t handle, CID &cid) = 0;
    virtual bool HasProtocol(std::uint32_t handle, std::uint32_t protocol) = 0;
    virtual bool HasAddress(std::uint32_t handle, std::uint32_t protocol, std::int32_t netIntf) = 0;
    virtual bool GetAddressState(std::uint32_t handle, std::uint32_t protocol, std::int32_t netIntf,
                                 AddressState &state) = 0;
    // A new copy of the stored record, freed with FreeProtocolData; false
    // when the entry lacks the protocol or no copy can be made.
    virtual bool GetProtocolData(std::uint32_t handle, std::uint32_t protocol, void *&data) = 0;
    virtual void FreeProtocolData(std::uint32_t protocol, void *data) = 0;
    // Note the order: interface before protocol.
    virtual bool GetAddress(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol,
                            CIPAddr &address) = 0;

    // --- changes -------------------------------------------------------------
    // Enters a local component and registers it (unless its DMP record asks
    // for no registration). data is the protocol's record (a
    // DMPDiscoveryRecord for protocol 1); discovery keeps its own copy.
    virtual bool AddLocalComponent(const CID &cid, const CIPAddr &address, std::uint32_t protocol,
                                   const void *data, std::uint32_t &handle) = 0;
    // address and data may each be null. False at once for a remote handle.
    virtual bool UpdateLocalComponent(std::uint32_t handle, std::uint32_t protocol, const CIPAddr *address,
                                      const void *data) = 0;
    // With kAllProtocols or kNoInterface the whole component goes inactive.
    virtual bool SetInactive(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol, bool notify) = 0;
    // A remote component entered by hand; its addresses never expire.
    virtual bool AddRemoteComponent(const CID &cid, const CIPAddr &address, std::uint32_t protocol,
                                    const void *data, std::uint32_t &handle) = 0;

    // --- listeners -----------------------------------------------------------
    // Protocol 1 or 2, or kAllProtocols for all three lists. False for a
    // listener already registered (with kAllProtocols it is then removed
    // from every list).
    virtual bool RegisterNotify(IDiscoveryNotify *listener, std::uint32_t protocol, std::uint32_t cookie) = 0;
    // Tells the listener alone the current state of every address of the
    // protocol (kAllProtocols: 0, 1 and 2 in turn).
    virtual bool ReplayCache(IDiscoveryNotify *listener, std::uint32_t protocol, std::uint32_t cookie) = 0;
    virtual bool UnregisterNotify(IDiscoveryNotify *listener, std::uint32_t protocol) = 0;

    // --- more changes ----------------------------------------------------------
    // Removes the protocol's addresses (kAllProtocols: every protocol) on the
    // interface (kNoInterface: all of them), and the component when neither
    // protocol 1 nor 2 is left. An unknown handle is ignored (false).
    virtual bool RemoveComponent(std::uint32_t handle, std::uint32_t protocol, std::int32_t netIntf,
                                 bool notify) = 0;
    // The remote component was heard on the interface. False for an unknown
    // CID; true at once (handle set) for a local one.
    virtual bool RefreshRemoteComponent(const CID &cid, std::int32_t netIntf, std::uint32_t &handle) = 0;
    // The remote component's address on the address's interface is now this
    // one. True at once for a local handle; false without entry.
    virtual bool UpdateRemoteAddress(std::uint32_t handle, const CIPAddr &address) = 0;
    // The address on the interface under the first listed protocol that has
    // one, else under protocol 0.
    virtual bool GetAddressForProtocols(std::uint32_t handle, std::int32_t netIntf, const std::uint32_t *protocols,
                                        std::uint32_t count, CIPAddr &address) = 0;
    // Enters an address SDT has seen under protocol 0.
    virtual bool AddInternalComponent(const CID &cid, const CIPAddr &address, std::uint32_t &handle) = 0;
};

// The library's owner view: start, stop and the slp.conf rewriter. Neither
// the destructor nor anything else runs Shutdown: the owner does, first.
class IWinDiscovery : public IDiscovery
{
public:
    // interfaces names the enabled interface ids (null or count 0: all);
    // scopes is the SLP scope list ("ACN-DEFAULT"). False (with everything
    // undone) without a log sink or socket server, when already running,
    // when the worker cannot start or when no SLP handle can be opened.
    virtual bool Startup(CDLInterface *log, std::uint32_t logContext, IAsyncSocketServ *sockets,
                         const std::int32_t *interfaces, std::int32_t interfaceCount, const char *scopes,
                         DiscoveryMode mode, bool checkDA, std::int32_t priority, std::int32_t lockTimeoutMs) = 0;
    // Stops the worker and the channel, de-registers the local components
    // and empties the cache; the listeners stay registered.
    virtual void Shutdown() = 0;
    // Rewrites slp.conf in the options' folder; null leaves a setting alone.
    virtual bool UpdateSlpConf(const char *scopes, const char *interfaces) = 0;
};

// The library for the stack facade; the owner deletes it after Shutdown.
IWinDiscovery *CreateDiscovery();
IWinDiscovery *CreateDiscovery(const DiscoveryOptions &options);
