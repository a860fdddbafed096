#pragma once

#include "E2eTest.h"

#include "e2e/support/ControllerProcess.h"
#include "e2e/support/DatagramSocket.h"
#include "e2e/support/EventPump.h"
#include "e2e/support/ReceiverSim.h"
#include "e2e/support/VethPair.h"

#include <QRegularExpression>

#include <memory>
#include <vector>

namespace e2e {

inline const QString kRetrying = QStringLiteral(">>>     PROXY: [ERROR] ACN failed to start. Retrying ...");
inline const QString kGivesUp = QStringLiteral(">>>     PROXY: [FATAL ERROR] Unable to start ACN");
inline constexpr quint16 kRegistryPort = 2204;
inline const QByteArray kLinkInfo = QByteArray::fromHex("00000000153c4d5e00000001000810 6e0001000115 3c4d5e");
inline const QByteArray kDeviceList = QByteArray::fromHex("00000000153c4d5e000000000004d53f02000000");
inline constexpr quint32 kOtherBridge = 0x15000001;
inline const QString kOtherInstance =
    QStringLiteral(">>>     PROXY: Terminating application because another instance is running");

// Mode 6 in a namespace with only the loopback interface: the bridge has no
// adapter to run the stack on, so its bring-up fails twice; the core runs on
// without it until its watchdog ends it.
class BridgeAgentE2eTest : public E2eTest
{
protected:
    static QVariantMap settings(int watchdogMs)
    {
        // Vendor id 0 keeps the USB agent quiet.
        return {{QStringLiteral("Ravlo Network Timeout"), watchdogMs}, {QStringLiteral("USB vendor id"), 0}};
    }

    // v0 (00:1a:2b:3c:4d:5e, 10.99.0.1/24, multicast on) in the server's
    // namespace, its peer v1 (10.99.0.2/24) in a second one, lan; the server
    // on v0 with arguments (with "-d": the start is seen by its debug line)
    // and the settings in extra on top of the bridge's own.
    void startOnAdapter(const QStringList &arguments, const QVariantMap &extra = {})
    {
        lan = std::make_unique<NetNamespace>();
        ASSERT_TRUE(lan->isValid()) << lan->error().toStdString();
        QString error;
        ASSERT_TRUE(wireVethPair(serverNamespace(), *lan, kPrompt, &error)) << error.toStdString();
        QVariantMap values = settings(-1);
        values.insert(QStringLiteral("Network adapter"), QStringLiteral("v0"));
        for (auto setting = extra.cbegin(); setting != extra.cend(); ++setting)
            values.insert(setting.key(), setting.value());
        ASSERT_NO_FATAL_FAILURE(startServer(arguments, values));
        ASSERT_TRUE(server().waitForErrorLine(QStringLiteral(">>>     PROXY: Component Device Started!"), 1, 10s))
            << server().describe();
    }

    // The bridge's frames of this content that the core received.
    std::vector<TraceEntry> bridgeFrames(const QByteArray &frame)
    {
        std::vector<TraceEntry> found;
        for (const TraceEntry &entry : trace().entries()) {
            if (entry.direction == TraceEntry::Direction::In && entry.frame == frame)
                found.push_back(entry);
        }
        return found;
    }

    // After a stop with VESK_REPORT_THREADS=1: the server ended by itself
    // with 0, the bridge was taken down once, no thread outlived it, and the
    // ports from 2200 to lastPort are free again.
    void expectTakenDownCleanly(quint16 lastPort)
    {
        EXPECT_TRUE(server().exitedNormally());
        EXPECT_EQ(server().exitCode(), 0) << server().describe();
        EXPECT_EQ(server().countErrorLines(QStringLiteral(">>>     PROXY: VeskAgentProxy::TerminateProxy")), 1)
            << server().describe();
        EXPECT_EQ(server().countErrorLines(QStringLiteral("threads at exit: 1")), 1)
            << "a thread outlived the server\n" << server().describe();
        for (quint16 port = kLocalPort; port <= lastPort; ++port) {
            DatagramSocket socket;
            EXPECT_TRUE(socket.bind(serverNamespace(), QHostAddress(QHostAddress::LocalHost), port)) << port;
        }
    }

    // Link information leaves on ticks 3, 8, 13, ...: the n-th on tick 5n - 2.
    bool waitForTick(std::size_t tick)
    {
        return pumpUntil([&] { return bridgeFrames(kLinkInfo).size() >= (tick + 2) / 5 + 1; }, 20s);
    }

    std::unique_ptr<NetNamespace> lan;
};

// One RX9A on the core's USB link, bridged as a component of its own; the
// registry client (the test, on 2205) hears of it, and a controller in the
// server's namespace that is told where it is drives it.
class BridgeDeviceE2eTest : public BridgeAgentE2eTest
{
protected:
    static constexpr quint32 kReceiver = 0x02123456;
    static constexpr quint16 kRegistryClientPort = 2205;
    inline static const QString kReceiverCid = QStringLiteral("04123456-0000-11DD-A000-02A7F1CCCCCC");
    inline static const QString kReceiverDcid = QStringLiteral("CCB8DB5C-E139-11DF-8A4C-0015C5F3F612");
    inline static const QString kControllerCid = QStringLiteral("C0000000-0000-4000-8000-0000000000C0");
    // Channel 1's properties and the receiver's own.
    static constexpr quint32 kMute = 0x02000104;
    static constexpr quint32 kAudioGain = 0x02000102;
    static constexpr quint32 kFrequency = 0x02000804;
    static constexpr quint32 kMeterRate2 = 0x02010020;
    static constexpr quint32 kRestart = 0x01000020;

    // The bridge on v0, the registry client bound, then the receiver on the
    // USB link announced every second.
    void startWithReceiver()
    {
        ASSERT_NO_FATAL_FAILURE(startOnAdapter({QStringLiteral("6"), QStringLiteral("-d")}));
        ASSERT_TRUE(registry.bind(serverNamespace(), QHostAddress(QHostAddress::LocalHost), kRegistryClientPort))
            << registry.errorString().toStdString();
        const QHostAddress local(QHostAddress::LocalHost);
        sim = std::make_unique<ReceiverSim>(QVector<ReceiverSim::Receiver>{ReceiverSim::rx9a(kReceiver)}, local,
                                            kUsbPort);
        ASSERT_TRUE(sim->bind(serverNamespace(), local, 0)) << sim->errorString().toStdString();
        sim->start(1s);
    }

    // The registry lines that came so far, from index from on.
    QStringList registryLines(size_t from = 0) const
    {
        QStringList lines;
        for (size_t i = from; i < registry.received().size(); ++i)
            lines << QString::fromLatin1(registry.received()[i].data);
        return lines;
    }

    // The line announcing the receiver; the bridge's SDT port goes to port.
    static bool isAddedLine(const QString &line, quint16 *port = nullptr)
    {
        static const QRegularExpression added(
            QRegularExpression::anchoredPattern(QStringLiteral("\\(device=ADDED\\),\\(cid=") + kReceiverCid +
                                                QStringLiteral("\\),\\(dcid=") + kReceiverDcid +
                                                QStringLiteral("\\),\\(model-name=Telvar : RX RACK\\),"
                                                               "\\(name=Telvar : RX RACK\\),"
                                                               "\\(ip-addr=10\\.99\\.0\\.1:([0-9]+)\\)\n")));
        const QRegularExpressionMatch match = added.match(line);
        if (!match.hasMatch())
            return false;
        const uint value = match.captured(1).toUInt();
        if (value == 0 || value > 65535)
            return false;
        if (port)
            *port = quint16(value);
        return true;
    }

    // C in the server's namespace on v0, told of the receiver at the
    // bridge's SDT port and connected to it, with the sizes of what it reads.
    void connectController(quint16 sdtPort) { connectNode(controller, kControllerCid, sdtPort); }

    // A controller node of the given CID, set up and connected as C is.
    void connectNode(ControllerProcess &node, const QString &cid, quint16 sdtPort)
    {
        ASSERT_NO_FATAL_FAILURE(prepareNode(node, cid, sdtPort));
        // Discovery hands the entry to the component on a worker of its own.
        ASSERT_TRUE(pumpUntil([&] { return node.command("connect 0 " + kReceiverCid) == "ok"; }, 10s))
            << node.tail();
        ASSERT_GE(node.waitFor("connected 0 " + kReceiverCid, 10s), 0) << node.tail();
    }

    // A controller node of the given CID in the server's namespace, set up
    // as C is and told of the receiver at the bridge's SDT port, not yet
    // connected.
    void prepareNode(ControllerProcess &node, const QString &cid, quint16 sdtPort)
    {
        ASSERT_TRUE(node.start(serverNamespace(), QStringLiteral(ACN_NODE_PATH)))
            << node.errorString().toStdString();
        ASSERT_EQ(node.command(QStringLiteral("stack 10.99.0.1")), "ok") << node.tail();
        ASSERT_EQ(node.command("start 0 " + cid), "ok") << node.tail();
        ASSERT_EQ(node.command(QStringLiteral("timed")), "ok") << node.tail();
        for (const auto &[address, octets] : {std::pair<quint32, int>{kMute, 1}, {kAudioGain, 1}, {kFrequency, 4},
                                              {kMeterRate2, 4}, {kRestart, 1}})
            ASSERT_EQ(node.command(QStringLiteral("size 0x%1 %2").arg(address, 0, 16).arg(octets)), "ok")
                << node.tail();
        // Never announced: only the bridge itself can be found.
        for (const ControllerProcess::Component &found : node.components())
            EXPECT_NE(found.cid, kReceiverCid) << "the receiver was announced";
        ASSERT_TRUE(node.command(QStringLiteral("add %1 10.99.0.1:%2 %3")
                                           .arg(kReceiverCid)
                                           .arg(sdtPort)
                                           .arg(kReceiverDcid))
                        .startsWith(QLatin1String("ok")))
            << node.tail();
    }

    // The receiver bridged and registered, and C connected to it.
    void startWithConnectedController()
    {
        ASSERT_NO_FATAL_FAILURE(startWithReceiver());
        ASSERT_TRUE(pumpUntil([&] { return !registry.received().empty(); }, 10s))
            << "no registry line\n" << server().describe();
        ASSERT_TRUE(isAddedLine(registryLines().value(0), &sdtPort)) << registryLines().value(0).toStdString();
        ASSERT_TRUE(receiverGot(QStringLiteral("* GET BANDLIMITS *")));
        ASSERT_NO_FATAL_FAILURE(connectController(sdtPort));
    }

    // The index of C's first line from from on starting with what (then
    // "<CID> <address>"), -1 after the bound.
    int reported(const QString &what, quint32 address, int from, std::chrono::milliseconds timeout = 10s)
    {
        return controller.waitForPrefix(
            QStringLiteral("%1 0 %2 0x%3").arg(what, kReceiverCid).arg(address, 0, 16), timeout, from);
    }
    // The value of a getok line.
    QString gotValue(int index) const { return controller.observations().at(index).split(' ').value(4); }

    bool receiverGot(const QString &text)
    {
        return pumpUntil([&] { return sim->textsTo(kReceiver).contains(text); }, 10s);
    }

    DatagramSocket registry;
    std::unique_ptr<ReceiverSim> sim;
    ControllerProcess controller;
    // The bridge's SDT port, from the receiver's registry line.
    quint16 sdtPort = 0;
};

} // namespace e2e
