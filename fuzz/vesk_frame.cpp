// One input is one received datagram. It goes through the header parsers,
// the factory and the message's process on a fresh client table, and every
// result is compared with what an independent reading of the bytes gives.

#include "fuzz/FuzzSupport.h"

#include "VeskMessage/ClientManager.h"
#include "common/debug/DebugFlag.h"
#include "VeskMessage/VeskCommandMessage.h"
#include "VeskMessage/VeskHeader.h"
#include "VeskMessage/VeskLinkInfoIncomingMessage.h"
#include "VeskMessage/VeskLinkInfoOutgoingMessage.h"
#include "VeskMessage/VeskMessageFactory.h"
#include "platform/MonotonicClock.h"

#include <QDataStream>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <optional>

using fuzzsupport::be16;
using fuzzsupport::be32;
using fuzzsupport::bytes;
using fuzzsupport::le16;
using fuzzsupport::RecordingLink;

namespace {

// The table every message meets: one local client and two network clients,
// so that command 2 has something to list and link information can hit an
// existing entry of either kind.
constexpr quint32 kLocalId = 0x10;
constexpr quint32 kNetIdA = 0x20;
constexpr quint32 kNetIdB = 0x2a;
const QHostAddress kHostA(QStringLiteral("192.168.1.20"));
const QHostAddress kHostB(QStringLiteral("192.168.1.42"));
const QHostAddress kSender(QStringLiteral("192.168.1.77"));
constexpr quint16 kSenderPort = 4000;
// Far above anything the lock sees here; short so a deadlock shows quickly.
constexpr int kLockTimeoutMs = 50;

struct Table
{
    platform::ManualClock clock;
    ClientManager manager{clock, kLockTimeoutMs};
    std::optional<int> lastReportedCount;
    int listChanged = 0;
    int localListChanged = 0;
    int removed = 0;
    QStringList log;

    Table()
    {
        manager.addLocalClient(kLocalId);
        manager.addNetworkClient(kNetIdA, kHostA);
        manager.addNetworkClient(kNetIdB, kHostB);
        QObject::connect(&manager, &ClientManager::clientListChanged, [this] { ++listChanged; });
        QObject::connect(&manager, &ClientManager::localClientListChanged,
                         [this] { ++localListChanged; });
        QObject::connect(&manager, &ClientManager::clientRemoved, [this](quint32) { ++removed; });
        QObject::connect(&manager, &ClientManager::logEvent,
                         [this](const QString &line) { log.append(line); });
    }

    VeskMessageContext context() { return VeskMessageContext{&manager, &lastReportedCount}; }

    void checkUntouched() const
    {
        FUZZ_CHECK(manager.getClientList() == (QList<quint32>{kLocalId, kNetIdA, kNetIdB}));
        FUZZ_CHECK(manager.getClientList(LocalClients) == QList<quint32>{kLocalId});
        FUZZ_CHECK(manager.getHostAddress(kNetIdA) == kHostA);
        FUZZ_CHECK(manager.getHostAddress(kNetIdB) == kHostB);
        FUZZ_CHECK(listChanged == 0 && localListChanged == 0 && removed == 0);
        FUZZ_CHECK(log.isEmpty());
    }
};

void appendBe16(QByteArray &out, quint16 v)
{
    out.append(static_cast<char>(v >> 8));
    out.append(static_cast<char>(v));
}

void appendBe32(QByteArray &out, quint32 v)
{
    appendBe16(out, static_cast<quint16>(v >> 16));
    appendBe16(out, static_cast<quint16>(v));
}

void appendLe16(QByteArray &out, quint16 v)
{
    out.append(static_cast<char>(v));
    out.append(static_cast<char>(v >> 8));
}

void appendLe32(QByteArray &out, quint32 v)
{
    appendLe16(out, static_cast<quint16>(v));
    appendLe16(out, static_cast<quint16>(v >> 16));
}

// A header built byte by byte, checksum from the reference CRC.
QByteArray headerBytes(quint32 dest, quint32 src, quint16 trid, quint16 protid, quint16 length)
{
    QByteArray out;
    appendBe32(out, dest);
    appendBe32(out, src);
    appendBe16(out, trid);
    appendBe16(out, protid);
    appendBe16(out, length);
    appendBe16(out, fuzzsupport::referenceCrc16(bytes(out), 14));
    return out;
}

bool checksumMatches(const QByteArray &frame)
{
    return frame.size() >= VeskHeader::kSize &&
           fuzzsupport::referenceCrc16(bytes(frame), 14) == be16(bytes(frame) + 14);
}

void checkHeader(const QByteArray &datagram)
{
    unsigned char padded[VeskHeader::kSize] = {};
    std::memcpy(padded, datagram.constData(), std::min<size_t>(datagram.size(), sizeof padded));

    const VeskHeader header = VeskHeader::fromBytes(datagram);
    FUZZ_CHECK(header.destId() == be32(padded));
    FUZZ_CHECK(header.srcId() == be32(padded + 4));
    FUZZ_CHECK(header.trId() == be16(padded + 8));
    FUZZ_CHECK(header.protId() == be16(padded + 10));
    FUZZ_CHECK(header.length() == be16(padded + 12));
    FUZZ_CHECK(header.checksum() == be16(padded + 14));
    FUZZ_CHECK(header.isValid() == (fuzzsupport::referenceCrc16(padded, 14) == be16(padded + 14)));

    // A big-endian stream reads a field it cannot hold completely as 0,
    // where fromBytes pads the missing bytes of that field with zeros.
    const int size = datagram.size();
    VeskHeader streamed;
    QDataStream in(datagram);
    in >> streamed;
    FUZZ_CHECK(streamed.destId() == (size >= 4 ? be32(padded) : 0));
    FUZZ_CHECK(streamed.srcId() == (size >= 8 ? be32(padded + 4) : 0));
    FUZZ_CHECK(streamed.trId() == (size >= 10 ? be16(padded + 8) : 0));
    FUZZ_CHECK(streamed.protId() == (size >= 12 ? be16(padded + 10) : 0));
    FUZZ_CHECK(streamed.length() == (size >= 14 ? be16(padded + 12) : 0));
    FUZZ_CHECK(streamed.checksum() == (size >= 16 ? be16(padded + 14) : 0));
    if (size >= VeskHeader::kSize)
        FUZZ_CHECK(streamed == header);

    QByteArray written;
    {
        QDataStream out(&written, QIODevice::WriteOnly);
        out << header;
    }
    FUZZ_CHECK(written == header.toByteArray());
    FUZZ_CHECK(header.toByteArray() ==
               QByteArray(reinterpret_cast<const char *>(padded), VeskHeader::kSize));
    if (datagram.size() >= VeskHeader::kSize)
        FUZZ_CHECK(header.toByteArray() == datagram.left(VeskHeader::kSize));

    const int crcCount = std::min(datagram.size(), 64);
    FUZZ_CHECK(crc16(0, bytes(datagram), crcCount) ==
               fuzzsupport::referenceCrc16(bytes(datagram), crcCount));

    // Each setter must leave a header that passes its own check.
    VeskHeader edited = header;
    edited.setSrcId(header.destId());
    FUZZ_CHECK(edited.isValid() && edited.srcId() == header.destId());
    edited.setDestId(header.srcId());
    FUZZ_CHECK(edited.isValid() && edited.destId() == header.srcId());
    edited.setLength(static_cast<quint16>(~header.length()));
    FUZZ_CHECK(edited.isValid() && edited.length() == static_cast<quint16>(~header.length()));
    FUZZ_CHECK(edited.trId() == header.trId() && edited.protId() == header.protId());
}

QByteArray expectedCommandReply(const VeskHeader &request, quint16 commandId)
{
    QByteArray payload;
    appendLe16(payload, static_cast<quint16>(0x8000 | commandId));
    if (commandId == VeskCommandMessage::kListClients) {
        appendLe16(payload, 2);
        appendLe32(payload, kNetIdA);
        appendLe32(payload, kNetIdB);
    }
    return headerBytes(request.srcId(), request.destId(), request.trId(), request.protId(),
                       static_cast<quint16>(payload.size())) +
           payload;
}

void checkCommand(const QByteArray &datagram, VeskCommandMessage &message, bool valid)
{
    const quint16 commandId = datagram.size() >= 18 ? le16(bytes(datagram) + 16) : 0;
    FUZZ_CHECK(message.commandId() == commandId);
    FUZZ_CHECK(VeskCommandMessage::commandIdOf(datagram) == commandId);

    Table table;
    RecordingLink local(VeskLink::kLocalName);
    RecordingLink proxy(VeskLink::kProxyName);
    // The factory bound the message to another table; this one is built
    // against the table under test, from the same bytes.
    VeskCommandMessage fresh(table.context(), datagram, kSender, kSenderPort);
    QStringList messageLog;
    QObject::connect(&fresh, &VeskMessage::sendMessage, &local, &VeskLink::sendMessage);
    QObject::connect(&fresh, &VeskMessage::sendMessage, &proxy, &VeskLink::sendMessage);
    QObject::connect(&fresh, &VeskMessage::logEvent,
                     [&messageLog](const QString &line) { messageLog.append(line); });
    fresh.process();

    table.checkUntouched();
    const bool replies = valid && commandId != VeskCommandMessage::kListClientsReply;
    if (!replies) {
        FUZZ_CHECK(local.sent.isEmpty() && proxy.sent.isEmpty());
        FUZZ_CHECK(messageLog.isEmpty());
        return;
    }
    const QByteArray expected = expectedCommandReply(fresh.header(), commandId);
    for (const RecordingLink *link : {&local, &proxy}) {
        FUZZ_CHECK(link->sent.size() == 1);
        FUZZ_CHECK(link->sent[0].host == QHostAddress(QHostAddress::LocalHost));
        FUZZ_CHECK(link->sent[0].datagram == expected);
    }
    if (commandId == VeskCommandMessage::kListClients) {
        FUZZ_CHECK(table.lastReportedCount == 2);
        FUZZ_CHECK(messageLog == (QStringList{QStringLiteral("Reporting 2 clients"),
                                              QStringLiteral("20"), QStringLiteral("2a")}));
    } else {
        FUZZ_CHECK(!table.lastReportedCount.has_value());
        FUZZ_CHECK(messageLog.isEmpty());
    }
}

// Processes the link information as if it had arrived on link and checks the
// table against the ids the frame carries.
void checkLinkInfoOn(const QByteArray &datagram, const char *linkName, bool valid)
{
    Table table;
    RecordingLink link(linkName);
    VeskLinkInfoIncomingMessage message(table.context(), datagram, kSender, kSenderPort);
    message.setSourceLink(&link);
    message.process();
    FUZZ_CHECK(link.sent.isEmpty());

    if (!valid || message.command() != VeskLinkInfoIncomingMessage::kReachableIds) {
        table.checkUntouched();
        return;
    }

    const bool localSide = link.isLocalSide();
    const QList<quint32> before{kLocalId, kNetIdA, kNetIdB};
    QList<quint32> added;
    QSet<quint32> seen(before.cbegin(), before.cend());
    for (quint32 id : message.ids()) {
        if (id != 0 && id != 0xFFFFFFFFu && !seen.contains(id)) {
            seen.insert(id);
            added.append(id);
        }
    }
    const int room = ClientTable::kMaxIds - before.size();
    if (added.size() > room)
        added.erase(added.begin() + room, added.end());

    QList<quint32> expectedAll = before + added;
    std::sort(expectedAll.begin(), expectedAll.end());
    const QList<quint32> all = table.manager.getClientList();
    FUZZ_CHECK(all == expectedAll);
    FUZZ_CHECK(all.size() <= ClientTable::kMaxIds);

    // An entry's kind never changes, and a local entry never takes a network host.
    FUZZ_CHECK(table.manager.isLocal(kLocalId));
    FUZZ_CHECK(table.manager.getHostAddress(kLocalId).isNull());
    for (quint32 id : added) {
        FUZZ_CHECK(table.manager.isLocal(id) == localSide);
        FUZZ_CHECK(table.manager.getHostAddress(id) == (localSide ? QHostAddress() : kSender));
    }
    const bool movesA = !localSide && message.ids().contains(kNetIdA);
    const bool movesB = !localSide && message.ids().contains(kNetIdB);
    FUZZ_CHECK(!table.manager.isLocal(kNetIdA) && !table.manager.isLocal(kNetIdB));
    FUZZ_CHECK(table.manager.getHostAddress(kNetIdA) == (movesA ? kSender : kHostA));
    FUZZ_CHECK(table.manager.getHostAddress(kNetIdB) == (movesB ? kSender : kHostB));

    // One frame is one batch: at most one change signal of each kind.
    if (localSide) {
        FUZZ_CHECK(table.localListChanged == (added.isEmpty() ? 0 : 1));
        FUZZ_CHECK(table.listChanged == 0);
    } else {
        FUZZ_CHECK(table.listChanged == ((added.isEmpty() && !movesA && !movesB) ? 0 : 1));
        FUZZ_CHECK(table.localListChanged == 0);
    }
    FUZZ_CHECK(table.removed == 0);
    FUZZ_CHECK(table.log.size() == added.size());
    for (int i = 0; i < added.size(); ++i) {
        const QString line = localSide ? ClientManager::addedLocalText(added[i])
                                       : ClientManager::addedNetworkText(added[i], kSender);
        FUZZ_CHECK(table.log[i] == line);
    }
}

void checkLinkInfo(const QByteArray &datagram, VeskLinkInfoIncomingMessage &message, bool valid)
{
    const QByteArray payload = datagram.mid(VeskHeader::kSize);
    const auto *p = bytes(payload);
    const quint16 command = payload.size() >= 2 ? be16(p) : 0;
    const quint16 count = payload.size() >= 4 ? be16(p + 2) : 0;
    const int present = payload.size() >= 4 ? (payload.size() - 4) / 4 : 0;
    const int n = std::min<int>(count, present);
    FUZZ_CHECK(message.command() == command);
    FUZZ_CHECK(message.announcedCount() == count);
    FUZZ_CHECK(message.ids().size() == n);
    for (int i = 0; i < n; ++i)
        FUZZ_CHECK(message.ids()[i] == be32(p + 4 + 4 * i));

    checkLinkInfoOn(datagram, VeskLink::kUsbName, valid);
    checkLinkInfoOn(datagram, VeskLink::kLocalName, valid);

    // What the maintenance thread would send for the same list must read
    // back as the same list.
    Table table;
    VeskMessageFactory factory(table.context());
    std::unique_ptr<VeskMessage> made = factory.create(1, command);
    auto *outgoing = dynamic_cast<VeskLinkInfoOutgoingMessage *>(made.get());
    FUZZ_CHECK(outgoing);
    outgoing->setIds(message.ids());
    RecordingLink network(VeskLink::kNetworkName);
    outgoing->sendThrough(&network);
    if (n == 0) {
        FUZZ_CHECK(network.sent.isEmpty());
        return;
    }
    FUZZ_CHECK(network.sent.size() == 1);
    FUZZ_CHECK(network.sent[0].host == QHostAddress(QHostAddress::Broadcast));
    const QByteArray frame = network.sent[0].datagram;
    FUZZ_CHECK(frame.size() == VeskHeader::kSize + 4 * (n + 1));
    FUZZ_CHECK(checksumMatches(frame));
    const auto *f = bytes(frame);
    FUZZ_CHECK(be32(f) == 0xFFFFFFFFu);
    const quint32 expectedSrc = message.ids().contains(kLocalId) ? kLocalId : 0;
    FUZZ_CHECK(be32(f + 4) == expectedSrc);
    FUZZ_CHECK(be16(f + 8) == 0 && be16(f + 10) == PROT_LNKINFO);
    FUZZ_CHECK(be16(f + 12) == 4 * (n + 1));
    VeskLinkInfoIncomingMessage reread(table.context(), frame, kSender, kSenderPort);
    FUZZ_CHECK(reread.isValid());
    FUZZ_CHECK(reread.command() == command);
    FUZZ_CHECK(reread.ids() == message.ids());
}

void checkForward(const QByteArray &datagram)
{
    Table table;
    RecordingLink network(VeskLink::kNetworkName);
    VeskMessage message(table.context(), datagram, kSender, kSenderPort);
    QObject::connect(&message, &VeskMessage::sendMessage, &network, &VeskLink::sendMessage);
    message.process();
    table.checkUntouched();
    FUZZ_CHECK(network.sent.size() == 1);
    FUZZ_CHECK(network.sent[0].datagram == datagram);
    const quint32 dest = message.destId();
    const QHostAddress expectedHost =
        dest == kNetIdA ? kHostA : (dest == kNetIdB ? kHostB : QHostAddress());
    FUZZ_CHECK(network.sent[0].host == expectedHost);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::initQt();
    // With the flag on, command 2 also reports its list through logEvent.
    vesk::setDebugEnabled(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char *>(data), static_cast<int>(size));
    checkHeader(datagram);

    const VeskHeader header = VeskHeader::fromBytes(datagram);
    Table factoryTable;
    VeskMessageFactory factory(factoryTable.context());
    std::unique_ptr<VeskMessage> message = factory.fromDatagram(datagram, kSender, kSenderPort);
    FUZZ_CHECK(message);
    FUZZ_CHECK(message->header() == header);
    FUZZ_CHECK(message->toByteArray() == datagram);
    FUZZ_CHECK(
        message->payload() ==
        (datagram.size() > VeskHeader::kSize ? datagram.mid(VeskHeader::kSize) : QByteArray()));
    FUZZ_CHECK(message->senderHost() == kSender && message->senderPort() == kSenderPort);

    int minimum = VeskHeader::kSize;
    if (header.protId() == PROT_COMMAND)
        minimum = VeskCommandMessage::kMinFrameSize;
    else if (header.protId() == PROT_LNKINFO)
        minimum = VeskLinkInfoIncomingMessage::kMinFrameSize;
    const bool valid = datagram.size() >= minimum && checksumMatches(datagram);
    FUZZ_CHECK(message->isValid() == valid);

    auto *command = dynamic_cast<VeskCommandMessage *>(message.get());
    auto *linkInfo = dynamic_cast<VeskLinkInfoIncomingMessage *>(message.get());
    FUZZ_CHECK((command != nullptr) == (header.protId() == PROT_COMMAND));
    FUZZ_CHECK((linkInfo != nullptr) == (header.protId() == PROT_LNKINFO));
    if (command)
        checkCommand(datagram, *command, valid);
    else if (linkInfo)
        checkLinkInfo(datagram, *linkInfo, valid);
    else
        checkForward(datagram);
    factoryTable.checkUntouched();
    return 0;
}
