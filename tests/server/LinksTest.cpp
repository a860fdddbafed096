#include "server/LocalLinkManager.h"
#include "server/RemoteLinkManager.h"

#include "VeskMessage/VeskHeader.h"
#include "common/MessageCapture.h"
#include "common/RecordingTrace.h"
#include "common/TestSupport.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <vector>

using testsupport::MessageCapture;
using testsupport::RecordingTrace;
using testsupport::toHex;
using testsupport::waitUntil;

namespace {

// Every test here stays on 127.0.0.0/8: the machine may have real networks,
// and nothing may leave it. Subnets that the send tests need are carved out
// of 127/8; the 192.168.x adapters only feed tests that send nothing.

const QHostAddress kLoopback(QHostAddress::LocalHost);
const QHostAddress kLimitedBroadcast(QHostAddress::Broadcast);
const QHostAddress kAnyIPv4(QHostAddress::AnyIPv4);

QByteArray frame(quint32 src, quint32 dest, const QByteArray &payload = QByteArrayLiteral("ping"))
{
    VeskHeader header(src, dest, PROT_ASCII);
    header.setLength(quint16(payload.size())); // also sets the checksum
    return header.toByteArray() + payload;
}

QByteArray withBadChecksum(QByteArray datagram)
{
    datagram[15] = char(datagram.at(15) ^ 0x01);
    return datagram;
}

NicInfo nic(const char *name, const char *address, const char *netmask, const char *broadcast,
            const char *gateway = nullptr)
{
    NicInfo info;
    info.name = QString::fromLatin1(name);
    info.description = info.name;
    if (address)
        info.address = QHostAddress(QString::fromLatin1(address));
    if (netmask)
        info.netmask = QHostAddress(QString::fromLatin1(netmask));
    if (broadcast)
        info.broadcast = QHostAddress(QString::fromLatin1(broadcast));
    if (gateway)
        info.defaultGateway = QHostAddress(QString::fromLatin1(gateway));
    return info;
}

NicInfo downNic(const char *name)
{
    return nic(name, nullptr, nullptr, nullptr);
}

RemoteLinkManager::NicSource nicsOf(const QList<NicInfo> &nics)
{
    return [nics] { return nics; };
}

// An adapter on the loopback net, so that unicast and directed broadcast
// sends stay on this machine.
const QList<NicInfo> kLoopbackNet8 = {
    nic("eth0", "10.0.0.5", "255.0.0.0", "10.255.255.255"),
    nic("lotest", "127.0.0.1", "255.0.0.0", "127.255.255.255"),
};
const QList<NicInfo> kLoopbackNet24 = {
    nic("lotest", "127.0.0.1", "255.255.255.0", "127.0.0.255"),
};
const QList<NicInfo> kSubnet192 = {
    nic("eth0", "10.0.0.5", "255.0.0.0", "10.255.255.255"),
    nic("eth1", "192.168.1.10", "255.255.255.0", "192.168.1.255"),
};

struct Received
{
    QByteArray datagram;
    QHostAddress sender;
    quint16 port;
};

// What a link emitted through datagramReceived.
class ReceiveLog
{
public:
    explicit ReceiveLog(VeskLink &link)
    {
        QObject::connect(&link, &VeskLink::datagramReceived,
                         [this](const QByteArray &datagram, const QHostAddress &sender,
                                quint16 port) { items.push_back({datagram, sender, port}); });
    }
    bool waitForCount(size_t n) const
    {
        return waitUntil([&] { return items.size() >= n; });
    }
    std::vector<Received> items;
};

// A client socket on 127.0.0.1 at an ephemeral port.
class Peer
{
public:
    Peer() { EXPECT_TRUE(m_socket.bind(kLoopback, 0)) << m_socket.errorString().toStdString(); }
    quint16 port() const { return m_socket.localPort(); }
    void sendTo(quint16 port, const QByteArray &datagram)
    {
        ASSERT_EQ(m_socket.writeDatagram(datagram, kLoopback, port), datagram.size());
    }
    bool hasPending() { return m_socket.hasPendingDatagrams(); }
    // The next datagram, waiting for it a bounded time; empty when none came.
    QByteArray receive()
    {
        if (!waitUntil([&] { return m_socket.hasPendingDatagrams(); }))
            return QByteArray();
        QByteArray datagram(int(m_socket.pendingDatagramSize()), Qt::Uninitialized);
        m_socket.readDatagram(datagram.data(), datagram.size());
        return datagram;
    }

private:
    QUdpSocket m_socket;
};

// A port nobody holds right now, for links that must send to their own
// port number and so cannot bind port 0.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    EXPECT_TRUE(probe.bind(kAnyIPv4, 0));
    return probe.localPort();
}

int socketOption(const UdpListener &link, int option)
{
    int value = -1;
    socklen_t size = sizeof value;
    if (getsockopt(link.socketDescriptor(), SOL_SOCKET, option, &value, &size) != 0)
        return -1;
    return value;
}

class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override { testsupport::ensureCoreApplication(); }

    RecordingTrace trace;
    SendBurst burst;
};

// ---- loopback links --------------------------------------------------------

class LocalLinkTest : public LinkTest
{
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        link = std::make_unique<LocalLinkManager>(0, QLatin1String(VeskLink::kLocalName), trace, burst);
        ASSERT_TRUE(link->isBound());
        linkPort = link->localPort();
        log = std::make_unique<ReceiveLog>(*link);
    }

    std::unique_ptr<LocalLinkManager> link;
    quint16 linkPort = 0;
    std::unique_ptr<ReceiveLog> log;
};

TEST_F(LocalLinkTest, SendsNothingBeforeItHasReceived)
{
    link->sendMessage(kLoopback, frame(0x10, 0x20));

    EXPECT_FALSE(link->sendingEnabled());
    EXPECT_EQ(link->datagramsWritten(), 0u);
    EXPECT_TRUE(trace.entries().isEmpty());
}

TEST_F(LocalLinkTest, AnswersTheLatestValidSenderOnly)
{
    Peer a;
    Peer b;
    // The tracking slot must already have run when any later-connected
    // receiver (the router) sees the datagram.
    std::vector<quint16> replyPortSeenByLaterSlot;
    QObject::connect(link.get(), &VeskLink::datagramReceived,
                     [&] { replyPortSeenByLaterSlot.push_back(link->replyPort()); });

    a.sendTo(linkPort, frame(0x10, 0x99));
    ASSERT_TRUE(log->waitForCount(1));
    // A bare 16-byte header is the shortest frame that counts.
    b.sendTo(linkPort, frame(0x20, 0x99, QByteArray()));
    ASSERT_TRUE(log->waitForCount(2));
    EXPECT_EQ(replyPortSeenByLaterSlot, (std::vector<quint16>{a.port(), b.port()}));
    EXPECT_EQ(link->replyPort(), b.port());

    const QByteArray reply = frame(0x99, 0x20);
    // The host argument is ignored; a loopback address keeps a faulty link
    // from reaching beyond this machine.
    link->sendMessage(QHostAddress(QStringLiteral("127.0.0.5")), reply);

    EXPECT_EQ(toHex(b.receive()), toHex(reply));
    EXPECT_FALSE(a.hasPending()) << "the earlier sender got a datagram too";
    EXPECT_EQ(link->datagramsWritten(), 1u);
    ASSERT_EQ(trace.entries().size(), 1);
    EXPECT_EQ(trace.entries().first().kind, RecordingTrace::Kind::Out);
    EXPECT_EQ(toHex(trace.outgoing().first()), toHex(reply));
}

TEST_F(LinkTest, ReplyPortMovesOnlyForAValidFrame)
{
    struct Case
    {
        const char *name;
        QByteArray datagram;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"15 bytes", frame(0x20, 0x99).left(15)},
        {"bad checksum", withBadChecksum(frame(0x20, 0x99))},
        {"srcid 0", frame(0, 0x99)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalLinkManager link(0, QLatin1String(VeskLink::kProxyName), trace, burst);
        ReceiveLog log(link);
        const quint16 linkPort = link.localPort();
        Peer valid;
        Peer junk;

        junk.sendTo(linkPort, c.datagram);
        ASSERT_TRUE(log.waitForCount(1));
        EXPECT_EQ(log.items[0].port, junk.port()) << "datagramReceived must still be emitted";
        EXPECT_FALSE(link.sendingEnabled());

        valid.sendTo(linkPort, frame(0x10, 0x99));
        ASSERT_TRUE(log.waitForCount(2));
        junk.sendTo(linkPort, c.datagram);
        ASSERT_TRUE(log.waitForCount(3));
        EXPECT_EQ(toHex(log.items[2].datagram), toHex(c.datagram));
        EXPECT_EQ(link.replyPort(), valid.port());
        EXPECT_TRUE(link.sendingEnabled());
    }
}

TEST_F(LocalLinkTest, StopTrackingSilencesUntilTheNextFrame)
{
    Peer a;
    a.sendTo(linkPort, frame(0x10, 0x99));
    ASSERT_TRUE(log->waitForCount(1));

    link->stopTracking();
    link->sendMessage(kLoopback, frame(0x99, 0x10, "dropped"));
    EXPECT_FALSE(link->sendingEnabled());
    EXPECT_EQ(link->datagramsWritten(), 0u);
    EXPECT_TRUE(trace.entries().isEmpty());

    a.sendTo(linkPort, frame(0x10, 0x99));
    ASSERT_TRUE(log->waitForCount(2));
    const QByteArray reply = frame(0x99, 0x10, "after");
    link->sendMessage(kLoopback, reply);
    EXPECT_EQ(toHex(a.receive()), toHex(reply));
    EXPECT_EQ(trace.outgoing(), QList<QByteArray>{reply});
}

TEST_F(LocalLinkTest, DeliversQueuedDatagramsInOrder)
{
    Peer a;
    const QList<QByteArray> sent = {frame(0x10, 0x99), QByteArray(), QByteArray("\x01", 1),
                                    frame(0x10, 0x99, QByteArray(600, 'x'))};
    // All queued before the event loop gets a chance to read any.
    for (const QByteArray &datagram : sent)
        a.sendTo(linkPort, datagram);

    ASSERT_TRUE(log->waitForCount(size_t(sent.size())));
    ASSERT_EQ(log->items.size(), size_t(sent.size()));
    for (int i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(toHex(log->items[size_t(i)].datagram), toHex(sent[i]));
        EXPECT_EQ(log->items[size_t(i)].sender, kLoopback);
        EXPECT_EQ(log->items[size_t(i)].port, a.port());
    }
}

// ---- socket options and bind failures --------------------------------------

TEST_F(LinkTest, NoLinkSocketSharesItsPort)
{
    LocalLinkManager local(0, QLatin1String(VeskLink::kLocalName), trace, burst);
    LocalLinkManager usb(0, QLatin1String(VeskLink::kUsbName), trace, burst);
    LocalLinkManager proxy(0, QLatin1String(VeskLink::kProxyName), trace, burst);
    RemoteLinkManager network(0, QStringLiteral("lotest"), trace, burst, nicsOf(kLoopbackNet8));

    struct Case
    {
        const char *name;
        const UdpListener &link;
        QHostAddress address;
    };
    const Case cases[] = {
        {VeskLink::kLocalName, local, kLoopback},
        {VeskLink::kUsbName, usb, kLoopback},
        {VeskLink::kProxyName, proxy, kLoopback},
        {VeskLink::kNetworkName, network, kAnyIPv4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.link.objectName(), QLatin1String(c.name));
        ASSERT_TRUE(c.link.isBound());
        EXPECT_EQ(c.link.localAddress(), c.address);
        EXPECT_EQ(socketOption(c.link, SO_REUSEADDR), 0);
        EXPECT_EQ(socketOption(c.link, SO_REUSEPORT), 0);
    }
}

TEST_F(LinkTest, LocalLinkBindFailureIsShownAndHarmless)
{
    Peer holder;
    MessageCapture capture;

    LocalLinkManager link(holder.port(), QLatin1String(VeskLink::kUsbName), trace, burst);

    EXPECT_EQ(capture.warningLines(),
              QStringList{QStringLiteral("VESK: cannot bind usbLinkManager_ to 127.0.0.1:%1: The "
                                         "bound address is already in use")
                              .arg(holder.port())});
    EXPECT_FALSE(link.isBound());
    EXPECT_EQ(link.objectName(), QLatin1String(VeskLink::kUsbName));
    link.sendMessage(kLoopback, frame(0x99, 0x10));
    EXPECT_FALSE(link.sendingEnabled());
    EXPECT_TRUE(trace.entries().isEmpty());
}

TEST_F(LinkTest, NetworkLinkBindFailureIsShownAndItStillSends)
{
    Peer holder; // 127.0.0.1:port keeps 0.0.0.0:port from being bound
    MessageCapture capture;

    RemoteLinkManager link(holder.port(), QStringLiteral("lotest"), trace, burst, nicsOf(kLoopbackNet8));

    EXPECT_EQ(capture.warningLines(),
              QStringList{QStringLiteral("VESK: cannot bind remoteLinkManager_ to 0.0.0.0:%1: The "
                                         "bound address is already in use")
                              .arg(holder.port())});
    EXPECT_TRUE(link.acceptsSender(QHostAddress(QStringLiteral("127.1.2.3"))));
    EXPECT_FALSE(link.acceptsSender(QHostAddress(QStringLiteral("10.0.0.1"))));

    const QByteArray datagram = frame(0x10, 0x20);
    link.sendMessage(kLoopback, datagram);
    EXPECT_EQ(toHex(holder.receive()), toHex(datagram));
    EXPECT_EQ(trace.outgoing(), QList<QByteArray>{datagram});
}

// ---- network link: construction ---------------------------------------------

TEST_F(LinkTest, NetworkLinkChoosesItsAdapter)
{
    struct Case
    {
        const char *name;
        const char *configured;
        QList<NicInfo> nics;
        QString adapterName;
        quint32 address;
        quint32 netmask;
        QList<QHostAddress> broadcastList;
        bool bound;
        QStringList debug;
        QStringList warnings;
    };
    const QString defaultLine = QStringLiteral("no default adapter was given, therefore we use ");
    const Case cases[] = {
        {"configured adapter present", "eth1", kSubnet192, "eth1", 0xC0A8010Au, 0xFFFFFF00u,
         {QHostAddress(QStringLiteral("192.168.1.255"))}, true, {}, {}},
        {"configured adapter absent", "eth9", kSubnet192, "eth9", 0xFFFFFFFFu, 0xFFFFFFFFu,
         {}, false, {},
         {QStringLiteral("VESK: network adapter eth9 not found, network link not bound")}},
        {"default: the adapter with a gateway, though listed later", "",
         {nic("eth0", "10.0.0.5", "255.0.0.0", "10.255.255.255"),
          nic("eth1", "192.168.1.10", "255.255.255.0", "192.168.1.255", "192.168.1.1")},
         "eth1", 0xC0A8010Au, 0xFFFFFF00u, {QHostAddress(QStringLiteral("192.168.1.255"))}, true,
         {defaultLine + "eth1"}, {}},
        {"no adapter qualifies: every interface, limited broadcast", "",
         {downNic("eth0")}, QString(), 0, 0, {kLimitedBroadcast}, true, {defaultLine}, {}},
        {"configured adapter down: every interface", "eth0", {downNic("eth0")}, "eth0", 0, 0,
         {QHostAddress()}, true, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture capture;
        RemoteLinkManager link(0, QString::fromLatin1(c.configured), trace, burst, nicsOf(c.nics));

        EXPECT_EQ(link.objectName(), QLatin1String(VeskLink::kNetworkName));
        EXPECT_EQ(link.adapterName(), c.adapterName);
        EXPECT_EQ(link.adapterName().isNull(), c.adapterName.isNull());
        EXPECT_EQ(link.adapterAddress(), c.address);
        EXPECT_EQ(link.netmask(), c.netmask);
        EXPECT_EQ(link.broadcastList(), c.broadcastList);
        EXPECT_EQ(link.isBound(), c.bound);
        if (c.bound) {
            EXPECT_EQ(link.localAddress(), kAnyIPv4);
        }
        EXPECT_EQ(capture.debugLines(), c.debug);
        EXPECT_EQ(capture.warningLines(), c.warnings);
    }
}

TEST(NetworkAdapterChoice, DefaultAdapterName)
{
    struct Case
    {
        const char *name;
        QList<NicInfo> nics;
        QString expected;
    };
    const Case cases[] = {
        {"gateway wins over list order",
         {nic("a", "10.0.0.5", "255.0.0.0", nullptr),
          nic("b", "192.168.1.10", "255.255.255.0", nullptr, "192.168.1.1")},
         "b"},
        {"gateway 0.0.0.0 does not count",
         {nic("a", "10.0.0.5", "255.0.0.0", nullptr, "0.0.0.0"),
          nic("b", "192.168.1.10", "255.255.255.0", nullptr)},
         "a"},
        {"address 0.0.0.0 does not count, even with a gateway",
         {nic("a", "0.0.0.0", nullptr, nullptr, "10.0.0.1"),
          nic("b", "192.168.1.10", "255.255.255.0", nullptr)},
         "b"},
        {"down and 127.0.0.1 are passed over",
         {downNic("a"), nic("b", "127.0.0.1", "255.0.0.0", nullptr),
          nic("c", "10.0.0.5", "255.0.0.0", nullptr)},
         "c"},
        {"nothing qualifies", {downNic("a"), nic("b", "127.0.0.1", "255.0.0.0", nullptr)},
         QString()},
        {"empty list", {}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString chosen = RemoteLinkManager::defaultAdapterName(c.nics);
        EXPECT_EQ(chosen, c.expected);
        EXPECT_EQ(chosen.isNull(), c.expected.isNull());
    }
}

TEST(NetworkAdapterChoice, BuildBroadcastList)
{
    const QList<NicInfo> nics = {
        nic("eth0", "10.0.0.5", "255.0.0.0", "10.255.255.255"),
        nic("eth1", "192.168.1.10", "255.255.255.0", "192.168.1.255"),
        nic("eth1", "172.16.0.1", "255.255.0.0", "172.16.255.255"),
    };
    struct Case
    {
        const char *name;
        QString adapter;
        QList<QHostAddress> expected;
    };
    const Case cases[] = {
        {"null name", QString(), {kLimitedBroadcast}},
        {"empty name", QLatin1String(""), {kLimitedBroadcast}},
        {"one match", QStringLiteral("eth0"), {QHostAddress(QStringLiteral("10.255.255.255"))}},
        {"every match in list order",
         QStringLiteral("eth1"),
         {QHostAddress(QStringLiteral("192.168.1.255")),
          QHostAddress(QStringLiteral("172.16.255.255"))}},
        {"no match", QStringLiteral("eth9"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RemoteLinkManager::buildBroadcastList(nics, c.adapter), c.expected);
    }
}

// ---- network link: sender filter and sending ---------------------------------

TEST_F(LinkTest, NetworkLinkAcceptsSendersFromItsSubnetOnly)
{
    RemoteLinkManager subnet(0, QStringLiteral("eth1"), trace, burst, nicsOf(kSubnet192));
    RemoteLinkManager noAdapter(0, QString(), trace, burst, nicsOf({}));
    RemoteLinkManager absent(0, QStringLiteral("eth9"), trace, burst, nicsOf(kSubnet192));

    struct Case
    {
        const char *name;
        const RemoteLinkManager &link;
        QHostAddress sender;
        bool accepted;
    };
    const Case cases[] = {
        {"subnet: peer", subnet, QHostAddress(QStringLiteral("192.168.1.200")), true},
        {"subnet: the adapter itself", subnet, QHostAddress(QStringLiteral("192.168.1.10")), true},
        {"subnet: forged broadcast sender", subnet, kLimitedBroadcast, false},
        {"subnet: other net", subnet, QHostAddress(QStringLiteral("10.0.0.1")), false},
        {"subnet: neighbouring /24", subnet, QHostAddress(QStringLiteral("192.168.2.7")), false},
        {"subnet: null", subnet, QHostAddress(), false},
        {"no adapter: anyone", noAdapter, QHostAddress(QStringLiteral("10.0.0.1")), true},
        {"no adapter: loopback", noAdapter, kLoopback, true},
        {"no adapter: forged broadcast sender", noAdapter, kLimitedBroadcast, false},
        {"no adapter: null", noAdapter, QHostAddress(), false},
        {"absent adapter: its would-be subnet", absent,
         QHostAddress(QStringLiteral("192.168.1.200")), false},
        {"absent adapter: broadcast", absent, kLimitedBroadcast, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.link.acceptsSender(c.sender), c.accepted);
    }
}

TEST_F(LinkTest, NetworkLinkSendsNothingOutsideItsSubnet)
{
    RemoteLinkManager link(freeUdpPort(), QStringLiteral("lotest"), trace, burst, nicsOf(kLoopbackNet24));
    ASSERT_TRUE(link.isBound());

    struct Case
    {
        const char *name;
        QHostAddress host;
        QByteArray datagram;
    };
    // Every address here is on loopback, so a faulty filter still sends
    // nothing off this machine.
    const Case cases[] = {
        {"outside the /24", QHostAddress(QStringLiteral("127.0.1.7")), frame(0x10, 0x20)},
        {"null host", QHostAddress(), frame(0x10, 0x20)},
        {"IPv6 host", QHostAddress(QHostAddress::LocalHostIPv6), frame(0x10, 0x20)},
        {"empty datagram inside the subnet", QHostAddress(QStringLiteral("127.0.0.7")),
         QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        link.sendMessage(c.host, c.datagram);
        EXPECT_EQ(link.datagramsWritten(), 0u);
        EXPECT_TRUE(trace.entries().isEmpty());
    }
}

TEST_F(LinkTest, NetworkLinkWithAbsentAdapterStaysSilent)
{
    RemoteLinkManager link(freeUdpPort(), QStringLiteral("eth9"), trace, burst, nicsOf(kLoopbackNet8));

    link.sendMessage(QHostAddress(QStringLiteral("127.0.0.7")), frame(0x10, 0x20));
    link.sendMessage(kLimitedBroadcast, frame(0x10, 0xFFFFFFFFu));

    EXPECT_EQ(link.datagramsWritten(), 0u);
    EXPECT_FALSE(link.isBound());
    EXPECT_EQ(link.socketDescriptor(), -1);
}

class NetworkSendTest : public LinkTest
{
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        port = freeUdpPort();
        link = std::make_unique<RemoteLinkManager>(port, QStringLiteral("lotest"), trace, burst,
                                                   nicsOf(kLoopbackNet8));
        ASSERT_TRUE(link->isBound());
        // The link listens on 0.0.0.0 at the same port it sends to, so what
        // it sends within 127/8 comes back to it.
        log = std::make_unique<ReceiveLog>(*link);
    }

    quint16 port = 0;
    std::unique_ptr<RemoteLinkManager> link;
    std::unique_ptr<ReceiveLog> log;
};

TEST_F(NetworkSendTest, UnicastGoesToTheHostAtTheLinkPort)
{
    const QByteArray datagram = frame(0x10, 0x20);
    link->sendMessage(QHostAddress(QStringLiteral("127.0.0.7")), datagram);

    EXPECT_EQ(link->datagramsWritten(), 1u);
    EXPECT_EQ(trace.outgoing(), QList<QByteArray>{datagram});
    ASSERT_TRUE(log->waitForCount(1));
    EXPECT_EQ(toHex(log->items[0].datagram), toHex(datagram));
    EXPECT_EQ(log->items[0].port, port) << "not sent from the link's own socket";
}

TEST_F(NetworkSendTest, BroadcastGoesToTheSubnetBroadcastWithTwoTraceEntries)
{
    const QByteArray datagram = frame(0x10, 0xFFFFFFFFu);
    link->sendMessage(kLimitedBroadcast, datagram);

    EXPECT_EQ(link->datagramsWritten(), 1u);
    EXPECT_EQ(trace.outgoing(), (QList<QByteArray>{datagram, datagram}));

    // A unicast marker sent afterwards arrives after everything the
    // broadcast produced, so the count below is final.
    const QByteArray marker = frame(0x10, 0x30, "marker");
    link->sendMessage(QHostAddress(QStringLiteral("127.0.0.7")), marker);
    ASSERT_TRUE(waitUntil([&] {
        return !log->items.empty() && log->items.back().datagram == marker;
    }));
    ASSERT_EQ(log->items.size(), 2u);
    EXPECT_EQ(toHex(log->items[0].datagram), toHex(datagram));
}

} // namespace
