#include "BridgeE2eFixture.h"

namespace e2e {
namespace {

// The receiver's meter stream and its silent properties, as a controller
// sees them through the bridge.
class BridgeStreamsE2eTest : public BridgeDeviceE2eTest
{
protected:
    static constexpr quint32 kMeterRate1 = 0x02000020;
    static constexpr quint32 kRssi0 = 0x02000812;
    static constexpr quint32 kRssi1 = 0x02000813;
    static constexpr quint32 kAntenna = 0x02000815;
    static constexpr quint32 kMute2 = 0x02010104;
    static constexpr quint32 kSquelch = 0x02000110;
    static constexpr quint32 kTxType = 0x02001106;

    // Tells node how many octets the properties at addresses hold.
    static void giveSizes(ControllerProcess &node,
                          std::initializer_list<std::pair<quint32, int>> sizes)
    {
        for (const auto &[address, octets] : sizes)
            ASSERT_EQ(node.command(QStringLiteral("size 0x%1 %2").arg(address, 0, 16).arg(octets)),
                      "ok")
                << node.tail();
    }

    // Subscribes node to the receiver's property at address and waits for
    // the accept.
    void subscribe(ControllerProcess &node, quint32 address)
    {
        const int from = node.mark();
        ASSERT_EQ(node.command(
                      QStringLiteral("subscribe 0 %1 0x%2").arg(kReceiverCid).arg(address, 0, 16)),
                  "ok")
            << node.tail();
        ASSERT_GE(
            node.waitForPrefix(
                QStringLiteral("subok 0 %1 0x%2").arg(kReceiverCid).arg(address, 0, 16), 10s, from),
            0)
            << node.tail();
    }
    void unsubscribe(ControllerProcess &node, quint32 address)
    {
        ASSERT_EQ(
            node.command(
                QStringLiteral("unsubscribe 0 %1 0x%2").arg(kReceiverCid).arg(address, 0, 16)),
            "ok")
            << node.tail();
    }

    // C's events for address from from on, with the value hex as given
    // (any value when empty).
    int events(quint32 address, int from, const QString &value = QString()) const
    {
        const QString prefix =
            QStringLiteral("event 0 %1 0x%2 ").arg(kReceiverCid).arg(address, 0, 16) + value;
        int count = 0;
        const QStringList &lines = controller.observations();
        for (int i = from; i < lines.size(); ++i)
            count += lines[i].startsWith(prefix);
        return count;
    }

    // A get's answer on C settles that the bridge handled what came before.
    void settle()
    {
        const int from = controller.mark();
        ASSERT_EQ(controller.command("get 0 " + kReceiverCid + " 0x2010020"), "ok");
        ASSERT_GE(reported(QStringLiteral("getok"), kMeterRate2, from), 0) << controller.tail();
    }

    int textCount(const QString &text) const { return sim->textsTo(kReceiver).count(text); }
    std::string texts() const
    {
        return sim->textsTo(kReceiver).join(QLatin1Char('|')).toStdString();
    }
};

TEST_F(BridgeStreamsE2eTest, MeterSubscriptionsFollowTheSamplesAndTheRate)
{
    ASSERT_NO_FATAL_FAILURE(startWithConnectedController());
    ASSERT_NO_FATAL_FAILURE(giveSizes(
        controller, {{kMeterRate1, 4}, {kRssi0, 2}, {kRssi1, 2}, {kAntenna, 1}, {kMute2, 1}}));

    // A subscription to channel 2's meter rate is the bridge's own value: it
    // starts no update stream, so the first property after it still does.
    ASSERT_NO_FATAL_FAILURE(subscribe(controller, kMeterRate2));
    ASSERT_NO_FATAL_FAILURE(subscribe(controller, kMute2));
    ASSERT_TRUE(receiverGot(QStringLiteral("* UPDATE 2 ADD *"))) << texts();

    // Every meter subscription restates the channel's rate, 300 ms in 30 ms units.
    const QString meter10 = QStringLiteral("* METER 1 ALL 10 *");
    const int meters = textCount(meter10);
    int subscribed = 0;
    for (const quint32 address : {kRssi0, kRssi1, kAntenna}) {
        SCOPED_TRACE(QStringLiteral("subscribe 0x%1").arg(address, 0, 16).toStdString());
        ASSERT_NO_FATAL_FAILURE(subscribe(controller, address));
        ++subscribed;
        ASSERT_TRUE(pumpUntil([&] { return textCount(meter10) >= meters + subscribed; }, 10s))
            << texts();
    }

    // The receiver's samples ("* SAMPLE 1 ALL ANTENNA A RSSI 045 060 ... *"):
    // both RSSI parts on every one, the antenna only when it changes.
    ASSERT_EQ(
        ReceiverSim::defaultSampleText(ReceiverSim::rx9a(kReceiver), 1),
        "* SAMPLE 1 ALL ANTENNA A RSSI 045 060 TX_BAT 4 AUDIO_INDICATOR 12 TX_BAT_MINS 240 *");
    ASSERT_GE(controller.waitForPrefix("event 0 " + kReceiverCid + " 0x2000815 01 ", 10s), 0)
        << controller.tail();
    int from = controller.mark();
    const quint64 first = sim->samplesSent(kReceiver, 1);
    ASSERT_TRUE(pumpUntil([&] { return sim->samplesSent(kReceiver, 1) >= first + 5; }, 10s));
    // One sample may have been on its way at the mark, and one may leave
    // after the count below.
    const int samples = int(sim->samplesSent(kReceiver, 1) - first);
    ASSERT_TRUE(pumpUntil(
        [&] {
            return events(kRssi0, from, "ffd3 ") >= samples - 1 &&
                   events(kRssi1, from, "ffc4 ") >= samples - 1;
        },
        10s))
        << controller.tail();
    const int later = int(sim->samplesSent(kReceiver, 1) - first);
    EXPECT_EQ(events(kRssi0, from), events(kRssi0, from, "ffd3 ")) << controller.tail();
    EXPECT_EQ(events(kRssi1, from), events(kRssi1, from, "ffc4 ")) << controller.tail();
    EXPECT_LE(events(kRssi0, from), later + 1) << controller.tail();
    EXPECT_LE(events(kRssi1, from), later + 1) << controller.tail();
    EXPECT_EQ(events(kAntenna, from), 0) << "an unchanged antenna was sent\n" << controller.tail();

    // The antenna changes once: one event, however many samples follow.
    from = controller.mark();
    sim->setSampleText([](quint32, int channel, quint64) {
        return QStringLiteral("* SAMPLE %1 ALL ANTENNA B RSSI 045 060 TX_BAT 4 AUDIO_INDICATOR 12 "
                              "TX_BAT_MINS 240 *")
            .arg(channel);
    });
    ASSERT_GE(controller.waitForPrefix("event 0 " + kReceiverCid + " 0x2000815 02 ", 10s, from), 0)
        << controller.tail();
    const int afterChange = controller.mark();
    const int rssiSoFar = events(kRssi0, afterChange);
    ASSERT_TRUE(pumpUntil([&] { return events(kRssi0, afterChange) >= rssiSoFar + 3; }, 10s))
        << controller.tail();
    EXPECT_EQ(events(kAntenna, from), 1) << controller.tail();

    // A faster rate restarts the running stream at once: 90 ms, 3 units.
    from = controller.mark();
    ASSERT_EQ(controller.command("set 0 " + kReceiverCid + " 0x2000020 0000005a"), "ok");
    ASSERT_TRUE(receiverGot(QStringLiteral("* METER 1 ALL 3 *"))) << texts();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(controller.waitForPrefix(QStringLiteral("setfail "), 0ms, from), -1)
        << controller.tail();
    EXPECT_EQ(sim->meterUnits(kReceiver, 1), 3);

    // The meter stream stops with its last subscription.
    const QString stop = QStringLiteral("* METER 1 ALL STOP *");
    ASSERT_NO_FATAL_FAILURE(unsubscribe(controller, kRssi0));
    ASSERT_NO_FATAL_FAILURE(unsubscribe(controller, kAntenna));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(textCount(stop), 0) << texts();
    ASSERT_NO_FATAL_FAILURE(unsubscribe(controller, kRssi1));
    EXPECT_TRUE(receiverGot(stop)) << texts();
    // The meter rate's subscription holds no stream: channel 2's update
    // stream stops with its one property.
    ASSERT_NO_FATAL_FAILURE(unsubscribe(controller, kMute2));
    EXPECT_TRUE(receiverGot(QStringLiteral("* UPDATE 2 DELETE *"))) << texts();
    ASSERT_NO_FATAL_FAILURE(unsubscribe(controller, kMeterRate2));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(textCount(stop), 1) << texts();
    EXPECT_EQ(textCount(QStringLiteral("* UPDATE 2 DELETE *")), 1) << texts();
    EXPECT_EQ(sim->faultCount(), 0);
    EXPECT_TRUE(controller.quit()) << controller.tail();
}

// The milliseconds of C's clock (the node's "timed" stamp, the same
// monotonic clock as the harness's) at the end of its line index.
qint64 stampOf(const ControllerProcess &node, int index)
{
    return node.observations().at(index).split(QLatin1Char(' ')).last().toLongLong();
}

qint64 msOf(Clock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

TEST_F(BridgeStreamsE2eTest, APropertyTheReceiverLeavesUnansweredTimesOut)
{
    ASSERT_NO_FATAL_FAILURE(startWithConnectedController());
    ASSERT_NO_FATAL_FAILURE(giveSizes(controller, {{kSquelch, 1}, {kTxType, 1}}));
    for (const char *property : {"1 SQUELCH", "1 TX_TYPE"})
        sim->setNoAnswer(kReceiver, QLatin1String(property));

    // Failed with 5 after the bridge's 2.00-2.25 s, counted from before the
    // request left C, so the lower bound holds whatever the way there took.
    // The upper one leaves room for a loaded machine's late ticks.
    int from = controller.mark();
    const qint64 asked = msOf(Clock::now());
    ASSERT_EQ(controller.command("get 0 " + kReceiverCid + " 0x2000110"), "ok");
    ASSERT_TRUE(receiverGot(QStringLiteral("* GET 1 SQUELCH *"))) << texts();
    int line = reported(QStringLiteral("getfail"), kSquelch, from);
    ASSERT_GE(line, 0) << controller.tail();
    EXPECT_EQ(controller.observations().at(line).split(' ').value(4), "5") << controller.tail();
    const qint64 failedAfter = stampOf(controller, line) - asked;
    EXPECT_GE(failedAfter, 2000) << controller.tail();
    EXPECT_LE(failedAfter, 2250 + 300 + 1500) << controller.tail();

    // A transmitter type nobody reports is unknown, 255, not a failure.
    from = controller.mark();
    const qint64 typeAsked = msOf(Clock::now());
    ASSERT_EQ(controller.command("get 0 " + kReceiverCid + " 0x2001106"), "ok");
    line = reported(QStringLiteral("getok"), kTxType, from);
    ASSERT_GE(line, 0) << controller.tail();
    EXPECT_EQ(gotValue(line), "ff");
    EXPECT_GE(stampOf(controller, line) - typeAsked, 2000)
        << "answered before the receiver could have";
    EXPECT_EQ(controller.waitForPrefix(QStringLiteral("getfail "), 0ms, from), -1)
        << controller.tail();

    // An unanswered set times out without a word to C, and the report that
    // comes too late for the get and the set is dropped.
    from = controller.mark();
    ASSERT_EQ(controller.command("set 0 " + kReceiverCid + " 0x2000110 00"), "ok");
    ASSERT_TRUE(receiverGot(QStringLiteral("* SET 1 SQUELCH 10 *"))) << texts();
    ASSERT_TRUE(server().waitForErrorLine(
        QStringLiteral(">>>     PROXY: [ERROR] COMMAND TIMEOUT: veskid: 2123456 "
                       "dmpaddr: 2000110 vesk string: 1 SQUELCH"),
        2, 10s))
        << server().describe();
    ASSERT_TRUE(sim->sendText(kReceiver, QStringLiteral("* REPORT 1 SQUELCH 10 *")));
    ASSERT_NO_FATAL_FAILURE(settle());
    const QStringList &lines = controller.observations();
    for (int i = from; i < lines.size(); ++i) {
        EXPECT_FALSE(lines[i].contains(QLatin1String(" 0x2000110"))) << lines[i].toStdString();
    }
    EXPECT_EQ(sim->faultCount(), 0);
    EXPECT_TRUE(controller.quit()) << controller.tail();
}

// A controller that dies takes its subscriptions with it once its session
// expires; what another controller still holds keeps its stream.
TEST_F(BridgeStreamsE2eTest, ADeadControllersStreamsStopAndAnotherControllersRunOn)
{
    ASSERT_NO_FATAL_FAILURE(startWithConnectedController());
    ASSERT_NO_FATAL_FAILURE(giveSizes(controller, {{kRssi0, 2}}));
    ControllerProcess other;
    ASSERT_NO_FATAL_FAILURE(
        connectNode(other, QStringLiteral("C0000000-0000-4000-8000-0000000000C2"), sdtPort));

    ASSERT_NO_FATAL_FAILURE(subscribe(controller, kMute));
    ASSERT_NO_FATAL_FAILURE(subscribe(controller, kRssi0));
    ASSERT_NO_FATAL_FAILURE(subscribe(other, kMute));
    ASSERT_TRUE(receiverGot(QStringLiteral("* UPDATE 1 ADD *"))) << texts();
    // Both hear the receiver's change.
    const int otherFrom = other.mark();
    ASSERT_TRUE(sim->sendText(kReceiver, QStringLiteral("* NOTE 21 1 MUTE OFF *")));
    ASSERT_GE(other.waitForPrefix("event 0 " + kReceiverCid + " 0x2000104 00 ", 10s, otherFrom), 0)
        << other.tail();
    ASSERT_GE(controller.waitForPrefix("event 0 " + kReceiverCid + " 0x2000104 00 ", 10s), 0)
        << controller.tail();

    // No goodbye from the dead one: only its silence tells.
    const QString stop = QStringLiteral("* METER 1 ALL STOP *");
    const QString deleted = QStringLiteral("* UPDATE 1 DELETE *");
    ASSERT_TRUE(controller.kill()) << controller.tail();
    ASSERT_TRUE(pumpUntil([&] { return textCount(stop) == 1; }, 15s)) << texts() << "\n"
                                                                      << server().describe();
    // The survivor's stream still runs and still reaches it.
    const int afterStop = other.mark();
    ASSERT_TRUE(sim->sendText(kReceiver, QStringLiteral("* NOTE 22 1 MUTE ON *")));
    ASSERT_GE(other.waitForPrefix("event 0 " + kReceiverCid + " 0x2000104 01 ", 10s, afterStop), 0)
        << other.tail();
    EXPECT_EQ(textCount(deleted), 0) << texts();
    EXPECT_TRUE(sim->updatesOn(kReceiver, 1));

    // Its own end is a clean disconnect: the last subscriber goes.
    ASSERT_EQ(other.command("disconnect 0 " + kReceiverCid), "ok") << other.tail();
    EXPECT_TRUE(receiverGot(deleted)) << texts();
    EXPECT_EQ(textCount(deleted), 1) << texts();
    EXPECT_EQ(textCount(stop), 1) << texts();
    EXPECT_EQ(sim->faultCount(), 0);
    EXPECT_TRUE(other.quit()) << other.tail();
}

} // namespace
} // namespace e2e
