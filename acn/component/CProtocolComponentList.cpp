#include "acn/component/CProtocolComponentList.h"

#include "acn/base/CReadWriteHold.h"

#include <algorithm>


CProtocolComponentList::CProtocolComponentList() = default;

CProtocolComponentList::~CProtocolComponentList() = default;

bool CProtocolComponentList::AddComponent(IProtocolComponent *component)
{
    CExclusiveHold hold(m_lock);
    if (std::find(m_components.begin(), m_components.end(), component) != m_components.end())
        return false;
    m_components.push_back(component);
    return true;
}

bool CProtocolComponentList::RemoveComponent(IProtocolComponent *component)
{
    bool listed = false;
    {
        CExclusiveHold hold(m_lock);
        auto found = std::find(m_components.begin(), m_components.end(), component);
        if (found != m_components.end()) {
            m_components.erase(found);
            listed = true;
        }
    }
    RemoveRoutesTo(component);
    return listed;
}

void CProtocolComponentList::RemoveRoutesTo(IProtocolComponent *component)
{
    CExclusiveHold hold(m_lock);
    for (auto it = m_byHandle.begin(); it != m_byHandle.end();)
        it = it->second == component ? m_byHandle.erase(it) : std::next(it);
    for (auto it = m_byCID.begin(); it != m_byCID.end();)
        it = it->second == component ? m_byCID.erase(it) : std::next(it);
}

void CProtocolComponentList::AddRoute(const CID &cid, std::uint32_t handle,
                                      IProtocolComponent *component)
{
    CExclusiveHold hold(m_lock);
    m_byHandle.emplace(handle, component);
    m_byCID.emplace(cid, component);
}

bool CProtocolComponentList::RemoveRoute(const CID &cid, std::uint32_t handle)
{
    CExclusiveHold hold(m_lock);
    m_byCID.erase(cid);
    m_byHandle.erase(handle);
    return true;
}

bool CProtocolComponentList::FindByHandle(std::uint32_t handle, IProtocolComponent *&component)
{
    CSharedHold hold(m_lock);
    if (!hold.Held())
        return false;
    auto found = m_byHandle.find(handle);
    if (found == m_byHandle.end())
        return false;
    component = found->second;
    return true;
}

bool CProtocolComponentList::FindByCID(const CID &cid, IProtocolComponent *&component)
{
    CSharedHold hold(m_lock);
    if (!hold.Held())
        return false;
    auto found = m_byCID.find(cid);
    if (found == m_byCID.end())
        return false;
    component = found->second;
    return true;
}

void CProtocolComponentList::CopyComponents(std::vector<IProtocolComponent *> &components)
{
    CSharedHold hold(m_lock);
    if (hold.Held())
        components = m_components;
    else
        components.clear();
}

bool CProtocolComponentList::IsEmpty()
{
    CSharedHold hold(m_lock);
    // A refused read reports components, so nobody acts on a list it could not see.
    return hold.Held() && m_components.empty();
}
