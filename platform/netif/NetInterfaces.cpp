#include "platform/netif/NetInterfaces.h"

#include "platform/netif/NetFiles.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>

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

} // namespace

std::vector<RouteRow> ParseRouteTable(std::string_view text)
{
    std::vector<RouteRow> rows;
    // The header needs no special case: its words are not numbers.
    for (const std::string_view line : completeLines(text)) {
        if (auto row = parseRow(line))
            rows.push_back(std::move(*row));
    }
    return rows;
}

DefaultRoutes FindDefaultRoutes(const std::vector<RouteRow> &rows)
{
    DefaultRoutes routes;
    std::optional<std::uint32_t> bestMetric;
    std::map<std::string_view, std::uint32_t> gatewayMetric;
    for (const RouteRow &row : rows) {
        if (row.destination != 0 || row.mask != 0 || (row.flags & RTF_UP) == 0 ||
            (row.flags & RTF_REJECT) != 0)
            continue;
        if (!bestMetric || row.metric < *bestMetric) {
            bestMetric = row.metric;
            routes.interfaceName = row.ifname;
        }
        if ((row.flags & RTF_GATEWAY) == 0 || row.gateway == 0)
            continue;
        const auto known = gatewayMetric.find(row.ifname);
        if (known == gatewayMetric.end() || row.metric < known->second) {
            gatewayMetric[row.ifname] = row.metric;
            routes.gateways[row.ifname] = row.gateway;
        }
    }
    return routes;
}

NetInterfaceTable BuildNetInterfaceTable(const std::vector<InterfaceEntry> &entries,
                                         const std::vector<RouteRow> &routes)
{
    std::map<std::string_view, const InterfaceEntry *> links;
    for (const InterfaceEntry &entry : entries) {
        if (entry.kind == InterfaceEntry::Kind::Link)
            links[entry.name] = &entry;
    }

    std::map<unsigned, NetInterface> byIndex;
    for (const InterfaceEntry &entry : entries) {
        if (entry.kind != InterfaceEntry::Kind::IPv4 || (entry.flags & IFF_LOOPBACK) != 0 ||
            entry.ifindex == 0)
            continue;
        NetInterface &netif = byIndex[entry.ifindex];
        if (netif.name.empty()) {
            netif.name = entry.name;
            netif.ifindex = entry.ifindex;
            const auto link = links.find(entry.name);
            if (link != links.end())
                netif.hardwareAddress = link->second->hardwareAddress;
        }
        netif.addresses.push_back({entry.address, entry.netmask.value_or(0)});
    }

    const DefaultRoutes defaults = FindDefaultRoutes(routes);
    NetInterfaceTable table;
    if (!defaults.interfaceName.empty()) {
        const auto named = std::find_if(entries.begin(), entries.end(), [&](const InterfaceEntry &e) {
            return e.name == defaults.interfaceName;
        });
        if (named != entries.end())
            table.defaultIfindex = named->ifindex;
    }
    for (auto &[ifindex, netif] : byIndex) {
        const auto gateway = defaults.gateways.find(netif.name);
        if (gateway != defaults.gateways.end())
            netif.gateway = gateway->second;
        table.interfaces.push_back(std::move(netif));
    }
    return table;
}

bool SystemNetInterfaceSource::Read(NetInterfaceTable &out)
{
    out = NetInterfaceTable();
    const auto entries = readInterfaceEntries();
    if (!entries)
        return false;
    out = BuildNetInterfaceTable(*entries, readRouteTable("/"));
    return true;
}

} // namespace platform::netif
