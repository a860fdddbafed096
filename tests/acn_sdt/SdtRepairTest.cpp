// Repairing a gap on a channel: how often a member asks again, when it gives
// up, when another member's NAK makes it hold back, and how the leader's
// MAK cycle treats a member whose own channel it is repairing.

#include "acn/sdt/CSendChannel.h"
#include "tests/acn_sdt/SdtPairFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

using namespace sdtpair;

class SdtRepairTest : public SdtConnectedTest
{
protected:
    // The reliable number of each tagged wrapper A sent, by tag (seen before
    // any drop).
    std::uint32_t ReliableOfTag(std::uint8_t tag) const
    {
        for (const Seen &s : seen) {
            if (s.from == 'A' && s.vector == SDT_REL_WRAP && s.lastByte == tag)
                return s.header.reliableSeq;
        }
        ADD_FAILURE() << "no wrapper tagged " << int(tag);
        return 0;
    }

    std::vector<std::uint32_t> TimesOf(std::uint8_t vector, bool wrapped, char from)
    {
        std::vector<std::uint32_t> out;
        for (const Seen &s : Take(vector, wrapped)) {
            if (s.from == from)
                out.push_back(s.at);
        }
        return out;
    }

    // The elapsed times of A's "didn't respond to a mak request" lines.
    std::vector<int> MissedMakTimes()
    {
        std::vector<int> out;
        const std::string marker = "didn't respond to a mak request for ";
        for (const auto &line : a.rig.log.Take()) {
            const auto at = line.text.find(marker);
            if (at != std::string::npos)
                out.push_back(std::atoi(line.text.c_str() + at + marker.size()));
        }
        return out;
    }

    bool SendTaggedFromB(std::uint8_t tag)
    {
        const std::uint8_t dmp[] = {0x70, 0x05, 0x02, 0x00, tag};
        return b.rig.sdt.SendData(b.self, AsMember(), sdt::kNoComponent, dmp, sizeof dmp, true, true, false);
    }

    CSDTSessionID AsMember() const
    {
        return CSDTSessionID(b.peer, SdtRig::kInterface, 1, session.GetSessionNumber());
    }
};

TEST_F(SdtRepairTest, UnrepairedGapIsAskedForTenTimesThenLost)
{
    // Wrapper 2 never reaches B, neither first nor as a repair.
    b.drop = [](const Bytes &d) { return IsWrapperTagged(d, 2); };
    const std::uint32_t start = Now();
    for (std::uint8_t tag = 1; tag <= 3; ++tag) {
        ASSERT_TRUE(SendTagged(tag));
        Settle();
    }
    RunFor(6500);

    // The first NAK goes at the first tick after the holdoff (at most
    // 20 ms), then one every tenth of the 5 s expiry.
    const auto naks = TimesOf(SDT_NAK, false, 'B');
    ASSERT_EQ(naks.size(), 10u) << Trace(seen);
    EXPECT_EQ(naks[0] - start, 100u);
    for (std::size_t i = 1; i < naks.size(); ++i)
        EXPECT_EQ(naks[i] - naks[i - 1], 500u) << "NAK " << i;
    EXPECT_EQ(tags.Tags(), std::vector<std::uint8_t>{1});

    // At the timer's next expiry the sequence is lost, once, with cause 1:
    // B leaves A's channel with LEAVING (8) and removes A from its own
    // channel with LEAVE.
    EXPECT_EQ(b.notify.LostSequences(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{b.self, 1}}));
    std::vector<Seen> leaving;
    for (const Seen &s : Take(SDT_LEAVING, false)) {
        if (s.from == 'B')
            leaving.push_back(s);
    }
    ASSERT_EQ(leaving.size(), 1u) << Trace(seen);
    EXPECT_EQ(leaving[0].reply.code, 8);
    EXPECT_EQ(leaving[0].at - naks[0], 5000u);
    const auto leaves = TimesOf(SDT_LEAVE, true, 'B');
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0], leaving[0].at);
    EXPECT_EQ(a.notify.Take(), std::vector<std::string>{"MemberLeft"});
}

TEST_F(SdtRepairTest, AnotherMembersNakHoldsOursBackForOneRound)
{
    // A third component, known to B, is another member of A's channel.
    const CID other = sdttest::CidFrom(0xC0);
    b.rig.discovery.AddRemote(other);
    struct Row
    {
        const char *name;
        bool heard; // another member's NAK arrives before B's own is due
        std::int32_t from; // its range, relative to the missing number
        std::int32_t to;
        std::uint32_t nakAfter; // ms from the gap to B's NAK
    };
    const Row rows[] = {
        {"no other NAK", false, 0, 0, 100},
        {"other NAK covers the gap", true, -1, 0, 600},
        {"other NAK for later wrappers", true, 3, 4, 100},
    };
    std::uint8_t tag = 1;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint8_t missing = static_cast<std::uint8_t>(tag + 1);
        b.drop = DropFirstTagged(missing);
        seen.clear();
        const std::uint32_t start = Now();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(SendTagged(tag++));
            Settle();
        }
        if (row.heard) {
            sdtwire::Nak nak;
            nak.leader = kCidA;
            nak.channel = session.GetSessionNumber();
            nak.memberId = 7;
            nak.firstMissed = ReliableOfTag(missing) + static_cast<std::uint32_t>(row.from);
            nak.lastMissed = ReliableOfTag(missing) + static_cast<std::uint32_t>(row.to);
            nak.reliableSeq = nak.firstMissed - 1;
            const Bytes datagram = RootDatagram(other, [&](CWireWriter &w) { sdtwire::WriteNak(w, nak); });
            ASSERT_TRUE(b.rig.Inject(datagram, sdttest::Ipv4(0, "127.0.0.9", 5568)));
            ASSERT_TRUE(b.rig.WaitBuffersBack());
        }
        RunFor(1000);
        const auto naks = TimesOf(SDT_NAK, false, 'B');
        ASSERT_EQ(naks.size(), 1u) << Trace(seen);
        EXPECT_EQ(naks[0] - start, row.nakAfter);
        EXPECT_EQ(tags.Tags().back(), static_cast<std::uint8_t>(tag - 1));
    }
    EXPECT_EQ(tags.Tags().size(), 9u);
    EXPECT_TRUE(b.notify.LostSequences().empty());
}

TEST_F(SdtRepairTest, HoldIsCappedAndNakRangeLimited)
{
    // Receive channels are made with an out-of-sequence limit of 50 and a
    // NAK range of 25. B holds at most 50 wrappers behind a gap (the one
    // beyond is asked for again later) and asks for at most 25 at a time;
    // in the end everything arrives once and in order.
    struct Row
    {
        const char *name;
        std::uint8_t firstDropped;
        std::uint8_t lastDropped;
        std::uint8_t lastSent;
        std::uint32_t firstNakSize;
        bool lastAskedFor; // the last wrapper was not held
    };
    const Row rows[] = {
        {"one missing, 51 behind it", 2, 2, 53, 1, true},
        {"40 missing", 2, 41, 43, 25, false},
    };
    std::uint8_t base = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        seen.clear();
        const std::uint8_t first = static_cast<std::uint8_t>(base + row.firstDropped);
        const std::uint8_t last = static_cast<std::uint8_t>(base + row.lastDropped);
        b.drop = [dropped = std::set<std::uint8_t>(), first, last](const Bytes &d) mutable {
            if (d.size() <= 61 || d[40] != SDT_REL_WRAP || d.back() < first || d.back() > last ||
                dropped.count(d.back()) != 0)
                return false;
            dropped.insert(d.back());
            return true;
        };
        const std::size_t before = tags.Tags().size();
        for (std::uint8_t tag = 1; tag <= row.lastSent; ++tag)
            ASSERT_TRUE(SendTagged(static_cast<std::uint8_t>(base + tag)));
        Settle();
        EXPECT_EQ(tags.Tags().size(), before + 1);
        RunFor(3000);
        const auto naks = Take(SDT_NAK, false);
        ASSERT_FALSE(naks.empty()) << Trace(seen);
        EXPECT_EQ(naks[0].nak.firstMissed, ReliableOfTag(first));
        EXPECT_EQ(naks[0].nak.lastMissed - naks[0].nak.firstMissed + 1, row.firstNakSize);
        const std::uint32_t lastNumber = ReliableOfTag(static_cast<std::uint8_t>(base + row.lastSent));
        EXPECT_EQ(std::any_of(naks.begin(), naks.end(), [&](const Seen &s) { return s.nak.firstMissed == lastNumber; }),
                  row.lastAskedFor);
        std::vector<std::uint8_t> expected;
        for (std::uint8_t tag = 1; tag <= row.lastSent; ++tag)
            expected.push_back(static_cast<std::uint8_t>(base + tag));
        const std::vector<std::uint8_t> got = tags.Tags();
        EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + static_cast<std::ptrdiff_t>(before), got.end()), expected);
        base = static_cast<std::uint8_t>(base + row.lastSent);
    }
    EXPECT_TRUE(b.notify.LostSequences().empty());
}

TEST_F(SdtRepairTest, NakOutboundSendsEachNakToTheGroupToo)
{
    sdtsessparams params;
    params.nakOutbound = 1;
    CSDTSessionID outbound;
    ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, 0, 2, outbound, 1, nullptr, params, -1, false, 50, 25, false));
    IntroduceForIndexTwo(a, b);
    ASSERT_TRUE(a.rig.sdt.AddMember(a.peer, outbound));
    Settle();
    RunFor(300);
    seen.clear();
    b.drop = DropFirstTagged(2);
    for (std::uint8_t tag = 1; tag <= 3; ++tag) {
        const std::uint8_t data[] = {0x70, 0x05, 0x02, 0x00, tag};
        ASSERT_TRUE(a.rig.sdt.SendData(a.self, outbound, sdt::kNoComponent, data, sizeof data, true, true, false));
        Settle();
    }
    RunFor(1000);
    // One round: the same NAK to the leader and to the channel's group.
    const auto naks = Take(SDT_NAK, false);
    ASSERT_EQ(naks.size(), 2u) << Trace(seen);
    EXPECT_EQ(naks[0].at, naks[1].at);
    EXPECT_EQ(naks[0].nak.firstMissed, naks[1].nak.firstMissed);
    EXPECT_EQ(naks[0].nak.lastMissed, naks[1].nak.lastMissed);
    CIPAddr leader;
    ASSERT_TRUE(a.rig.sockets.GetSocketAddress(a.rig.standard, leader));
    EXPECT_EQ(naks[0].destination.GetIPv4(), leader.GetIPv4());
    EXPECT_EQ(naks[0].destination.GetPort(), leader.GetPort());
    EXPECT_TRUE(naks[1].destination.IsMulticast());
}

TEST_F(SdtRepairTest, LeaderActsOnlyOnTheHoldersNakAndNeverTrimsAheadOfWhatItSent)
{
    const CID stranger = sdttest::CidFrom(0xC0);
    a.rig.discovery.AddRemote(stranger);
    for (std::uint8_t tag = 1; tag <= 3; ++tag)
        ASSERT_TRUE(SendTagged(tag));
    Settle();
    const std::uint32_t first = ReliableOfTag(1);
    const std::uint32_t last = ReliableOfTag(3);
    CIPAddr fromB;
    ASSERT_TRUE(b.rig.sockets.GetSocketAddress(b.rig.standard, fromB));
    struct Row
    {
        const char *name;
        CID sender;
        std::uint32_t ahead; // added to the NAK's last reliable number
        std::size_t resent;
    };
    const Row rows[] = {
        {"another component naming B's member ID", stranger, 0, 0},
        {"B itself", kCidB, 0, 3},
        {"B, claiming numbers not yet sent", kCidB, 1000, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        seen.clear();
        sdtwire::Nak nak;
        nak.leader = kCidA;
        nak.channel = session.GetSessionNumber();
        nak.memberId = 1;
        nak.reliableSeq = last + row.ahead;
        nak.firstMissed = first;
        nak.lastMissed = last;
        a.rig.Inject(RootDatagram(row.sender, [&](CWireWriter &w) { sdtwire::WriteNak(w, nak); }), fromB);
        ASSERT_TRUE(a.rig.WaitBuffersBack());
        b.deaf = true;
        Settle();
        b.deaf = false;
        // The third row's resends are blocked for 3 x holdoff after the
        // second's; what counts there is the trimming below.
        if (row.ahead == 0) {
            EXPECT_EQ(TimesOf(SDT_REL_WRAP, false, 'A').size(), row.resent);
        }
        RunFor(100);
    }
    // The forged number was taken as no more than what A had sent: wrappers
    // sent after it stay kept until B really acknowledges them.
    b.deaf = true;
    for (std::uint8_t tag = 4; tag <= 6; ++tag)
        ASSERT_TRUE(SendTagged(tag));
    Settle();
    RunFor(300);
    EXPECT_EQ(a.rig.sdt.GetBackBufferCount(session), 3);
}

TEST_F(SdtRepairTest, ResentWrapperIsTheKeptOriginalAtMostOncePerThreeHoldoffs)
{
    std::vector<Bytes> copies; // every datagram tagged 2 that was sent to B
    b.drop = [&copies](const Bytes &d) {
        if (!IsWrapperTagged(d, 2))
            return false;
        copies.push_back(d);
        return copies.size() == 1;
    };
    for (std::uint8_t tag = 1; tag <= 3; ++tag) {
        ASSERT_TRUE(SendTagged(tag));
        Settle();
    }
    RunFor(100);
    EXPECT_EQ(tags.Tags(), (std::vector<std::uint8_t>{1, 2, 3}));
    ASSERT_EQ(copies.size(), 2u) << Trace(seen);
    // Byte for byte the original, but for the oldest-available field
    // (bytes 51 to 54) and the MAK range, which a resend does not carry.
    const Bytes &original = copies[0];
    const Bytes &resent = copies[1];
    ASSERT_EQ(resent.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
        if (i < 51 || i > 58) {
            EXPECT_EQ(resent[i], original[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(Bytes(resent.begin() + 55, resent.begin() + 59), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

    // Once three holdoffs (6 ms) have passed since that resend, two NAKs
    // for it at once bring one more; a third at once nothing; one after
    // another 6 ms again one.
    sdtwire::Nak nak;
    nak.leader = kCidA;
    nak.channel = session.GetSessionNumber();
    nak.memberId = 1;
    nak.firstMissed = ReliableOfTag(2);
    nak.lastMissed = nak.firstMissed;
    nak.reliableSeq = nak.firstMissed - 1;
    const Bytes datagram = RootDatagram(kCidB, [&](CWireWriter &w) { sdtwire::WriteNak(w, nak); });
    CIPAddr fromB;
    ASSERT_TRUE(b.rig.sockets.GetSocketAddress(b.rig.standard, fromB));
    struct Step
    {
        std::uint32_t advanceMs;
        int naks;
        std::size_t copiesAfter;
    };
    for (const Step step : {Step{6, 2, 3}, Step{0, 1, 3}, Step{6, 1, 4}}) {
        m_clock.advance(std::chrono::milliseconds(step.advanceMs));
        for (int i = 0; i < step.naks; ++i) {
            ASSERT_TRUE(a.rig.Inject(datagram, fromB));
            ASSERT_TRUE(a.rig.WaitBuffersBack());
        }
        Settle();
        EXPECT_EQ(copies.size(), step.copiesAfter) << "after " << step.advanceMs << " ms";
    }
    EXPECT_EQ(tags.Tags().size(), 3u);
}

TEST_F(SdtRepairTest, SequenceChecksOnWrappersFromTheLeader)
{
    ASSERT_TRUE(SendTagged(1));
    Settle();
    sdtwire::WrapperHeader last;
    for (const Seen &s : seen) {
        if (s.from == 'A' && (s.vector == SDT_REL_WRAP || s.vector == SDT_UNREL_WRAP) &&
            s.header.channel == session.GetSessionNumber())
            last = s.header;
    }
    ASSERT_NE(last.channel, 0) << Trace(seen);
    // Forged wrappers from A, each with one DMP block tagged; in order, as
    // each row leaves the channel.
    struct Row
    {
        const char *name;
        bool reliable;
        std::uint32_t totalAhead;
        std::uint32_t reliableAhead;
        bool delivered;
    };
    const Row rows[] = {
        {"reliable with the last total again", true, 0, 1, false},
        {"unreliable after a gap in totals, nothing reliable missing", false, 3, 0, true},
        {"unreliable with the same total again", false, 3, 0, false},
        {"reliable, the next number", true, 4, 1, true},
    };
    std::uint8_t tag = 0x40;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sdtwire::WrapperHeader header = last;
        header.totalSeq += row.totalAhead;
        header.reliableSeq += row.reliableAhead;
        header.firstMak = sdtwire::kNoMak;
        header.lastMak = sdtwire::kNoMak;
        const std::size_t before = tags.Tags().size();
        const std::uint8_t rowTag = ++tag;
        InjectInto(b, a, RootDatagram(kCidA, [&](CWireWriter &w) {
            WriteWrapperWithBlock(
                w, header, sdtwire::kMemberAll, sdt::kProtocolIdentifiers[1],
                [rowTag](CWireWriter &block) {
                    const std::uint8_t dmp[] = {0x70, 0x05, 0x02, 0x00, rowTag};
                    block.Bytes(dmp, sizeof dmp);
                },
                row.reliable);
        }));
        Settle();
        const std::vector<std::uint8_t> got = tags.Tags();
        ASSERT_EQ(got.size(), before + (row.delivered ? 1 : 0));
        if (row.delivered) {
            EXPECT_EQ(got.back(), rowTag);
        }
    }
    EXPECT_TRUE(TimesOf(SDT_NAK, false, 'B').empty());
}

TEST_F(SdtRepairTest, BackBufferLimitHoldsTheSenderAndSaysWhatIsKept)
{
    // A member that acknowledges nothing holds the sender once the flow
    // window (the back-buffer limit, or less) waits for acknowledgement:
    // every wrapper it still needs stays kept, later sends wait (refused
    // once four buffers' worth waits), and the oldest-available field says
    // what is kept; a NAK for everything sent gets what is kept (at most
    // the NAK range, 25), or a heartbeat when nothing is.
    struct Row
    {
        const char *name;
        std::int32_t limit;
        int sends;
        std::int32_t kept; // the flow window
        int held;
        std::size_t resent;
    };
    const std::int32_t window = static_cast<std::int32_t>(CSendChannel::kFlowWindow);
    const Row rows[] = {
        {"no limit given: 1024, held at the flow window", -1, 5200, window, 4 * 1024, 25},
        {"a limit below the flow window holds there", 40, 300, 40, 4 * 40, 25},
        {"limit 0", 0, 3, 0, 3, 0},
    };
    CIPAddr fromB;
    ASSERT_TRUE(b.rig.sockets.GetSocketAddress(b.rig.standard, fromB));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sdtsessparams params;
        CSDTSessionID limited;
        ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, 0, 2, limited, 1, nullptr, params, row.limit, false, 50, 25,
                                            false));
        IntroduceForIndexTwo(a, b);
        ASSERT_TRUE(a.rig.sdt.AddMember(a.peer, limited));
        Settle();
        RunFor(300);
        ASSERT_TRUE(a.rig.sdt.IsMember(a.peer, limited)) << Trace(seen);
        const std::int32_t keptBefore = a.rig.sdt.GetBackBufferCount(limited);
        b.deaf = true;
        seen.clear();
        // What fills the window goes out, four buffers' worth waits, the
        // rest is refused.
        const int onWire = row.kept == 0 ? row.sends : row.kept - keptBefore;
        const int taken = onWire + row.held;
        const std::uint8_t data[] = {0x70, 0x05, 0x02, 0x00, 0x01};
        for (int n = 0; n < row.sends; ++n)
            ASSERT_EQ(a.rig.sdt.SendData(a.self, limited, sdt::kNoComponent, data, sizeof data, true, true, false),
                      n < taken)
                << "send " << n;
        Settle();
        EXPECT_EQ(a.rig.sdt.GetBackBufferCount(limited), row.kept);
        std::vector<sdtwire::WrapperHeader> sent;
        for (const Seen &s : Take(SDT_REL_WRAP, false)) {
            if (s.from == 'A' && s.header.channel == limited.GetSessionNumber())
                sent.push_back(s.header);
        }
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(onWire));
        const std::uint32_t current = sent.back().reliableSeq;
        const std::uint32_t oldestKept = current - static_cast<std::uint32_t>(row.kept) + 1;
        // Each wrapper names the front of the back buffer as it was built,
        // before the wrapper itself went in; with nothing kept, itself.
        EXPECT_EQ(sent.back().oldestAvailable, row.kept == 0 ? current : oldestKept);

        seen.clear();
        sdtwire::Nak nak;
        nak.leader = kCidA;
        nak.channel = limited.GetSessionNumber();
        nak.memberId = 1;
        nak.firstMissed = sent.front().reliableSeq;
        nak.lastMissed = current;
        nak.reliableSeq = nak.firstMissed - 1;
        ASSERT_TRUE(a.rig.Inject(RootDatagram(kCidB, [&](CWireWriter &w) { sdtwire::WriteNak(w, nak); }), fromB));
        ASSERT_TRUE(a.rig.WaitBuffersBack());
        Settle();
        std::vector<Seen> resent;
        std::vector<Seen> heartbeats;
        for (const Seen &s : seen) {
            if (s.from != 'A' || s.wrapped || s.header.channel != limited.GetSessionNumber())
                continue;
            // Later numbers are held sends the NAK's acknowledgement let go.
            if (s.vector == SDT_REL_WRAP && static_cast<std::int32_t>(s.header.reliableSeq - current) <= 0)
                resent.push_back(s);
            // A heartbeat asking for ACK with threshold 1 is the held
            // sends' ask, no answer to the NAK.
            else if (s.vector == SDT_UNREL_WRAP && s.header.makThreshold != 1)
                heartbeats.push_back(s);
        }
        ASSERT_EQ(resent.size(), row.resent) << Trace(seen);
        if (!resent.empty()) {
            EXPECT_EQ(resent.front().header.reliableSeq, sent.front().reliableSeq);
            EXPECT_EQ(resent.front().header.oldestAvailable, oldestKept);
            EXPECT_TRUE(heartbeats.empty());
        } else {
            ASSERT_EQ(heartbeats.size(), 1u) << Trace(seen);
            EXPECT_EQ(heartbeats[0].datagramSize, 61u);
            EXPECT_EQ(heartbeats[0].header.oldestAvailable, current);
            EXPECT_EQ(heartbeats[0].header.reliableSeq, current);
        }
        b.deaf = false;
        a.rig.sdt.DestroySession(limited);
        Settle();
    }
}

TEST_F(SdtRepairTest, HeldSendsGoOnAsTheMemberAnswersWithoutWaitingForATick)
{
    // A burst far past what may wait for acknowledgement: the leader holds
    // the rest and asks the member, whose answers let it go. No tick runs,
    // so a member asked in a way that lets it keep its ACK for its own
    // next packet would leave the burst standing.
    const int sends = 1500;
    for (int n = 0; n < sends; ++n)
        ASSERT_TRUE(SendTagged(static_cast<std::uint8_t>(n))) << "send " << n;
    Settle();
    ASSERT_EQ(tags.Tags().size(), static_cast<std::size_t>(sends)) << Trace(seen);
    for (int n = 0; n < sends; ++n)
        ASSERT_EQ(tags.Tags()[static_cast<std::size_t>(n)], static_cast<std::uint8_t>(n)) << "event " << n;
    // The member was asked at the edge of the window, not for every wrapper.
    std::size_t acks = 0;
    for (const Seen &s : Take(SDT_ACK, true))
        acks += s.from == 'B';
    EXPECT_LT(acks, static_cast<std::size_t>(sends) / 4) << Trace(seen);
}

TEST_F(SdtRepairTest, AnAskForHeldSendsNamesAThresholdSoTheMemberAnswersAtOnce)
{
    // A member that stops acknowledging holds the sender; when an ACK then
    // lets a few held sends go and the window fills again, the member is
    // asked again. A wrapper that names it without a threshold would let
    // it keep its ACK for its own next packet, a tick away, and the held
    // sends would stand until then.
    b.deaf = true;
    std::vector<std::uint32_t> onWire;
    for (int n = 0; n < 1200; ++n)
        ASSERT_TRUE(SendTagged(static_cast<std::uint8_t>(n))) << "send " << n;
    Settle();
    for (const Seen &s : Take(SDT_REL_WRAP, false)) {
        if (s.from == 'A' && s.header.channel == session.GetSessionNumber())
            onWire.push_back(s.header.reliableSeq);
    }
    ASSERT_FALSE(onWire.empty());
    CIPAddr fromB;
    ASSERT_TRUE(b.rig.sockets.GetSocketAddress(b.rig.standard, fromB));
    sdtwire::Nak nak;
    nak.leader = kCidA;
    nak.channel = session.GetSessionNumber();
    nak.memberId = 1;
    nak.reliableSeq = onWire.front() + 9;
    nak.firstMissed = onWire.front() + 10;
    nak.lastMissed = onWire.front() + 10;
    seen.clear();
    ASSERT_TRUE(a.rig.Inject(RootDatagram(kCidB, [&](CWireWriter &w) { sdtwire::WriteNak(w, nak); }), fromB));
    ASSERT_TRUE(a.rig.WaitBuffersBack());
    Settle();
    std::size_t asks = 0;
    for (const Seen &s : seen) {
        if (s.from != 'A' || s.wrapped || s.header.channel != session.GetSessionNumber())
            continue;
        if (s.header.firstMak == sdtwire::kNoMak || s.header.firstMak > 1 || s.header.lastMak < 1)
            continue;
        ++asks;
        EXPECT_NE(s.header.makThreshold, 0) << "wrapper " << s.header.reliableSeq << "\n" << Trace(seen);
    }
    EXPECT_GE(asks, 1u) << Trace(seen);
    b.deaf = false;
}

// B's own channel (A's reciprocal) has a gap at A, repaired after 2.5 s.
class SdtSlowMakTest : public SdtRepairTest
{
protected:
    void OpenGapAtA()
    {
        a.drop = [this](const Bytes &d) { return Now() < 2500 && IsWrapperTagged(d, 2); };
        for (std::uint8_t tag = 1; tag <= 3; ++tag) {
            ASSERT_TRUE(SendTaggedFromB(tag));
            Settle();
        }
        ASSERT_EQ(tagsAtA.Tags(), std::vector<std::uint8_t>{1});
    }
};

TEST_F(SdtSlowMakTest, MemberThatAnsweredIsNotCountedWhenItsChannelNeedsRepair)
{
    a.rig.log.Take();
    OpenGapAtA();
    const std::uint32_t gapFound = Now();
    RunFor(8000);
    EXPECT_EQ(tagsAtA.Tags(), (std::vector<std::uint8_t>{1, 2, 3}));
    // B's answers ride its own channel behind the gap and are lost to A,
    // which holds none of them against B.
    EXPECT_EQ(MissedMakTimes(), std::vector<int>{});
    EXPECT_TRUE(a.notify.Take().empty());
    EXPECT_TRUE(a.rig.sdt.IsMember(a.peer, session));
    // The slow pace from the gap on: A asks B again 4 s after finding it,
    // then every second once B's answer comes through.
    std::vector<std::uint32_t> asks;
    for (const Seen &s : Take(SDT_UNREL_WRAP, false)) {
        if (s.from == 'A' && s.header.firstMak == 1 && s.at >= gapFound)
            asks.push_back(s.at);
    }
    ASSERT_GE(asks.size(), 2u) << Trace(seen);
    EXPECT_GE(asks[0] - gapFound, 4000u) << ::testing::PrintToString(asks);
    EXPECT_EQ(asks[1] - asks[0], 1000u) << ::testing::PrintToString(asks);
}

TEST_F(SdtSlowMakTest, SilentMemberIsStillLostAtTheSlowPace)
{
    b.rig.sdt.StopAcking(b.self, AsMember());
    a.rig.log.Take();
    OpenGapAtA();
    RunFor(10000);
    EXPECT_EQ(a.notify.Take(), std::vector<std::string>{"MemberLost"}) << Trace(seen);
    // Asked at the slow pace while A repairs B's channel, uncounted, then
    // at the normal one: the loss comes at the fifth miss after that.
    EXPECT_EQ(MissedMakTimes(), (std::vector<int>{1000, 1000, 1000, 1000, 1000}));
}

// On a lossy network a busy member's own channel can be under repair at
// every round for longer than five slow rounds; its answers ride that
// channel and are lost to A behind the gaps, yet it is still there.
TEST_F(SdtSlowMakTest, MemberWhoseChannelIsUnderRepairAtEveryRoundIsNotLost)
{
    // Every other wrapper of B's is lost once for 30 s, and B sends one
    // every tick.
    std::set<std::uint8_t> lostOnce;
    a.drop = [&](const Bytes &d) {
        if (Now() >= 30000 || d.size() <= 61 || d[40] != SDT_REL_WRAP || d.back() % 2 == 0)
            return false;
        return lostOnce.insert(d.back()).second;
    };
    // A sender refused for want of room waits for A's ACKs, as a client does.
    std::vector<std::uint8_t> sent;
    for (std::uint8_t tag = 1; tag <= 250 && Now() < 30000; ++tag) {
        const std::uint8_t dmp[] = {0x70, 0x05, 0x02, 0x00, tag};
        sdt::SendResult result = sdt::SendResult::kNoRoom;
        for (int wait = 0; wait < 100 && result == sdt::SendResult::kNoRoom; ++wait) {
            result = b.rig.sdt.TrySendData(b.self, AsMember(), sdt::kNoComponent, dmp, sizeof dmp, true, true, false);
            RunFor(100);
        }
        ASSERT_EQ(result, sdt::SendResult::kTaken) << "tag " << int(tag);
        sent.push_back(tag);
    }
    RunFor(6000);

    EXPECT_TRUE(a.notify.Take().empty());
    EXPECT_TRUE(a.rig.sdt.IsMember(a.peer, session));
    EXPECT_EQ(tagsAtA.Tags(), sent);
}

// A NAK shows the member receives the channel as well as an ACK does: a
// member whose first ACK never arrived is asked for ACKs once it has NAKed.
TEST_F(SdtPairTest, NakFromAMemberWithoutFirstAckCountsAsItsAck)
{
    // B's ACKs never reach A, and A's first tagged wrapper never reaches B.
    a.drop = [](const Bytes &d) {
        std::vector<Seen> pdus;
        Decoder decoder(pdus, 'B', 0, CIPAddr(), d.size());
        rootlayer::WalkDatagram(d.data(), d.size(), decoder);
        return std::any_of(pdus.begin(), pdus.end(), [](const Seen &s) { return s.wrapped && s.vector == SDT_ACK; });
    };
    b.drop = DropFirstTagged(1);
    // A's wrappers that ask B (member ID 1) for an ACK.
    const auto asksOfB = [this] {
        std::size_t asks = 0;
        for (const Seen &s : seen) {
            const bool wrapper = !s.wrapped && (s.vector == SDT_REL_WRAP || s.vector == SDT_UNREL_WRAP);
            asks += wrapper && s.from == 'A' && s.header.firstMak <= 1 && s.header.lastMak >= 1;
        }
        seen.clear();
        return asks;
    };
    const CSDTSessionID session = LeadAndAdd();
    Settle();
    // Before B's NAK, A does not count B as joined: nobody to ask.
    a.rig.sdt.RequestAck(&a.peer, 1, session);
    Settle();
    EXPECT_EQ(asksOfB(), 0u);

    for (std::uint8_t tag = 1; tag <= 2; ++tag) {
        const std::uint8_t dmp[] = {0x70, 0x05, 0x02, 0x00, tag};
        ASSERT_TRUE(a.rig.sdt.SendData(a.self, session, sdt::kNoComponent, dmp, sizeof dmp, true, true, false));
        Settle();
    }
    // Only B's tick: A's would trim its back buffer, where no member counts
    // as joined yet, before the NAK could be answered.
    m_clock.advance(std::chrono::milliseconds(100));
    b.rig.sdt.Tick();
    Settle();
    ASSERT_FALSE(Take(SDT_NAK, false).empty()) << Trace(seen);
    seen.clear();

    a.rig.sdt.RequestAck(&a.peer, 1, session);
    Settle();
    EXPECT_EQ(asksOfB(), 1u);
}

} // namespace
