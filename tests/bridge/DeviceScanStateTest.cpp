#include "bridge/DeviceScanState.h"
#include "bridge/PropertyTable.h"
#include "bridge/VeskReplyText.h"
#include "bridge/support/RecordingBridge.h"

#include "common/MessageCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

using Slice = std::pair<std::uint32_t, std::uint32_t>;

ScanSubscriber subscriber(std::uint32_t leader, std::uint32_t address)
{
    ScanSubscriber s;
    s.session = CSDTSessionID(leader, 1, 1, 7);
    s.handle = 0x80000003;
    s.address = DMPAddress(address);
    return s;
}

// The (address, value) of every event the bridge was asked to send.
std::vector<std::pair<std::uint32_t, std::uint32_t>> events(const bridgetest::RecordingBridge &bridge)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> all;
    for (const PendingRequest &event : bridge.events()) {
        std::uint32_t value = 0;
        if (event.rowSize == 1 && event.value.size() == 1)
            value = event.value[0];
        all.emplace_back(event.address.address, value);
    }
    return all;
}

TEST(DeviceScanStateTest, SlicesCoverARangeOnceWithoutWrapping)
{
    const struct
    {
        const char *name;
        std::uint32_t start, end, step;
        std::vector<Slice> slices; // then 0, 0
    } cases[] = {
        {"120 steps", 470000, 473000, 25, {{470000, 471250}, {471275, 472525}, {472550, 473000}}},
        {"exactly 50 steps", 470000, 471250, 25, {{470000, 471250}}},
        {"51 steps", 470000, 471275, 25, {{470000, 471250}, {471275, 471275}}},
        {"no steps", 500000, 500000, 25, {{500000, 500000}}},
        {"no whole number of steps", 470000, 471260, 25, {{470000, 471250}}},
        {"step 0", 470000, 471000, 0, {}},
        {"end before start", 471000, 470000, 25, {}},
        {"at the top of 32 bits", 4294957200u, 4294967295u, 200, {{4294957200u, 4294967200u}}},
        {"last slice at the top", 4294900000u, 4294967295u, 1000,
         {{4294900000u, 4294950000u}, {4294951000u, 4294967295u}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DeviceScanState scan;
        scan.SetRange(2, c.start, c.end, c.step);
        std::vector<Slice> seen;
        for (int i = 0; i < 10; ++i) {
            scan.NextSlice(2);
            Slice slice;
            ASSERT_TRUE(scan.GetSlice(2, slice.first, slice.second));
            if (slice == Slice(0, 0))
                break;
            seen.push_back(slice);
        }
        EXPECT_EQ(seen, c.slices);
        for (const Slice &slice : seen)
            EXPECT_LE(slice.second - slice.first, 50u * c.step);
        Slice first;
        scan.GetSlice(1, first.first, first.second);
        EXPECT_EQ(first, Slice(0, 0)) << "the other channel moved";
    }
}

TEST(DeviceScanStateTest, ProgressIsMeasuredOverTheRangesFrequencies)
{
    const struct
    {
        const char *name;
        std::uint32_t start, end, step;
        std::vector<std::uint32_t> counts;
        int progress;
    } cases[] = {
        {"51 of 101", 470000, 472500, 25, {51}, 50},
        {"in two reports", 470000, 472500, 25, {50, 51}, 100},
        {"more than the range holds", 470000, 472500, 25, {500}, 100},
        {"counts near the top of 32 bits", 470000, 472500, 25, {4294967295u, 4294967295u}, 100},
        {"step 0", 470000, 472500, 0, {51}, 0},
        {"end before start", 472500, 470000, 25, {51}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DeviceScanState scan;
        scan.SetStatusValue(1, 0, 7, nullptr); // so that 0 is a change
        scan.SetRange(1, c.start, c.end, c.step);
        for (const std::uint32_t count : c.counts)
            scan.AddMeasured(count, 1, nullptr);
        EXPECT_EQ(scan.GetStatusValue(1, 0), c.progress);
    }
}

TEST(DeviceScanStateTest, StatusChangesReachTheirSubscribersAtTheirOwnAddresses)
{
    bridgetest::RecordingBridge bridge;
    DeviceScanState scan;
    scan.GetStatusSubscribers(1, 0)->push_back(subscriber(0x11, 0x02000911));
    scan.GetStatusSubscribers(1, 1)->push_back(subscriber(0x12, 0x02000921));
    scan.GetStatusSubscribers(2, 2)->push_back(subscriber(0x13, 0x02010931));
    scan.GetStatusSubscribers(2, 2)->push_back(subscriber(0x14, 0x02010931));

    scan.SetStatusValue(1, 0, 40, &bridge);
    scan.SetStatusValue(1, 0, 40, &bridge); // unchanged: no event
    scan.SetStatusValue(1, 0, 255, &bridge); // 255 is 0 for the progress
    scan.SetStatusValue(1, 1, 0x102, &bridge);
    scan.SetStatusValue(2, 2, 1, &bridge);
    scan.SetStatusValue(2, 3, 1, &bridge);
    scan.SetStatusValue(3, 0, 1, &bridge);

    using Event = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(events(bridge), (std::vector<Event>{{0x02000911, 40}, {0x02000911, 0}, {0x02000921, 2},
                                                  {0x02010931, 1}, {0x02010931, 1}}));
    EXPECT_EQ(scan.GetStatusValue(1, 0), 0);
    EXPECT_EQ(scan.GetStatusValue(1, 1), 2) << "the low 8 bits of status 1";
    EXPECT_EQ(scan.Channel(1).status1, 0x102u);
    EXPECT_EQ(scan.GetStatusValue(2, 2), 1);
    EXPECT_EQ(scan.GetStatusValue(2, 3), -1);
    EXPECT_EQ(scan.GetStatusValue(0, 0), -1);

    const PendingRequest first = bridge.events().front();
    EXPECT_EQ(first.session, CSDTSessionID(0x11, 1, 1, 7));
    EXPECT_EQ(first.handle, 0x80000003u);
    EXPECT_EQ(first.rowType, std::uint32_t(DMPu1int));
    EXPECT_EQ(first.rowSize, 1u);
    EXPECT_EQ(bridge.events()[3].session.GetLeader(), 0x13u);
    EXPECT_EQ(bridge.events()[4].session.GetLeader(), 0x14u);
}

// One receiver's scan from reservation to release, step by step.
TEST(DeviceScanStateTest, AScanFromReservationToRelease)
{
    bridgetest::RecordingBridge bridge;
    DeviceScanState scan;
    using Event = std::pair<std::uint32_t, std::uint32_t>;
    const struct
    {
        const char *name;
        std::function<void()> act;
        std::uint32_t reservation; // of channel 2
        Slice slice;
        std::uint32_t measured;
        int progress;
        std::vector<Event> events; // new ones
    } steps[] = {
        {"subscribe", [&] { scan.GetStatusSubscribers(2, 0)->push_back(subscriber(0x21, 0x02010911)); }, 0, {0, 0},
         0, 0, {}},
        {"reserve",
         [&] {
             scan.Reserve(0x02010900, ScanChannel::kReserved);
             scan.SetCountdown(0x02010900, 700);
             scan.SetSweepsLeft(2, 1);
         },
         255, {0, 0}, 0, 0, {}},
        {"range", [&] { scan.SetRange(2, 470000, 472500, 25); }, 255, {0, 0}, 0, 0, {}},
        {"first slice", [&] { scan.NextSlice(2); }, 255, {470000, 471250}, 0, 0, {}},
        {"its levels", [&] { scan.AddMeasured(51, 2, &bridge); }, 255, {470000, 471250}, 51, 50,
         {{0x02010911, 50}}},
        {"second slice", [&] { scan.NextSlice(2); }, 255, {471275, 472500}, 51, 50, {}},
        {"its levels", [&] { scan.AddMeasured(50, 2, &bridge); }, 255, {471275, 472500}, 101, 100,
         {{0x02010911, 100}}},
        {"through", [&] { scan.NextSlice(2); }, 255, {0, 0}, 101, 100, {}},
        {"next sweep", [&] { scan.ResetMeasured(2); }, 255, {0, 0}, 0, 100, {}},
        {"release", [&] { scan.Reserve(0x02010900, ScanChannel::kFree); }, 0, {0, 0}, 0, 100, {}},
        {"the receiver goes", [&] { scan.NotifyReleased(&bridge); }, 0, {0, 0}, 0, 100, {}},
    };
    std::size_t seen = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        const ScanChannel &channel = scan.Channel(2);
        EXPECT_EQ(scan.GetReservation(0x02010900), step.reservation);
        EXPECT_EQ(Slice(channel.sliceStart, channel.sliceEnd), step.slice);
        EXPECT_EQ(channel.measured, step.measured);
        EXPECT_EQ(scan.GetStatusValue(2, 0), step.progress);
        const auto all = events(bridge);
        EXPECT_EQ(std::vector<Event>(all.begin() + long(seen), all.end()), step.events);
        seen = all.size();
    }
    EXPECT_EQ(scan.GetReservation(0x02000900), 0u) << "channel 1 was never reserved";
    EXPECT_EQ(scan.GetCountdown(0x02010900), 700u);
    EXPECT_EQ(scan.GetSweepsLeft(2), 1);
}

TEST(DeviceScanStateTest, AGoneReceiverReleasesOnlyItsReservedChannels)
{
    bridgetest::RecordingBridge bridge;
    DeviceScanState scan;
    for (int channel = 1; channel <= 2; ++channel) {
        const std::uint32_t base = channel == 1 ? 0x02000000 : 0x02010000;
        scan.GetStatusSubscribers(channel, 0)->push_back(subscriber(0x31, base | 0x0910));
        scan.GetStatusSubscribers(channel, 1)->push_back(subscriber(0x32, base | 0x0920));
        scan.GetStatusSubscribers(channel, 2)->push_back(subscriber(0x33, base | 0x0931));
    }
    scan.SetStatusValue(2, 0, 60, nullptr);
    scan.SetStatusValue(2, 1, 1, nullptr);
    scan.Reserve(0x02010000, ScanChannel::kReserved);

    scan.NotifyReleased(&bridge);
    using Event = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(events(bridge), (std::vector<Event>{{0x02010910, 0}, {0x02010920, 2}, {0x02010931, 0}}));
    EXPECT_EQ(scan.GetStatusValue(2, 0), 60) << "stored values stay";
    EXPECT_EQ(scan.GetStatusValue(2, 1), 1);

    DeviceScanState quiet;
    quiet.Reserve(0x02000000, ScanChannel::kReserved);
    bridgetest::RecordingBridge nobody;
    quiet.NotifyReleased(&nobody);
    EXPECT_TRUE(nobody.events().empty()) << "no subscribers, no events";
}

TEST(DeviceScanStateTest, LevelsAreStoredNegatedAndBounded)
{
    testsupport::MessageCapture capture;
    DeviceScanState scan;
    std::int32_t level = 0;
    scan.GetLevel(0x10000000, 470000, level);
    EXPECT_EQ(level, 0x8000);
    EXPECT_TRUE(scan.StoreLevel(0x10000000, 470000, -75));
    scan.GetLevel(0x10000000, 470000, level);
    EXPECT_EQ(level, 75);
    EXPECT_TRUE(scan.StoreLevel(0x10000000, 470000, -80));
    scan.GetLevel(0x10000000, 470000, level);
    EXPECT_EQ(level, 80) << "overwritten";
    scan.GetLevel(0x20000000, 470000, level);
    EXPECT_EQ(level, 0x8000) << "channel 2 keeps its own";

    // A channel keeps 32,768 levels: 470000 kHz and 32,767 more.
    EXPECT_FALSE(scan.StoreLevel(0x10000000, 469975, -75));
    for (std::uint32_t i = 1; i < 32768; ++i)
        ASSERT_TRUE(scan.StoreLevel(0x10000000, 470000 + 25 * i, -60));
    EXPECT_FALSE(scan.StoreLevel(0x10000000, 470000 + 25 * 32768, -60));
    EXPECT_FALSE(scan.StoreLevel(0x10000000, 470000 + 25 * 32769, -60));
    EXPECT_TRUE(scan.StoreLevel(0x10000000, 470025, -61)) << "known frequencies are still updated";
    EXPECT_EQ(scan.Channel(1).levels.size(), 32768u);
    EXPECT_TRUE(scan.StoreLevel(0x20000000, 470000, -75));
    EXPECT_EQ(capture.warningLines(),
              QStringList({">>>     PROXY: [ERROR] StoreLevel: RF level refused for 469975 kHz, channel 1"}))
        << "one warning for a run of refusals";
}

TEST(DeviceScanStateTest, BandsHoldTheirEdgesAndNothingBeforeTheyAreKnown)
{
    DeviceScanState scan;
    EXPECT_FALSE(scan.IsInBand(0));
    EXPECT_FALSE(scan.IsInBand(520000)) << "no band limits yet";
    scan.SetBandLow1(470000);
    scan.SetBandHigh1(534000);
    EXPECT_FALSE(scan.IsInBand(0)) << "the unknown second range holds nothing";
    scan.SetBandLow2(560000);
    scan.SetBandHigh2(598000);
    for (const std::uint32_t in : {470000u, 500000u, 534000u, 560000u, 598000u})
        EXPECT_TRUE(scan.IsInBand(in)) << in;
    for (const std::uint32_t out : {469999u, 534001u, 550000u, 559999u, 598001u})
        EXPECT_FALSE(scan.IsInBand(out)) << out;
}

TEST(DeviceScanStateTest, EachChannelKeepsItsReservationRequestAndCommandsAreCapped)
{
    DeviceScanState scan;
    scan.SetReserveRequest(0x02000903, CSDTSessionID(0x41, 1, 1, 2), 0x80000001);
    scan.SetReserveRequest(0x02010903, CSDTSessionID(0x42, 1, 1, 3), 0x80000002);
    scan.SetReserveValueInfo(0x02010903, DMPs1int, 1, 1);
    CSDTSessionID session;
    std::uint32_t handle = 0;
    scan.GetReserveRequest(0x02000903, session, handle);
    EXPECT_EQ(session.GetLeader(), 0x41u);
    EXPECT_EQ(handle, 0x80000001u);
    scan.GetReserveRequest(0x02010903, session, handle);
    EXPECT_EQ(session.GetLeader(), 0x42u);
    EXPECT_EQ(handle, 0x80000002u);
    EXPECT_EQ(scan.GetReserveValueInfo(0x02010903).dataType, std::uint32_t(DMPs1int));
    EXPECT_EQ(scan.GetReserveValueInfo(0x02000903).dataType, std::uint32_t(DMPUknown));
    EXPECT_FALSE(DeviceScanState().Channel(1).reserveSession.IsValid());

    for (int i = 0; i < 70; ++i)
        scan.AddSentScanCommand("* SCAN RELEASE " + std::to_string(i) + " *");
    ASSERT_EQ(scan.GetSentScanCommands().size(), DeviceScanState::kMaxSentCommands);
    EXPECT_EQ(scan.GetSentScanCommands().front(), "* SCAN RELEASE 6 *");
    EXPECT_EQ(scan.GetSentScanCommands().back(), "* SCAN RELEASE 69 *");
}

// A receiver's BANDLIMITS reply, read through the property table, decides
// which FREQUENCY a controller may set.
class BandBridge : public bridgetest::RecordingBridge
{
public:
    explicit BandBridge(const DeviceScanState &scan) : m_scan(scan) {}
    bool CheckPrimaryFrequencyLimits(std::uint32_t, std::uint32_t kHz) override { return m_scan.IsInBand(kHz); }

private:
    const DeviceScanState &m_scan;
};

TEST(DeviceScanStateTest, BandLimitsFromAReplyDecideTheFrequenciesSet)
{
    PropertyTable table;
    DeviceScanState scan;
    BandBridge bridge(scan);
    const std::string reply = VeskReplyText::Normalise("* REPORT BANDLIMITS 470000 534000 534000 598000 *");
    void (DeviceScanState::*setters[])(std::uint32_t) = {&DeviceScanState::SetBandLow1, &DeviceScanState::SetBandHigh1,
                                                         &DeviceScanState::SetBandLow2, &DeviceScanState::SetBandHigh2};
    for (std::uint32_t part = 0; part < 4; ++part) {
        std::uint32_t value = 0;
        std::uint32_t size = 4;
        ASSERT_EQ(table.ConstructAcnCommandpacket(reply, *table.FindPropertyRow(0x01070020 + part, 0), size,
                                                  reinterpret_cast<std::uint8_t *>(&value), 4),
                  0u);
        (scan.*setters[part])(value);
    }
    EXPECT_EQ(scan.GetBandHigh2(), 598000u);

    testsupport::MessageCapture capture;
    const struct
    {
        std::uint32_t kHz;
        std::uint32_t reason;
    } cases[] = {{469975, 5}, {470000, 0}, {534000, 0}, {598000, 0}, {598025, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kHz);
        EXPECT_EQ(table.ConstructAsciiCommandPacket(0x02000804, kVeskSet, 4,
                                                    reinterpret_cast<const std::uint8_t *>(&c.kHz), 0x02123456,
                                                    &bridge),
                  c.reason);
    }
    EXPECT_EQ(capture.warningLines(),
              QStringList({">>>     PROXY: [ERROR] Attempt to set freq out of limits: 469975",
                           ">>>     PROXY: [ERROR] Attempt to set freq out of limits: 598025"}));
}

} // namespace
