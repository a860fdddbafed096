#pragma once

#include "platform/netif/InterfaceEntries.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::netif {

// One network interface as the kernel lists it, reduced to what the adapter
// list needs. Addresses are IPv4 in host byte order.
struct Interface
{
    std::string name;                  // kernel interface name, e.g. "eth0"
    unsigned ifindex = 0;              // 0 when unknown
    bool up = false;                   // IFF_UP and IFF_RUNNING
    bool loopback = false;             // IFF_LOOPBACK
    std::optional<std::uint32_t> ipv4; // first IPv4 address
    std::optional<int> prefixLength;   // of that address; absent without a netmask
};

// Where the interface list comes from; tests hand in a fixed list.
class InterfaceSource
{
public:
    virtual ~InterfaceSource();
    // In the order the system reports them; empty when the list cannot be read.
    virtual std::vector<Interface> interfaces() const = 0;
};

// The live list from getifaddrs.
class SystemInterfaceSource : public InterfaceSource
{
public:
    std::vector<Interface> interfaces() const override;
};

// The adapter view of the address list: one Interface per name in order of
// first appearance, with the first IPv4 address and the flags of the first
// entry.
std::vector<Interface> interfacesFromEntries(const std::vector<InterfaceEntry> &entries);

// The machine's host name; empty when it cannot be read.
std::string hostName();

// True for a name the kernel could have given an interface: non-empty,
// shorter than IFNAMSIZ, not "." or "..", no '/', ':', blank or control
// character. Only such names may become part of a file path.
bool isSafeInterfaceName(std::string_view name);

// True for the ARPHRD_* types of tunnels and software loopback, which the
// adapter list leaves out.
bool isTunnelOrLoopbackType(int arphrdType);

// The netmask with the top prefixLength bits set, for 0..32 (computed in 64
// bits, so /0 and /32 need no special case).
std::optional<std::uint32_t> netmaskFromPrefix(int prefixLength);

// The subnet's directed broadcast address: address with the bits outside the
// prefix set. /0 gives 255.255.255.255, /32 the address itself.
std::optional<std::uint32_t> broadcastFromPrefix(std::uint32_t address, int prefixLength);

} // namespace platform::netif
