#include "platform/netif/NetInterfaces.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using platform::netif::ParseRouteTable;
using platform::netif::RouteRow;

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
