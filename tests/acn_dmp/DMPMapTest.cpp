#include "acn/dmp/CDMP.h"
#include "acn_dmp/support/DmpGoldenRows.h"
#include "acn_dmp/support/FakeSDT.h"
#include "acn_dmp/support/LogTexts.h"
#include "acn/discovery/testing/FakeDiscovery.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using dmpgolden::ToHex;

constexpr const char *kDeviceCid = "11111111-2222-3333-4444-555555555555";

DMPAddress Range(std::uint32_t first, std::uint32_t increment, std::uint32_t count,
                 std::uint8_t layout = DMPAddress::kRangeSingle)
{
    DMPAddress address;
    address.SetRange(first, increment, count, 0, 0, layout);
    return address;
}

std::string Text(const DMPAddress &a)
{
    char text[64];
    std::snprintf(text, sizeof text, "%u/%u/%u r%u l%u", a.address, a.increment, a.count, a.range,
                  a.layout);
    return text;
}

// A device component on this side (local) answering up to 11 remote
// controllers, each leading a session the device is a member of.
class DMPMapTest : public ::testing::Test
{
protected:
    DMPMapTest()
        : engine(clock)
    {
        sdt.discovery = &discovery;
        log.SetEnabled(true);
        log.SetFilter(5, 0xFFFFFFFF, 0xFFFFFFFF);
        engine.Startup(&log, 0, &discovery, &sdt);
        CID cid;
        cid.FromText(kDeviceCid);
        const std::uint32_t interfaces[] = {1};
        EXPECT_EQ(engine.RegisterComponent(cid, DCID(), false, "f", "u", local, interfaces, 1,
                                           nullptr, nullptr, nullptr, true),
                  0u);
        for (int i = 0; i < 11; ++i) {
            char text[40];
            std::snprintf(text, sizeof text, "AAAAAAAA-0000-0000-0000-%012d", i + 1);
            CID controller;
            controller.FromText(text);
            cids.push_back(text);
            controllers.push_back(discovery.AddRemote(controller));
            engine.AddMemberSession(Session(i), local);
        }
        sdt.TakeCalls();
    }

    CSDTSessionID Session(int controller) const
    {
        return CSDTSessionID(controllers[controller], 1, 1, 9);
    }

    std::vector<std::string> Sent()
    {
        std::vector<std::string> sent;
        for (const auto &send : sdt.TakeSends())
            sent.push_back(ToHex(send.bytes));
        return sent;
    }

    std::uint32_t Allocate(int c) { return engine.HandleAllocateMap(Session(c), controllers[c], local); }
    std::uint32_t Map(int c, const DMPAddress &actual, std::vector<std::uint8_t> numbers)
    {
        return engine.HandleMapProperty(Session(c), controllers[c], local, actual,
                                        static_cast<std::uint32_t>(numbers.size()), numbers.data());
    }

    // Controller c's pairs as "virtual>actual", in the map's order.
    std::vector<std::string> Pairs(int c)
    {
        std::vector<std::string> pairs;
        const auto found = engine.Maps().find(controllers[c]);
        if (found == engine.Maps().end())
            return {"no map"};
        EXPECT_TRUE(found->second.IsConsistent());
        for (const auto &pair : found->second.Pairs())
            pairs.push_back(std::to_string(pair.first) + ">" + std::to_string(pair.second));
        return pairs;
    }

    platform::ManualClock clock;
    FakeSDT sdt;
    stacktest::FakeDiscovery discovery;
    stacktest::RecordingLog log;
    CDMP engine;
    std::uint32_t local = 0;
    std::vector<std::uint32_t> controllers;
    std::vector<std::string> cids;
};

// Each refusal: its result, the bytes that left, the line logged, and
// every map as it was.
TEST_F(DMPMapTest, RefusalsAnswerAsTheControllerExpectsAndChangeNoMap)
{
    struct Row
    {
        const char *name;
        std::function<void()> before;
        std::function<std::uint32_t()> act;
        std::uint32_t result;
        std::vector<std::string> sent;
        std::string logged; // "" for none
    };
    auto fillTen = [&] {
        for (int c = 0; c < 10; ++c)
            ASSERT_EQ(Allocate(c), 0u);
    };
    const CSDTSessionID led = Session(0); // controller 0 leads, controller 1 asks
    char notLeader[160];
    std::snprintf(notLeader, sizeof notLeader, "%s is not the leader of session 0x%x:%u",
                  cids[1].c_str(), controllers[0], 9u);
    const std::string noMap = "Cannot find virtual address map for this controller - " + cids[0];
    const std::vector<Row> rows = {
        {"11th controller", fillTen, [&] { return Allocate(10); }, 1, {"70 05 0F 00 07"},
         "Virtual address map for this controller (" + cids[10] + ") is full"},
        {"again with fewer than 10", [&] { Allocate(0); }, [&] { return Allocate(0); }, 0, {}, ""},
        {"again with 10", fillTen, [&] { return Allocate(0); }, 1, {"70 05 0F 00 07"},
         "Virtual address map for this controller (" + cids[0] + ") is full"},
        {"allocate, not leader", {}, [&] { return engine.HandleAllocateMap(led, controllers[1], local); },
         3, {"70 05 0F 00 07"}, notLeader},
        {"map, not leader", {}, [&] {
             const std::uint8_t v = 7;
             return engine.HandleMapProperty(led, controllers[1], local, DMPAddress(100), 1, &v);
         }, 3, {"70 06 0B 00 64 08"}, notLeader},
        {"unmap, not leader", {}, [&] { return engine.HandleUnMapProperty(led, controllers[1], DMPAddress(100)); },
         3, {}, notLeader},
        {"deallocate, not leader", {}, [&] { return engine.HandleDeallocateMap(led, controllers[1]); },
         3, {}, notLeader},
        {"map without a map", {}, [&] { return Map(0, DMPAddress(100), {7}); }, 3,
         {"70 06 0B 00 64 09"}, noMap},
        {"unmap without a map", {}, [&] { return engine.HandleUnMapProperty(led, controllers[0], DMPAddress(100)); },
         3, {}, noMap},
        {"deallocate without a map", {}, [&] { return engine.HandleDeallocateMap(led, controllers[0]); },
         3, {}, noMap},
        {"width 3", [&] { Allocate(0); }, [&] { return Map(0, Range(100, 1, 3, 2), {1, 2, 3, 4, 5, 6, 7, 8, 9}); },
         1, {"70 08 0B 10 64 01 03 01"}, "Virtual address size 3; must be 1, 2 or 4 bytes"},
        {"too few numbers for an array", [&] { Allocate(0); }, [&] { return Map(0, Range(100, 1, 3, 2), {1, 2}); },
         1, {"70 08 0B 10 64 01 03 01"}, "Virtual addresses of 2 bytes; 6 needed"},
        {"range past the last address", [&] { Allocate(0); },
         [&] { return Map(0, Range(0xFFFFFFF0u, 16, 2), {7}); }, 1, {}, ""},
        {"count 70,000", [&] { Allocate(0); }, [&] { return Map(0, Range(0, 1, 70000), {7}); }, 1,
         {"70 11 0B 12 00 00 00 00 00 00 00 01 00 01 11 70 07"}, ""},
        {"map growing past 65,536 pairs", [&] { Allocate(0); ASSERT_EQ(Map(0, Range(0, 1, 65536), {7}), 0u); },
         [&] { return Map(0, DMPAddress(70000), {7}); }, 1, {"70 09 0B 02 00 01 11 70 07"}, ""},
        {"translation without a map", {}, [&] {
             DMPAddress v(7);
             v.isVirtual = 1;
             std::uint16_t size = 0, count = 0, skipped = 0;
             DMPAddress room[4];
             return engine.TranslateVirtAddr(led, controllers[0], local, v, size, count, room, 4,
                                             nullptr, skipped);
         }, 3, {"70 06 0B 80 07 09"}, ""},
        {"unmap of an unmapped address", [&] { Allocate(0); },
         [&] { return engine.HandleUnMapProperty(led, controllers[0], DMPAddress(100)); }, 0, {}, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (int c = 0; c < 11; ++c)
            engine.HandleDeallocateMap(Session(c), controllers[c]);
        if (row.before)
            row.before();
        // A pair in controller 0's map (when it has one) that must survive.
        if (engine.Maps().count(controllers[0]))
            Map(0, DMPAddress(5), {3});
        const auto mapsBefore = engine.Maps().size();
        std::vector<std::vector<std::string>> pairsBefore;
        for (int c = 0; c < 11; ++c)
            pairsBefore.push_back(Pairs(c));
        Sent();
        TakeLogTexts(log);
        EXPECT_EQ(row.act(), row.result);
        EXPECT_EQ(Sent(), row.sent);
        const auto logged = TakeLogTexts(log);
        if (!row.logged.empty()) {
            EXPECT_NE(std::find(logged.begin(), logged.end(), row.logged), logged.end())
                << (logged.empty() ? "nothing logged" : logged.back());
        }
        EXPECT_EQ(engine.Maps().size(), mapsBefore);
        for (int c = 0; c < 11; ++c)
            EXPECT_EQ(Pairs(c), pairsBefore[c]) << "controller " << c;
    }
}

TEST_F(DMPMapTest, TranslationCutsMappedAddressesIntoRuns)
{
    struct Row
    {
        const char *name;
        std::vector<std::pair<DMPAddress, std::vector<std::uint8_t>>> maps;
        DMPAddress item; // the virtual flag is set below
        std::uint16_t dataSize;
        std::vector<std::string> records;
        std::vector<std::uint16_t> offsets;
        std::uint16_t dataSizeAfter;
        std::uint16_t skipped;
    };
    const std::vector<Row> rows = {
        {"one range", {{Range(100, 1, 3), {7}}}, DMPAddress(7), 1, {"100/1/3 r1 l1"}, {0}, 1, 0},
        {"10, 20, 25", {{DMPAddress(10), {7}}, {DMPAddress(20), {7}}, {DMPAddress(25), {7}}},
         DMPAddress(7), 0, {"10/10/2 r1 l1", "25/0/0 r0 l0"}, {0, 0}, 0, 0},
        {"20 then 10", {{DMPAddress(20), {7}}, {DMPAddress(10), {7}}}, DMPAddress(7), 0,
         {"20/0/0 r0 l0", "10/0/0 r0 l0"}, {0, 0}, 0, 0},
        {"remapped away", {{DMPAddress(5), {3}}, {DMPAddress(5), {4}}}, DMPAddress(3), 2, {}, {}, 0, 2},
        {"remapped here", {{DMPAddress(5), {3}}, {DMPAddress(5), {4}}}, DMPAddress(4), 2,
         {"5/0/0 r0 l0"}, {0}, 2, 0},
        {"every 2nd of an array", {{DMPAddress(200), {21}}, {DMPAddress(300), {23}}},
         Range(20, 1, 4, DMPAddress::kRangeArray), 8, {"200/0/0 r0 l0", "300/0/0 r0 l0"}, {2, 6}, 4, 4},
        {"array range as actual numbers", {{Range(100, 1, 3, DMPAddress::kRangeArray), {30, 31, 32}}},
         Range(30, 1, 3, DMPAddress::kRangeArray), 3,
         {"100/0/0 r0 l0", "101/0/0 r0 l0", "102/0/0 r0 l0"}, {0, 1, 2}, 3, 0},
        {"count 0 is one address", {{Range(100, 1, 3), {7}}}, Range(7, 1, 0, DMPAddress::kRangeArray),
         3, {"100/1/3 r1 l1"}, {0}, 3, 0},
        {"increment 0 names one address again", {{DMPAddress(100), {7}}},
         Range(7, 0, 2, DMPAddress::kRangeArray), 2, {"100/0/0 r0 l0", "100/0/0 r0 l0"}, {0, 1}, 2, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        engine.HandleDeallocateMap(Session(0), controllers[0]);
        ASSERT_EQ(Allocate(0), 0u);
        for (const auto &map : row.maps)
            ASSERT_EQ(Map(0, map.first, map.second), 0u);
        DMPAddress item = row.item;
        item.isVirtual = 1;
        std::uint16_t dataSize = row.dataSize, count = 0, skipped = 0;
        DMPAddress room[16];
        std::uint16_t offsets[16] = {};
        ASSERT_EQ(engine.TranslateVirtAddr(Session(0), controllers[0], local, item, dataSize, count,
                                           room, 16, offsets, skipped),
                  0u);
        std::vector<std::string> records;
        for (std::uint16_t i = 0; i < count; ++i) {
            records.push_back(Text(room[i]));
            EXPECT_EQ(room[i].relative | room[i].isVirtual, 0);
            EXPECT_EQ(room[i].size, DMPAddress::SizeFor(std::max({room[i].address, room[i].increment, room[i].count})));
        }
        EXPECT_EQ(records, row.records);
        EXPECT_EQ(std::vector<std::uint16_t>(offsets, offsets + count), row.offsets);
        EXPECT_EQ(dataSize, row.dataSizeAfter);
        EXPECT_EQ(skipped, row.skipped);
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(DMPMapTest, TranslationThatDoesNotFitSaysWhatItNeedsAndAppendsNothing)
{
    ASSERT_EQ(Allocate(0), 0u);
    for (std::uint32_t actual : {10u, 20u, 25u, 40u})
        ASSERT_EQ(Map(0, DMPAddress(actual), {7}), 0u);
    DMPAddress item(7);
    item.isVirtual = 1;
    DMPAddress room[4];
    room[1].address = 0xDEAD;
    std::uint16_t dataSize = 0, count = 1, skipped = 0;
    // Appended at count: one record already there, room for one more.
    EXPECT_EQ(engine.TranslateVirtAddr(Session(0), controllers[0], local, item, dataSize, count,
                                       room, 2, nullptr, skipped),
              1u);
    EXPECT_EQ(count, 3) << "1 + 10/10/2 and 25/15/2";
    EXPECT_EQ(room[2].address, 0u) << "nothing past the room";
    count = 1;
    EXPECT_EQ(engine.TranslateVirtAddr(Session(0), controllers[0], local, item, dataSize, count,
                                       room, 4, nullptr, skipped),
              0u);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Text(room[1]), "10/10/2 r1 l1");
    EXPECT_EQ(Text(room[2]), "25/15/2 r1 l1");

    // A virtual range past the last address: refused, nothing appended.
    item = Range(0xFFFFFFFFu, 1, 2, DMPAddress::kRangeArray);
    item.isVirtual = 1;
    count = 0;
    EXPECT_EQ(engine.TranslateVirtAddr(Session(0), controllers[0], local, item, dataSize, count,
                                       room, 4, nullptr, skipped),
              1u);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(DMPMapTest, MapsOutliveSessionsRegistrationsAndShutdown)
{
    ASSERT_EQ(Allocate(0), 0u);
    ASSERT_EQ(Map(0, Range(100, 1, 3), {7}), 0u);
    const std::vector<std::string> pairs = {"7>100", "7>101", "7>102"};
    engine.RemoveMemberSession(Session(0), local);
    EXPECT_EQ(Pairs(0), pairs);
    EXPECT_EQ(engine.UnregisterComponent(local, nullptr, 0), 0u);
    EXPECT_EQ(Pairs(0), pairs);
    engine.Shutdown();
    EXPECT_EQ(Pairs(0), pairs);
    engine.Startup(&log, 0, &discovery, &sdt);
    EXPECT_EQ(engine.HandleDeallocateMap(Session(0), controllers[0]), 0u);
    EXPECT_EQ(Pairs(0), std::vector<std::string>{"no map"});
}

TEST_F(DMPMapTest, UnmapAndRemapKeepBothContainersTogether)
{
    ASSERT_EQ(Allocate(0), 0u);
    ASSERT_EQ(Map(0, Range(100, 1, 3), {7}), 0u);
    ASSERT_EQ(Map(0, DMPAddress(101), {9}), 0u);
    EXPECT_EQ(Pairs(0), (std::vector<std::string>{"7>100", "7>102", "9>101"}));
    ASSERT_EQ(engine.HandleUnMapProperty(Session(0), controllers[0], Range(100, 2, 2)), 0u);
    EXPECT_EQ(Pairs(0), std::vector<std::string>{"9>101"});
    // A range wider than the map walks the pairs, not every address.
    ASSERT_EQ(Map(0, Range(1000, 1, 3, DMPAddress::kRangeArray), {1, 2, 3}), 0u);
    ASSERT_EQ(engine.HandleUnMapProperty(Session(0), controllers[0], Range(0, 1, 0xFFFFFFFFu)), 0u);
    EXPECT_TRUE(Pairs(0).empty());
    // Past the last address: nothing changes.
    ASSERT_EQ(Map(0, DMPAddress(0xFFFFFFF0u), {1}), 0u);
    EXPECT_EQ(engine.HandleUnMapProperty(Session(0), controllers[0], Range(0xFFFFFFF0u, 16, 2)), 1u);
    EXPECT_EQ(Pairs(0), std::vector<std::string>{"1>4294967280"});
    EXPECT_TRUE(Sent().empty());
}

// A local controller asking a remote device for maps.
class DMPMapControllerTest : public DMPMapTest
{
protected:
    DMPMapControllerTest()
        : ours(local, 1, 1, 2)
    {
        engine.AddLeaderSession(ours);
        engine.AddMember(ours, kDevice);
        sdt.TakeCalls();
    }

    static constexpr std::uint32_t kDevice = 0x00000042;
    CSDTSessionID ours;
    DMPValueInfo u1{DMPu1int, 1, 1};
};

TEST_F(DMPMapControllerTest, MapRequestsLeaveAsTheDeviceReadsThem)
{
    const std::uint8_t seven = 7;
    EXPECT_EQ(engine.AllocateMap(local, kDevice, false), 0u);
    EXPECT_EQ(Sent(), std::vector<std::string>{"70 04 0E 00"}) << "at once, without a flush";
    EXPECT_EQ(engine.MapProperty(kDevice, Range(100, 1, 3), 1, &seven, &u1, true, 0x00), 0u);
    EXPECT_EQ(Sent(), std::vector<std::string>{"70 09 05 10 00 64 01 03 07"});
    EXPECT_EQ(engine.UnMapProperty(kDevice, Range(100, 1, 3), true), 0u);
    EXPECT_EQ(Sent(), std::vector<std::string>{"70 07 06 10 64 01 03"});
    EXPECT_EQ(engine.DeallocateMap(local, kDevice, false), 0u);
    EXPECT_EQ(Sent(), std::vector<std::string>{"70 04 10 00"});
    const auto sends = sdt.TakeSends();
    EXPECT_TRUE(sends.empty());
}

TEST_F(DMPMapControllerTest, RefusalsQueueNothing)
{
    const std::uint8_t seven[2] = {7, 7};
    const DMPValueInfo mixed[2] = {{DMPu1int, 1, 0}, {DMPu2int, 2, 0}};
    char noMember[64], noSession[96], mapNoSession[96], unmapNoSession[96];
    std::snprintf(noMember, sizeof noMember, "Cannot find member 0x%x", 0x99u);
    std::snprintf(noSession, sizeof noSession,
                  "AllocateMap cannot find session for component 0x%x in m_SessionMap", kDevice);
    constexpr std::uint32_t kLeadsNothing = 0x77;
    std::snprintf(mapNoSession, sizeof mapNoSession, "MapProperty cannot find session for component 0x%x", 0x99u);
    std::snprintf(unmapNoSession, sizeof unmapNoSession, "UnMapProperty cannot find session for component 0x%x", 0x99u);
    struct Row
    {
        const char *name;
        std::function<std::uint32_t()> act;
        std::uint32_t result;
        std::vector<std::string> logged;
    };
    const std::vector<Row> rows = {
        {"map, device -1", [&] { return engine.MapProperty(kDMPNoHandle, DMPAddress(100), 1, seven, &u1, true, 0); },
         1, {"Invalid device component - 0xffffffff"}},
        {"unmap, device -1", [&] { return engine.UnMapProperty(kDMPNoHandle, DMPAddress(100), true); }, 1, {}},
        {"allocate, device -1", [&] { return engine.AllocateMap(local, kDMPNoHandle, true); }, 1, {}},
        {"deallocate, device -1", [&] { return engine.DeallocateMap(local, kDMPNoHandle, true); }, 1, {}},
        {"layout 3", [&] { return engine.MapProperty(kDevice, Range(100, 1, 2, 3), 2, seven, &u1, true, 0); },
         7, {"Unsupported address type - 3"}},
        {"mixed types", [&] { return engine.MapProperty(kDevice, Range(100, 1, 2, 2), 3, seven, mixed, true, 0); },
         7, {"MapProperty does not allow for mixed-sized types."}},
        {"type bits 2", [&] { return engine.MapProperty(kDevice, DMPAddress(100), 1, seven, &u1, true, 0x20); },
         7, {"Unsupported virtual address type - 2"}},
        {"width not the value's", [&] { return engine.MapProperty(kDevice, DMPAddress(100), 1, seven, &u1, true, 0x01); },
         7, {"MapProperty type byte size 2 does not match the value size 1"}},
        {"allocate, no session led", [&] { return engine.AllocateMap(kLeadsNothing, kDevice, true); }, 3, {noSession}},
        {"allocate, device not a member", [&] { return engine.AllocateMap(local, 0x99, true); }, 3, {noMember}},
        {"deallocate, device not a member", [&] { return engine.DeallocateMap(local, 0x99, true); }, 3, {noMember}},
        {"map, no session", [&] { return engine.MapProperty(0x99, DMPAddress(100), 1, seven, &u1, true, 0); },
         3, {mapNoSession}},
        {"unmap, no session", [&] { return engine.UnMapProperty(0x99, DMPAddress(100), true); }, 3, {unmapNoSession}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TakeLogTexts(log);
        EXPECT_EQ(row.act(), row.result);
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(TakeLogTexts(log), row.logged);
    }
    // Nothing was left queued in the leader's builder either.
    EXPECT_EQ(engine.Flush(ours, local), 0u);
    EXPECT_TRUE(Sent().empty());
}

} // namespace
