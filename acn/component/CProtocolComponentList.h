#pragma once

#include "acn/base/CID.h"
#include "acn/base/CReadWriteLock.h"

#include <cstdint>
#include <map>
#include <vector>

class IProtocolComponent;

// The local components of the application's facade, in the order added,
// and the routes by which it finds the one that reaches a remote component:
// by discovery handle and by CID. Changes take the lock exclusively,
// lookups and copies share it; the components are not owned.
class CProtocolComponentList
{
public:
    CProtocolComponentList();
    virtual ~CProtocolComponentList();
    CProtocolComponentList(const CProtocolComponentList &) = delete;
    CProtocolComponentList &operator=(const CProtocolComponentList &) = delete;

    // False when the component is listed already.
    bool AddComponent(IProtocolComponent *component);
    // Unlinks it and every route to it; true when it was listed.
    bool RemoveComponent(IProtocolComponent *component);
    void RemoveRoutesTo(IProtocolComponent *component);
    // A route already entered for the handle or the CID is kept: the first
    // component to discover a remote one keeps reaching it.
    void AddRoute(const CID &cid, std::uint32_t handle, IProtocolComponent *component);
    bool RemoveRoute(const CID &cid, std::uint32_t handle);
    bool FindByHandle(std::uint32_t handle, IProtocolComponent *&component);
    bool FindByCID(const CID &cid, IProtocolComponent *&component);
    void CopyComponents(std::vector<IProtocolComponent *> &components);
    bool IsEmpty();

private:
    CReadWriteLock m_lock{LockRank::kFacadeComponents};
    std::vector<IProtocolComponent *> m_components;
    std::map<std::uint32_t, IProtocolComponent *> m_byHandle;
    std::map<CID, IProtocolComponent *> m_byCID;
};
