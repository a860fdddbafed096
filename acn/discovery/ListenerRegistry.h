#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"
#include "acn/discovery/DiscoveryTypes.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

class IDiscoveryNotify;

// The listeners of protocols 0, 1 and 2, each list in registration order.
// Changed and read under discovery's cache lock; no lock of its own.
class ListenerRegistry
{
public:
    enum class Event { Added, Discovered, Inactive, Expired, Removed };

    // Protocol 1 or 2, or kAllProtocols for all three lists; a listener
    // already in a list is refused, and with kAllProtocols then taken out of
    // every list.
    bool Register(IDiscoveryNotify *listener, std::uint32_t protocol, std::uint32_t cookie);
    void Unregister(IDiscoveryNotify *listener, std::uint32_t protocol);
    // To every listener of the protocol with its own cookie; protocol 0 and
    // kAllProtocols reach nobody.
    void FanOut(Event event, std::uint32_t protocol, std::uint32_t handle, const CID &cid, const CIPAddr &address,
                const void *data, bool wasDiscovered) const;
    // One listener, whatever the protocol.
    static void Raise(IDiscoveryNotify *listener, std::uint32_t cookie, Event event, std::uint32_t protocol,
                      std::uint32_t handle, const CID &cid, const CIPAddr &address, const void *data,
                      bool wasDiscovered);
    // The event that reports an address in this state to a replaying
    // listener.
    static Event EventForState(AddressState state);

private:
    using Pair = std::pair<IDiscoveryNotify *, std::uint32_t>;
    bool Contains(std::uint32_t protocol, IDiscoveryNotify *listener) const;
    void RemoveFirst(std::uint32_t protocol, IDiscoveryNotify *listener);

    std::array<std::vector<Pair>, discovery::kProtocolCount> m_lists;
};
