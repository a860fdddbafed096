#include "acn/dmp/CDMPProxy.h"
#include "acn/dmp/CWinDMP.h"
#include "acn_base/StressWatchdog.h"
#include "acn_dmp/support/DmpGoldenRows.h"
#include "acn_dmp/support/FakePacketRef.h"
#include "acn_dmp/support/FakeSDT.h"
#include "acn_dmp/support/MappingComponent.h"
#include "acn/discovery/testing/FakeDiscovery.h"
#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kControllers = 10;

CSDTSessionID SessionOf(int controller)
{
    return CSDTSessionID(0x100u + static_cast<std::uint32_t>(controller), 1, 1, 9);
}

// Two proxies translate virtual GETs and SETs on their workers while
// another thread keeps making, changing and dropping the maps of 10
// controllers: every packet goes back once and the maps stay whole.
TEST(DMPMapStress, TranslationsRunWhileMapsChange)
{
    StressWatchdog watchdog("DMPMapStress", std::chrono::seconds(20));
    FakeSDT sdt;
    stacktest::FakeDiscovery discovery;
    sdt.discovery = &discovery;
    CWinDMP dmp;
    ASSERT_TRUE(dmp.Startup(nullptr, 0, &discovery, &sdt, 0, -1, false));
    const std::uint32_t interfaces[] = {1};

    constexpr int kProxies = 2;
    std::vector<std::unique_ptr<MappingComponent>> components;
    std::vector<std::unique_ptr<CDMPProxy>> proxies;
    std::vector<std::uint32_t> handles(kProxies, 0);
    for (int i = 0; i < kProxies; ++i) {
        components.push_back(std::make_unique<MappingComponent>(&dmp));
        components[i]->countOnly = true;
        proxies.push_back(std::make_unique<CDMPProxy>(&dmp, components[i].get(), components[i].get(),
                                                      nullptr, 0, 0, false));
        CID cid;
        cid.FromText(i == 0 ? "11111111-2222-3333-4444-000000000001"
                            : "11111111-2222-3333-4444-000000000002");
        ASSERT_EQ(proxies[i]->RegisterComponent(cid, DCID(), false, "f", "u", handles[i], interfaces,
                                                1, nullptr, nullptr, true),
                  0u);
        for (int c = 0; c < kControllers; ++c)
            dmp.AddMemberSession(SessionOf(c), handles[i]);
    }

    constexpr int kPackets = 1500;
    const std::vector<std::uint8_t> blocks[] = {
        dmpgolden::FromHex("70 05 01 80 07"),
        dmpgolden::FromHex("70 06 02 80 07 2A"),
        dmpgolden::FromHex("70 0F 02 A0 14 01 04 00 01 00 02 00 03 00 04"),
    };
    std::vector<std::unique_ptr<FakePacketRef>> packets;
    packets.reserve(kPackets);
    for (int i = 0; i < kPackets; ++i) {
        const auto &block = blocks[i % 3];
        const int c = i % kControllers;
        packets.push_back(std::make_unique<FakePacketRef>(
            block, std::vector<SDTDeliveryEntry>{MakeEntry(0x100u + c, handles[i % kProxies], SessionOf(c), 0,
                                                           static_cast<std::uint16_t>(block.size()))}));
    }

    std::atomic<bool> sending{true};
    std::atomic<int> rounds{0};
    std::thread mapper([&] {
        const std::uint8_t seven = 7, numbers[] = {21, 23};
        DMPAddress range;
        range.SetRange(100, 1, 3, 0, 0, DMPAddress::kRangeSingle);
        DMPAddress pair;
        pair.SetRange(200, 100, 2, 0, 0, DMPAddress::kRangeArray);
        while (sending) {
            for (int c = 0; c < kControllers; ++c) {
                const std::uint32_t controller = 0x100u + c;
                dmp.HandleAllocateMap(SessionOf(c), controller, handles[0]);
                dmp.HandleMapProperty(SessionOf(c), controller, handles[0], range, 1, &seven);
                dmp.HandleMapProperty(SessionOf(c), controller, handles[0], pair, 2, numbers);
                if ((c + rounds) % 3 == 0)
                    dmp.HandleUnMapProperty(SessionOf(c), controller, range);
                if ((c + rounds) % 4 == 0)
                    dmp.HandleDeallocateMap(SessionOf(c), controller);
            }
            ++rounds;
        }
    });
    std::thread sdtSide([&] {
        ISDTProtocolNotify *notify = sdt.ProtocolNotify(1);
        for (auto &packet : packets)
            notify->PacketReceived(nullptr, packet.get());
    });
    sdtSide.join();
    EXPECT_TRUE(testsupport::pollUntil([&] { return sdt.ReleasedPackets() == kPackets; },
                                       std::chrono::seconds(15)))
        << sdt.ReleasedPackets() << " of " << kPackets << " packets back";
    sending = false;
    mapper.join();

    proxies.clear();
    EXPECT_GT(rounds.load(), 0);
    std::size_t translated = 0;
    for (const auto &component : components)
        translated += component->CallCount();
    EXPECT_GT(translated, 0u) << "some items met a map";
    dmp.InspectMaps([&](const std::map<std::uint32_t, CDMPAddressMap> &maps) {
        EXPECT_LE(maps.size(), CDMP::kMaxMaps);
        for (const auto &entry : maps) {
            EXPECT_TRUE(entry.second.IsConsistent());
            EXPECT_LE(entry.second.Size(), CDMPAddressMap::kMaxPairs);
        }
    });
    dmp.Shutdown();
    EXPECT_EQ(sdt.ReleasedPackets(), kPackets) << "none twice";
    for (const auto &packet : packets)
        EXPECT_EQ(packet->Count(), 0);
}

} // namespace
