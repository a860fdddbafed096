#include "DiscoveryTestSupport.h"

#include "acn/base/AcnClock.h"
#include "acn/base/CReadWriteHold.h"
#include "acn/discovery/AttributeList.h"
#include "acn/discovery/CSupplementalChannel.h"
#include "acn/discovery/SupplementalDatagram.h"
#include "common/PollUntil.h"

#include <algorithm>
#include <cstdio>

namespace {

using namespace disctest;
using Kind = RecordingNotify::Kind;

const CIPAddr kPeer(0, 5568, 0x0A000005); // 10.0.0.5:5568 on interface 0
const CIPAddr kLocal(0, 5568, 0x0A000001);

std::vector<Kind> Kinds(const std::vector<RecordingNotify::Event> &events)
{
    std::vector<Kind> kinds;
    for (const auto &event : events)
        kinds.push_back(event.kind);
    return kinds;
}

class DiscoveryCacheTest : public DiscoveryFixture
{
};

TEST_F(DiscoveryCacheTest, RemoteComponentGoesInactiveExpiresAndIsRemoved)
{
    ASSERT_TRUE(Start());
    log.Take();
    // Through the channel and the worker, as a peer's announcement comes.
    ASSERT_TRUE(channel->Inject(PeerList(kCidX, "10.0.0.5:5568", "OR=B<EK")));
    ASSERT_TRUE(testsupport::pollUntil([&] { return notify.Count() == 1; }));
    auto events = notify.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Discovered);
    EXPECT_EQ(events[0].handle, 0u);
    EXPECT_EQ(events[0].cookie, 99u);
    EXPECT_EQ(events[0].cid, kCidX);
    EXPECT_EQ(events[0].address, kPeer);
    EXPECT_EQ(events[0].fctn, "OR_B_EK") << "received names are sanitised";
    const auto texts = LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), std::string("Add: CID ") + kCidX + " discovered at handle 0x0"),
              texts.end());

    // Working ticks 1 to 3 leave it alone; the fourth marks it inactive.
    WorkingTick(20);
    WorkingTick(4000);
    WorkingTick(4000);
    EXPECT_EQ(notify.Count(), 0u);
    WorkingTick(4000);
    events = notify.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Inactive);
    EXPECT_TRUE(events[0].wasDiscovered);

    // Not a moment before 900000 ms.
    Advance(900000);
    discovery->Tick();
    EXPECT_EQ(notify.Count(), 0u) << "expired on the tick at exactly 900000 ms";
    WorkingTick(4000);
    events = notify.Take();
    ASSERT_EQ(Kinds(events), std::vector<Kind>{Kind::Expired});
    EXPECT_TRUE(events[0].wasDiscovered);

    Advance(300000);
    discovery->Tick();
    EXPECT_EQ(notify.Count(), 0u) << "removed on the tick at exactly 300000 ms";
    WorkingTick(4000);
    events = notify.Take();
    ASSERT_EQ(Kinds(events), std::vector<Kind>{Kind::Removed});
    std::uint32_t handle = 0;
    EXPECT_FALSE(discovery->FindHandleByCID(CID(kCidX), handle));

    Receive(PeerList(kCidY, "10.0.0.6:5568"));
    ASSERT_TRUE(discovery->FindHandleByCID(CID(kCidY), handle));
    EXPECT_EQ(handle, 0u) << "the freed slot is reused";
}

TEST_F(DiscoveryCacheTest, RepeatedAndRenewedListsAndManualEntries)
{
    ASSERT_TRUE(Start());
    Receive(PeerList(kCidX, "10.0.0.5:5568"));
    EXPECT_EQ(Kinds(notify.Take()), std::vector<Kind>{Kind::Discovered});
    Receive(PeerList(kCidX, "10.0.0.5:5568"));
    EXPECT_EQ(notify.Count(), 0u) << "an unchanged list while active changes nothing";

    const DMPDiscoveryRecord record = MakeDmpRecord("Manual", "");
    std::uint32_t manual = 0;
    ASSERT_TRUE(discovery->AddRemoteComponent(CID(kCidY), CIPAddr(0, 5568, 0x0A000009), 1, &record, manual));
    EXPECT_EQ(Kinds(notify.Take()), std::vector<Kind>{Kind::Added});

    for (int i = 0; i < 4; ++i)
        WorkingTick(i == 0 ? 20 : 4000);
    auto events = notify.Take();
    ASSERT_EQ(Kinds(events), (std::vector<Kind>{Kind::Inactive, Kind::Inactive}));

    Receive(PeerList(kCidX, "10.0.0.5:5568"));
    events = notify.Take();
    ASSERT_EQ(Kinds(events), std::vector<Kind>{Kind::Discovered}) << "a list brings an inactive address back";
    EXPECT_EQ(events[0].cid, kCidX);

    // The manual entry never expires.
    for (int i = 0; i < 3; ++i)
        WorkingTick(900000);
    AddressState state;
    ASSERT_TRUE(discovery->GetAddressState(manual, 1, 0, state));
    EXPECT_EQ(state, AddressState::Inactive);
    for (const auto &event : notify.Take())
        EXPECT_NE(event.cid, kCidY) << KindName(event.kind);
}

// SDT refreshes a component on every datagram it takes in; most refreshes
// find nothing to change and must leave the address exactly as a full one
// would.
TEST_F(DiscoveryCacheTest, RefreshesKeepAnAddressActiveOnTheirInterfaceAndBringItBack)
{
    ASSERT_TRUE(Start());
    Receive(PeerList(kCidX, "10.0.0.5:5568"));
    ASSERT_EQ(Kinds(notify.Take()), std::vector<Kind>{Kind::Discovered});
    std::uint32_t handle = 99;
    EXPECT_FALSE(discovery->RefreshRemoteComponent(CID(kCidY), 0, handle)) << "an unknown CID";
    EXPECT_EQ(handle, 99u) << "an unknown CID leaves the handle alone";

    // Three missed ticks, then a refresh on the address's interface: three
    // more are needed before it goes inactive.
    WorkingTick(20);
    WorkingTick(4000);
    WorkingTick(4000);
    ASSERT_TRUE(discovery->RefreshRemoteComponent(CID(kCidX), 0, handle));
    EXPECT_EQ(handle, 0u);
    for (int i = 0; i < 3; ++i) {
        WorkingTick(4000);
        ASSERT_TRUE(discovery->RefreshRemoteComponent(CID(kCidX), 0, handle)) << "refresh " << i;
    }
    EXPECT_EQ(notify.Count(), 0u) << "a refresh after a missed tick resets the count";
    for (int i = 0; i < 3; ++i)
        WorkingTick(4000);
    EXPECT_EQ(notify.Count(), 0u) << "three ticks after the last refresh";

    // A refresh heard on another interface does not count for this address.
    ASSERT_TRUE(discovery->RefreshRemoteComponent(CID(kCidX), 1, handle));
    WorkingTick(4000);
    auto events = notify.Take();
    ASSERT_EQ(Kinds(events), std::vector<Kind>{Kind::Inactive});

    // Inactive, a refresh brings it back as it was, once.
    ASSERT_TRUE(discovery->RefreshRemoteComponent(CID(kCidX), 0, handle));
    ASSERT_TRUE(discovery->RefreshRemoteComponent(CID(kCidX), 0, handle));
    events = notify.Take();
    ASSERT_EQ(Kinds(events), std::vector<Kind>{Kind::Discovered});
    EXPECT_EQ(events[0].address, kPeer);
    AddressState state;
    ASSERT_TRUE(discovery->GetAddressState(handle, 1, 0, state));
    EXPECT_EQ(state, AddressState::Discovered);
    for (int i = 0; i < 3; ++i)
        WorkingTick(4000);
    EXPECT_EQ(notify.Count(), 0u) << "the brought-back address counts its ticks from the refresh";
    WorkingTick(4000);
    EXPECT_EQ(Kinds(notify.Take()), std::vector<Kind>{Kind::Inactive});
}

TEST_F(DiscoveryCacheTest, LocalComponentIsRegisteredAnnouncedAndReRegistered)
{
    ASSERT_TRUE(Start());
    slp->TakeCalls();
    DMPDiscoveryRecord record = MakeDmpRecord("ORBEK", "Rack 1", true);
    std::uint32_t handle = 0;
    const std::uint32_t added = Now();
    ASSERT_TRUE(discovery->AddLocalComponent(CID(kCidX), CIPAddr(0, 5568, 0x0A000005), 1, &record, handle));
    EXPECT_EQ(handle, 0x80000000u);

    const std::string golden =
        "(cid=5A4E1C2B-0001-4000-8000-00AABBCCDDEE),(acn-fctn=ORBEK),(acn-uacn=Rack 1),(acn-services=esta.dmp),"
        "(csl-esta.dmp=esta.sdt/10.0.0.5:5568;esta.dmp/cd:CCDAB3D0-E139-11DF-925C-0015C5F3F612),"
        "(device-description=$:tftp://10.0.0.5/$.ddl)";
    ASSERT_EQ(golden.size(), 233u);
    auto calls = slp->TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "SLPDereg");
    EXPECT_EQ(calls[0].url, std::string("service:acn.esta:///") + kCidX);
    EXPECT_EQ(calls[1].name, "SLPReg");
    EXPECT_EQ(calls[1].url, std::string("service:acn.esta:///") + kCidX);
    EXPECT_EQ(calls[1].lifetime, 45);
    EXPECT_TRUE(calls[1].fresh);
    EXPECT_EQ(calls[1].attributes, golden);

    // The next working tick comes 200 ms after the add, then every 4000 ms.
    Advance(200);
    discovery->Tick();
    EXPECT_TRUE(channel->Sent().empty());
    Advance(1);
    discovery->Tick();
    EXPECT_EQ(channel->TakeSent(), std::vector<std::string>{golden});
    Advance(4000);
    discovery->Tick();
    EXPECT_TRUE(channel->Sent().empty());
    Advance(1);
    discovery->Tick();
    EXPECT_EQ(channel->TakeSent(), std::vector<std::string>{golden});

    // Its datagram, byte for byte.
    std::uint8_t datagram[supplemental::kDatagramSize];
    ASSERT_EQ(supplemental::BuildDatagram(golden.c_str(), golden.size(), datagram), 254u);
    const std::uint8_t head[] = {0x02, 0x07, 0x00, 0x00, 0xfe, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x22, 0x3d, 0x00, 0x02, 0x65, 0x6e, 0x00, 0x00, 0x00, 0xe9};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), datagram));
    EXPECT_EQ(datagram[253], 0x00);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(datagram + 20), 233), golden);

    // Re-registered on the first working tick after 30000 ms, without a
    // de-registration first.
    slp->TakeCalls();
    while (ClockDiff(Now(), added + 30000) <= 0) {
        Advance(4001);
        discovery->Tick();
        if (ClockDiff(Now(), added + 30000) <= 0) {
            EXPECT_TRUE(slp->Calls().empty());
        }
    }
    calls = slp->TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "SLPReg");
}

TEST_F(DiscoveryCacheTest, FailedRegistrationRemovesTheNewComponent)
{
    ASSERT_TRUE(Start());
    log.Take();
    slp->Fail("SLPReg");
    const DMPDiscoveryRecord record = MakeDmpRecord("ORBEK", "Rack 1");
    std::uint32_t handle = 0;
    EXPECT_FALSE(discovery->AddLocalComponent(CID(kCidX), kLocal, 1, &record, handle));
    EXPECT_FALSE(discovery->FindHandleByCID(CID(kCidX), handle));
    const auto texts = LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Discovery InternalRegister: SLPReg Failed!!"), texts.end());
}

TEST_F(DiscoveryCacheTest, NoRegistrationComponentIsDiscoveredButNeverRegisteredOrAnnounced)
{
    ASSERT_TRUE(Start());
    slp->TakeCalls();
    log.Take();
    DMPDiscoveryRecord record = MakeDmpRecord("Hidden", "");
    record.noRegistration = true;
    std::uint32_t handle = 0;
    ASSERT_TRUE(discovery->AddLocalComponent(CID(kCidX), kLocal, 1, &record, handle));
    EXPECT_EQ(Kinds(notify.Take()), std::vector<Kind>{Kind::Discovered});
    const auto texts = LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), std::string("Add: CID ") + kCidX + " discovered at handle 0x80000000"),
              texts.end());
    for (int i = 0; i < 10; ++i)
        WorkingTick(i == 0 ? 200 : 4000);
    EXPECT_TRUE(slp->Calls().empty());
    EXPECT_TRUE(channel->Sent().empty());
    // Not even a re-registration after an address went inactive.
    ASSERT_TRUE(discovery->SetInactive(handle, 0, 1, false));
    EXPECT_TRUE(discovery->EngineForTesting().InternalRegister(handle, true));
    EXPECT_TRUE(slp->Calls().empty());
}

TEST_F(DiscoveryCacheTest, LongListIsWarnedOnceUntilItChanges)
{
    ASSERT_TRUE(Start());
    DMPDiscoveryRecord record = MakeDmpRecord("ORBEK", "Rack 1");
    std::memset(record.dmpValues, 'v', 255);
    std::memset(record.deviceDescription, 'd', 200);
    std::uint32_t handle = 0;
    ASSERT_TRUE(discovery->AddLocalComponent(CID(kCidX), kLocal, 1, &record, handle));
    log.Take();
    auto warnings = [&] {
        int count = 0;
        for (const auto &line : log.Take())
            if (line.text.find("exceeds the 599 that peers accept") != std::string::npos) {
                EXPECT_EQ(line.level, 2);
                EXPECT_EQ(line.type, 2u);
                ++count;
            }
        return count;
    };
    WorkingTick(200);
    ASSERT_EQ(channel->Sent().size(), 1u);
    EXPECT_GE(channel->Sent()[0].size(), 600u);
    EXPECT_EQ(warnings(), 1);
    WorkingTick(4000);
    EXPECT_EQ(warnings(), 0);
    std::strcpy(record.uacn, "Rack 2");
    ASSERT_TRUE(discovery->UpdateLocalComponent(handle, 1, nullptr, &record));
    WorkingTick(4000);
    EXPECT_EQ(warnings(), 1);
}

TEST_F(DiscoveryCacheTest, HandlesAndListeners)
{
    ASSERT_TRUE(Start());
    const DMPDiscoveryRecord record = MakeDmpRecord("ORBEK", "");
    std::uint32_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(discovery->AddLocalComponent(CID(kCidX), kLocal, 1, &record, a));
    ASSERT_TRUE(discovery->AddLocalComponent(CID(kCidY), kLocal, 1, &record, b));
    EXPECT_EQ(b, 0x80000001u);
    ASSERT_TRUE(discovery->RemoveComponent(b, discovery::kAllProtocols, -1, false));
    ASSERT_TRUE(discovery->AddLocalComponent(CID(kCidZ), kLocal, 1, &record, c));
    EXPECT_EQ(c, 0x80000001u) << "the slot of index 1 is reused";

    RecordingNotify other;
    EXPECT_TRUE(discovery->RegisterNotify(&other, 1, 5));
    EXPECT_FALSE(discovery->RegisterNotify(&other, 1, 5));
    EXPECT_FALSE(discovery->RegisterNotify(&other, 0, 5));
    EXPECT_FALSE(discovery->RegisterNotify(&other, 3, 5));

    RecordingNotify twice;
    ASSERT_TRUE(discovery->RegisterNotify(&twice, 2, 5));
    EXPECT_FALSE(discovery->RegisterNotify(&twice, discovery::kAllProtocols, 5));
    // Registered nowhere now: a protocol-2 change reaches it no more.
    TestDiscoveryRecord test;
    std::uint32_t t = 0;
    ASSERT_TRUE(discovery->AddRemoteComponent(CID("5A4E1C2B-0009-4000-8000-00AABBCCDDEE"), kPeer, 2, &test, t));
    EXPECT_EQ(twice.Count(), 0u);
    EXPECT_TRUE(discovery->RegisterNotify(&twice, 2, 5)) << "it was in no list any more";

    // Protocol 0 comes only through a replay of every protocol.
    std::uint32_t internal = 0;
    ASSERT_TRUE(discovery->AddInternalComponent(CID("5A4E1C2B-0008-4000-8000-00AABBCCDDEE"), kPeer, internal));
    RecordingNotify replay;
    ASSERT_TRUE(discovery->ReplayCache(&replay, discovery::kAllProtocols, 42));
    const auto events = replay.Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].protocol, 0u);
    EXPECT_EQ(events[0].handle, internal);
    EXPECT_EQ(events[0].kind, Kind::Added);
    EXPECT_EQ(events[0].cookie, 42u);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto &e) { return e.protocol == 1; }), 2);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto &e) { return e.protocol == 2; }), 1);
    discovery->UnregisterNotify(&other, 1);
    discovery->UnregisterNotify(&twice, 2);
}

TEST_F(DiscoveryCacheTest, AddressQueriesAndRemoteAddressUpdates)
{
    ASSERT_TRUE(Start());
    std::uint32_t handle = 0;
    ASSERT_TRUE(discovery->AddInternalComponent(CID(kCidX), kPeer, handle));
    const std::uint32_t protocols[] = {1, 2};
    CIPAddr address;
    ASSERT_TRUE(discovery->GetAddressForProtocols(handle, 0, protocols, 2, address));
    EXPECT_EQ(address, kPeer) << "falls back to the address SDT saw";
    EXPECT_FALSE(discovery->GetAddressForProtocols(handle, 1, protocols, 2, address));

    Receive(PeerList(kCidY, "10.0.0.6:5568"));
    std::uint32_t remote = 0;
    ASSERT_TRUE(discovery->FindHandleByCID(CID(kCidY), remote));
    for (int i = 0; i < 4; ++i)
        WorkingTick(i == 0 ? 20 : 4000);
    notify.Take();
    AddressState state;
    ASSERT_TRUE(discovery->UpdateRemoteAddress(remote, CIPAddr(0, 5568, 0x0A000006)));
    ASSERT_TRUE(discovery->GetAddressState(remote, 1, 0, state));
    EXPECT_EQ(state, AddressState::Inactive) << "the stored address leaves it inactive";
    ASSERT_TRUE(discovery->UpdateRemoteAddress(remote, CIPAddr(0, 5569, 0x0A000006)));
    ASSERT_TRUE(discovery->GetAddressState(remote, 1, 0, state));
    EXPECT_EQ(state, AddressState::Discovered) << "a new port brings it back";
    EXPECT_EQ(Kinds(notify.Take()), std::vector<Kind>{Kind::Discovered});

    // Marked inactive twice: the second clears wasDiscovered and restarts
    // the 900000 ms.
    ASSERT_TRUE(discovery->SetInactive(remote, 0, 1, true));
    Advance(600000);
    ASSERT_TRUE(discovery->SetInactive(remote, 0, 1, true));
    auto events = notify.Take();
    ASSERT_EQ(Kinds(events), (std::vector<Kind>{Kind::Inactive, Kind::Inactive}));
    EXPECT_TRUE(events[0].wasDiscovered);
    EXPECT_FALSE(events[1].wasDiscovered);
    WorkingTick(600000);
    EXPECT_EQ(notify.Count(), 0u) << "expired before its restarted deadline";
    WorkingTick(300000);
    events = notify.Take();
    ASSERT_EQ(Kinds(events), std::vector<Kind>{Kind::Expired});
    EXPECT_FALSE(events[0].wasDiscovered);

    // A local address marked inactive again stays as it was.
    const DMPDiscoveryRecord record = MakeDmpRecord("L", "");
    std::uint32_t local = 0;
    ASSERT_TRUE(discovery->AddLocalComponent(CID(kCidZ), kLocal, 1, &record, local));
    notify.Take();
    ASSERT_TRUE(discovery->SetInactive(local, 0, 1, true));
    ASSERT_TRUE(discovery->SetInactive(local, 0, 1, true));
    EXPECT_EQ(Kinds(notify.Take()), std::vector<Kind>{Kind::Inactive});
}

TEST_F(DiscoveryCacheTest, PeerListsCannotRewriteALocalComponent)
{
    ASSERT_TRUE(Start());
    const DMPDiscoveryRecord record = MakeDmpRecord("Mine", "");
    std::uint32_t handle = 0;
    ASSERT_TRUE(discovery->AddLocalComponent(CID(kCidX), kLocal, 1, &record, handle));
    notify.Take();
    Receive(PeerList(kCidX, "10.0.0.5:5568", "Theirs"));
    Receive(PeerList("00000000-0000-0000-0000-000000000000", "10.0.0.5:5568"));
    EXPECT_EQ(notify.Count(), 0u);
    void *data = nullptr;
    ASSERT_TRUE(discovery->GetProtocolData(handle, 1, data));
    EXPECT_STREQ(static_cast<DMPDiscoveryRecord *>(data)->fctn, "Mine");
    discovery->FreeProtocolData(1, data);
    std::uint32_t count = 0;
    ASSERT_TRUE(discovery->CountComponents(ComponentKind::Remote, discovery::kAllProtocols, count));
    EXPECT_EQ(count, 0u);
}

TEST_F(DiscoveryCacheTest, ShutdownWithdrawsLocalComponentsAndUndoesTheStart)
{
    const int holders = platform::MillisecondClock::resolutionHolders();
    ASSERT_TRUE(Start());
    EXPECT_EQ(channel->LastInterfaces(), "10.0.0.1");
    EXPECT_TRUE(channel->IsRunning());
    EXPECT_FALSE(discovery->Startup(&log, 7, &sockets, nullptr, 0, "ACN-DEFAULT", DiscoveryMode::Passive, true, 0, -1))
        << "a running library refuses a second start";
    const DMPDiscoveryRecord record = MakeDmpRecord("L", "");
    std::uint32_t a = 0, b = 0;
    ASSERT_TRUE(discovery->AddLocalComponent(CID(kCidX), kLocal, 1, &record, a));
    ASSERT_TRUE(discovery->AddLocalComponent(CID(kCidY), kLocal, 1, &record, b));
    ASSERT_TRUE(discovery->SetInactive(b, -1, discovery::kAllProtocols, false));
    slp->TakeCalls();
    log.Take();
    discovery->Shutdown();
    const auto calls = slp->TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "SLPDereg");
    EXPECT_EQ(calls[0].url, std::string("service:acn.esta:///") + kCidX);
    EXPECT_EQ(calls[1].name, "SLPClose");
    EXPECT_FALSE(channel->IsRunning());
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), holders);
    const auto lines = log.Take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "Discovery Stopped");
    EXPECT_EQ(lines.back().level, 5);
    EXPECT_FALSE(discovery->FindHandleByCID(CID(kCidX), a));
    ASSERT_TRUE(Start()) << "starts again after a stop";
}

TEST_F(DiscoveryCacheTest, FailedSlpOpenFailsTheStartAndUndoesIt)
{
    const int holders = platform::MillisecondClock::resolutionHolders();
    slp->Fail("SLPOpen");
    EXPECT_FALSE(Start());
    const auto texts = LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Couldn't start Discovery because I couldn't create an SLP handle"),
              texts.end());
    EXPECT_EQ(platform::MillisecondClock::resolutionHolders(), holders);
    EXPECT_FALSE(channel->IsRunning());
    slp->Succeed("SLPOpen");
    EXPECT_TRUE(Start()) << "nothing of the failed start is left in the way";
}

TEST_F(DiscoveryCacheTest, CheckDaBindsToLoopbackOnlyForADirectoryAgent)
{
    ASSERT_TRUE(Start());
    auto names = slp->CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "SLPAssociateIP"), 0);
    discovery->Shutdown();
    slp->TakeCalls();
    slp->SetIsDA("true");
    ASSERT_TRUE(Start());
    names = slp->CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "SLPAssociateIP"), 1);
    discovery->Shutdown();
    slp->Fail("SLPAssociateIP");
    EXPECT_FALSE(Start());
    slp->SetIsDA("False");
    EXPECT_TRUE(Start());
}

TEST_F(DiscoveryCacheTest, InactiveOnlyComponentIsWithdrawnNotRegistered)
{
    ASSERT_TRUE(Start());
    const DMPDiscoveryRecord record = MakeDmpRecord("L", "");
    std::uint32_t handle = 0;
    ASSERT_TRUE(discovery->AddLocalComponent(CID(kCidX), kLocal, 1, &record, handle));
    ASSERT_TRUE(discovery->SetInactive(handle, 0, 1, false));
    // The worker withdraws the component on its own after SetInactive; wait
    // for that before looking at what a direct call does.
    ASSERT_TRUE(testsupport::pollUntil([&] {
        const auto names = slp->CallNames();
        return std::find(names.begin(), names.end(), "SLPDereg") != names.end();
    }));
    slp->TakeCalls();
    EXPECT_TRUE(discovery->EngineForTesting().InternalRegister(handle, true));
    // Withdrawn, never registered. The worker may still be withdrawing it
    // too (a second queued pass), so only the kind of every call is fixed.
    const auto names = slp->CallNames();
    EXPECT_FALSE(names.empty());
    EXPECT_TRUE(std::all_of(names.begin(), names.end(), [](const std::string &name) { return name == "SLPDereg"; }))
        << testing::PrintToString(names);
    EXPECT_FALSE(discovery->EngineForTesting().InternalRegister(0, true)) << "remote handles are never registered";
}

class TwoInterfaceDiscoveryTest : public DiscoveryFixture
{
protected:
    TwoInterfaceDiscoveryTest()
        : DiscoveryFixture({FakeSocketServ::MakeNetIntf("10.0.0.1", "255.0.0.0", "a"),
                            FakeSocketServ::MakeNetIntf("192.168.1.5", "255.255.255.0", "b")})
    {
    }
    void ConfigureOptions(DiscoveryOptions &options) override
    {
        // The real channel: it refuses two interfaces before any socket.
        options.channel = std::make_shared<CSupplementalChannel>();
    }
};

TEST_F(TwoInterfaceDiscoveryTest, RunsWithoutTheChannelOnTwoInterfaces)
{
    ASSERT_TRUE(Start());
    const auto calls = slp->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].name, "SLPAssociateIFList");
    EXPECT_EQ(calls[1].attributes, "10.0.0.1,192.168.1.5");
    bool logged = false;
    for (const auto &line : log.Take())
        if (line.text == "Couldn't start SUPPLEMENTAL") {
            logged = true;
            EXPECT_EQ(line.type, 1u);
        }
    EXPECT_TRUE(logged);
    const DMPDiscoveryRecord record = MakeDmpRecord("L", "");
    std::uint32_t handle = 0;
    ASSERT_TRUE(discovery->AddLocalComponent(CID(kCidX), kLocal, 1, &record, handle));
    WorkingTick(200);
}

TEST_F(TwoInterfaceDiscoveryTest, OneAddressPerInterfaceAndSubnetBeatsDefault)
{
    ASSERT_TRUE(Start());
    const std::string list = std::string("(cid=") + kCidX +
                             "),(csl-esta.dmp=esta.sdt/169.254.1.2:5568;esta.dmp/d,esta.sdt/10.0.0.5:5568;esta.dmp/"
                             "d,esta.sdt/192.168.1.9:5568;esta.dmp/d,esta.sdt/10.0.0.6:5568;esta.dmp/d)";
    Receive(list);
    std::uint32_t handle = 0;
    ASSERT_TRUE(discovery->FindHandleByCID(CID(kCidX), handle));
    CIPAddr address;
    ASSERT_TRUE(discovery->GetAddress(handle, 0, 1, address));
    EXPECT_EQ(address.ToText(true, true), "10.0.0.5:5568,0") << "the first on-subnet address wins";
    ASSERT_TRUE(discovery->GetAddress(handle, 1, 1, address));
    EXPECT_EQ(address.ToText(true, true), "192.168.1.9:5568,1");
}

TEST_F(DiscoveryCacheTest, ListRoundTrips)
{
    ASSERT_TRUE(Start());
    struct Case
    {
        const char *name;
        DMPDiscoveryRecord record;
    };
    DMPDiscoveryRecord sanitised = MakeDmpRecord("a(b)=c,d", "u");
    DMPDiscoveryRecord longest = MakeDmpRecord("", "");
    std::memset(longest.fctn, 'F', 255);
    std::memset(longest.uacn, 'U', 255);
    DMPDiscoveryRecord controller = MakeDmpRecord("ctl", "", true, nullptr);
    const Case cases[] = {{"sanitised", sanitised}, {"255 characters", longest}, {"controller", controller}};
    int index = 0;
    for (const Case &c : cases) {
        const CID cid(std::string("5A4E1C2B-00F") + char('0' + index++) + "-4000-8000-00AABBCCDDEE");
        std::uint32_t local = 0;
        ASSERT_TRUE(discovery->AddLocalComponent(cid, kLocal, 1, &c.record, local)) << c.name;
        char buffer[attributes::kListBufferSize];
        int length = 0;
        {
            CSharedHold hold(discovery->CacheLock());
            ASSERT_TRUE(hold.Held()) << c.name;
            length = attributes::BuildAttributeList(discovery->EngineForTesting().CacheForTesting(), local, buffer,
                                                    sizeof buffer);
        }
        ASSERT_GT(length, 0) << c.name;
        std::string list(buffer, static_cast<std::size_t>(length));
        if (std::string(c.name) == "sanitised") {
            EXPECT_NE(list.find("(acn-fctn=a[b]_c_d)"), std::string::npos) << list;
        }
        if (std::string(c.name) == "controller") {
            EXPECT_NE(list.find(";esta.dmp/c)"), std::string::npos) << list;
        }
        ASSERT_TRUE(discovery->RemoveComponent(local, discovery::kAllProtocols, -1, false));
        notify.Take();
        // Items in another order read the same.
        Receive(list);
        std::uint32_t remote = 0;
        ASSERT_TRUE(discovery->FindHandleByCID(cid, remote)) << c.name;
        void *data = nullptr;
        ASSERT_TRUE(discovery->GetProtocolData(remote, 1, data));
        const auto *parsed = static_cast<const DMPDiscoveryRecord *>(data);
        DMPDiscoveryRecord expected;
        discovery->EngineForTesting();
        CDMPDiscovery handler;
        handler.CopyData(&expected, &c.record);
        EXPECT_STREQ(parsed->fctn, expected.fctn) << c.name;
        EXPECT_STREQ(parsed->uacn, expected.uacn) << c.name;
        EXPECT_EQ(parsed->controller, expected.controller) << c.name;
        EXPECT_EQ(parsed->dcid, expected.dcid) << c.name;
        EXPECT_STREQ(parsed->deviceDescription, "$:tftp://10.0.0.1/$.ddl") << c.name;
        discovery->FreeProtocolData(1, data);
    }
    // Order of items does not matter; a missing ")" or port 0 enters nothing.
    Receive(std::string("(csl-esta.dmp=esta.sdt/10.0.0.7:5568;esta.dmp/d),(acn-fctn=Late),(cid=") + kCidZ + ")");
    std::uint32_t reordered = 0;
    EXPECT_TRUE(discovery->FindHandleByCID(CID(kCidZ), reordered));
    Receive(std::string("(cid=") + kCidY + "),(csl-esta.dmp=esta.sdt/10.0.0.7:5568;esta.dmp/d");
    Receive(std::string("(cid=") + kCidY + "),(csl-esta.dmp=esta.sdt/10.0.0.7:0;esta.dmp/d)");
    EXPECT_FALSE(discovery->FindHandleByCID(CID(kCidY), reordered));
}


class CappedDiscoveryTest : public disctest::DiscoveryFixture
{
protected:
    static constexpr std::uint32_t kCap = 2;
    void ConfigureOptions(DiscoveryOptions &options) override { options.maxRemoteEntries = kCap; }

    static std::string TableFull(std::uint32_t dropped)
    {
        return "Discovery: remote component table full (" + std::to_string(kCap) + " entries); " +
               std::to_string(dropped) + " new components dropped";
    }
    // The warning lines logged since the last call; each must be a warning.
    std::vector<std::string> TableFullLines()
    {
        std::vector<std::string> lines;
        for (const auto &line : log.Take())
            if (line.text.find("remote component table full") != std::string::npos) {
                EXPECT_EQ(line.type, 2u) << line.text;
                lines.push_back(line.text);
            }
        return lines;
    }
    bool Known(const char *cid)
    {
        std::uint32_t handle = 0;
        return discovery->FindHandleByCID(CID(cid), handle);
    }
};

TEST_F(CappedDiscoveryTest, NewRemoteComponentsBeyondTheCapAreDroppedAndWarnedOnce)
{
    ASSERT_TRUE(Start());
    log.Take();
    const char *cids[] = {kCidX, kCidY, kCidZ, "5A4E1C2B-0004-4000-8000-00AABBCCDDEE"};
    for (const char *cid : cids)
        Receive(PeerList(cid, "10.0.0.5:5568"));
    std::uint32_t count = 0;
    ASSERT_TRUE(discovery->CountComponents(ComponentKind::Remote, discovery::kAllProtocols, count));
    EXPECT_EQ(count, 2u);
    std::uint32_t handle = 0;
    EXPECT_FALSE(discovery->FindHandleByCID(CID(kCidZ), handle));
    // The refusals are reported by a tick after the burst that caused them,
    // so the burst's own lines cannot crowd the report out.
    EXPECT_EQ(TableFullLines(), std::vector<std::string>{}) << "reported before the tick";
    WorkingTick(20);
    EXPECT_EQ(TableFullLines(), std::vector<std::string>{}) << "reported by the tick that saw them come";
    WorkingTick(4000);
    EXPECT_EQ(TableFullLines(), std::vector<std::string>{TableFull(2)}) << "two drops, one warning";
    Receive(PeerList(kCidZ, "10.0.0.5:5568"));
    WorkingTick(4000);
    EXPECT_EQ(TableFullLines(), std::vector<std::string>{}) << "a second line inside the warning period";
    Advance(ComponentCache::kDropWarningPeriodMs);
    discovery->Tick();
    EXPECT_EQ(TableFullLines(), std::vector<std::string>{TableFull(3)});
    WorkingTick(4000);
    EXPECT_EQ(TableFullLines(), std::vector<std::string>{}) << "no new drop, no new line";
    // Known components are still updated, and a freed place is taken again.
    Receive(PeerList(kCidX, "10.0.0.9:5568"));
    CIPAddr address;
    ASSERT_TRUE(discovery->FindHandleByCID(CID(kCidX), handle));
    ASSERT_TRUE(discovery->GetAddress(handle, 0, 1, address));
    EXPECT_EQ(address.ToText(true, false), "10.0.0.9:5568");
    ASSERT_TRUE(discovery->RemoveComponent(handle, discovery::kAllProtocols, -1, false));
    Receive(PeerList(kCidZ, "10.0.0.5:5568"));
    EXPECT_TRUE(discovery->FindHandleByCID(CID(kCidZ), handle));
}


// A burst spanning several ticks is reported once it is over, all its
// refusals in one line; refusals that never stop are reported once the
// warning period has passed.
TEST_F(CappedDiscoveryTest, RefusalsAreReportedOnceTheBurstIsOver)
{
    ASSERT_TRUE(Start());
    int made = 0;
    // X and Y announced again, so that they stay active and nothing makes
    // room, then refusals new components, then a working tick.
    const auto round = [&](int refusals) {
        Receive(PeerList(kCidX, "10.0.0.5:5568"));
        Receive(PeerList(kCidY, "10.0.0.5:5568"));
        for (int i = 0; i < refusals; ++i) {
            char cid[40];
            std::snprintf(cid, sizeof cid, "5A4E1C2B-%04X-4000-8000-00AABBCCDDEE", 0x100 + made++);
            Receive(PeerList(cid, "10.0.0.7:5568"));
        }
        WorkingTick(4000);
        return TableFullLines();
    };
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_EQ(round(3), std::vector<std::string>{}) << "reported amid the burst, tick " << tick;
    EXPECT_EQ(round(0), std::vector<std::string>{TableFull(9)});

    int rounds = 0;
    std::vector<std::string> lines;
    while (lines.empty() && rounds < 40) {
        lines = round(1);
        ++rounds;
    }
    EXPECT_EQ(lines, std::vector<std::string>{TableFull(9 + std::uint32_t(rounds))});
    // Reported by the first tick a whole period after the first of them.
    EXPECT_GE(std::uint32_t(rounds - 1) * 4001, ComponentCache::kDropWarningPeriodMs);
    EXPECT_LT(std::uint32_t(rounds - 2) * 4001, ComponentCache::kDropWarningPeriodMs);
}

// A burst of announcements that fills the table must not lock components
// out once it has gone quiet: a silent, non-manual entry makes room, the
// one silent longest first, and active or manual entries never do.
TEST_F(CappedDiscoveryTest, AFullTableMakesRoomFromItsLongestSilentEntries)
{
    ASSERT_TRUE(Start());
    const char *kCidW = "5A4E1C2B-0004-4000-8000-00AABBCCDDEE";
    const DMPDiscoveryRecord record = MakeDmpRecord("Manual", "");
    std::uint32_t manual = 0;
    ASSERT_TRUE(discovery->AddRemoteComponent(CID(kCidY), CIPAddr(0, 5568, 0x0A000009), 1, &record, manual));
    Receive(PeerList(kCidX, "10.0.0.5:5568"));
    notify.Take();

    // Both go inactive on the fourth tick; only X may make room.
    for (std::uint32_t after : {20u, 4000u, 4000u, 4000u})
        WorkingTick(after);
    notify.Take();
    Receive(PeerList(kCidZ, "10.0.0.7:5568"));
    EXPECT_TRUE(Known(kCidZ)) << "a silent entry did not make room";
    EXPECT_FALSE(Known(kCidX));
    EXPECT_TRUE(Known(kCidY)) << "a manual entry was evicted";
    auto events = notify.Take();
    ASSERT_EQ(Kinds(events), (std::vector<Kind>{Kind::Removed, Kind::Discovered})) << "listeners hear of the eviction";
    EXPECT_EQ(events[0].cid, kCidX);
    EXPECT_EQ(events[1].cid, kCidZ);

    // Only Z could go, and it is active: W is refused.
    Receive(PeerList(kCidW, "10.0.0.8:5568"));
    EXPECT_FALSE(Known(kCidW)) << "an active entry was evicted";
    EXPECT_TRUE(Known(kCidZ));

    // Once Z is silent it makes room again; the refusal was reported.
    for (std::uint32_t after : {4000u, 4000u, 4000u, 4000u})
        WorkingTick(after);
    EXPECT_EQ(TableFullLines(), std::vector<std::string>{TableFull(1)});
    Receive(PeerList(kCidW, "10.0.0.8:5568"));
    EXPECT_TRUE(Known(kCidW));
    EXPECT_FALSE(Known(kCidZ));
    EXPECT_TRUE(Known(kCidY));
}

class ThreeEntryDiscoveryTest : public disctest::DiscoveryFixture
{
protected:
    void ConfigureOptions(DiscoveryOptions &options) override { options.maxRemoteEntries = 3; }
    bool Known(const char *cid)
    {
        std::uint32_t handle = 0;
        return discovery->FindHandleByCID(CID(cid), handle);
    }
};

TEST_F(ThreeEntryDiscoveryTest, TheEntrySilentLongestGoesFirstWhateverItsSlot)
{
    ASSERT_TRUE(Start());
    const char *kCidW = "5A4E1C2B-0004-4000-8000-00AABBCCDDEE";
    const char *kCidV = "5A4E1C2B-0005-4000-8000-00AABBCCDDEE";
    // Slots 0, 1, 2: Z, Y, X; X falls silent first, then Y, then Z, and
    // by the end X has expired while Y and Z are only inactive.
    Receive(PeerList(kCidZ, "10.0.0.7:5568"));
    Receive(PeerList(kCidY, "10.0.0.6:5568"));
    Receive(PeerList(kCidX, "10.0.0.5:5568"));
    WorkingTick(20);
    Receive(PeerList(kCidY, "10.0.0.6:5568"));
    Receive(PeerList(kCidZ, "10.0.0.7:5568"));
    WorkingTick(4000);
    Receive(PeerList(kCidZ, "10.0.0.7:5568"));
    for (int tick = 0; tick < 4; ++tick)
        WorkingTick(4000);
    AddressState state;
    std::uint32_t handle = 0;
    ASSERT_TRUE(discovery->FindHandleByCID(CID(kCidZ), handle));
    ASSERT_TRUE(discovery->GetAddressState(handle, 1, 0, state));
    ASSERT_EQ(state, AddressState::Inactive) << "the set-up left Z active";
    WorkingTick(ComponentCache::kInactivePeriodMs - 8000);
    ASSERT_TRUE(discovery->FindHandleByCID(CID(kCidX), handle));
    ASSERT_TRUE(discovery->GetAddressState(handle, 1, 0, state));
    ASSERT_EQ(state, AddressState::Expired) << "the set-up did not expire X";

    Receive(PeerList(kCidW, "10.0.0.8:5568"));
    EXPECT_FALSE(Known(kCidX)) << "the expired entry stayed";
    Receive(PeerList(kCidV, "10.0.0.9:5568"));
    EXPECT_FALSE(Known(kCidY)) << "Y fell silent before Z";
    EXPECT_TRUE(Known(kCidZ));
    EXPECT_TRUE(Known(kCidW));
    EXPECT_TRUE(Known(kCidV));
}


TEST_F(DiscoveryCacheTest, OnlyTheDiscoveryThatStartedTheChannelStopsIt)
{
    ASSERT_TRUE(Start());
    DiscoveryOptions options;
    options.slpAgent = slp;
    options.channel = channel;
    CWinDiscovery second(options);
    stacktest::RecordingLog secondLog;
    secondLog.SetEnabled(true);
    secondLog.SetFilter(5, 0xFFFFFFFFu, 0xFFFFFFFFu);
    ASSERT_TRUE(second.Startup(&secondLog, 8, &sockets, nullptr, 0, "ACN-DEFAULT", DiscoveryMode::Passive, true, 0, -1));
    second.Shutdown();
    EXPECT_TRUE(channel->IsRunning()) << "the second discovery stopped the first one's channel";
    discovery->Shutdown();
    EXPECT_FALSE(channel->IsRunning());
}


int CountCalls(const std::vector<FakeSlpUserAgent::Call> &calls, const std::string &name)
{
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const FakeSlpUserAgent::Call &call) { return call.name == name; }));
}

TEST_F(DiscoveryCacheTest, WorkingTicksSearchInTheirModeFromStartPlus20ThenEvery4000)
{
    ASSERT_TRUE(Start(DiscoveryMode::FindServices));
    slp->TakeCalls();
    Advance(20);
    discovery->Tick();
    EXPECT_EQ(CountCalls(slp->TakeCalls(), "SLPFindSrvs"), 0) << "a working tick at start + 20";
    Advance(1);
    discovery->Tick();
    auto calls = slp->TakeCalls();
    ASSERT_EQ(CountCalls(calls, "SLPFindSrvs"), 1);
    EXPECT_EQ(calls[0].url, "service:acn.esta");
    Advance(4000);
    discovery->Tick();
    EXPECT_EQ(CountCalls(slp->TakeCalls(), "SLPFindSrvs"), 0);
    Advance(1);
    discovery->Tick();
    EXPECT_EQ(CountCalls(slp->TakeCalls(), "SLPFindSrvs"), 1);

    // Outside the passive mode a remote entry has its attributes asked, and
    // what the agent answers comes back through the channel's parser.
    const DMPDiscoveryRecord record = disctest::MakeDmpRecord("M", "");
    std::uint32_t handle = 0;
    ASSERT_TRUE(discovery->AddRemoteComponent(CID(disctest::kCidZ), CIPAddr(0, 5568, 0x0A000007), 1, &record, handle));
    ASSERT_TRUE(testsupport::pollUntil([&] { return CountCalls(slp->Calls(), "SLPFindAttrs") > 0; }));
    calls = slp->TakeCalls();
    EXPECT_EQ(calls.back().url, std::string("service:acn.esta:///") + disctest::kCidZ);
    EXPECT_EQ(calls.back().handle, 0x51u) << "asked on discovery's own handle";
    notify.Take();
    ASSERT_TRUE(slp->DeliverAttributes(disctest::PeerList(disctest::kCidY, "10.0.0.6:5568")));
    ASSERT_TRUE(testsupport::pollUntil([&] { return notify.Count() > 0; }));
    const auto events = notify.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RecordingNotify::Kind::Discovered);
    EXPECT_EQ(events[0].cid, disctest::kCidY);
}


class SmallQueueDiscoveryTest : public disctest::DiscoveryFixture
{
protected:
    void ConfigureOptions(DiscoveryOptions &options) override { options.maxQueuedItems = 4; }
};

TEST_F(SmallQueueDiscoveryTest, ListsBeyondTheWorkersQueueAreDroppedAndWarnedOnce)
{
    ASSERT_TRUE(Start());
    log.Take();
    // The worker blocks on the cache lock with the first list in hand, so
    // the others wait in its queue.
    discovery->CacheLock().WriteLock(-1);
    ASSERT_TRUE(channel->Inject(PeerList("5A4E1C2B-0100-4000-8000-00AABBCCDDEE", "10.0.0.5:5568")));
    ASSERT_TRUE(testsupport::pollUntil([&] { return discovery->QueuedItems() == 0; }));
    for (unsigned n = 1; n < 12; ++n) {
        char cid[40];
        std::snprintf(cid, sizeof cid, "5A4E1C2B-01%02X-4000-8000-00AABBCCDDEE", n);
        ASSERT_TRUE(channel->Inject(PeerList(cid, "10.0.0.5:5568")));
    }
    const std::uint32_t dropped = discovery->DroppedItems();
    discovery->CacheLock().WriteUnlock();
    EXPECT_EQ(dropped, 7u) << "one in the worker's hands, four waiting, the rest dropped";
    std::uint32_t count = 0;
    ASSERT_TRUE(testsupport::pollUntil([&] {
        discovery->CountComponents(ComponentKind::Remote, discovery::kAllProtocols, count);
        return count == 12 - dropped;
    }));
    int warnings = 0;
    for (const auto &line : log.Take())
        if (line.text.find("worker queue full") != std::string::npos)
            ++warnings;
    EXPECT_EQ(warnings, 1);
}

} // namespace
