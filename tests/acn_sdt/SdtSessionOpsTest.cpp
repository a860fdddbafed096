// The session operations beside joining and plain sending, each on a pair
// of stacks: sharing a channel between protocols, channel parameters,
// flushing with a forced ACK request, sending for repair only, and asking
// members for ACKs.

#include "tests/acn_sdt/SdtPairFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace sdtpair;

TEST_F(SdtPairTest, SharedSessionRidesTheChannelItsMemberAlreadyJoined)
{
    sdtsessparams params;
    CSDTSessionID dmp;
    ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, 0, 1, dmp, 1, nullptr, params, -1, true, 50, 25, false));
    ASSERT_TRUE(a.rig.sdt.AddMember(a.peer, dmp));
    Settle();
    RunFor(200);
    ASSERT_EQ(a.notify.Take(), std::vector<std::string>{"ConnectAccepted"}) << Trace(seen);
    b.notify.Take();
    seen.clear();

    CSDTSessionID shared;
    ASSERT_TRUE(a.rig.sdt.ShareSession(a.self, 2, dmp, shared));
    EXPECT_EQ(shared, CSDTSessionID(a.self, SdtRig::kInterface, 2, dmp.GetSessionNumber()));
    EXPECT_EQ(a.rig.sdt.GetMemberCount(shared), 0);

    // B is on the channel already: no JOIN, only the CONNECT for 42, on
    // the next tick's packet.
    IntroduceForIndexTwo(a, b);
    ASSERT_TRUE(a.rig.sdt.AddMember(a.peer, shared));
    RunFor(100);
    EXPECT_TRUE(Take(SDT_JOIN, false).empty()) << Trace(seen);
    const auto connects = Take(SDT_CONNECT, true);
    ASSERT_EQ(connects.size(), 1u) << Trace(seen);
    EXPECT_EQ(connects[0].pdu.protocol, 42u);
    EXPECT_EQ(a.notify.Take(), std::vector<std::string>{"ConnectAccepted"});
    EXPECT_EQ(b.notify.Take(), std::vector<std::string>{"SessionJoined"});
    EXPECT_EQ(a.rig.sdt.GetMemberCount(shared), 1);

    // Data of the shared session reaches B's protocol of index 2 only.
    const std::size_t dmpBefore = b.rig.dmp.Received();
    const std::uint8_t data[] = {1, 2, 3};
    ASSERT_TRUE(a.rig.sdt.SendData(a.self, shared, sdt::kNoComponent, data, sizeof data, true, true, false));
    Settle();
    EXPECT_EQ(b.rig.other.Received(), 1u);
    EXPECT_EQ(b.rig.dmp.Received(), dmpBefore);

    CSDTSessionID apart;
    ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, 0, 1, apart, 1, nullptr, params, -1, false, 50, 25, false));
    const CSDTSessionID asMember(b.peer, SdtRig::kInterface, 1, dmp.GetSessionNumber());
    struct Row
    {
        const char *name;
        SdtRig &rig;
        std::uint32_t leader;
        std::uint32_t index;
        CSDTSessionID existing;
    };
    const Row rows[] = {
        {"index already carried", a.rig, a.self, 2, dmp},
        {"no index 3", a.rig, a.self, 3, dmp},
        {"leader not local", a.rig, a.peer, 0, dmp},
        {"no such session", a.rig, a.self, 0, CSDTSessionID(a.self, SdtRig::kInterface, 1, 999)},
        {"channel made unshared", a.rig, a.self, 2, apart},
        // The member's reciprocal channel carries its unshared index 0.
        {"member's reciprocal", b.rig, b.self, 2, asMember},
    };
    for (const Row &row : rows) {
        CSDTSessionID out;
        EXPECT_FALSE(row.rig.sdt.ShareSession(row.leader, row.index, row.existing, out)) << row.name;
    }
}

sdtsessparams Params(std::uint8_t expiry, bool nakOutbound, std::uint16_t holdoff, std::uint16_t modulus,
                     std::uint16_t maxWait)
{
    sdtsessparams params;
    params.expiry = expiry;
    params.nakOutbound = nakOutbound;
    params.nakHoldoff = holdoff;
    params.nakModulus = modulus;
    params.nakMaxWait = maxWait;
    return params;
}

TEST_F(SdtConnectedTest, ChannelParamsReachTheMembersOnTheNextPacket)
{
    const CSDTSessionID asMember(b.peer, SdtRig::kInterface, 1, session.GetSessionNumber());
    sdtsessparams got = Params(0, false, 0, 0, 0);
    ASSERT_TRUE(a.rig.sdt.GetChannelParams(session, got, sdt::kNoComponent));
    EXPECT_EQ(got, sdtsessparams());
    ASSERT_TRUE(a.rig.sdt.GetChannelParams(session, got, a.peer));
    EXPECT_EQ(got, sdtsessparams());

    const sdtsessparams all = Params(2, true, 7, 9, 30);
    ASSERT_TRUE(a.rig.sdt.SetChannelParams(session, all, sdt::kNoComponent));
    Settle();
    EXPECT_TRUE(seen.empty()) << "CHANNEL_PARAMS waits for the next packet: " << Trace(seen);
    RunFor(100);
    auto sent = Take(SDT_CHANNEL_PARAMS, true);
    ASSERT_EQ(sent.size(), 1u) << Trace(seen);
    EXPECT_EQ(sent[0].from, 'A');
    EXPECT_EQ(sent[0].memberId, sdtwire::kMemberAll);
    EXPECT_EQ(sent[0].association, 0);
    EXPECT_EQ(sent[0].pdu.params, all);
    EXPECT_EQ(b.notify.Take(), std::vector<std::string>{"ChannelParamsReceived"});
    ASSERT_TRUE(b.rig.sdt.GetMemberChannelParams(b.self, asMember, got));
    EXPECT_EQ(got, all);
    ASSERT_TRUE(a.rig.sdt.GetChannelParams(session, got, sdt::kNoComponent));
    EXPECT_EQ(got, all);
    ASSERT_TRUE(a.rig.sdt.GetChannelParams(session, got, a.peer));
    EXPECT_EQ(got, all);

    // One member's: the channel's own stay.
    seen.clear();
    const sdtsessparams one = Params(3, false, 4, 50, 20);
    ASSERT_TRUE(a.rig.sdt.SetChannelParams(session, one, a.peer));
    RunFor(100);
    sent = Take(SDT_CHANNEL_PARAMS, true);
    ASSERT_EQ(sent.size(), 1u) << Trace(seen);
    EXPECT_EQ(sent[0].memberId, 1);
    EXPECT_EQ(sent[0].pdu.params, one);
    ASSERT_TRUE(b.rig.sdt.GetMemberChannelParams(b.self, asMember, got));
    EXPECT_EQ(got, one);
    ASSERT_TRUE(a.rig.sdt.GetChannelParams(session, got, sdt::kNoComponent));
    EXPECT_EQ(got, all);

    // Only a local leader's channel and its members have parameters to
    // give or change.
    EXPECT_FALSE(a.rig.sdt.GetChannelParams(session, got, a.self));
    EXPECT_FALSE(a.rig.sdt.SetChannelParams(session, one, a.self));
    EXPECT_FALSE(b.rig.sdt.GetChannelParams(asMember, got, sdt::kNoComponent));
    EXPECT_FALSE(b.rig.sdt.SetChannelParams(asMember, one, sdt::kNoComponent));
    const CSDTSessionID unknown(a.self, SdtRig::kInterface, 1, 999);
    EXPECT_FALSE(a.rig.sdt.GetChannelParams(unknown, got, sdt::kNoComponent));
    EXPECT_FALSE(a.rig.sdt.SetChannelParams(unknown, one, sdt::kNoComponent));
    seen.clear();
    RunFor(100);
    EXPECT_TRUE(Take(SDT_CHANNEL_PARAMS, true).empty()) << Trace(seen);
}

// The expiry a CHANNEL_PARAMS gives the member: a silent leader's channel
// is given up that long after it arrived. (Below the 5 s of B's own
// channel, which gives A up once A hears nothing.)
struct ExpiryRow
{
    std::uint8_t expiry;
    std::uint32_t expiresAfterMs;
};

class SdtParamsExpiryTest : public SdtConnectedTest, public ::testing::WithParamInterface<ExpiryRow>
{
};

TEST_P(SdtParamsExpiryTest, SilentLeaderExpiresOnTheNewExpiry)
{
    const ExpiryRow row = GetParam();
    ASSERT_TRUE(a.rig.sdt.SetChannelParams(session, Params(row.expiry, false, 2, 50, 20), sdt::kNoComponent));
    RunFor(100);
    const auto sent = Take(SDT_CHANNEL_PARAMS, true);
    ASSERT_EQ(sent.size(), 1u) << Trace(seen);
    const std::uint32_t arrived = sent[0].at;
    b.deaf = true;
    a.deaf = true;
    RunFor(row.expiresAfterMs + 1000);
    std::vector<Seen> leaving;
    for (const Seen &s : Take(SDT_LEAVING, false)) {
        if (s.from == 'B')
            leaving.push_back(s);
    }
    ASSERT_EQ(leaving.size(), 1u) << Trace(seen);
    EXPECT_EQ(leaving[0].reply.code, 7);
    EXPECT_EQ(leaving[0].at - arrived, row.expiresAfterMs);
    const auto events = b.notify.Take();
    EXPECT_NE(std::find(events.begin(), events.end(), "ChannelExpired"), events.end());
}

INSTANTIATE_TEST_SUITE_P(Expiries, SdtParamsExpiryTest,
                         ::testing::Values(ExpiryRow{2, 2000}, ExpiryRow{1, 1600}, ExpiryRow{0, 1600},
                                           ExpiryRow{3, 3000}));

// Wrappers A sent on its channel, in order.
std::vector<Seen> WrappersFromA(const std::vector<Seen> &seen, const CSDTSessionID &session)
{
    std::vector<Seen> out;
    for (const Seen &s : seen) {
        if (s.from == 'A' && !s.wrapped && (s.vector == SDT_REL_WRAP || s.vector == SDT_UNREL_WRAP) &&
            s.header.channel == session.GetSessionNumber())
            out.push_back(s);
    }
    return out;
}

TEST_F(SdtConnectedTest, FlushAndResetSendsWhatIsPackedThenAsksEveryMember)
{
    const std::uint8_t data[] = {0x70, 0x05, 0x02, 0x00, 9};
    ASSERT_TRUE(a.rig.sdt.SendData(a.self, session, sdt::kNoComponent, data, sizeof data, true, false, false));
    Settle();
    ASSERT_TRUE(seen.empty()) << Trace(seen);
    ASSERT_TRUE(a.rig.sdt.FlushAndReset(a.self, session));
    Settle();
    auto wrappers = WrappersFromA(seen, session);
    ASSERT_EQ(wrappers.size(), 2u) << Trace(seen);
    EXPECT_EQ(wrappers[0].vector, SDT_REL_WRAP);
    EXPECT_EQ(wrappers[0].header.makThreshold, 0);
    EXPECT_EQ(wrappers[1].vector, SDT_UNREL_WRAP);
    EXPECT_EQ(wrappers[1].datagramSize, 61u);
    EXPECT_EQ(wrappers[1].header.firstMak, 0);
    EXPECT_EQ(wrappers[1].header.lastMak, 0xFFFF);
    EXPECT_EQ(wrappers[1].header.makThreshold, 10);
    EXPECT_EQ(wrappers[1].header.reliableSeq, wrappers[0].header.reliableSeq);
    EXPECT_EQ(tags.Tags(), std::vector<std::uint8_t>{9});

    // The channel's own threshold and MAK range are back for what follows
    // (A's ACKs for B's channel ride this channel too, asking nobody).
    seen.clear();
    RunFor(1000);
    wrappers = WrappersFromA(seen, session);
    ASSERT_FALSE(wrappers.empty()) << Trace(seen);
    std::size_t requests = 0;
    for (const Seen &w : wrappers) {
        EXPECT_EQ(w.header.makThreshold, 0);
        if (w.header.firstMak == sdtwire::kNoMak)
            continue;
        ++requests;
        EXPECT_EQ(w.header.firstMak, 1);
        EXPECT_EQ(w.header.lastMak, 1);
    }
    EXPECT_EQ(requests, 1u) << Trace(seen);

    // A member flushes its reciprocal channel the same way.
    seen.clear();
    const CSDTSessionID asMember(b.peer, SdtRig::kInterface, 1, session.GetSessionNumber());
    ASSERT_TRUE(b.rig.sdt.FlushAndReset(b.self, asMember));
    Settle();
    ASSERT_EQ(seen.size(), 1u) << Trace(seen);
    EXPECT_EQ(seen[0].from, 'B');
    EXPECT_EQ(seen[0].header.makThreshold, 10);
    EXPECT_FALSE(a.rig.sdt.FlushAndReset(a.peer, session)) << "the sender must be local";
    EXPECT_FALSE(b.rig.sdt.FlushAndReset(b.self, CSDTSessionID(b.peer, SdtRig::kInterface, 1, 999)));
}

// A connected pair just after a MAK round that B answered, so no other
// request falls into the next few hundred ms.
class SdtAfterMakRoundTest : public SdtConnectedTest
{
protected:
    void SetUp() override
    {
        SdtConnectedTest::SetUp();
        for (int tick = 0; tick < 20; ++tick) {
            seen.clear();
            RunFor(100);
            const auto wrappers = WrappersFromA(seen, session);
            if (std::any_of(wrappers.begin(), wrappers.end(), [](const Seen &w) { return w.header.firstMak == 1; }))
                break;
        }
        // B's ACK rides B's next packet, at its next tick.
        RunFor(100);
        seen.clear();
    }

    // B's ACKs for A's channel.
    std::size_t AcksFromB()
    {
        std::size_t acks = 0;
        for (const Seen &ack : Take(SDT_ACK, true))
            acks += ack.from == 'B' && ack.association == session.GetSessionNumber();
        return acks;
    }
};

TEST_F(SdtAfterMakRoundTest, FlushAndResetAsksOnlyMembersTenWrappersBehind)
{
    struct Row
    {
        std::uint8_t wrappers;
        bool acks;
    };
    for (const Row row : {Row{10, true}, Row{9, false}}) {
        SCOPED_TRACE(std::to_string(row.wrappers) + " wrappers unacknowledged");
        seen.clear();
        for (std::uint8_t tag = 0; tag < row.wrappers; ++tag)
            ASSERT_TRUE(SendTagged(tag));
        ASSERT_TRUE(a.rig.sdt.FlushAndReset(a.self, session));
        Settle();
        RunFor(100);
        EXPECT_EQ(AcksFromB(), row.acks ? 1u : 0u) << Trace(seen);
    }
}

TEST_F(SdtConnectedTest, SendOnChannelKeepsTheWrapperForRepairWithoutSendingIt)
{
    const auto tagged = [](std::uint8_t tag) { return std::vector<std::uint8_t>{0x70, 0x05, 0x02, 0x00, tag}; };
    ASSERT_TRUE(SendTagged(1));
    Settle();
    seen.clear();
    const std::int32_t kept = a.rig.sdt.GetBackBufferCount(session);

    // Reliable: kept, not sent; B finds the gap at the next wrapper and
    // gets it by NAK, in order.
    auto data = tagged(2);
    ASSERT_TRUE(a.rig.sdt.SendOnChannel(a.self, session, sdt::kNoComponent, data.data(), 5, true));
    Settle();
    EXPECT_TRUE(seen.empty()) << Trace(seen);
    EXPECT_EQ(a.rig.sdt.GetBackBufferCount(session), kept + 1);
    ASSERT_TRUE(SendTagged(3));
    Settle();
    EXPECT_EQ(tags.Tags(), std::vector<std::uint8_t>{1});
    RunFor(100);
    EXPECT_EQ(tags.Tags(), (std::vector<std::uint8_t>{1, 2, 3})) << Trace(seen);
    EXPECT_EQ(Take(SDT_NAK, false).size(), 1u);

    // Unreliable: gone, and the next reliable wrapper misses nothing.
    seen.clear();
    const std::int32_t before = a.rig.sdt.GetBackBufferCount(session);
    data = tagged(4);
    ASSERT_TRUE(a.rig.sdt.SendOnChannel(a.self, session, a.peer, data.data(), 5, false));
    Settle();
    EXPECT_TRUE(seen.empty()) << Trace(seen);
    EXPECT_EQ(a.rig.sdt.GetBackBufferCount(session), before);
    ASSERT_TRUE(SendTagged(5));
    RunFor(100);
    EXPECT_EQ(tags.Tags(), (std::vector<std::uint8_t>{1, 2, 3, 5})) << Trace(seen);
    EXPECT_TRUE(Take(SDT_NAK, false).empty());

    // A member's goes on its reciprocal channel to the leader, the only
    // destination there.
    const CSDTSessionID asMember(b.peer, SdtRig::kInterface, 1, session.GetSessionNumber());
    data = tagged(6);
    ASSERT_TRUE(b.rig.sdt.SendOnChannel(b.self, asMember, sdt::kNoComponent, data.data(), 5, true));
    data = tagged(7);
    ASSERT_TRUE(b.rig.sdt.SendData(b.self, asMember, sdt::kNoComponent, data.data(), 5, true, true, false));
    Settle();
    RunFor(100);
    EXPECT_EQ(tagsAtA.Tags(), (std::vector<std::uint8_t>{6, 7})) << Trace(seen);

    struct Row
    {
        const char *name;
        SdtRig &rig;
        std::uint32_t sender;
        CSDTSessionID session;
        std::uint32_t destination;
    };
    const Row refused[] = {
        {"destination not a member", a.rig, a.self, session, a.self},
        {"member naming another than the leader", b.rig, b.self, asMember, b.self},
        {"sender not local", a.rig, a.peer, session, sdt::kNoComponent},
        {"no such session", a.rig, a.self, CSDTSessionID(a.self, SdtRig::kInterface, 1, 999), sdt::kNoComponent},
    };
    for (const Row &row : refused)
        EXPECT_FALSE(row.rig.sdt.SendOnChannel(row.sender, row.session, row.destination, data.data(), 5, true))
            << row.name;
    const std::vector<std::uint8_t> tooLong(1401);
    EXPECT_FALSE(a.rig.sdt.SendOnChannel(a.self, session, sdt::kNoComponent, tooLong.data(), 1401, true));
}

TEST_F(SdtAfterMakRoundTest, RequestAckAsksAtOnceWithTheRangeOfWhoIsAsked)
{
    const std::uint32_t peer = a.peer;
    const std::uint32_t self = a.self;
    struct Row
    {
        const char *name;
        std::vector<std::uint32_t> members; // empty: a null list
        bool asks;
        std::uint16_t first;
        std::uint16_t last;
    };
    // Each answered request puts B back to idle, so the next asks again.
    const Row rows[] = {
        {"listed", {peer}, true, 1, 1},
        {"every member", {}, true, 1, 0xFFFF},
        {"listed again", {peer, self}, true, 1, 1},
        {"nobody on the channel", {self}, false, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        seen.clear();
        a.rig.sdt.RequestAck(row.members.empty() ? nullptr : row.members.data(),
                             static_cast<std::int32_t>(row.members.size()), session);
        Settle();
        const auto wrappers = WrappersFromA(seen, session);
        if (!row.asks) {
            EXPECT_TRUE(wrappers.empty()) << Trace(seen);
            continue;
        }
        ASSERT_EQ(wrappers.size(), 1u) << Trace(seen);
        EXPECT_EQ(wrappers[0].vector, SDT_UNREL_WRAP);
        EXPECT_EQ(wrappers[0].datagramSize, 61u);
        EXPECT_EQ(wrappers[0].header.firstMak, row.first);
        EXPECT_EQ(wrappers[0].header.lastMak, row.last);
        RunFor(100);
        EXPECT_EQ(AcksFromB(), 1u) << Trace(seen);
    }

    // A member asked and not yet answering is not asked again.
    b.deaf = true;
    seen.clear();
    a.rig.sdt.RequestAck(&peer, 1, session);
    a.rig.sdt.RequestAck(nullptr, 0, session);
    Settle();
    EXPECT_EQ(WrappersFromA(seen, session).size(), 1u) << Trace(seen);
    EXPECT_TRUE(a.notify.Take().empty());
}

} // namespace
