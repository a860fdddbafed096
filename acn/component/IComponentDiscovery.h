#pragma once

#include "acn/base/CID.h"
#include "acn/base/DCID.h"

#include <cstdint>
#include <set>
#include <string>

// What the application asks about components: its own identity, and the
// remote components discovery knows (by CID or by discovery handle).
class IComponentDiscovery
{
public:
    virtual void GetCID(CID &cid) = 0;
    virtual void GetDCID(DCID &dcid) = 0;
    virtual bool IsDiscovered(const CID &cid) = 0;
    virtual bool GetComponentCID(std::uint32_t handle, CID &cid) = 0;
    virtual bool GetComponentDCID(const CID &cid, DCID &dcid) = 0;
    virtual bool GetComponentDCIDByHandle(std::uint32_t handle, DCID &dcid) = 0;
    virtual bool GetHandle(const CID &cid, std::uint32_t &handle) = 0;
    // The texts of the component's discovery record and its address
    // (without port); every text is emptied first.
    virtual bool GetDiscData(const CID &cid, std::string &fctn, std::string &uacn,
                             std::string &dmpValues, std::string &address) = 0;
    // A copy of the set of remote components discovered and not yet lost.
    virtual void GetDiscoveredComponents(std::set<CID> &components) = 0;
    virtual std::uint32_t CountDiscovered() = 0;

    virtual ~IComponentDiscovery() = default;
};
