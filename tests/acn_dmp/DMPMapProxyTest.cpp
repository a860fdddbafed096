#include "acn/dmp/CDMPProxy.h"
#include "acn/dmp/CWinDMP.h"
#include "acn_dmp/support/DmpGoldenRows.h"
#include "acn_dmp/support/FakePacketRef.h"
#include "acn_dmp/support/FakeSDT.h"
#include "acn_dmp/support/LogTexts.h"
#include "acn_dmp/support/MappingComponent.h"
#include "acn/discovery/testing/FakeDiscovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using dmpgolden::Bytes;
using dmpgolden::FromHex;
using dmpgolden::ToHex;

std::uint32_t RegisterThrough(CDMPProxy &proxy, const char *cidText, std::uint32_t &handle)
{
    CID cid;
    cid.FromText(cidText);
    const std::uint32_t interfaces[] = {1};
    return proxy.RegisterComponent(cid, DCID(), false, "f", "u", handle, interfaces, 1, nullptr,
                                   nullptr, true);
}

// One DMP with a mapping device behind its proxy; blocks come from
// controller C, the leader of the device's session, unless a row says.
class DMPMapProxyTest : public ::testing::Test
{
protected:
    DMPMapProxyTest()
        : component(&dmp)
        , proxy(&dmp, &component, &component, &log, 0, 0, false)
    {
        sdt.discovery = &discovery;
        log.SetEnabled(true);
        log.SetFilter(5, 0xFFFFFFFF, 0xFFFFFFFF);
        EXPECT_TRUE(dmp.Startup(&log, 0, &discovery, &sdt, 0, -1, false));
        EXPECT_EQ(RegisterThrough(proxy, "11111111-2222-3333-4444-555555555555", device), 0u);
        CID cid;
        cid.FromText("CCCCCCCC-0000-0000-0000-000000000001");
        controller = discovery.AddRemote(cid);
        cid.FromText("CCCCCCCC-0000-0000-0000-000000000002");
        member = discovery.AddRemote(cid);
        session = CSDTSessionID(controller, 1, 1, 9);
        dmp.AddMemberSession(session, device);
        sdt.TakeCalls();
    }
    ~DMPMapProxyTest() override { proxy.Shutdown(); }

    // The component's calls for one block, without the batch's end.
    std::vector<std::string> Run(const char *hex, std::uint32_t source = 0)
    {
        const Bytes block = FromHex(hex);
        FakePacketRef packet(block, {MakeEntry(source ? source : controller, device, session, 0,
                                               static_cast<std::uint16_t>(block.size()))});
        proxy.ProcessPacket(&packet);
        EXPECT_EQ(packet.Count(), 0);
        auto calls = component.TakeTexts();
        EXPECT_EQ(calls.back(), "end " + std::to_string(device));
        calls.pop_back();
        return calls;
    }

    std::vector<std::string> Sent()
    {
        std::vector<std::string> sent;
        for (const auto &send : sdt.TakeSends()) {
            EXPECT_EQ(send.destination, controller) << "answers go to the leader";
            sent.push_back(ToHex(send.bytes));
        }
        return sent;
    }

    // The controller's pairs as "virtual>actual"; "no map" without one.
    std::vector<std::string> Pairs()
    {
        std::vector<std::string> pairs{"no map"};
        dmp.InspectMaps([&](const std::map<std::uint32_t, CDMPAddressMap> &maps) {
            const auto found = maps.find(controller);
            if (found == maps.end())
                return;
            EXPECT_TRUE(found->second.IsConsistent());
            pairs.clear();
            for (const auto &pair : found->second.Pairs())
                pairs.push_back(std::to_string(pair.first) + ">" + std::to_string(pair.second));
        });
        return pairs;
    }

    bool Logged(const std::string &line)
    {
        const auto lines = TakeLogTexts(log);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    FakeSDT sdt;
    stacktest::FakeDiscovery discovery;
    stacktest::RecordingLog log;
    CWinDMP dmp;
    MappingComponent component;
    CDMPProxy proxy;
    std::uint32_t device = 0;
    std::uint32_t controller = 0;
    std::uint32_t member = 0;
    CSDTSessionID session;
};

using Texts = std::vector<std::string>;

TEST_F(DMPMapProxyTest, VirtualAndMappedItemsRunAgainstTheControllersMap)
{
    EXPECT_EQ(Run("70 04 0E 00"), Texts{"v14 0"});
    EXPECT_EQ(Pairs(), Texts{}) << "an empty map";
    EXPECT_EQ(Run("70 09 05 10 00 64 01 03 07"), (Texts{"v5 100 [07]", "v5 101 [07]", "v5 102 [07]"}));
    EXPECT_EQ(Pairs(), (Texts{"7>100", "7>101", "7>102"}));
    EXPECT_EQ(Run("70 05 01 80 07"), (Texts{"v1 100", "v1 101", "v1 102"}));
    EXPECT_EQ(Run("70 06 02 80 07 2A"), (Texts{"v2 100 [2A]", "v2 101 [2A]", "v2 102 [2A]"}));
    EXPECT_EQ(Run("70 05 01 80 08"), Texts{}) << "unmapped: nothing, no reply";
    EXPECT_EQ(Sent(), Texts{});

    // A virtual range: 50, 52, 54.
    EXPECT_EQ(Run("70 0B 05 10 10 64 01 03 32 02 03"),
              (Texts{"v5 100 [32]", "v5 101 [34]", "v5 102 [36]"}));
    EXPECT_EQ(Pairs(), (Texts{"50>100", "52>101", "54>102"}));
    EXPECT_EQ(Run("70 05 01 80 34"), Texts{"v1 101"});

    // Array values land on the addresses mapped; the others are skipped.
    EXPECT_EQ(Run("70 07 05 00 00 C8 15"), Texts{"v5 200 [15]"});
    EXPECT_EQ(Run("70 08 05 01 00 01 2C 17"), Texts{"v5 300 [17]"});
    const char *array = "70 0F 02 A0 14 01 04 00 01 00 02 00 03 00 04";
    const std::uint16_t two = 2, four = 4;
    EXPECT_EQ(Run(array), (Texts{"v2 200 [" + ToHex(reinterpret_cast<const std::uint8_t *>(&two), 2) + "]",
                                 "v2 300 [" + ToHex(reinterpret_cast<const std::uint8_t *>(&four), 2) + "]"}));
    // A property wider than the controller's value is read up to the
    // PDU's end, never past it.
    component.AddProperties(300, 1, 1, {DMPu4int, 4});
    TakeLogTexts(log);
    EXPECT_EQ(Run(array), Texts{"v2 200 [" + ToHex(reinterpret_cast<const std::uint8_t *>(&two), 2) + "]"});
    EXPECT_TRUE(Logged("Single Address: Unable to unpack 4 data bytes for address 300"));
    EXPECT_EQ(Sent(), Texts{});

    // Mixed sizes cannot be matched to properties: one data error each.
    EXPECT_EQ(Run("70 08 02 B0 20 01 03 AA"), Texts{});
    EXPECT_EQ(Sent(), Texts{"70 0A 0A 20 20 01 03 05 05 05"});

    // Bits 5-4 of 2: the item ends, the map stays.
    const Texts before = Pairs();
    EXPECT_EQ(Run("70 09 05 10 20 64 01 03 07"), Texts{});
    EXPECT_TRUE(Logged("Mapped Address: Unknown virtual address type (2) for address 100"));
    EXPECT_EQ(Pairs(), before);

    // A virtual range of a MAP_PROPERTY stops before it would pass the
    // last address.
    EXPECT_EQ(Run("70 1D 05 12 12 00 00 00 64 00 00 00 01 00 00 00 03"
                  " FF FF FF FE 00 00 00 01 00 00 00 03"),
              (Texts{"v5 100 [FE FF FF FF]", "v5 101 [FF FF FF FF]"}));
    EXPECT_TRUE(Logged("Mapped Address: virtual range passes the last address for address 101"));

    EXPECT_EQ(Run("70 07 06 10 64 01 03"), (Texts{"v6 100", "v6 101", "v6 102"}));
    EXPECT_EQ(Run("70 05 01 80 34"), Texts{});
    EXPECT_EQ(Sent(), Texts{});

    EXPECT_EQ(Run("70 04 10 00"), Texts{"v16 0"});
    EXPECT_EQ(Pairs(), Texts{"no map"});
    EXPECT_EQ(Run("70 05 01 80 07"), Texts{});
    EXPECT_EQ(Sent(), Texts{"70 06 0B 80 07 09"});
}

TEST_F(DMPMapProxyTest, OnlyTheLeaderChangesTheMap)
{
    EXPECT_EQ(Run("70 04 0E 00"), Texts{"v14 0"});
    EXPECT_EQ(Run("70 07 05 00 00 64 07", member), Texts{"v5 100 [07]"});
    EXPECT_EQ(Sent(), Texts{"70 06 0B 00 64 08"});
    EXPECT_EQ(Pairs(), Texts{});
    EXPECT_EQ(Run("70 04 10 00", member), Texts{"v16 0"});
    EXPECT_EQ(Pairs(), Texts{});
    EXPECT_EQ(Sent(), Texts{});
}

// MAP_PROPERTY items whose virtual numbers cannot be read end there: the
// map stays as it was and the block goes on with its next PDU.
TEST_F(DMPMapProxyTest, MappedNumbersThatCannotBeReadEndTheItem)
{
    EXPECT_EQ(Run("70 04 0E 00"), Texts{"v14 0"});
    const struct
    {
        const char *name;
        const char *block;
        const char *line;
    } rows[] = {
        {"width code 3", "70 07 05 00 03 64 07",
         "Mapped Address: Unable to unpack 0 address bytes for address 100"},
        {"a third of what is left is 3", "70 11 05 20 10 64 01 03 00 00 07 00 00 01 00 00 03",
         "Mapped Address: Unable to unpack 3 address bytes for address 100"},
        {"virtual range without its first", "70 08 05 10 10 64 01 03",
         "Mapped Address: Unable to unpack 1 address bytes for address 100"},
        {"virtual range without its increment", "70 09 05 10 10 64 01 03 32",
         "Mapped Address: Unable to unpack 1 increment bytes for address 100"},
        {"a 2-byte number cut short", "70 07 05 00 01 64 07",
         "Mapped Address: Unable to unpack 2 address bytes for address 100"},
        // Later addresses reuse the last number; the first has none to reuse.
        {"no number at all", "70 06 05 00 00 64",
         "Mapped Address: Unable to unpack 1 address bytes for address 100"},
    };
    for (const auto &row : rows) {
        TakeLogTexts(log);
        const std::string block = std::string(row.block) + " 70 05 01 00 05";
        EXPECT_EQ(Run(block.c_str()), Texts{"v1 5"}) << row.name;
        EXPECT_TRUE(Logged(row.line)) << row.name;
        EXPECT_EQ(Pairs(), Texts{}) << row.name;
    }
    EXPECT_EQ(Sent(), Texts{});
}

// Failures coming back name the asker's own virtual addresses: they reach
// the component as they came (virtual, absolute), whether or not this side
// keeps a map for the sender, and nothing answers them.
TEST_F(DMPMapProxyTest, FailuresPassTheirVirtualAddressesThroughUntranslated)
{
    struct Row
    {
        const char *block;
        Texts calls;
    };
    const Row rows[] = {
        {"70 06 0B 80 07 09", {"v11 7 [09]"}},
        {"70 06 09 80 07 02", {"v9 7 [02]"}},
        {"70 06 0A 80 07 05", {"v10 7 [05]"}},
        {"70 06 0D 80 07 0A", {"v13 7 [0A]"}},
        // A range with one reason, an array of reasons, mixed sizes.
        {"70 08 09 90 07 01 03 02", {"v9 7 [02]", "v9 8 [02]", "v9 9 [02]"}},
        {"70 0A 0B A0 07 01 03 09 08 07", {"v11 7 [09]", "v11 8 [08]", "v11 9 [07]"}},
        {"70 0A 0A B0 07 01 03 05 05 05", {"v10 7 [05]", "v10 8 [05]", "v10 9 [05]"}},
        // The PDU goes on after the item; a relative one resolves against it.
        {"70 08 0B 80 07 09 08 09 70 06 0B C0 02 09", {"v11 7 [09]", "v11 8 [09]", "v11 10 [09]"}},
    };
    const auto check = [&](const char *when) {
        for (const Row &row : rows) {
            const Bytes block = FromHex(row.block);
            FakePacketRef packet(block, {MakeEntry(controller, device, session, 0,
                                                   static_cast<std::uint16_t>(block.size()))});
            proxy.ProcessPacket(&packet);
            Texts texts;
            for (const auto &call : component.TakeCalls()) {
                if (call.vector == 0)
                    continue;
                texts.push_back(call.Text());
                EXPECT_TRUE(call.address.isVirtual) << when << ": " << row.block;
                EXPECT_FALSE(call.address.relative) << when << ": " << row.block;
            }
            EXPECT_EQ(texts, row.calls) << when << ": " << row.block;
        }
        EXPECT_EQ(Sent(), Texts{}) << when;
    };
    check("no map");
    EXPECT_EQ(Run("70 04 0E 00"), Texts{"v14 0"});
    EXPECT_EQ(Run("70 09 05 10 00 64 01 03 07"), (Texts{"v5 100 [07]", "v5 101 [07]", "v5 102 [07]"}));
    check("7 mapped to 100-102");
}

// More records than the component asked room for: the room grows once to
// what the translation needs.
TEST_F(DMPMapProxyTest, RoomGrowsToWhatTheTranslationNeeds)
{
    EXPECT_EQ(Run("70 04 0E 00"), Texts{"v14 0"});
    Texts expected;
    // 20 actual addresses, each its own run (descending), on virtual 7.
    for (std::uint32_t i = 0; i < 20; ++i) {
        const std::uint32_t actual = 240 - i * 2;
        const std::string pdu = "70 07 05 00 00 " + ToHex(Bytes{static_cast<std::uint8_t>(actual)}) + " 07";
        Run(pdu.c_str());
        expected.push_back("v1 " + std::to_string(actual));
    }
    TakeLogTexts(log);
    EXPECT_EQ(Run("70 05 01 80 07"), expected);
    EXPECT_TRUE(TakeLogTexts(log).empty());

    // Room beyond the block's 65,536 addresses is not made: nothing of the
    // item is dispatched.
    component.virtualAddressCount = 70000;
    EXPECT_EQ(Run("70 05 01 80 07"), Texts{});
    EXPECT_TRUE(Logged("Virtual Address: Unable to allocate 70000 DMPAddresses"));
}

// Everything sdt was given, delivered to the proxy of handle as SDT would;
// what its component heard, without the batches' ends.
std::vector<std::string> Deliver(FakeSDT &sdt, CDMPProxy &proxy, RecordingComponent &heard,
                                 std::uint32_t handle)
{
    for (const auto &send : sdt.TakeSends()) {
        EXPECT_EQ(send.destination, handle);
        FakePacketRef packet(send.bytes, {MakeEntry(send.sender, send.destination, send.session, 0,
                                                    static_cast<std::uint16_t>(send.bytes.size()))});
        proxy.ProcessPacket(&packet);
    }
    auto calls = heard.TakeTexts();
    calls.erase(std::remove(calls.begin(), calls.end(), "end " + std::to_string(handle)), calls.end());
    return calls;
}

// The controller side of one DMP feeds the device proxy of another.
TEST(DMPMapRoundTrip, AControllersRequestsReachAMappingDevice)
{
    FakeSDT sdtA, sdtB;
    stacktest::FakeDiscovery discoveryA, discoveryB;
    sdtA.discovery = &discoveryA;
    // B's handles from SDT itself, apart from A's.
    sdtB.nextHandle = 0x80000101;
    CWinDMP a, b;
    ASSERT_TRUE(a.Startup(nullptr, 0, &discoveryA, &sdtA, 0, -1, false));
    ASSERT_TRUE(b.Startup(nullptr, 0, &discoveryB, &sdtB, 0, -1, false));
    MappingComponent device(&b);
    device.answerGets = true;
    CDMPProxy proxy(&b, &device, &device, nullptr, 0, 0, false);
    std::uint32_t deviceHandle = 0, controller = 0;
    ASSERT_EQ(RegisterThrough(proxy, "11111111-2222-3333-4444-555555555555", deviceHandle), 0u);
    // The controller hears the device's answers through a proxy of its own.
    RecordingComponent asking;
    asking.AddProperties(100, 3, 1, {DMPu1int, 1});
    CDMPProxy controllerProxy(&a, &asking, &asking, nullptr, 0, 0, false);
    ASSERT_EQ(RegisterThrough(controllerProxy, "CCCCCCCC-0000-0000-0000-000000000001", controller), 0u);
    ASSERT_NE(controller, deviceHandle);
    const CSDTSessionID session(controller, 1, 1, 2);
    a.AddLeaderSession(session);
    a.AddMember(session, deviceHandle);
    b.AddMemberSession(session, deviceHandle);

    // Everything A sent, delivered to B's device; and B's answers to A's controller.
    auto carry = [&] { return Deliver(sdtA, proxy, device, deviceHandle); };
    auto answers = [&] { return Deliver(sdtB, controllerProxy, asking, controller); };
    const DMPValueInfo u1{DMPu1int, 1, 1};
    const std::uint8_t seven = 7, value = 0x2A;
    DMPAddress actual;
    actual.SetRange(100, 1, 3, 0, 0, DMPAddress::kRangeSingle);
    DMPAddress virtual7(7);
    virtual7.isVirtual = 1;

    ASSERT_EQ(a.AllocateMap(controller, deviceHandle, true), 0u);
    EXPECT_EQ(carry(), Texts{"v14 0"});
    ASSERT_EQ(a.MapProperty(deviceHandle, actual, 1, &seven, &u1, true, 0x00), 0u);
    EXPECT_EQ(carry(), (Texts{"v5 100 [07]", "v5 101 [07]", "v5 102 [07]"}));
    ASSERT_EQ(a.GetProperty(session, deviceHandle, virtual7, true, true), 0u);
    EXPECT_EQ(carry(), (Texts{"v1 100", "v1 101", "v1 102"}));
    EXPECT_EQ(answers(), (Texts{"v3 100 [2A]", "v3 101 [2A]", "v3 102 [2A]"}))
        << "answered at the actual addresses";
    ASSERT_EQ(a.SetProperty(session, deviceHandle, virtual7, 1, &value, &u1, true, true), 0u);
    EXPECT_EQ(carry(), (Texts{"v2 100 [2A]", "v2 101 [2A]", "v2 102 [2A]"}));
    ASSERT_EQ(a.UnMapProperty(deviceHandle, actual, true), 0u);
    EXPECT_EQ(carry(), (Texts{"v6 100", "v6 101", "v6 102"}));
    ASSERT_EQ(a.GetProperty(session, deviceHandle, virtual7, true, true), 0u);
    EXPECT_EQ(carry(), Texts{});
    EXPECT_EQ(answers(), Texts{});
    ASSERT_EQ(a.DeallocateMap(controller, deviceHandle, true), 0u);
    EXPECT_EQ(carry(), Texts{"v16 0"});
    ASSERT_EQ(a.GetProperty(session, deviceHandle, virtual7, true, true), 0u);
    EXPECT_EQ(carry(), Texts{});
    const auto noMap = sdtB.TakeSends();
    ASSERT_EQ(noMap.size(), 1u);
    EXPECT_EQ(ToHex(noMap[0].bytes), "70 06 0B 80 07 09");
    EXPECT_EQ(noMap[0].destination, controller);
    // The controller hears it naming its own virtual 7, and does not answer.
    FakePacketRef failure(noMap[0].bytes, {MakeEntry(noMap[0].sender, controller, noMap[0].session, 0,
                                                     static_cast<std::uint16_t>(noMap[0].bytes.size()))});
    controllerProxy.ProcessPacket(&failure);
    const auto heard = asking.TakeCalls();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].Text(), "v11 7 [09]");
    EXPECT_TRUE(heard[0].address.isVirtual);
    EXPECT_EQ(heard[0].handle, deviceHandle);
    EXPECT_TRUE(sdtA.TakeSends().empty());
    proxy.Shutdown();
    controllerProxy.Shutdown();
}

} // namespace
