#pragma once

#include "platform/netif/NetInterfaces.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Readers for the files Linux keeps about network interfaces: the route
// table, DHCP client leases, udev's device data and sysfs. Every reader takes
// the root directory ("/" in production) so tests can point it at a fixture
// tree. Every file is untrusted input: a missing, truncated, malformed or
// oversized file gives an empty result, never a crash.
namespace platform::netif {

// No file larger than this is read; a larger one counts as unreadable.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// Seconds since 1970-01-01 UTC. Values outside 1970..9999 are not produced.
using UnixTime = std::int64_t;

struct FileData
{
    std::string text;
    UnixTime modified = 0;
};

// The whole content of a regular file of at most kMaxFileBytes, read without
// blocking on FIFOs or devices.
std::optional<FileData> readCappedFile(const std::string &path);

// What a DHCP lease says about the interface it was given to. Addresses are
// IPv4 in host byte order.
struct DhcpLease
{
    std::optional<std::uint32_t> server;
    std::optional<std::uint32_t> router; // first of the routers option
    std::optional<UnixTime> obtained;
    std::optional<UnixTime> terminates; // absent for an infinite lease
};

// One "lease { ... }" block of a dhclient lease file.
struct DhclientLease
{
    std::optional<std::string> interface;
    DhcpLease lease;
};

// --- parsers over file contents ------------------------------------------

// The lines of a file read as text, without their newlines. A last line
// without its newline was cut off while the file was written or read (procfs
// hands out long files a page at a time) and is left out.
std::vector<std::string_view> completeLines(std::string_view text);

// The gateway of ifname in the text of /proc/net/route, by the rule of
// FindDefaultRoutes (NetInterfaces.h): reject routes never count.
std::optional<std::uint32_t> parseDefaultGateway(std::string_view routeText,
                                                 std::string_view ifname);

// The complete "lease" blocks of a dhclient lease file, in file order. The
// lease is obtained at its expiry minus its lease time.
std::vector<DhclientLease> parseDhclientLeases(std::string_view text);

// A KEY=VALUE lease as systemd-networkd and NetworkManager's internal client
// write it; it needs a valid ADDRESS line to count. These files hold no
// times: the lease is taken as obtained when the file was last written.
std::optional<DhcpLease> parseKeyValueLease(std::string_view text,
                                            std::optional<UnixTime> modified);

// The device model from a udev database entry: ID_MODEL_FROM_DATABASE, else
// ID_MODEL.
std::optional<std::string> parseUdevModel(std::string_view text);

// The number in a sysfs attribute such as /sys/class/net/<if>/type.
std::optional<int> parseSysfsInt(std::string_view text);

// --- readers under a root directory -------------------------------------
// A file named after an interface is opened only when ifname passes
// isSafeInterfaceName, one named after its index only when ifindex is not 0;
// otherwise the result is empty.

// ARPHRD_* type from <root>/sys/class/net/<ifname>/type.
std::optional<int> readInterfaceType(const std::string &root, const std::string &ifname);

// The route table of the calling thread's network namespace:
// <root>/proc/thread-self/net/route, else <root>/proc/net/route (a kernel
// or a fixture tree without the first, which follows the process's
// namespace). Empty when neither can be read. The adapter list and the
// stack's table both read it here, so a thread moved into another namespace
// sees that namespace's gateways in both.
std::vector<RouteRow> readRouteTable(const std::string &root);

// Model from <root>/run/udev/data/n<ifindex>.
std::optional<std::string> readUdevModel(const std::string &root, unsigned ifindex);

// The lease of the interface, looked up in
//   <root>/var/lib/dhcp/dhclient*.leases (dhclient; blocks naming ifname, or
//       unnamed blocks in dhclient.<if>.leases / dhclient-<if>.leases),
//   <root>/var/lib/NetworkManager/*.lease (internal-<uuid>-<if>.lease in
//       KEY=VALUE form, dhclient form otherwise),
//   <root>/run/systemd/netif/leases/<ifindex> (systemd-networkd).
// Of several leases the one with the latest known end wins (the one found
// later on ties); leases without a known end rank below all others.
// Empty when the interface holds no lease, i.e. it is not configured by DHCP.
std::optional<DhcpLease> findDhcpLease(const std::string &root, const std::string &ifname,
                                       unsigned ifindex);

} // namespace platform::netif
