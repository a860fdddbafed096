#include "acn/component/CDiscoveryRegistry.h"

#include <mutex>

bool CDiscoveryRegistry::ComponentDiscovered(const CID &cid, const DCID &dcid, std::uint32_t handle)
{
    std::shared_lock guard(m_mutex);
    for (IComponentDiscNotify *listener : m_listeners)
        listener->ComponentDiscovered(cid, dcid, handle);
    return true;
}

bool CDiscoveryRegistry::ComponentLost(const CID &cid, const DCID &dcid, std::uint32_t handle)
{
    std::shared_lock guard(m_mutex);
    for (IComponentDiscNotify *listener : m_listeners)
        listener->ComponentLost(cid, dcid, handle);
    return true;
}

bool CDiscoveryRegistry::RegisterListener(IComponentDiscNotify *listener)
{
    if (!listener)
        return false;
    std::unique_lock guard(m_mutex);
    return m_listeners.insert(listener).second;
}

bool CDiscoveryRegistry::UnregisterListener(IComponentDiscNotify *listener)
{
    if (!listener)
        return false;
    std::unique_lock guard(m_mutex);
    return m_listeners.erase(listener) != 0;
}
