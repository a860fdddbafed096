#include "server/VeskDaemon.h"

#include "VeskMessage/ClientManager.h"
#include "VeskMessage/VeskHeader.h"
#include "common/FakeLink.h"
#include "common/MessageCapture.h"
#include "common/RouterRig.h"
#include "common/TestSupport.h"
#include "common/VeskFrames.h"
#include "server/Watchdog.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using testsupport::command;
using testsupport::describe;
using testsupport::FakeLink;
using testsupport::frame;
using testsupport::hex;
using testsupport::kClientPort;
using testsupport::kLoopback;
using testsupport::kNetworkPort;
using testsupport::kPeer;
using testsupport::linkInfo;
using testsupport::MessageCapture;
using testsupport::toHex;

namespace {

QByteArray ascii(quint32 src, quint32 dest, const char *text = "* GET NAME *")
{
    return frame(src, dest, PROT_ASCII, QByteArray(text));
}

QByteArray withBadChecksum(QByteArray bytes)
{
    bytes[15] = char(bytes[15] ^ 0x5A);
    return bytes;
}

// ---- the rig: a router over fake links with a fresh table -----------------

// A fake that also writes its stopTracking calls and its end into a shared
// event log, so the order of shutdown steps can be read back.
class RecordingLink : public FakeLink
{
public:
    RecordingLink(const char *objectName, const QString &tag, bool loopback, QStringList &events)
        : FakeLink(objectName, loopback), m_tag(tag), m_events(events)
    {
        connect(this, &QObject::destroyed, [&events, tag] { events << tag + ".destroyed"; });
    }

    void stopTracking() override
    {
        m_events << m_tag + ".stopTracking";
        FakeLink::stopTracking();
    }

private:
    QString m_tag;
    QStringList &m_events;
};

// Every hook and every link writes into events.
struct Rig : testsupport::RouterRig
{
    explicit Rig(int mode = 5, int watchdogPeriodMs = -1)
    {
        Setup setup;
        setup.mode = mode;
        setup.watchdogPeriodMs = watchdogPeriodMs;
        setup.hooks.tickNow = [this] { events << "tickNow"; };
        setup.hooks.stopMaintenance = [this] { events << "stopMaintenance"; };
        setup.hooks.endUsbAgent = [this] { events << "endUsbAgent"; };
        setup.hooks.endBridgeAgent = [this] { events << "endBridgeAgent"; };
        setup.hooks.quit = [this] {
            ++quitCalls;
            events << "quit";
        };
        setup.hooks.bridgeLinkPort = [this] { return bridgePort; };
        setup.makeLink = [this](const LinkRole &role) {
            return new RecordingLink(role.objectName, QString::fromLatin1(role.shortName),
                                     role.loopback, events);
        };
        build(std::move(setup));
    }

    ~Rig() { destroyRouter(); }

    QString nameOf(const VeskLink *link) const
    {
        return link ? link->objectName() : QStringLiteral("(none)");
    }

    QStringList events;
    int quitCalls = 0;
    // The bridge speaks from the port every loopback datagram of the rig
    // comes from.
    quint16 bridgePort = kClientPort;
};

QStringList linesStartingWith(const QStringList &lines, const QString &prefix)
{
    QStringList out;
    for (const QString &line : lines)
        if (line.startsWith(prefix))
            out << line;
    return out;
}

class RouterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { testsupport::ensureCoreApplication(); }
};

// ---- filtering: steps 1 to 6 ----------------------------------------------

TEST_F(RouterTest, DroppedDatagramsLeaveNoTraceNoRouteAndNoMessage)
{
    constexpr quint32 kSrc = 0x30;
    constexpr quint32 kListed = 0x77;
    // A link-information frame: had it been routed it would give kListed a
    // route and a table entry, which makes a silent drop visible.
    const QByteArray announce = linkInfo(kSrc, {kSrc, kListed});
    // A valid frame with nothing after the header: a message made for it
    // would print "No Payload!".
    const QByteArray headerOnly = frame(kSrc, 0x1234, PROT_ASCII, QByteArray());

    struct Case
    {
        const char *name;
        std::function<void(Rig &)> setup;
        std::function<void(Rig &)> send;
        // Name of the link kSrc is routed through afterwards (null: none).
        const char *srcRouteAfter;
    };
    const Case cases[] = {
        {"shutting down", [](Rig &r) { r.router->shutdown(); },
         [&](Rig &r) { r.deliver(r.local, announce); }, nullptr},
        {"network sender outside the subnet",
         [](Rig &r) { r.network->setAcceptedSubnet(QHostAddress("192.168.1.0"), 24); },
         [&](Rig &r) { r.network->receive(announce, QHostAddress("10.0.0.5"), 4000); }, nullptr},
        {"127.0.0.1 from the network port on the local link", [](Rig &) {},
         [&](Rig &r) { r.local->receive(announce, kLoopback, kNetworkPort); }, nullptr},
        {"127.0.0.1 from the network port on the network link", [](Rig &) {},
         [&](Rig &r) { r.network->receive(announce, kLoopback, kNetworkPort); }, nullptr},
        {"srcid 0", [](Rig &) {}, [&](Rig &r) { r.deliver(r.local, linkInfo(0, {kListed})); },
         nullptr},
        {"srcid ffffffff", [](Rig &) {},
         [&](Rig &r) { r.deliver(r.local, linkInfo(0xFFFFFFFFu, {kListed})); }, nullptr},
        {"route conflict for a device id", [&](Rig &r) { r.deliver(r.usb, ascii(kSrc, 0x1234)); },
         [&](Rig &r) { r.deliver(r.network, announce); }, nullptr},
        {"local id coming back from the network port",
         [&](Rig &r) {
             r.table.addLocalClient(kSrc);
             r.deliver(r.local, ascii(kSrc, 0x1234));
         },
         [&](Rig &r) { r.network->receive(announce, kPeer, kNetworkPort); }, VeskLink::kLocalName},
        {"unrouted local id coming back from the network port",
         [&](Rig &r) { r.table.addLocalClient(kSrc); },
         [&](Rig &r) { r.network->receive(announce, kPeer, kNetworkPort); }, nullptr},
        {"header-only frame, route conflict for a device id",
         [&](Rig &r) { r.deliver(r.usb, ascii(kSrc, 0x1234)); },
         [&](Rig &r) { r.deliver(r.network, headerOnly); }, nullptr},
        {"header-only frame of a local id coming back from the network port",
         [&](Rig &r) {
             r.table.addLocalClient(kSrc);
             r.deliver(r.local, ascii(kSrc, 0x1234));
         },
         [&](Rig &r) { r.network->receive(headerOnly, kPeer, kNetworkPort); },
         VeskLink::kLocalName},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture capture;
        Rig rig;
        rig.primeLoopbackLinks();
        c.setup(rig);
        rig.trace.clear();
        rig.clearSent();
        capture.clear();
        const QList<quint32> tableBefore = rig.table.getClientList();

        c.send(rig);

        EXPECT_TRUE(rig.trace.entries().isEmpty()) << "a dropped datagram is not traced";
        EXPECT_EQ(rig.totalSent(), 0) << "nothing is sent for a dropped datagram";
        EXPECT_TRUE(capture.allLines().isEmpty()) << "no diagnostic for a dropped datagram: "
                                                  << capture.allLines().join("|").toStdString();
        EXPECT_EQ(rig.router->routeOf(kListed), nullptr) << "listed id got a route";
        EXPECT_EQ(rig.table.getClientList(), tableBefore) << "the table changed";
        EXPECT_EQ(rig.nameOf(rig.router->routeOf(kSrc)).toStdString(),
                  c.srcRouteAfter ? c.srcRouteAfter : "(none)");
        EXPECT_EQ(rig.router->routeOf(0), nullptr);
        EXPECT_EQ(rig.router->routeOf(0xFFFFFFFFu), nullptr);
    }
}

TEST_F(RouterTest, DeviceHeardOnSecondLinkLosesItsRouteThenLearnsTheNewOne)
{
    Rig rig;
    constexpr quint32 kDevice = 0x1001;
    const QByteArray first = ascii(kDevice, 0x99, "first");
    const QByteArray second = ascii(kDevice, 0x99, "second");
    const QByteArray third = ascii(kDevice, 0x99, "third");

    rig.deliver(rig.usb, first);
    ASSERT_EQ(rig.router->routeOf(kDevice), rig.usb);

    rig.deliver(rig.network, second);
    EXPECT_EQ(rig.router->routeOf(kDevice), nullptr) << "the conflicting frame removes the route";

    rig.deliver(rig.network, third);
    EXPECT_EQ(rig.router->routeOf(kDevice), rig.network) << "the next frame learns the new link";

    EXPECT_EQ(rig.trace.incoming(), (QList<QByteArray>{first, third}))
        << "the conflicting frame itself is dropped";
}

TEST_F(RouterTest, LocalIdKeepsItsRouteWhenHeardElsewhere)
{
    Rig rig;
    constexpr quint32 kLocalId = 0x500;
    rig.table.addLocalClient(kLocalId);
    rig.deliver(rig.local, ascii(kLocalId, 0x99));
    ASSERT_EQ(rig.router->routeOf(kLocalId), rig.local);
    rig.trace.clear();

    // Our own client's frame, forwarded back to us by another server.
    rig.network->receive(ascii(kLocalId, 0x99), kPeer, kNetworkPort);
    EXPECT_EQ(rig.router->routeOf(kLocalId), rig.local);
    EXPECT_TRUE(rig.trace.entries().isEmpty());

    // From any other port it is routed, and the route still does not move.
    const QByteArray viaUsb = ascii(kLocalId, 0x99, "via usb");
    rig.deliver(rig.usb, viaUsb);
    EXPECT_EQ(rig.router->routeOf(kLocalId), rig.local);
    EXPECT_EQ(rig.trace.incoming(), QList<QByteArray>{viaUsb});
}

TEST_F(RouterTest, NoOtherLinkTakesOverARecentlyLocalClient)
{
    constexpr quint32 kClient = 0x500;
    constexpr quint32 kForger = 0x666;
    constexpr quint32 kDevice = 0x700;
    constexpr quint16 kLanPort = 40000;

    struct Case
    {
        const char *name;
        std::function<void(Rig &)> forge;
    };
    const Case cases[] = {
        {"its frame from a LAN host",
         [](Rig &r) { r.network->receive(ascii(kClient, kDevice), kPeer, kLanPort); }},
        {"its frame from another server's network port",
         [](Rig &r) { r.network->receive(ascii(kClient, kDevice), kPeer, kNetworkPort); }},
        {"its frame on the USB link", [](Rig &r) { r.deliver(r.usb, ascii(kClient, kDevice)); }},
        {"link information from a LAN host listing it",
         [](Rig &r) {
             r.network->receive(linkInfo(kForger, {kForger, kClient}), kPeer, kLanPort);
         }},
        {"link information on the USB link listing it",
         [](Rig &r) {
             r.deliver(r.usb, linkInfo(kForger, {kForger, kClient}));
         }},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture capture;
        Rig rig;
        rig.connectTable();
        rig.primeLoopbackLinks();
        rig.deliver(rig.local, linkInfo(kClient, {kClient}));
        rig.deliver(rig.network, linkInfo(kDevice, {kDevice}));
        // The client falls silent long enough to lose its entry and route.
        rig.clock.advance(6s);
        rig.deliver(rig.network, linkInfo(kDevice, {kDevice}));
        rig.table.cullOldClients();
        ASSERT_EQ(rig.router->routeOf(kClient), nullptr);
        ASSERT_TRUE(rig.table.isLocal(kClient));

        c.forge(rig);

        EXPECT_EQ(rig.router->routeOf(kClient), nullptr) << "a route through another link";
        EXPECT_FALSE(rig.table.getClientList(RemoteClients).contains(kClient))
            << "a network entry for the local client";

        // It speaks again, and what the device sends it reaches it.
        rig.deliver(rig.local, ascii(kClient, kDevice, "back"));
        EXPECT_EQ(rig.router->routeOf(kClient), rig.local);
        rig.clearSent();
        const QByteArray reply = ascii(kDevice, kClient, "reply");
        rig.deliver(rig.network, reply);
        ASSERT_EQ(rig.local->sent().size(), 1) << describe(rig.local->sent());
        EXPECT_EQ(rig.local->sent()[0].datagram, reply);
        EXPECT_TRUE(rig.network->sent().isEmpty()) << describe(rig.network->sent());
        EXPECT_TRUE(rig.usb->sent().isEmpty()) << describe(rig.usb->sent());
    }
}

TEST_F(RouterTest, LocalClientHeardOnItsLinkTakesItsRouteBack)
{
    Rig rig;
    rig.primeLoopbackLinks();
    constexpr quint32 kClient = 0x500;
    // Heard through the USB link before it ever announced itself here.
    rig.deliver(rig.usb, ascii(kClient, 0x99));
    ASSERT_EQ(rig.router->routeOf(kClient), rig.usb);

    rig.table.addLocalClient(kClient);
    const QByteArray own = ascii(kClient, 0x99, "own");
    rig.deliver(rig.proxy, own);

    EXPECT_EQ(rig.router->routeOf(kClient), rig.proxy);
    EXPECT_EQ(rig.trace.incoming().last(), own) << "the frame itself is handled";

    // Between the two links for local programs it does not move.
    const QByteArray viaLocal = ascii(kClient, 0x99, "via local");
    rig.deliver(rig.local, viaLocal);
    EXPECT_EQ(rig.router->routeOf(kClient), rig.proxy);
    EXPECT_EQ(rig.trace.incoming().last(), viaLocal);
}

// ---- forwarding -------------------------------------------------------------

TEST_F(RouterTest, ForwardsTheUnchangedFrameThroughTheDestinationsLink)
{
    MessageCapture capture;
    Rig rig;
    rig.primeLoopbackLinks();
    constexpr quint32 kLocalId = 0x500;
    constexpr quint32 kUsbDevice = 0x600;
    constexpr quint32 kRemoteDevice = 0x700;

    rig.deliver(rig.local, linkInfo(kLocalId, {kLocalId}));
    rig.deliver(rig.usb, linkInfo(kUsbDevice, {kUsbDevice}));
    rig.deliver(rig.network, linkInfo(kRemoteDevice, {kRemoteDevice}));
    rig.clearSent();

    struct Case
    {
        const char *name;
        FakeLink *from;
        QByteArray datagram;
        FakeLink *expectedLink;
        QHostAddress expectedHost;
    };
    const Case cases[] = {
        {"local client to USB device", rig.local, ascii(kLocalId, kUsbDevice), rig.usb, kLoopback},
        {"local client to network device", rig.local, ascii(kLocalId, kRemoteDevice, "x"),
         rig.network, kPeer},
        {"network device to local client", rig.network, frame(kRemoteDevice, kLocalId, 7, "abc"),
         rig.local, QHostAddress()},
        {"USB device to network device", rig.usb, frame(kUsbDevice, kRemoteDevice, 99, "z"),
         rig.network, kPeer},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig.clearSent();
        rig.deliver(c.from, c.datagram);
        for (FakeLink *link : rig.allLinks()) {
            const QList<FakeLink::Sent> sent = link->sent();
            if (link != c.expectedLink) {
                EXPECT_TRUE(sent.isEmpty())
                    << link->objectName().toStdString() << " got " << describe(sent);
                continue;
            }
            ASSERT_EQ(sent.size(), 1) << describe(sent);
            EXPECT_EQ(sent[0].datagram, c.datagram);
            EXPECT_EQ(sent[0].host, c.expectedHost);
        }
    }
    EXPECT_TRUE(linesStartingWith(capture.warningLines(), "VESK:").isEmpty());
}

TEST_F(RouterTest, HeaderOnlyFramesPrintNoPayloadWhenTheyGetPastTheFilters)
{
    constexpr quint32 kClient = 0x500;
    constexpr quint32 kDevice = 0x600;
    const QByteArray headerOnly = frame(kClient, kDevice, PROT_ASCII, QByteArray());
    ASSERT_EQ(headerOnly.size(), VeskHeader::kSize);

    struct Case
    {
        const char *name;
        QByteArray datagram;
        QStringList debugLines;
        bool forwarded;
    };
    const Case cases[] = {
        {"routed", headerOnly, {"No Payload!"}, true},
        // Rejected, not dropped: traced, and the message says why.
        {"15 bytes", headerOnly.left(15), {"No Payload!", "INVALID"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.primeLoopbackLinks();
        rig.deliver(rig.usb, linkInfo(kDevice, {kDevice}));
        rig.trace.clear();
        rig.clearSent();
        MessageCapture capture;

        rig.deliver(rig.local, c.datagram);

        EXPECT_EQ(capture.debugLines(), c.debugLines);
        EXPECT_EQ(rig.trace.incoming(), QList<QByteArray>{c.datagram});
        EXPECT_EQ(rig.usb->sent().size(), c.forwarded ? 1 : 0) << describe(rig.usb->sent());
        EXPECT_EQ(rig.router->routeOf(kClient), c.forwarded ? rig.local : nullptr)
            << "only a valid frame teaches its sender's route";
    }
}

TEST_F(RouterTest, FrameForIdWithoutRouteWarnsAndSendsNothing)
{
    struct Case
    {
        quint32 dest;
        const char *warning;
    };
    const Case cases[] = {
        {0x99, "VESK: Can't route to 99. The link to reach it is unknown."},
        {0xABCDEF01u, "VESK: Can't route to abcdef01. The link to reach it is unknown."},
        // Broadcast is never learned, so it never has a route either.
        {0xFFFFFFFFu, "VESK: Can't route to ffffffff. The link to reach it is unknown."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warning);
        MessageCapture capture;
        Rig rig;
        rig.primeLoopbackLinks();
        const QByteArray datagram = ascii(0x10, c.dest);

        rig.deliver(rig.local, datagram);

        EXPECT_EQ(capture.warningLines(), QStringList{c.warning});
        EXPECT_EQ(rig.trace.incoming(), QList<QByteArray>{datagram});
        EXPECT_EQ(rig.totalSent(), 0);
    }
}

TEST_F(RouterTest, FloodOfBadDatagramsPrintsAFewLinesOfEachKindAndTheirCount)
{
    MessageCapture capture;
    Rig rig;
    constexpr int kFlood = 50;
    for (int i = 0; i < kFlood; ++i) {
        rig.deliver(rig.local, withBadChecksum(ascii(0x10, 0x99)));
        rig.deliver(rig.local, frame(0x10, 0x99, PROT_ASCII, QByteArray()));
        rig.deliver(rig.local, ascii(0x10, 0x1000 + quint32(i)));
    }
    const QStringList debug = capture.debugLines();
    EXPECT_EQ(debug.count("INVALID"), LinePacer::kBurst);
    EXPECT_EQ(debug.count("No Payload!"), LinePacer::kBurst);
    EXPECT_EQ(capture.warningLines().size(), LinePacer::kBurst)
        << capture.warningLines().join("|").toStdString();
    EXPECT_EQ(rig.trace.incoming().size(), 3 * kFlood) << "every datagram is still handled";

    // Both the header-only frames and the others have no route.
    capture.clear();
    rig.clock.advance(LinePacer::kWindow);
    const QString routeCount =
        LinePacer::summaryText("VESK: Can't route to ...", 2 * kFlood - LinePacer::kBurst);
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return capture.warningLines().contains(routeCount); }, 10s))
        << "the router's timer prints the counts once the flood is over: "
        << capture.allLines().join("|").toStdString();
    EXPECT_TRUE(capture.debugLines().contains(
        LinePacer::summaryText("INVALID", kFlood - LinePacer::kBurst)));
}

TEST_F(RouterTest, NetworkRoutedIdUnknownToTheTableReachesNoHost)
{
    MessageCapture capture;
    Rig rig;
    constexpr quint32 kUnannounced = 0x700;
    // A frame from it teaches the route but, without link information, no host.
    rig.deliver(rig.network, ascii(kUnannounced, 0x99));
    ASSERT_EQ(rig.router->routeOf(kUnannounced), rig.network);
    ASSERT_TRUE(rig.table.getHostAddress(kUnannounced).isNull());
    capture.clear();

    rig.deliver(rig.local, ascii(0x10, kUnannounced));

    // Like the real network link, the fake sends nothing to a null host.
    EXPECT_TRUE(rig.network->sent().isEmpty());
    for (FakeLink *link : rig.loopbackLinks())
        EXPECT_TRUE(link->sent().isEmpty()) << link->objectName().toStdString();
    EXPECT_TRUE(capture.warningLines().isEmpty()) << capture.warningLines().join("|").toStdString();
}

// ---- commands ---------------------------------------------------------------

TEST_F(RouterTest, CommandsAreAnsweredOnBothLoopbackLinksWhateverTheArrivalLink)
{
    const QByteArray command7 = hex("00 00 00 77 00 00 00 10 00 05 00 00 00 02 4b b8 07 00");
    const QByteArray reply7 = hex("00 00 00 10 00 00 00 77 00 05 00 00 00 02 f8 4a 07 80");

    QByteArray command7NoLength = command7;
    {
        VeskHeader header = VeskHeader::fromBytes(command7);
        header.setLength(0);
        command7NoLength.replace(0, VeskHeader::kSize, header.toByteArray());
    }

    const QByteArray command2 = hex("00 00 00 00 00 00 00 10 12 34 00 00 00 02 48 76 02 00");
    const QByteArray emptyList = hex("00 00 00 10 00 00 00 00 12 34 00 00 00 04 4b b3 02 80 00 00");

    // Three clients of which 0x50 is local: the list holds the other two,
    // ascending, little-endian.
    QByteArray listOfTwo;
    {
        const QByteArray payload = hex("02 80 02 00 20 00 00 00 30 00 00 00");
        VeskHeader header(0, 0x10, PROT_COMMAND);
        header.setTrId(0x1234);
        header.setLength(quint16(payload.size()));
        listOfTwo = header.toByteArray() + payload;
    }
    const auto threeClients = [](Rig &rig) {
        rig.table.addNetworkClient(0x30, kPeer);
        rig.table.addLocalClient(0x50);
        rig.table.addNetworkClient(0x20, kPeer);
    };

    QByteArray shortCommand = frame(0x10, 0x77, PROT_COMMAND, hex("07"));
    ASSERT_EQ(shortCommand.size(), 17);

    struct Case
    {
        const char *name;
        QByteArray request;
        std::optional<QByteArray> reply;
        std::function<void(Rig &)> setup;
        const char *debugLine;
    };
    const Case cases[] = {
        {"unknown command 7", command7, reply7, nullptr, "Encountered command with illegal ID"},
        {"length field 0", command7NoLength, reply7, nullptr,
         "Encountered command with illegal ID"},
        {"command 2, empty table", command2, emptyList, nullptr, nullptr},
        {"command 2, three clients", command2, listOfTwo, threeClients, nullptr},
        {"reply 0x8002", command(0x10, 0x77, 0x8002), std::nullopt, nullptr,
         "Encountered RSP command"},
        {"17-byte command", shortCommand, std::nullopt, nullptr, "INVALID"},
        {"command 10", command(0x10, 0x77, 10), std::nullopt, nullptr,
         "Found another instance of Proxy, Closing the Application"},
    };

    for (const Case &c : cases) {
        for (const char *arrival : {"local", "usb", "network", "proxy"}) {
            SCOPED_TRACE(std::string(c.name) + " arriving on " + arrival);
            MessageCapture capture;
            Rig rig;
            rig.primeLoopbackLinks();
            if (c.setup)
                c.setup(rig);
            rig.clearSent();
            FakeLink *from = arrival == std::string("local")   ? rig.local
                             : arrival == std::string("usb")   ? rig.usb
                             : arrival == std::string("proxy") ? rig.proxy
                                                               : rig.network;

            rig.deliver(from, c.request);

            EXPECT_EQ(rig.trace.incoming(), QList<QByteArray>{c.request});
            for (FakeLink *link : rig.allLinks()) {
                const QList<FakeLink::Sent> sent = link->sent();
                const bool answers = c.reply && (link == rig.local || link == rig.proxy);
                if (!answers) {
                    EXPECT_TRUE(sent.isEmpty())
                        << link->objectName().toStdString() << " got " << describe(sent);
                    continue;
                }
                ASSERT_EQ(sent.size(), 1) << link->objectName().toStdString() << describe(sent);
                EXPECT_EQ(toHex(sent[0].datagram), toHex(*c.reply))
                    << link->objectName().toStdString();
                EXPECT_EQ(sent[0].host, kLoopback);
            }
            if (c.debugLine) {
                EXPECT_EQ(capture.count(c.debugLine), 1)
                    << capture.allLines().join("|").toStdString();
            }
            EXPECT_EQ(rig.quitCalls, 0) << "mode 5 never ends on a command";
        }
    }
}

TEST_F(RouterTest, CommandTenEndsTheServerOnlyInModeSixFromTheProxyLink)
{
    for (int mode : {5, 6}) {
        for (const char *arrival : {"local", "usb", "network", "proxy"}) {
            const bool ends = mode == 6 && arrival == std::string("proxy");
            SCOPED_TRACE("mode " + std::to_string(mode) + ", arriving on " + arrival);
            MessageCapture capture;
            Rig rig(mode);
            rig.primeLoopbackLinks();
            int shutdownSignals = 0;
            QObject::connect(rig.router.get(), &VeskDaemon::Shutdown_APP,
                             [&] { ++shutdownSignals; });
            FakeLink *from = arrival == std::string("local")   ? rig.local
                             : arrival == std::string("usb")   ? rig.usb
                             : arrival == std::string("proxy") ? rig.proxy
                                                               : rig.network;

            rig.deliver(from, command(0x15000001, 0, 10));

            EXPECT_EQ(shutdownSignals, ends ? 1 : 0);
            EXPECT_EQ(rig.quitCalls, ends ? 1 : 0);
            EXPECT_EQ(rig.totalSent(), 0) << "command 10 is never answered";
            EXPECT_EQ(capture.count("Found another instance of Proxy, Closing the Application"), 1);
        }
    }
}

TEST_F(RouterTest, CommandTenOnTheProxyLinkIsBelievedOnlyFromTheBridgesPort)
{
    struct Case
    {
        const char *name;
        quint16 bridgePort;
        quint16 from;
        bool ends;
    };
    const Case cases[] = {
        {"from the bridge's port", kClientPort, kClientPort, true},
        {"from another local program", kClientPort, kClientPort + 1, false},
        {"before the bridge has a port", 0, kClientPort, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(6);
        rig.bridgePort = c.bridgePort;
        rig.proxy->receive(command(0x15000001, 0, 10), kLoopback, c.from);
        EXPECT_EQ(rig.quitCalls, c.ends ? 1 : 0);
        EXPECT_EQ(rig.totalSent(), 0) << "command 10 is never answered";
    }
}

TEST_F(RouterTest, CommandTenEndsModeSixWithoutAWatchdog)
{
    Rig rig(6, -1);
    EXPECT_EQ(rig.router->watchdog(), nullptr);
    rig.deliver(rig.proxy, command(0x15000001, 0, 10));
    EXPECT_EQ(rig.quitCalls, 1);
}

// ---- link information -------------------------------------------------------

TEST_F(RouterTest, LinkInformationRoutesOnlyIdsThatHaveNoRoute)
{
    Rig rig;
    // Count 3 but only two ids present.
    const QByteArray shortList = hex("ff ff ff ff 00 00 00 20 00 00 00 01 00 0c fa eb"
                                     "00 01 00 03 00 00 00 20 00 00 00 2a");
    rig.deliver(rig.network, shortList);

    const QMap<quint32, VeskLink *> routes = rig.router->routes();
    EXPECT_EQ(routes.keys(), (QList<quint32>{0x20, 0x2A}));
    EXPECT_EQ(routes.value(0x20), rig.network);
    EXPECT_EQ(routes.value(0x2A), rig.network);
    EXPECT_EQ(rig.table.getClientList(), (QList<quint32>{0x20, 0x2A}));
    EXPECT_EQ(rig.table.getHostAddress(0x2A), kPeer);

    // A list on another link: known ids keep their link, 0 and broadcast get
    // nothing, new ids learn the arrival link.
    rig.deliver(rig.usb, linkInfo(0x55, {0x2A, 0, 0xFFFFFFFFu, 0x56}));
    EXPECT_EQ(rig.router->routeOf(0x2A), rig.network);
    EXPECT_EQ(rig.router->routeOf(0x55), rig.usb);
    EXPECT_EQ(rig.router->routeOf(0x56), rig.usb);
    EXPECT_FALSE(rig.router->routes().contains(0));
    EXPECT_FALSE(rig.router->routes().contains(0xFFFFFFFFu));
    EXPECT_EQ(rig.table.getClientList(), (QList<quint32>{0x20, 0x2A, 0x56}));
    EXPECT_EQ(rig.table.getHostAddress(0x56), kLoopback) << "USB ids live at 127.0.0.1";

    // Lists on the loopback links for local programs make local clients.
    rig.deliver(rig.local, linkInfo(0x70, {0x70}));
    rig.deliver(rig.proxy, linkInfo(0x71, {0x71}));
    EXPECT_EQ(rig.router->routeOf(0x70), rig.local);
    EXPECT_EQ(rig.router->routeOf(0x71), rig.proxy);
    EXPECT_EQ(rig.table.getClientList(LocalClients), (QList<quint32>{0x70, 0x71}));
}

// ---- invalid frames ---------------------------------------------------------

TEST_F(RouterTest, InvalidFramesAreTracedAndChangeNothing)
{
    constexpr quint32 kDevice = 0x10;
    const QByteArray shortCommand = frame(kDevice, 0x77, PROT_COMMAND, hex("07"));
    const QByteArray shortLinkInfo =
        frame(kDevice, 0xFFFFFFFFu, PROT_LNKINFO, hex("00 01 00 01 00 00 00"));
    ASSERT_EQ(shortLinkInfo.size(), 23);

    struct Case
    {
        const char *name;
        QByteArray datagram;
    };
    const Case cases[] = {
        {"bad checksum, command", withBadChecksum(command(kDevice, 0x77, 2))},
        {"17-byte command", shortCommand},
        {"23-byte link information", shortLinkInfo},
        {"bad checksum, link information", withBadChecksum(linkInfo(kDevice, {kDevice, 0x66}))},
        {"bad checksum, forwarded frame", withBadChecksum(ascii(kDevice, 0x600))},
        {"shorter than a header", hex("00 00 06 00 00 00 00 10 00 00")},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture capture;
        Rig rig;
        rig.primeLoopbackLinks();
        // kDevice lives behind the USB link and is in the table; 0x600 is
        // routed so that a forwarded frame would show.
        rig.deliver(rig.usb, linkInfo(kDevice, {kDevice, 0x600}));
        const QMap<quint32, VeskLink *> routesBefore = rig.router->routes();
        const QList<quint32> tableBefore = rig.table.getClientList();
        ASSERT_EQ(routesBefore.value(kDevice), rig.usb);
        rig.trace.clear();
        rig.clearSent();
        capture.clear();

        // From the network: had it been learned it would remove kDevice's route.
        rig.deliver(rig.network, c.datagram);

        EXPECT_EQ(rig.trace.incoming(), QList<QByteArray>{c.datagram});
        EXPECT_EQ(capture.debugLines().count("INVALID"), 1)
            << capture.allLines().join("|").toStdString();
        EXPECT_EQ(rig.router->routes(), routesBefore);
        EXPECT_EQ(rig.table.getClientList(), tableBefore);
        EXPECT_EQ(rig.totalSent(), 0);
    }
}

// ---- watchdog -----------------------------------------------------------------

TEST_F(RouterTest, WatchdogWatchesTheLocalLinkInModeFiveAndTheProxyLinkInModeSix)
{
    // Qt may move a coarse timer's expiry by up to 5 % of its period, so a
    // restarted timer has at least 1900 ms left. kFresh leaves 400 ms of
    // that for this thread to be kept off the CPU, and still lies 300 ms
    // above what a timer that was not restarted can have left (kRunDown);
    // kRunDown in turn leaves 1.2 s before a run-down timer would fire.
    constexpr int kPeriod = 2000;
    constexpr int kRunDown = 1200;
    constexpr int kFresh = 1500;
    for (int mode : {5, 6}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        MessageCapture capture;
        Rig rig(mode, kPeriod);
        Watchdog *watchdog = rig.router->watchdog();
        ASSERT_NE(watchdog, nullptr);
        EXPECT_TRUE(watchdog->isActive());
        EXPECT_EQ(watchdog->interval(), kPeriod);
        FakeLink *watched = mode == 5 ? rig.local : rig.proxy;
        FakeLink *other = mode == 5 ? rig.proxy : rig.local;
        const auto runDown = [&] {
            return testsupport::waitUntil([&] { return watchdog->remainingTime() <= kRunDown; });
        };

        ASSERT_TRUE(runDown());
        int remainingWhenTraced = -1;
        rig.trace.onIncoming = [&](const QByteArray &) {
            remainingWhenTraced = watchdog->remainingTime();
        };
        rig.deliver(other, ascii(0x10, 0x99));
        ASSERT_NE(remainingWhenTraced, -1);
        EXPECT_LE(remainingWhenTraced, kRunDown) << "another link does not count as life";

        rig.deliver(watched, ascii(0x11, 0x99));
        EXPECT_GE(remainingWhenTraced, kFresh)
            << "the watchdog restarts before the router handles the datagram";

        // A datagram the router drops still counts.
        ASSERT_TRUE(runDown());
        rig.trace.onIncoming = nullptr;
        rig.deliver(watched, QByteArray(16, '\0'));
        EXPECT_EQ(rig.trace.entries().size(), 2) << "the zero-srcid datagram is not traced";
        EXPECT_GE(watchdog->remainingTime(), kFresh);
    }
}

// The stop is the watchdog's doing, not a crash: one line says so before
// the quit, naming the link and the setting that turns the watchdog off.
TEST_F(RouterTest, SilentWatchedLinkEndsTheServerWithALineThatSaysWhy)
{
    const std::pair<int, const char *> watched[] = {{5, "local"}, {6, "proxy"}};
    for (const auto &[mode, link] : watched) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        MessageCapture capture;
        Rig rig(mode, 30);
        ASSERT_NE(rig.router->watchdog(), nullptr);
        ASSERT_TRUE(testsupport::waitUntil([&] { return rig.quitCalls > 0; }, 5s))
            << "the watchdog never fired";
        const QString why = QStringLiteral("VESK: no datagram on the %1 link for 30 ms; stopping "
                                           "(\"Ravlo Network Timeout\" -1 keeps the server up)")
                                .arg(QLatin1String(link));
        EXPECT_EQ(capture.warningLines().count(why), rig.quitCalls)
            << capture.warningLines().join('|').toStdString();
    }
}

TEST_F(RouterTest, NoWatchdogForPeriodMinusOne)
{
    for (int mode : {5, 6}) {
        Rig rig(mode, -1);
        EXPECT_EQ(rig.router->watchdog(), nullptr) << "mode " << mode;
    }
}

// ---- shutdown -----------------------------------------------------------------

TEST_F(RouterTest, ShutdownRunsItsStepsInOrderOnce)
{
    for (int mode : {5, 6}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Rig rig(mode);
        rig.primeLoopbackLinks();
        int networkObserved = 0;
        QObject::connect(rig.network, &VeskLink::datagramReceived, [&] { ++networkObserved; });

        rig.router->shutdown();

        QStringList expected{"local.stopTracking", "usb.stopTracking", "proxy.stopTracking",
                             "stopMaintenance", "endUsbAgent"};
        if (mode == 6)
            expected << "endBridgeAgent";
        EXPECT_EQ(rig.events, expected);
        EXPECT_TRUE(rig.router->isShuttingDown());

        // Until the links are gone: the network link reaches no one, and
        // whatever the others deliver is dropped.
        rig.deliver(rig.network, ascii(0x20, 0x99));
        rig.deliver(rig.local, command(0x10, 0, 2));
        EXPECT_EQ(networkObserved, 0);
        EXPECT_TRUE(rig.trace.entries().isEmpty());
        EXPECT_EQ(rig.totalSent(), 0);

        // The router's own connections are cut: Shutdown_APP no longer quits.
        emit rig.router->Shutdown_APP();
        EXPECT_EQ(rig.quitCalls, 0);

        rig.router->shutdown();
        EXPECT_EQ(rig.events, expected) << "a second shutdown does nothing";

        EXPECT_NE(rig.router->links().local, nullptr) << "links go later, not at once";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const RouterLinks links = rig.router->links();
        EXPECT_EQ(links.local, nullptr);
        EXPECT_EQ(links.usb, nullptr);
        EXPECT_EQ(links.network, nullptr);
        EXPECT_EQ(links.proxy, nullptr);

        rig.events.clear();
        rig.router.reset();
        EXPECT_EQ(rig.events, QStringList{"quit"}) << "the destructor only asks to quit";
    }
}

TEST_F(RouterTest, DestructorShutsDownFirstThenQuits)
{
    Rig rig(6);
    rig.router.reset();
    const QStringList expected{"local.stopTracking",
                               "usb.stopTracking",
                               "proxy.stopTracking",
                               "stopMaintenance",
                               "endUsbAgent",
                               "endBridgeAgent",
                               "quit"};
    EXPECT_EQ(rig.events.mid(0, expected.size()), expected) << rig.events.join(",").toStdString();
    EXPECT_EQ(rig.quitCalls, 1);
}

// ---- the list of remote clients ----------------------------------------------

TEST_F(RouterTest, RemoteClientListGoesToTheLowestLocalIdOnlyWhenThereIsOne)
{
    Rig rig;
    rig.primeLoopbackLinks();
    rig.table.addNetworkClient(0x21, kPeer);
    rig.table.addNetworkClient(0x20, kPeer);

    rig.router->makeAndSendRemoteClientList();
    EXPECT_EQ(rig.totalSent(), 0) << "no local client, no list";

    rig.table.addLocalClient(0x31);
    rig.table.addLocalClient(0x30);
    rig.router->makeAndSendRemoteClientList();

    const QByteArray payload = hex("02 80 02 00 20 00 00 00 21 00 00 00");
    VeskHeader header(0, 0x30, PROT_COMMAND);
    header.setLength(quint16(payload.size()));
    const QByteArray expected = header.toByteArray() + payload;
    for (FakeLink *link : rig.allLinks()) {
        const QList<FakeLink::Sent> sent = link->sent();
        if (link != rig.local && link != rig.proxy) {
            EXPECT_TRUE(sent.isEmpty()) << link->objectName().toStdString();
            continue;
        }
        ASSERT_EQ(sent.size(), 1) << link->objectName().toStdString();
        EXPECT_EQ(toHex(sent[0].datagram), toHex(expected));
    }
}

TEST_F(RouterTest, TableChangesSendTheListAndTick)
{
    Rig rig;
    rig.connectTable();
    rig.primeLoopbackLinks();

    // No local client: the loopback links for local programs stop sending.
    rig.table.addNetworkClient(0x20, kPeer);
    EXPECT_EQ(rig.events, (QStringList{"local.stopTracking", "proxy.stopTracking", "tickNow"}));
    EXPECT_EQ(rig.totalSent(), 0);
    EXPECT_FALSE(rig.local->sendingEnabled());
    EXPECT_FALSE(rig.proxy->sendingEnabled());
    EXPECT_TRUE(rig.usb->sendingEnabled());

    // A local client speaks up and is announced: it gets the list.
    rig.events.clear();
    rig.deliver(rig.local, linkInfo(0x30, {0x30}));
    EXPECT_EQ(rig.events, QStringList{"tickNow"});
    const QList<FakeLink::Sent> sent = rig.local->sent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(VeskHeader::fromBytes(sent[0].datagram).destId(), 0x30u);
    EXPECT_EQ(sent[0].datagram.mid(VeskHeader::kSize), hex("02 80 01 00 20 00 00 00"));

    // With a local client present, a network change keeps the links tracking.
    rig.events.clear();
    rig.clearSent();
    rig.table.addNetworkClient(0x21, kPeer);
    EXPECT_EQ(rig.events, QStringList{"tickNow"});
    ASSERT_EQ(rig.local->sent().size(), 1);
    EXPECT_EQ(rig.local->sent()[0].datagram.mid(VeskHeader::kSize),
              hex("02 80 02 00 20 00 00 00 21 00 00 00"));
}

TEST_F(RouterTest, SweepOfManyClientsSendsOneListAndRunsOneTick)
{
    Rig rig;
    rig.connectTable();
    rig.primeLoopbackLinks();
    constexpr quint32 kClient = 0x30;
    QVector<quint32> announced{0x20};
    for (quint32 id = 0x1000; id < 0x1000 + 500; ++id)
        announced << id;
    rig.deliver(rig.network, linkInfo(0x20, announced));
    rig.deliver(rig.local, linkInfo(kClient, {kClient}));
    rig.clock.advance(6s);
    rig.deliver(rig.local, linkInfo(kClient, {kClient}));
    rig.events.clear();
    rig.clearSent();

    rig.table.cullOldClients();

    EXPECT_EQ(rig.events.count("tickNow"), 1);
    ASSERT_EQ(rig.local->sent().size(), 1) << "one list for the whole sweep";
    EXPECT_EQ(rig.local->sent()[0].datagram.mid(VeskHeader::kSize), hex("02 80 00 00"));
    EXPECT_EQ(rig.router->routes().keys(), QList<quint32>{kClient});
}

// ---- route map ------------------------------------------------------------------

TEST_F(RouterTest, IdsBehindOtherLinksKeepsListOrderAndSkipsUnroutedIds)
{
    Rig rig;
    rig.deliver(rig.local, linkInfo(0x10, {0x10}));
    rig.deliver(rig.usb, linkInfo(0x20, {0x20}));
    rig.deliver(rig.network, linkInfo(0x30, {0x30}));

    const QList<quint32> asked{0x30, 0x10, 0x99, 0x20};
    EXPECT_EQ(rig.router->idsBehindOtherLinks(asked, rig.network), (QList<quint32>{0x10, 0x20}));
    EXPECT_EQ(rig.router->idsBehindOtherLinks(asked, rig.local), (QList<quint32>{0x30, 0x20}));
    EXPECT_EQ(rig.router->idsBehindOtherLinks(asked, rig.proxy),
              (QList<quint32>{0x30, 0x10, 0x20}));
    EXPECT_TRUE(rig.router->idsBehindOtherLinks({}, rig.proxy).isEmpty());
}

TEST_F(RouterTest, RemovedClientsLoseTheirRoute)
{
    Rig rig;
    rig.connectTable();
    rig.deliver(rig.usb, linkInfo(0x20, {0x20, 0x21}));
    rig.deliver(rig.network, linkInfo(0x30, {0x30}));
    ASSERT_EQ(rig.router->routes().size(), 3);

    rig.router->slotClientRemoved(0x21);
    EXPECT_EQ(rig.router->routeOf(0x21), nullptr);

    // Ageing out through the table's sweep takes the route too.
    rig.clock.advance(3s);
    rig.deliver(rig.network, linkInfo(0x30, {0x30}));
    rig.clock.advance(3s);
    rig.table.cullOldClients();
    EXPECT_EQ(rig.router->routes().keys(), QList<quint32>{0x30});
}

TEST_F(RouterTest, RouteMapStopsGrowingAtTheCapWithAPacedWarning)
{
    MessageCapture capture;
    Rig rig;
    const QString warning =
        QStringLiteral("VESK: Route map is full (4096 ids); new ids are not routed.");
    const auto idsFrom = [](quint32 first, int count) {
        QVector<quint32> ids;
        for (int i = 0; i < count; ++i)
            ids << first + quint32(i);
        return ids;
    };

    rig.deliver(rig.network, linkInfo(0x100000, idsFrom(0x100001, ClientTable::kMaxIds + 10)));
    EXPECT_EQ(rig.router->routes().size(), ClientTable::kMaxIds);
    EXPECT_EQ(rig.router->routeOf(0x100000), rig.network);
    EXPECT_EQ(rig.router->routeOf(0x100001 + ClientTable::kMaxIds), nullptr);
    EXPECT_EQ(capture.count(warning), 1) << "one warning for a whole frame";

    // More new ids soon after: still capped, no further warning yet.
    rig.deliver(rig.network, linkInfo(0x100000, idsFrom(0x200000, 20)));
    const QByteArray fromNewId = ascii(0x300000, 0x100001);
    rig.deliver(rig.usb, fromNewId);
    EXPECT_EQ(rig.router->routes().size(), ClientTable::kMaxIds);
    EXPECT_EQ(rig.router->routeOf(0x300000), nullptr);
    EXPECT_EQ(capture.count(warning), 1);
    EXPECT_EQ(rig.trace.incoming().last(), fromNewId)
        << "an unrouted sender's frame is still handled";

    rig.clock.advance(VeskDaemon::kRouteFullWarningInterval);
    rig.deliver(rig.usb, ascii(0x300001, 0x100001));
    EXPECT_EQ(capture.count(warning), 2) << "the warning comes back after its pause";
    EXPECT_EQ(rig.router->routes().size(), ClientTable::kMaxIds);

    // Removing one makes room for one.
    rig.router->slotClientRemoved(0x100001);
    rig.deliver(rig.usb, ascii(0x300002, 0x100002));
    EXPECT_EQ(rig.router->routeOf(0x300002), rig.usb);
    EXPECT_EQ(rig.router->routes().size(), ClientTable::kMaxIds);
}

TEST_F(RouterTest, RoutesOfIdsWithoutATableEntryAgeOut)
{
    Rig rig;
    rig.connectTable();
    constexpr quint32 kUsbDevice = 0x600;
    constexpr quint32 kListed = 0x601;
    constexpr quint32 kUnannounced = 0x700;
    constexpr quint32 kQuietClient = 0x800;
    const QByteArray announce = linkInfo(kUsbDevice, {kUsbDevice, kListed});

    rig.deliver(rig.usb, announce);
    rig.deliver(rig.network, ascii(kUnannounced, kUsbDevice));
    rig.deliver(rig.local, ascii(kQuietClient, kUsbDevice));
    rig.clock.advance(3s);
    rig.deliver(rig.usb, announce);
    rig.deliver(rig.local, ascii(kQuietClient, kUsbDevice));
    rig.clock.advance(2100ms);

    rig.router->cullSilentRoutes();
    EXPECT_EQ(rig.router->routes().keys(), (QList<quint32>{kUsbDevice, kListed, kQuietClient}))
        << "silent for 5.1 s without an entry: gone; heard 2.1 s ago or in the table: kept";

    // Ids the table holds lose their route with their entry, not before.
    rig.clock.advance(3s);
    rig.router->cullSilentRoutes();
    EXPECT_EQ(rig.router->routes().keys(), (QList<quint32>{kUsbDevice, kListed}));
    rig.table.cullOldClients();
    EXPECT_TRUE(rig.router->routes().isEmpty());
}

TEST_F(RouterTest, DistinctSendersFillTheRouteMapOnlyUntilTheyFallSilent)
{
    MessageCapture capture;
    Rig rig;
    rig.connectTable();
    for (quint32 id = 0x100000; id < 0x100000 + quint32(ClientTable::kMaxIds); ++id)
        rig.deliver(rig.network, ascii(id, 0x99));
    ASSERT_EQ(rig.router->routes().size(), ClientTable::kMaxIds);

    constexpr quint32 kNewDevice = 0x600;
    rig.clock.advance(5100ms);
    rig.router->cullSilentRoutes();
    rig.deliver(rig.usb, linkInfo(kNewDevice, {kNewDevice}));

    EXPECT_EQ(rig.router->routes().keys(), QList<quint32>{kNewDevice});
}

TEST_F(RouterTest, SilentRoutesGoWithoutBeingAsked)
{
    Rig rig;
    rig.deliver(rig.network, ascii(0x700, 0x99));
    rig.clock.advance(6s);
    EXPECT_TRUE(testsupport::waitUntil([&] { return rig.router->routes().isEmpty(); }, 10s));
}

// ---- the public slot ---------------------------------------------------------------

TEST_F(RouterTest, HandleDatagramRoutesOnlyWhatCameThroughTheRoutersLinks)
{
    Rig rig;
    FakeLink stranger(VeskLink::kLocalName, true);
    QObject::connect(&stranger, &VeskLink::datagramReceived, rig.router.get(),
                     &VeskDaemon::handleDatagram);
    stranger.receive(ascii(0x10, 0x99), kLoopback, kClientPort);
    rig.router->handleDatagram(ascii(0x11, 0x99), kLoopback, kClientPort);
    EXPECT_TRUE(rig.trace.entries().isEmpty());
    EXPECT_TRUE(rig.router->routes().isEmpty());

    // Connected to one of its own links it routes with that link as arrival.
    QObject::connect(rig.usb, &VeskLink::datagramReceived, rig.router.get(),
                     &VeskDaemon::handleDatagram);
    rig.deliver(rig.usb, ascii(0x12, 0x99));
    EXPECT_EQ(rig.router->routeOf(0x12), rig.usb);
}

} // namespace
