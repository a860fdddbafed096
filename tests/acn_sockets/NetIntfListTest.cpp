#include "acn/sockets/NetIntfList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using platform::netif::NetInterface;
using platform::netif::NetInterfaceTable;

namespace {

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

NetInterface netif(const std::string &name, unsigned ifindex,
                   std::vector<platform::netif::InterfaceAddress> addresses,
                   std::optional<std::uint32_t> gateway = std::nullopt,
                   std::vector<std::uint8_t> mac = {})
{
    NetInterface n;
    n.name = name;
    n.ifindex = ifindex;
    n.addresses = std::move(addresses);
    n.gateway = gateway;
    n.hardwareAddress = std::move(mac);
    return n;
}

// [192.168.1.5/24 on eth0, 10.0.0.5/8 on eth1]; defaultIfindex picks the default.
NetIntfList twoInterfaces(unsigned defaultIfindex)
{
    NetInterfaceTable table;
    table.interfaces = {netif("eth0", 2, {{ip(192, 168, 1, 5), ip(255, 255, 255, 0)}}),
                        netif("eth1", 3, {{ip(10, 0, 0, 5), ip(255, 0, 0, 0)}})};
    table.defaultIfindex = defaultIfindex;
    return NetIntfList::Build(table);
}

} // namespace

TEST(NetIntfListBuild, OneRecordPerAddressWithItsInterfacesData)
{
    const std::vector<std::uint8_t> mac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const std::string longName(200, 'n');
    NetInterfaceTable table;
    table.interfaces = {
        netif(
            "eth0", 2,
            {{ip(192, 168, 1, 5), ip(255, 255, 255, 0)}, {ip(192, 168, 7, 9), ip(255, 255, 0, 0)}},
            ip(192, 168, 1, 1), mac),
        netif("noaddr", 3, {}, ip(10, 0, 0, 1), mac),
        netif(longName, 4, {{ip(10, 0, 0, 5), ip(255, 0, 0, 0)}}, std::nullopt,
              {1, 2, 3, 4, 5, 6, 7, 8}), // an 8-byte (e.g. FireWire) address
        netif("tun0", 9, {{ip(172, 16, 0, 2), ip(255, 255, 255, 255)}}, std::nullopt, {}),
    };
    table.defaultIfindex = 4;
    const NetIntfList list = NetIntfList::Build(table);

    ASSERT_EQ(list.records.size(), 4u);
    EXPECT_EQ(list.ifindex, (std::vector<unsigned>{2, 2, 4, 9}));
    EXPECT_EQ(list.defaultId, 2) << "the first record of the default route's interface";
    for (std::uint32_t i = 0; i < list.records.size(); ++i)
        EXPECT_EQ(list.records[i].id, i);

    const NetIntfInfo &first = list.records[0];
    const NetIntfInfo &second = list.records[1];
    EXPECT_EQ(first.address, CIPAddr(-1, 0, ip(192, 168, 1, 5)));
    EXPECT_EQ(first.netmask, CIPAddr(-1, 0, ip(255, 255, 255, 0)));
    EXPECT_EQ(second.address, CIPAddr(-1, 0, ip(192, 168, 7, 9)));
    EXPECT_EQ(second.netmask, CIPAddr(-1, 0, ip(255, 255, 0, 0)));
    for (const NetIntfInfo *record : {&first, &second}) {
        EXPECT_EQ(record->gateway, CIPAddr(-1, 0, ip(192, 168, 1, 1))) << record->id;
        EXPECT_STREQ(record->name, "eth0") << record->id;
        EXPECT_STREQ(record->description, "eth0") << record->id;
        EXPECT_EQ(0, std::memcmp(record->mac, mac.data(), 6)) << record->id;
    }

    const NetIntfInfo &third = list.records[2];
    EXPECT_EQ(third.gateway, CIPAddr(-1, 0, 0)) << "no default route through it";
    EXPECT_EQ(std::strlen(third.name), 149u);
    EXPECT_EQ(std::string(third.name), longName.substr(0, 149));
    EXPECT_STREQ(third.description, third.name);
    const std::uint8_t zero[6] = {};
    EXPECT_EQ(0, std::memcmp(third.mac, zero, 6))
        << "an address that is not 6 bytes long reads as zero";
    EXPECT_EQ(0, std::memcmp(list.records[3].mac, zero, 6)) << "no hardware address";
}

TEST(NetIntfListBuild, DefaultFallsBackToRecordZero)
{
    NetInterfaceTable withAddresses;
    withAddresses.interfaces = {netif("eth0", 2, {{ip(192, 168, 1, 5), ip(255, 255, 255, 0)}}),
                                netif("eth1", 3, {}),
                                netif("eth2", 5, {{ip(10, 0, 0, 5), ip(255, 0, 0, 0)}})};
    const struct
    {
        const char *name;
        unsigned defaultIfindex;
        std::int32_t defaultId;
    } table[] = {
        {"no default route", 0, 0},
        {"default route's interface has no IPv4 address", 3, 0},
        {"default route's interface is not listed", 77, 0},
        {"default route on a later interface", 5, 1},
    };
    for (const auto &row : table) {
        withAddresses.defaultIfindex = row.defaultIfindex;
        EXPECT_EQ(NetIntfList::Build(withAddresses).defaultId, row.defaultId) << row.name;
    }

    NetInterfaceTable empty;
    empty.interfaces = {netif("eth1", 3, {})};
    empty.defaultIfindex = 3;
    const NetIntfList none = NetIntfList::Build(empty);
    EXPECT_TRUE(none.records.empty());
    EXPECT_TRUE(none.ifindex.empty());
    EXPECT_EQ(none.defaultId, -1);
}

TEST(NetIntfListFind, FirstSubnetInIdOrderElseTheDefault)
{
    const NetIntfList defaultFirst = twoInterfaces(2);
    const NetIntfList defaultSecond = twoInterfaces(3);
    ASSERT_EQ(defaultFirst.defaultId, 0);
    ASSERT_EQ(defaultSecond.defaultId, 1);

    const struct
    {
        const char *name;
        const NetIntfList &list;
        std::uint32_t address;
        std::int32_t id;
        bool usedDefault;
    } table[] = {
        {"in the second subnet", defaultFirst, ip(10, 1, 2, 3), 1, false},
        {"in the first subnet", defaultSecond, ip(192, 168, 1, 200), 0, false},
        {"the record's own address", defaultFirst, ip(10, 0, 0, 5), 1, false},
        {"outside every subnet, default 0", defaultFirst, ip(8, 8, 8, 8), 0, true},
        {"outside every subnet, default 1", defaultSecond, ip(8, 8, 8, 8), 1, true},
        {"next to the first subnet", defaultSecond, ip(192, 168, 2, 5), 1, true},
    };
    for (const auto &row : table) {
        bool usedDefault = !row.usedDefault;
        EXPECT_EQ(row.list.Find(CIPAddr(-1, 0, row.address), usedDefault), row.id) << row.name;
        EXPECT_EQ(usedDefault, row.usedDefault) << row.name;
    }

    // Overlapping subnets: the lower id wins.
    NetInterfaceTable overlapping;
    overlapping.interfaces = {netif("wide", 2, {{ip(192, 168, 0, 1), ip(255, 255, 0, 0)}}),
                              netif("narrow", 3, {{ip(192, 168, 1, 1), ip(255, 255, 255, 0)}})};
    overlapping.defaultIfindex = 3;
    bool usedDefault = true;
    EXPECT_EQ(NetIntfList::Build(overlapping).Find(CIPAddr(-1, 0, ip(192, 168, 1, 9)), usedDefault),
              0);
    EXPECT_FALSE(usedDefault);
}

TEST(NetIntfListFind, EmptyListAndZeroNetmask)
{
    bool usedDefault = false;
    EXPECT_EQ(NetIntfList().Find(CIPAddr(-1, 0, ip(10, 1, 2, 3)), usedDefault), -1);
    EXPECT_TRUE(usedDefault);

    // A zero mask would cover every address; the record must never match,
    // not even its own address, so the search falls to the default (1).
    NetInterfaceTable table;
    table.interfaces = {netif("zero", 2, {{ip(10, 0, 0, 5), 0}}),
                        netif("eth1", 3, {{ip(192, 168, 1, 5), ip(255, 255, 255, 0)}})};
    table.defaultIfindex = 3;
    const NetIntfList list = NetIntfList::Build(table);
    for (const std::uint32_t address : {ip(10, 0, 0, 5), ip(8, 8, 8, 8), 0u}) {
        usedDefault = false;
        EXPECT_EQ(list.Find(CIPAddr(-1, 0, address), usedDefault), 1) << std::hex << address;
        EXPECT_TRUE(usedDefault) << std::hex << address;
    }
}
