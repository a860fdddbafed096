#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/discovery/IDiscovery.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace stacktest {

// A discovery cache reduced to what SDT, DMP and the connection manager ask
// of it: a table of CIDs and handles (local ones with bit 31), one address
// per (handle, interface, protocol), and one scripted state for every
// address. Every change is counted so a test sees what the stack entered.
// Thread-safe; no gtest, so the fuzz targets and benchmarks use it too.
class FakeDiscovery : public IDiscovery
{
public:
    // What GetAddressState answers for every address: an AddressState
    // value, or -1 (the default) to fail the call.
    void SetAddressState(std::int32_t state) { m_addressState.store(state); }

    // Enters a remote component as if discovered; returns its handle.
    std::uint32_t AddRemote(const CID &cid);
    void SetAddress(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol, const CIPAddr &address);
    // Makes the next AddLocalComponent fail.
    void FailNextLocalAdd();

    std::size_t RemoteCount() const;
    std::size_t LocalCount() const;
    std::int32_t InternalAdds() const;
    std::int32_t Refreshes() const;
    // "handle/interface/protocol/notify" of each SetInactive, in order.
    std::vector<std::string> Inactivations() const;

    // --- IDiscovery ----------------------------------------------------------
    bool GetComponentsOnInterface(ComponentKind, std::uint32_t, std::int32_t, ComponentEntry *&,
                                  std::uint32_t &) override
    {
        return false;
    }
    bool GetComponents(ComponentKind, std::uint32_t, ComponentEntry *&, std::uint32_t &) override { return false; }
    void FreeComponents(ComponentEntry *, std::uint32_t) override {}
    bool CountComponentsOnInterface(ComponentKind, std::uint32_t, std::int32_t, std::uint32_t &count) override
    {
        count = 0;
        return true;
    }
    bool CountComponents(ComponentKind, std::uint32_t, std::uint32_t &count) override
    {
        count = 0;
        return true;
    }
    void Tick() override {}
    bool FindHandleByCID(const CID &cid, std::uint32_t &handle) override;
    bool GetCID(std::uint32_t handle, CID &cid) override;
    bool HasProtocol(std::uint32_t, std::uint32_t) override { return false; }
    bool HasAddress(std::uint32_t, std::uint32_t, std::int32_t) override { return false; }
    bool GetAddressState(std::uint32_t, std::uint32_t, std::int32_t, AddressState &state) override
    {
        const std::int32_t value = m_addressState.load();
        if (value < 0)
            return false;
        state = AddressState(value);
        return true;
    }
    bool GetProtocolData(std::uint32_t, std::uint32_t, void *&) override { return false; }
    void FreeProtocolData(std::uint32_t, void *) override {}
    bool GetAddress(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol, CIPAddr &address) override;
    bool AddLocalComponent(const CID &cid, const CIPAddr &address, std::uint32_t protocol, const void *data,
                           std::uint32_t &handle) override;
    bool UpdateLocalComponent(std::uint32_t, std::uint32_t, const CIPAddr *, const void *) override { return false; }
    bool SetInactive(std::uint32_t handle, std::int32_t netIntf, std::uint32_t protocol, bool notify) override;
    bool AddRemoteComponent(const CID &cid, const CIPAddr &address, std::uint32_t protocol, const void *data,
                            std::uint32_t &handle) override;
    bool RegisterNotify(IDiscoveryNotify *, std::uint32_t, std::uint32_t) override { return false; }
    bool ReplayCache(IDiscoveryNotify *, std::uint32_t, std::uint32_t) override { return false; }
    bool UnregisterNotify(IDiscoveryNotify *, std::uint32_t) override { return false; }
    bool RemoveComponent(std::uint32_t, std::uint32_t, std::int32_t, bool) override { return false; }
    bool RefreshRemoteComponent(const CID &cid, std::int32_t netIntf, std::uint32_t &handle) override;
    bool UpdateRemoteAddress(std::uint32_t handle, const CIPAddr &address) override;
    bool GetAddressForProtocols(std::uint32_t handle, std::int32_t netIntf, const std::uint32_t *protocols,
                                std::uint32_t count, CIPAddr &address) override;
    bool AddInternalComponent(const CID &cid, const CIPAddr &address, std::uint32_t &handle) override;

private:
    struct AddressKey
    {
        std::uint32_t handle;
        std::int32_t netIntf;
        std::uint32_t protocol;
        bool operator<(const AddressKey &o) const
        {
            if (handle != o.handle)
                return handle < o.handle;
            if (netIntf != o.netIntf)
                return netIntf < o.netIntf;
            return protocol < o.protocol;
        }
    };

    std::uint32_t AddLocked(const CID &cid, bool local);

    mutable std::mutex m_mutex;
    std::map<CID, std::uint32_t> m_handles;
    std::map<std::uint32_t, CID> m_cids;
    std::map<AddressKey, CIPAddr> m_addresses;
    std::uint32_t m_nextLocal = 0;
    std::uint32_t m_nextRemote = 0;
    bool m_failNextLocalAdd = false;
    std::int32_t m_internalAdds = 0;
    std::int32_t m_refreshes = 0;
    std::vector<std::string> m_inactivations;
    std::atomic<std::int32_t> m_addressState{-1};
};

} // namespace stacktest
