#include "bridge/CVeskAcnDevice.h"

#include "acn/component/testing/FakeComponentStack.h"
#include "acn_base/RecordingLog.h"
#include "common/MessageCapture.h"
#include "common/PollUntil.h"
#include "common/TestSupport.h"
#include "e2e/support/VeskFrames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kBridgeId = 0x153C4D5E;
constexpr std::int32_t kInterface = 1;
constexpr std::uint32_t kReceivers[] = {0x02000001, 0x02000002, 0x02000003};
// Handles the fake DMP gives out: the bridge's own first, receivers after.
constexpr std::uint32_t kFirstReceiverHandle = 0x80000002;
constexpr std::uint32_t kLastHandleTried = 0x80000010;

QByteArray Wire(std::uint32_t src, quint16 protId, const QByteArray &payload)
{
    return BridgeFrames::Wire(BridgeFrames::Frame(src, kBridgeId, protId, payload));
}

// The core's answer to the bridge's device-list request.
QByteArray DeviceList(const std::vector<std::uint32_t> &ids)
{
    return e2e::frames::clientListReply(kBridgeId, QVector<quint32>(ids.begin(), ids.end()));
}

// "leader:session handle address" of an answer's journal entry.
std::string RequestKey(const std::string &entry)
{
    std::size_t end = entry.find(' ');
    const std::size_t first = end;
    for (int field = 0; field < 3 && end != std::string::npos; ++field)
        end = entry.find(' ', end + 1);
    return entry.substr(first + 1, end == std::string::npos ? std::string::npos : end - first - 1);
}

// "leader handle address" of a subscribe: the controller that asked, the
// receiver asked and the property.
std::string SubscribeKey(std::uint32_t leader, std::uint32_t handle, std::uint32_t address)
{
    char text[40];
    std::snprintf(text, sizeof text, "0x%x 0x%x 0x%x", leader, handle, address);
    return text;
}

// The subscribe an accept or a reject answers: an accept goes on the
// receiver's event session to the controller, a reject on the controller's
// session from the receiver. Empty for any other entry.
std::string AnsweredSubscribe(const std::string &entry)
{
    const bool accept = entry.rfind("dmp.AcceptSubscription ", 0) == 0;
    if (!accept && entry.rfind("dmp.RejectSubscription ", 0) != 0)
        return {};
    std::istringstream fields(entry);
    std::string name, session, handle, address;
    fields >> name >> session >> handle >> address;
    const std::uint32_t leader = std::uint32_t(std::stoul(session.substr(0, session.find(':')), nullptr, 16));
    const std::uint32_t other = std::uint32_t(std::stoul(handle, nullptr, 16));
    return accept ? SubscribeKey(other, leader, std::uint32_t(std::stoul(address, nullptr, 16)))
                  : SubscribeKey(leader, other, std::uint32_t(std::stoul(address, nullptr, 16)));
}

// The four threads that enter the bridge, each on its own thread with a
// fixed seed and a fixed number of steps: the link (device lists that add
// and remove receivers, model replies, reports, notes and samples), the DMP
// proxy worker (gets, sets, subscribes, unsubscribes), the connection
// manager (joins and leaves) and the agent (its ticks).
// The connection manager's thread reports joins of the receivers' event
// sessions, so it has to know them.
class SessionsBridge : public CVeskAcnDevice
{
public:
    using CVeskAcnDevice::CVeskAcnDevice;
    using CVeskAcnDevice::DeviceSessions;
};

TEST(BridgeStressTest, FourThreadsAnswerEachRequestOnceAndNothingForARemovedReceiver)
{
    testsupport::ensureCoreApplication();
    testsupport::MessageCapture quiet; // the warnings are expected by the thousand
    FakeComponentStack stack;
    stacktest::RecordingLog log;
    SessionsBridge bridge(&log);
    bridge.SetOwnVeskId(kBridgeId);
    bridge.SetBridgeInterface(kInterface);
    std::mutex sentMutex;
    int badFrames = 0;
    bridge.SetFrameWriter([&](const BridgeFrame &frame) {
        std::lock_guard<std::mutex> guard(sentMutex);
        if (frame.header.protId() == PROT_ASCII && (frame.payload.size() >= 600 || frame.payload.contains('\0')))
            ++badFrames;
    });
    const std::int32_t interfaces[] = {kInterface};
    ASSERT_TRUE(bridge.Start(CID(std::string_view("153C4D5E-0000-11DD-A000-02A7F1CCCCCC")),
                             DCID(std::string_view("CCDAB3D0-E139-11DF-925C-0015C5F3F612")), "ORBEK", "",
                             &stack.facade, interfaces, 1, 0));

    constexpr int kSteps = 4000;
    // The worker's first requests meet the three receivers bridged and the
    // link quiet, so the run reaches receivers however the threads are
    // scheduled: otherwise a link that ran ahead could retire every handle
    // the worker tries before it made its first request.
    constexpr int kWorkerStepsFirst = 1000;
    std::atomic<bool> bridged{false};
    std::atomic<bool> joinedFirst{false};
    std::atomic<int> workerSteps{0};
    std::thread link([&] {
        const QByteArray listed = DeviceList({std::begin(kReceivers), std::end(kReceivers)});
        bridge.ReceivePacket_interactor(VeskHeader::fromBytes(listed), listed);
        for (const std::uint32_t id : kReceivers) {
            const QByteArray model = Wire(id, PROT_ASCII, "* REPORT MODEL_NAME RX9A *");
            bridge.ReceivePacket_interactor(VeskHeader::fromBytes(model), model);
        }
        bridged = true;
        testsupport::pollUntil([&] { return workerSteps.load() >= kWorkerStepsFirst; }, std::chrono::seconds(60));
        std::mt19937 random(1);
        const char *texts[] = {"* REPORT MODEL_NAME RX9A *", "* REPORT 1 MUTE ON *", "* NOTE 3 1 MUTE OFF *",
                               "* REPORT BANDLIMITS 470000 534000 534000 598000 *",
                               "* SAMPLE 1 ALL ANTENNA A RSSI 045 060 *", "* REPORT 1 AUDIO_GAIN 12 *"};
        for (int step = 0; step < kSteps; ++step) {
            const std::uint32_t id = kReceivers[random() % 3];
            QByteArray datagram;
            if (random() % 3 == 0) {
                std::vector<std::uint32_t> listed;
                for (const std::uint32_t receiver : kReceivers) {
                    if (random() % 4 != 0)
                        listed.push_back(receiver);
                }
                datagram = DeviceList(listed);
            } else {
                datagram = Wire(id, PROT_ASCII, texts[random() % std::size(texts)]);
            }
            bridge.ReceivePacket_interactor(VeskHeader::fromBytes(datagram), datagram);
        }
    });
    std::map<std::string, int> subscribesAsked; // the worker's alone until it is joined
    std::thread worker([&] {
        std::mt19937 random(2);
        const std::uint32_t addresses[] = {0x02000104, 0x02000102, 0x02000812, 0x02000815, 0x02000020};
        testsupport::pollUntil([&] { return joinedFirst.load(); }, std::chrono::seconds(60));
        for (int step = 0; step < kSteps; ++step, ++workerSteps) {
            // A session of its own per request, so each answer names one request.
            const CSDTSessionID session(0x1000 + random() % 4, kInterface, 1, std::uint16_t(step + 1));
            const std::uint32_t handle = kFirstReceiverHandle + random() % (kLastHandleTried - kFirstReceiverHandle);
            const DMPAddress address(addresses[random() % std::size(addresses)]);
            const std::uint8_t value = std::uint8_t(random() % 2);
            switch (random() % 4) {
            case 0:
                bridge.GetPropRequest(session, handle, address, true);
                break;
            case 1:
                bridge.SetPropRequest(session, handle, address, 1, &value, true);
                break;
            case 2:
                ++subscribesAsked[SubscribeKey(session.GetLeader(), handle, address.address)];
                bridge.SubscribeRequest(session, handle, address);
                break;
            default:
                bridge.UnsubscribeRequest(session, handle, address);
                break;
            }
        }
    });
    std::thread connection([&] {
        std::mt19937 random(3);
        // The controllers first join the event sessions of the receivers
        // bridged at the start, before the worker's first request: else the
        // run could pass without a join that a subscribe meets.
        testsupport::pollUntil([&] { return bridged.load(); }, std::chrono::seconds(60));
        for (std::uint32_t handle = kFirstReceiverHandle; handle < kFirstReceiverHandle + 3; ++handle) {
            CSDTSessionID eventSession;
            for (std::uint32_t controller = 0x1000; controller < 0x1004; ++controller) {
                if (bridge.DeviceSessions().GetEventSession(handle, eventSession)) {
                    stack.Join(controller, eventSession);
                    bridge.ConnectSucceed(controller, eventSession);
                }
            }
        }
        joinedFirst = true;
        for (int step = 0; step < kSteps; ++step) {
            const CSDTSessionID session(0x1000 + random() % 4, kInterface, 1, std::uint16_t(random() % 8 + 1));
            const std::uint32_t handle = kFirstReceiverHandle + random() % (kLastHandleTried - kFirstReceiverHandle);
            CSDTSessionID eventSession;
            switch (random() % 5) {
            case 0:
                bridge.AcceptJoin(handle, session);
                break;
            case 1:
                bridge.LeaveQueried(handle, session);
                break;
            case 2:
                // The controller's join of the receiver's event session ends,
                // one way or the other.
                if (bridge.DeviceSessions().GetEventSession(handle, eventSession)) {
                    // SDT counts the member before DMP is told of it, as in
                    // the real manager; subscribes fall in between.
                    stack.sdt.SetMember(session.GetLeader(), eventSession, true);
                    std::this_thread::yield();
                    stack.dmp.AddMember(eventSession, session.GetLeader());
                    bridge.ConnectSucceed(session.GetLeader(), eventSession);
                }
                break;
            case 3:
                if (bridge.DeviceSessions().GetEventSession(handle, eventSession))
                    bridge.ConnectCycleFailed(session.GetLeader(), eventSession, 0, nullptr);
                break;
            default:
                bridge.SocketFail(handle, session);
                break;
            }
        }
    });
    std::thread agent([&] {
        for (int tick = 0; tick < kSteps; ++tick) {
            switch (tick % 5) {
            case 2:
                bridge.Link().SendLinkInfo();
                break;
            case 3:
                bridge.CheckCommandTimeouts();
                break;
            case 4:
                bridge.Link().RequestDeviceList();
                break;
            default:
                break;
            }
        }
    });
    link.join();
    worker.join();
    connection.join();
    agent.join();
    bridge.Stop();

    const std::vector<std::string> entries = stack.journal.Take();
    std::map<std::string, int> answers;
    std::map<std::string, int> subscribeAnswers;
    std::map<std::uint32_t, std::size_t> removedAt;
    int replies = 0;
    int accepts = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string &entry = entries[i];
        const bool reply = entry.rfind("dmp.GetPropertyReply 0x10", 0) == 0;
        if (reply || entry.rfind("dmp.GetPropertyFail 0x10", 0) == 0) {
            replies += reply;
            EXPECT_EQ(++answers[RequestKey(entry)], 1) << "answered twice: " << entry;
        }
        accepts += entry.rfind("dmp.AcceptSubscription ", 0) == 0;
        const std::string subscribe = AnsweredSubscribe(entry);
        if (!subscribe.empty()) {
            EXPECT_LE(++subscribeAnswers[subscribe], subscribesAsked[subscribe])
                << "more answers than subscribes: " << entry;
        }
        if (entry.rfind("dmp.UnregisterComponent ", 0) == 0)
            removedAt[std::uint32_t(std::stoul(entry.substr(24), nullptr, 16))] = i;
        // Handles are never given out again, so after its removal a
        // receiver's handle has no replies and its event session no events.
        for (const auto &[handle, at] : removedAt) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%x", handle);
            const bool forHandle = (reply && entry.find(std::string(" ") + text + " ") != std::string::npos) ||
                                   entry.rfind(std::string("dmp.Event ") + text + ":", 0) == 0 ||
                                   entry.rfind(std::string("dmp.AcceptSubscription ") + text + ":", 0) == 0;
            EXPECT_FALSE(i > at && forHandle) << "after removal: " << entry;
        }
    }
    EXPECT_EQ(badFrames, 0);
    EXPECT_GT(replies, 0) << "the run reached no receiver";
    EXPECT_GT(accepts, 0) << "no subscriber's join was seen through";
    EXPECT_FALSE(removedAt.empty()) << "the run removed no receiver";
}

} // namespace
