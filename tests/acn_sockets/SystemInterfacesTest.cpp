#include "acn/sockets/NetIntfList.h"
#include "platform/netif/NetInterfaces.h"

#include "common/SkipOrFail.h"
#include "acn_sockets/support/VethPair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using platform::netif::NetInterfaceTable;
using platform::netif::SystemNetInterfaceSource;
using stacktest::EnterNamespace;
using stacktest::VethPair;
using Side = VethPair::Side;

namespace {

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// The table as a thread inside the namespace sees it.
bool readInside(const std::string &ns, NetInterfaceTable &table)
{
    EnterNamespace entered(ns);
    EXPECT_TRUE(entered.ok()) << entered.error();
    return entered.ok() && SystemNetInterfaceSource().Read(table);
}

} // namespace

TEST(SystemNetInterfaces, TwoAddressesOfOneVethEndGiveTwoRecords)
{
    VethPair pair;
    if (!pair.ok())
        VESK_SKIP_OR_FAIL("network namespaces unavailable: " + pair.error());
    const std::string link = pair.link(Side::A);
    ASSERT_TRUE(pair.ip(Side::A, {"link", "set", "dev", link, "address", "02:5e:00:a1:b2:c3"}))
        << pair.error();
    ASSERT_TRUE(pair.addAddress(Side::A, "10.9.0.1/24")) << pair.error();
    // The second address under an alias label, as older tools name it.
    ASSERT_TRUE(pair.addAddress(Side::A, "10.9.0.7/24", link + ":1")) << pair.error();

    NetInterfaceTable table;
    ASSERT_TRUE(readInside(pair.ns(Side::A), table));
    ASSERT_EQ(table.interfaces.size(), 1u) << "lo is left out, the alias joins its base";
    const auto &netif = table.interfaces[0];
    EXPECT_EQ(netif.name, link);
    EXPECT_EQ(netif.ifindex, pair.ifindex(Side::A));
    EXPECT_EQ(netif.hardwareAddress,
              (std::vector<std::uint8_t>{0x02, 0x5e, 0x00, 0xa1, 0xb2, 0xc3}));
    ASSERT_EQ(netif.addresses.size(), 2u);
    EXPECT_EQ(netif.addresses[0].address, ip(10, 9, 0, 1));
    EXPECT_EQ(netif.addresses[0].netmask, ip(255, 255, 255, 0));
    EXPECT_EQ(netif.addresses[1].address, ip(10, 9, 0, 7));
    EXPECT_FALSE(netif.gateway.has_value());
    EXPECT_EQ(table.defaultIfindex, 0u);

    const NetIntfList list = NetIntfList::Build(table);
    ASSERT_EQ(list.records.size(), 2u);
    EXPECT_EQ(list.defaultId, 0) << "no default route: record 0";
    EXPECT_EQ(list.ifindex, (std::vector<unsigned>{pair.ifindex(Side::A), pair.ifindex(Side::A)}));
    for (std::uint32_t i = 0; i < 2; ++i) {
        const NetIntfInfo &record = list.records[i];
        EXPECT_EQ(record.id, i);
        EXPECT_STREQ(record.name, link.c_str()) << i;
        EXPECT_STREQ(record.description, link.c_str()) << i;
        const std::uint8_t mac[] = {0x02, 0x5e, 0x00, 0xa1, 0xb2, 0xc3};
        EXPECT_EQ(0, std::memcmp(record.mac, mac, 6)) << i;
        EXPECT_EQ(record.gateway, CIPAddr(-1, 0, 0)) << i;
    }
    EXPECT_EQ(list.records[1].address, CIPAddr(-1, 0, ip(10, 9, 0, 7)));
}

TEST(SystemNetInterfaces, GatewayAndDefaultFollowTheLowestMetricDefaultRoute)
{
    VethPair pair;
    if (!pair.ok())
        VESK_SKIP_OR_FAIL("network namespaces unavailable: " + pair.error());
    std::string second, secondPeer;
    ASSERT_TRUE(pair.addVethPair(second, secondPeer)) << pair.error();
    const std::string first = pair.link(Side::A);
    const unsigned firstIndex = pair.ifindex(Side::A);
    const unsigned secondIndex = pair.ifindexOf(Side::A, second);
    ASSERT_LT(firstIndex, secondIndex);
    ASSERT_TRUE(pair.addAddress(Side::A, "10.9.0.1/24")) << pair.error();
    ASSERT_TRUE(pair.ip(Side::A, {"addr", "add", "10.8.0.1/24", "dev", second})) << pair.error();
    ASSERT_TRUE(
        pair.addRoute(Side::A, {"default", "via", "10.9.0.2", "dev", first, "metric", "20"}))
        << pair.error();
    ASSERT_TRUE(
        pair.addRoute(Side::A, {"default", "via", "10.9.0.3", "dev", first, "metric", "30"}))
        << pair.error();
    ASSERT_TRUE(
        pair.addRoute(Side::A, {"default", "via", "10.8.0.2", "dev", second, "metric", "10"}))
        << pair.error();

    NetInterfaceTable table;
    ASSERT_TRUE(readInside(pair.ns(Side::A), table));
    ASSERT_EQ(table.interfaces.size(), 2u);
    EXPECT_EQ(table.interfaces[0].ifindex, firstIndex);
    EXPECT_EQ(table.interfaces[1].ifindex, secondIndex);
    EXPECT_EQ(table.interfaces[0].gateway, ip(10, 9, 0, 2))
        << "the interface's lowest-metric default route";
    EXPECT_EQ(table.interfaces[1].gateway, ip(10, 8, 0, 2));
    EXPECT_EQ(table.defaultIfindex, secondIndex);
    NetIntfList list = NetIntfList::Build(table);
    ASSERT_EQ(list.records.size(), 2u);
    EXPECT_EQ(list.defaultId, 1);
    EXPECT_EQ(list.records[0].gateway, CIPAddr(-1, 0, ip(10, 9, 0, 2)));
    EXPECT_EQ(list.records[1].gateway, CIPAddr(-1, 0, ip(10, 8, 0, 2)));

    // Taking the second interface down drops its routes; it stays listed
    // with its address, and the default moves to the first.
    ASSERT_TRUE(pair.ip(Side::A, {"link", "set", "dev", second, "down"})) << pair.error();
    ASSERT_TRUE(readInside(pair.ns(Side::A), table));
    ASSERT_EQ(table.interfaces.size(), 2u);
    EXPECT_EQ(table.interfaces[1].name, second);
    EXPECT_FALSE(table.interfaces[1].gateway.has_value());
    EXPECT_EQ(table.defaultIfindex, firstIndex);
    list = NetIntfList::Build(table);
    ASSERT_EQ(list.records.size(), 2u);
    EXPECT_EQ(list.defaultId, 0);
    EXPECT_EQ(list.records[1].address, CIPAddr(-1, 0, ip(10, 8, 0, 1)));
    EXPECT_EQ(list.records[1].gateway, CIPAddr(-1, 0, 0));
}
