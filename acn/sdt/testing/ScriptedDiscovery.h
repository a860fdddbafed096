#pragma once

#include "acn/discovery/IDiscovery.h"

#include <atomic>
#include <cstdint>

// A discovery that only answers GetAddressState, from a script: every
// address has one state, or none (the call fails). The connection manager
// asks nothing else. Thread-safe; no gtest.
class ScriptedDiscovery : public IDiscovery
{
public:
    // -1: GetAddressState fails; otherwise an AddressState value.
    std::atomic<std::int32_t> state{std::int32_t(AddressState::Discovered)};
    std::atomic<std::int32_t> queries{0};

    bool GetAddressState(std::uint32_t, std::uint32_t, std::int32_t, AddressState &out) override
    {
        ++queries;
        const std::int32_t value = state.load();
        if (value < 0)
            return false;
        out = AddressState(value);
        return true;
    }

    bool GetComponentsOnInterface(ComponentKind, std::uint32_t, std::int32_t, ComponentEntry *&,
                                  std::uint32_t &) override
    {
        return false;
    }
    bool GetComponents(ComponentKind, std::uint32_t, ComponentEntry *&, std::uint32_t &) override
    {
        return false;
    }
    void FreeComponents(ComponentEntry *, std::uint32_t) override {}
    bool CountComponentsOnInterface(ComponentKind, std::uint32_t, std::int32_t,
                                    std::uint32_t &) override
    {
        return false;
    }
    bool CountComponents(ComponentKind, std::uint32_t, std::uint32_t &) override { return false; }
    void Tick() override {}
    bool FindHandleByCID(const CID &, std::uint32_t &) override { return false; }
    bool GetCID(std::uint32_t, CID &) override { return false; }
    bool HasProtocol(std::uint32_t, std::uint32_t) override { return false; }
    bool HasAddress(std::uint32_t, std::uint32_t, std::int32_t) override { return false; }
    bool GetProtocolData(std::uint32_t, std::uint32_t, void *&) override { return false; }
    void FreeProtocolData(std::uint32_t, void *) override {}
    bool GetAddress(std::uint32_t, std::int32_t, std::uint32_t, CIPAddr &) override
    {
        return false;
    }
    bool AddLocalComponent(const CID &, const CIPAddr &, std::uint32_t, const void *,
                           std::uint32_t &) override
    {
        return false;
    }
    bool UpdateLocalComponent(std::uint32_t, std::uint32_t, const CIPAddr *, const void *) override
    {
        return false;
    }
    bool SetInactive(std::uint32_t, std::int32_t, std::uint32_t, bool) override { return false; }
    bool AddRemoteComponent(const CID &, const CIPAddr &, std::uint32_t, const void *,
                            std::uint32_t &) override
    {
        return false;
    }
    bool RegisterNotify(IDiscoveryNotify *, std::uint32_t, std::uint32_t) override { return false; }
    bool ReplayCache(IDiscoveryNotify *, std::uint32_t, std::uint32_t) override { return false; }
    bool UnregisterNotify(IDiscoveryNotify *, std::uint32_t) override { return false; }
    bool RemoveComponent(std::uint32_t, std::uint32_t, std::int32_t, bool) override
    {
        return false;
    }
    bool RefreshRemoteComponent(const CID &, std::int32_t, std::uint32_t &) override
    {
        return false;
    }
    bool UpdateRemoteAddress(std::uint32_t, const CIPAddr &) override { return false; }
    bool GetAddressForProtocols(std::uint32_t, std::int32_t, const std::uint32_t *, std::uint32_t,
                                CIPAddr &) override
    {
        return false;
    }
    bool AddInternalComponent(const CID &, const CIPAddr &, std::uint32_t &) override
    {
        return false;
    }
};
