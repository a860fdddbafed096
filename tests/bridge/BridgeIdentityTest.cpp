#include "bridge/BridgeIdentity.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

NetIntfInfo Record(const char *name, std::uint32_t ipv4, std::array<std::uint8_t, 6> mac)
{
    NetIntfInfo record;
    NetIntfInfo::SetText(record.name, name);
    record.address = CIPAddr(-1, 0, ipv4);
    std::memcpy(record.mac, mac.data(), mac.size());
    return record;
}

TEST(BridgeIdentityTest, MacGivesVeskIdCidAndDcid)
{
    const struct
    {
        const char *name;
        std::uint8_t mac[6];
        std::uint32_t veskId;
        const char *cid;
    } cases[] = {
        {"adapter", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 0x153C4D5E, "153C4D5E-0000-11DD-A000-02A7F1CCCCCC"},
        {"all-zero address: the fallback", {}, 0x15537291, "15537291-0000-11DD-A000-02A7F1CCCCCC"},
        {"only the first bytes zero", {0, 0, 0, 0, 0, 1}, 0x15000001, "15000001-0000-11DD-A000-02A7F1CCCCCC"},
        {"high bytes", {0xFF, 0xFF, 0xFF, 0xFE, 0xFD, 0xFC}, 0x15FEFDFC, "15FEFDFC-0000-11DD-A000-02A7F1CCCCCC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const BridgeIdentity identity = BridgeIdentity::FromMac(c.mac);
        EXPECT_EQ(identity.veskId, c.veskId);
        EXPECT_EQ(identity.cid.ToText(), c.cid);
        EXPECT_EQ(identity.dcid.ToText(), "CCDAB3D0-E139-11DF-925C-0015C5F3F612");
        EXPECT_EQ(identity.mac[2], 0x15);
    }
}

TEST(BridgeIdentityTest, ChoosesTheAdapterByTheSetting)
{
    const std::vector<NetIntfInfo> records = {
        Record("lo0", 0, {0, 0, 0, 0, 0, 0}),
        Record("v0", 0x0A630001, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}),
        Record("v1", 0x0A630002, {0x00, 0x1A, 0x2B, 0x11, 0x22, 0x33}),
    };
    const struct
    {
        const char *name;
        std::vector<NetIntfInfo> records;
        const char *setting;
        int chosen;
        std::uint32_t veskId;
    } cases[] = {
        {"named", records, "v1", 2, 0x15112233},
        {"empty setting: first address not 0.0.0.0", records, "", 1, 0x153C4D5E},
        {"named adapter missing: record 0", records, "eth9", 0, 0x15537291},
        {"a name is matched whole", records, "v", 0, 0x15537291},
        {"empty setting, every address 0.0.0.0", {records[0]}, "", 0, 0x15537291},
        {"no record", {}, "v0", -1, 0x15537291},
        {"no record, no setting", {}, "", -1, 0x15537291},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BridgeIdentity::ChooseInterface(c.records, c.setting), c.chosen);
        EXPECT_EQ(BridgeIdentity::FromRecords(c.records, c.setting).veskId, c.veskId);
    }
}

} // namespace
