#include "BridgeE2eFixture.h"

#include "e2e/support/VeskFrames.h"

#include <algorithm>

#include <csignal>

namespace e2e {
namespace {

TEST_F(BridgeAgentE2eTest, WithoutAnAdapterTheBridgeGivesUpAndTheCoreRunsOn)
{
    // Long enough for the checks below on a loaded machine.
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("6"), QStringLiteral("-d")}, settings(6000)));
    ASSERT_TRUE(server().waitForErrorLine(kRetrying, 1, kPrompt)) << server().describe();
    ASSERT_TRUE(server().waitForErrorLine(kGivesUp, 1, kPrompt)) << server().describe();
    EXPECT_EQ(server().countErrorLines(kRetrying), 1);
    const QString output = QString::fromLocal8Bit(server().standardError());
    EXPECT_LT(output.indexOf(kRetrying), output.indexOf(kGivesUp));

    auto local = loopbackPeer(0x10, kLocalPort);
    EXPECT_TRUE(answersCommand(*local)) << "the core stopped with the bridge";
    DatagramSocket registry;
    EXPECT_TRUE(registry.bind(serverNamespace(), QHostAddress(QHostAddress::LocalHost), kRegistryPort))
        << "the failed bring-up left the registry server bound";

    // Nothing on the local link after the answer: the watchdog ends the server.
    ASSERT_TRUE(server().waitForExit(15s)) << server().describe();
    EXPECT_TRUE(server().exitedNormally());
    EXPECT_EQ(server().exitCode(), 0) << server().describe();
}

TEST_F(BridgeAgentE2eTest, StopDuringTheRetryPauseEndsCleanly)
{
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("6"), QStringLiteral("-d")}, settings(-1)));
    ASSERT_TRUE(server().waitForErrorLine(kRetrying, 1, kPrompt)) << server().describe();
    server().sendSignal(SIGTERM);
    ASSERT_TRUE(server().waitForExit(5s)) << server().describe();
    EXPECT_TRUE(server().exitedNormally());
    EXPECT_EQ(server().exitCode(), 0) << server().describe();
    for (quint16 port = kLocalPort; port <= kRegistryPort + 1; ++port) {
        DatagramSocket socket;
        EXPECT_TRUE(socket.bind(serverNamespace(), QHostAddress(QHostAddress::LocalHost), port)) << port;
    }
}

// Mode 6 on a veth adapter with a known hardware address: the bridge starts,
// announces itself to the core and asks for its device list on its 250 ms
// cycle, and a stop takes it down before the server ends.
TEST_F(BridgeAgentE2eTest, OnAnAdapterTheBridgeCyclesAndIsTakenDownAtTheStop)
{
    addEnvironment(QStringLiteral("VESK_REPORT_THREADS"), QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(startOnAdapter({QStringLiteral("6"), QStringLiteral("-d")}));
    ASSERT_TRUE(pumpUntil([&] { return bridgeFrames(kLinkInfo).size() >= 9; }, 10s))
        << bridgeFrames(kLinkInfo).size() << " link informations in the trace";
    EXPECT_GE(bridgeFrames(kDeviceList).size(), 7u);
    const std::vector<TraceEntry> infos = bridgeFrames(kLinkInfo);
    std::vector<long> gaps;
    for (std::size_t i = 1; i < infos.size(); ++i)
        gaps.push_back(long(std::chrono::duration_cast<std::chrono::milliseconds>(infos[i].arrival -
                                                                                  infos[i - 1].arrival)
                                .count()));
    std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
    const long median = gaps[gaps.size() / 2];
    EXPECT_GE(median, 200) << "link information comes more often than every 250 ms";
    // The unit test holds the cycle to every fifth 50 ms tick; here a
    // starved process only stretches the ticks, so the bound above is loose
    // enough for a loaded machine and still tells every 250 ms from every
    // second.
    EXPECT_LE(median, 700) << "link information comes less often than every 250 ms";

    server().sendSignal(SIGTERM);
    ASSERT_TRUE(server().waitForExit(10s)) << server().describe();
    expectTakenDownCleanly(kRegistryPort + 1);
}

// With SLP registration another bridge in the core's device list ends the
// server during the bridge's first 200 ticks, and only then. Ticks are
// counted from the bridge's link information, not from the clock.
TEST_F(BridgeAgentE2eTest, AnotherBridgeEndsAnSlpServerOnlyInTheFirstTenSeconds)
{
    ASSERT_NO_FATAL_FAILURE(
        startOnAdapter({QStringLiteral("6"), QStringLiteral("-d"), QStringLiteral("-r"), QStringLiteral("slp")}));
    DatagramSocket registry;
    EXPECT_TRUE(registry.bind(serverNamespace(), QHostAddress(QHostAddress::LocalHost), kRegistryPort))
        << "a registry server with SLP registration";

    ASSERT_TRUE(waitForTick(150));
    std::unique_ptr<VeskPeer> other = loopbackPeer(kOtherBridge, kUsbPort);
    ASSERT_TRUE(other->send(other->announcement()));
    ASSERT_TRUE(server().waitForExit(5s)) << "another bridge did not end the server\n" << server().describe();
    EXPECT_TRUE(server().exitedNormally());
    EXPECT_EQ(server().exitCode(), 0) << server().describe();
    EXPECT_EQ(server().countErrorLines(kOtherInstance), 1);
    EXPECT_LT(bridgeFrames(kLinkInfo).size(), 41u) << "ended after the watch";
}

TEST_F(BridgeAgentE2eTest, AnotherBridgeAfterTheWatchChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(
        startOnAdapter({QStringLiteral("6"), QStringLiteral("-d"), QStringLiteral("-r"), QStringLiteral("slp")}));
    ASSERT_TRUE(waitForTick(205));
    std::unique_ptr<VeskPeer> other = loopbackPeer(kOtherBridge, kUsbPort);
    other->announceEvery(200ms);
    // Long enough for several device lists naming it.
    const std::size_t lists = bridgeFrames(kDeviceList).size();
    ASSERT_TRUE(pumpUntil([&] { return bridgeFrames(kDeviceList).size() >= lists + 4; }, 10s));
    EXPECT_TRUE(server().isRunning()) << server().describe();
    EXPECT_EQ(server().countErrorLines(kOtherInstance), 0);
}

TEST_F(BridgeAgentE2eTest, CommandTenFromAnotherLocalProgramIsNotBelieved)
{
    ASSERT_NO_FATAL_FAILURE(startOnAdapter({QStringLiteral("6"), QStringLiteral("-d")}));
    ASSERT_TRUE(waitForTick(10));
    std::unique_ptr<VeskPeer> intruder = loopbackPeer(kOtherBridge, kProxyPort);
    ASSERT_TRUE(intruder->send(frames::command(kOtherBridge, 0, 10)));
    // Asked after it from the same socket: once answered, command 10 has
    // been handled.
    EXPECT_TRUE(answersCommand(*intruder)) << server().describe();
    // Believed, it would end the server within moments; a server that
    // stays up this long has not taken it.
    EXPECT_FALSE(server().waitForExit(5s)) << server().describe();
}

TEST_F(BridgeDeviceE2eTest, AnAnnouncedReceiverIsAskedItsModelThenStreamsAndBandAndIsRegistered)
{
    ASSERT_NO_FATAL_FAILURE(startWithReceiver());
    ASSERT_TRUE(pumpUntil([&] { return !registry.received().empty(); }, 10s))
        << "no registry line\n" << server().describe();
    const QStringList unasked = registryLines();
    ASSERT_EQ(unasked.size(), 1) << unasked.join(QLatin1Char('|')).toStdString();
    quint16 port = 0;
    EXPECT_TRUE(isAddedLine(unasked[0], &port)) << unasked[0].toStdString();

    // The model first; then, once it is known, the meter stream and the band.
    const QStringList asked = sim->textsTo(kReceiver);
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked[0], "* GET MODEL_NAME *");
    ASSERT_TRUE(receiverGot(QStringLiteral("* GET BANDLIMITS *"))) << sim->textsTo(kReceiver).join('|').toStdString();
    const QStringList texts = sim->textsTo(kReceiver);
    const int meter = texts.indexOf(QStringLiteral("* METER 1 ALL 10 *"));
    const int band = texts.indexOf(QStringLiteral("* GET FREQ_BAND *"));
    const int limits = texts.indexOf(QStringLiteral("* GET BANDLIMITS *"));
    EXPECT_GT(meter, texts.lastIndexOf(QStringLiteral("* GET MODEL_NAME *"))) << texts.join('|').toStdString();
    EXPECT_GT(band, meter) << texts.join('|').toStdString();
    EXPECT_GT(limits, band) << texts.join('|').toStdString();
    EXPECT_EQ(sim->faultCount(), 0);

    // Asked, the registry server repeats the same line, once.
    const size_t before = registry.received().size();
    ASSERT_TRUE(registry.sendTo("GET ALL", QHostAddress(QHostAddress::LocalHost), kRegistryPort));
    ASSERT_TRUE(pumpUntil([&] { return registry.received().size() > before; }, 10s));
    // A second request settles that the first got one line only.
    ASSERT_TRUE(registry.sendTo("GET ALL", QHostAddress(QHostAddress::LocalHost), kRegistryPort));
    ASSERT_TRUE(pumpUntil([&] { return registry.received().size() > before + 1; }, 10s));
    EXPECT_EQ(registryLines(before), (QStringList{unasked[0], unasked[0]}));
}

TEST_F(BridgeDeviceE2eTest, AControllerGetsAndSetsTheReceiversProperties)
{
    ASSERT_NO_FATAL_FAILURE(startWithConnectedController());

    // A GET goes to the receiver as text and its REPORT comes back as the value.
    int from = controller.mark();
    ASSERT_EQ(controller.command("get 0 " + kReceiverCid + " 0x2000104"), "ok");
    ASSERT_TRUE(receiverGot(QStringLiteral("* GET 1 MUTE *")));
    int line = reported(QStringLiteral("getok"), kMute, from);
    ASSERT_GE(line, 0) << controller.tail();
    EXPECT_EQ(gotValue(line), "01");

    // The meter rate is the bridge's own: answered without the receiver.
    const int textsBefore = sim->textsTo(kReceiver).size();
    from = controller.mark();
    ASSERT_EQ(controller.command("get 0 " + kReceiverCid + " 0x2010020"), "ok");
    line = reported(QStringLiteral("getok"), kMeterRate2, from);
    ASSERT_GE(line, 0) << controller.tail();
    EXPECT_EQ(gotValue(line), "0000012c");

    // Sets within limits become texts; others fail with 5 and send nothing.
    // Each failing set after a good one also shows the good one did not fail:
    // the bridge answers one session's requests in order.
    struct Row
    {
        quint32 address;
        const char *value;
        const char *text; // nullptr: refused with 5
    };
    const Row rows[] = {
        {kAudioGain, "f4", "* SET 1 AUDIO_GAIN 12 *"},
        {kAudioGain, "03", nullptr},
        {kFrequency, "0007ef40", "* SET 1 FREQUENCY 520000 *"},
        {kFrequency, "0007ef4a", nullptr},
        {kFrequency, "000927c0", nullptr},
        {kRestart, "00", nullptr},
    };
    int sent = sim->textsTo(kReceiver).size() - textsBefore;
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("set 0x%1 %2").arg(row.address, 0, 16).arg(row.value).toStdString());
        from = controller.mark();
        ASSERT_EQ(controller.command(QStringLiteral("set 0 %1 0x%2 %3")
                                         .arg(kReceiverCid)
                                         .arg(row.address, 0, 16)
                                         .arg(row.value)),
                  "ok");
        if (row.text) {
            ASSERT_TRUE(receiverGot(QString::fromLatin1(row.text)));
            ++sent;
            continue;
        }
        line = reported(QStringLiteral("setfail"), row.address, from);
        ASSERT_GE(line, 0) << controller.tail();
        EXPECT_EQ(controller.observations().at(line).split(' ').value(4), "5");
        EXPECT_EQ(controller.waitForPrefix(QStringLiteral("setfail "), 0ms, from), line)
            << "a good set failed\n" << controller.tail();
    }
    EXPECT_EQ(sim->textsTo(kReceiver).size() - textsBefore, sent) << sim->textsTo(kReceiver).join('|').toStdString();
    EXPECT_EQ(sim->countTo(kReceiver, PROT_DOWNLOAD), 0);

    // A restart is the reboot frame alone.
    const int textsBeforeRestart = sim->textsTo(kReceiver).size();
    from = controller.mark();
    ASSERT_EQ(controller.command("set 0 " + kReceiverCid + " 0x1000020 01"), "ok");
    ASSERT_TRUE(pumpUntil([&] { return sim->countTo(kReceiver, PROT_DOWNLOAD) == 1; }, 10s))
        << server().describe();
    // Settled by a later get's answer.
    ASSERT_EQ(controller.command("get 0 " + kReceiverCid + " 0x2010020"), "ok");
    ASSERT_GE(reported(QStringLiteral("getok"), kMeterRate2, from), 0) << controller.tail();
    EXPECT_EQ(sim->textsTo(kReceiver).size(), textsBeforeRestart) << sim->textsTo(kReceiver).join('|').toStdString();
    EXPECT_EQ(controller.waitForPrefix(QStringLiteral("setfail "), 0ms, from), -1) << controller.tail();
    EXPECT_EQ(sim->countTo(kReceiver, PROT_DOWNLOAD), 1);
    EXPECT_EQ(sim->faultCount(), 0);
    EXPECT_TRUE(controller.quit()) << controller.tail();
}

TEST_F(BridgeDeviceE2eTest, UpdateSubscriptionsShareOneStreamAndCarryTheReceiversChanges)
{
    ASSERT_NO_FATAL_FAILURE(startWithConnectedController());

    // Three properties of channel 1, one update stream.
    int from = controller.mark();
    for (const quint32 address : {kMute, kAudioGain, kFrequency}) {
        ASSERT_EQ(controller.command(QStringLiteral("subscribe 0 %1 0x%2").arg(kReceiverCid).arg(address, 0, 16)),
                  "ok");
        ASSERT_GE(reported(QStringLiteral("subok"), address, from), 0) << controller.tail();
    }
    ASSERT_TRUE(receiverGot(QStringLiteral("* UPDATE 1 ADD *")));
    EXPECT_EQ(sim->textsTo(kReceiver).count(QStringLiteral("* UPDATE 1 ADD *")), 1);
    EXPECT_EQ(controller.waitForPrefix(QStringLiteral("subreject "), 0ms, from), -1) << controller.tail();

    // A note becomes an event and is acknowledged.
    from = controller.mark();
    ASSERT_TRUE(sim->sendText(kReceiver, QStringLiteral("* NOTE 17 1 MUTE OFF *")));
    ASSERT_GE(controller.waitForPrefix("event 0 " + kReceiverCid + " 0x2000104 00 ", 10s, from), 0)
        << controller.tail();
    EXPECT_TRUE(receiverGot(QStringLiteral("* NOTED 17 *")));

    // An echoed set is an event, and the set itself is not answered.
    from = controller.mark();
    ASSERT_EQ(controller.command("set 0 " + kReceiverCid + " 0x2000104 01"), "ok");
    ASSERT_TRUE(receiverGot(QStringLiteral("* SET 1 MUTE ON *")))
        << sim->textsTo(kReceiver).join(QLatin1Char('|')).toStdString();
    ASSERT_GE(controller.waitForPrefix("event 0 " + kReceiverCid + " 0x2000104 01 ", 10s, from), 0)
        << controller.tail();

    // So is a report nobody asked for.
    ASSERT_TRUE(sim->sendText(kReceiver, QStringLiteral("* REPORT 1 FREQUENCY 530000 *")));
    ASSERT_GE(controller.waitForPrefix("event 0 " + kReceiverCid + " 0x2000804 00081650 ", 10s, from), 0)
        << controller.tail();
    EXPECT_EQ(controller.waitForPrefix(QStringLiteral("setfail "), 0ms, from), -1) << controller.tail();

    // The stream ends with the last subscription.
    for (const quint32 address : {kMute, kAudioGain}) {
        ASSERT_EQ(
            controller.command(QStringLiteral("unsubscribe 0 %1 0x%2").arg(kReceiverCid).arg(address, 0, 16)),
            "ok");
    }
    // Settled by a later get's answer: the stream still runs.
    from = controller.mark();
    ASSERT_EQ(controller.command("get 0 " + kReceiverCid + " 0x2010020"), "ok");
    ASSERT_GE(reported(QStringLiteral("getok"), kMeterRate2, from), 0) << controller.tail();
    EXPECT_FALSE(sim->textsTo(kReceiver).contains(QStringLiteral("* UPDATE 1 DELETE *")));
    ASSERT_EQ(controller.command(QStringLiteral("unsubscribe 0 %1 0x%2").arg(kReceiverCid).arg(kFrequency, 0, 16)),
              "ok");
    EXPECT_TRUE(receiverGot(QStringLiteral("* UPDATE 1 DELETE *")));
    EXPECT_EQ(sim->faultCount(), 0);
    EXPECT_TRUE(controller.quit()) << controller.tail();
}

} // namespace
} // namespace e2e
