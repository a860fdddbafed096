// The engine behind ISDT over the fake socket server and a fake discovery:
// components, the intake of received datagrams and the hand-over of
// packets to the client protocols.

#include "acn/discovery/DiscoveryTypes.h"
#include "acn/sdt/CPacketRef.h"
#include "tests/acn_sdt/support/GoldenRows.h"
#include "tests/acn_sdt/support/SdtRig.h"
#include "tests/common/PollUntil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Line = stacktest::RecordingLog::Line;

Bytes Golden(const char *name)
{
    for (const sdttest::GoldenRow &row : sdttest::GoldenRows()) {
        if (std::string(row.name) == name)
            return row.Bytes();
    }
    ADD_FAILURE() << "no golden row " << name;
    return {};
}

const CIPAddr kPeer = sdttest::Ipv4(0, "127.0.0.9", 5568);
// The golden rows' sender and the component their PDUs name.
const CID kSender = sdttest::CidFrom(0x10);
const CID kNamed = sdttest::CidFrom(0x20);

Line Failure(const char *text)
{
    return Line{7, 1, 4, 1, text};
}

TEST(SdtEngineTest, CreateComponentRefusesInOrder)
{
    SdtRig rig({FakeSocketServ::MakeNetIntf("127.0.0.1", "255.0.0.0", "lo"),
                FakeSocketServ::MakeNetIntf("127.0.0.2", "255.0.0.0", "lo2")});
    const std::int32_t onlyFirst[] = {0};
    ASSERT_TRUE(rig.Start(onlyFirst, 1));
    std::uint32_t handle = 0;
    // Each row fixes what the one before it refused.
    struct Row
    {
        const char *name;
        std::int32_t netIntf;
        std::uint32_t index;
        void (*before)(SdtRig &);
        const char *text;
    };
    const Row rows[] = {
        {"index 3", 0, 3, nullptr, "SDT Couldn't Create component -- protocol or iface invalid."},
        {"no interface", -1, 1, nullptr, "SDT Couldn't Create component -- protocol or iface invalid."},
        {"no session notify", 0, 1, nullptr,
         "SDT Couldn't Create component -- No session notification callback registered -- was ACNConnect or "
         "somesuch started?"},
        {"no protocol notify", 0, 1, [](SdtRig &r) { r.sdt.SetSessionNotify(&r.sessions, nullptr); },
         "SDT Couldn't Create component -- No callback registered for the protocol on startup"},
        {"no standard socket", 1, 1, [](SdtRig &r) { r.sdt.SetProtocolNotify(1, &r.dmp); },
         "SDT Couldn't Create component -- No standard socket set up for that interface on startup"},
        {"discovery refuses", 0, 1, [](SdtRig &r) { r.discovery.FailNextLocalAdd(); },
         "SDT Couldn't Create component -- Couldn't register that protocol in discovery"},
    };
    for (const Row &row : rows) {
        if (row.before)
            row.before(rig);
        EXPECT_FALSE(rig.sdt.CreateComponent(kSender, row.netIntf, row.index, nullptr, handle)) << row.name;
        EXPECT_EQ(rig.log.Take(), std::vector<Line>{Failure(row.text)}) << row.name;
    }
    ASSERT_TRUE(rig.sdt.CreateComponent(kSender, 0, 1, nullptr, handle));
    EXPECT_TRUE(discovery::IsLocalHandle(handle));
    EXPECT_TRUE(rig.log.Take().empty());
}

TEST(SdtEngineTest, DestroyComponentRemovesRegistrationsAndTheRecord)
{
    SdtRig rig;
    ASSERT_TRUE(rig.Start());
    rig.SetNotifies();
    std::uint32_t handle = 0;
    ASSERT_TRUE(rig.sdt.CreateComponent(kSender, 0, 1, nullptr, handle));
    ASSERT_TRUE(rig.sdt.CreateComponent(kSender, 0, 2, nullptr, handle));
    const std::uint32_t remote = rig.discovery.AddRemote(kNamed);
    rig.discovery.SetAddress(remote, 0, 1, kPeer);

    // The record lives while a registration is left: GET_SESSIONS still
    // has a local sender.
    rig.sdt.DestroyComponent(handle, 0, 1, true);
    rig.sdt.SendGetSessions(remote, 0);
    EXPECT_EQ(rig.sockets.TakeSent().size(), 1u);

    rig.sdt.DestroyComponent(handle, -1, 65535, false);
    rig.sdt.SendGetSessions(remote, 0);
    EXPECT_TRUE(rig.sockets.TakeSent().empty()) << "no local component is left to ask";
    const std::string h = std::to_string(handle);
    EXPECT_EQ(rig.discovery.Inactivations(),
              (std::vector<std::string>{h + "/0/1/notify", h + "/-1/65535/quiet"}));
    // Unknown and remote handles are ignored.
    rig.sdt.DestroyComponent(handle, -1, 65535, true);
    rig.sdt.DestroyComponent(remote, -1, 65535, true);
    EXPECT_EQ(rig.discovery.Inactivations().size(), 2u);
}

// Interface -1 stands for every interface: the protocol's registrations go
// on all of them, and with the last one the record.
TEST(SdtEngineTest, DestroyComponentOnEveryInterfaceRemovesThatProtocolsRegistrations)
{
    struct Registration
    {
        std::int32_t netIntf;
        std::uint32_t index;
    };
    const struct
    {
        const char *name;
        std::vector<Registration> registrations;
        bool recordLeft;
    } cases[] = {
        {"one interface", {{0, 1}}, false},
        {"two interfaces", {{0, 1}, {1, 1}}, false},
        {"another protocol stays", {{0, 1}, {1, 1}, {0, 2}}, true},
    };
    for (const auto &c : cases) {
        SdtRig rig({FakeSocketServ::MakeNetIntf("127.0.0.1", "255.0.0.0", "lo"),
                    FakeSocketServ::MakeNetIntf("127.0.0.2", "255.0.0.0", "lo2")});
        ASSERT_TRUE(rig.Start()) << c.name;
        rig.SetNotifies();
        std::uint32_t handle = 0;
        for (const Registration &r : c.registrations)
            ASSERT_TRUE(rig.sdt.CreateComponent(kSender, r.netIntf, r.index, nullptr, handle)) << c.name;
        const std::uint32_t remote = rig.discovery.AddRemote(kNamed);
        rig.discovery.SetAddress(remote, 0, 1, kPeer);

        rig.sdt.DestroyComponent(handle, -1, 1, false);
        EXPECT_EQ(rig.discovery.Inactivations(), std::vector<std::string>{std::to_string(handle) + "/-1/1/quiet"})
            << c.name;
        rig.sdt.SendGetSessions(remote, 0);
        EXPECT_EQ(rig.sockets.TakeSent().size(), c.recordLeft ? 1u : 0u)
            << c.name << ": GET_SESSIONS goes out only from a component that is left";
        CSDTSessionID session;
        sdtsessparams params;
        EXPECT_EQ(rig.sdt.CreateSession(handle, 0, 2, session, 0, nullptr, params, -1, false, 50, 25, false),
                  c.recordLeft)
            << c.name << ": only a component that is left leads a session";
        if (c.recordLeft) {
            // Nothing of protocol 1 survived on any interface to keep it.
            rig.sdt.DestroyComponent(handle, 0, 2, false);
            rig.sdt.SendGetSessions(remote, 0);
            EXPECT_TRUE(rig.sockets.TakeSent().empty()) << c.name << ": the record went with its last registration";
        }
    }
}

TEST(SdtEngineTest, SendGetSessionsBuildsTheGoldenDatagram)
{
    SdtRig rig;
    ASSERT_TRUE(rig.Start());
    rig.SetNotifies();
    ASSERT_NE(rig.CreateLocal(kSender), sdt::kNoComponent);
    const std::uint32_t remote = rig.discovery.AddRemote(kNamed);
    // Nothing without an address to send to.
    rig.sdt.SendGetSessions(remote, 0);
    EXPECT_TRUE(rig.sockets.TakeSent().empty());
    rig.discovery.SetAddress(remote, 0, 2, kPeer);
    rig.sdt.SendGetSessions(remote, 0);
    const std::vector<FakeSocketServ::SentDatagram> sent = rig.sockets.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].handle, rig.standard);
    EXPECT_EQ(sent[0].destination, kPeer);
    EXPECT_EQ(sent[0].data, Golden("get_sessions"));
}

TEST(SdtEngineTest, ClosedStandardSocketIsReportedOnce)
{
    SdtRig rig;
    ASSERT_TRUE(rig.Start());
    rig.SetNotifies();
    ASSERT_TRUE(rig.sockets.InjectSocketBad(rig.standard));
    ASSERT_TRUE(testsupport::pollUntil([&] { return rig.sessions.Count() == 1; }));
    EXPECT_EQ(rig.sessions.Take(), std::vector<std::string>{"AdHocSocketClosed 0"});
    EXPECT_EQ(rig.sdt.GetSocketCount(true), 0);
    rig.sdt.ForwardSocketClosed(rig.standard);
    EXPECT_TRUE(rig.sessions.Take().empty());
    EXPECT_EQ(rig.sockets.CallbackViolations(), 0);
}

class SdtIntakeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.Start());
        rig.SetNotifies();
        local = rig.CreateLocal(sdttest::CidFrom(0x40));
        ASSERT_NE(local, sdt::kNoComponent);
    }

    // Injects and waits until SDT gave the buffer back.
    void Feed(const Bytes &datagram)
    {
        ASSERT_TRUE(rig.Inject(datagram, kPeer));
        ASSERT_TRUE(rig.WaitBuffersBack());
    }

    SdtRig rig;
    std::uint32_t local = 0;
};

TEST_F(SdtIntakeTest, UnknownSendersEnterNothingIntoDiscovery)
{
    const std::size_t remotes = rig.discovery.RemoteCount();
    for (const char *row : {"heartbeat", "nak", "join_accept", "leaving", "sessions_two_owner_blocks"})
        Feed(Golden(row));
    EXPECT_EQ(rig.discovery.InternalAdds(), 0);
    EXPECT_EQ(rig.discovery.RemoteCount(), remotes);
    EXPECT_EQ(rig.discovery.Refreshes(), 5) << "each datagram's sender was looked up";
    EXPECT_TRUE(rig.sessions.Take().empty()) << "SESSIONS from an unknown sender raises nothing";
    EXPECT_EQ(rig.sockets.ForeignReleases(), 0);
}

TEST_F(SdtIntakeTest, SessionsRaiseEachIdentifierAndThenSdtsOwn)
{
    rig.discovery.AddRemote(kSender);
    Feed(Golden("sessions_two_owner_blocks"));
    const std::string sender = kSender.ToText();
    const std::string src = " source 127.0.0.1:49152,0 destination ";
    EXPECT_EQ(rig.sessions.Take(),
              (std::vector<std::string>{
                  "Leader " + sender + " channel 3 protocol 2" + src + "239.192.0.1:5568,0",
                  "Leader " + sender + " channel 3 protocol 1" + src + "239.192.0.1:5568,0",
                  "Leader " + sender + " channel 4 protocol 42" + src + "239.192.0.2:5568,0",
                  "Leader " + sender + " channel 4 protocol 1" + src + "239.192.0.2:5568,0",
              }));
    Feed(Golden("sessions_member_block"));
    const std::vector<std::string> member = rig.sessions.Take();
    ASSERT_EQ(member.size(), 2u);
    EXPECT_EQ(member[0], "Member " + sender + " owner " + sdttest::CidFrom(0x30).ToText() +
                             " channel 5 id 1 reciprocal 7 protocol 2 source 127.0.0.2:49153,0 destination "
                             "239.192.0.5:5568,0");
    EXPECT_NE(member[1].find(" protocol 1 "), std::string::npos) << member[1];

    // SDT's own identifier listed is still followed by the extra event;
    // only a listed 0 spares it.
    for (const auto &listed : {std::make_pair(1, 2u), std::make_pair(0, 1u)}) {
        Bytes block = Golden("sessions_member_block");
        block.back() = static_cast<std::uint8_t>(listed.first);
        Feed(block);
        const std::vector<std::string> events = rig.sessions.Take();
        ASSERT_EQ(events.size(), listed.second) << "identifier " << listed.first;
        for (const std::string &event : events)
            EXPECT_NE(event.find(" protocol " + std::to_string(listed.first == 0 ? 0 : 1) + " "),
                      std::string::npos)
                << event;
    }

    // Cut inside the second owner block: the first block's events stand.
    Bytes cut = Golden("sessions_two_owner_blocks");
    cut.resize(cut.size() - 2);
    cut[16] = 0x70;
    cut[17] = static_cast<std::uint8_t>(cut.size() - 16);
    cut[38] = 0x70;
    cut[39] = static_cast<std::uint8_t>(cut.size() - 38);
    Feed(cut);
    EXPECT_EQ(rig.sessions.Take().size(), 2u);
    EXPECT_TRUE(rig.log.Take().empty()) << "an incomplete block is not a malformed datagram";
}

TEST_F(SdtIntakeTest, GetSessionsWithNothingToListGetsNoAnswer)
{
    rig.discovery.AddRemote(kSender);
    Bytes asked = Golden("get_sessions");
    // For a component discovery knows, but which leads no channel.
    rig.discovery.AddRemote(kNamed);
    Feed(asked);
    // For the local component itself, which has no channel either.
    const CID own = sdttest::CidFrom(0x40);
    std::copy(own.Bytes(), own.Bytes() + CID::kSize, asked.end() - 16);
    Feed(asked);
    // 15 and 17 bytes of CID, and a CID nobody knows.
    Bytes shorter = Golden("get_sessions");
    shorter.pop_back();
    shorter[17] -= 1;
    shorter[39] -= 1;
    Feed(shorter);
    Bytes longer = Golden("get_sessions");
    longer.push_back(0);
    longer[17] += 1;
    longer[39] += 1;
    Feed(longer);
    Bytes unknown = Golden("get_sessions");
    unknown.back() ^= 0xFF;
    Feed(unknown);
    EXPECT_TRUE(rig.sockets.TakeSent().empty());
    EXPECT_TRUE(rig.log.Take().empty());
}

TEST_F(SdtIntakeTest, EveryDatagramGoesBackOnceAndFaultsAreLogged)
{
    rig.discovery.AddRemote(kSender);
    const Bytes heartbeat = Golden("heartbeat");
    struct Row
    {
        const char *name;
        Bytes datagram;
        bool malformed;
    };
    Bytes wrongIdentifier = heartbeat;
    wrongIdentifier[15] = 1;
    Bytes badPreamble = heartbeat;
    badPreamble[1] = 15;
    Bytes rootLength = heartbeat;
    rootLength[17] = 0;
    Bytes vector18 = heartbeat;
    vector18[40] = 18;
    Bytes zeroCid = heartbeat;
    std::fill(zeroCid.begin() + 22, zeroCid.begin() + 38, 0);
    Bytes postamble = heartbeat;
    postamble[2] = 0xFF;
    Bytes rootBeyond = heartbeat;
    rootBeyond[17] += 1;
    Bytes sdtBeyond = heartbeat;
    sdtBeyond[39] += 1;
    Bytes wrappedVector = heartbeat;
    wrappedVector[40] = 7;
    Bytes vectorZero = heartbeat;
    vectorZero[40] = 0;
    Bytes noVectorRoom(heartbeat.begin(), heartbeat.begin() + 16);
    for (std::uint8_t byte : {0x40, 0x05, 0x00, 0x00, 0x01})
        noVectorRoom.push_back(byte);
    Bytes noDataYet = heartbeat;
    noDataYet[16] = 0x60; // V and H, data inherited from nothing
    Bytes countTooLarge = Golden("sessions_two_owner_blocks");
    countTooLarge[41 + 18] = 0xFF;
    countTooLarge[41 + 19] = 0xFF;
    // A JOIN cut inside its destination: no handler here yet reads it.
    Bytes cutJoin = Golden("join_address_ipv4");
    cutJoin.resize(cutJoin.size() - 14);
    cutJoin[17] -= 14;
    cutJoin[39] -= 14;
    std::vector<Row> rows = {
        {"short", Bytes(heartbeat.begin(), heartbeat.begin() + 15), false},
        {"wrong identifier", wrongIdentifier, false},
        {"preamble 15", badPreamble, true},
        {"postamble beyond the rest", postamble, true},
        {"root length 0", rootLength, true},
        {"root length beyond the datagram", rootBeyond, true},
        {"V without room for the vector", noVectorRoom, true},
        {"data inherited by the first root PDU", noDataYet, false},
        {"SDT length beyond its block", sdtBeyond, true},
        {"SDT vector 18", vector18, true},
        {"SDT vector 0", vectorZero, false},
        {"a wrapped vector in the base layer", wrappedVector, false},
        {"all-zero CID", zeroCid, false},
        {"SESSIONS count 65535", countTooLarge, false},
        {"JOIN cut", cutJoin, false},
        {"golden heartbeat", heartbeat, false},
    };
    for (std::size_t at = 4; at < 16; ++at) {
        Bytes changed = heartbeat;
        changed[at] ^= 0x20;
        rows.push_back({"identifier byte", changed, false});
    }
    for (const Row &row : rows) {
        Feed(row.datagram);
        const std::vector<Line> lines = rig.log.Take();
        if (row.malformed)
            EXPECT_EQ(lines, (std::vector<Line>{Line{7, 3, 4, 1, "Malformed packet ignored"}})) << row.name;
        else
            EXPECT_TRUE(lines.empty()) << row.name;
    }
    EXPECT_TRUE(rig.sessions.Take().empty()) << "no SESSIONS block was complete";
    EXPECT_EQ(rig.sockets.ForeignReleases(), 0);
    EXPECT_EQ(rig.sockets.CallbackViolations(), 0);
    EXPECT_EQ(rig.sdt.LivePacketRefs(), 0);
}

// A client of the fake server that keeps the buffers it is handed, so a
// test can give SDT a real receive buffer to deliver.
class KeepingClient : public IAsyncSocketClient
{
public:
    void ReceivePacket(std::uint32_t, const CIPAddr &, std::uint8_t *buffer, std::uint32_t length) override
    {
        this->buffer = buffer;
        this->length = length;
    }
    void SocketBad(std::uint32_t) override {}

    std::uint8_t *buffer = nullptr;
    std::uint32_t length = 0;
};

std::vector<SDTDeliveryEntry> Entries(std::size_t count, std::uint32_t index)
{
    std::vector<SDTDeliveryEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].source = 3;
        entries[i].destination = discovery::kLocalHandleBit;
        entries[i].session = CSDTSessionID(3, 0, index, 9);
        entries[i].offset = static_cast<std::uint16_t>(i);
        entries[i].length = 1;
        entries[i].reliable = 1;
    }
    return entries;
}

class SdtPacketRefTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.Start());
        rig.SetNotifies();
        std::uint16_t port = 0;
        ASSERT_TRUE(rig.sockets.CreateSocket(&keeper, 0, socket, port, 1472, false));
    }
    void TearDown() override { rig.sockets.DestroySocket(socket); }

    // A receive buffer of the fake server, as SDT would hold one.
    std::uint8_t *TakeBuffer()
    {
        const Bytes datagram = Golden("heartbeat");
        keeper.buffer = nullptr;
        if (!rig.sockets.Inject(socket, kPeer, datagram))
            return nullptr;
        return keeper.buffer;
    }

    SdtRig rig{{}, true};
    KeepingClient keeper;
    std::uint32_t socket = 0;
};

TEST_F(SdtPacketRefTest, OnePacketForTwoProtocolsReturnsAfterBothReleased)
{
    std::uint8_t *buffer = TakeBuffer();
    ASSERT_NE(buffer, nullptr);
    std::vector<SDTDeliveryEntry> entries = Entries(1, 1);
    const std::vector<SDTDeliveryEntry> second = Entries(1, 2);
    entries.push_back(second[0]);
    ASSERT_TRUE(rig.sdt.DeliverEntriesForTesting(buffer, 61, entries.data(), 2));
    // Both references were counted before the first protocol saw it.
    EXPECT_EQ(rig.dmp.CountsOnArrival(), std::vector<std::int32_t>{2});
    EXPECT_EQ(rig.other.CountsOnArrival(), std::vector<std::int32_t>{2});
    EXPECT_EQ(rig.sdt.LivePacketRefs(), 1);

    // Released on the protocols' own threads, in either order.
    std::mt19937 random(std::random_device{}());
    QueueingProtocolNotify *first = random() % 2 ? &rig.dmp : &rig.other;
    QueueingProtocolNotify *last = first == &rig.dmp ? &rig.other : &rig.dmp;
    first->ReleaseHeld();
    // The first release frees nothing.
    EXPECT_FALSE(testsupport::pollUntil([&] { return rig.sockets.OutstandingBuffers() == 0; },
                                        std::chrono::milliseconds(50)));
    EXPECT_EQ(rig.sdt.LivePacketRefs(), 1);
    last->ReleaseHeld();
    ASSERT_TRUE(testsupport::pollUntil([&] { return rig.sockets.OutstandingBuffers() == 0; }));
    EXPECT_TRUE(testsupport::pollUntil([&] { return rig.sdt.LivePacketRefs() == 0; }));
    EXPECT_EQ(rig.sockets.ForeignReleases(), 0);
}

TEST_F(SdtPacketRefTest, EntryCountsBeyondThePooledArraysAreDeliveredToo)
{
    for (std::size_t count : {20u, 21u, 42u, 43u, 50u}) {
        std::uint8_t *buffer = TakeBuffer();
        ASSERT_NE(buffer, nullptr);
        const std::vector<SDTDeliveryEntry> entries = Entries(count, 1);
        const std::size_t before = rig.dmp.Received();
        ASSERT_TRUE(rig.sdt.DeliverEntriesForTesting(buffer, 61, entries.data(),
                                                     static_cast<std::uint32_t>(count)))
            << count;
        EXPECT_EQ(rig.dmp.Received(), before + 1) << count;
        EXPECT_EQ(rig.other.Received(), 0u) << "index 2 is named by no entry";
    }
    rig.dmp.ReleaseHeld();
    ASSERT_TRUE(testsupport::pollUntil([&] { return rig.sockets.OutstandingBuffers() == 0; }));
    EXPECT_TRUE(testsupport::pollUntil([&] { return rig.sdt.LivePacketRefs() == 0; }));
}

TEST_F(SdtPacketRefTest, NothingToDeliverLeavesTheBufferWithTheCaller)
{
    std::uint8_t *buffer = TakeBuffer();
    ASSERT_NE(buffer, nullptr);
    // Index 0 is never delivered; index 2 has no notify once it is cleared.
    rig.sdt.SetProtocolNotify(2, nullptr);
    std::vector<SDTDeliveryEntry> entries = Entries(2, 0);
    entries[1].session.SetProtocolIndex(2);
    EXPECT_FALSE(rig.sdt.DeliverEntriesForTesting(buffer, 61, entries.data(), 2));
    EXPECT_FALSE(rig.sdt.DeliverEntriesForTesting(buffer, 61, entries.data(), 0));
    EXPECT_EQ(rig.sdt.LivePacketRefs(), 0);
    EXPECT_EQ(rig.sockets.OutstandingBuffers(), 1);
    rig.sockets.ReleaseBuffer(buffer, 61);
}

TEST_F(SdtPacketRefTest, AHeldCopyGoesBackToSdtsPool)
{
    CSDT &engine = rig.sdt.EngineForTesting();
    const std::int32_t freeBefore = engine.FreeBufferCount();
    std::uint8_t *copy = engine.AllocBuffer();
    ASSERT_NE(copy, nullptr);
    // Looks like a receive buffer to anyone reading its bytes; the owner
    // recorded in the reference decides where it goes.
    std::memset(copy, 0, 64);
    const std::vector<SDTDeliveryEntry> entries = Entries(1, 1);
    ASSERT_TRUE(engine.DeliverEntries(copy, 61, CPacketRef::BufferOwner::SdtPool, entries.data(), 1));
    rig.dmp.ReleaseHeld();
    ASSERT_TRUE(testsupport::pollUntil([&] { return rig.sdt.LivePacketRefs() == 0; }));
    EXPECT_EQ(rig.sockets.ForeignReleases(), 0) << "the copy was not handed to the socket server";
    EXPECT_EQ(engine.FreeBufferCount(), freeBefore) << "the copy is back in SDT's pool";
}

TEST_F(SdtPacketRefTest, ShutdownWaitsForHeldPacketsAndSaysHowManyAreLeft)
{
    std::uint8_t *buffer = TakeBuffer();
    ASSERT_NE(buffer, nullptr);
    const std::vector<SDTDeliveryEntry> entries = Entries(1, 1);
    ASSERT_TRUE(rig.sdt.DeliverEntriesForTesting(buffer, 61, entries.data(), 1));
    rig.log.Take();
    rig.sdt.SetPacketWaitForTesting(20);
    rig.sdt.Shutdown();
    EXPECT_EQ(rig.log.Take(),
              (std::vector<Line>{Line{7, 1, 4, 1, "SDT: 1 packet references still held at shut-down"}}));
    // Released later, the packet still finds its way back.
    rig.dmp.ReleaseHeld();
    // The buffer goes back before the reference is counted out.
    ASSERT_TRUE(testsupport::pollUntil(
        [&] { return rig.sockets.OutstandingBuffers() == 0 && rig.sdt.LivePacketRefs() == 0; }));

    // A packet released within the wait is waited for without a word.
    ASSERT_TRUE(rig.Start());
    rig.SetNotifies();
    buffer = TakeBuffer();
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(rig.sdt.DeliverEntriesForTesting(buffer, 61, entries.data(), 1));
    rig.sdt.SetPacketWaitForTesting(10000);
    std::thread releaser([&] { rig.dmp.ReleaseHeld(); });
    rig.sdt.Shutdown();
    releaser.join();
    EXPECT_EQ(rig.sdt.LivePacketRefs(), 0);
    EXPECT_EQ(rig.sockets.OutstandingBuffers(), 0);
    EXPECT_TRUE(rig.log.Take().empty());
}

} // namespace
