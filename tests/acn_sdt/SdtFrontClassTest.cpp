// CWinSDT's start and stop, its fixed answers, and the hand-over of
// datagrams between the socket server's threads and the worker.

#include "acn/sdt/CWinSDT.h"
#include "platform/MillisecondClock.h"
#include "tests/acn_sdt/support/GoldenRows.h"
#include "tests/acn_sdt/support/SdtRig.h"
#include "tests/common/PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Timing = std::array<std::uint32_t, sdt::kTimingParamCount>;

Timing TimingOf(ISDT &sdt)
{
    Timing params{};
    sdt.GetTimingParams(params.data());
    return params;
}

const Timing kDefaults = {200, 2800, 9, 4, 1600};

TEST(SdtFrontClassTest, SecondStartupChangesNothingAndEveryStartResetsTheTiming)
{
    SdtRig rig;
    ASSERT_TRUE(rig.Start());
    EXPECT_EQ(TimingOf(rig.sdt), kDefaults);
    const Timing changed = {1, 2, 3, 4, 5};
    rig.sdt.SetTimingParams(changed.data());
    EXPECT_EQ(TimingOf(rig.sdt), changed);
    const std::vector<std::uint32_t> before = [&] {
        std::vector<std::uint32_t> handles;
        rig.sdt.GetSockets(true, handles);
        return handles;
    }();
    ASSERT_EQ(before.size(), 1u);

    // Running already: nothing is made again, nothing reset.
    EXPECT_TRUE(rig.Start());
    EXPECT_EQ(TimingOf(rig.sdt), changed);
    std::vector<std::uint32_t> after;
    rig.sdt.GetSockets(true, after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(rig.sockets.SocketCount(), 1u);
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), 1);

    rig.sdt.Shutdown();
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), 0);
    EXPECT_EQ(rig.sockets.SocketCount(), 0u);
    ASSERT_TRUE(rig.Start());
    EXPECT_EQ(TimingOf(rig.sdt), kDefaults);
}

TEST(SdtFrontClassTest, FixedAnswersAndLimits)
{
    SdtRig rig;
    ASSERT_TRUE(rig.Start());
    rig.SetNotifies();
    const CSDTSessionID none;
    EXPECT_EQ(rig.sdt.GetMaxPacketSize(0, none), 1400);
    std::vector<std::uint8_t> data(1401, 0x55);
    EXPECT_FALSE(rig.sdt.SendData(0, none, sdt::kNoComponent, data.data(), 1401, true, true, false));
    EXPECT_FALSE(rig.sdt.SendOnChannel(0, none, sdt::kNoComponent, data.data(), 1401, true));
    EXPECT_FALSE(rig.sdt.SetProtocolNotify(3, &rig.dmp));
    EXPECT_TRUE(rig.sdt.SetProtocolNotify(0, nullptr));
    EXPECT_EQ(rig.sdt.GetMemberCount(none), -1);
}

TEST(SdtFrontClassTest, FailedStartLeavesNothingBehindAndALaterStartWorks)
{
    SdtRig rig({FakeSocketServ::MakeNetIntf("127.0.0.1", "255.0.0.0", "lo"),
                FakeSocketServ::MakeNetIntf("127.0.0.2", "255.0.0.0", "lo2")});
    // Interface 1 gets its socket, interface 5 does not exist: everything
    // made for the first goes again.
    const std::int32_t list[] = {1, 5};
    EXPECT_FALSE(rig.Start(list, 2));
    EXPECT_EQ(rig.sdt.GetQueueLength(), 0);
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), 0);
    EXPECT_EQ(rig.sockets.SocketCount(), 0u);
    const std::vector<stacktest::RecordingLog::Line> lines = rig.log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (stacktest::RecordingLog::Line{7, 1, 4, 1,
                                            "SDT SocketPool CreateStandard error: 5 was outside of iface range"}));
    // The worker is stopped: calls find no lock and fail.
    EXPECT_EQ(rig.sdt.GetSocketCount(true), 0);

    EXPECT_TRUE(rig.Start(list, 1));
    EXPECT_EQ(rig.sdt.GetSocketCount(true), 1);
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), 1);
}

TEST(SdtFrontClassTest, StartRefusesMissingPartsAndNegativeCounts)
{
    SdtRig rig;
    EXPECT_FALSE(rig.sdt.Startup(nullptr, 0, rig.multicast.get(), &rig.discovery, &rig.sockets, nullptr, 0, 0, 0,
                                 -1, false));
    EXPECT_FALSE(rig.sdt.Startup(&rig.log, 0, nullptr, &rig.discovery, &rig.sockets, nullptr, 0, 0, 0, -1, false));
    EXPECT_FALSE(rig.sdt.Startup(&rig.log, 0, rig.multicast.get(), nullptr, &rig.sockets, nullptr, 0, 0, 0, -1,
                                 false));
    EXPECT_FALSE(rig.sdt.Startup(&rig.log, 0, rig.multicast.get(), &rig.discovery, nullptr, nullptr, 0, 0, 0, -1,
                                 false));
    EXPECT_FALSE(rig.sdt.Startup(&rig.log, 0, rig.multicast.get(), &rig.discovery, &rig.sockets, nullptr, -1, 0,
                                 0, -1, false));
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), 0);
    EXPECT_EQ(rig.sockets.SocketCount(), 0u);
    EXPECT_TRUE(rig.Start());
}

// Blocks SDT's worker inside a session event until opened, so datagrams
// pile up in its queue.
class GateNotify : public RecordingSessionNotify
{
public:
    void FoundRemoteLeaderSession(void *context, const CID &sender, std::uint16_t channel, std::uint32_t protocol,
                                  const CIPAddr &source, const CIPAddr &destination) override
    {
        entered = true;
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return open; });
        RecordingSessionNotify::FoundRemoteLeaderSession(context, sender, channel, protocol, source,
                                                         destination);
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(mutex);
        open = true;
        opened.notify_all();
    }

    std::atomic<bool> entered{false};
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

// SDT with its worker held at the gate by the first of the datagrams that
// raise a session event; the next ones queue behind it.
class SdtHeldWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.Start());
        rig.sdt.SetSessionNotify(&gate, nullptr);
        rig.discovery.AddRemote(sdttest::CidFrom(0x10));
        for (const sdttest::GoldenRow &row : sdttest::GoldenRows()) {
            if (std::string(row.name) == "sessions_two_owner_blocks")
                sessions = row.Bytes();
        }
        ASSERT_TRUE(rig.Inject(sessions, peer));
        ASSERT_TRUE(testsupport::pollUntil([&] { return gate.entered.load(); }));
    }
    // A test that stopped early must not leave SDT's shut-down waiting on
    // a held worker.
    void TearDown() override { gate.Open(); }

    // Declared first so that it outlives the SDT that calls it.
    GateNotify gate;
    SdtRig rig;
    const CIPAddr peer = sdttest::Ipv4(0, "127.0.0.9", 5568);
    std::vector<std::uint8_t> sessions;
};

// A client of the fake server that is not SDT, to reach SDT's socket side
// with buffers after SDT's own sockets are gone.
TEST_F(SdtHeldWorkerTest, DatagramsQueuedAtShutdownOrArrivingAfterItGoBackOnce)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(rig.Inject(sessions, peer));
    EXPECT_EQ(rig.sockets.OutstandingBuffers(), 6);

    std::thread stopper([&] { rig.sdt.Shutdown(); });
    gate.Open();
    stopper.join();
    EXPECT_EQ(rig.sockets.OutstandingBuffers(), 0);
    EXPECT_EQ(rig.sockets.ForeignReleases(), 0);
    EXPECT_EQ(rig.sockets.CallbackViolations(), 0);

    // After Shutdown the worker takes nothing: the buffer goes straight back.
    std::uint32_t handle = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(rig.sockets.CreateSocket(&rig.sdt, 0, handle, port, 1472, false));
    ASSERT_TRUE(rig.sockets.Inject(handle, peer, sessions));
    EXPECT_EQ(rig.sockets.OutstandingBuffers(), 0);
    EXPECT_EQ(rig.sockets.ForeignReleases(), 0);
    rig.sockets.DestroySocket(handle);
}

// A flood above the worker's pace must not queue without bound: beyond the
// cap datagrams are dropped at once, their buffers given straight back, and
// counted; a socket's closing still gets through a full queue.
TEST_F(SdtHeldWorkerTest, AFloodAboveTheWorkersPaceIsDroppedAndCountedNotQueued)
{
    // The datagram in the worker's hands counts towards the cap.
    constexpr std::int64_t kExtra = 50;
    for (std::int64_t i = 1; i < CWinSDT::kMaxQueuedDatagrams + kExtra; ++i)
        ASSERT_TRUE(rig.Inject(sessions, peer)) << "datagram " << i;
    EXPECT_EQ(rig.sockets.OutstandingBuffers(), CWinSDT::kMaxQueuedDatagrams) << "buffers held past the cap";
    EXPECT_EQ(rig.sdt.ItemsInFlight(), CWinSDT::kMaxQueuedDatagrams);
    EXPECT_EQ(rig.sdt.DroppedDatagrams(), static_cast<std::uint64_t>(kExtra));

    rig.sdt.SocketBad(rig.standard);
    gate.Open();
    ASSERT_TRUE(testsupport::pollUntil([&] {
        for (const std::string &line : gate.Take())
            if (line == "AdHocSocketClosed 0")
                return true;
        return false;
    })) << "the socket's closing was dropped with the flood";
    EXPECT_TRUE(rig.WaitBuffersBack());
    EXPECT_EQ(rig.sockets.ForeignReleases(), 0);
}

} // namespace
