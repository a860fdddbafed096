// Two SDT engines joining each other's sessions over fake socket servers:
// the JOIN handshake, CONNECT, the timers of joining, session numbers and
// the JOIN checks.

#include "tests/acn_sdt/SdtPairFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

using namespace sdtpair;

TEST_F(SdtPairTest, HandshakeEndsInConnectAccepted)
{
    const CSDTSessionID session = LeadAndAdd();
    Settle();
    RunFor(300);
    ASSERT_EQ(a.notify.Take(), std::vector<std::string>{"ConnectAccepted"}) << Trace(seen);
    EXPECT_EQ(b.notify.Take(), (std::vector<std::string>{"JoinRequest", "SessionJoined"}));
    EXPECT_EQ(a.rig.sdt.GetMemberCount(session), 1);
    EXPECT_EQ(a.rig.sdt.GetJoiningMemberCount(session), 0);
    EXPECT_TRUE(a.rig.sdt.IsMember(a.peer, session));

    // The unwrapped PDUs in order: A's JOIN, B's JOIN_ACCEPT and its JOIN
    // for the reciprocal channel, A's JOIN_ACCEPT.
    std::vector<Seen> base;
    for (const Seen &s : seen) {
        if (!s.wrapped && s.vector != SDT_REL_WRAP && s.vector != SDT_UNREL_WRAP)
            base.push_back(s);
    }
    ASSERT_EQ(base.size(), 4u) << Trace(seen);
    EXPECT_EQ(base[0].from, 'A');
    EXPECT_EQ(base[0].vector, SDT_JOIN);
    EXPECT_EQ(base[0].join.memberId, 1);
    EXPECT_EQ(base[0].join.reciprocal, 0);
    EXPECT_EQ(base[0].join.channel, session.GetSessionNumber());
    EXPECT_EQ(base[0].datagramSize, 87u);
    EXPECT_EQ(base[0].join.params, sdtsessparams());
    EXPECT_EQ(base[1].from, 'B');
    EXPECT_EQ(base[1].vector, SDT_JOIN_ACCEPT);
    EXPECT_EQ(base[1].accept.reliableSeq, base[0].join.reliableSeq);
    const std::uint16_t reciprocal = base[1].accept.reciprocal;
    EXPECT_NE(reciprocal, 0);
    EXPECT_EQ(base[2].from, 'B');
    EXPECT_EQ(base[2].vector, SDT_JOIN);
    EXPECT_EQ(base[2].join.channel, reciprocal);
    EXPECT_EQ(base[2].join.reciprocal, session.GetSessionNumber());
    EXPECT_EQ(base[3].from, 'A');
    EXPECT_EQ(base[3].vector, SDT_JOIN_ACCEPT);
    EXPECT_EQ(base[3].accept.channel, reciprocal);

    // An ACK each way, then CONNECT for DMP and its CONNECT_ACCEPT naming
    // A's channel.
    const auto acks = Take(SDT_ACK, true);
    ASSERT_GE(acks.size(), 2u);
    EXPECT_TRUE(std::any_of(acks.begin(), acks.end(), [](const Seen &s) { return s.from == 'A'; }));
    EXPECT_TRUE(std::any_of(acks.begin(), acks.end(), [](const Seen &s) { return s.from == 'B'; }));
    const auto connects = Take(SDT_CONNECT, true);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].from, 'A');
    EXPECT_EQ(connects[0].pdu.protocol, 2u);
    EXPECT_EQ(connects[0].memberId, 1);
    const auto accepts = Take(SDT_CONNECT_ACCEPT, true);
    ASSERT_EQ(accepts.size(), 1u);
    EXPECT_EQ(accepts[0].from, 'B');
    EXPECT_EQ(accepts[0].association, session.GetSessionNumber());

    // Data now reaches B's protocol on index 1.
    const std::uint8_t dmp[] = {0x70, 0x05, 0x02, 0x00, 0x00};
    ASSERT_TRUE(a.rig.sdt.SendData(a.self, session, sdt::kNoComponent, dmp, sizeof dmp, true, true, false));
    Settle();
    EXPECT_EQ(b.rig.dmp.Received(), 1u);
}

TEST_F(SdtPairTest, UnansweredJoinIsRetriedThenFails)
{
    b.deaf = true;
    const CSDTSessionID session = LeadAndAdd();
    Settle();
    RunFor(1500);
    std::vector<std::uint32_t> times;
    for (const Seen &s : Take(SDT_JOIN, false))
        times.push_back(s.at);
    EXPECT_EQ(times, (std::vector<std::uint32_t>{0, 200, 600})) << Trace(seen);
    ASSERT_EQ(a.notify.Failures().size(), 1u);
    EXPECT_EQ(a.notify.Failures()[0], (std::pair<std::uint32_t, std::uint32_t>{42, 1}));
    const auto leaves = Take(SDT_LEAVE, true);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].at, 1400u);
    EXPECT_EQ(a.rig.sdt.GetJoiningMemberCount(session), 0);
}

// Adding a member again while its JOIN is unanswered, for the same session
// or for another one sharing the channel, must not put a second JOIN in
// flight: the one JOIN's retries, its failure or its first ACK serve every
// session.
class SdtRepeatedAddTest : public SdtPairTest
{
protected:
    void LeadSharedAndAddTwice()
    {
        sdtsessparams params;
        ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, SdtRig::kInterface, 1, session, 1, nullptr, params, -1, true,
                                            50, 25, false));
        ASSERT_TRUE(a.rig.sdt.ShareSession(a.self, 2, session, shared));
        IntroduceForIndexTwo(a, b);
        EXPECT_TRUE(a.rig.sdt.AddMember(a.peer, session));
        EXPECT_TRUE(a.rig.sdt.AddMember(a.peer, session));
        EXPECT_TRUE(a.rig.sdt.AddMember(a.peer, shared));
        Settle();
    }
    std::vector<std::uint32_t> JoinTimesOfA()
    {
        std::vector<std::uint32_t> times;
        for (const Seen &s : Take(SDT_JOIN, false)) {
            if (s.from == 'A')
                times.push_back(s.at);
        }
        return times;
    }

    CSDTSessionID session;
    CSDTSessionID shared;
};

TEST_F(SdtRepeatedAddTest, UnansweredJoinIsRetriedAndFailsOnce)
{
    b.deaf = true;
    LeadSharedAndAddTwice();
    RunFor(1500);
    EXPECT_EQ(JoinTimesOfA(), (std::vector<std::uint32_t>{0, 200, 600})) << Trace(seen);
    // One failure per session that waited for the member.
    using Failure = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(a.notify.Failures(), (std::vector<Failure>{{42, 1}, {42, 1}}));
    EXPECT_EQ(a.rig.sdt.GetJoiningMemberCount(session), 0);
    EXPECT_EQ(a.rig.sdt.GetJoiningMemberCount(shared), 0);
}

TEST_F(SdtRepeatedAddTest, AnsweredJoinConnectsEverySession)
{
    LeadSharedAndAddTwice();
    RunFor(300);
    EXPECT_EQ(JoinTimesOfA(), std::vector<std::uint32_t>{0}) << Trace(seen);
    EXPECT_EQ(a.notify.Take(), (std::vector<std::string>{"ConnectAccepted", "ConnectAccepted"}));
    EXPECT_TRUE(a.rig.sdt.IsMember(a.peer, session));
    EXPECT_TRUE(a.rig.sdt.IsMember(a.peer, shared));
}

TEST_F(SdtPairTest, UnansweredConnectFailsAfterItsWait)
{
    b.notify.answerConnect = false;
    LeadAndAdd();
    Settle();
    RunFor(3500);
    const auto connects = Take(SDT_CONNECT, true);
    ASSERT_EQ(connects.size(), 1u) << Trace(seen);
    ASSERT_EQ(a.notify.Failures().size(), 1u);
    EXPECT_EQ(a.notify.Failures()[0], (std::pair<std::uint32_t, std::uint32_t>{12, 1}));
    // The CONNECT was made at B's first ACK (time 0) and rode the next
    // tick's packet. A's LEAVE comes at the first tick at or after the
    // wait, and A leaves B's reciprocal channel at once with LEAVING (6);
    // B answers the LEAVE with LEAVING (11) and removes A from the
    // reciprocal channel with its own LEAVE.
    EXPECT_EQ(connects[0].at, 100u);
    const auto leaves = Take(SDT_LEAVE, true);
    ASSERT_EQ(leaves.size(), 2u) << Trace(seen);
    EXPECT_EQ(leaves[0].from, 'A');
    EXPECT_EQ(leaves[0].at, 2800u);
    EXPECT_EQ(leaves[1].from, 'B');
    const auto leaving = Take(SDT_LEAVING, false);
    ASSERT_EQ(leaving.size(), 2u);
    EXPECT_EQ(leaving[0].from, 'A');
    EXPECT_EQ(leaving[0].reply.code, 6);
    EXPECT_EQ(leaving[1].from, 'B');
    EXPECT_EQ(leaving[1].reply.code, 11);
    EXPECT_EQ(a.notify.Take(), (std::vector<std::string>{"ConnectFailed"}));
    EXPECT_EQ(b.notify.Take(), (std::vector<std::string>{"JoinRequest", "SessionJoined"}));
}

TEST_F(SdtPairTest, JoinForAnUnknownReciprocalIsRefusedWithSix)
{
    sdtwire::Join join;
    join.member = kCidB;
    join.memberId = 3;
    join.channel = 77;
    join.reciprocal = 99;
    join.reliableSeq = 1234;
    Bytes datagram(200);
    CWireWriter writer(datagram.data(), datagram.size());
    const std::size_t root = rootlayer::Begin(writer, kCidA);
    sdtwire::WriteJoin(writer, join);
    ASSERT_TRUE(rootlayer::End(writer, root));
    datagram.resize(writer.Size());
    CIPAddr source;
    ASSERT_TRUE(a.rig.sockets.GetSocketAddress(a.rig.standard, source));
    ASSERT_TRUE(b.rig.Inject(datagram, source));
    ASSERT_TRUE(b.rig.WaitBuffersBack());
    Settle();
    const auto refusals = Take(SDT_JOIN_REFUSE, false);
    ASSERT_EQ(refusals.size(), 1u) << Trace(seen);
    EXPECT_EQ(refusals[0].reply.code, 6);
    EXPECT_EQ(refusals[0].reply.memberId, 3);
    EXPECT_EQ(refusals[0].reply.channel, 77);
    EXPECT_EQ(refusals[0].reply.reliableSeq, 1234u);
    EXPECT_TRUE(b.notify.Take().empty());
}

// Builds a datagram from the given sender holding one JOIN.
Bytes JoinDatagram(const CID &sender, const sdtwire::Join &join)
{
    Bytes datagram(200);
    CWireWriter writer(datagram.data(), datagram.size());
    const std::size_t root = rootlayer::Begin(writer, sender);
    sdtwire::WriteJoin(writer, join);
    EXPECT_TRUE(rootlayer::End(writer, root));
    datagram.resize(writer.Size());
    return datagram;
}

// Checks that what B sent is one JOIN_REFUSE with code to leader's JOIN,
// sent back to where the JOIN came from.
void ExpectOneJoinRefuse(const std::vector<FakeSocketServ::SentDatagram> &sent, std::uint8_t code, const CID &leader,
                         const CIPAddr &to, const char *name)
{
    ASSERT_EQ(sent.size(), 1u) << name;
    std::vector<Seen> pdus;
    Decoder decoder(pdus, 'B', 0, CIPAddr(), sent[0].data.size());
    rootlayer::WalkDatagram(sent[0].data.data(), sent[0].data.size(), decoder);
    ASSERT_EQ(pdus.size(), 1u) << name;
    EXPECT_EQ(pdus[0].vector, SDT_JOIN_REFUSE) << name;
    EXPECT_EQ(pdus[0].reply.code, code) << name;
    EXPECT_EQ(pdus[0].reply.leader, leader) << name;
    EXPECT_EQ(sent[0].destination, to) << name;
}

TEST_F(SdtPairTest, UnsoundJoinsAreRefusedWithoutEnteringTheSender)
{
    const CID stranger = sdttest::CidFrom(0xC0);
    CIPAddr own;
    ASSERT_TRUE(b.rig.sockets.GetSocketAddress(b.rig.standard, own));
    struct Row
    {
        const char *name;
        void (*change)(sdtwire::Join &, const CIPAddr &own);
        std::uint8_t code;
    };
    const Row rows[] = {
        {"member ID 0", [](sdtwire::Join &j, const CIPAddr &) { j.memberId = 0; }, 2},
        {"member ID 0xFFFF", [](sdtwire::Join &j, const CIPAddr &) { j.memberId = 0xFFFF; }, 2},
        {"local-network group",
         [](sdtwire::Join &j, const CIPAddr &) { j.destination = sdttest::Ipv4(0, "224.0.0.5", 5568); }, 2},
        {"someone else's unicast address",
         [](sdtwire::Join &j, const CIPAddr &) { j.destination = sdttest::Ipv4(0, "127.0.0.7", 5568); }, 2},
        {"own address, other port",
         [](sdtwire::Join &j, const CIPAddr &own) {
             j.destination = own;
             j.destination.SetPort(static_cast<std::uint16_t>(own.GetPort() + 1));
         },
         2},
    };
    CIPAddr source = sdttest::Ipv4(0, "127.0.0.9", 5568);
    for (const Row &row : rows) {
        sdtwire::Join join;
        join.member = kCidB;
        join.memberId = 5;
        join.channel = 40;
        join.reliableSeq = 77;
        join.destination = sdttest::Ipv4(0, "239.192.1.2", 5568);
        row.change(join, own);
        ASSERT_TRUE(b.rig.Inject(JoinDatagram(stranger, join), source)) << row.name;
        ASSERT_TRUE(b.rig.WaitBuffersBack());
        ExpectOneJoinRefuse(b.rig.sockets.TakeSent(), row.code, stranger, source, row.name);
    }
    // None of them made the stranger known or asked the connection manager.
    EXPECT_EQ(b.rig.discovery.InternalAdds(), 0);
    EXPECT_TRUE(b.notify.Take().empty());

    // A sound one from the stranger is entered and asked about.
    sdtwire::Join join;
    join.member = kCidB;
    join.memberId = 5;
    join.channel = 40;
    join.destination = own;
    ASSERT_TRUE(b.rig.Inject(JoinDatagram(stranger, join), source));
    ASSERT_TRUE(b.rig.WaitBuffersBack());
    EXPECT_EQ(b.rig.discovery.InternalAdds(), 1);
    EXPECT_EQ(b.notify.Take(), std::vector<std::string>{"JoinRequest"});
    b.notify.RunAnswers();
}

// A leader that discovery knows but cannot reach on the JOIN's interface
// could never be joined back: its JOIN is refused with 1 at once, before
// the connection manager is asked.
TEST_F(SdtPairTest, JoinFromALeaderWithoutAddressOnTheInterfaceIsRefusedWithOne)
{
    CIPAddr own;
    ASSERT_TRUE(b.rig.sockets.GetSocketAddress(b.rig.standard, own));
    const CIPAddr source = sdttest::Ipv4(0, "127.0.0.9", 5568);
    struct Row
    {
        const char *name;
        std::uint8_t cidByte;
        // Where B's discovery knows the leader, if anywhere.
        std::vector<std::pair<std::int32_t, CIPAddr>> known;
        std::uint8_t code; // 0: asked about
    };
    const Row rows[] = {
        {"known without any address", 0xC1, {}, 1},
        {"known on another interface only", 0xC2, {{1, sdttest::Ipv4(1, "127.0.0.9", 5568)}}, 1},
        {"known on this interface", 0xC3, {{0, sdttest::Ipv4(0, "127.0.0.8", 5568)}}, 0},
    };
    for (const Row &row : rows) {
        const CID leader = sdttest::CidFrom(row.cidByte);
        const std::uint32_t handle = b.rig.discovery.AddRemote(leader);
        for (const auto &address : row.known)
            b.rig.discovery.SetAddress(handle, address.first, 1, address.second);
        sdtwire::Join join;
        join.member = kCidB;
        join.memberId = 5;
        join.channel = 40;
        join.reliableSeq = 77;
        join.destination = own;
        ASSERT_TRUE(b.rig.Inject(JoinDatagram(leader, join), source)) << row.name;
        ASSERT_TRUE(b.rig.WaitBuffersBack());
        const auto sent = b.rig.sockets.TakeSent();
        if (row.code == 0) {
            EXPECT_TRUE(sent.empty()) << row.name;
            EXPECT_EQ(b.notify.Take(), std::vector<std::string>{"JoinRequest"}) << row.name;
            b.notify.RunAnswers();
            b.rig.sockets.TakeSent();
            continue;
        }
        ExpectOneJoinRefuse(sent, row.code, leader, source, row.name);
        EXPECT_TRUE(b.notify.Take().empty()) << row.name;
    }
}

TEST_F(SdtPairTest, JoinAnswersFromTheWrongSenderChangeNothing)
{
    // A third component, known to A, answers for B's member ID.
    const CID stranger = sdttest::CidFrom(0xC0);
    a.rig.discovery.AddRemote(stranger);
    b.deaf = true;
    const CSDTSessionID session = LeadAndAdd();
    Settle();
    sdtwire::JoinAccept accept;
    accept.leader = kCidA;
    accept.channel = session.GetSessionNumber();
    accept.memberId = 1;
    Bytes datagram(200);
    CWireWriter writer(datagram.data(), datagram.size());
    const std::size_t root = rootlayer::Begin(writer, stranger);
    sdtwire::WriteJoinAccept(writer, accept);
    ASSERT_TRUE(rootlayer::End(writer, root));
    datagram.resize(writer.Size());
    ASSERT_TRUE(a.rig.Inject(datagram, sdttest::Ipv4(0, "127.0.0.9", 5568)));
    ASSERT_TRUE(a.rig.WaitBuffersBack());
    // B's JOIN is still unanswered: retried, then failed at 1400 ms.
    RunFor(1500);
    EXPECT_EQ(Take(SDT_JOIN, false).size(), 3u);
    EXPECT_EQ(a.notify.Failures(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{42, 1}}));
}

TEST_F(SdtPairTest, SessionNumbersAndSharing)
{
    sdtsessparams params;
    sdtsessparams other;
    other.expiry = 9;
    CSDTSessionID first;
    CSDTSessionID shared;
    CSDTSessionID apart;
    ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, 0, 1, first, 1, nullptr, params, -1, true, 50, 25, false));
    ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, 0, 2, shared, 1, nullptr, params, -1, true, 50, 25, false));
    EXPECT_EQ(shared.GetSessionNumber(), first.GetSessionNumber());
    ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, 0, 2, apart, 1, nullptr, other, -1, true, 50, 25, false));
    EXPECT_NE(apart.GetSessionNumber(), first.GetSessionNumber());
    EXPECT_NE(apart.GetSessionNumber(), 0);

    // Leading itself is refused with its line.
    a.rig.log.Take();
    EXPECT_FALSE(a.rig.sdt.AddMember(a.self, first));
    const auto lines = a.rig.log.Take();
    ASSERT_EQ(lines.size(), 1u);
    char text[128];
    std::snprintf(text, sizeof text, "SDT Error: Leader 0x%x Attempted to join self to session %d", a.self,
                  first.GetSessionNumber());
    EXPECT_EQ(lines[0].text, text);
    EXPECT_EQ(lines[0].level, 1);
}

TEST_F(SdtConnectedTest, LostWrapperIsRepairedByNakAndDeliveredInOrder)
{
    b.drop = DropFirstTagged(2);
    for (std::uint8_t tag = 1; tag <= 3; ++tag) {
        ASSERT_TRUE(SendTagged(tag));
        Settle();
    }
    // 3 is held behind the gap until the NAK's repair arrives.
    EXPECT_EQ(tags.Tags(), std::vector<std::uint8_t>{1});
    RunFor(100);
    EXPECT_EQ(tags.Tags(), (std::vector<std::uint8_t>{1, 2, 3})) << Trace(seen);
    const auto naks = Take(SDT_NAK, false);
    ASSERT_EQ(naks.size(), 1u) << Trace(seen);
    EXPECT_EQ(naks[0].from, 'B');
    EXPECT_EQ(naks[0].datagramSize, 73u);
    EXPECT_TRUE(b.notify.Take().empty());
    // The repair asked for nothing more.
    RunFor(1000);
    EXPECT_EQ(Take(SDT_NAK, false).size(), 1u);
    EXPECT_EQ(tags.Tags().size(), 3u);
}

TEST_F(SdtConnectedTest, GapTheLeaderNoLongerHoldsLosesTheSequence)
{
    // The leader keeps nothing: the NAK is answered with a heartbeat whose
    // oldest-available lies past the gap.
    sdtsessparams params;
    CSDTSessionID bare;
    ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, 0, 2, bare, 1, nullptr, params, 0, false, 50, 25, false));
    IntroduceForIndexTwo(a, b);
    ASSERT_TRUE(a.rig.sdt.AddMember(a.peer, bare));
    Settle();
    RunFor(200);
    a.notify.Take();
    b.notify.Take();
    seen.clear();
    std::uint8_t sent = 0;
    b.drop = [&sent](const Bytes &d) { return IsWrapperTagged(d, 2) && sent == 2; };
    const std::uint8_t data1[] = {1};
    const std::uint8_t data2[] = {2};
    const std::uint8_t data3[] = {3};
    for (const std::uint8_t *data : {data1, data2, data3}) {
        sent = data[0];
        ASSERT_TRUE(a.rig.sdt.SendData(a.self, bare, sdt::kNoComponent, data, 1, true, true, false));
        Settle();
    }
    RunFor(300);
    const auto events = b.notify.Take();
    EXPECT_NE(std::find(events.begin(), events.end(), "LostSequence"), events.end()) << Trace(seen);
    const auto leaving = Take(SDT_LEAVING, false);
    ASSERT_FALSE(leaving.empty()) << Trace(seen);
    EXPECT_EQ(leaving[0].from, 'B');
    EXPECT_EQ(leaving[0].reply.code, 8);
}

TEST_F(SdtConnectedTest, MemberThatStopsAckingIsLost)
{
    // B's ACKs for A's channel stop reaching A; the rest of B's traffic
    // (its own channel's heartbeats) still does.
    const std::uint16_t channel = session.GetSessionNumber();
    a.drop = [channel](const Bytes &d) {
        std::vector<Seen> pdus;
        Decoder decoder(pdus, 'B', 0, CIPAddr(), d.size());
        rootlayer::WalkDatagram(d.data(), d.size(), decoder);
        return std::any_of(pdus.begin(), pdus.end(), [channel](const Seen &s) {
            return s.wrapped && s.vector == SDT_ACK && s.association == channel;
        });
    };
    RunFor(7000);
    EXPECT_EQ(a.notify.Take(), std::vector<std::string>{"MemberLost"}) << Trace(seen);
    const auto leaves = Take(SDT_LEAVE, true);
    ASSERT_FALSE(leaves.empty());
    EXPECT_EQ(leaves[0].from, 'A');
    // Asked first at 1000 ms; lost at the sixth deadline after that.
    EXPECT_GE(leaves[0].at, 5900u);
    EXPECT_LE(leaves[0].at, 6300u);
    // Each miss is logged, then the loss.
    std::size_t misses = 0;
    std::size_t losses = 0;
    for (const auto &line : a.rig.log.Take()) {
        misses += line.text.find("didn't respond to a mak request") != std::string::npos;
        losses += line.text.find("did not respond to the mak cycle") != std::string::npos;
    }
    EXPECT_EQ(misses, 5u);
    EXPECT_EQ(losses, 1u);
}

TEST_F(SdtConnectedTest, SilentLeaderExpiresTheChannel)
{
    // A stays silent towards B: nothing A sends arrives. B gives up
    // A's channel at its expiry (5 s after the last wrapper).
    b.deaf = true;
    a.deaf = true;
    RunFor(5100);
    const auto events = b.notify.Take();
    EXPECT_NE(std::find(events.begin(), events.end(), "ChannelExpired"), events.end());
    std::vector<Seen> leaving;
    for (const Seen &s : Take(SDT_LEAVING, false)) {
        if (s.from == 'B')
            leaving.push_back(s);
    }
    ASSERT_EQ(leaving.size(), 1u);
    EXPECT_EQ(leaving[0].reply.code, 7);
    EXPECT_GE(leaving[0].at, 4900u);
}

TEST_F(SdtConnectedTest, MemberDisconnectingIsReportedOnce)
{
    // B's side of the session: A as B knows it leads it.
    const CSDTSessionID asMember(b.peer, SdtRig::kInterface, 1, session.GetSessionNumber());
    ASSERT_TRUE(b.rig.sdt.IsMember(b.self, asMember));
    a.rig.log.Take();
    b.rig.sdt.Disconnect(b.self, asMember, 3);
    Settle();
    // The leader logs the departure once, with the member's address.
    CIPAddr addressOfB;
    ASSERT_TRUE(b.rig.sockets.GetSocketAddress(b.rig.standard, addressOfB));
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "Member 0x%x (%s) disconnecting from cid 0x%x's session %d with reason 0x%x", a.peer,
                  addressOfB.ToText(true, false).c_str(), a.self, session.GetSessionNumber(), 3);
    std::vector<stacktest::RecordingLog::Line> disconnectingLines;
    for (const auto &line : a.rig.log.Take()) {
        if (line.text.find("disconnecting from") != std::string::npos)
            disconnectingLines.push_back(line);
    }
    EXPECT_EQ(disconnectingLines, (std::vector<stacktest::RecordingLog::Line>{{7, 3, 4, 1, expected}}));
    EXPECT_FALSE(b.rig.sdt.IsMember(b.self, asMember));
    // DISCONNECTING (3) and then LEAVING (3): one MemberLeft.
    const auto disconnecting = Take(SDT_DISCONNECTING, true);
    ASSERT_EQ(disconnecting.size(), 1u) << Trace(seen);
    EXPECT_EQ(disconnecting[0].pdu.reason, 3);
    EXPECT_EQ(disconnecting[0].association, session.GetSessionNumber());
    const auto leaving = Take(SDT_LEAVING, false);
    ASSERT_FALSE(leaving.empty());
    EXPECT_EQ(leaving[0].from, 'B');
    EXPECT_EQ(leaving[0].reply.code, 3);
    EXPECT_EQ(a.notify.Take(), std::vector<std::string>{"MemberLeft"});
    // A second Disconnect finds nothing to do.
    seen.clear();
    b.rig.sdt.Disconnect(b.self, asMember, 3);
    Settle();
    EXPECT_TRUE(seen.empty()) << Trace(seen);
}

TEST_F(SdtConnectedTest, LeaderRemovingTheMemberDisconnectsAndLeaves)
{
    a.rig.sdt.RemoveMember(a.peer, session);
    Settle();
    const auto disconnects = Take(SDT_DISCONNECT, true);
    ASSERT_EQ(disconnects.size(), 1u) << Trace(seen);
    EXPECT_EQ(disconnects[0].from, 'A');
    EXPECT_EQ(disconnects[0].pdu.protocol, 2u);
    const auto leaves = Take(SDT_LEAVE, true);
    ASSERT_FALSE(leaves.empty());
    EXPECT_EQ(leaves[0].from, 'A');
    const auto events = b.notify.Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "LeaveQueried");
    EXPECT_EQ(a.rig.sdt.GetMemberCount(session), 0);
    EXPECT_FALSE(a.rig.sdt.QueryChannelMember(a.peer, session));
    // Destroying the session sends nothing more to a member already gone.
    seen.clear();
    a.rig.sdt.DestroySession(session);
    Settle();
    EXPECT_EQ(a.rig.sdt.GetMemberCount(session), -1);
    EXPECT_TRUE(Take(SDT_LEAVE, true).empty());
}

TEST_F(SdtPairTest, SessionsListsSevenChannelsInTwoDatagrams)
{
    sdtsessparams params;
    for (int i = 0; i < 7; ++i) {
        CSDTSessionID session;
        ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, 0, 1, session, 1, nullptr, params, -1, false, 50, 25, false));
    }
    b.rig.sdt.SendGetSessions(b.peer, SdtRig::kInterface);
    Settle();
    const auto replies = Take(SDT_SESSIONS, false);
    ASSERT_EQ(replies.size(), 2u) << Trace(seen);
    EXPECT_EQ(replies[0].from, 'A');
    // Each owner block with an IPv4 destination and one identifier is 24
    // bytes: 5 blocks, then 2.
    EXPECT_EQ(replies[0].datagramSize, 41u + 5 * 24);
    EXPECT_EQ(replies[1].datagramSize, 41u + 2 * 24);
    // Each block raises its identifier (2) and the extra 1.
    const auto events = b.notify.Take();
    EXPECT_EQ(events.size(), 14u);
}


// Faults both ways: data and repairs to B, ACKs and NAKs to A, and the
// same on B's reciprocal channel. Paced so the back buffer stays well
// below its cap.
class SdtFaultTest : public SdtConnectedTest
{
protected:
    void Run(std::initializer_list<std::uint32_t> seeds, std::uint16_t kCount);
};

TEST_F(SdtFaultTest, ReliableDataSurvivesDropsDuplicatesAndReordering)
{
    Run({1u, 2u, 3u}, 1000);
}

// Sequence numbers that pass 2^32 on the way.
class SdtWrapFaultTest : public SdtFaultTest
{
protected:
    void BeforeSession() override
    {
        a.rig.sdt.SetFirstSequenceForTesting(0xFFFFFFFFu - 19u);
        b.rig.sdt.SetFirstSequenceForTesting(0xFFFFFFFFu - 19u);
    }
};

TEST_F(SdtWrapFaultTest, SequenceNumbersWrapUnderFaults)
{
    Run({4u}, 300);
}

void SdtFaultTest::Run(std::initializer_list<std::uint32_t> seeds, std::uint16_t kCount)
{
    for (const std::uint32_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 toA(seed);
        std::mt19937 toB(seed * 7919u);
        for (Side *side : {&a, &b}) {
            side->dropOdds = 0.05;
            side->duplicateOdds = 0.05;
            side->reorderOdds = 0.05;
        }
        a.faults = &toA;
        b.faults = &toB;
        const std::size_t before = tags.Counters().size();
        const std::size_t beforeAtA = tagsAtA.Counters().size();
        const CSDTSessionID asMember(b.peer, SdtRig::kInterface, 1, session.GetSessionNumber());
        std::mt19937 sizes(seed);
        std::vector<std::uint8_t> data(1400);
        for (std::uint16_t n = 0; n < kCount; ++n) {
            const std::size_t size = 2 + sizes() % 1399;
            data[size - 2] = static_cast<std::uint8_t>(n >> 8);
            data[size - 1] = static_cast<std::uint8_t>(n);
            ASSERT_TRUE(a.rig.sdt.SendData(a.self, session, sdt::kNoComponent, data.data(),
                                           static_cast<std::uint16_t>(size), true, true, false));
            // B answers on its reciprocal channel, to the leader.
            ASSERT_TRUE(b.rig.sdt.SendData(b.self, asMember, sdt::kNoComponent, data.data(),
                                           static_cast<std::uint16_t>(size), true, true, false));
            Settle();
            if (n % 4 == 3)
                RunFor(100);
            ASSERT_LT(a.rig.sdt.GetBackBufferCount(session), 200);
        }
        a.faults = nullptr;
        b.faults = nullptr;
        // Longer than a slow MAK round (4 s): a member whose own channel
        // had a gap is asked at that pace.
        RunFor(5000);
        for (const auto &got : {std::make_pair(tags.Counters(), before),
                                std::make_pair(tagsAtA.Counters(), beforeAtA)}) {
            ASSERT_EQ(got.first.size() - got.second, kCount);
            for (std::uint16_t n = 0; n < kCount; ++n)
                ASSERT_EQ(got.first[got.second + n], n);
        }
        // The faults were met: gaps were asked for and repaired.
        EXPECT_GT(Take(SDT_NAK, false).size(), 10u);
        seen.clear();
        const auto events = b.notify.Take();
        EXPECT_EQ(std::count(events.begin(), events.end(), "LostSequence"), 0);
        EXPECT_TRUE(a.notify.Take().empty());
        // Everything was acknowledged after a quiet round.
        EXPECT_EQ(a.rig.sdt.GetBackBufferCount(session), 0);
    }
}

TEST_F(SdtPairTest, UnansweredReciprocalJoinIsRefusedAndClosed)
{
    // B's JOIN for its reciprocal channel never reaches A. A long expiry
    // keeps A waiting for B's first ACK beyond B's JOIN retries.
    a.drop = [](const Bytes &d) { return d.size() > 40 && d[40] == SDT_JOIN; };
    CSDTSessionID session;
    sdtsessparams params;
    params.expiry = 9;
    ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, 0, 1, session, 1, nullptr, params, -1, false, 50, 25, false));
    ASSERT_TRUE(a.rig.sdt.AddMember(a.peer, session));
    Settle();
    RunFor(1500);
    std::vector<std::uint32_t> times;
    for (const Seen &s : Take(SDT_JOIN, false)) {
        if (s.from == 'B')
            times.push_back(s.at);
    }
    EXPECT_EQ(times, (std::vector<std::uint32_t>{0, 200, 600})) << Trace(seen);
    const auto refusals = Take(SDT_JOIN_REFUSE, false);
    ASSERT_EQ(refusals.size(), 1u) << Trace(seen);
    EXPECT_EQ(refusals[0].from, 'B');
    EXPECT_EQ(refusals[0].at, 1400u);
    EXPECT_EQ(refusals[0].reply.code, 6);
    EXPECT_EQ(refusals[0].reply.channel, session.GetSessionNumber());
    EXPECT_EQ(b.notify.Take(), (std::vector<std::string>{"JoinRequest", "MemberChannelClosed"}));
    EXPECT_TRUE(Take(SDT_LEAVING, false).empty());
    // A takes the refusal as the failure of B's join.
    EXPECT_EQ(a.notify.Failures(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{42, 6}}));
}

TEST_F(SdtConnectedTest, DestroyingTheLeaderEndsItsSessions)
{
    a.rig.sdt.DestroyComponent(a.self, -1, sdt::kAllProtocolIndexes, false);
    Settle();
    const auto disconnects = Take(SDT_DISCONNECT, true);
    ASSERT_EQ(disconnects.size(), 1u) << Trace(seen);
    EXPECT_EQ(disconnects[0].from, 'A');
    EXPECT_FALSE(Take(SDT_LEAVE, true).empty());
    const auto events = b.notify.Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "LeaveQueried");
    EXPECT_EQ(a.rig.sdt.GetMemberCount(session), -1);
}

TEST_F(SdtConnectedTest, ShutdownEndsSessionsWithoutEvents)
{
    a.rig.sdt.Shutdown();
    EXPECT_TRUE(a.notify.Take().empty());
    Settle();
    // B still hears the leader go.
    EXPECT_EQ(Take(SDT_DISCONNECT, true).size(), 1u) << Trace(seen);
    const auto events = b.notify.Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "LeaveQueried");
}

TEST_F(SdtPairTest, JoinAcceptedWithoutFirstAckFailsAfterTheAckWait)
{
    // B's ACKs never reach A: A waits expiry x 200 ms (160 ms below 2 s)
    // after the JOIN_ACCEPT, then gives B up.
    struct Row
    {
        std::uint8_t expiry;
        std::uint32_t failsAt; // ms after the JOIN_ACCEPT, on the 100 ms ticks
    };
    a.drop = [](const Bytes &d) {
        std::vector<Seen> pdus;
        Decoder decoder(pdus, 'B', 0, CIPAddr(), d.size());
        rootlayer::WalkDatagram(d.data(), d.size(), decoder);
        return std::any_of(pdus.begin(), pdus.end(), [](const Seen &s) { return s.vector == SDT_ACK; });
    };
    for (const Row row : {Row{5, 1000}, Row{1, 200}}) {
        SCOPED_TRACE("expiry " + std::to_string(row.expiry));
        seen.clear();
        const std::size_t failedBefore = a.notify.Failures().size();
        const std::uint32_t start = Now();
        CSDTSessionID session;
        sdtsessparams params;
        params.expiry = row.expiry;
        ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, 0, 1, session, 1, nullptr, params, -1, false, 50, 25, false));
        ASSERT_TRUE(a.rig.sdt.AddMember(a.peer, session));
        Settle();
        RunFor(1200);
        const auto failures = a.notify.Failures();
        ASSERT_EQ(failures.size(), failedBefore + 1) << Trace(seen);
        EXPECT_EQ(failures.back(), (std::pair<std::uint32_t, std::uint32_t>{42, 1}));
        std::vector<Seen> leaves;
        for (const Seen &s : Take(SDT_LEAVE, true)) {
            if (s.from == 'A')
                leaves.push_back(s);
        }
        ASSERT_FALSE(leaves.empty());
        EXPECT_EQ(leaves[0].at - start, row.failsAt);
    }
}

TEST_F(SdtConnectedTest, QuietChannelAsksForAcksOnTheMakRule)
{
    RunFor(3000);
    std::vector<Seen> heartbeats;
    for (const Seen &s : Take(SDT_UNREL_WRAP, false)) {
        if (s.from == 'A' && s.datagramSize == 61)
            heartbeats.push_back(s);
    }
    ASSERT_GE(heartbeats.size(), 2u) << Trace(seen);
    for (const Seen &h : heartbeats) {
        EXPECT_EQ(h.header.firstMak, 1);
        EXPECT_EQ(h.header.lastMak, 1);
    }
    EXPECT_EQ(heartbeats[1].at - heartbeats[0].at, 1000u);
    // B answered each, so B stays.
    EXPECT_TRUE(a.notify.Take().empty());
}

TEST_F(SdtConnectedTest, MemberThatStoppedAckingIsLost)
{
    const CSDTSessionID asMember(b.peer, SdtRig::kInterface, 1, session.GetSessionNumber());
    b.rig.sdt.StopAcking(b.self, asMember);
    RunFor(7000);
    EXPECT_EQ(a.notify.Take(), std::vector<std::string>{"MemberLost"}) << Trace(seen);
}

TEST_F(SdtConnectedTest, MemberSeesTheChannelParametersItJoinedWith)
{
    const CSDTSessionID asMember(b.peer, SdtRig::kInterface, 1, session.GetSessionNumber());
    sdtsessparams params;
    params.expiry = 0;
    ASSERT_TRUE(b.rig.sdt.GetMemberChannelParams(b.self, asMember, params));
    EXPECT_EQ(params, sdtsessparams());
    EXPECT_FALSE(b.rig.sdt.GetMemberChannelParams(b.peer, asMember, params));
}

TEST_F(SdtConnectedTest, ClearBackBufferDropsWhatIsKept)
{
    // Nothing reaches B, so nothing is acknowledged and all is kept (with
    // the CONNECT's wrapper, not yet asked about).
    b.deaf = true;
    for (std::uint8_t tag = 1; tag <= 3; ++tag)
        ASSERT_TRUE(SendTagged(tag));
    Settle();
    EXPECT_EQ(a.rig.sdt.GetBackBufferCount(session), 4);
    a.rig.sdt.ClearBackBuffer(session);
    EXPECT_EQ(a.rig.sdt.GetBackBufferCount(session), 0);
}

} // namespace
