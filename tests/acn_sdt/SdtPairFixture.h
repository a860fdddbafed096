#pragma once

// Two SDT engines over fake socket servers, each knowing the other, with
// a connection manager that answers on its own and a decoder of what goes
// on the wire. Time is a manual clock; ISDT::Tick runs every 100 ms of it,
// and datagrams are carried from one stack to the other by the test.

#include "acn/sdt/RootLayer.h"
#include "acn/sdt/SdtPdus.h"
#include "acn/sdt/SdtRecvChanCreate.h"
#include "acn/sdt/WireCursor.h"
#include "platform/MillisecondClock.h"
#include "platform/MonotonicClock.h"
#include "tests/acn_base/ClockWrapEnvironment.h"
#include "tests/acn_sdt/support/SdtRig.h"
#include "tests/acn_sdt/support/SdtValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>

namespace sdtpair {

using Bytes = std::vector<std::uint8_t>;

// Work queued on SDT's threads and run by the test's pump, outside SDT's
// lock, as the connection manager's own thread would.
class PumpQueue
{
public:
    void Add(std::function<void()> work)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    // Runs what was queued; true when there was something.
    bool Run()
    {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            work.swap(m_work);
        }
        for (auto &item : work)
            item();
        return !work.empty();
    }

private:
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_work;
};

// The connection manager's part: a JOIN is answered with a reciprocal
// session of index 0 and AcceptJoin (limits 50 and 25), a CONNECT with
// AcceptConnect. Answers are queued and run by the pump, outside SDT's
// lock, as the connection manager's own thread would.
class AnsweringNotify : public RecordingSessionNotify
{
public:
    explicit AnsweringNotify(ISDT &sdt) : m_sdt(sdt) {}

    bool answerConnect = true;

    void JoinRequest(void *, std::uint32_t member, sdtrecvchancreate *request) override
    {
        Add("JoinRequest");
        Queue([this, member, request] {
            CSDTSessionID reciprocal;
            sdtsessparams params;
            if (!m_sdt.CreateSession(member, request->session.GetInterface(), 0, reciprocal, 1, nullptr, params,
                                     -1, false, 50, 25, false)) {
                m_sdt.RefuseJoin(member, request, 1);
                return;
            }
            m_sdt.AcceptJoin(member, request, 50, 25, reciprocal);
            std::lock_guard<std::mutex> lock(m_mutex);
            reciprocals.push_back(reciprocal);
        });
    }
    void SessionJoined(void *context, std::uint32_t member, const CSDTSessionID &session) override
    {
        RecordingSessionNotify::SessionJoined(context, member, session);
        if (answerConnect)
            Queue([this, member, session] { m_sdt.AcceptConnect(member, session); });
    }
    void ConnectFailed(void *context, std::uint32_t member, const CSDTSessionID &session, std::uint8_t reason,
                       std::uint32_t detail) override
    {
        RecordingSessionNotify::ConnectFailed(context, member, session, reason, detail);
        std::lock_guard<std::mutex> lock(m_mutex);
        failures.push_back({reason, detail});
    }

    void LostSequence(void *context, std::uint32_t member, const CSDTSessionID &session,
                      std::uint32_t cause) override
    {
        RecordingSessionNotify::LostSequence(context, member, session, cause);
        std::lock_guard<std::mutex> lock(m_mutex);
        lostSequences.push_back({member, cause});
    }

    void MemberLeft(void *context, std::uint32_t member, const CSDTSessionID &session,
                    std::uint8_t reason) override
    {
        RecordingSessionNotify::MemberLeft(context, member, session, reason);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_left.push_back({member, session, reason});
    }

    struct Left
    {
        std::uint32_t member;
        CSDTSessionID session;
        std::uint8_t reason;
    };
    std::vector<Left> TakeLeft()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_left, {});
    }

    // Runs what was queued; true when there was something.
    bool RunAnswers() { return m_answers.Run(); }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Failures()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return failures;
    }
    // The reciprocal sessions made for JOINs, in order.
    std::vector<CSDTSessionID> Reciprocals()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return reciprocals;
    }
    // (member, cause) of each LostSequence, in order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> LostSequences()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return lostSequences;
    }

private:
    void Queue(std::function<void()> answer) { m_answers.Add(std::move(answer)); }

    ISDT &m_sdt;
    std::mutex m_mutex;
    PumpQueue m_answers;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> failures;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lostSequences;
    std::vector<CSDTSessionID> reciprocals;
    std::vector<Left> m_left;
};

// One SDT PDU seen on the wire: its vector, and for wrapped PDUs the
// wrapper it rode in.
struct Seen
{
    char from; // 'A' or 'B'
    std::uint32_t at; // ms since the test's start
    std::uint8_t vector;
    bool wrapped = false;
    std::size_t datagramSize = 0;
    sdtwire::Join join;
    sdtwire::JoinAccept accept;
    sdtwire::LeaderReply reply;
    sdtwire::Nak nak;
    sdtwire::WrappedPdu pdu;
    std::uint16_t memberId = 0;
    std::uint16_t association = 0;
    sdtwire::WrapperHeader header; // wrappers only
    std::uint8_t lastByte = 0; // the datagram's, which tags a test's data
    CIPAddr destination;
};

class Decoder : public rootlayer::IRootPduVisitor
{
public:
    Decoder(std::vector<Seen> &out, char from, std::uint32_t at, const CIPAddr &source, std::size_t size)
        : m_out(out), m_from(from), m_at(at), m_source(source), m_size(size)
    {
    }
    bool RootPdu(const CID &, bool) override { return true; }
    void SdtPdu(std::uint32_t vector, const std::uint8_t *data, std::size_t size) override
    {
        Seen seen = Make(vector);
        if (vector == SDT_JOIN)
            sdtwire::ParseJoin(data, size, m_source, seen.join);
        else if (vector == SDT_JOIN_ACCEPT)
            sdtwire::ParseJoinAccept(data, size, seen.accept);
        else if (vector == SDT_JOIN_REFUSE)
            sdtwire::ParseJoinRefuse(data, size, seen.reply);
        else if (vector == SDT_LEAVING)
            sdtwire::ParseLeaving(data, size, seen.reply);
        else if (vector == SDT_NAK)
            sdtwire::ParseNak(data, size, seen.nak);
        if (vector != SDT_REL_WRAP && vector != SDT_UNREL_WRAP) {
            m_out.push_back(seen);
            return;
        }
        sdtwire::WrapperHeader header;
        const std::uint8_t *body = nullptr;
        std::size_t bodySize = 0;
        if (!sdtwire::ParseWrapper(data, size, header, body, bodySize))
            return;
        seen.header = header;
        m_out.push_back(seen);
        CPduWalker blocks = sdtwire::MakeClientBlockWalker(body, bodySize);
        CPduWalker::Fields fields;
        while (blocks.Next(fields) == CPduWalker::Step::Pdu) {
            const sdtwire::ClientBlock block = sdtwire::ToClientBlock(fields);
            if (block.protocol != sdtwire::kProtocolSdt)
                continue;
            CPduWalker inner = sdtwire::MakeSdtWalker(block.data, block.dataSize);
            CPduWalker::Fields pdu;
            while (inner.Next(pdu) == CPduWalker::Step::Pdu) {
                Seen w = Make(pdu.vector);
                w.wrapped = true;
                w.memberId = block.memberId;
                w.association = block.association;
                sdtwire::ParseWrapped(pdu.vector, block.association, pdu.data, pdu.dataSize, w.pdu);
                m_out.push_back(w);
            }
        }
    }

    std::uint8_t lastByte = 0;
    CIPAddr destination;

private:
    Seen Make(std::uint32_t vector) const
    {
        Seen seen;
        seen.from = m_from;
        seen.at = m_at;
        seen.vector = static_cast<std::uint8_t>(vector);
        seen.datagramSize = m_size;
        seen.lastByte = lastByte;
        seen.destination = destination;
        return seen;
    }
    std::vector<Seen> &m_out;
    char m_from;
    std::uint32_t m_at;
    CIPAddr m_source;
    std::size_t m_size;
};

inline const CID kCidA = sdttest::CidFrom(0xA0);
inline const CID kCidB = sdttest::CidFrom(0xB0);

// Stacks A and B, each knowing the other as a remote component.
class SdtPairTest : public ::testing::Test
{
protected:
    SdtPairTest() = default;
    // B on an interface of its own, for fixtures that route by address.
    explicit SdtPairTest(const char *addressOfB) : b(addressOfB) {}

    void SetUp() override
    {
        m_previous = platform::MillisecondClock::setSource(&m_clock);
        platform::MillisecondClock::startAt(acntest::kClockStartMs);
        for (Side *side : {&a, &b}) {
            ASSERT_TRUE(side->rig.Start());
            side->rig.sdt.SetSessionNotify(&side->notify, nullptr);
            side->rig.sdt.SetProtocolNotify(1, &side->rig.dmp);
            side->rig.sdt.SetProtocolNotify(2, &side->rig.other);
        }
        a.self = a.rig.CreateLocal(kCidA);
        b.self = b.rig.CreateLocal(kCidB);
        ASSERT_NE(a.self, sdt::kNoComponent);
        ASSERT_NE(b.self, sdt::kNoComponent);
        Introduce(a, b, kCidB);
        Introduce(b, a, kCidA);
    }
    void TearDown() override
    {
        platform::MillisecondClock::setSource(m_previous);
    }

    struct Side
    {
        // The stack's one interface: 127.0.0.1/8 unless given.
        explicit Side(const char *address = nullptr)
            : rig(address ? std::vector<NetIntfInfo>{FakeSocketServ::MakeNetIntf(address, "255.0.0.0", "lo")}
                          : std::vector<NetIntfInfo>{}),
              notify(rig.sdt)
        {
        }
        SdtRig rig;
        AnsweringNotify notify;
        std::uint32_t self = sdt::kNoComponent;
        // The other stack's component as this stack knows it.
        std::uint32_t peer = sdt::kNoComponent;
        bool deaf = false; // drops everything sent to it
        // Seeded faults on what is sent to it: each datagram is dropped,
        // doubled or held back behind the next one with these odds.
        std::mt19937 *faults = nullptr;
        double dropOdds = 0;
        double duplicateOdds = 0;
        double reorderOdds = 0;
        // Drops the datagrams sent to it that this says so of.
        std::function<bool(const Bytes &)> drop;
    };

    static void Introduce(Side &to, Side &about, const CID &cid)
    {
        to.peer = to.rig.discovery.AddRemote(cid);
        CIPAddr address;
        ASSERT_TRUE(about.rig.sockets.GetSocketAddress(about.rig.standard, address));
        to.rig.discovery.SetAddress(to.peer, SdtRig::kInterface, 1, address);
    }

    // Enters about's component in to's discovery for protocol index 2 too,
    // as discovery knows a component that registered both.
    static void IntroduceForIndexTwo(Side &to, Side &about)
    {
        CIPAddr address;
        ASSERT_TRUE(about.rig.sockets.GetSocketAddress(about.rig.standard, address));
        to.rig.discovery.SetAddress(to.peer, SdtRig::kInterface, 2, address);
    }

    // Another local component of at, entered in knownBy's discovery at at's
    // standard socket; returns (handle at at, handle at knownBy).
    static std::pair<std::uint32_t, std::uint32_t> AddComponent(Side &at, Side &knownBy, const CID &cid)
    {
        const std::uint32_t local = at.rig.CreateLocal(cid);
        return {local, Know(knownBy, at, cid)};
    }

    // Enters at's component cid in knower's discovery at at's standard
    // socket; returns its handle there.
    static std::uint32_t Know(Side &knower, Side &at, const CID &cid)
    {
        const std::uint32_t remote = knower.rig.discovery.AddRemote(cid);
        CIPAddr address;
        at.rig.sockets.GetSocketAddress(at.rig.standard, address);
        knower.rig.discovery.SetAddress(remote, SdtRig::kInterface, 1, address);
        return remote;
    }

    // Hands a datagram from one side to every socket of the other, as a
    // group datagram would reach it.
    static void InjectInto(Side &to, Side &from, const Bytes &datagram)
    {
        CIPAddr source;
        ASSERT_TRUE(from.rig.sockets.GetSocketAddress(from.rig.standard, source));
        std::vector<std::uint32_t> targets;
        to.rig.sdt.GetSockets(false, targets);
        targets.push_back(to.rig.standard);
        for (std::uint32_t socket : targets)
            to.rig.sockets.Inject(socket, source, datagram);
        ASSERT_TRUE(to.rig.WaitBuffersBack());
    }

    std::uint32_t Now() const { return m_elapsed; }

    // A fixture whose stacks run real connection managers runs their
    // queued events here; true when there were some.
    virtual bool RunManagers() { return false; }

    // Carries what each stack sent to the other and runs the connection
    // managers' answers until nothing moves (bounded).
    void Settle()
    {
        for (int round = 0; round < 200; ++round) {
            bool moved = false;
            moved = Carry(a, b, 'A') || moved;
            moved = Carry(b, a, 'B') || moved;
            ASSERT_TRUE(a.rig.WaitBuffersBack());
            ASSERT_TRUE(b.rig.WaitBuffersBack());
            moved = a.notify.RunAnswers() || moved;
            moved = b.notify.RunAnswers() || moved;
            moved = RunManagers() || moved;
            if (!moved)
                return;
        }
        FAIL() << "the stacks did not settle";
    }

    // Advances the clock in 100 ms ticks, settling after each.
    void RunFor(std::uint32_t ms)
    {
        for (std::uint32_t t = 0; t < ms; t += 100) {
            m_clock.advance(std::chrono::milliseconds(100));
            m_elapsed += 100;
            a.rig.sdt.Tick();
            b.rig.sdt.Tick();
            Settle();
        }
    }

    bool Carry(Side &from, Side &to, char name)
    {
        auto sent = from.rig.sockets.TakeSent();
        if (to.faults) {
            std::uniform_real_distribution<double> odds(0, 1);
            std::vector<FakeSocketServ::SentDatagram> faulted;
            for (auto &datagram : sent) {
                const double roll = odds(*to.faults);
                if (roll < to.dropOdds)
                    continue;
                faulted.push_back(datagram);
                if (roll < to.dropOdds + to.duplicateOdds)
                    faulted.push_back(datagram);
                else if (roll < to.dropOdds + to.duplicateOdds + to.reorderOdds && faulted.size() >= 2)
                    std::swap(faulted[faulted.size() - 1], faulted[faulted.size() - 2]);
            }
            sent.swap(faulted);
        }
        for (const auto &datagram : sent) {
            Decoder decoder(seen, name, m_elapsed, datagram.source, datagram.data.size());
            decoder.lastByte = datagram.data.empty() ? 0 : datagram.data.back();
            decoder.destination = datagram.destination;
            rootlayer::WalkDatagram(datagram.data.data(), datagram.data.size(), decoder);
            if (to.deaf || (to.drop && to.drop(datagram.data)))
                continue;
            std::vector<std::uint32_t> targets;
            if (datagram.destination.IsMulticast())
                to.rig.sdt.GetSockets(false, targets);
            else
                targets.push_back(to.rig.standard);
            for (std::uint32_t socket : targets)
                to.rig.sockets.Inject(socket, datagram.source, datagram.data);
        }
        return !sent.empty();
    }

    std::vector<Seen> Take(std::uint8_t vector, bool wrapped)
    {
        std::vector<Seen> out;
        for (const Seen &s : seen) {
            if (s.vector == vector && s.wrapped == wrapped)
                out.push_back(s);
        }
        return out;
    }

    // A leads a session of index 1 on a multicast channel and adds B.
    CSDTSessionID LeadAndAdd()
    {
        CSDTSessionID session;
        sdtsessparams params;
        EXPECT_TRUE(a.rig.sdt.CreateSession(a.self, SdtRig::kInterface, 1, session, 1, nullptr, params, -1, false,
                                            50, 25, false));
        EXPECT_TRUE(a.rig.sdt.AddMember(a.peer, session));
        return session;
    }

    platform::ManualClock m_clock;
    const platform::MonotonicClock *m_previous = nullptr;
    std::uint32_t m_elapsed = 0;
    Side a;
    Side b;
    std::vector<Seen> seen;
};

// Keeps the last data byte of every entry delivered, in order, and lets
// the packet go at once.
class TaggingProtocol : public ISDTProtocolNotify
{
public:
    explicit TaggingProtocol(ISDT &sdt) : m_sdt(sdt) {}
    void PacketReceived(void *, IPacketRef *packet) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (std::uint32_t i = 0; i < packet->GetEntryCount(); ++i) {
                const SDTDeliveryEntry &entry = packet->GetEntries()[i];
                const std::uint8_t *end = packet->GetBuffer() + entry.offset + entry.length;
                m_tags.push_back(packet->GetBuffer()[entry.offset + entry.length - 1]);
                m_counters.push_back(static_cast<std::uint16_t>(end[-2] << 8 | end[-1]));
                m_countersBySource[entry.source].push_back(m_counters.back());
            }
        }
        if (packet->Release() <= 0)
            m_sdt.ReleasePacket(packet);
    }
    void RoomToSend() override { ++m_rooms; }
    // How often SDT said a refused sender may try again.
    int Rooms() const { return m_rooms.load(); }
    std::vector<std::uint8_t> Tags()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tags;
    }
    // The last two data bytes of each entry, big-endian.
    std::vector<std::uint16_t> Counters()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counters;
    }
    // The same, of the entries from one sender.
    std::vector<std::uint16_t> CountersFrom(std::uint32_t source)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_countersBySource[source];
    }

private:
    ISDT &m_sdt;
    std::atomic<int> m_rooms{0};
    std::mutex m_mutex;
    std::vector<std::uint8_t> m_tags;
    std::vector<std::uint16_t> m_counters;
    std::map<std::uint32_t, std::vector<std::uint16_t>> m_countersBySource;
};

// A reliable wrapper whose last client block's data ends with tag.
// One root-layer datagram from sender holding what write puts in it.
inline Bytes RootDatagram(const CID &sender, const std::function<void(CWireWriter &)> &write)
{
    Bytes datagram(200);
    CWireWriter writer(datagram.data(), datagram.size());
    const std::size_t root = rootlayer::Begin(writer, sender);
    write(writer);
    EXPECT_TRUE(rootlayer::End(writer, root));
    datagram.resize(writer.Size());
    return datagram;
}

inline bool IsWrapperTagged(const Bytes &datagram, std::uint8_t tag)
{
    return datagram.size() > 61 && datagram[40] == SDT_REL_WRAP && datagram.back() == tag;
}

// Writes a wrapper with header's numbers holding one client block.
inline void WriteWrapperWithBlock(CWireWriter &writer, const sdtwire::WrapperHeader &header, std::uint16_t memberId,
                                  std::uint32_t protocol, const std::function<void(CWireWriter &)> &blockData,
                                  bool reliable = true)
{
    const std::size_t wrapper = sdtwire::BeginWrapper(writer, reliable, header);
    const std::size_t block = sdtwire::BeginClientBlock(writer, memberId, protocol, 0);
    blockData(writer);
    EXPECT_TRUE(sdtwire::EndClientBlock(writer, block));
    EXPECT_TRUE(sdtwire::EndPdu(writer, wrapper));
}

// A drop rule that takes the first reliable wrapper tagged tag, once.
inline std::function<bool(const Bytes &)> DropFirstTagged(std::uint8_t tag)
{
    return [dropped = false, tag](const Bytes &d) mutable {
        if (dropped || !IsWrapperTagged(d, tag))
            return false;
        dropped = true;
        return true;
    };
}

inline std::string Trace(const std::vector<Seen> &seen)
{
    std::string out;
    for (const Seen &s : seen) {
        out += s.from;
        out += s.wrapped ? "w" : "";
        out += std::to_string(s.vector) + " ";
    }
    return out;
}

// The PDUs one side ('A' or 'B') sent.
inline std::vector<Seen> From(char side, const std::vector<Seen> &seen)
{
    std::vector<Seen> out;
    for (const Seen &s : seen) {
        if (s.from == side)
            out.push_back(s);
    }
    return out;
}

// A connected pair with B's DMP tagging what it gets.
class SdtConnectedTest : public SdtPairTest
{
protected:
    void SetUp() override
    {
        SdtPairTest::SetUp();
        BeforeSession();
        b.rig.sdt.SetProtocolNotify(1, &tags);
        a.rig.sdt.SetProtocolNotify(1, &tagsAtA);
        session = LeadAndAdd();
        Settle();
        RunFor(200);
        ASSERT_EQ(a.notify.Take(), std::vector<std::string>{"ConnectAccepted"}) << Trace(seen);
        b.notify.Take();
        seen.clear();
    }
    virtual void BeforeSession() {}

    bool SendTagged(std::uint8_t tag)
    {
        // A range SET_PROPERTY-like DMP PDU whose last byte is the tag.
        const std::uint8_t dmp[] = {0x70, 0x05, 0x02, 0x00, tag};
        return a.rig.sdt.SendData(a.self, session, sdt::kNoComponent, dmp, sizeof dmp, true, true, false);
    }

    TaggingProtocol tags{b.rig.sdt};
    TaggingProtocol tagsAtA{a.rig.sdt};
    CSDTSessionID session;
};
} // namespace sdtpair
