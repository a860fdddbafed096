// Several local members on one channel, and events that remove members or
// channels while SDT walks them: each must reach every member once and
// leave nothing dangling (these run under AddressSanitizer too).

#include "tests/acn_sdt/SdtPairFixture.h"

#include "acn/sdt/CPacketRef.h"
#include "acn/sdt/CSDT.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <numeric>
#include <set>

namespace {

using namespace sdtpair;

// Counts the entries of each packet and lets it go at once.
class EntryCountingProtocol : public ISDTProtocolNotify
{
public:
    explicit EntryCountingProtocol(ISDT &sdt) : m_sdt(sdt) {}
    void PacketReceived(void *, IPacketRef *packet) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_counts.push_back(packet->GetEntryCount());
            for (std::uint32_t i = 0; i < packet->GetEntryCount(); ++i)
                m_destinations.insert(packet->GetEntries()[i].destination);
        }
        if (packet->Release() <= 0)
            m_sdt.ReleasePacket(packet);
    }
    std::vector<std::uint32_t> Counts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts;
    }
    std::set<std::uint32_t> Destinations()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_destinations;
    }

private:
    ISDT &m_sdt;
    std::mutex m_mutex;
    std::vector<std::uint32_t> m_counts;
    std::set<std::uint32_t> m_destinations;
};

void WriteDmp(CWireWriter &writer)
{
    const std::uint8_t dmp[] = {0x70, 0x05, 0x02, 0x00, 0x2A};
    writer.Bytes(dmp, sizeof dmp);
}

std::vector<Seen> From(const std::vector<Seen> &seen, char side, std::uint8_t vector, bool wrapped)
{
    std::vector<Seen> out;
    for (const Seen &s : seen) {
        if (s.from == side && s.vector == vector && s.wrapped == wrapped)
            out.push_back(s);
    }
    return out;
}

std::size_t CountOf(const std::vector<std::string> &events, const std::string &name)
{
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), name));
}

class SdtMembersTest : public SdtConnectedTest
{
protected:
    struct Local
    {
        std::uint32_t atB;
        std::uint32_t atA;
    };

    // n more components of B join A's channel; B's first one, and those
    // of earlier calls, are already in.
    std::vector<Local> JoinMore(std::size_t n)
    {
        std::vector<Local> out;
        for (std::size_t i = 0; i < n; ++i) {
            const auto handles =
                AddComponent(b, a, sdttest::CidFrom(static_cast<std::uint8_t>(0x10 + m_joined + i)));
            EXPECT_NE(handles.first, sdt::kNoComponent);
            EXPECT_TRUE(a.rig.sdt.AddMember(handles.second, session));
            out.push_back({handles.first, handles.second});
        }
        m_joined += n;
        Settle();
        RunFor(300);
        EXPECT_EQ(a.rig.sdt.GetMemberCount(session), static_cast<std::int32_t>(m_joined + 1)) << Trace(seen);
        a.notify.Take();
        b.notify.Take();
        seen.clear();
        return out;
    }

    // A's last wrapper on its channel as B would have seen it.
    sdtwire::WrapperHeader LastWrapperOfA() const
    {
        sdtwire::WrapperHeader last;
        for (const Seen &s : seen) {
            if (s.from == 'A' && (s.vector == SDT_REL_WRAP || s.vector == SDT_UNREL_WRAP) &&
                s.header.channel == session.GetSessionNumber())
                last = s.header;
        }
        return last;
    }

    // A's next reliable wrapper on its channel with one client block.
    void WriteNextWrapper(CWireWriter &writer, std::uint16_t memberId, std::uint32_t protocol,
                          const std::function<void(CWireWriter &)> &blockData)
    {
        sdtwire::WrapperHeader header = LastWrapperOfA();
        EXPECT_NE(header.channel, 0) << Trace(seen);
        ++header.totalSeq;
        ++header.reliableSeq;
        header.firstMak = sdtwire::kNoMak;
        header.lastMak = sdtwire::kNoMak;
        WriteWrapperWithBlock(writer, header, memberId, protocol, blockData);
    }

    std::vector<Seen> From(char side, std::uint8_t vector, bool wrapped)
    {
        return ::From(seen, side, vector, wrapped);
    }

private:
    std::size_t m_joined = 0;
};

TEST_F(SdtMembersTest, OneBlockForAllReachesFiftyMembersInOnePacket)
{
    const auto more = JoinMore(49);
    EntryCountingProtocol counting(b.rig.sdt);
    b.rig.sdt.SetProtocolNotify(1, &counting);
    ASSERT_TRUE(SendTagged(0x2A));
    Settle();
    // One block for member 0xFFFF on the wire, one packet with an entry
    // for each member at B.
    const auto wrappers = From('A', SDT_REL_WRAP, false);
    ASSERT_EQ(wrappers.size(), 1u) << Trace(seen);
    EXPECT_EQ(counting.Counts(), std::vector<std::uint32_t>{50});
    std::set<std::uint32_t> expected{b.self};
    for (const Local &local : more)
        expected.insert(local.atB);
    EXPECT_EQ(counting.Destinations(), expected);
}

TEST_F(SdtMembersTest, OneBlockForAllReachesEveryMemberWhereverThePacketKeepsItsEntries)
{
    // A packet keeps up to four entries itself and more in an array of
    // SDT's (a small and a large pool); each must give every member its
    // entry once and come back whole (AddressSanitizer sees a wrong free).
    const std::size_t memberCounts[] = {CPacketRef::kInlineEntries, CPacketRef::kInlineEntries + 1,
                                        CSDT::kSmallEntryArray + 1};
    std::vector<Local> more;
    for (const std::size_t members : memberCounts) {
        const auto added = JoinMore(members - 1 - more.size());
        more.insert(more.end(), added.begin(), added.end());
        EntryCountingProtocol counting(b.rig.sdt);
        b.rig.sdt.SetProtocolNotify(1, &counting);
        ASSERT_TRUE(SendTagged(0x2A)) << members << " members";
        Settle();
        EXPECT_EQ(counting.Counts(), std::vector<std::uint32_t>{std::uint32_t(members)}) << members << " members";
        std::set<std::uint32_t> expected{b.self};
        for (const Local &local : more)
            expected.insert(local.atB);
        EXPECT_EQ(counting.Destinations(), expected) << members << " members";
        b.rig.sdt.SetProtocolNotify(1, &tags);
        EXPECT_TRUE(b.rig.WaitBuffersBack()) << members << " members";
        seen.clear();
    }
}

TEST_F(SdtMembersTest, LeaveForAllRemovesEveryLocalMemberOnce)
{
    const auto more = JoinMore(2);
    ASSERT_TRUE(SendTagged(1));
    Settle();
    EXPECT_EQ(tags.Tags().size(), 3u);
    const Bytes datagram = RootDatagram(kCidA, [&](CWireWriter &w) {
        WriteNextWrapper(w, sdtwire::kMemberAll, sdtwire::kProtocolSdt, [](CWireWriter &inner) {
            sdtwire::WrappedPdu leave;
            leave.vector = SDT_LEAVE;
            sdtwire::WriteWrapped(inner, leave);
        });
    });
    InjectInto(b, a, datagram);
    Settle();
    const auto events = b.notify.Take();
    EXPECT_EQ(CountOf(events, "LeaveQueried"), 3u);
    // Each member leaves A's channel with LEAVING (11) and removes A from
    // its own channel with LEAVE.
    const auto leaving = From('B', SDT_LEAVING, false);
    ASSERT_EQ(leaving.size(), 3u) << Trace(seen);
    std::set<std::uint16_t> ids;
    for (const Seen &s : leaving) {
        EXPECT_EQ(s.reply.code, 11);
        ids.insert(s.reply.memberId);
    }
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(From('B', SDT_LEAVE, true).size(), 3u);
    // A's channel at B is gone: its next data reaches nobody.
    ASSERT_TRUE(SendTagged(9));
    Settle();
    EXPECT_EQ(tags.Tags().size(), 3u);
}

TEST_F(SdtMembersTest, ThreeMembersLostInOneMakCycle)
{
    // MAK deadlines run from each member's AddMember: adding the others a
    // whole number of seconds after the first puts all three in one cycle.
    RunFor(1000 - Now() % 1000);
    const auto more = JoinMore(2);
    for (std::uint32_t local : {b.self, more[0].atB, more[1].atB})
        b.rig.sdt.StopAcking(local, CSDTSessionID(b.peer, SdtRig::kInterface, 1, session.GetSessionNumber()));
    RunFor(7000);
    const auto events = a.notify.Take();
    EXPECT_EQ(CountOf(events, "MemberLost"), 3u) << Trace(seen);
    const auto leaves = From('A', SDT_LEAVE, true);
    ASSERT_GE(leaves.size(), 3u);
    std::set<std::uint16_t> lostIds;
    for (const Seen &s : leaves) {
        if (s.association == 0 && s.at == leaves[0].at)
            lostIds.insert(s.memberId);
    }
    EXPECT_EQ(lostIds, (std::set<std::uint16_t>{1, 2, 3})) << "lost in one cycle";
    for (std::uint32_t remote : {a.peer, more[0].atA, more[1].atA})
        EXPECT_FALSE(a.rig.sdt.QueryChannelMember(remote, session));
}

TEST_F(SdtMembersTest, LostSequenceReachesEveryLocalMemberOnce)
{
    const auto more = JoinMore(2);
    b.drop = [](const Bytes &d) { return IsWrapperTagged(d, 2); };
    for (std::uint8_t tag = 1; tag <= 3; ++tag) {
        ASSERT_TRUE(SendTagged(tag));
        Settle();
    }
    RunFor(6000);
    const auto lost = b.notify.LostSequences();
    ASSERT_EQ(lost.size(), 3u) << Trace(seen);
    std::set<std::uint32_t> members;
    for (const auto &entry : lost) {
        EXPECT_EQ(entry.second, 1u);
        members.insert(entry.first);
    }
    EXPECT_EQ(members, (std::set<std::uint32_t>{b.self, more[0].atB, more[1].atB}));
    const auto leaving = From('B', SDT_LEAVING, false);
    ASSERT_EQ(leaving.size(), 3u);
    for (const Seen &s : leaving)
        EXPECT_EQ(s.reply.code, 8);
    EXPECT_EQ(tags.Tags(), (std::vector<std::uint8_t>{1, 1, 1}));
}

// B's counted deliveries, on the pair before any session.
class SdtJoinEdgeTest : public SdtPairTest
{
protected:
    void SetUp() override
    {
        SdtPairTest::SetUp();
        b.rig.sdt.SetProtocolNotify(1, &counting);
    }

    EntryCountingProtocol counting{b.rig.sdt};
};

TEST_F(SdtJoinEdgeTest, SecondMemberOfAUnicastChannelReplacesTheFirst)
{
    CSDTSessionID unicast;
    sdtsessparams params;
    ASSERT_TRUE(a.rig.sdt.CreateSession(a.self, 0, 1, unicast, 0, nullptr, params, -1, false, 50, 25, false));
    ASSERT_TRUE(a.rig.sdt.AddMember(a.peer, unicast));
    Settle();
    RunFor(300);
    ASSERT_EQ(a.notify.Take(), std::vector<std::string>{"ConnectAccepted"}) << Trace(seen);
    b.notify.Take();
    const CID secondCid = sdttest::CidFrom(0xB2);
    const auto second = AddComponent(b, a, secondCid);
    seen.clear();
    ASSERT_TRUE(a.rig.sdt.AddMember(second.second, unicast));
    Settle();
    RunFor(300);

    // The first member is sent LEAVE before the second one's JOIN.
    std::size_t leaveAt = seen.size();
    std::size_t joinAt = seen.size();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Seen &s = seen[i];
        if (s.from == 'A' && s.wrapped && s.vector == SDT_LEAVE && s.memberId == 1 && leaveAt == seen.size())
            leaveAt = i;
        if (s.from == 'A' && !s.wrapped && s.vector == SDT_JOIN && s.join.member == secondCid &&
            joinAt == seen.size())
            joinAt = i;
    }
    ASSERT_LT(leaveAt, seen.size()) << Trace(seen);
    ASSERT_LT(joinAt, seen.size()) << Trace(seen);
    EXPECT_LT(leaveAt, joinAt);
    EXPECT_NE(seen[joinAt].join.memberId, 1) << "a freed member ID is not taken again at once";
    const auto leaving = From(seen, 'B', SDT_LEAVING, false);
    ASSERT_FALSE(leaving.empty());
    EXPECT_EQ(leaving[0].reply.code, 11);
    EXPECT_EQ(leaving[0].reply.memberId, 1);
    const auto events = b.notify.Take();
    EXPECT_EQ(CountOf(events, "LeaveQueried"), 1u);

    // The second member is connected, the first one off the channel; data
    // reaches only the second.
    EXPECT_EQ(a.notify.Take(), std::vector<std::string>{"ConnectAccepted"}) << Trace(seen);
    EXPECT_FALSE(a.rig.sdt.QueryChannelMember(a.peer, unicast));
    EXPECT_TRUE(a.rig.sdt.QueryChannelMember(second.second, unicast));
    const std::uint8_t dmp[] = {0x70, 0x05, 0x02, 0x00, 0x2A};
    ASSERT_TRUE(a.rig.sdt.SendData(a.self, unicast, sdt::kNoComponent, dmp, sizeof dmp, true, true, false));
    Settle();
    EXPECT_EQ(counting.Counts(), std::vector<std::uint32_t>{1});
    EXPECT_EQ(counting.Destinations(), std::set<std::uint32_t>{second.first});
}

TEST_F(SdtJoinEdgeTest, ReciprocalRefusedInTheDatagramOfAWrapperForThatChannel)
{
    // B's JOIN for its own channel never reaches A, so it is still pending
    // when A's refusal comes, followed in the same datagram by a wrapper
    // on A's channel, which B leaves on the refusal.
    a.drop = [](const Bytes &d) { return d.size() > 40 && d[40] == SDT_JOIN; };
    const CSDTSessionID session = LeadAndAdd();
    Settle();
    const auto joins = From(seen, 'A', SDT_JOIN, false);
    const auto reciprocal = From(seen, 'B', SDT_JOIN, false);
    ASSERT_EQ(joins.size(), 1u) << Trace(seen);
    ASSERT_EQ(reciprocal.size(), 1u) << Trace(seen);
    seen.clear();

    sdtwire::LeaderReply refuse;
    refuse.leader = kCidB;
    refuse.channel = reciprocal[0].join.channel;
    refuse.memberId = reciprocal[0].join.memberId;
    refuse.reliableSeq = reciprocal[0].join.reliableSeq;
    refuse.code = 4;
    sdtwire::WrapperHeader header;
    header.channel = session.GetSessionNumber();
    header.totalSeq = joins[0].join.totalSeq + 1;
    header.reliableSeq = joins[0].join.reliableSeq + 1;
    header.oldestAvailable = header.reliableSeq;
    const Bytes datagram = RootDatagram(kCidA, [&](CWireWriter &w) {
        sdtwire::WriteJoinRefuse(w, refuse);
        WriteWrapperWithBlock(w, header, sdtwire::kMemberAll, sdt::kProtocolIdentifiers[1], WriteDmp);
    });
    InjectInto(b, a, datagram);
    Settle();

    EXPECT_EQ(b.notify.Take(), (std::vector<std::string>{"JoinRequest", "MemberChannelClosed"}));
    EXPECT_TRUE(counting.Counts().empty());
    const auto refusals = From(seen, 'B', SDT_JOIN_REFUSE, false);
    ASSERT_EQ(refusals.size(), 1u) << Trace(seen);
    EXPECT_EQ(refusals[0].reply.code, 6);
    EXPECT_EQ(refusals[0].reply.channel, session.GetSessionNumber());
    EXPECT_TRUE(From(seen, 'B', SDT_LEAVING, false).empty());
    // Nothing of A's channel is left at B: a later wrapper is not answered.
    seen.clear();
    const std::uint8_t dmp[] = {0x70, 0x05, 0x02, 0x00, 0x2A};
    ASSERT_TRUE(a.rig.sdt.SendData(a.self, session, sdt::kNoComponent, dmp, sizeof dmp, true, true, false));
    Settle();
    EXPECT_TRUE(counting.Counts().empty());
}

} // namespace

namespace {

// Keeps, per local member, the two-byte counter ending each entry and when
// it arrived.
class CountingByMember : public ISDTProtocolNotify
{
public:
    CountingByMember(ISDT &sdt, const std::uint32_t &now) : m_sdt(sdt), m_now(now) {}
    void PacketReceived(void *, IPacketRef *packet) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (std::uint32_t i = 0; i < packet->GetEntryCount(); ++i) {
                const SDTDeliveryEntry &entry = packet->GetEntries()[i];
                const std::uint8_t *end = packet->GetBuffer() + entry.offset + entry.length;
                m_got[entry.destination].push_back({static_cast<std::uint16_t>(end[-2] << 8 | end[-1]), m_now});
            }
        }
        if (packet->Release() <= 0)
            m_sdt.ReleasePacket(packet);
    }
    struct Arrival
    {
        std::uint16_t counter;
        std::uint32_t at;
    };
    std::vector<Arrival> Of(std::uint32_t member)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_got[member];
    }

private:
    ISDT &m_sdt;
    const std::uint32_t &m_now;
    std::mutex m_mutex;
    std::map<std::uint32_t, std::vector<Arrival>> m_got;
};

} // namespace

// Events to each of two members in turn, far more than may wait, while one
// member stops acknowledging: the sender keeps what SDT cannot take yet and
// sends it on room, as DMP does, and drops what SDT refuses for good. The
// silent member is lost by the MAK rounds; the other gets every event of
// its own, in order, and is held back for less than the silent one's
// expiry, although the MAK rounds lose it only later.
TEST_F(SdtMembersTest, OneSilentMemberLostWhileSendsAreHeldCostsTheOthersNothing)
{
    const auto more = JoinMore(1);
    const std::uint32_t silentAtB = more[0].atB;
    const std::uint32_t silentAtA = more[0].atA;
    CountingByMember counting(b.rig.sdt, m_elapsed);
    b.rig.sdt.SetProtocolNotify(1, &counting);
    b.rig.sdt.StopAcking(silentAtB, CSDTSessionID(b.peer, SdtRig::kInterface, 1, session.GetSessionNumber()));
    const std::uint32_t stoppedAt = Now();

    constexpr int kEach = 3000;
    std::deque<std::pair<std::uint32_t, std::uint16_t>> pending;
    for (int n = 0; n < kEach; ++n) {
        pending.emplace_back(a.peer, static_cast<std::uint16_t>(n));
        pending.emplace_back(silentAtA, static_cast<std::uint16_t>(n));
    }
    std::set<std::uint32_t> refusedFor;
    while (!pending.empty() && Now() < 30000) {
        const auto [to, counter] = pending.front();
        const std::uint8_t dmp[] = {0x70, 0x05, 0x02, static_cast<std::uint8_t>(counter >> 8),
                                    static_cast<std::uint8_t>(counter)};
        const sdt::SendResult result =
            a.rig.sdt.TrySendData(a.self, session, to, dmp, sizeof dmp, true, true, false);
        if (result == sdt::SendResult::kNoRoom) {
            RunFor(100);
            continue;
        }
        if (result == sdt::SendResult::kRefused)
            refusedFor.insert(to);
        pending.pop_front();
        if (pending.size() % 64 == 0)
            Settle();
    }
    ASSERT_TRUE(pending.empty()) << pending.size() << " never sent";
    RunFor(6000);

    EXPECT_EQ(CountOf(a.notify.Take(), "MemberLost"), 1u);
    EXPECT_FALSE(a.rig.sdt.QueryChannelMember(silentAtA, session));
    EXPECT_TRUE(a.rig.sdt.QueryChannelMember(a.peer, session));
    // Refused, if at all, only for the member that is gone.
    EXPECT_EQ(refusedFor.count(a.peer), 0u);
    const auto got = counting.Of(b.self);
    std::vector<std::uint16_t> counters;
    std::uint32_t longest = got.empty() ? 0 : got.front().at - stoppedAt;
    for (std::size_t i = 0; i < got.size(); ++i) {
        counters.push_back(got[i].counter);
        if (i != 0)
            longest = std::max(longest, got[i].at - got[i - 1].at);
    }
    std::vector<std::uint16_t> expected(kEach);
    std::iota(expected.begin(), expected.end(), std::uint16_t(0));
    EXPECT_EQ(counters, expected) << counters.size() << " of " << kEach;
    // The MAK rounds lose the silent member up to six rounds of a fifth of
    // the expiry after its last answer; the others wait less than the expiry.
    const std::uint32_t expiryMs = sdtsessparams{}.expiry * 1000u;
    EXPECT_LT(longest, expiryMs);
}
