#include "bridge/CVeskAcnDevice.h"

#include "acn/component/testing/FakeComponentStack.h"
#include "acn_base/RecordingLog.h"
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
    std::uint32_t Handle(std::uint32_t veskId) { return Devices().at(veskId).handle; }
    using CVeskAcnDevice::DeviceSessions;
    using CVeskAcnDevice::Devices;
};

int Count(const std::vector<std::string> &entries, const std::string &prefix, const std::string &part = "")
{
    int count = 0;
    for (const std::string &entry : entries)
        count += entry.rfind(prefix, 0) == 0 && entry.find(part) != std::string::npos;
    return count;
}

// The level a simulated receiver reports at a frequency: it varies, so a
// level in the wrong slot shows.
std::uint32_t LevelAt(std::uint32_t kHz)
{
    return 20 + (kHz - 470000) / 25 % 61;
}

// "RFLEVEL c n f l f l ... *" for count frequencies from first on step.
std::string RfLevel(int channel, std::uint32_t first, std::uint32_t step, std::uint32_t count)
{
    std::string text = "* RFLEVEL " + std::to_string(channel) + " " + std::to_string(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t kHz = first + i * step;
        text += " " + std::to_string(kHz) + " -" + std::to_string(LevelAt(kHz));
    }
    return text + " *";
}

// An event's data: each level negated, 16 bits, host order.
std::string LevelBytes(std::uint32_t first, std::uint32_t step, std::uint32_t count)
{
    std::string hex;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto value = std::uint16_t(0u - LevelAt(first + i * step));
        std::uint8_t bytes[2];
        std::memcpy(bytes, &value, 2);
        char text[5];
        std::snprintf(text, sizeof text, "%02x%02x", bytes[0], bytes[1]);
        hex += text;
    }
    return hex;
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
    // From a controller that has joined the receiver's event session.
    void Subscribe(std::uint32_t handle, std::uint32_t address, const CSDTSessionID &session = kX)
    {
        CSDTSessionID eventSession;
        if (bridge.DeviceSessions().GetEventSession(handle, eventSession))
            stack.Join(session.GetLeader(), eventSession);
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
    stacktest::RecordingLog log;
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

TEST_F(CVeskAcnDeviceScanTest, AReservationIsAnsweredByTheReceiverOnce)
{
    Get(kHandleA, 0x0200090F);
    EXPECT_EQ(TakeTexts(), std::vector<std::string>{"2123456 * SCAN RESERVE 1 xyz *"});
    EXPECT_TRUE(stack.journal.Take().empty()) << "answered when the receiver does";
    EXPECT_EQ(bridge.Scan(kA).GetSentScanCommands().size(), 1u);

    // Taken, even by the one who holds it.
    Get(kHandleA, 0x0200090F, kY);
    Get(kHandleA, 0x0200090F);
    EXPECT_EQ(Count(stack.journal.Take(), "dmp.GetPropertyFail", " 0x200090f reasons=5 "), 2);

    Reply(kA, "* SCAN RESERVE 1 ACK xyz *");
    EXPECT_EQ(stack.journal.Take(),
              std::vector<std::string>{"dmp.GetPropertyReply 0x1001:4 0x80000002 0x200090f data=00 info=5/1/1 flush=1 "
                                       "reliable=1"});
    EXPECT_TRUE(bridge.Scan(kA).GetSentScanCommands().empty());
    EXPECT_TRUE(Reserved(kA));
    // A repeated answer answers nobody again, nor takes the grant back.
    Reply(kA, "* SCAN RESERVE 1 ACK xyz *");
    Reply(kA, "* SCAN RESERVE 1 NACK xyz *");
    EXPECT_TRUE(stack.journal.Take().empty());
    EXPECT_TRUE(Reserved(kA));
    // Scanning, the channel is still taken.
    Set4(kHandleA, 0x02000900, 470000);
    Set4(kHandleA, 0x02000901, 471000);
    Set4(kHandleA, 0x02000902, 25);
    Set1(kHandleA, 0x02000903, 0);
    Get(kHandleA, 0x0200090F, kY);
    EXPECT_EQ(stack.journal.Take(), std::vector<std::string>{"dmp.GetPropertyFail 0x1002:5 0x80000002 0x200090f "
                                                             "reasons=5 flush=1 reliable=1"});

    // Refused: the request fails and the channel is free again.
    Get(kHandleA, 0x0201090F, kY);
    EXPECT_EQ(Status(kA, 2, 2), 1);
    Reply(kA, "* SCAN RESERVE 2 NACK xyz *");
    EXPECT_EQ(stack.journal.Take(), std::vector<std::string>{"dmp.GetPropertyFail 0x1002:5 0x80000002 0x201090f "
                                                             "reasons=5 flush=1 reliable=1"});
    EXPECT_FALSE(Reserved(kA, 2));
    EXPECT_EQ(Status(kA, 1, 2), 3);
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
        {"release with value 1 on a free channel", kA, kHandleA, false, {{0x0200090E, 1}}, 0, false},
        {"release of a free channel", kA, kHandleA, false, {{0x0200090E, 0}}, 5, false},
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

    // A value of another size than the property's is not read at all.
    Get(kHandleA, 0x0200090F);
    Set1(kHandleA, 0x02000900, 0x10);
    const std::uint32_t wide = 0xFFFFFFFF;
    bridge.SetPropRequest(kX, kHandleA, DMPAddress(0x02000909), 4, reinterpret_cast<const std::uint8_t *>(&wide), true);
    bridge.SetPropRequest(kX, kHandleA, DMPAddress(0x02000903), 0, nullptr, true);
    EXPECT_EQ(Count(stack.journal.Take(), "dmp.SetPropertyFail", " reasons=5 "), 3);
    EXPECT_TRUE(Reserved(kA)) << "a malformed request is no refused setting";
    EXPECT_EQ(bridge.Scan(kA).GetSweepsLeft(1), 1);
    EXPECT_EQ(bridge.Scan(kA).GetScanFlag(0x0200090F), 0);
    Set1(kHandleA, 0x0200090E, 0);
    texts.clear();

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

TEST_F(CVeskAcnDeviceScanTest, ASweepReachesLevelSubscribersInSlices)
{
    const struct
    {
        std::uint32_t id;
        std::uint32_t handle;
        std::uint32_t step;
        const char *events[3];
    } cases[] = {
        {kA, kHandleA, 25, {"0x10000000+1x51", "0x10000033+1x51", "0x10000066+1x19"}},
        {kB, kHandleB, 125, {"0x10000000+5x51", "0x100000ff+5x51", "0x100001fe+5x19"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        // 121 frequencies: slices of 51, 51 and 19.
        const std::uint32_t end = 470000 + 120 * c.step;
        Subscribe(c.handle, 0x1FFFFFFF, kY);
        Subscribe(c.handle, 0x02000911, kX);
        ASSERT_NO_FATAL_FAILURE(ReserveAndStart(c.id, c.handle, 470000, end, c.step, 1));
        EXPECT_EQ(TakeTexts(), (std::vector<std::string>{QString::number(c.id, 16).toStdString() +
                                                             " * SCAN RESERVE 1 xyz *",
                                                         QString::number(c.id, 16).toStdString() + " * SCAN RANGE 1 " +
                                                             std::to_string(c.step) + " 470000 " +
                                                             std::to_string(end) + " *"}));
        Reply(c.id, "* SCAN STARTED 1 *");
        stack.journal.Take();

        Reply(c.id, RfLevel(1, 470000, c.step, 41));
        Reply(c.id, RfLevel(1, 470000 + 41 * c.step, c.step, 40));
        Reply(c.id, RfLevel(1, 470000 + 81 * c.step, c.step, 40));
        const std::vector<std::string> entries = stack.journal.Take();
        const std::string session = "dmp.Event " + QString::number(c.handle, 16).prepend("0x").toStdString() + ":";
        ASSERT_EQ(Count(entries, session, " 0x1002 0x1"), 3) << testing::PrintToString(entries);
        const std::uint32_t firsts[3] = {0, 51, 102};
        const std::uint32_t counts[3] = {51, 51, 19};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Count(entries, session,
                            std::string(" 0x1002 ") + c.events[i] + " data=" +
                                LevelBytes(470000 + firsts[i] * c.step, c.step, counts[i]) +
                                " info=6/2/1 flush=1 reliable=1"),
                      1)
                << c.events[i] << " " << testing::PrintToString(entries);
        for (const char *progress : {"data=21 ", "data=42 ", "data=64 "})
            EXPECT_EQ(Count(entries, session, std::string(" 0x1001 0x2000911 ") + progress), 1)
                << progress << testing::PrintToString(entries);
        EXPECT_EQ(Count(entries, "dmp.Event"), 6);

        // The stored levels answer gets, negated: 470100 kHz is slot 4 on A.
        Get(c.handle, 0x10000000 + c.step / 25);
        EXPECT_EQ(Count(stack.journal.Take(), "dmp.GetPropertyReply",
                        " data=" + LevelBytes(470000 + c.step, c.step, 1) + " "),
                  1);
    }
}

TEST_F(CVeskAcnDeviceScanTest, SweepsRunTheirNumberThenReleaseOncePerRange)
{
    const struct
    {
        int sweeps;
        int ranges;   // RANGE commands over five DONE messages
        int releases; // sent when the sweeps are through
    } cases[] = {{3, 3, 3}, {1, 1, 1}, {0, 1, 1}, {-1, 6, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sweeps);
        ASSERT_NO_FATAL_FAILURE(ReserveAndStart(kA, kHandleA, 470000, 473000, 25, c.sweeps));
        std::vector<std::string> sent = TakeTexts();
        int doneAt = 0;
        for (int done = 1; done <= 5; ++done) {
            Reply(kA, "* SCAN DONE 1 *");
            for (const std::string &text : TakeTexts()) {
                sent.push_back(text);
                if (text == "2123456 * SCAN RELEASE 1 *" && !doneAt)
                    doneAt = done;
            }
            if (doneAt && done == doneAt) {
                EXPECT_EQ(Status(kA, 1), 1) << "the last sweep is through";
            }
        }
        EXPECT_EQ(Count(sent, "2123456 * SCAN RANGE 1 25 470000 473000 *"), c.ranges) << testing::PrintToString(sent);
        if (c.releases) {
            EXPECT_EQ(doneAt, std::max(c.sweeps, 1));
            // Counted at the DONE that ends the sweeps; later DONEs repeat them.
            EXPECT_GE(Count(sent, "2123456 * SCAN RELEASE 1 *"), c.releases);
        } else {
            EXPECT_EQ(Count(sent, "2123456 * SCAN RELEASE 1 *"), 0);
            EXPECT_EQ(Status(kA, 1), 0);
        }
        Reply(kA, "* SCAN IDLE 1 *");
        ASSERT_FALSE(Reserved(kA));
        bridge.Scan(kA).GetSentScanCommands().clear();
        texts.clear();
        stack.journal.Take();
    }

    // Three sweeps: the third DONE sends exactly one release per range sent.
    ASSERT_NO_FATAL_FAILURE(ReserveAndStart(kA, kHandleA, 470000, 473000, 25, 3));
    texts.clear();
    Reply(kA, "* SCAN DONE 1 *");
    Reply(kA, "* SCAN DONE 1 *");
    EXPECT_EQ(TakeTexts().size(), 2u);
    Reply(kA, "* SCAN DONE 1 *");
    EXPECT_EQ(TakeTexts(), std::vector<std::string>(3, "2123456 * SCAN RELEASE 1 *"));
}

TEST_F(CVeskAcnDeviceScanTest, ADoneAfterTheScanEndedSendsNothing)
{
    const struct
    {
        const char *name;
        std::function<void()> end;
    } cases[] = {
        {"release", [&] {
             ASSERT_NO_FATAL_FAILURE(ReserveAndStart(kA, kHandleA, 470000, 473000, 25, -1));
             texts.clear();
             Set1(kHandleA, 0x0200090E, 0);
             EXPECT_EQ(TakeTexts(), std::vector<std::string>{"2123456 * SCAN RELEASE 1 *"});
             EXPECT_EQ(Status(kA, 0), 0);
             EXPECT_EQ(Status(kA, 1), 2);
         }},
        {"NACK after the start", [&] {
             Get(kHandleA, 0x0200090F);
             Set4(kHandleA, 0x02000900, 470000);
             Set4(kHandleA, 0x02000901, 473000);
             Set4(kHandleA, 0x02000902, 25);
             Set1(kHandleA, 0x02000909, -1);
             Set1(kHandleA, 0x02000903, 0);
             Reply(kA, "* SCAN RESERVE 1 NACK xyz *");
             EXPECT_EQ(Status(kA, 1), 3);
         }},
        {"refused setting", [&] {
             Get(kHandleA, 0x0200090F);
             Set4(kHandleA, 0x02000900, 470013);
             EXPECT_EQ(Status(kA, 1), 3);
         }},
        {"expiry", [&] {
             Get(kHandleA, 0x0200090F);
             for (int tick = 0; tick < 701; ++tick)
                 bridge.ScanTick();
             EXPECT_EQ(Status(kA, 1), 3);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.end();
        texts.clear();
        testsupport::MessageCapture capture;
        Reply(kA, "* SCAN DONE 1 *");
        Reply(kA, "* SCAN DONE 1 *");
        Reply(kA, RfLevel(1, 470000, 25, 2));
        EXPECT_TRUE(TakeTexts().empty()) << "no range, no release";
        // The server still answers.
        stack.journal.Take();
        Get(kHandleA, 0x01070201);
        EXPECT_EQ(Count(stack.journal.Take(), "dmp.GetPropertyReply"), 1);
        Reply(kA, "* SCAN IDLE 1 *");
        bridge.Scan(kA).GetSentScanCommands().clear();
        texts.clear();
    }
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

    // Unused, it goes on the 701st tick; a late grant then answers nobody.
    Get(kHandleA, 0x0200090F);
    for (int tick = 0; tick < 700; ++tick)
        bridge.ScanTick();
    EXPECT_TRUE(Reserved(kA));
    EXPECT_EQ(Status(kA, 1), 0);
    bridge.ScanTick();
    EXPECT_FALSE(Reserved(kA));
    EXPECT_EQ(Status(kA, 1), 3);
    stack.journal.Take();
    Reply(kA, "* SCAN RESERVE 1 ACK xyz *");
    EXPECT_TRUE(stack.journal.Take().empty());
    EXPECT_FALSE(Reserved(kA));

    // A scan outlives its countdown.
    ASSERT_NO_FATAL_FAILURE(ReserveAndStart(kA, kHandleA, 470000, 473000, 25, 1));
    for (int tick = 0; tick < 1500; ++tick)
        bridge.ScanTick();
    EXPECT_TRUE(Reserved(kA));
    EXPECT_EQ(bridge.Scan(kA).GetScanFlag(0x0200090F), 1);
    EXPECT_NE(Status(kA, 1), 3);
}

TEST_F(CVeskAcnDeviceScanTest, EachChannelAnswersAndReleasesItsOwnRequester)
{
    Get(kHandleA, 0x0200090F, kX);
    Get(kHandleA, 0x0201090F, kY);
    Reply(kA, "* SCAN RESERVE 1 ACK xyz *");
    Reply(kA, "* SCAN RESERVE 2 NACK xyz *");
    EXPECT_EQ(stack.journal.Take(),
              (std::vector<std::string>{
                  "dmp.GetPropertyReply 0x1001:4 0x80000002 0x200090f data=00 info=5/1/1 flush=1 reliable=1",
                  "dmp.GetPropertyFail 0x1002:5 0x80000002 0x201090f reasons=5 flush=1 reliable=1"}));

    // Y holds channel 2 now; X leaving gives up channel 1 only.
    Get(kHandleA, 0x0201090F, kY);
    Reply(kA, "* SCAN RESERVE 2 ACK xyz *");
    texts.clear();
    bridge.SessionExpired(kHandleA, kX);
    EXPECT_EQ(TakeTexts(), std::vector<std::string>{"2123456 * SCAN RELEASE 1 *"});
    EXPECT_FALSE(Reserved(kA, 1));
    EXPECT_EQ(Status(kA, 1, 1), 2);
    EXPECT_TRUE(Reserved(kA, 2));
    EXPECT_EQ(Status(kA, 1, 2), 0);

    // Another receiver's channels are not X's to release either.
    bridge.SessionExpired(kHandleB, kY);
    EXPECT_TRUE(TakeTexts().empty());
    bridge.LeaveQueried(kHandleA, kY);
    EXPECT_EQ(TakeTexts(), std::vector<std::string>{"2123456 * SCAN RELEASE 2 *"});
}

// The subscribers of a channel reserved when its receiver goes are told it
// is released, on the receiver's event session while it is still there; a
// free channel's subscribers hear nothing.
TEST_F(CVeskAcnDeviceScanTest, AReceiverThatGoesReleasesItsReservedChannels)
{
    const struct
    {
        const char *name;
        bool scanning;
        std::function<void(std::uint32_t handle)> go;
    } cases[] = {
        {"missing from three device lists", true,
         [&](std::uint32_t) {
             for (int list = 0; list < 3; ++list)
                 Receive(DeviceList({kB, kC}));
         }},
        {"restarting after a confirmed address mode", false,
         [&](std::uint32_t handle) {
             texts.clear();
             Set1(handle, 0x01010101, 1); // IP_MODE
             const std::vector<std::string> set = TakeTexts();
             ASSERT_EQ(set.size(), 1u);
             // "2123456 * SET IP_MODE v *" confirmed as "* REPORT IP_MODE v *".
             Reply(kA, "* REPORT " + set.front().substr(14));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t handle = bridge.Handle(kA);
        for (const std::uint32_t address : {0x02000911u, 0x02000921u, 0x02000931u, 0x02010911u, 0x02010921u})
            Subscribe(handle, address, kY);
        ASSERT_NO_FATAL_FAILURE(ReserveAndStart(kA, handle, 470000, 473000, 25, 1, c.scanning));
        stack.journal.Take();

        c.go(handle);
        ASSERT_FALSE(bridge.Devices().count(kA)) << "the receiver is gone";
        const std::vector<std::string> entries = stack.journal.Take();
        const std::string eventSession = HexText(handle) + ":";
        std::vector<std::string> events;
        std::size_t closed = entries.size();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].rfind("connect.DestroySession " + eventSession, 0) == 0 && closed == entries.size())
                closed = i;
            if (entries[i].rfind("dmp.Event " + eventSession, 0) == 0) {
                EXPECT_LT(i, closed) << "sent before the event session closes: " << testing::PrintToString(entries);
                events.push_back(entries[i].substr(entries[i].find(" 0x1002 ") + 1, 24));
            }
        }
        EXPECT_NE(closed, entries.size()) << testing::PrintToString(entries);
        EXPECT_EQ(events, (std::vector<std::string>{"0x1002 0x2000911 data=00", "0x1002 0x2000921 data=02",
                                                    "0x1002 0x2000931 data=00"}))
            << testing::PrintToString(entries);

        // Back for the next case, under a new handle.
        Receive(DeviceList({kA, kB, kC}));
        BridgeReceiver(kA, "G50", "470000 534000 534000 598000");
        ASSERT_TRUE(bridge.Devices().count(kA));
        texts.clear();
        stack.journal.Take();
    }
}

// A controller that goes has its scan released before its streams stop, so
// the receiver ends the scan before it is told to stop the meters; only
// the leave it was asked for is answered before the release.
TEST_F(CVeskAcnDeviceScanTest, ALeavingControllerReleasesItsScanBeforeItsStreams)
{
    const std::string release = "text 2123456 * SCAN RELEASE 1 *";
    const std::string streams[] = {"text 2123456 * UPDATE 1 DELETE *", "text 2123456 * METER 1 ALL STOP *"};
    const struct
    {
        const char *name;
        std::function<void()> leave;
        const char *disconnect;
        bool disconnectFirst;
    } cases[] = {
        {"LeaveQueried", [&] { bridge.LeaveQueried(kHandleA, kX); }, "connect.Disconnect 0x80000002 0x1001:4 11", true},
        {"SocketFail", [&] { bridge.SocketFail(kHandleA, kX); }, "connect.Disconnect 0x80000002 0x1001:4 1", false},
        {"LostSequence", [&] { bridge.LostSequence(kHandleA, kX, 0); }, "connect.Disconnect 0x80000002 0x1001:4 8",
         false},
        {"SessionExpired", [&] { bridge.SessionExpired(kHandleA, kX); }, "connect.Disconnect 0x80000002 0x1001:4 7",
         false},
    };
    // Frames and stack calls in one order.
    bridge.SetFrameWriter([this](const BridgeFrame &frame) {
        if (frame.header.protId() == PROT_ASCII)
            stack.journal.Note("text " + QString::number(frame.header.destId(), 16).toStdString() + " " +
                               frame.payload.toStdString());
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Subscribe(kHandleA, 0x02000104); // 1 MUTE
        Subscribe(kHandleA, 0x02000812); // 1 RSSI
        ASSERT_NO_FATAL_FAILURE(ReserveAndStart(kA, kHandleA, 470000, 473000, 25, 1));
        stack.journal.Take();

        c.leave();
        std::vector<std::string> order;
        for (const std::string &entry : stack.journal.Take())
            if (entry.rfind("text ", 0) == 0 || entry.rfind("connect.Disconnect", 0) == 0)
                order.push_back(entry);
        std::vector<std::string> expected{release, streams[0], streams[1]};
        expected.insert(expected.begin() + (c.disconnectFirst ? 0 : 1), c.disconnect);
        EXPECT_EQ(order, expected);
        EXPECT_FALSE(Reserved(kA));
        Reply(kA, "* SCAN IDLE 1 *");
        bridge.Scan(kA).GetSentScanCommands().clear();
        stack.journal.Take();
    }
}

// A receiver whose sessions are gone from the list while it stays bridged
// has nowhere to send events: each road warns and sends none.
TEST_F(CVeskAcnDeviceScanTest, EventsWithoutAnEventSessionAreWarnedAndDropped)
{
    Subscribe(kHandleA, 0x02000104, kY); // 1 MUTE
    Subscribe(kHandleA, 0x02000812, kY); // 1 RSSI
    Subscribe(kHandleA, 0x02000911, kY); // progress
    Subscribe(kHandleA, 0x1FFFFFFF, kY); // levels
    ASSERT_NO_FATAL_FAILURE(ReserveAndStart(kA, kHandleA, 470000, 470000 + 50 * 25, 25, 1));
    ASSERT_TRUE(bridge.DeviceSessions().RemoveDevice(kHandleA, &stack.connect));
    texts.clear();
    stack.journal.Take();

    const QString error = QStringLiteral(">>>     PROXY: [ERROR] ");
    const QString status = error + "GenerateEvent: Not Able to generate event for ACN Device";
    const struct
    {
        const char *name;
        std::function<void()> act;
        QStringList warnings;
        std::vector<std::string> texts;
    } cases[] = {
        {"a note", [&] { Reply(kA, "* NOTE 17 1 MUTE OFF *"); },
         {error + "GetEventSession faild for:  (2123456) ",
          error + "ProcessAsciiMsgReceived: Call SendReplyForUpdateCommands() Failed (2123456) * NOTE 17 1 MUTE OFF *"},
         {"2123456 * NOTED 17 *"}},
        {"a sample", [&] { Reply(kA, "* SAMPLE 1 ALL RSSI 045 060 *"); },
         {error + "SendReplyForMeterCommands: Couldn't find event session !!! "}, {}},
        {"the scan's progress", [&] { Reply(kA, RfLevel(1, 470000, 25, 1)); }, {status}, {}},
        {"a slice of levels", [&] { Reply(kA, RfLevel(1, 470025, 25, 50)); },
         {status, error + "GenerateEvent: Not Able to generate RSSI event for ACN Device"}, {}},
        // The released channel's status goes nowhere either; the receiver stays.
        {"the receiver goes", [&] {
             for (int list = 0; list < 3; ++list)
                 Receive(DeviceList({kB, kC}));
         },
         {status, error + "Couldn't remove device! 2123456"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::MessageCapture capture;
        c.act();
        EXPECT_EQ(capture.warningLines(), c.warnings);
        const std::vector<std::string> entries = stack.journal.Take();
        EXPECT_EQ(Count(entries, "dmp.Event"), 0) << testing::PrintToString(entries);
        EXPECT_EQ(TakeTexts(), c.texts);
    }
    EXPECT_TRUE(bridge.Devices().count(kA));
}

TEST_F(CVeskAcnDeviceScanTest, ReceiverMessagesMoveTheStatus)
{
    Subscribe(kHandleA, 0x02000911, kX);
    Subscribe(kHandleA, 0x02000921, kX);
    Subscribe(kHandleA, 0x02000931, kX);
    Subscribe(kHandleA, 0x02000812, kY); // channel 1 RSSI: a meter stream
    stack.journal.Take();
    const auto events = [&] {
        std::vector<std::string> found;
        for (const std::string &entry : stack.journal.Take()) {
            if (entry.rfind("dmp.Event", 0) == 0)
                found.push_back(entry.substr(entry.find(" 0x1001 ") + 1, 19));
        }
        return found;
    };

    Reply(kA, "* SCAN RESERVED 1 *");
    EXPECT_EQ(events(), std::vector<std::string>{"0x1001 0x2000931 da"});
    Reply(kA, "* SCAN RESERVED 1 *");
    EXPECT_TRUE(events().empty()) << "unchanged, not repeated";

    // Released without our release: the reservation ended elsewhere.
    Reply(kA, "* SCAN RELEASED 1 *");
    EXPECT_EQ(events(), std::vector<std::string>{"0x1001 0x2000921 da"});
    EXPECT_EQ(Status(kA, 1), 2);

    // Ours: only the progress is reset.
    ASSERT_NO_FATAL_FAILURE(ReserveAndStart(kA, kHandleA, 470000, 473000, 25, -1));
    Reply(kA, RfLevel(1, 470000, 25, 40));
    Set1(kHandleA, 0x0200090E, 0);
    events();
    EXPECT_EQ(Status(kA, 1), 2);
    bridge.Scan(kA).SetStatusValue(1, 1, 0, nullptr);
    Reply(kA, "* SCAN RELEASED 1 *");
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(Status(kA, 1), 0) << "the release was ours";

    // Idle: the channel is free and its metering comes back.
    texts.clear();
    Reply(kA, "* SCAN IDLE 1 *");
    EXPECT_FALSE(Reserved(kA));
    EXPECT_EQ(Status(kA, 2), 0);
    EXPECT_EQ(events(), std::vector<std::string>{"0x1001 0x2000931 da"});
    EXPECT_EQ(TakeTexts(), std::vector<std::string>{"2123456 * METER 1 ALL 10 *"});

    // A new sweep restarts the progress.
    ASSERT_NO_FATAL_FAILURE(ReserveAndStart(kA, kHandleA, 470000, 473000, 25, 1));
    Reply(kA, RfLevel(1, 470000, 25, 40));
    events();
    Reply(kA, "* SCAN STARTED 1 *");
    EXPECT_EQ(events(), std::vector<std::string>{"0x1001 0x2000911 da"});
    EXPECT_EQ(Status(kA, 0), 0);

    // Nothing that names no channel changes anything.
    testsupport::MessageCapture capture;
    Reply(kA, "* SCAN DONE 3 *");
    Reply(kA, "* SCAN RESERVE 1 MAYBE xyz *");
    Reply(kA, "* SCAN RESERVE 3 ACK xyz *");
    Reply(kA, "* SCAN PAUSED 1 *");
    EXPECT_EQ(capture.count(">>>     PROXY: [ERROR] Invalid Reply received (bad channel) SCAN DONE 3 *"), 1);
    EXPECT_TRUE(capture.contains(">>>     PROXY: [ERROR] ProcessReplyForScanMessages: bogus message: (not ACK or "
                                 "NACK) SCAN RESERVE 1 MAYBE xyz *"));
    EXPECT_TRUE(capture.contains(">>>     PROXY: [ERROR] ProcessReplyForScanMessages: bogus message: SCAN PAUSED 1 *"));
    EXPECT_TRUE(capture.contains(
        ">>>     PROXY: [ERROR] ProcessReplyForScanMessages: Invalid Reply received :: SCAN RESERVE 3 ACK xyz *"));
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(Reserved(kA));
}

TEST_F(CVeskAcnDeviceScanTest, LevelMessagesAreBoundedBeforeAnythingIsStored)
{
    ASSERT_NO_FATAL_FAILURE(ReserveAndStart(kA, kHandleA, 470000, 473000, 25, -1));
    const QString failed = QStringLiteral(">>>     PROXY: [ERROR] ProcessAsciiMsgReceived: Call "
                                          "ProcessReplyForScanMessages() Failed (2123456) ");
    const struct
    {
        std::string text;
        bool refused; // the warning of a false result
    } cases[] = {
        {"* RFLEVEL 1 *", true},
        {"* RFLEVEL 1 2 470000 82 *", false},
        {"* RFLEVEL 1 4294967295 470000 82 *", false},
        {"* RFLEVEL 1 1 470000 99999999999 *", true},
        {"* RFLEVEL 1 2 470000 82 470025 40000 *", true},
        {"* RFLEVEL 3 1 470000 82 *", true},
        {"* RFLEVEL 2 1 470000 82 *", true},
        // Outside the running range: not stored.
        {"* RFLEVEL 1 1 480000 82 *", false},
        // Too long for any reply: dropped before the scan sees it.
        {RfLevel(1, 470000, 25, 60), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        testsupport::MessageCapture capture;
        Reply(kA, c.text);
        EXPECT_EQ(capture.contains(failed + QString::fromStdString(c.text)), c.refused)
            << capture.allLines().join('|').toStdString();
    }
    for (const std::uint32_t address : {0x10000000u, 0x10000001u, 0x10000190u, 0x20000000u}) {
        Get(kHandleA, address);
        EXPECT_EQ(Count(stack.journal.Take(), "dmp.GetPropertyReply", " data=0080 "), 1) << std::hex << address;
    }
    EXPECT_TRUE(bridge.Scan(kA).Channel(1).levels.empty());

    Reply(kA, "* RFLEVEL 1 1 470100 -82 *");
    Get(kHandleA, 0x10000004);
    EXPECT_EQ(Count(stack.journal.Take(), "dmp.GetPropertyReply", " data=aeff "), 1);

    // More pairs than the range has: the progress stops at 100.
    for (int i = 0; i < 5; ++i)
        Reply(kA, RfLevel(1, 470000, 25, 40));
    EXPECT_EQ(Status(kA, 0), 100);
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
