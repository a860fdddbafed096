#include "bridge/CVeskAcnDevice.h"

#include "acn/component/testing/FakeComponentStack.h"
#include "acn_base/RecordingLog.h"
#include "common/MessageCapture.h"
#include "common/TestSupport.h"
#include "e2e/support/VeskFrames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const CID kBridgeCid("153C4D5E-0000-11DD-A000-02A7F1CCCCCC");
const DCID kBridgeDcid("CCDAB3D0-E139-11DF-925C-0015C5F3F612");
constexpr std::uint32_t kBridgeId = 0x153C4D5E;
constexpr std::uint32_t kOwn = 0x80000001;
constexpr std::uint32_t kReceiverHandle = 0x80000002;
constexpr std::int32_t kInterface = 1;

bool Contains(const std::vector<std::string> &entries, const std::string &prefix, const std::string &part)
{
    for (const std::string &entry : entries) {
        if (entry.rfind(prefix, 0) == 0 && entry.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// The core's answer to the bridge's device-list request.
QByteArray DeviceList(const std::vector<std::uint32_t> &ids)
{
    return e2e::frames::clientListReply(kBridgeId, QVector<quint32>(ids.begin(), ids.end()));
}

// Tests reach the receivers' sessions through this.
class SessionsBridge : public CVeskAcnDevice
{
public:
    using CVeskAcnDevice::CVeskAcnDevice;
    using CVeskAcnDevice::DeviceSessions;
    using CVeskAcnDevice::Devices;
};

class CVeskAcnDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ensureCoreApplication();
        bridge.SetOwnVeskId(kBridgeId);
        bridge.SetFrameWriter([this](const BridgeFrame &frame) { sent.push_back(frame); });
    }
    void TearDown() override { bridge.Stop(); }

    bool Start()
    {
        const std::int32_t interfaces[] = {kInterface};
        return bridge.Start(kBridgeCid, kBridgeDcid, "ORBEK", "", &stack.facade, interfaces, 1, 0);
    }

    void Receive(const QByteArray &datagram)
    {
        bridge.ReceivePacket_interactor(VeskHeader::fromBytes(datagram), datagram);
    }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const BridgeFrame &frame : sent) {
            if (frame.header.protId() == PROT_ASCII)
                texts.push_back(QString::number(frame.header.destId(), 16).toStdString() + " " +
                                frame.payload.toStdString());
        }
        return texts;
    }

    // A receiver's text, as the core forwards it to the bridge.
    void Reply(std::uint32_t receiver, const char *text)
    {
        Receive(BridgeFrames::Wire(BridgeFrames::AsciiCommand(receiver, kBridgeId, text)));
    }

    // Started, with receiver 0x02123456 bridged as an RX9A on the K31 band.
    void BridgeReceiver()
    {
        ASSERT_TRUE(Start());
        bridge.SetBridgeInterface(kInterface);
        Receive(DeviceList({kReceiver}));
        Reply(kReceiver, "* REPORT MODEL_NAME RX9A *");
        Reply(kReceiver, "* REPORT FREQ_BAND K31 *");
        Reply(kReceiver, "* REPORT BANDLIMITS 470000 534000 534000 598000 *");
        sent.clear();
        stack.journal.Take();
    }

    // The receiver's event session, and controller a member of it, as when
    // its join has succeeded.
    CSDTSessionID EventSession()
    {
        CSDTSessionID eventSession;
        EXPECT_TRUE(bridge.DeviceSessions().GetEventSession(kReceiverHandle, eventSession));
        return eventSession;
    }
    void Joined(const CSDTSessionID &controller)
    {
        stack.Join(controller.GetLeader(), EventSession());
    }

    // Requests filed under text for the receiver.
    std::size_t PendingCount(const std::string &text) { return bridge.PendingFor(kReceiver, text); }

    static constexpr std::uint32_t kReceiver = 0x02123456;

    FakeComponentStack stack;
    stacktest::RecordingLog log;
    SessionsBridge bridge{&log};
    std::vector<BridgeFrame> sent;
};

TEST_F(CVeskAcnDeviceTest, DeviceListAsksNewReceiversForTheirModel)
{
    Receive(DeviceList({0x02123456, 0x81000001, 0x15000001, 0x02000001}));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"2123456 * GET MODEL_NAME *", "2000001 * GET MODEL_NAME *"}));
    EXPECT_FALSE(bridge.IsOtherProxySeen()) << "another bridge matters only when registering by SLP";

    // Asked once; the link information the core sends is no list.
    sent.clear();
    Receive(DeviceList({0x02123456}));
    Receive(BridgeFrames::Wire(BridgeFrames::LinkInfo(0x02123456)));
    EXPECT_TRUE(Texts().empty());

    bridge.SetSlpRegistration(true);
    Receive(DeviceList({0x15000001}));
    EXPECT_TRUE(bridge.IsOtherProxySeen());
}

TEST_F(CVeskAcnDeviceTest, ShortLockTriesFailSilentlyLongOnesWarn)
{
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        ASSERT_TRUE(bridge.TryWriteLock("holder", 1000));
        held = true;
        while (!release)
            std::this_thread::yield();
        bridge.UnlockDevices();
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return held.load(); }, std::chrono::seconds(5)));
    {
        testsupport::MessageCapture capture;
        EXPECT_FALSE(bridge.TryReadLock("CVeskAcnDevice::ScanTick", 5));
        EXPECT_FALSE(bridge.TryWriteLock("CVeskAcnDevice::ScanTick", 5));
        EXPECT_TRUE(capture.allLines().isEmpty()) << capture.allLines().join('|').toStdString();
        EXPECT_FALSE(bridge.TryReadLock("CVeskAcnDevice::SetPropRequest", 6));
        EXPECT_TRUE(capture.contains(">>>     PROXY: CVeskAcnDevice CVeskAcnDevice::SetPropRequest failed to "
                                     "obtain READ lock, timeout: 6"))
            << capture.allLines().join('|').toStdString();

        // A frame that cannot get the lock is dropped after the full try.
        Receive(DeviceList({0x02123456}));
        EXPECT_TRUE(capture.contains(">>>     PROXY: CVeskAcnDevice CVeskAcnDevice::ReceivePacket_interactor "
                                     "failed to obtain WRITE lock, timeout: 3000"))
            << capture.allLines().join('|').toStdString();
        EXPECT_TRUE(sent.empty());
    }
    release = true;
    holder.join();
    Receive(DeviceList({0x02123456}));
    EXPECT_EQ(Texts(), std::vector<std::string>{"2123456 * GET MODEL_NAME *"});
}

TEST_F(CVeskAcnDeviceTest, SoftwareVersionValue)
{
    const struct
    {
        const char *version;
        const char *bytes;
    } cases[] = {
        {"1.0.0.20", "00 01 00 00 00 00 00 14"},
        {"1.20", "00 01 00 00 00 00 00 14"},
        {"2", "00 02 00 00 00 00 00 00"},
        {"65535.1.2.3", "ff ff 00 01 00 02 00 03"},
        {"", "00 00 00 00 00 00 00 00"},
        {"1.2.3.4.5", "00 01 00 02 00 03 00 04"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CVeskAcnDevice::SoftwareVersionBytes(c.version).toHex(' '), c.bytes) << c.version;
}

TEST_F(CVeskAcnDeviceTest, StartProxyStartsTheOwnComponentOnTheStacksInterface)
{
    ASSERT_TRUE(bridge.StartProxy(kBridgeCid, kBridgeDcid, &stack.facade, kInterface, 0));
    EXPECT_EQ(bridge.GetComponentHandle(), kOwn);
    const std::vector<std::string> entries = stack.journal.Take();
    EXPECT_TRUE(Contains(entries, "dmp.RegisterComponent 153C4D5E-0000-11DD-A000-02A7F1CCCCCC",
                         "controller=1 fctn=ORBEK uacn= interfaces=1x1"))
        << testing::PrintToString(entries);
    EXPECT_EQ(bridge.Interactor(), nullptr) << "frames go to the test's writer";
    // Receivers are registered on the same interface.
    Receive(DeviceList({kReceiver}));
    stack.journal.Take();
    Reply(kReceiver, "* REPORT MODEL_NAME RX9B *");
    EXPECT_TRUE(Contains(stack.journal.Take(), "dmp.RegisterComponent 03123456", "interfaces=1x1"));
}

TEST_F(CVeskAcnDeviceTest, OwnComponentAnswersItsSoftwareVersion)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ(bridge.GetComponentHandle(), kOwn);
    bridge.SetVersionText("1.0.0.20");
    stack.journal.Take();

    std::uint32_t type = 99;
    EXPECT_EQ(bridge.GetPropertySize(kOwn, DMPAddress(CVeskAcnDevice::kSwVersion), type), 8u);
    EXPECT_EQ(type, 11u);
    // A receiver's address without a row: one byte of unknown type, so the
    // request still reaches the bridge and is refused there.
    type = 99;
    EXPECT_EQ(bridge.GetPropertySize(kReceiverHandle, DMPAddress(0x02009999), type), 1u);
    EXPECT_EQ(type, 0u);
    type = 99;
    EXPECT_EQ(bridge.GetPropertySize(kReceiverHandle, DMPAddress(0x02000104), type), 1u);
    EXPECT_EQ(type, 5u) << "1 MUTE";

    const CSDTSessionID session(0x1234, kInterface, 1, 7);
    bridge.GetPropRequest(session, kOwn, DMPAddress(CVeskAcnDevice::kSwVersion), true);
    bridge.SetPropRequest(session, kOwn, DMPAddress(CVeskAcnDevice::kSwVersion), 0, nullptr, true);
    bridge.GetPropRequest(session, kReceiverHandle, DMPAddress(0x02000104), true);
    const std::vector<std::string> entries = stack.journal.Take();
    EXPECT_TRUE(Contains(entries, "dmp.GetPropertyReply 0x1234:7 0x80000001", "data=0001000000000014"))
        << testing::PrintToString(entries);
    EXPECT_TRUE(Contains(entries, "dmp.SetPropertyFail 0x1234:7 0x80000001", "reasons=4 "))
        << testing::PrintToString(entries);
    EXPECT_TRUE(Contains(entries, "dmp.GetPropertyFail 0x1234:7 0x80000002", "reasons=2 "))
        << "unknown receiver: " << testing::PrintToString(entries);
}

TEST_F(CVeskAcnDeviceTest, ControllerResultsForReceiversAreOnlyWarned)
{
    ASSERT_TRUE(Start());
    testsupport::MessageCapture capture;
    const CSDTSessionID receiverSession(kReceiverHandle, kInterface, 1, 3);
    const DMPAddress address(0x02000104);
    bridge.GetPropFail(receiverSession, 0x5, address, 0, nullptr, true);
    bridge.GetPropSucceed(receiverSession, 0x5, address, 0, nullptr, true);
    bridge.SetPropFail(receiverSession, 0x5, address, 0, nullptr, true);
    bridge.SubscribeSucceed(receiverSession, kReceiverHandle, address);
    bridge.SubscribeReject(receiverSession, 0x5, address, 0, nullptr);
    bridge.Event(receiverSession, 0x5, address, 0, nullptr, true);
    EXPECT_EQ(capture.warningLines(),
              (QStringList{">>>     PROXY: [ERROR] Inside the Get Property Fail - WHY ???",
                           ">>>     PROXY: [ERROR] Inside the Get Property Succeed - WHY??",
                           ">>>     PROXY: [ERROR] Inside the Set Property Fail - WHY???",
                           ">>>     PROXY: [ERROR] Inside the Subscribe Succeed - WHY???",
                           ">>>     PROXY: [ERROR] Inside the Subscribe Reject - WHY??",
                           ">>>     PROXY: [ERROR] Inside the Event message function call - WHY ??"}));
    capture.clear();
    bridge.GetPropFail(CSDTSessionID(kOwn, kInterface, 1, 3), 0x5, address, 0, nullptr, true);
    EXPECT_TRUE(capture.warningLines().isEmpty()) << "the bridge's own results go to its component";
}

TEST_F(CVeskAcnDeviceTest, ModelReplyRegistersTheReceiverAndAsksForItsBand)
{
    ASSERT_TRUE(Start());
    bridge.SetBridgeInterface(kInterface);
    Receive(DeviceList({kReceiver}));
    stack.journal.Take();
    Reply(kReceiver, "* REPORT MODEL_NAME RX9A *");
    const std::vector<std::string> entries = stack.journal.Take();
    EXPECT_TRUE(Contains(entries, "dmp.RegisterComponent 04123456-0000-11DD-A000-02A7F1CCCCCC",
                         "controller=0 fctn=Telvar : RX RACK uacn=Telvar : RX RACK interfaces=1x1"))
        << testing::PrintToString(entries);
    EXPECT_TRUE(Contains(entries, "connect.CreateSession 0x80000002", "")) << "the receiver's event session";
    EXPECT_EQ(bridge.DeviceCount(), 1u);
    // Metering on channel 1 at 300 ms, then the band, asked for the bridge
    // itself.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"2123456 * GET MODEL_NAME *", "2123456 * METER 1 ALL 10 *",
                                                 "2123456 * GET FREQ_BAND *", "2123456 * GET BANDLIMITS *"}));

    Reply(kReceiver, "* REPORT FREQ_BAND K31 *");
    Reply(kReceiver, "* REPORT BANDLIMITS 470000 534000 534000 598000 *");
    EXPECT_FALSE(Contains(stack.journal.Take(), "dmp.GetProperty", "")) << "band answers are the bridge's own";
    testsupport::MessageCapture capture;
    EXPECT_TRUE(bridge.CheckPrimaryFrequencyLimits(kReceiver, 520000));
    EXPECT_TRUE(bridge.CheckPrimaryFrequencyLimits(kReceiver, 598000));
    EXPECT_FALSE(bridge.CheckPrimaryFrequencyLimits(kReceiver, 600000));
    EXPECT_TRUE(capture.contains(">>>     PROXY: [ERROR] Attempt to set freq out of limits: 600000"));
    EXPECT_FALSE(bridge.CheckPrimaryFrequencyLimits(kReceiver, 520010));
    EXPECT_TRUE(capture.contains(">>>     PROXY: [ERROR] Attempt to set freq with invalid setp size: 520010"));
    EXPECT_FALSE(bridge.CheckPrimaryFrequencyLimits(0x02000001, 520000)) << "unknown receiver";

    // A second report of the model is an ordinary reply.
    Reply(kReceiver, "* REPORT MODEL_NAME RX9A *");
    EXPECT_FALSE(Contains(stack.journal.Take(), "dmp.RegisterComponent", ""));
}

TEST_F(CVeskAcnDeviceTest, UnsupportedModelsAndCollidingIdsAreNotBridged)
{
    ASSERT_TRUE(Start());
    Receive(DeviceList({0x02000001, 0x02000002, 0xFF123456, kReceiver}));
    stack.journal.Take();
    Reply(0x02000001, "* REPORT MODEL_NAME RX5Z *");
    Reply(0x02000002, "* REPORT MODEL_NAME RX *");
    EXPECT_FALSE(Contains(stack.journal.Take(), "dmp.RegisterComponent", ""));
    EXPECT_EQ(bridge.DeviceCount(), 0u);

    // 0x02123456 would take 0xFF123456's CID.
    Reply(0xFF123456, "* REPORT MODEL_NAME RX9A *");
    ASSERT_EQ(bridge.DeviceCount(), 1u);
    stack.journal.Take();
    testsupport::MessageCapture capture;
    Reply(kReceiver, "* REPORT MODEL_NAME RX9A *");
    EXPECT_FALSE(Contains(stack.journal.Take(), "dmp.RegisterComponent", ""));
    EXPECT_EQ(bridge.DeviceCount(), 1u);
    EXPECT_EQ(capture.count(">>>     PROXY: [ERROR] Insertion of vesk device Failed for 2123456 CidHandle: 80000002"),
              1);
}

TEST_F(CVeskAcnDeviceTest, SocketCallsNobodyShouldMakeOnlyWarn)
{
    testsupport::MessageCapture capture;
    static_cast<IAsyncSocketClient &>(bridge).ReceivePacket(1, CIPAddr(), nullptr, 0);
    static_cast<IAsyncSocketClient &>(bridge).SocketBad(1);
    EXPECT_EQ(capture.warningLines(),
              (QStringList{">>>     PROXY: [ERROR] Withing CVeskAcnDevice::ReceivePacket - who is calling this ???  "
                           "- you shouldn't see this",
                           ">>>     PROXY: [ERROR]      SocketBad    !!!!!!!"}));
    EXPECT_TRUE(sent.empty());
}

// Whatever a callback's work calls may not stop the component under it: the
// stop is refused there and the receivers' sessions stay.
TEST_F(CVeskAcnDeviceTest, StopFromInsideACallbackIsRefusedAndKeepsTheSessions)
{
    ASSERT_NO_FATAL_FAILURE(BridgeReceiver());
    bool stopTried = false;
    bridge.SetFrameWriter([this, &stopTried](const BridgeFrame &frame) {
        sent.push_back(frame);
        if (!stopTried) {
            stopTried = true;
            bridge.Stop();
        }
    });
    const CSDTSessionID controller(0x1001, kInterface, 1, 4);
    bridge.GetPropRequest(controller, kReceiverHandle, DMPAddress(0x02000104), true);
    ASSERT_TRUE(stopTried);
    EXPECT_TRUE(bridge.IsStarted()) << "stopped from inside its own request";
    stack.journal.Take();
    Joined(controller);

    bridge.SubscribeRequest(controller, kReceiverHandle, DMPAddress(0x02000104));
    const std::vector<std::string> entries = stack.journal.Take();
    EXPECT_TRUE(Contains(entries, "dmp.AcceptSubscription", "")) << testing::PrintToString(entries);
}

TEST_F(CVeskAcnDeviceTest, GetsGoToTheReceiverAndEveryGetterIsAnswered)
{
    ASSERT_NO_FATAL_FAILURE(BridgeReceiver());
    const CSDTSessionID first(0x1001, kInterface, 1, 4);
    const CSDTSessionID second(0x1002, kInterface, 1, 5);
    bridge.GetPropRequest(first, kReceiverHandle, DMPAddress(0x02000104), true);
    bridge.GetPropRequest(second, kReceiverHandle, DMPAddress(0x02000104), true);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"2123456 * GET 1 MUTE *", "2123456 * GET 1 MUTE *"}));
    EXPECT_TRUE(stack.journal.Take().empty()) << "answered when the receiver reports";

    Reply(kReceiver, "* REPORT 1 MUTE ON *");
    std::vector<std::string> entries = stack.journal.Take();
    EXPECT_TRUE(Contains(entries, "dmp.GetPropertyReply 0x1001:4 0x80000002", "data=01"))
        << testing::PrintToString(entries);
    EXPECT_TRUE(Contains(entries, "dmp.GetPropertyReply 0x1002:5 0x80000002", "data=01"));
    Reply(kReceiver, "* REPORT 1 MUTE OFF *");
    EXPECT_FALSE(Contains(stack.journal.Take(), "dmp.GetPropertyReply", "")) << "answered once";

    // The meter rate is the bridge's own: no command.
    sent.clear();
    bridge.GetPropRequest(first, kReceiverHandle, DMPAddress(0x02010020), true);
    const std::uint32_t rate = 300;
    const QByteArray rateBytes(reinterpret_cast<const char *>(&rate), 4);
    EXPECT_TRUE(Contains(stack.journal.Take(), "dmp.GetPropertyReply 0x1001:4 0x80000002",
                         "data=" + rateBytes.toHex().toStdString()));
    EXPECT_TRUE(Texts().empty());

    // Unknown receiver, unknown property: reason 2.
    bridge.GetPropRequest(first, 0x80000009, DMPAddress(0x02000104), true);
    bridge.GetPropRequest(first, 0x80000009, DMPAddress(0x02000020), true);
    bridge.GetPropRequest(first, kReceiverHandle, DMPAddress(0x02009999), true);
    entries = stack.journal.Take();
    EXPECT_TRUE(Contains(entries, "dmp.GetPropertyFail 0x1001:4 0x80000009 0x2000104", "reasons=2 "));
    EXPECT_TRUE(Contains(entries, "dmp.GetPropertyFail 0x1001:4 0x80000009 0x2000020", "reasons=2 "))
        << "no rate for a receiver the bridge does not know";
    EXPECT_TRUE(Contains(entries, "dmp.GetPropertyFail 0x1001:4 0x80000002", "reasons=2 "));
    EXPECT_TRUE(Texts().empty());
}

TEST_F(CVeskAcnDeviceTest, VanishedReceiverIsTakenDownAndAskedAgainOnReturn)
{
    ASSERT_NO_FATAL_FAILURE(BridgeReceiver());
    Receive(DeviceList({}));
    Receive(DeviceList({}));
    EXPECT_EQ(bridge.DeviceCount(), 1u);
    Receive(DeviceList({}));
    EXPECT_EQ(bridge.DeviceCount(), 0u);
    const std::vector<std::string> entries = stack.journal.Take();
    EXPECT_TRUE(Contains(entries, "connect.DestroySession 0x80000002", "")) << testing::PrintToString(entries);
    EXPECT_TRUE(Contains(entries, "dmp.UnregisterComponent 0x80000002", "interfaces=1x1"));
    Receive(DeviceList({kReceiver}));
    EXPECT_EQ(Texts(), std::vector<std::string>{"2123456 * GET MODEL_NAME *"});
}

int Count(const std::vector<std::string> &entries, const std::string &prefix, const std::string &part)
{
    int count = 0;
    for (const std::string &entry : entries)
        count += entry.rfind(prefix, 0) == 0 && entry.find(part) != std::string::npos;
    return count;
}

// Only a bridged receiver is answered; any other sender's text is warned
// and dropped, whatever it says.
TEST_F(CVeskAcnDeviceTest, TextsFromSendersNotBridgedAreWarnedAndDropped)
{
    ASSERT_NO_FATAL_FAILURE(BridgeReceiver());
    // 0x02000001 is asked for its model; 0x02000002 answered with one the
    // bridge does not take.
    Receive(DeviceList({kReceiver, 0x02000001, 0x02000002}));
    Reply(0x02000002, "* REPORT MODEL_NAME XY12 *");
    const struct
    {
        const char *name;
        std::uint32_t sender;
        const char *text;
    } cases[] = {
        {"never seen", 0x02999999, "* REPORT 1 MUTE ON *"},
        {"asked, answering something else", 0x02000001, "* NOTE 3 1 MUTE ON *"},
        {"its model refused, answering again", 0x02000002, "* REPORT MODEL_NAME RX9A *"},
        {"a scan message", 0x02999999, "* SCAN RESERVE 1 ACK xyz *"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        stack.journal.Take();
        testsupport::MessageCapture capture;
        Reply(c.sender, c.text);
        EXPECT_EQ(capture.warningLines(),
                  QStringList{">>>     PROXY: [ERROR] ProcessAsciiMsgReceived: Didn't find vesk ID " +
                              QString::number(c.sender, 16)});
        EXPECT_TRUE(sent.empty()) << "not even an acknowledgement";
        EXPECT_TRUE(stack.journal.Take().empty());
        EXPECT_EQ(bridge.DeviceCount(), 1u);
    }
}

// A receiver the stack will not take is not bridged, and leaves nothing
// registered behind.
TEST_F(CVeskAcnDeviceTest, ReceiversTheStackRefusesAreNotBridged)
{
    ASSERT_TRUE(Start());
    bridge.SetBridgeInterface(kInterface);
    const struct
    {
        const char *name;
        std::uint32_t id;
        const char *failing;
        QString warning;
        bool unregistered;
    } cases[] = {
        {"DMP refuses the component", 0x02000001, "dmp.RegisterComponent",
         ">>>     PROXY: [ERROR] Couldn't register with DMP\n", false},
        {"no event session", 0x02000002, "connect.CreateSession",
         ">>>     PROXY: [ERROR] Couldn't add device!in ACN with VESK ID: 2000002", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Receive(DeviceList({c.id}));
        stack.journal.Clear();
        sent.clear();
        stack.journal.FailAt(c.failing);
        testsupport::MessageCapture capture;
        Reply(c.id, "* REPORT MODEL_NAME RX9A *");
        EXPECT_EQ(capture.warningLines(), QStringList{c.warning});
        EXPECT_EQ(bridge.DeviceCount(), 0u);
        EXPECT_EQ(Contains(stack.journal.Take(), "dmp.UnregisterComponent", ""), c.unregistered);
        EXPECT_TRUE(Texts().empty()) << "nothing is started on the receiver";
        stack.journal.Clear();
    }
}

// A removal the session list or DMP refuses leaves the receiver bridged and
// is not tried again while it stays missing.
TEST_F(CVeskAcnDeviceTest, RefusedRemovalsKeepTheReceiver)
{
    ASSERT_TRUE(Start());
    bridge.SetBridgeInterface(kInterface);
    const struct
    {
        const char *name;
        std::uint32_t id;
        std::function<void(std::uint32_t handle)> refuse;
        QString warning;
        bool sessionClosed; // and the component's unregistration asked for
    } cases[] = {
        {"the session list has lost it", 0x02000001,
         [&](std::uint32_t handle) { bridge.DeviceSessions().RemoveDevice(handle, &stack.connect); },
         ">>>     PROXY: [ERROR] Couldn't remove device! 2000001", false},
        {"DMP keeps it registered", 0x02000002,
         [&](std::uint32_t) { stack.journal.FailAt("dmp.UnregisterComponent"); },
         ">>>     PROXY: [ERROR] Couldn't UnRegister device! 2000002", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Receive(DeviceList({c.id}));
        Reply(c.id, "* REPORT MODEL_NAME RX9A *");
        ASSERT_EQ(bridge.Devices().count(c.id), 1u);
        const std::uint32_t handle = bridge.Devices().at(c.id).handle;
        c.refuse(handle);
        stack.journal.Take();
        testsupport::MessageCapture capture;
        for (int list = 0; list < 5; ++list)
            Receive(DeviceList({}));
        EXPECT_EQ(capture.warningLines(), QStringList{c.warning}) << "tried once";
        EXPECT_EQ(bridge.Devices().count(c.id), 1u);
        const std::vector<std::string> entries = stack.journal.Take();
        EXPECT_EQ(Contains(entries, "connect.DestroySession " + HexText(handle) + ":", ""), c.sessionClosed)
            << testing::PrintToString(entries);
        EXPECT_EQ(Count(entries, "dmp.UnregisterComponent " + HexText(handle), ""), c.sessionClosed ? 1 : 0);
        stack.journal.Clear();
    }
}

TEST_F(CVeskAcnDeviceTest, AcceptJoinAddsTheControllerToTheReceiversEventSession)
{
    ASSERT_NO_FATAL_FAILURE(BridgeReceiver());
    const CSDTSessionID a(0x1001, kInterface, 1, 4);
    const std::string eventSession = JournalSessionText(EventSession());
    const struct
    {
        const char *name;
        std::uint32_t handle;
        const char *failing;
        QStringList warnings;
        bool member;
    } cases[] = {
        {"a receiver's", kReceiverHandle, nullptr, {}, true},
        {"the bridge's own", kOwn, nullptr, {}, false},
        {"refused by the connection manager", kReceiverHandle, "connect.AcceptConnect",
         {">>>     PROXY: [ERROR] AcceptJoin failed!!"}, false},
        {"a receiver the bridge does not know", 0x80000009, nullptr,
         {">>>     PROXY: [ERROR] Failed to add leader session!", ">>>     PROXY: [ERROR] Failed to get event session!"},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stack.journal.Clear();
        if (c.failing)
            stack.journal.FailAt(c.failing);
        testsupport::MessageCapture capture;
        bridge.AcceptJoin(c.handle, a);
        EXPECT_EQ(capture.warningLines(), c.warnings);
        const std::vector<std::string> entries = stack.journal.Take();
        EXPECT_EQ(Count(entries, "connect.AcceptConnect " + HexText(c.handle) + " 0x1001:4", ""), 1)
            << testing::PrintToString(entries);
        EXPECT_EQ(Contains(entries, "connect.AddMember " + eventSession + " 0x1001", ""), c.member)
            << testing::PrintToString(entries);
        EXPECT_EQ(Count(entries, "connect.AddMember", ""), c.member ? 1 : 0);
        const std::vector<CSDTSessionID> controllers = bridge.DeviceSessions().LeaderSessions(kReceiverHandle);
        EXPECT_EQ(controllers.size(), c.member ? 1u : 0u) << "the controller's session is the receiver's";
        bridge.DeviceSessions().RemoveLeaderSession(kReceiverHandle, a);
    }
}

TEST_F(CVeskAcnDeviceTest, SubscriptionsStartTheirChannelsStreamOnce)
{
    ASSERT_NO_FATAL_FAILURE(BridgeReceiver());
    const CSDTSessionID a(0x1001, kInterface, 1, 4);
    const CSDTSessionID b(0x1002, kInterface, 1, 5);
    Joined(a);
    Joined(b);
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000104)); // 1 MUTE
    bridge.SubscribeRequest(b, kReceiverHandle, DMPAddress(0x02000102)); // 1 AUDIO_GAIN
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02001215)); // 1 TX_IR_CUSTOM_GPS
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000812)); // 1 RSSI
    bridge.SubscribeRequest(b, kReceiverHandle, DMPAddress(0x02000813)); // 1 RSSI, second part
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000020)); // 1 METER RF ALL
    // Each meter subscription restates the channel's rate.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"2123456 * UPDATE 1 ADD *", "2123456 * UPDATE 2 ADD *",
                                                 "2123456 * METER 1 ALL 10 *", "2123456 * METER 1 ALL 10 *"}));
    std::vector<std::string> entries = stack.journal.Take();
    for (const char *address : {"0x2000104", "0x2000102", "0x2001215", "0x2000812", "0x2000813", "0x2000020"})
        EXPECT_EQ(Count(entries, "dmp.AcceptSubscription 0x80000002:", address), 1)
            << address << " " << testing::PrintToString(entries);
    EXPECT_EQ(Count(entries, "connect.AddMember", ""), 0) << "both are members already";

    // Refused: a property without a stream, a receiver that is not there.
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x01010101)); // IP_MODE
    bridge.SubscribeRequest(a, 0x80000009, DMPAddress(0x02000104));
    entries = stack.journal.Take();
    EXPECT_TRUE(Contains(entries, "dmp.RejectSubscription 0x1001:4 0x80000002 0x1010101", "reasons=10 "))
        << testing::PrintToString(entries);
    EXPECT_TRUE(Contains(entries, "dmp.RejectSubscription 0x1001:4 0x80000009 0x2000104", "reasons=2 "));
    EXPECT_FALSE(Contains(entries, "dmp.AcceptSubscription", ""));

    // The stream stops with its last subscriber; the meter rate has none.
    sent.clear();
    bridge.UnsubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000104));
    bridge.UnsubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000812));
    bridge.UnsubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000020));
    EXPECT_TRUE(Texts().empty()) << testing::PrintToString(Texts());
    bridge.UnsubscribeRequest(b, kReceiverHandle, DMPAddress(0x02000102));
    bridge.UnsubscribeRequest(b, kReceiverHandle, DMPAddress(0x02000813));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"2123456 * UPDATE 1 DELETE *", "2123456 * METER 1 ALL STOP *"}));
}

// A controller subscribing as soon as it has connected is still joining the
// receiver's event session: DMP could not deliver an accept there yet.
TEST_F(CVeskAcnDeviceTest, AcceptsWaitForTheSubscribersJoin)
{
    ASSERT_NO_FATAL_FAILURE(BridgeReceiver());
    const CSDTSessionID a(0x1001, kInterface, 1, 4);
    const CSDTSessionID b(0x1002, kInterface, 1, 5);
    const CSDTSessionID eventSession = EventSession();
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000104)); // 1 MUTE
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000102)); // 1 AUDIO_GAIN
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000812)); // 1 RSSI
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02010020)); // 2 meter rate
    bridge.SubscribeRequest(b, kReceiverHandle, DMPAddress(0x02000804)); // 1 FREQUENCY
    bridge.SubscribeRequest(b, kReceiverHandle, DMPAddress(0x02001215)); // TX_IR_CUSTOM_GPS
    EXPECT_EQ(Texts(), (std::vector<std::string>{"2123456 * UPDATE 1 ADD *", "2123456 * METER 1 ALL 10 *",
                                                 "2123456 * UPDATE 2 ADD *"}))
        << "the streams start at once";
    std::vector<std::string> entries = stack.journal.Take();
    // Asked to join before anything can be accepted.
    EXPECT_EQ(Count(entries, "connect.AddMember 0x80000002:", "0x1001"), 3) << testing::PrintToString(entries);
    EXPECT_EQ(Count(entries, "connect.AddMember 0x80000002:", "0x1002"), 2);
    EXPECT_FALSE(Contains(entries, "dmp.AcceptSubscription", "")) << testing::PrintToString(entries);
    EXPECT_FALSE(Contains(entries, "dmp.RejectSubscription", ""));

    // An unsubscribe before the join answers its waiting request now.
    bridge.UnsubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000102));
    entries = stack.journal.Take();
    EXPECT_TRUE(Contains(entries, "dmp.RejectSubscription 0x1001:4 0x80000002 0x2000102", "reasons=1 "))
        << testing::PrintToString(entries);

    // The join: a's accepts leave in the order asked, then one flush.
    stack.Join(0x1001, eventSession);
    bridge.ConnectSucceed(0x1001, eventSession);
    entries = stack.journal.Take();
    std::vector<std::string> accepts;
    for (const std::string &entry : entries)
        if (entry.rfind("dmp.AcceptSubscription", 0) == 0)
            accepts.push_back(entry.substr(0, entry.find(" flush")));
    ASSERT_EQ(accepts.size(), 3u) << testing::PrintToString(entries);
    for (std::size_t i = 0; i < accepts.size(); ++i) {
        EXPECT_EQ(accepts[i].rfind("dmp.AcceptSubscription 0x80000002:", 0), 0u) << accepts[i];
        EXPECT_NE(accepts[i].find(std::vector<const char *>{"0x1001 0x2000104", "0x1001 0x2000812",
                                                            "0x1001 0x2010020"}[i]),
                  std::string::npos)
            << accepts[i];
    }
    EXPECT_TRUE(Contains(entries, "dmp.Flush 0x80000002:", "")) << testing::PrintToString(entries);
    // Answered once: a second report of the join finds nothing waiting.
    bridge.ConnectSucceed(0x1001, eventSession);
    EXPECT_FALSE(Contains(stack.journal.Take(), "dmp.AcceptSubscription", ""));

    // b never joins: its requests are refused and the stream it alone held
    // stops.
    sent.clear();
    bridge.ConnectCycleFailed(0x1002, eventSession, 0, nullptr);
    entries = stack.journal.Take();
    EXPECT_TRUE(Contains(entries, "dmp.RejectSubscription 0x1002:5 0x80000002 0x2000804", "reasons=1 "))
        << testing::PrintToString(entries);
    EXPECT_TRUE(Contains(entries, "dmp.RejectSubscription 0x1002:5 0x80000002 0x2001215", "reasons=1 "));
    EXPECT_FALSE(Contains(entries, "dmp.AcceptSubscription", ""));
    EXPECT_EQ(Texts(), std::vector<std::string>{"2123456 * UPDATE 2 DELETE *"}) << "a's streams run on";

    // A controller that leaves takes its waiting accepts along.
    bridge.SubscribeRequest(b, kReceiverHandle, DMPAddress(0x02000104));
    bridge.LeaveQueried(kReceiverHandle, b);
    stack.journal.Take();
    stack.Join(0x1002, eventSession);
    bridge.ConnectSucceed(0x1002, eventSession);
    EXPECT_FALSE(Contains(stack.journal.Take(), "dmp.AcceptSubscription", ""));
}

TEST_F(CVeskAcnDeviceTest, NotesBecomeEventsAndAreAcknowledged)
{
    ASSERT_NO_FATAL_FAILURE(BridgeReceiver());
    const CSDTSessionID a(0x1001, kInterface, 1, 4);
    const CSDTSessionID b(0x1002, kInterface, 1, 5);
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000104));
    bridge.SubscribeRequest(b, kReceiverHandle, DMPAddress(0x02000104));
    bridge.SubscribeRequest(b, kReceiverHandle, DMPAddress(0x02011215)); // 2 TX_IR_CUSTOM_GPS
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02001215)); // 1 TX_IR_CUSTOM_GPS
    stack.journal.Take();
    sent.clear();

    Reply(kReceiver, "* NOTE 17 1 MUTE OFF *");
    std::vector<std::string> entries = stack.journal.Take();
    EXPECT_TRUE(Contains(entries, "dmp.Event 0x80000002:", "0x1001 0x2000104 data=00"))
        << testing::PrintToString(entries);
    EXPECT_TRUE(Contains(entries, "dmp.Event 0x80000002:", "0x1002 0x2000104 data=00"));
    EXPECT_EQ(Count(entries, "dmp.Event", "reliable=1"), 2);
    // Without subscribers only the acknowledgement goes out; an UPDATE
    // text makes no event.
    Reply(kReceiver, "* NOTE 18 2 MUTE OFF *");
    Reply(kReceiver, "* UPDATE 1 MUTE ON *");
    EXPECT_FALSE(Contains(stack.journal.Take(), "dmp.Event", ""));
    // A two-channel receiver's transmitter note of channel 1 is channel 2's,
    // and the reverse.
    testsupport::MessageCapture capture;
    Reply(kReceiver, "* NOTE 19 1 TX_IR_CUSTOM_GPS ON *");
    entries = stack.journal.Take();
    EXPECT_EQ(entries, std::vector<std::string>{"dmp.Event 0x80000002:3 0x1002 0x2011215 data=01 info=5/1/0 "
                                                "flush=1 reliable=1"});
    Reply(kReceiver, "* NOTE 20 2 TX_IR_CUSTOM_GPS OFF *");
    entries = stack.journal.Take();
    EXPECT_EQ(entries, std::vector<std::string>{"dmp.Event 0x80000002:3 0x1001 0x2001215 data=00 info=5/1/0 "
                                                "flush=1 reliable=1"});
    EXPECT_TRUE(capture.warningLines().isEmpty()) << capture.warningLines().join('|').toStdString();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"2123456 * NOTED 17 *", "2123456 * NOTED 18 *",
                                                 "2123456 * NOTED 19 *", "2123456 * NOTED 20 *"}));
}

TEST_F(CVeskAcnDeviceTest, AFailedSessionDropsItsSubscriptionsLikeALeave)
{
    ASSERT_NO_FATAL_FAILURE(BridgeReceiver());
    const CSDTSessionID a(0x1001, kInterface, 1, 4);
    const CSDTSessionID b(0x1002, kInterface, 1, 5);
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000104));
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000812));
    bridge.SubscribeRequest(b, kReceiverHandle, DMPAddress(0x02000104));
    sent.clear();
    bridge.SocketFail(kReceiverHandle, a);
    EXPECT_EQ(Texts(), std::vector<std::string>{"2123456 * METER 1 ALL STOP *"}) << "b still holds 1 MUTE";
    sent.clear();
    bridge.SessionExpired(kReceiverHandle, b);
    EXPECT_EQ(Texts(), std::vector<std::string>{"2123456 * UPDATE 1 DELETE *"});
    stack.journal.Take();
    Reply(kReceiver, "* NOTE 20 1 MUTE ON *");
    EXPECT_FALSE(Contains(stack.journal.Take(), "dmp.Event", "")) << "nobody is subscribed any more";
}

TEST_F(CVeskAcnDeviceTest, SetsAreCheckedAndSentAsTheirCommands)
{
    ASSERT_NO_FATAL_FAILURE(BridgeReceiver());
    const CSDTSessionID a(0x1001, kInterface, 1, 4);
    const auto u32 = [](std::uint32_t v) {
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(&v);
        return std::vector<std::uint8_t>(bytes, bytes + 4);
    };
    const struct
    {
        const char *name;
        std::uint32_t address;
        std::vector<std::uint8_t> value;
        const char *text;   // sent; null: none
        int reason;         // SetPropertyFail reason; 0: none
        bool reboot = false;
    } cases[] = {
        {"gain", 0x02000102, {0xF4}, "* SET 1 AUDIO_GAIN 12 *", 0},
        {"frequency in band", 0x02000804, u32(520000), "* SET 1 FREQUENCY 520000 *", 0},
        {"frequency off the raster", 0x02000804, u32(520010), nullptr, 5},
        {"frequency out of band", 0x02000804, u32(600000), nullptr, 5},
        {"transmitter power the family lacks", 0x02001212, {2}, nullptr, 5},
        {"transmitter power", 0x02001212, {1}, "* SET 1 TX_IR_POWER HIGH *", 0},
        {"restart", 0x01000020, {1}, nullptr, 0, true},
        {"restart with another value", 0x01000020, {0}, nullptr, 5},
        {"read-only", 0x02000812, {0, 0}, nullptr, 4},
        {"no such property", 0x02009999, {0}, nullptr, 2},
        {"meter rate too slow", 0x02000020, u32(2001), nullptr, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        stack.journal.Take();
        bridge.SetPropRequest(a, kReceiverHandle, DMPAddress(c.address), std::uint32_t(c.value.size()),
                              c.value.data(), true);
        EXPECT_EQ(Texts(), c.text ? std::vector<std::string>{"2123456 " + std::string(c.text)}
                                  : std::vector<std::string>{});
        const std::vector<std::string> entries = stack.journal.Take();
        if (c.reason) {
            EXPECT_TRUE(Contains(entries, "dmp.SetPropertyFail 0x1001:4 0x80000002",
                                 "reasons=" + std::to_string(c.reason) + " "))
                << testing::PrintToString(entries);
        } else {
            EXPECT_FALSE(Contains(entries, "dmp.SetPropertyFail", "")) << testing::PrintToString(entries);
        }
        const bool rebooted = !sent.empty() && sent.back().header.protId() == PROT_DOWNLOAD;
        EXPECT_EQ(rebooted, c.reboot);
    }

    // A new rate restarts a running meter stream at it and is kept.
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000812));
    sent.clear();
    const std::vector<std::uint8_t> rate = u32(90);
    bridge.SetPropRequest(a, kReceiverHandle, DMPAddress(0x02000020), 4, rate.data(), true);
    EXPECT_EQ(Texts(), std::vector<std::string>{"2123456 * METER 1 ALL 3 *"});
    stack.journal.Take();
    bridge.GetPropRequest(a, kReceiverHandle, DMPAddress(0x02000020), true);
    EXPECT_TRUE(Contains(stack.journal.Take(), "dmp.GetPropertyReply", "data=5a000000"));
}

TEST_F(CVeskAcnDeviceTest, FrequencySetsWaitForTheBand)
{
    ASSERT_TRUE(Start());
    Receive(DeviceList({kReceiver}));
    Reply(kReceiver, "* REPORT MODEL_NAME RX9A *");
    sent.clear();
    stack.journal.Take();
    testsupport::MessageCapture capture;
    const CSDTSessionID a(0x1001, kInterface, 1, 4);
    for (const std::uint32_t frequency : {0u, 520000u}) {
        bridge.SetPropRequest(a, kReceiverHandle, DMPAddress(0x02000804), 4,
                              reinterpret_cast<const std::uint8_t *>(&frequency), true);
        EXPECT_TRUE(Contains(stack.journal.Take(), "dmp.SetPropertyFail", "reasons=5 ")) << frequency;
        EXPECT_TRUE(capture.contains(">>>     PROXY: [ERROR] Attempt to set freq out of limits: " +
                                     QString::number(frequency)));
    }
    EXPECT_TRUE(Texts().empty());
}

TEST_F(CVeskAcnDeviceTest, ReportsConfirmSetsAndReachSubscribers)
{
    ASSERT_NO_FATAL_FAILURE(BridgeReceiver());
    const CSDTSessionID a(0x1001, kInterface, 1, 4);
    const CSDTSessionID b(0x1002, kInterface, 1, 5);
    bridge.SubscribeRequest(b, kReceiverHandle, DMPAddress(0x02000104)); // 1 MUTE
    bridge.SubscribeRequest(b, kReceiverHandle, DMPAddress(0x02000804)); // 1 FREQUENCY
    bridge.SubscribeRequest(b, kReceiverHandle, DMPAddress(0x02000001)); // 1 CHAN_NAME
    const std::uint8_t on = 1;
    bridge.SetPropRequest(a, kReceiverHandle, DMPAddress(0x02000104), 1, &on, true);
    const char name[] = "ABCDEFGHIJK";
    bridge.SetPropRequest(a, kReceiverHandle, DMPAddress(0x02000001), sizeof name - 1,
                          reinterpret_cast<const std::uint8_t *>(name), true);
    stack.journal.Take();

    Reply(kReceiver, "* REPORT 1 MUTE ON *");
    std::vector<std::string> entries = stack.journal.Take();
    EXPECT_TRUE(Contains(entries, "dmp.Event 0x80000002:", "0x1002 0x2000104 data=01"))
        << testing::PrintToString(entries);
    EXPECT_EQ(entries.size(), 1u) << "a set has no answer of its own: " << testing::PrintToString(entries);
    // Someone else's tuning reaches the subscribers; other unmatched reports do not.
    Reply(kReceiver, "* REPORT 1 FREQUENCY 530000 *");
    EXPECT_TRUE(Contains(stack.journal.Take(), "dmp.Event 0x80000002:", "0x1002 0x2000804"));
    Reply(kReceiver, "* REPORT 1 MUTE OFF *");
    EXPECT_TRUE(stack.journal.Take().empty());
    // The receiver pads the name to twelve characters.
    Reply(kReceiver, "* REPORT 1 CHAN_NAME ABCDEFGHIJK_ *");
    EXPECT_TRUE(Contains(stack.journal.Take(), "dmp.Event 0x80000002:", "0x1002 0x2000001"));
    EXPECT_EQ(PendingCount("* SET 1 CHAN_NAME ABCDEFGHIJK *"), 0u) << "removed under the key it was filed under";
}

TEST_F(CVeskAcnDeviceTest, ConfirmedAddressModeRestartsAndForgetsTheReceiver)
{
    ASSERT_NO_FATAL_FAILURE(BridgeReceiver());
    const CSDTSessionID a(0x1001, kInterface, 1, 4);
    const std::uint8_t dhcp = 1;
    bridge.SetPropRequest(a, kReceiverHandle, DMPAddress(0x01010101), 1, &dhcp, true);
    ASSERT_EQ(Texts().size(), 1u);
    const std::string set = Texts().front().substr(8);
    sent.clear();
    stack.journal.Take();
    Reply(kReceiver, ("* REPORT " + set.substr(6)).c_str());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().header.protId(), PROT_DOWNLOAD);
    EXPECT_EQ(bridge.DeviceCount(), 0u);
    EXPECT_TRUE(Contains(stack.journal.Take(), "dmp.UnregisterComponent 0x80000002", ""));
    sent.clear();
    Receive(DeviceList({kReceiver}));
    EXPECT_EQ(Texts(), std::vector<std::string>{"2123456 * GET MODEL_NAME *"});
}

TEST_F(CVeskAcnDeviceTest, SamplesFeedMeterSubscribersRssiAlwaysOthersOnChange)
{
    ASSERT_NO_FATAL_FAILURE(BridgeReceiver());
    const CSDTSessionID a(0x1001, kInterface, 1, 4);
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000812)); // 1 RSSI part 0
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000813)); // 1 RSSI part 1
    bridge.SubscribeRequest(a, kReceiverHandle, DMPAddress(0x02000815)); // 1 ANTENNA
    stack.journal.Take();
    const char *sample = "* SAMPLE 1 ALL ANTENNA A RSSI 045 060 TX_BAT 4 AUDIO_INDICATOR 12 TX_BAT_MINS 240 *";
    for (int i = 0; i < 3; ++i)
        Reply(kReceiver, sample);
    Reply(kReceiver, "* SAMPLE 1 ALL ANTENNA B RSSI 045 060 *");
    const std::vector<std::string> entries = stack.journal.Take();
    EXPECT_EQ(Count(entries, "dmp.Event 0x80000002:", "0x1001 0x2000812"), 4) << testing::PrintToString(entries);
    EXPECT_EQ(Count(entries, "dmp.Event 0x80000002:", "0x1001 0x2000813"), 4);
    EXPECT_EQ(Count(entries, "dmp.Event 0x80000002:", "0x1001 0x2000815"), 2) << "the first and the change";
    EXPECT_EQ(Count(entries, "dmp.Event", "reliable=0"), 10) << "meters go unreliably";
    // One datagram per sample and event session, not one per event: the
    // events wait unflushed and the sample's last step flushes the session.
    EXPECT_EQ(Count(entries, "dmp.Event", "flush=0"), 10);
    EXPECT_EQ(Count(entries, "dmp.Flush 0x80000002:", "0x80000002"), 4) << testing::PrintToString(entries);

    // Scan messages find no scan to take them.
    {
        testsupport::MessageCapture scan;
        Reply(kReceiver, "* SCAN RESERVE ACK *");
        EXPECT_TRUE(scan.contains(">>>     PROXY: [ERROR] ProcessAsciiMsgReceived: Call ProcessReplyForScanMessages() "
                                  "Failed (2123456) * SCAN RESERVE ACK *"));
    }

    // A sample over 599 characters is refused whole, with its warning.
    testsupport::MessageCapture capture;
    const std::string tooLong = "* SAMPLE 1 ALL RSSI 045 060 " + std::string(580, 'X') + " *";
    Reply(kReceiver, tooLong.c_str());
    EXPECT_TRUE(stack.journal.Take().empty());
    ASSERT_EQ(capture.warningLines().size(), 1);
    EXPECT_TRUE(capture.warningLines().front().startsWith(
        ">>>     PROXY: [ERROR] SendReplyForMeterCommands: AsciiMsgString too long !!!! * SAMPLE 1 ALL RSSI"));
}

TEST_F(CVeskAcnDeviceTest, TeardownTakesEveryReceiverDown)
{
    ASSERT_NO_FATAL_FAILURE(BridgeReceiver());
    Receive(DeviceList({kReceiver, 0x02000001}));
    Reply(0x02000001, "* REPORT MODEL_NAME RX7B *");
    ASSERT_EQ(bridge.DeviceCount(), 2u);
    const CSDTSessionID a(0x1001, kInterface, 1, 4);
    bridge.GetPropRequest(a, kReceiverHandle, DMPAddress(0x02000104), true);
    stack.journal.Take();
    sent.clear();

    bridge.TakeDownReceivers();
    const std::vector<std::string> entries = stack.journal.Take();
    EXPECT_TRUE(Contains(entries, "dmp.UnregisterComponent 0x80000002", "")) << testing::PrintToString(entries);
    EXPECT_TRUE(Contains(entries, "dmp.UnregisterComponent 0x80000003", ""));
    EXPECT_TRUE(Contains(entries, "connect.DestroySession 0x80000002:", ""));
    EXPECT_TRUE(Contains(entries, "connect.DestroySession 0x80000003:", ""));
    EXPECT_EQ(bridge.DeviceCount(), 0u);
    EXPECT_EQ(PendingCount("* GET 1 MUTE *"), 0u) << "dropped without an answer";
    EXPECT_TRUE(sent.empty()) << "nothing is said to the receivers";
}

} // namespace
