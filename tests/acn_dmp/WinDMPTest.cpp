#include "acn/dmp/CDMPNotifyBase.h"
#include "acn/dmp/CDMPProxy.h"
#include "acn/dmp/CWinDMP.h"
#include "acn_dmp/support/FakePacketRef.h"
#include "acn_dmp/support/FakeSDT.h"
#include "acn_dmp/support/LogTexts.h"
#include "acn_dmp/support/RecordingComponent.h"
#include "acn/discovery/testing/FakeDiscovery.h"
#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Hears packets on the DMP's worker; can hold the worker there until told.
class GatedNotify : public CDMPNotifyBase
{
public:
    void PacketArrived(ISDTProtocolNotify::IPacketRef *packet) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        packets.push_back(packet);
        thread = std::this_thread::get_id();
        arrived = true;
        m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return !m_closed; });
    }
    void Close() { m_closed = true; }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = false;
        }
        m_cv.notify_all();
    }

    std::vector<ISDTProtocolNotify::IPacketRef *> packets;
    std::thread::id thread;
    std::atomic<bool> arrived{false};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_closed = false;
};

class WinDMPTest : public ::testing::Test
{
protected:
    WinDMPTest()
    {
        sdt.discovery = &discovery;
        EXPECT_TRUE(dmp.Startup(&log, 0, &discovery, &sdt, 0, -1, false));
        CID cid;
        cid.FromText("11111111-2222-3333-4444-555555555555");
        const std::uint32_t interfaces[] = {1};
        EXPECT_EQ(dmp.RegisterComponent(cid, DCID(), true, "f", "u", local, interfaces, 1, &notify,
                                        nullptr, nullptr, true),
                  0u);
    }

    // SDT's side: one reference for the DMP, handed to its protocol notify.
    std::unique_ptr<FakePacketRef> Deliver()
    {
        auto packet = std::make_unique<FakePacketRef>(
            std::vector<std::uint8_t>{0x70, 0x05, 0x01, 0x00, 0x05},
            std::vector<SDTDeliveryEntry>{MakeEntry(kRemote, local, CSDTSessionID(kRemote, 1, 1, 9), 0, 5)});
        sdt.ProtocolNotify(1)->PacketReceived(nullptr, packet.get());
        return packet;
    }

    FakeSDT sdt;
    stacktest::FakeDiscovery discovery;
    stacktest::RecordingLog log;
    GatedNotify notify;
    CWinDMP dmp;
    std::uint32_t local = 0;
};

TEST_F(WinDMPTest, PacketsCrossToTheDmpWorkerAndBackToSdt)
{
    EXPECT_EQ(sdt.ProtocolNotify(1), static_cast<ISDTProtocolNotify *>(&dmp));
    auto packet = Deliver();
    ASSERT_TRUE(testsupport::pollUntil([&] { return notify.arrived.load(); }));
    EXPECT_NE(notify.thread, std::this_thread::get_id());
    ASSERT_TRUE(testsupport::pollUntil([&] { return packet->Count() == 1; }))
        << "SDT's reference given back, the notify's kept";
    EXPECT_EQ(dmp.ReleasePacket(packet.get()), 0);
    EXPECT_EQ(sdt.ReleasedPackets(), 1);
}

TEST_F(WinDMPTest, StartupTwiceRegistersAgain)
{
    sdt.TakeCalls();
    EXPECT_TRUE(dmp.Startup(&log, 0, &discovery, &sdt, 0, -1, false));
    EXPECT_EQ(sdt.TakeCalls(), std::vector<std::string>{"SetProtocolNotify(1, notify)"});
    EXPECT_TRUE(dmp.IsLocalComponent(local));
}

TEST_F(WinDMPTest, ShutdownGivesQueuedPacketsBackUndelivered)
{
    notify.Close();
    std::vector<std::unique_ptr<FakePacketRef>> packets;
    packets.push_back(Deliver());
    ASSERT_TRUE(testsupport::pollUntil([&] { return notify.arrived.load(); }));
    for (int i = 0; i < 4; ++i)
        packets.push_back(Deliver());
    std::thread stopper([&] { dmp.Shutdown(); });
    ASSERT_TRUE(testsupport::pollUntil([&] { return dmp.IsStopped(); }));
    notify.Open();
    stopper.join();
    ASSERT_EQ(notify.packets.size(), 1u) << "only the packet in hand was delivered";
    EXPECT_EQ(sdt.ReleasedPackets(), 4);
    EXPECT_EQ(dmp.ReleasePacket(notify.packets[0]), 0);
    EXPECT_EQ(sdt.ReleasedPackets(), 5);
    for (const auto &packet : packets)
        EXPECT_EQ(packet->Count(), 0);

    // Until the next Startup the DMP refuses.
    const CSDTSessionID ours(local, 1, 1, 2);
    dmp.AddLeaderSession(ours);
    EXPECT_EQ(dmp.GetProperty(ours, kDMPNoHandle, DMPAddress(5), true, true), 1u);
    EXPECT_EQ(dmp.IsSessionMember(ours, local), 1u);
    EXPECT_FALSE(dmp.IsLocalComponent(local));
    EXPECT_TRUE(TakeLogTexts(log).empty());
    sdt.TakeCalls();
    EXPECT_TRUE(dmp.Startup(&log, 0, &discovery, &sdt, 0, -1, false));
    dmp.AddLeaderSession(ours);
    EXPECT_EQ(dmp.GetProperty(ours, kDMPNoHandle, DMPAddress(5), true, true), 0u);
    EXPECT_EQ(sdt.TakeSends().size(), 1u);
}

// One packet for two handles of one proxy and one of another: each proxy
// calls its component on its own thread, and SDT gets the packet back once,
// only after the slower proxy is done with it.
TEST(WinDMP, APacketSharedByTwoProxiesGoesBackAfterTheLast)
{
    FakeSDT sdt;
    stacktest::FakeDiscovery discovery;
    sdt.discovery = &discovery;
    CWinDMP dmp;
    ASSERT_TRUE(dmp.Startup(nullptr, 0, &discovery, &sdt, 0, -1, false));
    RecordingComponent first, second;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    second.onEndOfBatch = [&](const CSDTSessionID &, std::uint32_t) {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return gateOpen; });
    };
    CDMPProxy p1(&dmp, &first, &first, nullptr, 0, 0, false);
    CDMPProxy p2(&dmp, &second, &second, nullptr, 0, 0, false);
    const std::uint32_t interfaces[] = {1};
    std::uint32_t a = 0, b = 0, c = 0;
    CID cid;
    cid.FromText("11111111-2222-3333-4444-00000000000a");
    ASSERT_EQ(p1.RegisterComponent(cid, DCID(), false, "f", "u", a, interfaces, 1, nullptr, nullptr, true), 0u);
    cid.FromText("11111111-2222-3333-4444-00000000000b");
    ASSERT_EQ(p1.RegisterComponent(cid, DCID(), false, "f", "u", b, interfaces, 1, nullptr, nullptr, true), 0u);
    cid.FromText("11111111-2222-3333-4444-00000000000c");
    ASSERT_EQ(p2.RegisterComponent(cid, DCID(), false, "f", "u", c, interfaces, 1, nullptr, nullptr, true), 0u);

    const CSDTSessionID session(kRemote, 1, 1, 9);
    FakePacketRef packet(std::vector<std::uint8_t>{0x70, 0x05, 0x01, 0x00, 0x05},
                         {MakeEntry(kRemote, a, session, 0, 5), MakeEntry(kRemote, c, session, 0, 5),
                          MakeEntry(kRemote, b, session, 0, 5)});
    sdt.ProtocolNotify(1)->PacketReceived(nullptr, &packet);

    // The first proxy finishes while the second holds its reference.
    std::vector<RecordingComponent::Call> heardFirst;
    ASSERT_TRUE(testsupport::pollUntil([&] {
        for (auto &call : first.TakeCalls())
            heardFirst.push_back(call);
        return heardFirst.size() == 4;
    }));
    ASSERT_TRUE(testsupport::pollUntil([&] { return second.CallCount() == 2; }));
    EXPECT_EQ(sdt.ReleasedPackets(), 0) << "the second proxy still has it";
    EXPECT_EQ(packet.Count(), 1);
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = true;
    }
    gateChanged.notify_all();
    ASSERT_TRUE(testsupport::pollUntil([&] { return sdt.ReleasedPackets() == 1; }));
    EXPECT_EQ(packet.Count(), 0);

    std::vector<std::string> texts;
    for (const auto &call : heardFirst)
        texts.push_back(call.Text());
    EXPECT_EQ(texts, (std::vector<std::string>{"v1 5", "v1 5", "end " + std::to_string(a),
                                               "end " + std::to_string(b)}));
    const auto heardSecond = second.TakeCalls();
    ASSERT_EQ(heardSecond.size(), 2u);
    EXPECT_EQ(heardSecond[0].Text(), "v1 5");
    EXPECT_EQ(heardSecond[0].handle, c);
    for (const auto &call : heardFirst)
        EXPECT_EQ(call.thread, heardFirst[0].thread);
    EXPECT_EQ(heardSecond[1].thread, heardSecond[0].thread);
    EXPECT_NE(heardFirst[0].thread, heardSecond[0].thread);
    EXPECT_NE(heardFirst[0].thread, std::this_thread::get_id());

    p1.Shutdown();
    p2.Shutdown();
    dmp.Shutdown();
    EXPECT_EQ(sdt.ReleasedPackets(), 1) << "never twice";
}

TEST(WinDMP, CreateDmpMakesAStoppedDmp)
{
    std::unique_ptr<IWinDMP> dmp(CreateDMP());
    ASSERT_NE(dmp, nullptr);
    const CSDTSessionID session(1, 1, 1, 1);
    EXPECT_EQ(dmp->GetProperty(session, 2, DMPAddress(5), true, true), 1u);
    dmp->Shutdown();
}

} // namespace
