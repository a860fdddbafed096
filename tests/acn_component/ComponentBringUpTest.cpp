#include "acn/component/CAcnComponent.h"
#include "acn/component/CDefaultACN.h"
#include "acn/sockets/IAsyncSocketServ.h"
#include "platform/MillisecondClock.h"

#include "acn_base/StressWatchdog.h"
#include "acn_base/RecordingLog.h"
#include "acn_sockets/support/VethPair.h"
#include "common/PollUntil.h"
#include "common/SkipOrFail.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using stacktest::VethPair;
using Side = VethPair::Side;

constexpr int kRounds = 100;
// 10.84.0.1
constexpr std::uint32_t kAddress = (10u << 24) | (84u << 16) | 1u;

std::size_t ThreadCount()
{
    std::size_t count = 0;
    if (DIR *dir = ::opendir("/proc/self/task")) {
        while (const dirent *entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

// The whole stack and one component on it, brought up and taken down again
// and again in a namespace of its own: every round must start, nothing may
// stay running, and the clock resolution must be given back each time.
// Half the rounds stop the component first, half leave it to the facade.
TEST(ComponentBringUpTest, StackAndComponentComeUpAndGoDownAHundredTimes)
{
    VethPair pair;
    if (!pair.ok())
        VESK_SKIP_OR_FAIL("network namespaces unavailable: " + pair.error());
    ASSERT_TRUE(pair.addAddress(Side::A, "10.84.0.1/24")) << pair.error();
    StressWatchdog watchdog("component bring-up", std::chrono::seconds(220));
    const std::size_t threadsBefore = ThreadCount();
    const int holdersBefore = platform::MillisecondClock::resolutionHolders();
    const CID cid("c0c0c0c0-0000-0000-0000-000000000001");
    const DCID dcid("d0d0d0d0-0000-0000-0000-000000000001");

    std::string failure;
    int rounds = 0;
    // The stack's threads are made on this thread, so they run in the
    // namespace too.
    std::thread inside([&] {
        stacktest::EnterNamespace entered(pair.ns(Side::A));
        if (!entered.ok()) {
            failure = "entering the namespace: " + entered.error();
            return;
        }
        for (; rounds < kRounds; ++rounds) {
            const std::string round = "round " + std::to_string(rounds) + ": ";
            stacktest::RecordingLog log;
            CDefaultACN acn(true);
            if (!acn.StartSocketLibrary(&log, 0, 0)) {
                failure = round + "the socket library did not start";
                return;
            }
            std::int32_t intf = -1;
            for (std::int32_t i = 0; i < acn.Sockets()->GetNetIntfCount(); ++i) {
                CIPAddr address;
                if (acn.Sockets()->GetNetIntfAddress(i, address) && address.GetIPv4() == kAddress)
                    intf = i;
            }
            if (intf < 0) {
                failure = round + "no interface with 10.84.0.1";
                return;
            }
            if (!acn.Startup(&log, 0, &intf, 1, nullptr, nullptr, 0, 0, 0, DiscoveryMode::Passive, 0, 1,
                             "ACN-DEFAULT", 0)) {
                failure = round + "the stack did not start";
                return;
            }
            CAcnComponent component(&log);
            if (!component.Start(cid, dcid, "fctn", "uacn", &acn, &intf, 1, 0)) {
                failure = round + "the component did not start";
                return;
            }
            if (rounds % 2 == 0)
                component.Stop();
            acn.Shutdown();
            if (component.IsStarted()) {
                failure = round + "the component outlived the stack";
                return;
            }
        }
    });
    inside.join();
    EXPECT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(rounds, kRounds);
    EXPECT_TRUE(testsupport::pollUntil([&] { return ThreadCount() == threadsBefore; }))
        << ThreadCount() << " threads, " << threadsBefore << " before";
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), holdersBefore);
}

} // namespace
