#include "bridge/VeskAgentProxy.h"

#include "acn/component/testing/FakeComponentStack.h"
#include "acn/sockets/testing/FakeSocketServ.h"
#include "bridge/BridgeFrames.h"
#include "bridge/CVeskAcnDevice.h"
#include "bridge/VeskInteractor.h"
#include "common/MessageCapture.h"
#include "common/debug/DebugFlag.h"
#include "common/PollUntil.h"
#include "common/TestSupport.h"
#include "e2e/support/VeskFrames.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kBridgeId = 0x153C4D5E;
constexpr std::uint32_t kReceiver = 0x02123456;
const char kOwnRegistration[] = "dmp.RegisterComponent 153C4D5E-0000-11DD-A000-02A7F1CCCCCC";

int ThreadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

std::size_t CountPrefix(const std::vector<std::string> &entries, const std::string &prefix)
{
    std::size_t n = 0;
    for (const std::string &entry : entries)
        n += entry.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

std::size_t IndexOf(const std::vector<std::string> &entries, const std::string &prefix)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].rfind(prefix, 0) == 0)
            return i;
    }
    return entries.size();
}

// A fake library the stack facade may shut down and delete as its own.
template <typename Fake> class Owned : public Fake
{
public:
    template <typename... Args>
    Owned(CallJournal &journal, const char *name, Args &&...args)
        : Fake(std::forward<Args>(args)...), m_journal(journal), m_name(name)
    {
    }
    void Shutdown() override { m_journal.Note(std::string(m_name) + ".Shutdown"); }

private:
    CallJournal &m_journal;
    const char *m_name;
};

// The bring-up on the real log sink, facade, component proxies and link to
// the core, with the stack's libraries faked; each start can be told to
// fail, and a failure told once is over after the pause between attempts.
class AgentFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ensureCoreApplication();
        baselineThreads = ThreadCount();
    }

    // The link sends to a port nobody reads; the registry server, where
    // there is one, takes its usual port.
    static BridgeSettings Settings()
    {
        BridgeSettings settings;
        settings.proxyPort = 9;
        settings.registryPort = 2204;
        settings.versionText = QStringLiteral("1.0.0.20");
        return settings;
    }

    BridgeBringUp::Seams Seams()
    {
        BridgeBringUp::Seams seams = BridgeBringUp::Seams::Production();
        seams.readInterfaces = [] {
            NetIntfInfo record = FakeSocketServ::MakeNetIntf("10.99.0.1", "255.255.255.0", "v0");
            const std::uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
            std::copy(std::begin(mac), std::end(mac), record.mac);
            return std::vector<NetIntfInfo>{record};
        };
        seams.startSockets = [this](CDefaultACN &stack, CDLInterface *) {
            if (!Step("sockets"))
                return false;
            stack.SetSocketsForTesting(
                new FakeSocketServ({FakeSocketServ::MakeNetIntf("10.99.0.1", "255.255.255.0", "v0")}));
            return true;
        };
        seams.startStack = [this](CDefaultACN &stack, CDLInterface *, std::int32_t interfaceId,
                                  IACNConnectNotify *) {
            journal.Note("stack.Startup interface=" + std::to_string(interfaceId));
            if (!Step("stack"))
                return false;
            stack.SetDMPForTesting(new Owned<FakeStackDMP>(journal, "dmp", journal));
            stack.SetDiscoveryForTesting(new Owned<FakeStackDiscovery>(journal, "discovery", journal));
            stack.SetConnectForTesting(new Owned<FakeStackConnect>(journal, "connect", journal));
            stack.SetSDTForTesting(new Owned<FakeStackSDT>(journal, "sdt"));
            if (failOnce.count("component"))
                journal.FailAt("dmp.RegisterComponent");
            return true;
        };
        seams.pauseBeforeRetry = [this] {
            ++pauses;
            failOnce.clear();
            journal.Clear();
        };
        return seams;
    }

    // A joined QThread's task may take a moment to leave the process.
    bool ThreadsBackToBaseline() const
    {
        return testsupport::pollUntil([this] { return ThreadCount() == baselineThreads; });
    }

    bool Step(const std::string &name)
    {
        journal.Note(name);
        return failOnce.count(name) == 0 && failAlways.count(name) == 0;
    }

    CallJournal journal;
    std::set<std::string> failOnce;
    std::set<std::string> failAlways;
    int pauses = 0;
    int baselineThreads = 0;
};

TEST_F(AgentFixture, AFirstStartFailingAtAnyStepLeavesNothingForTheSecond)
{
    for (const char *step : {"sockets", "stack", "component"}) {
        SCOPED_TRACE(step);
        failOnce = {step};
        pauses = 0;
        BridgeBringUp bringUp(Settings(), Seams());
        bringUp.SetSlpRegistration(true);
        testsupport::MessageCapture capture;
        ASSERT_EQ(bringUp.BringUp(), BridgeBringUp::Result::kStarted);
        EXPECT_EQ(pauses, 1);
        EXPECT_TRUE(capture.contains(">>>     PROXY: [ERROR] ACN failed to start. Retrying ..."));
        EXPECT_FALSE(capture.contains(">>>     PROXY: [FATAL ERROR] Unable to start ACN"));

        // The second attempt ran whole: one stack, one component, one link.
        const std::vector<std::string> second = journal.Take();
        EXPECT_EQ(CountPrefix(second, "sockets"), 1u) << testing::PrintToString(second);
        EXPECT_EQ(CountPrefix(second, "stack.Startup interface=0"), 1u) << testing::PrintToString(second);
        EXPECT_EQ(CountPrefix(second, kOwnRegistration), 1u) << testing::PrintToString(second);
        CVeskAcnDevice *bridge = bringUp.GetBridgeDevice();
        ASSERT_NE(bridge, nullptr);
        EXPECT_EQ(bridge->OwnVeskId(), kBridgeId);
        EXPECT_NE(bridge->GetComponentHandle(), 0u);
        EXPECT_NE(bridge->Interactor(), nullptr);
        EXPECT_EQ(bridge->GetIPAddress().ToText(false, false), "10.99.0.1");

        bringUp.DestroyBridgeObjects();
        EXPECT_EQ(bringUp.GetBridgeDevice(), nullptr);
        EXPECT_TRUE(ThreadsBackToBaseline()) << "a worker of either attempt outlived the teardown";
    }
}

TEST_F(AgentFixture, DebugShowsTheAdapterAddressAndTheIdMadeFromIt)
{
    BridgeBringUp bringUp(Settings(), Seams());
    bringUp.SetSlpRegistration(true);
    testsupport::MessageCapture capture;
    vesk::setDebugEnabled(true);
    const bool made = bringUp.CreateBridgeObjects();
    vesk::setDebugEnabled(false);
    ASSERT_TRUE(made);
    EXPECT_TRUE(capture.contains(">>>     PROXY: Using MAC 00:1a:2b:3c:4d:5e")) << capture.allLines().join('\n').toStdString();
    EXPECT_TRUE(capture.contains(">>>     PROXY: VESK ID Of the Proxy is :153c4d5e"));
    EXPECT_EQ(bringUp.Identity().cid, CID("153C4D5E-0000-11DD-A000-02A7F1CCCCCC"));
}

const QString kWhatFollows = QStringLiteral(
    ">>>     PROXY: the router runs on without the device bridge until its watchdog stops it: "
    "no datagram on the proxy link for \"Ravlo Network Timeout\" ms (-1: never)");

TEST_F(AgentFixture, TwoFailedStartsEndWithNothingRunning)
{
    for (const char *step : {"sockets", "stack"}) {
        SCOPED_TRACE(step);
        failAlways = {step};
        BridgeBringUp bringUp(Settings(), Seams());
        bringUp.SetSlpRegistration(true);
        testsupport::MessageCapture capture;
        EXPECT_EQ(bringUp.BringUp(), BridgeBringUp::Result::kNoStart);
        EXPECT_TRUE(capture.contains(">>>     PROXY: [ERROR] ACN failed to start. Retrying ..."));
        const QStringList lines = capture.warningLines();
        const int fatal = lines.indexOf(">>>     PROXY: [FATAL ERROR] Unable to start ACN");
        ASSERT_NE(fatal, -1) << lines.join('\n').toStdString();
        // The reader of that line must learn that the process goes on, and
        // for how long.
        EXPECT_EQ(lines.value(fatal + 1), kWhatFollows) << lines.join('\n').toStdString();
        EXPECT_EQ(bringUp.GetBridgeDevice(), nullptr);
        EXPECT_EQ(bringUp.Stack(), nullptr);
        EXPECT_TRUE(ThreadsBackToBaseline());
        journal.Clear();
    }
    failAlways.clear();
    pauses = 0;

    BridgeBringUp::Seams seams = Seams();
    seams.makeBridge = [](CDLInterface *) { return std::unique_ptr<CVeskAcnDevice>(); };
    BridgeBringUp bringUp(Settings(), seams);
    bringUp.SetSlpRegistration(true);
    testsupport::MessageCapture capture;
    EXPECT_EQ(bringUp.BringUp(), BridgeBringUp::Result::kNoObjects);
    const QStringList lines = capture.warningLines();
    const int fatal = lines.indexOf(">>>     PROXY: [FATAL ERROR] Unable to init network layers");
    ASSERT_NE(fatal, -1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.value(fatal + 1), kWhatFollows) << lines.join('\n').toStdString();
    EXPECT_EQ(pauses, 0);
    EXPECT_TRUE(ThreadsBackToBaseline());
}

TEST_F(AgentFixture, TeardownSilencesTheLinkAndReceiversBeforeTheStack)
{
    BridgeBringUp bringUp(Settings(), Seams());
    bringUp.SetSlpRegistration(true);
    ASSERT_EQ(bringUp.BringUp(), BridgeBringUp::Result::kStarted);
    CVeskAcnDevice *bridge = bringUp.GetBridgeDevice();
    auto receive = [bridge](const QByteArray &datagram) {
        bridge->ReceivePacket_interactor(VeskHeader::fromBytes(datagram), datagram);
    };
    receive(e2e::frames::clientListReply(kBridgeId, {kReceiver}));
    receive(BridgeFrames::Wire(BridgeFrames::AsciiCommand(kReceiver, kBridgeId, "* REPORT MODEL_NAME RX9A *")));
    ASSERT_EQ(bridge->DeviceCount(), 1u);
    const std::uint32_t own = bridge->GetComponentHandle();
    journal.Take();

    bringUp.DestroyBridgeObjects();
    const std::vector<std::string> entries = journal.Take();
    const std::size_t receiverOut = IndexOf(entries, "dmp.UnregisterComponent 0x80000002");
    const std::size_t ownOut = IndexOf(entries, "dmp.UnregisterComponent " + HexText(own));
    const std::size_t stackDown = IndexOf(entries, "connect.Shutdown");
    ASSERT_LT(receiverOut, entries.size()) << testing::PrintToString(entries);
    ASSERT_LT(ownOut, entries.size()) << testing::PrintToString(entries);
    ASSERT_LT(stackDown, entries.size()) << testing::PrintToString(entries);
    EXPECT_LT(receiverOut, ownOut);
    EXPECT_LT(ownOut, stackDown) << "the component stops while the stack still runs";
    EXPECT_EQ(CountPrefix(entries, "dmp.UnregisterComponent"), 2u) << testing::PrintToString(entries);
    EXPECT_TRUE(ThreadsBackToBaseline());
}

class AgentTickTest : public AgentFixture
{
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        agent = std::make_unique<VeskAgentProxy>(Settings(), Seams());
        agent->setRegistration(true);
        ASSERT_TRUE(agent->bringUp().CreateBridgeObjects());
        bridge = agent->bringUp().GetBridgeDevice();
        bridge->SetFrameWriter([this](const BridgeFrame &frame) { sent.push_back({ticks, frame}); });
    }

    void Tick(int count)
    {
        for (int i = 0; i < count; ++i) {
            ++ticks;
            agent->TimeOut();
        }
    }

    void AnotherBridgeListed()
    {
        const QByteArray list = e2e::frames::clientListReply(kBridgeId, {0x15000001});
        bridge->ReceivePacket_interactor(VeskHeader::fromBytes(list), list);
    }

    std::vector<int> TicksOf(std::uint16_t protId, int command = -1) const
    {
        std::vector<int> at;
        for (const auto &[tick, frame] : sent) {
            if (frame.header.protId() == protId &&
                (command < 0 || (!frame.payload.isEmpty() && std::uint8_t(frame.payload[0]) == command)))
                at.push_back(tick);
        }
        return at;
    }

    std::unique_ptr<VeskAgentProxy> agent;
    CVeskAcnDevice *bridge = nullptr;
    int ticks = 0;
    std::vector<std::pair<int, BridgeFrame>> sent;
};

TEST_F(AgentTickTest, LinkInfoSweepAndDeviceListTakeTurnsEveryFifthTick)
{
    Tick(15);
    EXPECT_EQ(TicksOf(PROT_LNKINFO), (std::vector<int>{3, 8, 13}));
    EXPECT_EQ(TicksOf(PROT_COMMAND, 2), (std::vector<int>{5, 10, 15}));
    EXPECT_EQ(sent.size(), 6u) << "the sweep sends nothing while no command waits";
}

TEST_F(AgentTickTest, AnotherBridgeEndsTheServerOnlyInTheFirstTenSeconds)
{
    Tick(179);
    AnotherBridgeListed();
    ASSERT_TRUE(bridge->IsOtherProxySeen());
    {
        testsupport::MessageCapture capture;
        Tick(1);
        EXPECT_TRUE(capture.contains(
            ">>>     PROXY: Terminating application because another instance is running"));
        EXPECT_TRUE(capture.contains(">>>     PROXY: VeskAgentProxy::TerminateProxyApplicationNow"));
    }
    Tick(300);
    EXPECT_EQ(TicksOf(PROT_COMMAND, 10), (std::vector<int>{180})) << "command 10 once";
}

TEST_F(AgentTickTest, AnotherBridgeAfterTheWatchIsIgnored)
{
    Tick(219);
    AnotherBridgeListed();
    testsupport::MessageCapture capture;
    Tick(100);
    EXPECT_TRUE(TicksOf(PROT_COMMAND, 10).empty());
    EXPECT_FALSE(capture.contains(">>>     PROXY: VeskAgentProxy::TerminateProxyApplicationNow"));
}

// The RF scan's countdown runs on the agent's tick: a reservation the
// receiver has not granted within 700 ticks lapses, and its late grant then
// answers nobody.
TEST_F(AgentFixture, TheTickLapsesAReservationTheReceiverLeavesUnanswered)
{
    VeskAgentProxy agent(Settings(), Seams());
    agent.setRegistration(true);
    ASSERT_EQ(agent.bringUp().BringUp(), BridgeBringUp::Result::kStarted);
    CVeskAcnDevice *bridge = agent.bringUp().GetBridgeDevice();
    std::vector<std::string> texts;
    bridge->SetFrameWriter([&texts](const BridgeFrame &frame) {
        if (frame.header.protId() == PROT_ASCII)
            texts.push_back(frame.payload.toStdString());
    });
    auto receive = [bridge](const QByteArray &datagram) {
        bridge->ReceivePacket_interactor(VeskHeader::fromBytes(datagram), datagram);
    };
    auto reply = [&](const char *text) {
        receive(BridgeFrames::Wire(BridgeFrames::AsciiCommand(kReceiver, kBridgeId, text)));
    };
    receive(e2e::frames::clientListReply(kBridgeId, {kReceiver}));
    reply("* REPORT MODEL_NAME RX9A *");
    ASSERT_EQ(bridge->DeviceCount(), 1u);
    const CSDTSessionID controller(0x1001, 1, 1, 4);
    const DMPAddress reservation(0x0200090F);
    auto ticksThenGrant = [&](int ticks) {
        texts.clear();
        bridge->GetPropRequest(controller, 0x80000002, reservation, true);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "* SCAN RESERVE 1 xyz *"), 1);
        for (int tick = 0; tick < ticks; ++tick)
            agent.TimeOut();
        journal.Take();
        reply("* SCAN RESERVE 1 ACK xyz *");
        return CountPrefix(journal.Take(), "dmp.GetPropertyReply 0x1001:4");
    };
    EXPECT_EQ(ticksThenGrant(701), 0u) << "granted after the reservation lapsed";
    EXPECT_EQ(ticksThenGrant(700), 1u);
}

// The agent on its own thread: brought up, ticking, and ended by the core,
// which waits for the teardown.
TEST_F(AgentFixture, EndAgentTearsDownOnTheAgentThreadAndWaits)
{
    auto agent = std::make_unique<VeskAgentProxy>(Settings(), Seams());
    agent->setRegistration(true);
    agent->start();
    ASSERT_TRUE(testsupport::pollUntil([&] { return agent->isStarted(); }));
    testsupport::MessageCapture capture;
    agent->endAgent();
    EXPECT_TRUE(agent->isFinished());
    EXPECT_EQ(agent->bringUp().GetBridgeDevice(), nullptr);
    EXPECT_EQ(capture.count(">>>     PROXY: VeskAgentProxy::TerminateProxy"), 1);
    agent->endAgent();
    agent.reset();
    EXPECT_EQ(capture.count(">>>     PROXY: VeskAgentProxy::TerminateProxy"), 1);
    EXPECT_TRUE(ThreadsBackToBaseline());
}

} // namespace
