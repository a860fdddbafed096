#include "platform/netif/NetFiles.h"
#include "platform/netif/NetInterfaces.h"

#include "platform/NetifFixture.h"

#include <net/if.h>
#include <net/route.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using platform::netif::BuildNetInterfaceTable;
using platform::netif::InterfaceEntry;
using platform::netif::NetInterfaceTable;
using platform::netif::parseDefaultGateway;
using platform::netif::ParseRouteTable;
using platform::netif::RouteRow;
using netiftest::defaultRoute;
using netiftest::dotted;
using netiftest::ip;
using netiftest::kRouteHeader;
using netiftest::routeRow;

namespace {

// The kernel's header and rows as a little-endian machine prints them: each
// address is the in_addr's bytes read as a native number, so 192.168.0.1
// shows as 0100A8C0.
const char kHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
const char kDefaultRow[] = "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
const char kSubnetRow[] = "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
const char kWlanRow[] = "wlan0\t00000000\t0101000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";

std::string describe(const RouteRow &row)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s dst %08X gw %08X mask %08X metric %u flags %X",
                  row.ifname.c_str(), row.destination, row.gateway, row.mask, row.metric,
                  row.flags);
    return text;
}

std::vector<std::string> describe(const std::vector<RouteRow> &rows)
{
    std::vector<std::string> out;
    for (const RouteRow &row : rows)
        out.push_back(describe(row));
    return out;
}

// Host order.
const std::string kDefault = "eth0 dst 00000000 gw C0A80001 mask 00000000 metric 100 flags 3";
const std::string kSubnet = "eth0 dst C0A80000 gw 00000000 mask FFFFFF00 metric 100 flags 1";
const std::string kWlan = "wlan0 dst 00000000 gw 0A000101 mask 00000000 metric 600 flags 3";

} // namespace

TEST(ParseRouteTable, KeepsOnlyCompleteWellFormedRows)
{
    const struct
    {
        const char *name;
        std::string text;
        std::vector<std::string> rows;
    } table[] = {
        {"empty", "", {}},
        {"header only", kHeader, {}},
        {"rows after the header",
         std::string(kHeader) + kDefaultRow + kSubnetRow + kWlanRow,
         {kDefault, kSubnet, kWlan}},
        {"rows without a header", std::string(kDefaultRow) + kWlanRow, {kDefault, kWlan}},
        {"truncated last line",
         std::string(kHeader) + kDefaultRow + "wlan0\t00000000\t0101000A\t0003\t0\t0\t600",
         {kDefault}},
        {"last row complete but no newline",
         std::string(kHeader) + kDefaultRow +
             "wlan0\t00000000\t0101000A\t0003\t0\t0\t600\t00000000\t0\t0\t0",
         {kDefault}},
        {"malformed gateway hex",
         std::string(kHeader) + "eth0\t00000000\t0100A8CG\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" +
             kWlanRow,
         {kWlan}},
        {"address of nine digits",
         std::string(kHeader) + "eth0\t000000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         {}},
        {"signed mask",
         std::string(kHeader) + "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t-0000001\t0\t0\t0\n",
         {}},
        {"0x prefix",
         std::string(kHeader) + "eth0\t00000000\t0x00A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         {}},
        {"hex metric",
         std::string(kHeader) + "eth0\t00000000\t0100A8C0\t0003\t0\t0\t1F\t00000000\t0\t0\t0\n",
         {}},
        {"metric above 32 bits",
         std::string(kHeader) +
             "eth0\t00000000\t0100A8C0\t0003\t0\t0\t4294967296\t00000000\t0\t0\t0\n",
         {}},
        {"largest metric",
         std::string(kHeader) +
             "eth0\t00000000\t0100A8C0\t0003\t0\t0\t4294967295\t00000000\t0\t0\t0\n",
         {"eth0 dst 00000000 gw C0A80001 mask 00000000 metric 4294967295 flags 3"}},
        {"extra columns",
         std::string(kHeader) +
             "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\t7\tX\n",
         {kDefault}},
        {"too few columns",
         std::string(kHeader) + "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\n" +
             kWlanRow,
         {kWlan}},
        {"blank and space-separated lines",
         std::string(kHeader) + "\n   \n" + "eth0 00000000 0100A8C0 0003 0 0 100 00000000 0 0 0\n",
         {kDefault}},
        {"lower-case hex",
         "eth0\t00000000\t0100a8c0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         {kDefault}},
    };
    for (const auto &row : table)
        EXPECT_EQ(describe(ParseRouteTable(row.text)), row.rows) << row.name;
}

namespace {

constexpr unsigned kEth0 = 2;
constexpr unsigned kEth1 = 3;

InterfaceEntry entry(const char *name, unsigned ifindex, InterfaceEntry::Kind kind,
                     const char *address = "0.0.0.0")
{
    InterfaceEntry e;
    e.name = name;
    e.flags = IFF_UP | IFF_RUNNING;
    e.kind = kind;
    e.ifindex = ifindex;
    if (kind == InterfaceEntry::Kind::IPv4) {
        e.address = ip(address);
        e.netmask = ip("255.255.255.0");
    }
    return e;
}

// eth0 and eth1 in the kernel's order: the link entries, then the addresses.
std::vector<InterfaceEntry> twoInterfaces()
{
    using Kind = InterfaceEntry::Kind;
    return {entry("eth0", kEth0, Kind::Link), entry("eth1", kEth1, Kind::Link),
            entry("eth0", kEth0, Kind::IPv4, "192.168.1.5"),
            entry("eth1", kEth1, Kind::IPv4, "10.0.0.5")};
}

} // namespace

// The adapter list (parseDefaultGateway) and the stack's table
// (BuildNetInterfaceTable) read gateways by one rule, so the two can never
// name different gateways for one interface.
TEST(DefaultRoutes, BothViewsFollowOneRule)
{
    constexpr unsigned kReject = RTF_UP | RTF_GATEWAY | RTF_REJECT;
    const struct
    {
        const char *name;
        std::string text;
        std::optional<std::uint32_t> eth0;
        std::optional<std::uint32_t> eth1;
        unsigned defaultIfindex;
    } cases[] = {
        {"lowest metric per interface, lowest overall is the default",
         kRouteHeader + defaultRoute("eth0", "192.168.1.1", 100) +
             defaultRoute("eth1", "10.0.0.1", 50) + defaultRoute("eth0", "192.168.1.2", 20),
         ip("192.168.1.2"), ip("10.0.0.1"), kEth0},
        // A reject route at a lower metric would otherwise hand out a
        // gateway no packet can reach and steal the default.
        {"a reject route is no gateway and no default",
         kRouteHeader + routeRow("eth0", "0.0.0.0", "192.168.1.9", kReject, 0, "0.0.0.0") +
             defaultRoute("eth0", "192.168.1.1", 100) + defaultRoute("eth1", "10.0.0.1", 50),
         ip("192.168.1.1"), ip("10.0.0.1"), kEth1},
        {"only reject routes leave no gateway and no default",
         kRouteHeader + routeRow("eth0", "0.0.0.0", "192.168.1.9", kReject, 0, "0.0.0.0") +
             routeRow("eth1", "0.0.0.0", "0.0.0.0", RTF_UP | RTF_REJECT, 0, "0.0.0.0"),
         std::nullopt, std::nullopt, 0},
        {"a default route without a gateway still picks the default",
         kRouteHeader + routeRow("eth1", "0.0.0.0", "0.0.0.0", RTF_UP, 0, "0.0.0.0") +
             defaultRoute("eth0", "192.168.1.1", 10),
         ip("192.168.1.1"), std::nullopt, kEth1},
        {"a route that is not up counts for nothing",
         kRouteHeader + routeRow("eth1", "0.0.0.0", "10.0.0.9", RTF_GATEWAY, 0, "0.0.0.0") +
             defaultRoute("eth0", "192.168.1.1", 10),
         ip("192.168.1.1"), std::nullopt, kEth0},
        {"no default route", kRouteHeader + routeRow("eth0", "192.168.1.0", "0.0.0.0", RTF_UP, 0,
                                                     "255.255.255.0"),
         std::nullopt, std::nullopt, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dotted(parseDefaultGateway(c.text, "eth0")), dotted(c.eth0)) << c.name << ": adapter list, eth0";
        EXPECT_EQ(dotted(parseDefaultGateway(c.text, "eth1")), dotted(c.eth1)) << c.name << ": adapter list, eth1";
        const NetInterfaceTable table = BuildNetInterfaceTable(twoInterfaces(), ParseRouteTable(c.text));
        ASSERT_EQ(table.interfaces.size(), 2u) << c.name;
        EXPECT_EQ(dotted(table.interfaces[0].gateway), dotted(c.eth0)) << c.name << ": stack table, eth0";
        EXPECT_EQ(dotted(table.interfaces[1].gateway), dotted(c.eth1)) << c.name << ": stack table, eth1";
        EXPECT_EQ(table.defaultIfindex, c.defaultIfindex) << c.name;
    }
}
