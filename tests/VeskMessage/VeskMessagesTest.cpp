#include "VeskMessage/ClientManager.h"
#include "VeskMessage/VeskCommandMessage.h"
#include "VeskMessage/VeskLinkInfoIncomingMessage.h"
#include "VeskMessage/VeskLinkInfoOutgoingMessage.h"
#include "VeskMessage/VeskMessage.h"
#include "VeskMessage/VeskMessageFactory.h"
#include "common/FakeLink.h"
#include "common/MessageCapture.h"
#include "common/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using ::testing::IsEmpty;
using testsupport::DebugFlagGuard;
using testsupport::FakeLink;
using testsupport::hex;
using testsupport::MessageCapture;
using testsupport::toHex;

// Readable QString values in failure messages.
[[maybe_unused]] static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

const QHostAddress kSender(QStringLiteral("192.168.1.5"));
const quint16 kSenderPort = 4000;

// Reference request: destid 0x77, srcid 0x10, trid 5, command 7.
const char kRequest[] = "00 00 00 77 00 00 00 10 00 05 00 00 00 02 4b b8 07 00";
const char kReply[] = "00 00 00 10 00 00 00 77 00 05 00 00 00 02 f8 4a 07 80";

// Requests to destid 0x12345678 from srcid 0x10 with trid 7; the header
// without the command id, so each test appends its own.
const char kWideRequestHeader[] = "12 34 56 78 00 00 00 10 00 07 00 00 00 02 31 64";

// What a message emitted while it was watched.
struct Emitted
{
    QList<QPair<QHostAddress, QByteArray>> sends;
    QStringList logs;
};

class Watch
{
public:
    explicit Watch(VeskMessage &message)
    {
        QObject::connect(
            &message, &VeskMessage::sendMessage, &message,
            [this](const QHostAddress &host, const QByteArray &bytes) {
                m_emitted.sends.append(qMakePair(host, bytes));
            },
            Qt::DirectConnection);
        QObject::connect(
            &message, &VeskMessage::logEvent, &message,
            [this](const QString &text) { m_emitted.logs.append(text); }, Qt::DirectConnection);
    }
    const Emitted &emitted() const { return m_emitted; }

private:
    Emitted m_emitted;
};

// Table events, in emission order.
void recordTable(ClientManager &table, QStringList &events)
{
    QObject::connect(
        &table, &ClientManager::clientListChanged, &table,
        [&events] { events.append(QStringLiteral("clientListChanged")); }, Qt::DirectConnection);
    QObject::connect(
        &table, &ClientManager::localClientListChanged, &table,
        [&events] { events.append(QStringLiteral("localClientListChanged")); },
        Qt::DirectConnection);
    QObject::connect(
        &table, &ClientManager::logEvent, &table,
        [&events](const QString &text) { events.append(QStringLiteral("log: ") + text); },
        Qt::DirectConnection);
}

// A link-information frame with a correct checksum.
QByteArray linkInfoFrame(quint32 srcId, quint16 command, quint16 count, const QVector<quint32> &ids)
{
    VeskHeader header(srcId, VeskHeader::kBroadcastId, PROT_LNKINFO);
    header.setLength(static_cast<quint16>(4 + 4 * ids.size()));
    QByteArray frame = header.toByteArray();
    frame.append(char(command >> 8)).append(char(command & 0xFF));
    frame.append(char(count >> 8)).append(char(count & 0xFF));
    for (quint32 id : ids) {
        for (int shift = 24; shift >= 0; shift -= 8)
            frame.append(char((id >> shift) & 0xFF));
    }
    return frame;
}

QList<quint32> ids(std::initializer_list<quint32> list)
{
    return QList<quint32>(list);
}

class VeskMessagesTest : public ::testing::Test
{
protected:
    void SetUp() override { testsupport::ensureCoreApplication(); }

    std::unique_ptr<VeskMessage> fromDatagram(const QByteArray &datagram,
                                              const QHostAddress &host = kSender)
    {
        return factory.fromDatagram(datagram, host, kSenderPort);
    }

    // Builds, validates and processes a received frame the way the router does.
    Emitted processDatagram(const QByteArray &datagram, VeskLink *link = nullptr,
                            const QHostAddress &host = kSender)
    {
        std::unique_ptr<VeskMessage> message = fromDatagram(datagram, host);
        if (auto *info = dynamic_cast<VeskLinkInfoIncomingMessage *>(message.get()))
            info->setSourceLink(link);
        Watch watch(*message);
        message->process();
        return watch.emitted();
    }

    platform::ManualClock clock;
    ClientManager table{clock};
    std::optional<int> lastCount;
    VeskMessageContext context{&table, &lastCount};
    VeskMessageFactory factory{context};
};

} // namespace

TEST_F(VeskMessagesTest, CommandRepliesGoToLocalHost)
{
    struct Case
    {
        const char *name;
        QByteArray request;
        const char *reply; // nullptr: nothing is sent
        const char *debugLine;
    };
    const QByteArray wide = hex(kWideRequestHeader);
    const Case cases[] = {
        {"reference request", hex(kRequest), kReply, "Encountered command with illegal ID"},
        {"length field 0 is not checked",
         hex("00 00 00 77 00 00 00 10 00 05 00 00 00 00 8a 39 07 00"), kReply,
         "Encountered command with illegal ID"},
        {"bytes after the command id are not echoed", hex(kRequest) + hex("aa bb cc"), kReply,
         "Encountered command with illegal ID"},
        {"command 2 on an empty table",
         hex("00 00 00 00 00 00 00 10 12 34 00 00 00 02 48 76 02 00"),
         "00 00 00 10 00 00 00 00 12 34 00 00 00 04 4b b3 02 80 00 00", nullptr},
        {"srcid is the request's destid in all 32 bits", wide + hex("07 00"),
         "00 00 00 10 12 34 56 78 00 07 00 00 00 02 b0 8f 07 80",
         "Encountered command with illegal ID"},
        {"command id is little-endian", wide + hex("02 01"),
         "00 00 00 10 12 34 56 78 00 07 00 00 00 02 b0 8f 02 81",
         "Encountered command with illegal ID"},
        {"command 10 is answered by the message itself", wide + hex("0a 00"),
         "00 00 00 10 12 34 56 78 00 07 00 00 00 02 b0 8f 0a 80",
         "Found another instance of Proxy, Closing the Application"},
        {"a reply id other than 0x8002 is answered", wide + hex("07 80"),
         "00 00 00 10 12 34 56 78 00 07 00 00 00 02 b0 8f 07 80",
         "Encountered command with illegal ID"},
        {"reply to command 2", wide + hex("02 80"), nullptr, "Encountered RSP command"},
    };
    for (const Case &c : cases) {
        MessageCapture capture;
        const Emitted out = processDatagram(c.request);
        if (c.reply) {
            ASSERT_EQ(out.sends.size(), 1) << c.name;
            EXPECT_EQ(out.sends[0].first, QHostAddress(QHostAddress::LocalHost)) << c.name;
            EXPECT_EQ(toHex(out.sends[0].second), toHex(hex(c.reply))) << c.name;
        } else {
            EXPECT_THAT(out.sends, IsEmpty()) << c.name;
        }
        const QStringList expectedDebug =
            c.debugLine ? QStringList{QString::fromLatin1(c.debugLine)} : QStringList{};
        EXPECT_EQ(capture.allLines(), expectedDebug) << c.name;
    }
}

TEST_F(VeskMessagesTest, CommandTwoListsTheClientsThatAreNotLocalAscending)
{
    table.addNetworkClient(0x30000002u, QHostAddress(QStringLiteral("10.0.0.2")));
    table.addLocalClient(0x50);
    table.addNetworkClient(0x101, QHostAddress(QStringLiteral("10.0.0.3")));

    const Emitted out = processDatagram(hex(kWideRequestHeader) + hex("02 00"));

    ASSERT_EQ(out.sends.size(), 1);
    EXPECT_EQ(out.sends[0].first, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(toHex(out.sends[0].second),
              toHex(hex("00 00 00 10 12 34 56 78 00 07 00 00 00 0c 74 0e"
                        "02 80 02 00 01 01 00 00 02 00 00 30")));
}

TEST_F(VeskMessagesTest, ClientCountIsReportedOnlyWithDebugAndOnlyWhenItChanged)
{
    const QByteArray request = hex(kWideRequestHeader) + hex("02 00");
    table.addNetworkClient(0x101, QHostAddress(QStringLiteral("10.0.0.3")));
    table.addNetworkClient(0x30000002u, QHostAddress(QStringLiteral("10.0.0.2")));

    {
        DebugFlagGuard debug(false);
        EXPECT_THAT(processDatagram(request).logs, IsEmpty()) << "debug off";
        // The count is remembered even when nothing is printed.
        EXPECT_EQ(lastCount, 2);
    }

    DebugFlagGuard debug(true);
    EXPECT_THAT(processDatagram(request).logs, IsEmpty()) << "same count";
    EXPECT_THAT(processDatagram(hex(kWideRequestHeader) + hex("07 00")).logs, IsEmpty())
        << "other commands report nothing";

    table.addNetworkClient(0xABC, QHostAddress(QStringLiteral("10.0.0.4")));
    EXPECT_EQ(processDatagram(request).logs,
              QStringList({"Reporting 3 clients", "101", "abc", "30000002"}));
    EXPECT_THAT(processDatagram(request).logs, IsEmpty()) << "unchanged again";

    // A fresh memory has no previous count, so even 0 clients is news.
    ClientManager empty(clock);
    std::optional<int> freshCount;
    VeskCommandMessage message(VeskMessageContext{&empty, &freshCount}, request, kSender,
                               kSenderPort);
    Watch watch(message);
    message.process();
    EXPECT_EQ(watch.emitted().logs, QStringList({"Reporting 0 clients"}));
    EXPECT_EQ(freshCount, 0);
    EXPECT_EQ(lastCount, 3) << "each context keeps its own count";
}

TEST_F(VeskMessagesTest, InvalidCommandFramesAreNotAnswered)
{
    struct Case
    {
        const char *name;
        QByteArray datagram;
        QStringList processLines;
    };
    const QByteArray request = hex(kRequest);
    QByteArray badChecksum = request;
    badChecksum[15] = char(0xb9);
    const Case cases[] = {
        {"17 bytes", request.left(17), {}},
        {"header only", request.left(16), {}},
        {"bad checksum",
         badChecksum,
         {"Checksums didn't match: 19384 calculated, 19384 internally calculated, expected: "
          "19385"}},
    };
    for (const Case &c : cases) {
        std::unique_ptr<VeskMessage> message = fromDatagram(c.datagram);
        ASSERT_NE(dynamic_cast<VeskCommandMessage *>(message.get()), nullptr) << c.name;
        Watch watch(*message);
        MessageCapture capture;
        message->process();
        EXPECT_THAT(watch.emitted().sends, IsEmpty()) << c.name;
        EXPECT_THAT(watch.emitted().logs, IsEmpty()) << c.name;
        EXPECT_EQ(capture.allLines(), c.processLines) << c.name;
        EXPECT_FALSE(message->isValid()) << c.name;
    }
}

TEST_F(VeskMessagesTest, DatagramsShorterThanAHeaderAreNeverValid)
{
    struct Case
    {
        const char *name;
        QByteArray datagram;
    };
    // Both short frames are chosen so that, zero-padded to 16 bytes, their
    // checksum field matches: only the length check stands in the way.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"14 bytes, zero-padded checksum matches",
         hex("00 00 40 40 00 00 00 00 00 00 00 00 00 00")},
        {"15 bytes, zero-padded checksum matches",
         hex("00 00 00 10 00 00 00 00 00 00 00 00 00 00 3e")},
    };
    for (const Case &c : cases) {
        if (!c.datagram.isEmpty()) {
            QByteArray padded = c.datagram;
            padded.append(QByteArray(16 - c.datagram.size(), '\0'));
            ASSERT_TRUE(VeskHeader::fromBytes(padded).isValid()) << c.name << ": bad test frame";
        }
        VeskMessage message(context, c.datagram, kSender, kSenderPort);
        EXPECT_FALSE(message.isValid()) << c.name;
    }
}

TEST_F(VeskMessagesTest, PayloadIsEverythingAfterTheHeader)
{
    MessageCapture capture;
    const QByteArray header = hex(kRequest).left(16);
    VeskMessage headerOnly(context, header, kSender, kSenderPort);
    EXPECT_EQ(capture.allLines(), QStringList({"No Payload!"}));
    EXPECT_TRUE(headerOnly.payload().isEmpty());
    EXPECT_TRUE(headerOnly.isValid());

    capture.clear();
    // The length field says 2; the receiver ignores it.
    VeskMessage longer(context, header + hex("01 02 03 04 05"), kSender, kSenderPort);
    EXPECT_THAT(capture.allLines(), IsEmpty());
    EXPECT_EQ(toHex(longer.payload()), "01 02 03 04 05");
    EXPECT_EQ(toHex(longer.toByteArray()), toHex(header + hex("01 02 03 04 05")));
    EXPECT_EQ(longer.senderHost(), kSender);
    EXPECT_EQ(longer.senderPort(), kSenderPort);
    EXPECT_EQ(longer.destId(), 0x77u);
    EXPECT_EQ(longer.protId(), PROT_COMMAND);
}

TEST_F(VeskMessagesTest, OtherFramesGoToTheHostOfTheirDestination)
{
    const QHostAddress host(QStringLiteral("10.0.0.5"));
    table.addNetworkClient(0x77, host);
    table.addLocalClient(0x66);

    struct Case
    {
        const char *name;
        quint32 destId;
        QHostAddress expectedHost;
    };
    const Case cases[] = {
        {"network destination", 0x77, host},
        {"local destination has no host", 0x66, QHostAddress()},
        {"unknown destination", 0x99, QHostAddress()},
    };
    for (const Case &c : cases) {
        VeskHeader header(0x10, c.destId, PROT_ASCII);
        header.setLength(3);
        const QByteArray frame = header.toByteArray() + QByteArray("abc");
        std::unique_ptr<VeskMessage> message = fromDatagram(frame);
        Watch watch(*message);
        message->process();
        ASSERT_EQ(watch.emitted().sends.size(), 1) << c.name;
        EXPECT_EQ(watch.emitted().sends[0].first, c.expectedHost) << c.name;
        EXPECT_EQ(toHex(watch.emitted().sends[0].second), toHex(frame)) << c.name;
    }
}

TEST_F(VeskMessagesTest, LinkInfoFrameReadsOnlyTheIdsItCarries)
{
    // Count 3, but only two ids follow.
    const QByteArray frame =
        hex("ff ff ff ff 00 00 00 20 00 00 00 01 00 0c fa eb 00 01 00 03 00 00 00 20 00 00 00 2a");
    std::unique_ptr<VeskMessage> message = fromDatagram(frame);
    auto *info = dynamic_cast<VeskLinkInfoIncomingMessage *>(message.get());
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isValid());
    EXPECT_EQ(info->command(), 1);
    EXPECT_EQ(info->announcedCount(), 3);
    EXPECT_EQ(info->ids(), QVector<quint32>({0x20, 0x2a}));

    info->process();
    EXPECT_EQ(table.getClientList(), ids({0x20, 0x2a}));
    EXPECT_EQ(table.getHostAddress(0x20), kSender);
}

TEST_F(VeskMessagesTest, LinkInfoCountBoundsTheIds)
{
    struct Case
    {
        const char *name;
        quint16 count;
        QVector<quint32> carried;
        QVector<quint32> expected;
    };
    const Case cases[] = {
        {"count below the ids present", 1, {0x20, 0x2a}, {0x20}},
        {"count 0", 0, {0x20}, {}},
        {"count 65535 with one id", 0xFFFF, {0x20}, {0x20}},
        {"count matches", 2, {0x20, 0x2a}, {0x20, 0x2a}},
    };
    for (const Case &c : cases) {
        std::unique_ptr<VeskMessage> message =
            fromDatagram(linkInfoFrame(0x20, 1, c.count, c.carried));
        auto *info = dynamic_cast<VeskLinkInfoIncomingMessage *>(message.get());
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_EQ(info->ids(), c.expected) << c.name;
        EXPECT_EQ(info->announcedCount(), c.count) << c.name;
    }
}

TEST_F(VeskMessagesTest, LinkInfoFramesShorterThanOneIdAreInvalid)
{
    struct Case
    {
        const char *name;
        QByteArray frame;
        bool valid;
    };
    const QByteArray oneId = linkInfoFrame(0x20, 1, 1, {0x21});
    const Case cases[] = {
        {"command and count only", linkInfoFrame(0x20, 1, 0, {}), false},
        {"23 bytes", oneId.left(23), false},
        {"one id", oneId, true},
    };
    for (const Case &c : cases) {
        ClientManager fresh(clock);
        std::optional<int> count;
        VeskLinkInfoIncomingMessage message(VeskMessageContext{&fresh, &count}, c.frame, kSender,
                                            kSenderPort);
        EXPECT_EQ(message.isValid(), c.valid) << c.name;
        message.process();
        EXPECT_EQ(fresh.getClientList().isEmpty(), !c.valid) << c.name;
    }
}

TEST_F(VeskMessagesTest, LinkInfoWithABadChecksumChangesNothing)
{
    QByteArray frame = linkInfoFrame(0x20, 1, 1, {0x21});
    frame[14] = char(frame[14] ^ 0x40);
    MessageCapture capture;
    processDatagram(frame);
    EXPECT_THAT(table.getClientList(), IsEmpty());
}

TEST_F(VeskMessagesTest, ArrivalLinkDecidesTheKindOfClient)
{
    const QHostAddress loopback(QHostAddress::LocalHost);
    struct Case
    {
        const char *name;
        const char *linkName; // nullptr: no link set
        QHostAddress sender;
        bool local;
    };
    const Case cases[] = {
        {"local link", VeskLink::kLocalName, loopback, true},
        {"proxy link", VeskLink::kProxyName, loopback, true},
        {"USB link", VeskLink::kUsbName, loopback, false},
        {"network link", VeskLink::kNetworkName, kSender, false},
        {"unnamed link", "", kSender, false},
        {"no link", nullptr, kSender, false},
    };
    for (const Case &c : cases) {
        ClientManager fresh(clock);
        std::optional<int> count;
        FakeLink link(c.linkName ? c.linkName : "", false);
        VeskLinkInfoIncomingMessage message(VeskMessageContext{&fresh, &count},
                                            linkInfoFrame(0x20, 1, 2, {0x21, 0x22}), c.sender,
                                            kSenderPort);
        message.setSourceLink(c.linkName ? &link : nullptr);
        message.process();

        EXPECT_EQ(fresh.getClientList(c.local ? LocalClients : RemoteClients), ids({0x21, 0x22}))
            << c.name;
        EXPECT_EQ(fresh.getClientList(), ids({0x21, 0x22})) << c.name;
        const QHostAddress expectedHost = c.local ? QHostAddress() : c.sender;
        EXPECT_EQ(fresh.getHostAddress(0x21), expectedHost) << c.name;
        EXPECT_EQ(fresh.getHostAddress(0x22), expectedHost) << c.name;
    }
}

TEST_F(VeskMessagesTest, DeletedArrivalLinkCountsAsNoLink)
{
    auto link = std::make_unique<FakeLink>(VeskLink::kLocalName, false);
    std::unique_ptr<VeskMessage> message = fromDatagram(linkInfoFrame(0x20, 1, 1, {0x21}));
    auto *info = dynamic_cast<VeskLinkInfoIncomingMessage *>(message.get());
    ASSERT_NE(info, nullptr);
    info->setSourceLink(link.get());
    link.reset();
    info->process();
    EXPECT_EQ(table.getClientList(RemoteClients), ids({0x21}));
}

TEST_F(VeskMessagesTest, LinkInfoIsAppliedAsOneBatch)
{
    FakeLink network(VeskLink::kNetworkName, false);
    FakeLink local(VeskLink::kLocalName, false);
    QStringList events;
    recordTable(table, events);

    processDatagram(linkInfoFrame(0x20, 1, 3, {0x31, 0x32, 0x33}), &network);
    EXPECT_EQ(events, QStringList({"log: Add client 0x31 on 192.168.1.5.",
                                   "log: Add client 0x32 on 192.168.1.5.",
                                   "log: Add client 0x33 on 192.168.1.5.", "clientListChanged"}));

    events.clear();
    processDatagram(linkInfoFrame(0x40, 1, 3, {0x41, 0x42, 0x43}), &local,
                    QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(events,
              QStringList({"log: Adding local client 0x41.", "log: Adding local client 0x42.",
                           "log: Adding local client 0x43.", "localClientListChanged"}));

    events.clear();
    processDatagram(linkInfoFrame(0x20, 1, 2, {0x31, 0x32}), &network);
    EXPECT_THAT(events, IsEmpty()) << "known ids from the same host";

    events.clear();
    const QHostAddress otherHost(QStringLiteral("192.168.1.77"));
    processDatagram(linkInfoFrame(0x20, 1, 3, {0x31, 0x32, 0x34}), &network, otherHost);
    EXPECT_EQ(events, QStringList({"log: Add client 0x34 on 192.168.1.77.", "clientListChanged"}))
        << "two moves and one addition still make one signal";
    EXPECT_EQ(table.getHostAddress(0x31), otherHost);
    EXPECT_EQ(table.getHostAddress(0x33), kSender);
}

TEST_F(VeskMessagesTest, LinkInfoNeverLearnsInvalidOrBroadcastIds)
{
    FakeLink network(VeskLink::kNetworkName, false);
    FakeLink local(VeskLink::kLocalName, false);
    processDatagram(linkInfoFrame(0x20, 1, 3, {0x0, 0x21, 0xFFFFFFFFu}), &network);
    processDatagram(linkInfoFrame(0x20, 1, 3, {0xFFFFFFFFu, 0x0, 0x22}), &local);
    EXPECT_EQ(table.getClientList(), ids({0x21, 0x22}));
    EXPECT_FALSE(table.isLocal(0));
    EXPECT_FALSE(table.isLocal(0xFFFFFFFFu));
}

TEST_F(VeskMessagesTest, LocalEntryKeepsItsKindAndHostWhenHeardFromTheNetwork)
{
    FakeLink local(VeskLink::kLocalName, false);
    FakeLink network(VeskLink::kNetworkName, false);
    processDatagram(linkInfoFrame(0x20, 1, 1, {0x20}), &local,
                    QHostAddress(QHostAddress::LocalHost));

    QStringList events;
    recordTable(table, events);
    processDatagram(linkInfoFrame(0x99, 1, 2, {0x20, 0x21}), &network,
                    QHostAddress(QStringLiteral("10.9.9.9")));

    EXPECT_TRUE(table.isLocal(0x20));
    EXPECT_TRUE(table.getHostAddress(0x20).isNull());
    EXPECT_EQ(table.getClientList(LocalClients), ids({0x20}));
    EXPECT_EQ(events, QStringList({"log: Add client 0x21 on 10.9.9.9.", "clientListChanged"}));
}

TEST_F(VeskMessagesTest, NetworkEntryKeepsItsKindAndHostWhenHeardOnALocalLink)
{
    FakeLink local(VeskLink::kLocalName, false);
    const QHostAddress remote(QStringLiteral("10.9.9.9"));
    table.addNetworkClient(0x30, remote);

    QStringList events;
    recordTable(table, events);
    processDatagram(linkInfoFrame(0x40, 1, 2, {0x30, 0x40}), &local,
                    QHostAddress(QHostAddress::LocalHost));

    EXPECT_FALSE(table.isLocal(0x30));
    EXPECT_EQ(table.getHostAddress(0x30), remote);
    EXPECT_EQ(events, QStringList({"log: Adding local client 0x40.", "localClientListChanged"}));
}

TEST_F(VeskMessagesTest, LinkInfoRefreshesTheIdsItNames)
{
    FakeLink network(VeskLink::kNetworkName, false);
    table.addNetworkClient(0x21, kSender);
    table.addLocalClient(0x22);
    table.addNetworkClient(0x23, kSender);
    clock.advance(4s);
    processDatagram(linkInfoFrame(0x20, 1, 2, {0x21, 0x22}), &network);
    clock.advance(2s);
    table.cullOldClients();
    EXPECT_EQ(table.getClientList(), ids({0x21, 0x22}));
}

TEST_F(VeskMessagesTest, UnknownLinkInfoCommandWarnsPerIdAndStillRefreshes)
{
    FakeLink network(VeskLink::kNetworkName, false);
    table.addNetworkClient(0x21, kSender);
    table.addNetworkClient(0x22, kSender);
    table.addNetworkClient(0x23, kSender);
    clock.advance(4s);

    MessageCapture capture;
    processDatagram(linkInfoFrame(0x20, 3, 3, {0x21, 0x22, 0x99}), &network);
    const QString warning =
        QStringLiteral("Unknown command type in an incoming LINKINFO message! Command was: 3");
    EXPECT_EQ(capture.warningLines(), QStringList({warning, warning, warning}));
    EXPECT_FALSE(table.getClientList().contains(0x99)) << "an unknown command adds nothing";

    clock.advance(2s);
    table.cullOldClients();
    EXPECT_EQ(table.getClientList(), ids({0x21, 0x22}));
}

TEST_F(VeskMessagesTest, SendThroughSignsWithTheFirstLocalIdAndSendsTheFrameToBroadcast)
{
    // One sendThrough after another of the same message, each with its list.
    struct Send
    {
        QVector<quint32> ids;
        const char *frame; // nullptr: nothing is sent
    };
    struct Case
    {
        const char *name;
        std::function<void(ClientManager &)> setup;
        std::vector<Send> sends;
    };
    const auto networkAndTwoLocal = [](ClientManager &t) {
        t.addNetworkClient(0x0A0B0C0D, kSender);
        t.addLocalClient(0x55);
        t.addLocalClient(0x44);
    };
    const Case cases[] = {
        {"no ids", networkAndTwoLocal, {{{}, nullptr}}},
        {"first local id in list order, not the lowest",
         networkAndTwoLocal,
         {{{0x0A0B0C0D, 0x55, 0x44},
           "ff ff ff ff 00 00 00 55 00 00 00 01 00 10 f4 ce" // srcid 0x55, length 16
           "00 01 00 03"                                     // reachable ids, count 3
           "0a 0b 0c 0d 00 00 00 55 00 00 00 44"}}},
        {"a network and a local id",
         networkAndTwoLocal,
         {{{0x0A0B0C0D, 0x55},
           "ff ff ff ff 00 00 00 55 00 00 00 01 00 0c 3d cf" // srcid 0x55, length 12
           "00 01 00 02 0a 0b 0c 0d 00 00 00 55"}}},
        {"no local id keeps the srcid it had",
         networkAndTwoLocal,
         {{{0x0A0B0C0D}, // a new message starts with srcid 0
           "ff ff ff ff 00 00 00 00 00 00 00 01 00 08 fb cb 00 01 00 01 0a 0b 0c 0d"},
          {{0x0A0B0C0D, 0x55},
           "ff ff ff ff 00 00 00 55 00 00 00 01 00 0c 3d cf 00 01 00 02 0a 0b 0c 0d 00 00 00 55"},
          {{0x0A0B0C0D}, // carried over from the send before
           "ff ff ff ff 00 00 00 55 00 00 00 01 00 08 fe ce 00 01 00 01 0a 0b 0c 0d"}}},
        {"a recently swept local id still counts as local",
         [](ClientManager &t) {
             t.addLocalClient(0x66);
             t.removeNetworkClient(0x66);
         },
         {{{0x77, 0x66},
           "ff ff ff ff 00 00 00 66 00 00 00 01 00 0c 3e cc 00 01 00 02 00 00 00 77 00 00 00 66"}}},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClientManager caseTable(clock);
        std::optional<int> count;
        const VeskMessageFactory caseFactory(VeskMessageContext{&caseTable, &count});
        c.setup(caseTable);
        std::unique_ptr<VeskMessage> message = caseFactory.create(1, 1);
        auto *outgoing = dynamic_cast<VeskLinkInfoOutgoingMessage *>(message.get());
        ASSERT_NE(outgoing, nullptr);
        Watch watch(*outgoing);

        for (const Send &send : c.sends) {
            FakeLink link(VeskLink::kNetworkName, false);
            const QByteArray before = outgoing->toByteArray();
            outgoing->setIds(send.ids);
            outgoing->sendThrough(&link);

            if (!send.frame) {
                outgoing->sendThrough(nullptr);
                EXPECT_THAT(link.sent(), IsEmpty());
                EXPECT_EQ(toHex(outgoing->toByteArray()), toHex(before)) << "frame rebuilt";
                continue;
            }
            const QByteArray expected = hex(send.frame);
            ASSERT_EQ(link.sent().size(), 1);
            EXPECT_EQ(link.sent()[0].host, QHostAddress(QHostAddress::Broadcast));
            EXPECT_EQ(toHex(link.sent()[0].datagram), toHex(expected));
            EXPECT_EQ(toHex(outgoing->toByteArray()), toHex(expected));
            EXPECT_EQ(toHex(outgoing->header().toByteArray()),
                      toHex(expected.left(VeskHeader::kSize)));
        }
        EXPECT_THAT(watch.emitted().sends, IsEmpty())
            << "the link is called directly, not through the signal";
    }
}

TEST_F(VeskMessagesTest, FactoryPicksTheClassByProtocolId)
{
    enum class Kind
    {
        Command,
        LinkInfo,
        Plain
    };
    struct Case
    {
        const char *name;
        quint16 protId;
        Kind kind;
    };
    const Case cases[] = {
        {"command", PROT_COMMAND, Kind::Command},
        {"link information", PROT_LNKINFO, Kind::LinkInfo},
        {"ping", PROT_MODINFO, Kind::Plain},
        {"ascii", PROT_ASCII, Kind::Plain},
        {"binary", PROT_BINARY, Kind::Plain},
        {"unknown 7", 7, Kind::Plain},
        {"unknown 0xffff", 0xFFFF, Kind::Plain},
    };
    for (const Case &c : cases) {
        VeskHeader header(0x10, 0x20, c.protId);
        header.setLength(8);
        const QByteArray frame = header.toByteArray() + hex("00 01 00 01 00 00 00 30");
        std::unique_ptr<VeskMessage> message = factory.fromDatagram(frame, kSender, kSenderPort);
        ASSERT_NE(message, nullptr) << c.name;
        EXPECT_EQ(dynamic_cast<VeskCommandMessage *>(message.get()) != nullptr,
                  c.kind == Kind::Command)
            << c.name;
        EXPECT_EQ(dynamic_cast<VeskLinkInfoIncomingMessage *>(message.get()) != nullptr,
                  c.kind == Kind::LinkInfo)
            << c.name;
        EXPECT_EQ(message->protId(), c.protId) << c.name;
        EXPECT_EQ(message->senderHost(), kSender) << c.name;
        EXPECT_EQ(message->senderPort(), kSenderPort) << c.name;
        EXPECT_TRUE(message->isValid()) << c.name;
    }
}

TEST_F(VeskMessagesTest, HeaderCheckAgreesWithTheMessage)
{
    // The router decides on the header alone before it makes the message;
    // the two must never disagree.
    const QByteArray command7 = hex(kRequest);
    const QByteArray oneId = linkInfoFrame(0x20, 1, 1, {0x21});
    QByteArray badChecksum = oneId;
    badChecksum[15] = char(badChecksum[15] ^ 0x01);
    struct Case
    {
        const char *name;
        QByteArray datagram;
        bool valid;
    };
    const Case cases[] = {
        {"command", command7, true},
        {"17-byte command", command7.left(17), false},
        {"link information with one id", oneId, true},
        {"23-byte link information", oneId.left(23), false},
        {"bad checksum", badChecksum, false},
        {"header-only ascii", VeskHeader(0x10, 0x20, PROT_ASCII).toByteArray(), true},
        {"header-only unknown protid", VeskHeader(0x10, 0x20, 0x1234).toByteArray(), true},
        {"15 bytes", VeskHeader(0x10, 0x20, PROT_ASCII).toByteArray().left(15), false},
        {"empty", QByteArray(), false},
    };
    for (const Case &c : cases) {
        const VeskHeader header = VeskHeader::fromBytes(c.datagram);
        EXPECT_EQ(VeskMessageFactory::isValidFrame(header, c.datagram.size()), c.valid) << c.name;
        EXPECT_EQ(fromDatagram(c.datagram)->isValid(), c.valid) << c.name;
    }
}

TEST_F(VeskMessagesTest, FactoryCreatesMessagesForSending)
{
    struct Case
    {
        const char *name;
        int type;
        bool made;
    };
    const Case cases[] = {
        {"command", 0, true},   {"link information", 1, true}, {"type 2", 2, false},
        {"type -1", -1, false}, {"type 99", 99, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(factory.create(c.type, 2) != nullptr, c.made) << c.name;

    std::unique_ptr<VeskMessage> command = factory.create(0, 0x1234);
    auto *cmd = dynamic_cast<VeskCommandMessage *>(command.get());
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->commandId(), 0x1234);
    EXPECT_EQ(cmd->srcId(), 0u) << "no local client yet";
    EXPECT_EQ(cmd->destId(), 0u);
    EXPECT_EQ(cmd->protId(), PROT_COMMAND);

    std::unique_ptr<VeskMessage> info = factory.create(1, 9);
    auto *out = dynamic_cast<VeskLinkInfoOutgoingMessage *>(info.get());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->command(), 9);
    EXPECT_TRUE(out->ids().isEmpty());
    EXPECT_EQ(out->destId(), 0xFFFFFFFFu);
    EXPECT_EQ(out->srcId(), 0u);
    EXPECT_EQ(out->protId(), PROT_LNKINFO);
    EXPECT_EQ(out->header().trId(), 0);
}

TEST_F(VeskMessagesTest, CommandForSendingAnswersTheLowestLocalClient)
{
    table.addLocalClient(0x50);
    table.addLocalClient(0x40);
    table.addNetworkClient(0x99, kSender);

    std::unique_ptr<VeskMessage> message = factory.create(0, VeskCommandMessage::kListClients);
    auto *command = dynamic_cast<VeskCommandMessage *>(message.get());
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->srcId(), 0x40u);

    Watch watch(*command);
    command->process();
    ASSERT_EQ(watch.emitted().sends.size(), 1);
    EXPECT_EQ(watch.emitted().sends[0].first, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(
        toHex(watch.emitted().sends[0].second),
        toHex(hex("00 00 00 40 00 00 00 00 00 00 00 00 00 08 f9 00 02 80 01 00 99 00 00 00")));
}
