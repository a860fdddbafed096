#include "acn/dmp/CDMP.h"
#include "acn/dmp/CDMPBlockReader.h"
#include "acn/dmp/CDMPNotifyBase.h"
#include "acn_dmp/support/DmpGoldenRows.h"
#include "acn_dmp/support/FakePacketRef.h"
#include "acn_dmp/support/FakeSDT.h"
#include "acn_dmp/support/LogTexts.h"
#include "acn/discovery/testing/FakeDiscovery.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dmpgolden::ToHex;


// Counts the packets the engine hands it and keeps them for release.
class CountingNotify : public CDMPNotifyBase
{
public:
    void PacketArrived(ISDTProtocolNotify::IPacketRef *packet) override { packets.push_back(packet); }

    std::vector<ISDTProtocolNotify::IPacketRef *> packets;
};

class DMPEngineTest : public ::testing::Test
{
protected:
    DMPEngineTest()
        : engine(clock)
    {
        sdt.discovery = &discovery;
        log.SetEnabled(true);
        log.SetFilter(5, 0xFFFFFFFF, 0xFFFFFFFF);
        engine.Startup(&log, 0, &discovery, &sdt);
        sdt.TakeCalls();
    }

    std::uint32_t Register(const char *cidText, IDMPNotify *notify, std::uint32_t &handle,
                           std::vector<std::uint32_t> interfaces = {1})
    {
        CID cid;
        cid.FromText(cidText);
        return engine.RegisterComponent(cid, DCID(), true, "fctn", "uacn", handle, interfaces.data(),
                                        static_cast<std::int32_t>(interfaces.size()), notify,
                                        nullptr, nullptr, true);
    }

    std::vector<std::string> LogTexts() { return TakeLogTexts(log); }

    // The first item's address of every PDU in a block.
    static std::vector<DMPAddress> ReadAddresses(const std::vector<std::uint8_t> &block)
    {
        std::vector<DMPAddress> addresses;
        CDMPBlockReader reader;
        reader.Init(block.data(), block.size());
        CDMPBlockReader::Pdu pdu{};
        while (reader.NextPDU(pdu)) {
            DMPAddress address;
            std::uint8_t typeByte = 0;
            if (!reader.ReadItemAddress(pdu, pdu.data, address, typeByte))
                break;
            addresses.push_back(address);
        }
        return addresses;
    }

    platform::ManualClock clock;
    FakeSDT sdt;
    stacktest::FakeDiscovery discovery;
    stacktest::RecordingLog log;
    CDMP engine;
};

constexpr const char *kCidA = "11111111-2222-3333-4444-555555555555";
constexpr const char *kCidB = "11111111-2222-3333-4444-666666666666";

TEST_F(DMPEngineTest, RegistrationIsUndoneWhenSdtRefusesAnInterface)
{
    CountingNotify notify;
    std::uint32_t handle = 0;
    sdt.RefuseCall(2);
    EXPECT_EQ(Register(kCidA, &notify, handle, {1, 2}), kDMPResultFailed);
    const auto calls = sdt.TakeCalls();
    ASSERT_EQ(calls.size(), 3u);
    char destroy[64];
    std::snprintf(destroy, sizeof destroy, "DestroyComponent(0x%x, -1, 1, 0)", handle);
    EXPECT_EQ(calls[2], destroy) << "undone on every interface";
    EXPECT_FALSE(engine.IsLocalComponent(handle));

    // Registering again, then once more with the same CID: SDT is asked
    // each time, the list keeps one entry.
    ASSERT_EQ(Register(kCidA, &notify, handle), kDMPResultOk);
    CID cid;
    cid.FromText(kCidA);
    EXPECT_TRUE(engine.IsLocalComponentCID(cid));
    std::uint32_t again = 0;
    ASSERT_EQ(Register(kCidA, &notify, again), kDMPResultOk);
    EXPECT_EQ(again, handle);
    EXPECT_EQ(sdt.TakeCalls().size(), 2u);
    ASSERT_EQ(engine.UnregisterComponent(handle, nullptr, 0), kDMPResultOk);
    EXPECT_FALSE(engine.IsLocalComponent(handle)) << "one entry, so one unregistration clears it";
    EXPECT_EQ(engine.UnregisterComponent(handle, nullptr, 0), kDMPResultNotFound);

    // No interfaces at all.
    EXPECT_EQ(Register(kCidB, &notify, handle, {}), kDMPResultFailed);
}

TEST_F(DMPEngineTest, RegistrationRecordCutsNamesAndCarriesTheRegistrationChoice)
{
    CID cid;
    cid.FromText(kCidB);
    const std::string longName(300, 'x');
    const std::uint32_t interfaces[] = {1};
    std::uint32_t handle = 0;
    ASSERT_EQ(engine.RegisterComponent(cid, DCID(), false, longName.c_str(), "u", handle, interfaces,
                                       1, nullptr, nullptr, nullptr, false),
              kDMPResultOk);
    EXPECT_EQ(sdt.TakeCalls(),
              std::vector<std::string>{"CreateComponent(1, 1, fctn 255, noRegistration 1)"});
}

TEST_F(DMPEngineTest, SessionsKeepTheirBuildersAsMembersComeAndGo)
{
    CountingNotify notify;
    std::uint32_t local = 0;
    ASSERT_EQ(Register(kCidA, &notify, local), kDMPResultOk);
    const CSDTSessionID session(kRemote, 1, 1, 9);

    engine.AddMemberSession(session, local);
    engine.AddLeaderSession(session); // a session first made by a member: no leader builder
    EXPECT_EQ(engine.IsSessionMember(session, local), kDMPResultOk);
    EXPECT_EQ(engine.GetProperty(session, kRemote, DMPAddress(5), true, true), kDMPResultNotFound);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Cannot find component 0x7 (vector 1)"});

    // A remote member added by the connection manager, then taken away.
    engine.AddMember(session, kRemote + 1);
    engine.RemoveMember(session, kRemote + 1);
    engine.RemoveMember(session, local);
    EXPECT_EQ(engine.SessionCount(), 1u) << "RemoveMember keeps the session";
    engine.AddMember(session, local);
    engine.RemoveMemberSession(session, local);
    EXPECT_EQ(engine.SessionCount(), 0u) << "the last member's RemoveMemberSession removes it";

    // Sessions of other protocols are not the DMP's.
    engine.AddLeaderSession(CSDTSessionID(local, 1, 2, 1));
    EXPECT_EQ(engine.SessionCount(), 0u);
}

TEST_F(DMPEngineTest, SendsGoThroughTheRightBuilderToSdt)
{
    CountingNotify notify;
    std::uint32_t local = 0;
    ASSERT_EQ(Register(kCidA, &notify, local), kDMPResultOk);
    const CSDTSessionID theirs(kRemote, 1, 1, 9);
    const CSDTSessionID ours(local, 1, 1, 2);
    engine.AddMemberSession(theirs, local);
    engine.AddLeaderSession(ours);

    // Replies go to the session's leader from the answering member.
    const std::uint8_t value = 0x2A;
    const DMPValueInfo u1{DMPu1int, 1, 1};
    EXPECT_EQ(engine.GetPropertyReply(theirs, local, DMPAddress(5), 1, &value, &u1, false, true), 0u);
    EXPECT_TRUE(sdt.TakeSends().empty());
    EXPECT_EQ(engine.Flush(theirs, local), 0u);
    auto sends = sdt.TakeSends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(ToHex(sends[0].bytes), "70 06 03 00 05 2A");
    EXPECT_EQ(sends[0].sender, local);
    EXPECT_EQ(sends[0].destination, kRemote);
    EXPECT_FALSE(sends[0].queueCopy);

    // Requests leave from the leader builder; with the send setting 0 SDT
    // queues a copy.
    engine.SetUnreliableSend(0);
    EXPECT_EQ(engine.GetProperty(ours, kDMPNoHandle, DMPAddress(0x0102), true, true), 0u);
    sends = sdt.TakeSends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(ToHex(sends[0].bytes), "70 06 01 01 01 02");
    EXPECT_TRUE(sends[0].queueCopy);
    EXPECT_TRUE(sends[0].flushNow);

    // An empty builder's flush asks SDT to flush.
    sdt.TakeCalls();
    EXPECT_EQ(engine.Flush(ours, local), 0u);
    EXPECT_EQ(sdt.TakeCalls(), std::vector<std::string>{"Flush(0x" + [&] {
                                   char h[16];
                                   std::snprintf(h, sizeof h, "%x", local);
                                   return std::string(h);
                               }() + ")"});

    // Handle -1 is refused before any session is looked up; an unknown
    // session is named.
    LogTexts();
    const CSDTSessionID unknown(kRemote, 1, 1, 77);
    EXPECT_EQ(engine.GetPropertyReply(unknown, kDMPNoHandle, DMPAddress(5), 1, &value, &u1, true, true), 1u);
    EXPECT_EQ(engine.Subscribe(unknown, kDMPNoHandle, DMPAddress(5), true), 1u);
    EXPECT_TRUE(LogTexts().empty());
    EXPECT_EQ(engine.GetPropertyReply(unknown, local, DMPAddress(5), 1, &value, &u1, true, true), 3u);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{
                              "GetPropertyReply cannot find session 0x7:77 in m_SessionMap"});

    // A subscription is accepted only for a member the session knows.
    EXPECT_EQ(engine.AcceptSubscription(ours, kRemote, DMPAddress(5), true), 3u);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Cannot find member 0x7"});
    engine.AddMember(ours, kRemote);
    EXPECT_EQ(engine.AcceptSubscription(ours, kRemote, DMPAddress(5), true), 0u);
    sends = sdt.TakeSends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(ToHex(sends[0].bytes), "70 05 0C 00 05");

    // A refused flush is reported.
    sdt.RefuseCall(1);
    EXPECT_EQ(engine.GetProperty(ours, kRemote, DMPAddress(5), true, true), 1u);
}

// An event SDT has no room for is reported held, later ones queue behind
// it, and SDT's word of room sends them all; at the backlog's bound an
// event is refused whole, and taken again once SDT has caught up.
TEST_F(DMPEngineTest, EventsWithoutRoomAreHeldThenSentOrRefusedAtTheBound)
{
    std::uint32_t local = 0;
    ASSERT_EQ(Register(kCidA, nullptr, local), kDMPResultOk);
    const CSDTSessionID ours(local, 1, 1, 2);
    engine.AddLeaderSession(ours);
    const DMPValueInfo u4{DMPu4int, 4, 1};
    const std::uint32_t value = 1;
    auto event = [&](std::uint32_t address, bool flush = true) {
        return engine.Event(ours, kDMPNoHandle, DMPAddress(address), 4, reinterpret_cast<const std::uint8_t *>(&value),
                            &u4, flush, true);
    };

    ASSERT_EQ(event(0x10), kDMPResultOk);
    ASSERT_EQ(sdt.TakeSends().size(), 1u);
    sdt.full = true;
    EXPECT_EQ(event(0x11), kDMPResultHeld);
    EXPECT_EQ(event(0x12, false), kDMPResultHeld) << "unflushed behind a backlog is held too";
    engine.AddMember(ours, kRemote);
    EXPECT_EQ(engine.AcceptSubscription(ours, kRemote, DMPAddress(5), true), kDMPResultOk)
        << "only an event's sender hears of the hold";
    sdt.full = false;
    engine.RoomToSend();
    std::vector<std::uint32_t> order;
    for (const FakeSDT::Send &send : sdt.TakeSends())
        for (const DMPAddress &address : ReadAddresses(send.bytes))
            order.push_back(address.address);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{0x11, 0x12, 5}));
    EXPECT_EQ(event(0x13), kDMPResultOk);
    ASSERT_EQ(sdt.TakeSends().size(), 1u);

    // Fill the backlog with blocks of one large value each.
    const std::vector<std::uint8_t> big(1000, 0x5A);
    const DMPValueInfo fix{DMPfixBinOb, 1000, 1};
    sdt.full = true;
    std::uint32_t result = kDMPResultHeld;
    std::size_t held = 0;
    while (result == kDMPResultHeld && held < 2 * CDMPComponent::kMaxHeldBytes / big.size()) {
        result = engine.Event(ours, kDMPNoHandle, DMPAddress(0x40), 1000, big.data(), &fix, true, true);
        held += result == kDMPResultHeld;
    }
    EXPECT_EQ(result, static_cast<std::uint32_t>(kDMPErrorBacklogFull));
    // Each block is the value and a few bytes of header.
    EXPECT_GE(held, CDMPComponent::kMaxHeldBytes / (big.size() + 16));
    EXPECT_LE(held, CDMPComponent::kMaxHeldBytes / big.size() + 1) << "the bound holds";
    EXPECT_EQ(event(0x14), static_cast<std::uint32_t>(kDMPErrorBacklogFull));
    LogTexts();

    sdt.full = false;
    EXPECT_EQ(event(0x15), kDMPResultOk) << "the backlog goes first, then the event";
    const std::vector<FakeSDT::Send> sends = sdt.TakeSends();
    ASSERT_EQ(sends.size(), held + 1) << "every held event once, none of the refused";
    const std::vector<DMPAddress> last = ReadAddresses(sends.back().bytes);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].address, 0x15u);
}

TEST_F(DMPEngineTest, BuildersTakeTheBlockSizeSdtGives)
{
    sdt.maxPacketSize = 600;
    std::uint32_t local = 0;
    ASSERT_EQ(Register(kCidA, nullptr, local), kDMPResultOk);
    const CSDTSessionID theirs(kRemote, 1, 1, 9);
    engine.AddMemberSession(theirs, local);
    const std::vector<std::uint8_t> big(700, 1);
    const DMPValueInfo fix{DMPfixBinOb, 700, 1};
    EXPECT_EQ(engine.GetPropertyReply(theirs, local, DMPAddress(5), 700, big.data(), &fix, true, true),
              kDMPErrorSizeMismatch);
    EXPECT_EQ(LogTexts(), std::vector<std::string>{"Cannot split singleData item of size 700"});
}

TEST_F(DMPEngineTest, APacketReachesEachNotifyOnceAndGoesBackAfterTheLast)
{
    CountingNotify first;
    CountingNotify second;
    std::uint32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(Register(kCidA, &first, a), 0u);
    ASSERT_EQ(Register("11111111-2222-3333-4444-777777777777", &first, b), 0u);
    ASSERT_EQ(Register(kCidB, &second, c), 0u);
    const CSDTSessionID session(kRemote, 1, 1, 9);
    FakePacketRef packet(std::vector<std::uint8_t>(10, 0),
                         {MakeEntry(kRemote, a, session, 0, 5), MakeEntry(kRemote, b, session, 0, 5),
                          MakeEntry(kRemote, c, session, 0, 5),
                          MakeEntry(kRemote, 0x80000077, session, 0, 5)});
    engine.PacketReceived(nullptr, &packet);
    ASSERT_EQ(first.packets.size(), 1u) << "one PacketArrived per notify";
    ASSERT_EQ(second.packets.size(), 1u);
    EXPECT_EQ(packet.Count(), 2) << "SDT's reference given back, one added per notify";
    const auto lines = LogTexts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Cannot retreive notification callback pointer for 0x80000077");

    EXPECT_EQ(engine.ReleasePacket(first.packets[0]), 1);
    EXPECT_EQ(sdt.ReleasedPackets(), 0);
    EXPECT_EQ(engine.ReleasePacket(second.packets[0]), 0);
    EXPECT_EQ(sdt.ReleasedPackets(), 1) << "back to SDT after the last";
    EXPECT_EQ(engine.ReleasePacket(second.packets[0]), -1);
    EXPECT_EQ(sdt.ReleasedPackets(), 1) << "never freed twice";
    EXPECT_EQ(LogTexts().size(), 1u);
}

TEST_F(DMPEngineTest, StatisticsReportEachSentCommand)
{
    std::uint32_t local = 0;
    ASSERT_EQ(Register(kCidA, nullptr, local), kDMPResultOk);
    const CSDTSessionID ours(local, 1, 1, 2);
    engine.AddLeaderSession(ours);
    engine.SetTraceLevel(5);
    engine.StartStatistics(0x3F);
    engine.SetPacketDump(1);
    clock.advance(std::chrono::seconds(3725));
    LogTexts();
    ASSERT_EQ(engine.GetProperty(ours, kDMPNoHandle, DMPAddress(0x0102), true, true), 0u);
    const auto lines = LogTexts();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "CDI: Elapsed time(3725s): 1h:2m:5s");
    EXPECT_EQ(lines[1], "CDI: # single commands: sent 1  received 0");
    EXPECT_EQ(lines[2], "CDI: # multiple commands: sent 0  received 0");
    EXPECT_EQ(lines[3], "CDI: # PDU blocks sent: 0  received: 0");
    char session[64];
    std::snprintf(session, sizeof session, "CDI: Session 0x%x:2:1  members: ", local);
    EXPECT_EQ(lines[4], session);
    EXPECT_EQ(lines[5], "    No Members!");
    char command[96];
    std::snprintf(command, sizeof command, "Command(1) Session(0x%x:2:1) member(ALL        ) address(258)", local);
    EXPECT_EQ(lines[6].rfind("CDI: ", 0), 0u);
    EXPECT_NE(lines[6].find(command), std::string::npos) << lines[6];
    EXPECT_EQ(lines[7], "--> Send Packet(" + std::string(kCidA) + "...)[6][ 0x70 0x6 0x1 0x1 0x1 0x2 ]");
    EXPECT_EQ(engine.HistorySize(), 1u);

    // The history keeps the last 1,024 commands, however many are sent.
    engine.StopStatistics();
    engine.SetPacketDump(0);
    for (std::uint32_t i = 0; i < 1124; ++i)
        ASSERT_EQ(engine.GetProperty(ours, kDMPNoHandle, DMPAddress(i), true, true), 0u);
    EXPECT_EQ(engine.HistorySize(), 1024u);
}

TEST_F(DMPEngineTest, UnregisteringAHandleBeyondTheTableTouchesNoEntry)
{
    CountingNotify notify;
    std::uint32_t local = 0;
    ASSERT_EQ(Register(kCidA, &notify, local), kDMPResultOk);
    EXPECT_EQ(engine.UnregisterComponent(0x80000FFF, nullptr, 0), kDMPResultNotFound);
    EXPECT_EQ(engine.UnregisterComponent(kDMPNoHandle, nullptr, 0), kDMPResultNotFound);
    FakePacketRef packet(std::vector<std::uint8_t>(5, 0),
                         {MakeEntry(kRemote, local, CSDTSessionID(kRemote, 1, 1, 9), 0, 5)});
    engine.PacketReceived(nullptr, &packet);
    EXPECT_EQ(notify.packets.size(), 1u) << "the registered notify is still there";
    EXPECT_TRUE(engine.IsLocalComponent(local));
}

// Without a map a virtual item is answered at once with "no map" by the
// member it was meant for, naming the virtual address, and nothing of it
// is translated.
TEST_F(DMPEngineTest, AVirtualItemWithoutMapIsAnsweredOnce)
{
    std::uint32_t local = 0;
    ASSERT_EQ(Register(kCidA, nullptr, local), kDMPResultOk);
    const CSDTSessionID theirs(kRemote, 1, 1, 9);
    engine.AddMemberSession(theirs, local);
    DMPAddress item(5);
    item.isVirtual = 1;
    std::uint16_t dataSize = 10, count = 0, skipped = 0;
    EXPECT_EQ(engine.TranslateVirtAddr(theirs, kRemote, local, item, dataSize, count, nullptr, 0,
                                       nullptr, skipped),
              kDMPResultNotFound);
    EXPECT_EQ(count, 0);
    const auto sends = sdt.TakeSends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(ToHex(sends[0].bytes), "70 06 0B 80 05 09");
    EXPECT_EQ(sends[0].destination, kRemote);
}

TEST_F(DMPEngineTest, ShutdownLetsGoOfSdtAndEverySession)
{
    CountingNotify notify;
    std::uint32_t local = 0;
    ASSERT_EQ(Register(kCidA, &notify, local), kDMPResultOk);
    engine.AddLeaderSession(CSDTSessionID(local, 1, 1, 2));
    sdt.TakeCalls();
    engine.Shutdown();
    EXPECT_EQ(sdt.TakeCalls(), std::vector<std::string>{"SetProtocolNotify(1, null)"});
    EXPECT_EQ(engine.SessionCount(), 0u);
    EXPECT_FALSE(engine.IsLocalComponent(local));
    // Nothing is delivered to a notify registered before the shutdown.
    FakePacketRef packet(std::vector<std::uint8_t>(5, 0),
                         {MakeEntry(kRemote, local, CSDTSessionID(kRemote, 1, 1, 9), 0, 5)});
    engine.PacketReceived(nullptr, &packet);
    EXPECT_TRUE(notify.packets.empty());
    EXPECT_EQ(packet.Count(), 0);
    // Startup again registers again.
    engine.Startup(&log, 0, &discovery, &sdt);
    EXPECT_EQ(sdt.TakeCalls(), std::vector<std::string>{"SetProtocolNotify(1, notify)"});
}

} // namespace
