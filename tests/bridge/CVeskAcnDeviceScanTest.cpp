#include "bridge/CVeskAcnDevice.h"

#include "acn/component/testing/FakeComponentStack.h"
#include "acn_sockets/RecordingLog.h"
#include "bridge/support/DeviceLockHolder.h"
#include "common/MessageCapture.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const CID kBridgeCid("153C4D5E-0000-11DD-A000-02A7F1CCCCCC");
const DCID kBridgeDcid("CCDAB3D0-E139-11DF-925C-0015C5F3F612");
constexpr std::uint32_t kBridgeId = 0x153C4D5E;
constexpr std::int32_t kInterface = 1;

// Receiver A: 25 kHz steps, two bands; B: 125 kHz steps; C never tells its
// band limits. Their components are registered in this order.
constexpr std::uint32_t kA = 0x02123456;
constexpr std::uint32_t kB = 0x02123457;
constexpr std::uint32_t kC = 0x02123458;
constexpr std::uint32_t kHandleA = 0x80000002;
constexpr std::uint32_t kHandleB = 0x80000003;
constexpr std::uint32_t kHandleC = 0x80000004;

const CSDTSessionID kX(0x1001, kInterface, 1, 4);
const CSDTSessionID kY(0x1002, kInterface, 1, 5);

// The scan record is the bridge's own; tests read it through this.
class ProbedBridge : public CVeskAcnDevice
{
public:
    using CVeskAcnDevice::CVeskAcnDevice;
    DeviceScanState &Scan(std::uint32_t veskId) { return Devices().at(veskId).scan; }
};

int Count(const std::vector<std::string> &entries, const std::string &prefix, const std::string &part = "")
{
    int count = 0;
    for (const std::string &entry : entries)
        count += entry.rfind(prefix, 0) == 0 && entry.find(part) != std::string::npos;
    return count;
}

class CVeskAcnDeviceScanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ensureCoreApplication();
        bridge.SetOwnVeskId(kBridgeId);
        bridge.SetFrameWriter([this](const BridgeFrame &frame) {
            if (frame.header.protId() == PROT_ASCII)
                texts.push_back(QString::number(frame.header.destId(), 16).toStdString() + " " +
                                frame.payload.toStdString());
        });
        const std::int32_t interfaces[] = {kInterface};
        ASSERT_TRUE(bridge.Start(kBridgeCid, kBridgeDcid, "ORBEK", "", &stack.facade, interfaces, 1, 0));
        bridge.SetBridgeInterface(kInterface);
        Receive(DeviceList({kA, kB, kC}));
        BridgeReceiver(kA, "G50", "470000 534000 534000 598000");
        BridgeReceiver(kB, "K31", "470000 534000 534000 598000");
        BridgeReceiver(kC, "G50", nullptr);
        ASSERT_EQ(bridge.DeviceCount(), 3u);
        ASSERT_EQ(bridge.Scan(kB).GetFrequencyStep(), 125u);
        texts.clear();
        stack.journal.Take();
    }
    void TearDown() override { bridge.Stop(); }

    static QByteArray DeviceList(const std::vector<std::uint32_t> &ids)
    {
        QByteArray payload(4, '\0');
        for (const std::uint32_t id : ids) {
            char bytes[4];
            qToLittleEndian(id, bytes);
            payload.append(bytes, 4);
        }
        return BridgeFrames::Wire(BridgeFrames::Frame(0, kBridgeId, PROT_COMMAND, payload));
    }
    void Receive(const QByteArray &datagram)
    {
        bridge.ReceivePacket_interactor(VeskHeader::fromBytes(datagram), datagram);
    }
    void BridgeReceiver(std::uint32_t id, const char *band, const char *limits)
    {
        Reply(id, "* REPORT MODEL_NAME RX9A *");
        Reply(id, ("* REPORT FREQ_BAND " + std::string(band) + " *").c_str());
        if (limits)
            Reply(id, ("* REPORT BANDLIMITS " + std::string(limits) + " *").c_str());
    }
    void Reply(std::uint32_t receiver, const std::string &text)
    {
        Receive(BridgeFrames::Wire(BridgeFrames::AsciiCommand(receiver, kBridgeId, text.c_str())));
    }

    void Get(std::uint32_t handle, std::uint32_t address, const CSDTSessionID &session = kX)
    {
        bridge.GetPropRequest(session, handle, DMPAddress(address), true);
    }
    void Set4(std::uint32_t handle, std::uint32_t address, std::uint32_t value, const CSDTSessionID &session = kX)
    {
        bridge.SetPropRequest(session, handle, DMPAddress(address), 4, reinterpret_cast<const std::uint8_t *>(&value),
                              true);
    }
    void Set1(std::uint32_t handle, std::uint32_t address, int value, const CSDTSessionID &session = kX)
    {
        const auto byte = std::uint8_t(value);
        bridge.SetPropRequest(session, handle, DMPAddress(address), 1, &byte, true);
    }
    void Subscribe(std::uint32_t handle, std::uint32_t address, const CSDTSessionID &session = kX)
    {
        bridge.SubscribeRequest(session, handle, DMPAddress(address));
    }

    // Channel 1 of a receiver reserved (and granted) for kX, its range set
    // and, with start, scanning.
    void ReserveAndStart(std::uint32_t id, std::uint32_t handle, std::uint32_t from, std::uint32_t to,
                         std::uint32_t step, int sweeps, bool start = true)
    {
        Get(handle, 0x0200090F);
        Reply(id, "* SCAN RESERVE 1 ACK xyz *");
        Set4(handle, 0x02000900, from);
        Set4(handle, 0x02000901, to);
        Set4(handle, 0x02000902, step);
        Set1(handle, 0x02000909, sweeps);
        if (start)
            Set1(handle, 0x02000903, 0);
        ASSERT_EQ(Count(stack.journal.Take(), "dmp.SetPropertyFail"), 0) << "the scan set-up is accepted";
    }
    int Status(std::uint32_t id, int index, int channel = 1) { return bridge.Scan(id).GetStatusValue(channel, index); }
    bool Reserved(std::uint32_t id, int channel = 1)
    {
        return bridge.Scan(id).GetReservation(channel == 1 ? 0x0200090F : 0x0201090F) == ScanChannel::kReserved;
    }
    std::vector<std::string> TakeTexts()
    {
        std::vector<std::string> taken;
        taken.swap(texts);
        return taken;
    }

    FakeComponentStack stack;
    RecordingLog log;
    ProbedBridge bridge{&log};
    std::vector<std::string> texts;
};

TEST_F(CVeskAcnDeviceScanTest, ScanPropertiesAnswerByTheirTable)
{
    const struct
    {
        std::uint32_t address;
        const char *get;    // reply data, or "fail N"
        const char *set;    // fail reason
        bool subscribable;
    } cases[] = {
        {0x01070200, "00", "4", false},       {0x01070201, "f02b0700", "4", false},
        {0x01070202, "19000000", "4", false}, {0x01070210, "01", "4", false},
        {0x02000900, "fail 3", nullptr, false}, {0x02010903, "fail 3", nullptr, false},
        {0x0201090E, "fail 3", nullptr, false}, {0x02000910, "00", "4", true},
        {0x02010921, "00", "4", true},        {0x02000931, "00", "4", true},
        // 470100 kHz, never measured.
        {0x10000004, "0080", "4", false},     {0x20000004, "0080", "4", false},
        {0x1FFFFFFF, "0080", "4", true},      {0x0200090F, nullptr, "4", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        Get(kHandleA, c.address);
        std::vector<std::string> entries = stack.journal.Take();
        if (c.get && std::string(c.get).rfind("fail ", 0) == 0) {
            EXPECT_EQ(Count(entries, "dmp.GetPropertyFail 0x1001:4 0x80000002",
                            " reasons=" + std::string(c.get).substr(5) + " flush=1 reliable=1"),
                      1)
                << testing::PrintToString(entries);
        } else if (c.get) {
            EXPECT_EQ(Count(entries, "dmp.GetPropertyReply 0x1001:4 0x80000002", std::string(" data=") + c.get + " info="),
                      1)
                << testing::PrintToString(entries);
        }
        if (c.set) {
            Set1(kHandleA, c.address, 0);
            entries = stack.journal.Take();
            EXPECT_EQ(Count(entries, "dmp.SetPropertyFail 0x1001:4 0x80000002", std::string(" reasons=") + c.set),
                      1)
                << testing::PrintToString(entries);
        }
        Subscribe(kHandleA, c.address);
        entries = stack.journal.Take();
        EXPECT_EQ(Count(entries, "dmp.AcceptSubscription 0x80000002:"), c.subscribable ? 1 : 0)
            << testing::PrintToString(entries);
        EXPECT_EQ(Count(entries, "dmp.RejectSubscription 0x1001:4 0x80000002", "reasons=10 "), c.subscribable ? 0 : 1)
            << testing::PrintToString(entries);
    }
    // The value info of a reply is the row's, one for all.
    Get(kHandleA, 0x01070201);
    EXPECT_EQ(Count(stack.journal.Take(), "dmp.GetPropertyReply", "info=7/4/1 flush=1 reliable=1"), 1);
    texts.clear();

    // A receiver the bridge does not know.
    testsupport::MessageCapture capture;
    Get(0x80000009, 0x01070201);
    Set1(0x80000009, 0x02000909, 1);
    Subscribe(0x80000009, 0x02000911);
    const std::vector<std::string> entries = stack.journal.Take();
    EXPECT_EQ(entries,
              (std::vector<std::string>{"dmp.GetPropertyFail 0x1001:4 0x80000009 0x1070201 reasons=1 flush=1 reliable=1",
                                        "dmp.SetPropertyFail 0x1001:4 0x80000009 0x2000909 reasons=1 flush=1 reliable=1"}));
    EXPECT_TRUE(capture.contains(">>>     PROXY: [ERROR] ProcessSetRequestsForScanData: The set request has been "
                                 "addressed to unknown/undiscovered device"));
    EXPECT_TRUE(texts.empty());
}

TEST_F(CVeskAcnDeviceScanTest, RefusedRangeSettingsFreeTheChannel)
{
    struct Step
    {
        std::uint32_t address;
        int value;
    };
    const struct
    {
        const char *name;
        std::uint32_t id;
        std::uint32_t handle;
        bool reserve;
        std::vector<Step> steps; // the last one is judged
        int reason;              // 0: accepted
        bool reset;
    } cases[] = {
        {"start off the raster", kA, kHandleA, true, {{0x02000900, 470013}}, 5, true},
        {"end before any start", kA, kHandleA, true, {{0x02000901, 473000}}, 5, true},
        {"start while an end is set", kA, kHandleA, true,
         {{0x02000900, 470000}, {0x02000901, 473000}, {0x02000900, 470000}}, 5, true},
        {"end outside the bands", kA, kHandleA, true, {{0x02000900, 470000}, {0x02000901, 598025}}, 5, true},
        {"step of another receiver", kA, kHandleA, true, {{0x02000902, 125}}, 5, true},
        {"step of its own", kB, kHandleB, true, {{0x02000902, 125}}, 0, false},
        {"sweeps -2", kA, kHandleA, true, {{0x02000909, -2}}, 5, true},
        {"sweeps -1", kA, kHandleA, true, {{0x02000909, -1}}, 0, false},
        // The first case's reset left the step at 0.
        {"start scan without a step", kA, kHandleA, true,
         {{0x02000900, 470000}, {0x02000901, 473000}, {0x02000903, 0}}, 5, true},
        {"start scan with value 1", kA, kHandleA, true, {{0x02000903, 1}}, 5, false},
        {"start scan on a free channel", kA, kHandleA, false, {{0x02000903, 0}}, 5, false},
        {"release with value 1", kA, kHandleA, true, {{0x0200090E, 1}}, 5, false},
        {"range start, band unknown", kC, kHandleC, true, {{0x02000900, 470000}}, 5, true},
        {"range end, band unknown", kC, kHandleC, true, {{0x02000901, 473000}}, 5, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reserve)
            Get(c.handle, 0x0200090F);
        for (const Step &step : c.steps) {
            stack.journal.Take();
            if (step.address == 0x02000909 || step.address == 0x02000903 || step.address == 0x0200090E)
                Set1(c.handle, step.address, step.value);
            else
                Set4(c.handle, step.address, std::uint32_t(step.value));
        }
        const std::vector<std::string> entries = stack.journal.Take();
        EXPECT_EQ(Count(entries, "dmp.SetPropertyFail", c.reason ? " reasons=5 " : ""), c.reason ? 1 : 0)
            << testing::PrintToString(entries);
        EXPECT_EQ(Reserved(c.id), c.reserve && !c.reset);
        if (c.reset)
            EXPECT_EQ(Status(c.id, 1), 3);
        else
            EXPECT_NE(Status(c.id, 1), 3);
        // Back to a free channel for the next case; nothing went to the receiver.
        if (Reserved(c.id))
            Set1(c.handle, 0x0200090E, 0);
        EXPECT_FALSE(Reserved(c.id));
        EXPECT_EQ(TakeTexts().size(), c.reserve ? 1u : 0u) << "only the reservation";
        stack.journal.Take();
    }

    // A start below the lowest level frequency would wrap its addresses.
    DeviceScanState &scan = bridge.Scan(kA);
    scan.SetBandLow1(400000);
    scan.SetBandHigh1(500000);
    Get(kHandleA, 0x0200090F);
    Set4(kHandleA, 0x02000900, 450000);
    EXPECT_EQ(Count(stack.journal.Take(), "dmp.SetPropertyFail", " reasons=5 "), 1);
    EXPECT_FALSE(Reserved(kA));
    EXPECT_EQ(Status(kA, 1), 3);
}

TEST_F(CVeskAcnDeviceScanTest, IdleReservationsLapseAndScansDoNot)
{
    // A release before any start tells the receiver nothing.
    Get(kHandleA, 0x0200090F);
    texts.clear();
    Set1(kHandleA, 0x0200090E, 0);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ((std::vector<int>{Status(kA, 0), Status(kA, 1), Status(kA, 2)}), (std::vector<int>{0, 2, 0}));
    EXPECT_FALSE(Reserved(kA));
    // Nothing to release any more.
    stack.journal.Take();
    Set1(kHandleA, 0x0200090E, 0);
    EXPECT_EQ(Count(stack.journal.Take(), "dmp.SetPropertyFail", " reasons=5 "), 1);

    // Unused, it goes on the 701st tick.
    Get(kHandleA, 0x0200090F);
    for (int tick = 0; tick < 700; ++tick)
        bridge.ScanTick();
    EXPECT_TRUE(Reserved(kA));
    EXPECT_EQ(Status(kA, 1), 0);
    bridge.ScanTick();
    EXPECT_FALSE(Reserved(kA));
    EXPECT_EQ(Status(kA, 1), 3);

    // A scan outlives its countdown.
    ASSERT_NO_FATAL_FAILURE(ReserveAndStart(kA, kHandleA, 470000, 473000, 25, 1));
    for (int tick = 0; tick < 1500; ++tick)
        bridge.ScanTick();
    EXPECT_TRUE(Reserved(kA));
    EXPECT_EQ(bridge.Scan(kA).GetScanFlag(0x0200090F), 1);
    EXPECT_NE(Status(kA, 1), 3);
}

TEST_F(CVeskAcnDeviceScanTest, BusyLockSkipsTheTickAndDropsTheSubscription)
{
    Get(kHandleA, 0x0200090F);
    const std::uint32_t countdown = bridge.Scan(kA).GetCountdown(0x0200090F);
    stack.journal.Take();
    {
        bridgetest::DeviceLockHolder holder(bridge);
        ASSERT_TRUE(holder.Held());
        testsupport::MessageCapture capture;
        bridge.ScanTick();
        EXPECT_TRUE(capture.allLines().isEmpty()) << capture.allLines().join('|').toStdString();
        Subscribe(kHandleA, 0x02000911);
        EXPECT_TRUE(capture.contains(">>>     PROXY: CVeskAcnDevice "
                                     "CVeskAcnDevice::ProcessSubscribeUnsubscribeRequestsForScanData failed to obtain "
                                     "WRITE lock, timeout: 3000"));
    }
    EXPECT_TRUE(stack.journal.Take().empty()) << "no answer";
    EXPECT_EQ(bridge.Scan(kA).GetCountdown(0x0200090F), countdown);
    EXPECT_TRUE(bridge.Scan(kA).GetStatusSubscribers(1, 0)->empty());
    bridge.ScanTick();
    EXPECT_EQ(bridge.Scan(kA).GetCountdown(0x0200090F), countdown - 1);
}

} // namespace
