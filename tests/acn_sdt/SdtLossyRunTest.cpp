// Three whole stacks, each knowing the others; datagrams go by address: to
// the stack whose standard socket is the destination, or to every socket
// that joined the group. Every stack receives through a LossySocketServ.
// Reliable delivery over a bad network (5 % each of drops, duplicates and
// reordering, each datagram meeting them once, from the first JOIN on, so
// the handshake itself may fail and is tried again as the connection
// manager would): A leads a multicast session with B and C as members, and
// each of them answers on its reciprocal channel. And, without faults, one
// member's NAK heard on the group holding the other's back.

#include "acn/sockets/testing/LossySocketServ.h"
#include "tests/acn_sdt/SdtPairFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace {

using namespace sdtpair;

const CID kCidC = sdttest::CidFrom(0xC0);

struct RunCase
{
    std::uint32_t seed;
    std::uint16_t wrappers;
    bool nearWrap; // sequence numbers start 20 below 2^32
};

std::string CaseName(const ::testing::TestParamInfo<RunCase> &info)
{
    return "Seed" + std::to_string(info.param.seed) + (info.param.nearWrap ? "NearWrap" : "");
}

// A, B and C on interfaces of their own, each receiving through a lossy
// server (no faults until asked for).
class SdtThreeStackTest : public SdtPairTest
{
protected:
    SdtThreeStackTest() : SdtPairTest("127.0.0.2") {}

    virtual std::uint64_t LossSeed() const { return 1; }
    virtual bool NearWrap() const { return false; }

    void SetUp() override
    {
        Side *sides[] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i) {
            m_lossy[i] = std::make_unique<LossySocketServ>(sides[i]->rig.sockets, LossSeed() * 3u + i, m_clock);
            sides[i]->rig.transport = m_lossy[i].get();
        }
        SdtPairTest::SetUp();
        ASSERT_TRUE(c.rig.Start());
        c.rig.sdt.SetSessionNotify(&c.notify, nullptr);
        c.rig.sdt.SetProtocolNotify(1, &c.rig.dmp);
        c.rig.sdt.SetProtocolNotify(2, &c.rig.other);
        c.self = c.rig.CreateLocal(kCidC);
        ASSERT_NE(c.self, sdt::kNoComponent);
        // Every stack knows the others, as discovery would have it.
        c.peer = Know(c, a, kCidA);
        cAtA = Know(a, c, kCidC);
        Know(b, c, kCidC);
        Know(c, b, kCidB);
        for (Side *side : sides) {
            side->rig.sdt.SetProtocolNotify(1, &Counting(*side));
            if (NearWrap())
                side->rig.sdt.SetFirstSequenceForTesting(0xFFFFFFFFu - 19u);
        }
    }

    void TearDown() override
    {
        // The stacks go before the lossy servers they send through.
        for (Side *side : {&a, &b, &c})
            side->rig.sdt.Shutdown();
        SdtPairTest::TearDown();
    }

    void SetFaults(double odds)
    {
        LossySocketServ::Profile inbound;
        inbound.drop = odds;
        inbound.duplicate = odds;
        inbound.reorder = odds;
        for (auto &lossy : m_lossy)
            lossy->SetProfile(LossySocketServ::Direction::Inbound, inbound);
    }

    TaggingProtocol &Counting(Side &side)
    {
        return &side == &a ? m_countingA : &side == &b ? m_countingB : m_countingC;
    }

    // Hands what from sent to the stacks it is addressed to.
    bool Route(Side &from)
    {
        const auto sent = from.rig.sockets.TakeSent();
        for (const auto &datagram : sent) {
            if (datagram.data.size() > 40 && datagram.data[40] == SDT_NAK)
                m_nakTimes[&from].push_back(Now());
            for (Side *to : {&a, &b, &c}) {
                if (to == &from || (dropTo && dropTo(*to, datagram.data)))
                    continue;
                if (datagram.destination.IsMulticast()) {
                    std::vector<std::uint32_t> sockets;
                    to->rig.sdt.GetSockets(false, sockets);
                    for (std::uint32_t socket : sockets) {
                        if (to->rig.sockets.IsJoined(socket, datagram.destination))
                            to->rig.sockets.Inject(socket, datagram.source, datagram.data);
                    }
                    continue;
                }
                CIPAddr address;
                to->rig.sockets.GetSocketAddress(to->rig.standard, address);
                if (address.GetIPv4() == datagram.destination.GetIPv4() &&
                    address.GetPort() == datagram.destination.GetPort())
                    to->rig.sockets.Inject(to->rig.standard, datagram.source, datagram.data);
            }
        }
        return !sent.empty();
    }

    void SettleAll()
    {
        for (int round = 0; round < 400; ++round) {
            bool moved = false;
            for (Side *side : {&a, &b, &c})
                moved = Route(*side) || moved;
            for (auto &lossy : m_lossy)
                lossy->Flush();
            for (Side *side : {&a, &b, &c}) {
                ASSERT_TRUE(side->rig.WaitBuffersBack());
                moved = side->notify.RunAnswers() || moved;
            }
            if (!moved)
                return;
        }
        FAIL() << "the stacks did not settle";
    }

    void RunAll(std::uint32_t ms)
    {
        for (std::uint32_t t = 0; t < ms; t += 100) {
            m_clock.advance(std::chrono::milliseconds(100));
            m_elapsed += 100;
            for (Side *side : {&a, &b, &c})
                side->rig.sdt.Tick();
            SettleAll();
        }
    }

    // Both ends of the pairing are up: the member is connected, and the
    // leader is a member of the member's reciprocal channel.
    bool Paired(const CSDTSessionID &session, std::uint32_t member, Side &side)
    {
        const auto reciprocals = side.notify.Reciprocals();
        return a.rig.sdt.IsMember(member, session) && side.rig.sdt.IsMember(side.self, AsMember(side, session)) &&
               !reciprocals.empty() && side.rig.sdt.QueryChannelMember(side.peer, reciprocals.back());
    }

    // Adds member to the session until the pairing is up and stays so past
    // the JOIN retries, starting again after each failure, as the
    // connection manager would.
    void Connect(const CSDTSessionID &session, std::uint32_t member, Side &side)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!a.rig.sdt.QueryChannelMember(member, session)) {
                ASSERT_TRUE(a.rig.sdt.AddMember(member, session));
            }
            SettleAll();
            for (int wait = 0; wait < 40 && !Paired(session, member, side); ++wait)
                RunAll(100);
            RunAll(1500);
            if (Paired(session, member, side))
                return;
            a.rig.sdt.RemoveMember(member, session);
            RunAll(1000);
        }
        FAIL() << "never paired";
    }

    // The largest of the back buffers of A's channel and the members'
    // reciprocal channels.
    std::int32_t LargestBackBuffer(const CSDTSessionID &session)
    {
        std::int32_t largest = a.rig.sdt.GetBackBufferCount(session);
        for (Side *member : {&b, &c}) {
            for (const CSDTSessionID &reciprocal : member->notify.Reciprocals())
                largest = std::max(largest, member->rig.sdt.GetBackBufferCount(reciprocal));
        }
        return largest;
    }

    CSDTSessionID AsMember(const Side &side, const CSDTSessionID &session) const
    {
        return CSDTSessionID(side.peer, SdtRig::kInterface, 1, session.GetSessionNumber());
    }

    Side c{"127.0.0.3"};
    std::uint32_t cAtA = sdt::kNoComponent;
    // Declared after c, so that they go before it.
    std::unique_ptr<LossySocketServ> m_lossy[3];
    TaggingProtocol m_countingA{a.rig.sdt};
    TaggingProtocol m_countingB{b.rig.sdt};
    TaggingProtocol m_countingC{c.rig.sdt};
    // NAKs sent, by sender, at their times.
    std::map<const Side *, std::vector<std::uint32_t>> m_nakTimes;
    // Drops what it says of the datagrams for a stack.
    std::function<bool(const Side &to, const Bytes &)> dropTo;
};

class SdtLossyRunTest : public SdtThreeStackTest, public ::testing::WithParamInterface<RunCase>
{
protected:
    std::uint64_t LossSeed() const override { return GetParam().seed; }
    bool NearWrap() const override { return GetParam().nearWrap; }

    void SetUp() override
    {
        SdtThreeStackTest::SetUp();
        SetFaults(0.05);
    }
};

TEST_P(SdtLossyRunTest, EveryWrapperArrivesOnceAndInOrder)
{
    const RunCase run = GetParam();
    CSDTSessionID session;
    sdtsessparams params;
    ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, SdtRig::kInterface, 1, session, 1, nullptr, params, -1, false, 50,
                                        25, false));
    Connect(session, a.peer, b);
    Connect(session, cAtA, c);
    ASSERT_EQ(a.rig.sdt.GetMemberCount(session), 2);
    const std::size_t failedJoins = a.notify.Failures().size();

    std::mt19937 sizes(run.seed);
    std::vector<std::uint8_t> data(1400);
    for (std::uint16_t n = 0; n < run.wrappers; ++n) {
        const std::size_t size = 2 + sizes() % 1399;
        data[size - 2] = static_cast<std::uint8_t>(n >> 8);
        data[size - 1] = static_cast<std::uint8_t>(n);
        const auto length = static_cast<std::uint16_t>(size);
        // A channel whose members have yet to acknowledge enough refuses for
        // want of room; its sender waits for their ACKs, as a client does.
        const auto send = [&](Side &side, const CSDTSessionID &channel) {
            sdt::SendResult result = sdt::SendResult::kNoRoom;
            for (int wait = 0; wait < 100; ++wait) {
                result = side.rig.sdt.TrySendData(side.self, channel, sdt::kNoComponent, data.data(), length, true,
                                                  true, false);
                if (result != sdt::SendResult::kNoRoom)
                    break;
                RunAll(100);
            }
            return result;
        };
        ASSERT_EQ(send(a, session), sdt::SendResult::kTaken) << "wrapper " << n;
        for (Side *member : {&b, &c})
            ASSERT_EQ(send(*member, AsMember(*member, session)), sdt::SendResult::kTaken) << "wrapper " << n;
        SettleAll();
        ASSERT_LT(LargestBackBuffer(session), 1024) << "wrapper " << n;
        // Paced so that the back buffers stay well below their cap: while
        // a member's own channel is being repaired its ACKs can wait behind
        // the gap and the leader asks it only every 4 s, so a sender that
        // got far ahead waits, as a windowed client would.
        if (n % 4 == 3)
            RunAll(100);
        for (int wait = 0; wait < 200 && LargestBackBuffer(session) > 256; ++wait)
            RunAll(100);
    }
    // Quiet, without faults, for longer than a slow MAK round (4 s), which
    // a member is in while its own channel was being repaired.
    SetFaults(0);
    RunAll(6000);
    // A repair still running as the faults stop ends first, and only the
    // round after it, at the slow pace, asks that member for its last ACK:
    // up to two more slow rounds.
    for (int step = 0; step < 80 && a.rig.sdt.GetBackBufferCount(session) != 0; ++step)
        RunAll(100);

    std::vector<std::uint16_t> expected(run.wrappers);
    for (std::uint16_t n = 0; n < run.wrappers; ++n)
        expected[n] = n;
    EXPECT_TRUE(m_countingB.CountersFrom(b.peer) == expected) << "A to B";
    EXPECT_TRUE(m_countingC.CountersFrom(c.peer) == expected) << "A to C";
    EXPECT_TRUE(m_countingA.CountersFrom(a.peer) == expected) << "B to A";
    EXPECT_TRUE(m_countingA.CountersFrom(cAtA) == expected) << "C to A";
    // The faults were met and repaired, and nobody gave up.
    std::size_t naks = 0;
    for (const auto &sender : m_nakTimes)
        naks += sender.second.size();
    EXPECT_GT(naks, 10u);
    for (Side *side : {&a, &b, &c})
        EXPECT_TRUE(side->notify.LostSequences().empty());
    EXPECT_EQ(a.notify.Failures().size(), failedJoins);
    EXPECT_EQ(a.rig.sdt.GetMemberCount(session), 2);
    // Everything acknowledged after a quiet round, every buffer home.
    EXPECT_EQ(a.rig.sdt.GetBackBufferCount(session), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_lossy[i]->HeldCount(), 0u);
        EXPECT_EQ(m_lossy[i]->OwnOutstandingBuffers(), 0);
    }
    for (Side *side : {&a, &b, &c})
        EXPECT_EQ(side->rig.sockets.OutstandingBuffers(), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SdtLossyRunTest,
                         ::testing::Values(RunCase{11, 10000, false}, RunCase{22, 10000, false},
                                           RunCase{33, 10000, false}, RunCase{44, 1000, true}),
                         CaseName);

TEST_F(SdtThreeStackTest, NakHeardOnTheGroupHoldsTheOtherMemberBackForOneRound)
{
    // NAK outbound, and holdoffs 100 ms apart for neighbouring member IDs:
    // ((ID + N) mod 50) x 100 ms, so the member whose wait is shorter NAKs
    // first, to the leader and to the group, and the other one hears it
    // before its own NAK is due.
    sdtsessparams params;
    params.nakOutbound = 1;
    params.nakHoldoff = 100;
    params.nakModulus = 50;
    params.nakMaxWait = 5000;
    // A fixed first number keeps both waits short and on one side of the
    // modulus: from the session's random seed one of them can wrap to 0,
    // and the member that NAKs first is then not the one the test holds
    // back.
    a.rig.sdt.SetFirstSequenceForTesting(10);
    CSDTSessionID session;
    ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, SdtRig::kInterface, 1, session, 1, nullptr, params, -1, false, 50,
                                        25, false));
    Connect(session, a.peer, b);
    Connect(session, cAtA, c);
    m_nakTimes.clear();

    // Wrapper 2 is lost to both members; its repairs to the later one too,
    // until that one has NAKed itself.
    std::uint32_t missing = 0;
    // B holds member ID 1, C ID 2. The holdoff counts from the number of
    // the wrapper that shows the gap, the one after the missing one.
    const auto waitOf = [&](const Side *side) {
        const std::uint32_t id = side == &b ? 1 : 2;
        return std::min<std::uint32_t>(((id + missing + 1) % 50) * 100, 5000);
    };
    Side *later = nullptr;
    Side *earlier = nullptr;
    dropTo = [&](const Side &to, const Bytes &d) {
        if (d.size() <= 61 || d[40] != SDT_REL_WRAP || d.back() != 2)
            return false;
        if (!later) {
            // The original: its reliable number sits at bytes 47 to 50.
            missing = static_cast<std::uint32_t>(d[47]) << 24 | static_cast<std::uint32_t>(d[48]) << 16 |
                      static_cast<std::uint32_t>(d[49]) << 8 | d[50];
            earlier = waitOf(&b) < waitOf(&c) ? &b : &c;
            later = earlier == &b ? &c : &b;
            return true;
        }
        return &to == later && m_nakTimes[later].empty();
    };
    for (std::uint8_t tag = 1; tag <= 3; ++tag) {
        const std::uint8_t data[] = {0x70, 0x05, 0x02, 0x00, tag};
        ASSERT_TRUE(a.rig.sdt.SendData(a.self, session, sdt::kNoComponent, data, sizeof data, true, true, false));
        SettleAll();
    }
    ASSERT_NE(later, nullptr);
    RunAll(6000);

    ASSERT_FALSE(m_nakTimes[earlier].empty());
    ASSERT_FALSE(m_nakTimes[later].empty());
    // The later member skips the round the other's NAK covered and asks
    // a tenth of the expiry (500 ms) after it was due.
    EXPECT_EQ(m_nakTimes[later][0] - m_nakTimes[earlier][0], waitOf(later) - waitOf(earlier) + 500);
    const std::vector<std::uint16_t> expected{1, 2, 3};
    EXPECT_EQ(m_countingB.CountersFrom(b.peer), expected);
    EXPECT_EQ(m_countingC.CountersFrom(c.peer), expected);
    for (Side *side : {&b, &c})
        EXPECT_TRUE(side->notify.LostSequences().empty());
}

struct BehindCase
{
    const char *name;
    std::uint32_t deafMs;
    bool cLost;
};

class SdtFallBehindTest : public SdtThreeStackTest, public ::testing::WithParamInterface<BehindCase>
{
};

// A burst of reliable wrappers goes out while C hears nothing of it, as when
// its receive buffer overflows or it is stopped. The burst is longer than
// A's back buffer: a sender that got that far ahead of a member is held
// back (its sends wait, or are refused and tried again later) rather than
// dropping what the member still needs. Behind for less than its expiry, C catches up with
// every wrapper; behind for longer, it is lost by the missed MAK rounds and
// B goes on without losing anything.
TEST_P(SdtFallBehindTest, EveryWrapperArrivesOnceAndInOrderOrTheSlowMemberIsLost)
{
    constexpr std::int32_t kBackBuffer = 64;
    constexpr std::uint16_t kWrappers = 400;
    CSDTSessionID session;
    sdtsessparams params;
    ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, SdtRig::kInterface, 1, session, 1, nullptr, params, kBackBuffer,
                                        false, 50, 25, false));
    Connect(session, a.peer, b);
    Connect(session, cAtA, c);
    ASSERT_EQ(a.rig.sdt.GetMemberCount(session), 2);

    const std::uint32_t deafUntil = Now() + GetParam().deafMs;
    dropTo = [&](const Side &to, const Bytes &) { return &to == &c && Now() < deafUntil; };
    std::uint8_t data[] = {0x70, 0x05, 0x02, 0x00, 0, 0};
    std::int32_t fullest = 0;
    int refusals = 0;
    for (std::uint16_t n = 0; n < kWrappers; ++n) {
        data[4] = static_cast<std::uint8_t>(n >> 8);
        data[5] = static_cast<std::uint8_t>(n);
        if (!a.rig.sdt.SendData(a.self, session, sdt::kNoComponent, data, sizeof data, true, true, false)) {
            ++refusals;
            // Refused: the sender hears when to try again, and is taken then.
            const int rooms = m_countingA.Rooms();
            for (int waits = 0; m_countingA.Rooms() == rooms; ++waits) {
                ASSERT_LT(waits, 600) << "no word of room after refusing wrapper " << n;
                RunAll(100);
            }
            ASSERT_TRUE(a.rig.sdt.SendData(a.self, session, sdt::kNoComponent, data, sizeof data, true, true, false))
                << "wrapper " << n << " refused after word of room";
        }
        SettleAll();
        fullest = std::max(fullest, a.rig.sdt.GetBackBufferCount(session));
        ASSERT_LE(fullest, kBackBuffer) << "wrapper " << n;
        if (n % 10 == 9)
            RunAll(100);
    }
    RunAll((Now() < deafUntil ? deafUntil - Now() : 0) + 8000);
    EXPECT_EQ(fullest, kBackBuffer) << "the burst never outran the back buffer";
    if (GetParam().cLost) {
        EXPECT_GT(refusals, 0) << "a member deaf past its expiry never filled what the sender may hold";
    }

    std::vector<std::uint16_t> expected(kWrappers);
    for (std::uint16_t n = 0; n < kWrappers; ++n)
        expected[n] = n;
    EXPECT_EQ(m_countingB.CountersFrom(b.peer), expected) << "A to B";
    EXPECT_TRUE(b.notify.LostSequences().empty());
    EXPECT_TRUE(a.rig.sdt.QueryChannelMember(a.peer, session));
    EXPECT_EQ(a.rig.sdt.QueryChannelMember(cAtA, session), !GetParam().cLost);
    if (!GetParam().cLost) {
        EXPECT_EQ(m_countingC.CountersFrom(c.peer), expected) << "A to C";
        EXPECT_TRUE(c.notify.LostSequences().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SdtFallBehindTest,
                         ::testing::Values(BehindCase{"WithinItsExpiry", 2000, false},
                                           BehindCase{"PastItsExpiry", 30000, true}),
                         [](const ::testing::TestParamInfo<BehindCase> &info) { return info.param.name; });

} // namespace
