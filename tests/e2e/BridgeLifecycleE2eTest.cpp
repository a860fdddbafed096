// A bridged receiver's life past its registration: it vanishes and is
// taken down, it is rebooted into another address mode and comes back.

#include "BridgeE2eFixture.h"

#include <QTimer>

#include <csignal>

namespace e2e {
namespace {

constexpr quint32 kIpMode = 0x01010101;
// Channel 1's meter rate (ms) and its two RSSI parts.
constexpr quint32 kMeterRate1 = 0x02000020;
constexpr quint32 kRssi0 = 0x02000812;
constexpr quint32 kRssi1 = 0x02000813;

class BridgeLifecycleE2eTest : public BridgeDeviceE2eTest
{
protected:
    static QString removedLine(const QString &cid)
    {
        return QStringLiteral("(device=REMOVED),(cid=%1)\n").arg(cid);
    }

    // Indexes of the registry lines from from on that start with prefix.
    QVector<int> linesStartingWith(const QString &prefix, size_t from = 0) const
    {
        QVector<int> found;
        const QStringList lines = registryLines(from);
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith(prefix))
                found << int(from) + i;
        }
        return found;
    }

    bool waitForLines(const QString &prefix, int count, std::chrono::milliseconds timeout, size_t from = 0)
    {
        return pumpUntil([&] { return linesStartingWith(prefix, from).size() >= count; }, timeout);
    }

    int modelQueries(quint32 id) const { return sim->textsTo(id).count(QStringLiteral("* GET MODEL_NAME *")); }

    // Index in the receiver's frames of the first one sent to id with this
    // protid, -1 when none came.
    int firstFrameTo(quint32 id, quint16 protId, int from = 0) const
    {
        for (size_t i = size_t(from); i < sim->frames().size(); ++i) {
            const ReceiverSim::Frame &frame = sim->frames()[i];
            if (frame.header.destId() == id && frame.header.protId() == protId)
                return int(i);
        }
        return -1;
    }
};

const QString kAdded = QStringLiteral("(device=ADDED)");

// Silence means neither link information nor samples: the meter stream
// started at the registration must not keep a vanished receiver alive.
TEST_F(BridgeLifecycleE2eTest, ASilentReceiverIsRemovedAndAskedAgainOnItsReturn)
{
    ASSERT_NO_FATAL_FAILURE(startWithReceiver());
    ASSERT_TRUE(waitForLines(kAdded, 1, 10s)) << "no registry line\n" << server().describe();
    ASSERT_TRUE(receiverGot(QStringLiteral("* METER 1 ALL 10 *")));
    ASSERT_TRUE(pumpUntil([&] { return sim->samplesSent(kReceiver, 1) > 0; }, 10s)) << "no samples";

    const size_t before = registry.received().size();
    sim->setSilent(kReceiver, true);
    ASSERT_TRUE(pumpUntil([&] { return registry.received().size() > before; }, 9s))
        << "not removed within 9 s\n" << server().describe();
    EXPECT_EQ(registryLines(before), QStringList{removedLine(kReceiverCid)});

    // Back, it is a new receiver to the bridge: asked its model and registered again.
    const int asked = modelQueries(kReceiver);
    sim->setSilent(kReceiver, false);
    ASSERT_TRUE(pumpUntil([&] { return modelQueries(kReceiver) > asked; }, 10s))
        << sim->textsTo(kReceiver).join('|').toStdString();
    ASSERT_TRUE(waitForLines(kAdded, 1, 10s, before + 1)) << registryLines().join('|').toStdString();
    EXPECT_TRUE(isAddedLine(registryLines(before + 1).value(0)));
    EXPECT_EQ(sim->faultCount(), 0);
}

// Two receivers vanishing together are taken down one per device list.
// The lists themselves cannot be lined up with the registry's lines from
// outside (they travel on different sockets); what shows here is that
// both go, each once, in the order of the walk, and nothing else is said.
TEST_F(BridgeLifecycleE2eTest, TwoReceiversVanishingTogetherAreBothRemovedOnce)
{
    constexpr quint32 kSecond = kReceiver + 1;
    const QString secondCid = QStringLiteral("04123457-0000-11DD-A000-02A7F1CCCCCC");
    ASSERT_NO_FATAL_FAILURE(startOnAdapter({QStringLiteral("6"), QStringLiteral("-d")}));
    ASSERT_TRUE(registry.bind(serverNamespace(), QHostAddress(QHostAddress::LocalHost), kRegistryClientPort))
        << registry.errorString().toStdString();
    const QHostAddress local(QHostAddress::LocalHost);
    sim = std::make_unique<ReceiverSim>(
        QVector<ReceiverSim::Receiver>{ReceiverSim::rx9a(kReceiver), ReceiverSim::rx9a(kSecond)}, local, kUsbPort);
    ASSERT_TRUE(sim->bind(serverNamespace(), local, 0)) << sim->errorString().toStdString();
    sim->start(1s);
    ASSERT_TRUE(waitForLines(kAdded, 2, 10s)) << registryLines().join('|').toStdString() << server().describe();

    const size_t before = registry.received().size();
    sim->setSilent(kReceiver, true);
    sim->setSilent(kSecond, true);
    ASSERT_TRUE(pumpUntil([&] { return registry.received().size() >= before + 2; }, 9s))
        << registryLines(before).join('|').toStdString() << server().describe();
    EXPECT_EQ(registryLines(before), (QStringList{removedLine(kReceiverCid), removedLine(secondCid)}));

    // Settled by a few more lists: nothing further is said of them.
    const size_t lists = bridgeFrames(kDeviceList).size();
    ASSERT_TRUE(pumpUntil([&] { return bridgeFrames(kDeviceList).size() >= lists + 4; }, 10s));
    EXPECT_EQ(registry.received().size(), before + 2) << registryLines(before).join('|').toStdString();
}

// IP_MODE changes only once the receiver confirms it; then it reboots into
// its new address and is taken down, to come back through the device lists.
TEST_F(BridgeLifecycleE2eTest, AConfirmedIpModeRebootsTheReceiverWhichIsAskedAgain)
{
    ASSERT_NO_FATAL_FAILURE(startWithConnectedController());
    ASSERT_EQ(controller.command(QStringLiteral("size 0x%1 1").arg(kIpMode, 0, 16)), "ok") << controller.tail();
    sim->setEchoSets(kReceiver, false);
    const size_t registered = registry.received().size();

    int from = controller.mark();
    ASSERT_EQ(controller.command(QStringLiteral("set 0 %1 0x%2 00").arg(kReceiverCid).arg(kIpMode, 0, 16)), "ok");
    ASSERT_TRUE(receiverGot(QStringLiteral("* SET IP_MODE DHCP *"))) << sim->textsTo(kReceiver).join('|').toStdString();
    // Unconfirmed, nothing happens: settled by a later get's answer.
    ASSERT_EQ(controller.command("get 0 " + kReceiverCid + " 0x2010020"), "ok");
    ASSERT_GE(reported(QStringLiteral("getok"), kMeterRate2, from), 0) << controller.tail();
    EXPECT_EQ(sim->countTo(kReceiver, PROT_DOWNLOAD), 0);
    EXPECT_EQ(registry.received().size(), registered);

    const int asked = modelQueries(kReceiver);
    const int framesBefore = int(sim->frames().size());
    ASSERT_TRUE(sim->sendText(kReceiver, QStringLiteral("* REPORT IP_MODE DHCP *")));
    ASSERT_TRUE(pumpUntil([&] { return sim->countTo(kReceiver, PROT_DOWNLOAD) == 1; }, 10s)) << server().describe();
    ASSERT_TRUE(pumpUntil([&] { return registry.received().size() > registered; }, 10s)) << server().describe();
    EXPECT_EQ(registryLines(registered).value(0), removedLine(kReceiverCid));

    // Still announced, it is asked its model after the reboot and registered anew.
    ASSERT_TRUE(pumpUntil([&] { return modelQueries(kReceiver) > asked; }, 10s))
        << sim->textsTo(kReceiver).join('|').toStdString();
    const int reboot = firstFrameTo(kReceiver, PROT_DOWNLOAD, framesBefore);
    int query = -1;
    for (int i = framesBefore; i < int(sim->frames().size()) && query < 0; ++i) {
        const ReceiverSim::Frame &frame = sim->frames()[size_t(i)];
        if (frame.header.destId() == kReceiver && frame.text == QLatin1String("* GET MODEL_NAME *"))
            query = i;
    }
    EXPECT_LT(reboot, query) << "asked for its model before the reboot";
    ASSERT_GE(reboot, 0);
    const ReceiverSim::Frame &rebootFrame = sim->frames()[size_t(reboot)];
    EXPECT_EQ(rebootFrame.header.srcId(), 0x153C4D5Eu);
    EXPECT_EQ(hexOf(rebootFrame.payload), hexOf(QByteArray::fromHex("30000b0001000100 1600f60007") +
                                                 QByteArray(20, '\0')));
    ASSERT_TRUE(waitForLines(kAdded, 1, 10s, registered + 1)) << registryLines().join('|').toStdString();
    EXPECT_EQ(sim->countTo(kReceiver, PROT_DOWNLOAD), 1);
    EXPECT_EQ(sim->faultCount(), 0);
}

// A stop while R streams samples and notes to a subscribed C: the bridge
// goes first and quietly (its receivers are taken down without a word to
// them or the registry), then the server, with no thread left behind.
TEST_F(BridgeLifecycleE2eTest, AStopUnderFullTrafficEndsTheBridgeQuietlyAndTheServerCleanly)
{
    addEnvironment(QStringLiteral("VESK_REPORT_THREADS"), QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(startWithConnectedController());
    for (const auto &[address, octets] :
         {std::pair<quint32, int>{kRssi0, 2}, {kRssi1, 2}, {kMeterRate1, 4}})
        ASSERT_EQ(controller.command(QStringLiteral("size 0x%1 %2").arg(address, 0, 16).arg(octets)), "ok")
            << controller.tail();
    int from = controller.mark();
    for (const quint32 address : {kMute, kRssi0, kRssi1}) {
        ASSERT_EQ(controller.command(QStringLiteral("subscribe 0 %1 0x%2").arg(kReceiverCid).arg(address, 0, 16)),
                  "ok");
        ASSERT_GE(reported(QStringLiteral("subok"), address, from), 0) << controller.tail();
    }
    // Samples every 30 ms, a note every 20 ms.
    ASSERT_EQ(controller.command(QStringLiteral("set 0 %1 0x%2 0000001e").arg(kReceiverCid).arg(kMeterRate1, 0, 16)),
              "ok");
    ASSERT_TRUE(receiverGot(QStringLiteral("* METER 1 ALL 1 *"))) << sim->textsTo(kReceiver).join('|').toStdString();
    bool muted = true;
    QTimer notes;
    QObject::connect(&notes, &QTimer::timeout, [&] {
        muted = !muted;
        sim->setValue(kReceiver, QStringLiteral("1 MUTE"), muted ? QStringLiteral("ON") : QStringLiteral("OFF"));
    });
    notes.start(20);

    from = controller.mark();
    const auto events = [&](quint32 address) {
        const QString prefix = QStringLiteral("event 0 %1 0x%2 ").arg(kReceiverCid).arg(address, 0, 16);
        int count = 0;
        for (int i = from; i < controller.observations().size(); ++i)
            count += controller.observations().at(i).startsWith(prefix);
        return count;
    };
    ASSERT_TRUE(pumpUntil([&] { return events(kRssi0) >= 20 && events(kMute) >= 10; }, 10s))
        << events(kRssi0) << " RSSI and " << events(kMute) << " MUTE events\n" << controller.tail();

    const size_t registryBefore = registry.received().size();
    server().sendSignal(SIGTERM);
    ASSERT_TRUE(server().waitForExit(5s)) << server().describe();
    notes.stop();
    // 2205 is the registry client's, held by this test.
    expectTakenDownCleanly(kRegistryPort);

    // C never unsubscribed: any stream ended at R, or any line on the
    // registry, came from the teardown.
    registry.drainNow();
    EXPECT_EQ(registry.received().size(), registryBefore) << registryLines(registryBefore).join('|').toStdString();
    const QStringList texts = sim->textsTo(kReceiver);
    EXPECT_FALSE(texts.contains(QStringLiteral("* UPDATE 1 DELETE *"))) << texts.join('|').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("* METER 1 ALL STOP *"))) << texts.join('|').toStdString();
    EXPECT_EQ(sim->faultCount(), 0);
}

} // namespace
} // namespace e2e
