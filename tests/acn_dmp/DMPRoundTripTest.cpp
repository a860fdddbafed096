#include "acn/dmp/CDMP.h"
#include "acn/dmp/CDMPProxy.h"
#include "acn_dmp/support/DmpGoldenRows.h"
#include "acn_dmp/support/FakeDMP.h"
#include "acn_dmp/support/FakePacketRef.h"
#include "acn_dmp/support/FakeSDT.h"
#include "acn_dmp/support/RecordingComponent.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRemoteA = 0x00000007;
constexpr std::uint32_t kRemoteB = 0x00000008;
constexpr std::uint32_t kTypes = 13;

// Every address has a fixed type: 1 + address % 13, so a range stepping by
// 13 keeps one type and one stepping by 1 mixes them.
std::uint32_t TypeAt(std::uint32_t address)
{
    return 1 + address % kTypes;
}

std::uint32_t SizeAt(std::uint32_t address)
{
    switch (TypeAt(address)) {
    case DMPfixBinOb:
        return 5;
    case DMPvarBinOb:
        return 24; // the most a value may hold
    default:
        return DMPNumericWidth(TypeAt(address));
    }
}

// A value for the property at address: its bytes in memory.
std::vector<std::uint8_t> ValueAt(std::uint32_t address, std::mt19937 &random)
{
    std::uint32_t size = SizeAt(address);
    if (TypeAt(address) == DMPvarBinOb)
        size = random() % 25;
    std::vector<std::uint8_t> value(size);
    for (auto &byte : value)
        byte = static_cast<std::uint8_t>(random());
    return value;
}

std::string Call(std::uint8_t vector, std::uint32_t address, const std::vector<std::uint8_t> &data,
                 bool isVirtual = false)
{
    std::string text = "v" + std::to_string(vector) + " " + std::to_string(address);
    if (!data.empty())
        text += " [" + dmpgolden::ToHex(data) + "]";
    return isVirtual ? text + " virtual" : text;
}

class PropertyTable : public RecordingComponent
{
public:
    std::uint32_t GetPropertySize(std::uint32_t, const DMPAddress &address,
                                  std::uint32_t &dataType) override
    {
        dataType = TypeAt(address.address);
        return SizeAt(address.address);
    }
};

// Random operations of every vector a component sends go through the engine
// and its builders to the fake SDT, and every block SDT was given comes back
// through a proxy: the calls must be the operations, address by address.
TEST(DMPRoundTrip, EverythingSentIsReadBackAddressByAddress)
{
    const char *given = std::getenv("VESK_DMP_SEED");
    const std::uint32_t seed = given ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                     : std::random_device{}();
    std::printf("DMPRoundTrip seed %u (VESK_DMP_SEED=%u replays it)\n", seed, seed);
    std::mt19937 random(seed);

    FakeSDT sdt;
    CDMP engine;
    engine.Startup(nullptr, 0, nullptr, &sdt);
    const std::uint32_t interfaces[] = {1};
    std::uint32_t local = 0;
    ASSERT_EQ(engine.RegisterComponent(CID(), DCID(), true, "f", "u", local, interfaces, 1, nullptr,
                                       nullptr, nullptr, true),
              0u);
    const CSDTSessionID ours(local, 1, 1, 2);
    const CSDTSessionID theirs(kRemoteA, 1, 1, 9);
    engine.AddLeaderSession(ours);
    engine.AddMember(ours, kRemoteA);
    engine.AddMemberSession(theirs, local);

    std::vector<std::string> expectedLeader;
    std::vector<std::string> expectedMember;
    const std::uint8_t leaderVectors[] = {kDMPGetProperty, kDMPSetProperty, kDMPEvent, kDMPSubscribe,
                                          kDMPUnsubscribe, kDMPSubscribeAccept};
    const std::uint8_t memberVectors[] = {kDMPGetPropertyReply, kDMPGetPropertyFail,
                                          kDMPSetPropertyFail, kDMPMapPropertyFail,
                                          kDMPSubscribeReject, kDMPAllocateMapReply};
    for (int op = 0; op < 400; ++op) {
        const bool leader = random() % 2 == 0;
        const std::uint8_t vector = leader ? leaderVectors[random() % 6] : memberVectors[random() % 6];
        const bool flush = random() % 5 == 0;
        const bool reliable = random() % 2 == 0;
        const std::uint32_t destination =
            random() % 3 == 0 ? kDMPNoHandle : (random() % 2 ? kRemoteA : kRemoteB);
        auto &expected = leader ? expectedLeader : expectedMember;

        // The address: single, a range of one type (step 13), or a mixed
        // range (step 1); now and then long enough to be split.
        const std::uint32_t shape = random() % 4;
        std::uint32_t count = shape == 0 ? 1 : 2 + random() % (random() % 8 == 0 ? 700 : 30);
        const std::uint32_t first = random() % 4 == 0 ? 0x10000000 + random() % 1000 : random() % 70000;
        const std::uint32_t increment = shape == 3 ? 1 : 13;
        std::uint8_t layout = shape == 0 ? 0 : shape == 1 ? 1 : shape == 2 ? 2 : 3;
        const bool values = vector == kDMPSetProperty || vector == kDMPEvent
                            || vector == kDMPGetPropertyReply;
        if (!values && layout == 3)
            layout = 2;
        if (layout == 3 && count > 300)
            count = 300;
        DMPAddress address;
        address.Set(first, count > 1 ? increment : 0, count > 1 ? count : 0, 4, 0, 0, layout);

        std::uint32_t result = 0;
        if (vector == kDMPAllocateMapReply) {
            std::vector<std::uint8_t> statuses(1 + random() % 4);
            for (auto &s : statuses)
                s = static_cast<std::uint8_t>(random() % 3);
            result = engine.AllocateMapReply(theirs, local, static_cast<std::uint32_t>(statuses.size()),
                                             statuses.data(), flush);
            expected.push_back(Call(vector, 0, statuses));
        } else if (values) {
            std::vector<std::uint8_t> data;
            std::vector<DMPValueInfo> infos;
            std::vector<std::vector<std::uint8_t>> items;
            const std::uint32_t stored = layout == 1 || layout == 0 ? 1 : count;
            for (std::uint32_t i = 0; i < stored; ++i) {
                const std::uint32_t at = first + i * address.increment;
                // An array needs one size for all: varBinObs at their most.
                auto value = ValueAt(at, random);
                if (layout == 2 && TypeAt(at) == DMPvarBinOb)
                    value.resize(SizeAt(at), 0x5A);
                infos.push_back({TypeAt(at), static_cast<std::uint32_t>(value.size()), 0});
                data.insert(data.end(), value.begin(), value.end());
                items.push_back(value);
            }
            infos[0].oneForAll = layout != 3;
            const auto size = static_cast<std::uint32_t>(data.size());
            if (vector == kDMPSetProperty)
                result = engine.SetProperty(ours, destination, address, size, data.data(), infos.data(), flush, reliable);
            else if (vector == kDMPEvent)
                result = engine.Event(ours, destination, address, size, data.data(), infos.data(), flush, reliable);
            else
                result = engine.GetPropertyReply(theirs, local, address, size, data.data(), infos.data(), flush, reliable);
            for (std::uint32_t i = 0; i < count; ++i)
                expected.push_back(Call(vector, first + i * address.increment, items[stored == 1 ? 0 : i]));
        } else if (vector == kDMPGetPropertyFail || vector == kDMPSetPropertyFail
                   || vector == kDMPMapPropertyFail || vector == kDMPSubscribeReject) {
            // A failure may name the asker's virtual address; it must come
            // back as it went, between actual ones.
            address.isVirtual = random() % 3 == 0 ? 1 : 0;
            const std::uint32_t reasonCount = layout == 2 ? count : 1;
            std::vector<std::uint8_t> reasons(reasonCount);
            for (auto &r : reasons)
                r = static_cast<std::uint8_t>(1 + random() % 10);
            if (vector == kDMPGetPropertyFail)
                result = engine.GetPropertyFail(theirs, local, address, reasonCount, reasons.data(), flush, reliable);
            else if (vector == kDMPSetPropertyFail)
                result = engine.SetPropertyFail(theirs, local, address, reasonCount, reasons.data(), flush, reliable);
            else if (vector == kDMPMapPropertyFail)
                result = engine.MapPropertyFail(theirs, local, address, reasonCount, reasons.data(), flush);
            else
                result = engine.RejectSubscription(theirs, local, address, reasonCount, reasons.data(), flush);
            for (std::uint32_t i = 0; i < count; ++i)
                expected.push_back(Call(vector, first + i * address.increment, {reasons[reasonCount == 1 ? 0 : i]},
                                        address.isVirtual != 0));
        } else {
            if (vector == kDMPGetProperty)
                result = engine.GetProperty(ours, destination, address, flush, reliable);
            else if (vector == kDMPSubscribe)
                result = engine.Subscribe(ours, kRemoteA, address, flush);
            else if (vector == kDMPUnsubscribe)
                result = engine.Unsubscribe(ours, kRemoteA, address, flush);
            else
                result = engine.AcceptSubscription(ours, kRemoteA, address, flush);
            for (std::uint32_t i = 0; i < count; ++i)
                expected.push_back(Call(vector, first + i * address.increment, {}));
        }
        ASSERT_EQ(result, 0u) << "op " << op << " vector " << int(vector) << " layout " << int(layout)
                              << " count " << count << " (seed " << seed << ")";
    }
    engine.Flush(ours, local);
    engine.Flush(theirs, local);

    // Back through a proxy, block by block in the order SDT got them.
    FakeDMP dmp;
    PropertyTable component;
    CDMPProxy proxy(&dmp, &component, &component, nullptr, 0, 0, false);
    std::uint32_t handle = 0;
    ASSERT_EQ(proxy.RegisterComponent(CID(), DCID(), true, "f", "u", handle, interfaces, 1, nullptr,
                                      nullptr, true),
              0u);
    std::vector<std::string> gotLeader;
    std::vector<std::string> gotMember;
    for (const auto &send : sdt.TakeSends()) {
        ASSERT_LE(send.bytes.size(), 1400u) << "(seed " << seed << ")";
        FakePacketRef packet(send.bytes, {MakeEntry(kRemoteA, handle, send.session, 0,
                                                    static_cast<std::uint16_t>(send.bytes.size()),
                                                    send.reliable)});
        proxy.ProcessPacket(&packet);
        auto &got = send.session == ours ? gotLeader : gotMember;
        for (const auto &call : component.TakeCalls()) {
            if (call.vector != 0)
                got.push_back(call.Text() + (call.address.isVirtual ? " virtual" : ""));
        }
    }
    EXPECT_EQ(gotLeader, expectedLeader) << "(seed " << seed << ")";
    EXPECT_EQ(gotMember, expectedMember) << "(seed " << seed << ")";
}

} // namespace
