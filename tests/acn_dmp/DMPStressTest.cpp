#include "acn/dmp/CDMPProxy.h"
#include "acn/dmp/CWinDMP.h"
#include "acn_base/StressWatchdog.h"
#include "acn_dmp/support/FakePacketRef.h"
#include "acn_dmp/support/FakeSDT.h"
#include "acn_dmp/support/RecordingComponent.h"
#include "acn/discovery/testing/FakeDiscovery.h"
#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

CID MakeCid(int n)
{
    CID cid;
    char text[40];
    std::snprintf(text, sizeof text, "11111111-2222-3333-4444-%012d", n);
    cid.FromText(text);
    return cid;
}

// Packets from SDT's side, three proxies answering at EndOfBatch, and a
// component registering and unregistering all the while: every packet
// must go back to SDT exactly once.
TEST(DMPStress, EveryPacketGoesBackOnceWhileComponentsComeAndGo)
{
    StressWatchdog watchdog("DMPStress", std::chrono::seconds(20));
    FakeSDT sdt;
    stacktest::FakeDiscovery discovery;
    sdt.discovery = &discovery;
    CWinDMP dmp;
    ASSERT_TRUE(dmp.Startup(nullptr, 0, &discovery, &sdt, 0, -1, false));
    const CSDTSessionID session(kRemote, 1, 1, 9);
    const std::uint32_t interfaces[] = {1};

    constexpr int kProxies = 3;
    std::vector<std::unique_ptr<RecordingComponent>> components;
    std::vector<std::unique_ptr<CDMPProxy>> proxies;
    std::vector<std::uint32_t> handles(kProxies + 1, 0);
    std::atomic<int> replies{0};
    for (int i = 0; i < kProxies; ++i) {
        components.push_back(std::make_unique<RecordingComponent>());
        components[i]->countOnly = true;
        components[i]->SetDefaultProperty({DMPu1int, 1});
        proxies.push_back(std::make_unique<CDMPProxy>(&dmp, components[i].get(), components[i].get(),
                                                      nullptr, 0, 0, false));
        ASSERT_EQ(proxies[i]->RegisterComponent(MakeCid(i), DCID(), true, "f", "u", handles[i],
                                                interfaces, 1, nullptr, nullptr, true),
                  0u);
        dmp.AddMemberSession(session, handles[i]);
        const std::uint32_t local = handles[i];
        components[i]->onEndOfBatch = [&dmp, &replies, local](const CSDTSessionID &s, std::uint32_t) {
            const std::uint8_t value = 1;
            const DMPValueInfo u1{DMPu1int, 1, 1};
            dmp.GetPropertyReply(s, local, DMPAddress(5), 1, &value, &u1, false, true);
            dmp.Flush(s, local);
            ++replies;
        };
    }
    // The component that comes and goes, on the first proxy.
    ASSERT_EQ(proxies[0]->RegisterComponent(MakeCid(99), DCID(), true, "f", "u", handles[kProxies],
                                            interfaces, 1, nullptr, nullptr, true),
              0u);

    constexpr int kPackets = 1500;
    const std::vector<std::uint8_t> block{0x70, 0x05, 0x01, 0x00, 0x05};
    std::vector<std::unique_ptr<FakePacketRef>> packets;
    packets.reserve(kPackets);
    for (int i = 0; i < kPackets; ++i) {
        std::vector<SDTDeliveryEntry> entries;
        for (int h = 0; h <= kProxies; ++h) {
            if ((i + h) % 2 == 0 || h == kProxies)
                entries.push_back(MakeEntry(kRemote, handles[h], session, 0, 5));
        }
        packets.push_back(std::make_unique<FakePacketRef>(block, entries));
    }

    std::atomic<bool> sending{true};
    std::thread churn([&] {
        std::uint32_t handle = handles[kProxies];
        while (sending) {
            proxies[0]->UnregisterComponent(handle, interfaces, 1);
            dmp.RemoveMember(session, handle);
            proxies[0]->RegisterComponent(MakeCid(99), DCID(), true, "f", "u", handle, interfaces, 1,
                                          nullptr, nullptr, true);
            dmp.AddMember(session, handle);
        }
    });
    std::thread sdtSide([&] {
        ISDTProtocolNotify *notify = sdt.ProtocolNotify(1);
        for (auto &packet : packets)
            notify->PacketReceived(nullptr, packet.get());
        sending = false;
    });
    sdtSide.join();
    churn.join();

    EXPECT_TRUE(testsupport::pollUntil([&] { return sdt.ReleasedPackets() == kPackets; },
                                       std::chrono::seconds(15)))
        << sdt.ReleasedPackets() << " of " << kPackets << " packets back";
    proxies.clear();
    dmp.Shutdown();
    EXPECT_EQ(sdt.ReleasedPackets(), kPackets) << "none twice";
    for (const auto &packet : packets)
        EXPECT_EQ(packet->Count(), 0);
    EXPECT_GT(replies.load(), 0);
}

} // namespace
