#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/discovery/DiscoveryTypes.h"
#include "acn/discovery/ListenerRegistry.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDLInterface;
class CProtocolBase;
class IAsyncSocketServ;
class ICacheNotify;

// Discovery's store of components: a local and a remote table indexed by
// handle, and a CID map across both. Not thread-safe: every call needs the
// cache lock held by the caller (exclusive for the changing ones), and no
// call takes it, so a held section can use any of them.
class ComponentCache
{
public:
    using Table = std::vector<std::unique_ptr<ComponentEntry>>;

    // What a working tick asks to happen after it released the lock. The
    // CID lets the later step see whether the handle still names the same
    // component.
    struct TickRecord
    {
        std::uint32_t handle = discovery::kInvalidHandle;
        CID cid;
        std::uint32_t protocol = 0;
        CIPAddr address;
    };

    struct Setup
    {
        CDLInterface *log = nullptr;
        std::uint32_t logContext = 0;
        ListenerRegistry *listeners = nullptr;
        ICacheNotify *owner = nullptr;
        std::array<CProtocolBase *, discovery::kProtocolCount> handlers{};
        IAsyncSocketServ *sockets = nullptr;
        std::uint32_t maxRemoteEntries = 16384;
    };

    static constexpr std::uint32_t kInactivePeriodMs = 900000;
    static constexpr std::uint32_t kExpiredPeriodMs = 300000;
    static constexpr std::uint32_t kMissedTicksBeforeInactive = 3;
    // At most one "table full" line in this period, written by the tick
    // rather than at the refusal, and only by a tick that finds no refusal
    // since the one before (or refusals going on for the whole period): the
    // burst that fills the table also fills the log sink's queue, which
    // would swallow a line written amid it.
    static constexpr std::uint32_t kDropWarningPeriodMs = 60000;

    ComponentCache();
    ~ComponentCache();
    ComponentCache(const ComponentCache &) = delete;
    ComponentCache &operator=(const ComponentCache &) = delete;

    // interfaces null or count 0 enables every interface of the socket
    // server; ids outside 0..count-1 enable nothing.
    void Start(const Setup &setup, const std::int32_t *interfaces, std::int32_t interfaceCount);
    // Frees every entry; with deregister, local entries with an active
    // protocol 1 or 2 address are withdrawn from SLP first.
    void Clear(bool deregister);

    // --- lookups -----------------------------------------------------------
    ComponentEntry *Find(std::uint32_t handle) const;
    ComponentEntry *FindByCid(const CID &cid) const;
    const Table &LocalTable() const { return m_local; }
    const Table &RemoteTable() const { return m_remote; }
    CProtocolBase *Handler(std::uint32_t protocol) const;
    static bool IsRealProtocol(std::uint32_t protocol) { return protocol < discovery::kProtocolCount; }
    // The first node of the protocol's list on the interface; null for
    // kAllProtocols, a protocol without data or kNoInterface.
    static AddressNode *FindNode(const ComponentEntry &entry, std::uint32_t protocol, std::int32_t netIntf);
    // An active address under protocol 1 or 2.
    static bool HasActiveServiceNode(const ComponentEntry &entry);
    std::int32_t InterfaceCount() const { return static_cast<std::int32_t>(m_enabled.size()); }
    bool InterfaceEnabled(std::int32_t netIntf) const;
    IAsyncSocketServ *Sockets() const { return m_setup.sockets; }
    std::uint32_t DroppedRemoteEntries() const { return m_droppedRemote; }

    // --- changes -----------------------------------------------------------
    bool Add(bool local, bool manual, const CID &cid, const CIPAddr &address, AddressState state,
             std::uint32_t protocol, const void *data, bool reportAdded, bool reportDiscovered,
             std::uint32_t &handle);
    bool AddOrUpdateAddress(ComponentEntry &entry, std::uint32_t protocol, const CIPAddr &address,
                            AddressState state, bool &changed);
    bool SetProtocolData(ComponentEntry &entry, std::uint32_t protocol, const void *data, bool &changed);
    void MarkInactive(ComponentEntry &entry, AddressNode &node, std::uint32_t protocol, bool notify);
    void MarkEntryInactive(ComponentEntry &entry, bool notify);
    // An Inactive or Expired node comes back in the state it left.
    void Reactivate(ComponentEntry &entry, AddressNode &node, std::uint32_t protocol);
    // False for a handle without entry.
    bool RemoveComponent(std::uint32_t handle, std::uint32_t protocol, std::int32_t netIntf, bool notify);
    void ExpiryPass(bool local, std::vector<TickRecord> &reregister, std::vector<TickRecord> &removal);
    // Removes what a tick recorded only when the handle still names that CID
    // and the node is still Expired past its deadline.
    void RemoveIfStillExpired(const TickRecord &record);

    // Raises an event for one node to the listeners of the protocol.
    void Report(ListenerRegistry::Event event, const ComponentEntry &entry, std::uint32_t protocol, const CIPAddr &address,
                const void *data, bool wasDiscovered) const;
    void LogEntry(const char *format, const CID &cid, std::uint32_t handle) const;

private:
    // A remote entry that is not manual and has no active address may make
    // room in a full table; silentMs tells for how long the most recently
    // heard of its addresses has been silent.
    static bool Evictable(const ComponentEntry &entry, std::uint32_t now, std::uint32_t &silentMs);
    // Removes the evictable remote entry silent longest; false when none.
    bool MakeRemoteRoom();
    void ReportRemoteDrops(std::uint32_t now);
    void RemoveAddresses(ComponentEntry &entry, std::uint32_t protocol, std::int32_t netIntf, bool notify);
    void FreeEntry(std::unique_ptr<ComponentEntry> entry);
    std::unique_ptr<ComponentEntry> TakeEntry(std::uint32_t handle);
    bool NoteRemoteDrop();

    Setup m_setup;
    Table m_local;
    Table m_remote;
    std::size_t m_remoteCount = 0;
    std::map<CID, ComponentEntry *> m_byCid;
    std::vector<bool> m_enabled;
    // Eviction candidates from the last scan, the one silent longest at
    // the back. A scan is due only once a remote address went inactive since
    // the last one, so a flood into a table of active entries costs no scan
    // per refused component.
    struct Candidate
    {
        std::uint32_t handle;
        CID cid;
    };
    std::vector<Candidate> m_evictable;
    bool m_evictionScanDue = true;
    std::uint32_t m_droppedRemote = 0;
    std::uint32_t m_reportedDrops = 0;
    // The count the last remote pass saw, and when refusals not yet
    // reported were first seen by a pass.
    std::uint32_t m_dropsAtLastPass = 0;
    std::uint32_t m_unreportedSince = 0;
    bool m_dropWarned = false;
    std::uint32_t m_lastDropWarning = 0;
};
