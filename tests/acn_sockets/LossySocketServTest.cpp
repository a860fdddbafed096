#include "acn/sockets/testing/FakeSocketServ.h"
#include "acn/sockets/testing/LossySocketServ.h"

#include "acn_sockets/RecordingSocketClient.h"

#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using acntest::Numbered;
using acntest::NumberOf;
using acntest::RecordingSocketClient;
using Action = LossySocketServ::Action;
using Direction = LossySocketServ::Direction;

namespace {

std::vector<NetIntfInfo> OneInterface()
{
    return {FakeSocketServ::MakeNetIntf("192.168.1.5", "255.255.255.0", "eth0")};
}

const CIPAddr kPeer("192.168.1.9:4000");

// A fake server, the wrapper around it and a client on one socket.
struct Rig
{
    explicit Rig(std::uint64_t seed) : lossy(fake, seed, clock), client(&lossy)
    {
        std::uint16_t port = 0;
        made = lossy.CreateSocket(&client, 0, handle, port, 1472, false);
    }

    // Sends number n in the given direction: injected at the fake (inbound)
    // or sent through the wrapper (outbound).
    void Pass(Direction direction, std::uint32_t n, std::size_t size = 16)
    {
        const std::vector<std::uint8_t> data = Numbered(n, size);
        if (direction == Direction::Inbound)
            fake.Inject(handle, kPeer, data);
        else
            lossy.SendTo(handle, kPeer, data.data(), static_cast<std::uint32_t>(data.size()), false);
    }

    // What came out the far side, as (number, length) pairs.
    std::vector<std::pair<std::uint32_t, std::size_t>> Out(Direction direction) const
    {
        std::vector<std::pair<std::uint32_t, std::size_t>> out;
        if (direction == Direction::Inbound) {
            for (const auto &packet : client.Packets())
                out.emplace_back(NumberOf(packet.data), packet.data.size());
        } else {
            for (const auto &sent : fake.Sent())
                out.emplace_back(NumberOf(sent.data), sent.data.size());
        }
        return out;
    }

    std::vector<std::uint32_t> Numbers(Direction direction) const
    {
        std::vector<std::uint32_t> numbers;
        for (const auto &item : Out(direction))
            numbers.push_back(item.first);
        return numbers;
    }

    FakeSocketServ fake{OneInterface()};
    platform::ManualClock clock;
    LossySocketServ lossy;
    RecordingSocketClient client;
    std::uint32_t handle = 0;
    bool made = false;
};

const char *Name(Direction direction)
{
    return direction == Direction::Inbound ? "inbound" : "outbound";
}

LossySocketServ::Profile Mixed()
{
    LossySocketServ::Profile profile;
    profile.drop = 0.1;
    profile.duplicate = 0.1;
    profile.reorder = 0.1;
    profile.reorderDepth = 3;
    profile.truncate = 0.1;
    profile.delay = 0.1;
    profile.delayBy = std::chrono::milliseconds(5);
    return profile;
}

// Runs count datagrams through a rig with the mixed profile in both
// directions, advancing the clock and polling as it goes.
std::vector<std::pair<std::uint32_t, std::size_t>> RunMixed(std::uint64_t seed, Direction direction,
                                                            std::uint32_t count)
{
    Rig rig(seed);
    rig.lossy.SetProfile(direction, Mixed());
    for (std::uint32_t i = 0; i < count; ++i) {
        rig.Pass(direction, i, 16 + i % 50);
        rig.clock.advance(std::chrono::milliseconds(1));
        if (i % 7 == 0)
            rig.lossy.Poll();
    }
    rig.lossy.Flush();
    return rig.Out(direction);
}

} // namespace

TEST(LossySocketServ, TheSameSeedGivesTheSameSequence)
{
    for (Direction direction : {Direction::Inbound, Direction::Outbound}) {
        const auto first = RunMixed(1234, direction, 2000);
        const auto second = RunMixed(1234, direction, 2000);
        const auto other = RunMixed(1235, direction, 2000);
        EXPECT_EQ(first, second) << Name(direction);
        EXPECT_NE(first, other) << Name(direction) << ": another seed, other losses";
        EXPECT_GT(first.size(), 1500u) << Name(direction) << ": most datagrams get through";
    }
}

TEST(LossySocketServ, EachSocketHasItsOwnStream)
{
    // Socket 0's losses must not depend on what the other sockets carry.
    auto dropsOfFirst = [](bool otherTraffic) {
        FakeSocketServ fake(OneInterface());
        LossySocketServ lossy(fake, 99);
        LossySocketServ::Profile profile;
        profile.drop = 0.3;
        lossy.SetProfile(Direction::Inbound, profile);
        RecordingSocketClient client(&lossy);
        std::uint32_t first = 0, second = 0;
        std::uint16_t port = 0;
        lossy.CreateSocket(&client, 0, first, port, 1472, false);
        port = 0;
        lossy.CreateSocket(&client, 0, second, port, 1472, false);
        for (std::uint32_t i = 0; i < 500; ++i) {
            fake.Inject(first, kPeer, Numbered(i));
            if (otherTraffic)
                fake.Inject(second, kPeer, Numbered(i));
        }
        std::vector<std::uint32_t> numbers;
        for (const auto &packet : client.Packets()) {
            if (packet.handle == first)
                numbers.push_back(NumberOf(packet.data));
        }
        return numbers;
    };
    const auto alone = dropsOfFirst(false);
    EXPECT_EQ(alone, dropsOfFirst(true));
    EXPECT_LT(alone.size(), 450u) << "some were dropped";
}

TEST(LossySocketServ, TenPercentDropLosesAboutATenth)
{
    for (Direction direction : {Direction::Inbound, Direction::Outbound}) {
        Rig rig(20240601);
        ASSERT_TRUE(rig.made);
        LossySocketServ::Profile profile;
        profile.drop = 0.1;
        rig.lossy.SetProfile(direction, profile);
        for (std::uint32_t i = 0; i < 10000; ++i)
            rig.Pass(direction, i);
        const LossySocketServ::Counters counters = rig.lossy.GetCounters(direction);
        EXPECT_EQ(counters.seen, 10000u) << Name(direction);
        EXPECT_GE(counters.dropped, 800u) << Name(direction);
        EXPECT_LE(counters.dropped, 1200u) << Name(direction);
        EXPECT_EQ(counters.passed + counters.dropped, 10000u) << Name(direction);
        EXPECT_EQ(rig.Out(direction).size(), 10000u - counters.dropped) << Name(direction);
        const auto numbers = rig.Numbers(direction);
        for (std::size_t i = 1; i < numbers.size(); ++i)
            ASSERT_LT(numbers[i - 1], numbers[i]) << Name(direction) << ": dropping never reorders";
        EXPECT_EQ(rig.fake.OutstandingBuffers(), 0) << Name(direction);
    }
}

TEST(LossySocketServ, ScriptedActionsDoWhatTheySay)
{
    using Out = std::vector<std::pair<std::uint32_t, std::size_t>>;
    struct Case
    {
        const char *name;
        std::vector<Action> script;
        // Runs after datagrams 1..4 went in; may advance the clock and poll.
        Out before;
        int afterStep; // 0 none, 1 Flush, 2 advance 5 ms and Poll
        Out after;
    };
    const Case cases[] = {
        {"drop the second", {Action::Pass, Action::Drop}, {{1, 16}, {3, 16}, {4, 16}}, 0, {{1, 16}, {3, 16}, {4, 16}}},
        {"duplicate the second",
         {Action::Pass, Action::Duplicate},
         {{1, 16}, {2, 16}, {2, 16}, {3, 16}, {4, 16}},
         0,
         {{1, 16}, {2, 16}, {2, 16}, {3, 16}, {4, 16}}},
        {"reorder the first past two",
         {Action::Reorder},
         {{2, 16}, {3, 16}, {1, 16}, {4, 16}},
         0,
         {{2, 16}, {3, 16}, {1, 16}, {4, 16}}},
        {"reorder the last until Flush",
         {Action::Pass, Action::Pass, Action::Pass, Action::Reorder},
         {{1, 16}, {2, 16}, {3, 16}},
         1,
         {{1, 16}, {2, 16}, {3, 16}, {4, 16}}},
        {"truncate the third",
         {Action::Pass, Action::Pass, Action::Truncate},
         {{1, 16}, {2, 16}, {3, 6}, {4, 16}},
         0,
         {{1, 16}, {2, 16}, {3, 6}, {4, 16}}},
        {"delay the second until its time",
         {Action::Pass, Action::Delay},
         {{1, 16}, {3, 16}, {4, 16}},
         2,
         {{1, 16}, {3, 16}, {4, 16}, {2, 16}}},
    };
    for (Direction direction : {Direction::Inbound, Direction::Outbound}) {
        for (const Case &c : cases) {
            const std::string name = std::string(Name(direction)) + ", " + c.name;
            Rig rig(7);
            ASSERT_TRUE(rig.made) << name;
            LossySocketServ::Profile profile;
            profile.reorderDepth = 2;
            profile.truncateTo = 6;
            profile.delayBy = std::chrono::milliseconds(5);
            // The profile alone would pass everything: what happens is the
            // script's doing.
            rig.lossy.SetProfile(direction, profile);
            ASSERT_TRUE(rig.lossy.Script(rig.handle, direction, c.script)) << name;
            for (std::uint32_t n = 1; n <= 4; ++n)
                rig.Pass(direction, n);
            EXPECT_EQ(rig.Out(direction), c.before) << name;
            EXPECT_FALSE(rig.lossy.Poll()) << name << ": nothing is due before the clock moves";
            if (c.afterStep == 1) {
                rig.lossy.Flush();
            } else if (c.afterStep == 2) {
                rig.clock.advance(std::chrono::milliseconds(4));
                EXPECT_FALSE(rig.lossy.Poll()) << name << ": 4 of 5 ms";
                rig.clock.advance(std::chrono::milliseconds(1));
                EXPECT_TRUE(rig.lossy.Poll()) << name;
            }
            EXPECT_EQ(rig.Out(direction), c.after) << name;
            EXPECT_EQ(rig.lossy.HeldCount(), 0u) << name;
            EXPECT_EQ(rig.fake.OutstandingBuffers(), 0) << name;
            EXPECT_EQ(rig.lossy.OwnOutstandingBuffers(), 0) << name;
            EXPECT_EQ(rig.fake.ForeignReleases(), 0) << name;
        }
    }
}

TEST(LossySocketServ, ADueDelayedDatagramGoesAheadOfTheNextArrival)
{
    Rig rig(7);
    LossySocketServ::Profile profile;
    profile.delayBy = std::chrono::milliseconds(5);
    rig.lossy.SetProfile(Direction::Inbound, profile);
    rig.lossy.Script(rig.handle, Direction::Inbound, {Action::Delay});
    rig.Pass(Direction::Inbound, 1);
    rig.clock.advance(std::chrono::milliseconds(5));
    rig.Pass(Direction::Inbound, 2);
    EXPECT_EQ(rig.Numbers(Direction::Inbound), (std::vector<std::uint32_t>{1, 2}));
    const auto counters = rig.lossy.GetCounters(rig.handle, Direction::Inbound);
    EXPECT_EQ(counters.delayed, 1u);
    EXPECT_EQ(counters.passed, 1u);
}

TEST(LossySocketServ, DuplicatesLiveInTheWrappersOwnBlocks)
{
    FakeSocketServ fake(OneInterface());
    LossySocketServ lossy(fake, 3);
    RecordingSocketClient client(nullptr);
    std::uint32_t handle = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(lossy.CreateSocket(&client, 0, handle, port, 1472, false));
    lossy.Script(handle, Direction::Inbound, {Action::Duplicate, Action::Duplicate});
    fake.Inject(handle, kPeer, Numbered(1));
    fake.Inject(handle, kPeer, Numbered(2));
    EXPECT_EQ(fake.OutstandingBuffers(), 2) << "the originals";
    EXPECT_EQ(lossy.OwnOutstandingBuffers(), 2) << "the copies";
    EXPECT_EQ(client.Count(), 4u);
    for (std::uint8_t *buffer : client.TakeHeld())
        lossy.ReleaseBuffer(buffer, 0);
    EXPECT_EQ(fake.OutstandingBuffers(), 0);
    EXPECT_EQ(lossy.OwnOutstandingBuffers(), 0);
    EXPECT_EQ(fake.ForeignReleases(), 0) << "no copy was sent to the inner server";
}

TEST(LossySocketServ, PoolsBalanceAfterMixedLossesAndDestroyedSockets)
{
    FakeSocketServ fake(OneInterface());
    platform::ManualClock clock;
    LossySocketServ lossy(fake, 555, clock);
    LossySocketServ::Profile profile = Mixed();
    profile.delayBy = std::chrono::milliseconds(50);
    lossy.SetProfile(Direction::Inbound, profile);
    RecordingSocketClient client(nullptr);
    std::vector<std::uint32_t> handles(3);
    for (std::uint32_t &handle : handles) {
        std::uint16_t port = 0;
        ASSERT_TRUE(lossy.CreateSocket(&client, 0, handle, port, 1472, false));
    }
    for (std::uint32_t i = 0; i < 600; ++i) {
        fake.Inject(handles[i % 3], kPeer, Numbered(i, 16 + i % 100));
        clock.advance(std::chrono::milliseconds(1));
        if (i % 10 == 0)
            lossy.Poll();
        if (i % 50 == 0) {
            for (std::uint8_t *buffer : client.TakeHeld())
                lossy.ReleaseBuffer(buffer, 0);
        }
    }
    EXPECT_GT(lossy.HeldCount(), 0u) << "some are still held back";
    const auto counters = lossy.GetCounters(Direction::Inbound);
    EXPECT_GT(counters.duplicated, 0u);
    EXPECT_GT(counters.reordered, 0u);
    EXPECT_GT(counters.delayed, 0u);
    EXPECT_GT(counters.truncated, 0u);
    EXPECT_GT(counters.dropped, 0u);
    EXPECT_EQ(counters.seen, 600u);

    // A destroyed socket's held datagrams go home undelivered.
    const std::size_t delivered = client.Count();
    lossy.DestroySocket(handles[0]);
    lossy.Flush();
    std::size_t afterFlush = 0;
    for (const auto &packet : client.Packets()) {
        if (packet.handle == handles[0])
            ++afterFlush;
    }
    fake.Inject(handles[0], kPeer, Numbered(9999));
    std::size_t firstSocket = 0;
    for (const auto &packet : client.Packets()) {
        if (packet.handle == handles[0])
            ++firstSocket;
    }
    EXPECT_EQ(firstSocket, afterFlush) << "nothing for a destroyed socket";
    EXPECT_GE(client.Count(), delivered);
    EXPECT_EQ(lossy.HeldCount(), 0u);

    for (std::uint8_t *buffer : client.TakeHeld())
        lossy.ReleaseBuffer(buffer, 0);
    EXPECT_EQ(fake.OutstandingBuffers(), 0) << "every inner block is home";
    EXPECT_EQ(lossy.OwnOutstandingBuffers(), 0) << "every own block is home";
    EXPECT_EQ(fake.ForeignReleases(), 0);
    EXPECT_EQ(client.Overlaps(), 0);
}

TEST(LossySocketServ, StoppingAndShutdownDeliverNothingHeld)
{
    Rig rig(11);
    LossySocketServ::Profile profile;
    profile.reorderDepth = 5;
    rig.lossy.SetProfile(Direction::Inbound, profile);
    rig.lossy.Script(rig.handle, Direction::Inbound, {Action::Reorder, Action::Delay});
    rig.Pass(Direction::Inbound, 1);
    rig.Pass(Direction::Inbound, 2);
    ASSERT_EQ(rig.lossy.HeldCount(), 2u);
    rig.lossy.SetStopping();
    rig.lossy.Flush();
    EXPECT_EQ(rig.client.Count(), 0u) << "nothing after SetStopping";
    EXPECT_EQ(rig.fake.OutstandingBuffers(), 0);

    EXPECT_TRUE(rig.lossy.Startup(0));
    std::uint16_t port = 0;
    ASSERT_TRUE(rig.lossy.CreateSocket(&rig.client, 0, rig.handle, port, 1472, false));
    rig.lossy.Script(rig.handle, Direction::Inbound, {Action::Reorder});
    rig.Pass(Direction::Inbound, 3);
    EXPECT_EQ(rig.lossy.Shutdown(), 0);
    EXPECT_EQ(rig.lossy.HeldCount(), 0u);
    EXPECT_EQ(rig.fake.SocketCount(), 0u) << "the inner server was shut down";
    EXPECT_EQ(rig.fake.OutstandingBuffers(), 0);
    EXPECT_EQ(rig.client.Count(), 0u);
}

TEST(LossySocketServ, WrapsAPlainIAsyncSocketServ)
{
    // Only the IAsyncSocketServ face of the fake is visible to the wrapper.
    class PlainOnly : public IAsyncSocketServ
    {
    public:
        explicit PlainOnly(FakeSocketServ &fake) : m_fake(fake) {}
        std::int32_t GetNetIntfCount() override { return m_fake.GetNetIntfCount(); }
        void CopyNetIntfInfo(std::vector<NetIntfInfo> &out) override { m_fake.CopyNetIntfInfo(out); }
        bool GetNetIntfInfo(std::int32_t i, NetIntfInfo &out) override { return m_fake.GetNetIntfInfo(i, out); }
        std::int32_t GetDefaultNetIntf() override { return m_fake.GetDefaultNetIntf(); }
        std::int32_t FindNetIntf(const CIPAddr &a, bool &d) override { return m_fake.FindNetIntf(a, d); }
        void ReleaseBuffer(std::uint8_t *b, std::uint32_t u) override { m_fake.ReleaseBuffer(b, u); }
        bool CreateSocketAlias(IAsyncSocketClient *c, std::int32_t n, std::uint32_t &h, std::uint16_t &p,
                               std::uint32_t s, bool r) override
        {
            return m_fake.CreateSocketAlias(c, n, h, p, s, r);
        }
        bool CreateMulticastSocket(IAsyncSocketClient *c, const CIPAddr &g, std::uint32_t &h, std::uint32_t s,
                                   bool r) override
        {
            return m_fake.CreateMulticastSocket(c, g, h, s, r);
        }
        bool CanJoinGroup(std::uint32_t h, const CIPAddr &g) override { return m_fake.CanJoinGroup(h, g); }
        bool IsJoined(std::uint32_t h, const CIPAddr &g) override { return m_fake.IsJoined(h, g); }
        bool JoinGroup(std::uint32_t h, const CIPAddr &g) override { return m_fake.JoinGroup(h, g); }
        bool LeaveGroup(std::uint32_t h, const CIPAddr &g, bool &l) override { return m_fake.LeaveGroup(h, g, l); }
        bool CreateSocket(IAsyncSocketClient *c, std::int32_t n, std::uint32_t &h, std::uint16_t &p,
                          std::uint32_t s, bool r) override
        {
            return m_fake.CreateSocket(c, n, h, p, s, r);
        }
        void DestroySocket(std::uint32_t h) override { m_fake.DestroySocket(h); }
        std::int32_t ReceiveFrom(std::uint32_t h, CIPAddr &a, std::uint8_t *b, std::uint32_t s) override
        {
            return m_fake.ReceiveFrom(h, a, b, s);
        }
        bool GetNetIntfAddress(std::int32_t i, CIPAddr &a) override { return m_fake.GetNetIntfAddress(i, a); }
        bool GetSocketNetIntfAddress(std::uint32_t h, CIPAddr &a) override
        {
            return m_fake.GetSocketNetIntfAddress(h, a);
        }
        bool GetSocketAddress(std::uint32_t h, CIPAddr &a) override { return m_fake.GetSocketAddress(h, a); }
        std::uint32_t GetSocketBufferSize(std::uint32_t h) override { return m_fake.GetSocketBufferSize(h); }
        void SendToChain(std::uint32_t h, const CIPAddr &d, const SendChainPiece *c, bool e) override
        {
            m_fake.SendToChain(h, d, c, e);
        }
        void SendTo(std::uint32_t h, const CIPAddr &d, const std::uint8_t *b, std::uint32_t l, bool e) override
        {
            m_fake.SendTo(h, d, b, l, e);
        }

    private:
        FakeSocketServ &m_fake;
    };

    FakeSocketServ fake(OneInterface());
    PlainOnly plain(fake);
    RecordingSocketClient client(nullptr);
    std::uint32_t handle = 0;
    {
        LossySocketServ lossy(plain, 1);
        RecordingSocketClient releasing(&lossy);
        std::uint32_t group = 0;
        ASSERT_TRUE(lossy.CreateMulticastSocket(&releasing, CIPAddr("239.192.0.7:5568,0"), group, 1472, false));
        EXPECT_TRUE(lossy.IsJoined(group, CIPAddr("239.192.0.7")));
        fake.Inject(group, kPeer, Numbered(1));
        EXPECT_EQ(releasing.Count(), 1u);

        std::uint16_t port = 0;
        ASSERT_TRUE(lossy.CreateSocket(&client, 0, handle, port, 1472, false));
        lossy.Script(handle, Direction::Inbound, {Action::Reorder});
        fake.Inject(handle, kPeer, Numbered(2));
        EXPECT_TRUE(lossy.Startup(0)) << "nothing to start without the Win face";
        EXPECT_EQ(lossy.Shutdown(), 0);
        EXPECT_EQ(lossy.HeldCount(), 0u) << "held datagrams dropped";
        EXPECT_EQ(fake.SocketCount(), 2u) << "the plain server keeps its sockets";
    }
    EXPECT_EQ(fake.SocketCount(), 0u) << "the wrapper's end destroys its sockets";
    EXPECT_EQ(fake.OutstandingBuffers(), 0);
    EXPECT_EQ(client.Count(), 0u);
}

TEST(LossySocketServ, DeliveryStaysSerialWhileTheTestFlushes)
{
    FakeSocketServ fake(OneInterface());
    LossySocketServ lossy(fake, 77);
    LossySocketServ::Profile profile;
    profile.reorder = 0.3;
    profile.reorderDepth = 4;
    profile.duplicate = 0.1;
    lossy.SetProfile(Direction::Inbound, profile);
    lossy.SetProfile(Direction::Outbound, profile);
    RecordingSocketClient client(&lossy);
    std::uint32_t handle = 0;
    std::uint16_t port = 0;
    ASSERT_TRUE(lossy.CreateSocket(&client, 0, handle, port, 1472, false));

    constexpr std::uint32_t kCount = 3000;
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        for (std::uint32_t i = 0; i < kCount; ++i)
            fake.Inject(handle, kPeer, Numbered(i));
        done = true;
    });
    std::thread sender([&] {
        for (std::uint32_t i = 0; i < kCount; ++i) {
            const auto data = Numbered(i);
            lossy.SendTo(handle, kPeer, data.data(), 16, false);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        lossy.Flush();
        lossy.Poll();
    }
    receiver.join();
    sender.join();
    lossy.Flush();

    const auto inbound = lossy.GetCounters(Direction::Inbound);
    const auto outbound = lossy.GetCounters(Direction::Outbound);
    EXPECT_EQ(client.Overlaps(), 0) << "one ReceivePacket at a time per handle";
    EXPECT_EQ(client.Count(), kCount + inbound.duplicated);
    EXPECT_EQ(fake.Sent().size(), kCount + outbound.duplicated);
    EXPECT_EQ(fake.OutstandingBuffers(), 0);
    EXPECT_EQ(lossy.OwnOutstandingBuffers(), 0);
}
