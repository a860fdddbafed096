#pragma once

#include "platform/netif/InterfaceEntries.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The machine's IPv4 interfaces as the control-network stack numbers them:
// every address of every interface, with the gateway of each interface's
// default route. Standard C++ only.
namespace platform::netif {

// Host byte order.
struct InterfaceAddress
{
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
};

struct NetInterface
{
    // The kernel interface name; alias labels ("eth0:1") are folded into
    // their base interface.
    std::string name;
    unsigned ifindex = 0;
    // Raw hardware address as the kernel reports it (any length, may be empty).
    std::vector<std::uint8_t> hardwareAddress;
    // In the order the kernel reports them.
    std::vector<InterfaceAddress> addresses;
    // Host order; absent without a default route through this interface.
    std::optional<std::uint32_t> gateway;
};

struct NetInterfaceTable
{
    // Ascending ifindex; loopback interfaces left out.
    std::vector<NetInterface> interfaces;
    // The interface of the lowest-metric default route; 0 for none.
    unsigned defaultIfindex = 0;
};

// Where the table comes from; tests hand in a fixed table.
class INetInterfaceSource
{
public:
    virtual ~INetInterfaceSource();
    // False when the system's lists cannot be read.
    virtual bool Read(NetInterfaceTable &out) = 0;
};

// The live table: getifaddrs for the addresses and hardware addresses, the
// route table of the calling thread's network namespace for the gateways and
// the default interface.
class SystemNetInterfaceSource : public INetInterfaceSource
{
public:
    bool Read(NetInterfaceTable &out) override;
};

// One row of /proc/net/route. Addresses in host byte order.
struct RouteRow
{
    std::string ifname;
    std::uint32_t destination = 0;
    std::uint32_t gateway = 0;
    std::uint32_t mask = 0;
    std::uint32_t metric = 0;
    unsigned flags = 0;
};

// The complete, well-formed rows of /proc/net/route's text (its hex words
// are the raw in_addr bytes in host order: "0100A8C0" is 192.168.0.1).
std::vector<RouteRow> ParseRouteTable(std::string_view text);

// The default routes of a route table, the one rule both the adapter list
// and the stack's table take their gateways from. A default route counts
// when it is up, covers every destination (0.0.0.0/0) and is not a reject
// route: an unreachable, prohibit or blackhole route answers or drops what
// it takes, so it names no gateway a packet can leave through. Ties on the
// metric go to the first row.
struct DefaultRoutes
{
    // The interface of the lowest-metric default route, gateway or not;
    // empty without one.
    std::string interfaceName;
    // Per interface, the gateway of its lowest-metric default route that
    // has one (RTF_GATEWAY, not 0.0.0.0).
    std::map<std::string, std::uint32_t, std::less<>> gateways;

    std::optional<std::uint32_t> GatewayOf(std::string_view ifname) const
    {
        const auto gateway = gateways.find(ifname);
        return gateway != gateways.end() ? std::optional<std::uint32_t>(gateway->second) : std::nullopt;
    }
};
DefaultRoutes FindDefaultRoutes(const std::vector<RouteRow> &rows);

// The stack's view of an address list and a route table: IPv4 entries of
// interfaces that are not loopback, grouped by ifindex (entries whose
// interface is gone are dropped), each with the hardware address of its
// name's last link entry.
NetInterfaceTable BuildNetInterfaceTable(const std::vector<InterfaceEntry> &entries,
                                         const std::vector<RouteRow> &routes);

} // namespace platform::netif
