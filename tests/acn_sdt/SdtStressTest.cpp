// SDT under load: callers on eight threads change and query it while the
// socket side keeps posting datagrams and the tick runs every millisecond.
// Afterwards every buffer is back and nothing is held; ThreadSanitizer and
// AddressSanitizer watch the run.

#include "tests/acn_sdt/support/GoldenRows.h"
#include "tests/acn_sdt/support/SdtRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(SdtStressTest, CallersWorkerAndTickTogether)
{
    SdtRig rig;
    ASSERT_TRUE(rig.Start());
    rig.SetNotifies();
    rig.discovery.AddRemote(sdttest::CidFrom(0x10));
    const std::uint32_t asked = rig.discovery.AddRemote(sdttest::CidFrom(0x20));
    rig.discovery.SetAddress(asked, 0, 1, sdttest::Ipv4(0, "127.0.0.9", 5568));
    std::vector<std::vector<std::uint8_t>> datagrams;
    for (const sdttest::GoldenRow &row : sdttest::GoldenRows())
        datagrams.push_back(row.Bytes());

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const CID own = sdttest::CidFrom(static_cast<std::uint8_t>(0x80 + t * 0x10));
            std::vector<std::uint32_t> handles;
            for (int i = 0; !stop.load(); ++i) {
                std::uint32_t handle = 0;
                switch (i % 4) {
                case 0:
                    if (rig.sdt.CreateComponent(own, 0, 1 + i % 2, nullptr, handle))
                        rig.sdt.DestroyComponent(handle, 0, 1 + i % 2, i % 3 == 0);
                    break;
                case 1:
                    rig.sdt.SendGetSessions(asked, 0);
                    break;
                case 2:
                    EXPECT_EQ(rig.sdt.GetSocketCount(true), 1);
                    break;
                default:
                    rig.sdt.GetSockets(true, handles);
                    EXPECT_EQ(handles.size(), 1u);
                    break;
                }
                calls.fetch_add(1);
            }
        });
    }
    std::thread ticker([&] {
        while (!stop.load()) {
            rig.sdt.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::size_t injected = 0;
    const CIPAddr peer = sdttest::Ipv4(0, "127.0.0.9", 5568);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < deadline && injected < 200000) {
        if (rig.sockets.Inject(rig.standard, peer, datagrams[injected % datagrams.size()]))
            ++injected;
        // Lets the worker keep up rather than pile up a queue.
        if (rig.sdt.GetQueueLength() > 100)
            std::this_thread::yield();
    }
    stop = true;
    for (std::thread &thread : threads)
        thread.join();
    ticker.join();

    EXPECT_GT(injected, 0u);
    EXPECT_GT(calls.load(), 0);
    ASSERT_TRUE(rig.WaitBuffersBack());
    EXPECT_EQ(rig.sockets.ForeignReleases(), 0);
    EXPECT_EQ(rig.sockets.CallbackViolations(), 0);
    EXPECT_EQ(rig.sdt.LivePacketRefs(), 0);
    EXPECT_GT(rig.sessions.Count(), 0u) << "the worker handled SESSIONS meanwhile";
    rig.sdt.Shutdown();
    EXPECT_EQ(rig.sockets.OutstandingBuffers(), 0);
}

} // namespace
