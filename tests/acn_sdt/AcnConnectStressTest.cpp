// Components, the tick thread and SDT's events on the connection manager at
// once, with a notify that calls back into it: no race, no deadlock, and
// every JOIN record answered once.
#include "ConnectRig.h"

#include "acn/sdt/CWinACNConnect.h"
#include "acn_base/StressWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace connecttest;

namespace {

constexpr int kComponentThreads = 4;
constexpr int kRounds = 4000;

TEST(AcnConnectStress, ComponentsTickAndEventsTogether)
{
    StressWatchdog watchdog("AcnConnectStress", std::chrono::seconds(200));
    ConnectRig<CWinACNConnect> rig;
    const std::uint32_t two = 2;
    rig.manager.SetDefaultConnectionPolicy(1, &two);
    // A notify that removes the connection it is told has failed.
    rig.notify.hook = [&](const std::string &text) {
        if (text.rfind("n:ReconnectFailed", 0) == 0)
            rig.manager.RemoveConnection(CSDTSessionID(kLocal, kIntf, kDmp, 1), kRemote);
    };

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kComponentThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(std::uint32_t(t + 1));
            const std::uint32_t leader = kLocal + std::uint32_t(t);
            for (int round = 0; round < kRounds; ++round) {
                CSDTSessionID session;
                const std::uint32_t member = 1 + random() % 30;
                switch (random() % 6) {
                case 0:
                case 1:
                    rig.manager.Connect(leader, member, kDmp, kIntf, session);
                    break;
                case 2:
                    rig.manager.AddMember(
                        CSDTSessionID(leader, kIntf, kDmp, std::uint16_t(1 + random() % 40)),
                        member, nullptr);
                    break;
                case 3:
                    rig.manager.RemoveConnection(
                        CSDTSessionID(leader, kIntf, kDmp, std::uint16_t(1 + random() % 40)),
                        member);
                    break;
                case 4:
                    rig.manager.DestroySession(
                        CSDTSessionID(leader, kIntf, kDmp, std::uint16_t(1 + random() % 40)));
                    break;
                default:
                    rig.manager.SetSessionLimits(25, 50, -1);
                    rig.manager.SetDelayTable(acnconnect::kDefaultDelayTable);
                    rig.manager.SetReconnectPolicy(0, nullptr);
                    rig.manager.SetSessionSharing(2, std::uint32_t(1 + random() % 20));
                    break;
                }
            }
        });
    }
    std::thread ticker([&] {
        while (!stop) {
            rig.Advance(std::chrono::milliseconds(100));
            rig.manager.Tick();
            std::this_thread::yield();
        }
    });
    std::thread sdtThread([&] {
        std::mt19937 random(99);
        int round = 0;
        while (!stop || round < kRounds) {
            ++round;
            const std::uint32_t leader = kLocal + random() % kComponentThreads;
            const CSDTSessionID session(leader, kIntf, kDmp, std::uint16_t(1 + random() % 40));
            const std::uint32_t member = 1 + random() % 30;
            switch (random() % 6) {
            case 0:
                rig.manager.ConnectAccepted(nullptr, member, session);
                break;
            case 1:
                rig.manager.ConnectFailed(nullptr, member, session, 12, 0);
                break;
            case 2:
                rig.manager.MemberLost(nullptr, member, session);
                break;
            case 3:
                rig.manager.JoinRequest(
                    nullptr, leader,
                    rig.sdt.MakeJoin(CSDTSessionID(kRemoteLeader + member, kIntf,
                                                   CSDTSessionID::kNoProtocol, 4)));
                break;
            case 4:
                rig.manager.MemberChannelClosed(
                    nullptr, leader, CSDTSessionID(kRemoteLeader + member, kIntf, kDmp, 4));
                break;
            default:
                rig.manager.MemberLeft(nullptr, member, session, 3);
                break;
            }
            if (round % 64 == 0)
                testsupport::pollUntil([&] { return rig.manager.GetQueueLength() < 200; });
        }
    });
    for (auto &thread : threads)
        thread.join();
    stop = true;
    ticker.join();
    sdtThread.join();

    ASSERT_TRUE(testsupport::pollUntil([&] { return rig.manager.GetQueueLength() == 0; }));
    rig.manager.Shutdown();
    EXPECT_EQ(rig.sdt.OutstandingJoins(), 0u);
    EXPECT_EQ(rig.sdt.DoubleAnswers(), 0u);
    const auto snapshot = rig.manager.TakeSnapshot();
    EXPECT_TRUE(snapshot.sessions.empty());
    EXPECT_TRUE(snapshot.retries.empty());
    EXPECT_GT(rig.notify.Count(), 0u);
}

} // namespace
