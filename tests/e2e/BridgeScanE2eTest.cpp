#include "BridgeE2eFixture.h"

#include <memory>
#include <tuple>
#include <vector>

namespace e2e {
namespace {

constexpr quint32 kReceiver = 0x02123456;
const QString kControllerCid = QStringLiteral("C5000000-0000-4000-8000-0000000000C5");
const QString kRackName = QStringLiteral("Telvar : RX RACK");

// The bridge in mode 6 on v0 with one two-channel receiver behind the core's
// USB link, and a controller in a second namespace on the far end of v0 that
// finds the receiver's component by its announcement and connects to it.
class BridgeScanE2eTest : public BridgeAgentE2eTest
{
protected:
    void SetUp() override
    {
        BridgeAgentE2eTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(
            startOnAdapter({QStringLiteral("6"), QStringLiteral("-d"), QStringLiteral("-r"), QStringLiteral("slp")}));

        // Known by its band limits alone: a 25 kHz raster.
        ReceiverSim::Receiver receiver = ReceiverSim::rx9a(kReceiver);
        receiver.values.remove(QStringLiteral("FREQ_BAND"));
        sim = std::make_unique<ReceiverSim>(QVector<ReceiverSim::Receiver>{receiver}, kLoopback, kUsbPort);
        ASSERT_TRUE(sim->bind(serverNamespace(), kLoopback, 0)) << sim->errorString().toStdString();
        sim->start(std::chrono::milliseconds(250));

        ASSERT_TRUE(controller.start(*lan, QStringLiteral(ACN_NODE_PATH))) << controller.errorString().toStdString();
        ASSERT_EQ(controller.command("stack 10.99.0.2"), "ok") << controller.tail();
        ASSERT_EQ(controller.command("start 0 " + kControllerCid), "ok") << controller.tail();
        ASSERT_TRUE(pumpUntil(
            [&] {
                for (const ControllerProcess::Component &component : controller.components(2s)) {
                    if (component.fctn == kRackName)
                        receiverCid = component.cid;
                }
                return !receiverCid.isEmpty();
            },
            30s))
            << controller.tail() << server().describe();
        // Discovery lists the receiver before it hands the entry to the
        // component, on a worker of its own: a connect may come too early.
        ASSERT_TRUE(pumpUntil([&] { return controller.command("connect 0 " + receiverCid) == "ok"; }, 10s))
            << controller.tail();
        ASSERT_GE(controller.waitFor("connected 0 " + receiverCid, 10s), 0) << controller.tail();
        ASSERT_EQ(controller.command("timed"), "ok");
        ASSERT_EQ(controller.command("size 0x0200090F 1"), "ok");
        ASSERT_EQ(controller.command("size 0x10000004 2"), "ok");
    }

    // The index of the controller's line "<what> 0 <receiver> <rest> ..." from from on.
    int seen(const QString &what, const QString &rest, int from, std::chrono::milliseconds timeout = 10s)
    {
        return controller.waitForPrefix(what + " 0 " + receiverCid + " " + rest + " ", timeout, from);
    }

    bool ask(const QString &line) { return controller.command(line.arg(receiverCid)) == QLatin1String("ok"); }

    // C subscribed to channel 1's three status properties and to all its
    // levels, and able to read their events, one packet's worth apart.
    void subscribeToChannelOne()
    {
        for (const char *address : {"0x02000911", "0x02000921", "0x02000931"})
            ASSERT_EQ(controller.command(QStringLiteral("size %1 1").arg(QLatin1String(address))), "ok");
        ASSERT_EQ(controller.command(QStringLiteral("size 0x%1 2 %2").arg(kLevels, 0, 16).arg(kLevelCount)), "ok");
        ASSERT_EQ(controller.command("batches"), "ok");
        const int from = controller.mark();
        for (const char *address : {"0x02000911", "0x02000921", "0x02000931", "0x1FFFFFFF"})
            ASSERT_TRUE(ask(QStringLiteral("subscribe 0 %1 ") + QLatin1String(address)));
        for (const char *accepted : {"0x2000911", "0x2000921", "0x2000931", "0x1fffffff"})
            ASSERT_GE(seen("subok", QLatin1String(accepted), from), 0) << accepted << controller.tail();
    }

    // C reserves channel 1 and has it swept from 470000 to 473000 kHz in
    // 25 kHz steps, sweeps times (one octet, ff: endless).
    void reserveAndSweep(const QString &sweeps)
    {
        const int from = controller.mark();
        ASSERT_TRUE(ask(QStringLiteral("get 0 %1 0x0200090F")));
        ASSERT_GE(seen("getok", "0x200090f 00", from), 0) << controller.tail();
        for (const QString &set : {QStringLiteral("0x02000900 00072bf0"), QStringLiteral("0x02000901 000737a8"),
                                   QStringLiteral("0x02000902 00000019"), "0x02000909 " + sweeps,
                                   QStringLiteral("0x02000903 00")})
            ASSERT_TRUE(ask("set 0 %1 " + set)) << set.toStdString();
    }

    // The index of C's event "<address> <value>" from from on.
    int event(const QString &address, const QString &value, int from, std::chrono::milliseconds timeout = 10s)
    {
        return seen("event", address + " " + value, from, timeout);
    }

    // The values of C's events at address between from and to.
    QStringList eventValues(const QString &address, int from, int to) const
    {
        QStringList values;
        const QString prefix = "event 0 " + receiverCid + " " + address + " ";
        for (int i = from; i < to; ++i) {
            const QString &line = controller.observations().at(i);
            if (line.startsWith(prefix))
                values << line.split(' ').value(4);
        }
        return values;
    }

    // Level events as C took them between from and to: the addresses of one
    // packet form one event.
    struct LevelEvent
    {
        quint32 address = 0;
        quint32 increment = 0;
        int count = 0;
        QVector<qint16> values;
        bool evenlySpaced = true;
        auto shape() const { return std::make_tuple(address, increment, count); }
    };
    std::vector<LevelEvent> levelEvents(int from, int to) const
    {
        std::vector<LevelEvent> events;
        LevelEvent current;
        const QString eventPrefix = "event 0 " + receiverCid + " 0x1";
        for (int i = from; i < to; ++i) {
            const QString &line = controller.observations().at(i);
            if (line.startsWith(QLatin1String("batch 0"))) {
                if (current.count)
                    events.push_back(current);
                current = LevelEvent();
            } else if (line.startsWith(eventPrefix)) {
                const QStringList fields = line.split(' ');
                const quint32 address = fields.value(3).toUInt(nullptr, 16);
                if (current.count == 1)
                    current.increment = address - current.address;
                else if (current.count > 1)
                    current.evenlySpaced &= address == current.address + quint32(current.count) * current.increment;
                if (current.count == 0)
                    current.address = address;
                ++current.count;
                current.values << qint16(fields.value(4).toUShort(nullptr, 16));
            }
        }
        if (current.count)
            events.push_back(current);
        return events;
    }

    // The level the receiver measured at a level address of channel 1.
    int levelOf(quint32 address) const { return sim->levelAt(470000 + 25 * (address - kLevels)); }

    static constexpr quint32 kLevels = 0x10000000;
    // 470000 to 473000 kHz in 25 kHz steps.
    static constexpr int kLevelCount = 121;

    std::unique_ptr<ReceiverSim> sim;
    ControllerProcess controller;
    QString receiverCid;
};

TEST_F(BridgeScanE2eTest, AReservationGoesToTheReceiverAndItsAckToTheController)
{
    ASSERT_NO_FATAL_FAILURE(subscribeToChannelOne());
    const int from = controller.mark();
    ASSERT_TRUE(ask(QStringLiteral("get 0 %1 0x0200090F")));
    EXPECT_TRUE(pumpUntil([&] { return sim->textsTo(kReceiver).contains("* SCAN RESERVE 1 xyz *"); }, 10s));
    const int granted = seen("getok", "0x200090f 00", from);
    EXPECT_GE(granted, 0) << controller.tail();
    // Answered once: the ACK is not taken for a second request.
    EXPECT_EQ(seen("getok", "0x200090f", granted + 1, 500ms), -1) << controller.tail();
    EXPECT_EQ(sim->textsTo(kReceiver).count("* SCAN RESERVE 1 xyz *"), 1);
    // The channel is reserved now; progress and scan status stay as they were.
    const int reserved = event("0x2000931", "01", from);
    EXPECT_GE(reserved, 0) << controller.tail();
    EXPECT_EQ(controller.waitForPrefix("event ", 500ms, reserved + 1), -1) << controller.tail();
    EXPECT_EQ(sim->faultCount(), 0);
}

TEST_F(BridgeScanE2eTest, ARangeIsSweptOnceReleasedAndItsLevelsRead)
{
    ASSERT_NO_FATAL_FAILURE(subscribeToChannelOne());
    int from = controller.mark();
    ASSERT_NO_FATAL_FAILURE(reserveAndSweep(QStringLiteral("01")));
    ASSERT_TRUE(pumpUntil([&] { return sim->textsTo(kReceiver).contains("* SCAN RELEASE 1 *"); }, 10s))
        << sim->textsTo(kReceiver).join('\n').toStdString() << controller.tail();
    EXPECT_EQ(controller.waitForPrefix("setfail ", 0ms, from), -1) << controller.tail();
    const QStringList scanTexts = sim->textsTo(kReceiver).filter(QStringLiteral("* SCAN "));
    EXPECT_EQ(scanTexts, (QStringList{"* SCAN RESERVE 1 xyz *", "* SCAN RANGE 1 25 470000 473000 *",
                                      "* SCAN RELEASE 1 *"}));

    // The receiver's IDLE, after its RELEASED, frees the channel: every
    // event of the sweep came before on the same event session.
    const int idle = event("0x2000931", "00", from);
    ASSERT_GE(idle, 0) << controller.tail();
    // One event per slice of at most 51 levels, each level where its
    // frequency puts it.
    const std::vector<LevelEvent> levels = levelEvents(from, idle);
    const std::vector<std::tuple<quint32, quint32, int>> slices{
        {kLevels, 1, 51}, {kLevels + 0x33, 1, 51}, {kLevels + 0x66, 1, 19}};
    ASSERT_EQ(levels.size(), slices.size()) << controller.tail(60);
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const LevelEvent &slice = levels[i];
        EXPECT_EQ(slice.shape(), slices[i]) << "slice " << i;
        EXPECT_TRUE(slice.evenlySpaced) << "slice " << i;
        for (int j = 0; j < slice.values.size(); ++j) {
            const quint32 address = slice.address + quint32(j) * slice.increment;
            EXPECT_EQ(slice.values[j], levelOf(address)) << "slice " << i << " at 0x" << std::hex << address;
        }
    }
    // Progress after each of the three texts, the sweep done, RELEASED
    // clearing the progress and IDLE the reservation.
    EXPECT_EQ(eventValues("0x2000911", from, idle + 1), (QStringList{"21", "42", "64", "00"}));
    EXPECT_EQ(eventValues("0x2000921", from, idle + 1), QStringList{"01"});
    EXPECT_EQ(eventValues("0x2000931", from, idle + 1), (QStringList{"01", "00"}));

    // The level stored for 470100 kHz, as the receiver measured it.
    from = controller.mark();
    ASSERT_TRUE(ask(QStringLiteral("get 0 %1 0x10000004")));
    const QString level =
        QStringLiteral("%1").arg(quint16(qint16(ReceiverSim::defaultLevel(470100))), 4, 16, QLatin1Char('0'));
    EXPECT_GE(seen("getok", "0x10000004 " + level, from), 0) << controller.tail();
    EXPECT_EQ(sim->textsTo(kReceiver).filter(QStringLiteral("* SCAN ")), scanTexts) << "a second sweep went out";
    EXPECT_EQ(sim->faultCount(), 0);
}

TEST_F(BridgeScanE2eTest, AnEndlessScanReleasedMidSweepSendsNoFurtherRange)
{
    ASSERT_NO_FATAL_FAILURE(subscribeToChannelOne());
    ASSERT_EQ(controller.command("size 0x01070201 4"), "ok");
    // The sweep's DONE waits, and so do the answers to the release, so
    // that the DONE meets a channel still reserved but no longer scanning.
    sim->setHoldScanDone(kReceiver, true);
    sim->script(kReceiver, QStringLiteral("* SCAN RELEASE 1 *"), {});
    int from = controller.mark();
    ASSERT_NO_FATAL_FAILURE(reserveAndSweep(QStringLiteral("ff"))); // endless
    // Every level of the first sweep is in: the last one ends the last slice.
    ASSERT_GE(seen("event", QStringLiteral("0x%1").arg(kLevels + kLevelCount - 1, 0, 16), from), 0)
        << controller.tail();
    ASSERT_GE(event("0x2000911", "64", from), 0) << controller.tail();

    from = controller.mark();
    ASSERT_TRUE(ask(QStringLiteral("set 0 %1 0x0200090E 00")));
    ASSERT_TRUE(pumpUntil([&] { return sim->textsTo(kReceiver).contains("* SCAN RELEASE 1 *"); }, 10s))
        << sim->textsTo(kReceiver).join('\n').toStdString();
    // Released by the controller: progress 0, scan status 2.
    ASSERT_GE(event("0x2000921", "02", from), 0) << controller.tail();
    EXPECT_GE(event("0x2000911", "00", from), 0) << controller.tail();
    ASSERT_EQ(sim->releaseScanDone(kReceiver), 1);
    ASSERT_TRUE(sim->sendText(kReceiver, QStringLiteral("* SCAN RELEASED 1 *")));
    ASSERT_TRUE(sim->sendText(kReceiver, QStringLiteral("* SCAN IDLE 1 *")));
    // The receiver's texts are taken in order: once IDLE has freed the
    // channel, the DONE before it was handled.
    const int idle = event("0x2000931", "00", from);
    ASSERT_GE(idle, 0) << controller.tail();
    EXPECT_EQ(sim->textsTo(kReceiver).filter(QStringLiteral("* SCAN ")),
              (QStringList{"* SCAN RESERVE 1 xyz *", "* SCAN RANGE 1 25 470000 473000 *", "* SCAN RELEASE 1 *"}));
    EXPECT_TRUE(levelEvents(from, idle).empty()) << controller.tail(40);
    EXPECT_EQ(eventValues("0x2000921", from, idle + 1), QStringList{"02"}) << "the DONE ended a released scan";

    // Still serving: the first level address's frequency, 470000 kHz.
    from = controller.mark();
    ASSERT_TRUE(ask(QStringLiteral("get 0 %1 0x01070201")));
    EXPECT_GE(seen("getok", "0x1070201 00072bf0", from), 0) << controller.tail();
    EXPECT_EQ(sim->textsTo(kReceiver).filter(QStringLiteral("* SCAN RANGE ")).size(), 1);
    EXPECT_EQ(controller.waitForPrefix("setfail ", 0ms), -1) << controller.tail();
    EXPECT_EQ(sim->faultCount(), 0);
}

// A controller that leaves, by saying so or by dying, gives up the
// reservations it holds: the receiver would otherwise keep the channel.
TEST_F(BridgeScanE2eTest, AControllerLeavingGivesUpItsChannelTwoReservation)
{
    ASSERT_EQ(controller.command("size 0x0201090F 1"), "ok");
    for (const bool dies : {false, true}) {
        SCOPED_TRACE(dies ? "killed" : "disconnected");
        if (dies) {
            // Back after its own disconnect, which it is not told of.
            const int from = controller.mark();
            ASSERT_TRUE(pumpUntil([&] { return controller.command("connect 0 " + receiverCid) == "ok"; }, 10s))
                << controller.tail();
            ASSERT_GE(controller.waitFor("connected 0 " + receiverCid, 10s, from), 0) << controller.tail();
        }
        const int releases = sim->textsTo(kReceiver).count("* SCAN RELEASE 2 *");
        const int from = controller.mark();
        ASSERT_TRUE(ask(QStringLiteral("get 0 %1 0x0201090F")));
        ASSERT_GE(seen("getok", "0x201090f 00", from), 0) << controller.tail();
        if (dies)
            ASSERT_TRUE(controller.kill());
        else
            ASSERT_TRUE(ask(QStringLiteral("disconnect 0 %1")));
        EXPECT_TRUE(pumpUntil(
            [&] { return sim->textsTo(kReceiver).count("* SCAN RELEASE 2 *") > releases; }, 30s))
            << sim->textsTo(kReceiver).join('\n').toStdString();
        EXPECT_EQ(sim->textsTo(kReceiver).count("* SCAN RELEASE 2 *"), releases + 1);
        // Channel 1 was never reserved.
        EXPECT_FALSE(sim->textsTo(kReceiver).contains("* SCAN RELEASE 1 *"));
    }
    EXPECT_EQ(sim->textsTo(kReceiver).count("* SCAN RESERVE 2 xyz *"), 2);
    EXPECT_EQ(sim->faultCount(), 0);
}

} // namespace
} // namespace e2e
