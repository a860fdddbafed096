#pragma once

#include "acn/base/LockRank.h"
#include "acn/component/IComponentDiscNotify.h"
#include "acn/component/IDiscoveryRegistry.h"

#include <set>
#include <shared_mutex>

// A discovery listener that passes the news on to every listener entered,
// in set order; their answers are ignored. Listeners are called with the
// lock held shared, so once UnregisterListener returns none is in flight;
// a listener must not register or unregister from inside its own call.
class CDiscoveryRegistry : public IComponentDiscNotify, public IDiscoveryRegistry
{
public:
    // Always true.
    bool ComponentDiscovered(const CID &cid, const DCID &dcid, std::uint32_t handle) override;
    bool ComponentLost(const CID &cid, const DCID &dcid, std::uint32_t handle) override;

    bool RegisterListener(IComponentDiscNotify *listener) override;
    bool UnregisterListener(IComponentDiscNotify *listener) override;

private:
    LockRank::Ranked<std::shared_mutex, LockRank::kDiscoveryListeners> m_mutex;
    std::set<IComponentDiscNotify *> m_listeners;
};
