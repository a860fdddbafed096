#include "acn/discovery/ListenerRegistry.h"

#include "acn/base/LockRank.h"
#include "acn/discovery/IDiscovery.h"

#include <algorithm>

bool ListenerRegistry::Contains(std::uint32_t protocol, IDiscoveryNotify *listener) const
{
    const auto &list = m_lists[protocol];
    return std::any_of(list.begin(), list.end(), [listener](const Pair &pair) { return pair.first == listener; });
}

void ListenerRegistry::RemoveFirst(std::uint32_t protocol, IDiscoveryNotify *listener)
{
    auto &list = m_lists[protocol];
    const auto found =
        std::find_if(list.begin(), list.end(), [listener](const Pair &pair) { return pair.first == listener; });
    if (found != list.end())
        list.erase(found);
}

bool ListenerRegistry::Register(IDiscoveryNotify *listener, std::uint32_t protocol, std::uint32_t cookie)
{
    if (!listener)
        return false;
    if (protocol == discovery::kProtocolDmp || protocol == discovery::kProtocolTest) {
        if (Contains(protocol, listener))
            return false;
        m_lists[protocol].emplace_back(listener, cookie);
        return true;
    }
    if (protocol != discovery::kAllProtocols)
        return false;
    bool refused = false;
    for (std::uint32_t each = 0; each < discovery::kProtocolCount; ++each) {
        if (Contains(each, listener))
            refused = true;
        else
            m_lists[each].emplace_back(listener, cookie);
    }
    if (!refused)
        return true;
    for (std::uint32_t each = 0; each < discovery::kProtocolCount; ++each)
        while (Contains(each, listener))
            RemoveFirst(each, listener);
    return false;
}

void ListenerRegistry::Unregister(IDiscoveryNotify *listener, std::uint32_t protocol)
{
    if (protocol == discovery::kProtocolDmp || protocol == discovery::kProtocolTest) {
        RemoveFirst(protocol, listener);
    } else if (protocol == discovery::kAllProtocols) {
        for (std::uint32_t each = 0; each < discovery::kProtocolCount; ++each)
            RemoveFirst(each, listener);
    }
}

void ListenerRegistry::FanOut(Event event, std::uint32_t protocol, std::uint32_t handle, const CID &cid,
                              const CIPAddr &address, const void *data, bool wasDiscovered) const
{
    if (protocol != discovery::kProtocolDmp && protocol != discovery::kProtocolTest)
        return;
    for (const Pair &pair : m_lists[protocol])
        Raise(pair.first, pair.second, event, protocol, handle, cid, address, data, wasDiscovered);
}

void ListenerRegistry::Raise(IDiscoveryNotify *listener, std::uint32_t cookie, Event event, std::uint32_t protocol,
                             std::uint32_t handle, const CID &cid, const CIPAddr &address, const void *data,
                             bool wasDiscovered)
{
    // Raised under the cache lock; the listeners post to their workers.
    LockRank::UpcallScope upcall("discovery to a listener");
    switch (event) {
    case Event::Added:
        listener->Added(cookie, protocol, handle, &cid, &address, data);
        break;
    case Event::Discovered:
        listener->Discovered(cookie, protocol, handle, &cid, &address, data);
        break;
    case Event::Inactive:
        listener->Inactive(cookie, protocol, handle, &cid, &address, data, wasDiscovered);
        break;
    case Event::Expired:
        listener->Expired(cookie, protocol, handle, &cid, &address, data, wasDiscovered);
        break;
    case Event::Removed:
        listener->Removed(cookie, protocol, handle, &cid, &address, data, wasDiscovered);
        break;
    }
}

ListenerRegistry::Event ListenerRegistry::EventForState(AddressState state)
{
    switch (state) {
    case AddressState::Manual:
        return Event::Added;
    case AddressState::Discovered:
        return Event::Discovered;
    case AddressState::Inactive:
        return Event::Inactive;
    case AddressState::Expired:
        break;
    }
    return Event::Expired;
}
