#include "platform/netif/NetInterfaces.h"

#include "platform/netif/NetFiles.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <map>

namespace platform::netif {

INetInterfaceSource::~INetInterfaceSource() = default;

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> splitBlanks(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// Digits only, at most maxDigits of them, the whole field used.
std::optional<std::uint32_t> parseField(std::string_view field, int base, std::size_t maxDigits)
{
    if (field.empty() || field.size() > maxDigits)
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(field.data(), field.data() + field.size(), value, base);
    if (error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

// The kernel prints an address as the native number whose bytes are the
// in_addr in network order, so the number is s_addr itself.
std::optional<std::uint32_t> parseAddress(std::string_view field)
{
    const auto raw = parseField(field, 16, 8);
    return raw ? std::optional<std::uint32_t>(ntohl(*raw)) : std::nullopt;
}

std::optional<RouteRow> parseRow(std::string_view line)
{
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT;
    // a later kernel may append columns, never take any away.
    const auto f = splitBlanks(line);
    if (f.size() < 11)
        return std::nullopt;
    const auto destination = parseAddress(f[1]);
    const auto gateway = parseAddress(f[2]);
    const auto flags = parseField(f[3], 16, 8);
    const auto metric = parseField(f[6], 10, 10);
    const auto mask = parseAddress(f[7]);
    if (!destination || !gateway || !flags || !metric || !mask)
        return std::nullopt;
    RouteRow row;
    row.ifname = std::string(f[0]);
    row.destination = *destination;
    row.gateway = *gateway;
    row.flags = *flags;
    row.metric = *metric;
    row.mask = *mask;
    return row;
}

bool isDefaultRoute(const RouteRow &row)
{
    return row.destination == 0 && row.mask == 0 && (row.flags & RTF_UP) != 0 &&
           (row.flags & RTF_REJECT) == 0;
}

std::vector<RouteRow> readRoutes()
{
    // A thread moved into another network namespace sees that namespace's
    // routes only under thread-self; /proc/net follows the process.
    auto file = readCappedFile("/proc/thread-self/net/route");
    if (!file)
        file = readCappedFile("/proc/net/route");
    return file ? ParseRouteTable(file->text) : std::vector<RouteRow>();
}

std::uint32_t ipv4Of(const sockaddr *address)
{
    if (!address || address->sa_family != AF_INET)
        return 0;
    return ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr);
}

// "eth0:1" is an address label on eth0, not an interface of its own.
std::string baseName(const char *label)
{
    const std::string name = label ? label : "";
    return name.substr(0, name.find(':'));
}

} // namespace

std::vector<RouteRow> ParseRouteTable(std::string_view text)
{
    std::vector<RouteRow> rows;
    std::size_t start = 0;
    // A last line without its newline was cut off and is not trusted. The
    // header needs no special case: its words are not numbers.
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos;
         nl = text.find('\n', start)) {
        const std::string_view line = text.substr(start, nl - start);
        start = nl + 1;
        if (auto row = parseRow(line))
            rows.push_back(std::move(*row));
    }
    return rows;
}

bool SystemNetInterfaceSource::Read(NetInterfaceTable &out)
{
    out = NetInterfaceTable();
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;

    struct Link
    {
        unsigned ifindex = 0;
        std::vector<std::uint8_t> hardwareAddress;
    };
    std::map<std::string, Link> links;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto *ll = reinterpret_cast<const sockaddr_ll *>(entry->ifa_addr);
        Link &link = links[baseName(entry->ifa_name)];
        link.ifindex = static_cast<unsigned>(ll->sll_ifindex);
        const std::size_t length = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
        link.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + length);
    }

    std::map<unsigned, NetInterface> byIndex;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const std::string name = baseName(entry->ifa_name);
        const auto link = links.find(name);
        const unsigned ifindex =
            link != links.end() ? link->second.ifindex : ::if_nametoindex(name.c_str());
        if (ifindex == 0)
            continue; // gone between the two looks
        NetInterface &netif = byIndex[ifindex];
        if (netif.name.empty()) {
            netif.name = name;
            netif.ifindex = ifindex;
            if (link != links.end())
                netif.hardwareAddress = link->second.hardwareAddress;
        }
        netif.addresses.push_back({ipv4Of(entry->ifa_addr), ipv4Of(entry->ifa_netmask)});
    }
    ::freeifaddrs(list);

    // First row on equal metrics, as the kernel prefers it.
    std::optional<std::uint32_t> bestMetric;
    std::string bestName;
    std::map<std::string, std::uint32_t> gatewayMetric;
    std::map<std::string, std::uint32_t> gateways;
    for (const RouteRow &row : readRoutes()) {
        if (!isDefaultRoute(row))
            continue;
        if (!bestMetric || row.metric < *bestMetric) {
            bestMetric = row.metric;
            bestName = row.ifname;
        }
        if ((row.flags & RTF_GATEWAY) == 0 || row.gateway == 0)
            continue;
        const auto known = gatewayMetric.find(row.ifname);
        if (known == gatewayMetric.end() || row.metric < known->second) {
            gatewayMetric[row.ifname] = row.metric;
            gateways[row.ifname] = row.gateway;
        }
    }
    if (bestMetric)
        out.defaultIfindex = ::if_nametoindex(bestName.c_str());

    for (auto &[ifindex, netif] : byIndex) {
        const auto gateway = gateways.find(netif.name);
        if (gateway != gateways.end())
            netif.gateway = gateway->second;
        out.interfaces.push_back(std::move(netif));
    }
    return true;
}

} // namespace platform::netif
