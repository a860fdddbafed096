// One input is a short history of datagrams arriving at a router.
//
// Input layout:
//   byte 0           bit 0: mode 5 instead of mode 6
//                    bit 1: start from a router whose table and route map
//                           are already full
//   then records     control byte, sender port (2 bytes, big-endian),
//                    datagram length (1 byte, or 2 big-endian with kWide),
//                    datagram bytes (fewer when the input ends first)
// Control byte: bits 0-1 arrival link (local, USB, network, proxy); bits 2-3
// sender host (127.0.0.1, two hosts inside the network link's subnet, one
// outside it); kSweep ages the table before the datagram arrives; kFixCrc
// rewrites the header checksum so that mutated frames still get past the
// validity check and reach routing.
//
// Normally each input gets a fresh router, so a finding reproduces from its
// input alone. Filling 4096 entries costs far more than a whole ordinary run,
// so the full routers are made once and shared; they are never swept, and
// one is rebuilt when route conflicts have drained its route map, which
// keeps their state close to the moment they were filled.

#include "fuzz/FuzzSupport.h"

#include "VeskMessage/ClientManager.h"
#include "VeskMessage/VeskCommandMessage.h"
#include "VeskMessage/VeskHeader.h"
#include "VeskMessage/VeskLinkInfoIncomingMessage.h"
#include "VeskMessage/VeskMessageFactory.h"
#include "platform/MonotonicClock.h"
#include "server/FrameTrace.h"
#include "server/VeskDaemon.h"
#include "tests/common/RouterWiring.h"

#include <QSet>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using fuzzsupport::be16;
using fuzzsupport::be32;
using fuzzsupport::bytes;
using fuzzsupport::le16;
using fuzzsupport::le32;
using fuzzsupport::RecordingLink;

namespace {

constexpr quint16 kNetworkPort = 2201;
constexpr int kLockTimeoutMs = 50;
// Where the device bridge's end of the proxy link sits.
constexpr quint16 kBridgePort = 40001;

constexpr uint8_t kSweep = 0x10;
constexpr uint8_t kFixCrc = 0x20;
constexpr uint8_t kWide = 0x40;
constexpr uint8_t kLongSweep = 0x80; // with kSweep: age past the 5 s limit

const QHostAddress kSubnet(QStringLiteral("192.168.1.0"));
constexpr int kPrefix = 24;
const QHostAddress kHosts[4] = {
    QHostAddress(QHostAddress::LocalHost),
    QHostAddress(QStringLiteral("192.168.1.50")),
    QHostAddress(QStringLiteral("192.168.1.77")),
    QHostAddress(QStringLiteral("10.9.9.9")),
};

bool learnable(quint32 id)
{
    return id != 0 && id != 0xFFFFFFFFu;
}

bool checksumMatches(const QByteArray &frame)
{
    return frame.size() >= VeskHeader::kSize &&
           fuzzsupport::referenceCrc16(bytes(frame), 14) == be16(bytes(frame) + 14);
}

class CountingTrace : public FrameTrace
{
public:
    void logIncoming(const QByteArray &) override { ++incoming; }
    void logOutgoing(const QByteArray &) override {}
    void log(const QString &) override {}

    int incoming = 0;
};

struct Rig
{
    platform::ManualClock clock;
    ClientManager table{clock, kLockTimeoutMs};
    std::optional<int> lastReportedCount;
    CountingTrace trace;
    RecordingLink *links[4];
    std::unique_ptr<VeskDaemon> router;
    int mode;
    int shutdownApp = 0;
    int listChanged = 0;
    int localListChanged = 0;

    explicit Rig(int routerMode) : mode(routerMode)
    {
        links[0] = new RecordingLink(VeskLink::kLocalName);
        links[1] = new RecordingLink(VeskLink::kUsbName);
        links[2] = new RecordingLink(VeskLink::kNetworkName, kSubnet, kPrefix);
        links[3] = new RecordingLink(VeskLink::kProxyName);

        RouterHooks hooks;
        hooks.tickNow = [this] { checkIdsBehindOtherLinks(); };
        hooks.quit = [] {};
        hooks.bridgeLinkPort = [] { return kBridgePort; };
        router = std::make_unique<VeskDaemon>(testsupport::routerConfig(mode, kNetworkPort, clock),
                                              RouterLinks{links[0], links[1], links[2], links[3]},
                                              trace, VeskMessageContext{&table, &lastReportedCount},
                                              std::move(hooks));
        router->connectClientTable(table);
        QObject::connect(&table, &ClientManager::clientListChanged, [this] { ++listChanged; });
        QObject::connect(&table, &ClientManager::localClientListChanged,
                         [this] { ++localListChanged; });
        QObject::connect(router.get(), &VeskDaemon::Shutdown_APP, [this] { ++shutdownApp; });
    }

    ~Rig()
    {
        // The router goes first: it still holds connections to the table.
        QObject::disconnect(&table, nullptr, nullptr, nullptr);
        router.reset();
    }

    FUZZ_NO_COVERAGE void checkIdsBehindOtherLinks() const
    {
        // A slice is enough to judge the lookup; all 4096 ids four times
        // per tick would slow the big inputs down for nothing.
        const QList<quint32> ids = table.getClientList().mid(0, 256);
        const QMap<quint32, VeskLink *> routes = router->routes();
        for (const RecordingLink *link : links) {
            const QList<quint32> behind = router->idsBehindOtherLinks(ids, link);
            int from = 0;
            for (quint32 id : behind) {
                // In list order, each with a route through another link.
                const int at = ids.indexOf(id, from);
                FUZZ_CHECK(at >= 0);
                from = at + 1;
                FUZZ_CHECK(routes.contains(id) && routes.value(id) != link);
            }
            int expected = 0;
            for (quint32 id : ids)
                expected += (routes.contains(id) && routes.value(id) != link) ? 1 : 0;
            FUZZ_CHECK(behind.size() == expected);
        }
    }

    // Returns the table's ids so that callers need not list them again.
    FUZZ_NO_COVERAGE QList<quint32> checkState() const
    {
        const QMap<quint32, VeskLink *> routes = router->routes();
        FUZZ_CHECK(routes.size() <= ClientTable::kMaxIds);
        // Keys are ordered, so 0 could only come first and 0xFFFFFFFF last.
        FUZZ_CHECK(routes.isEmpty() ||
                   (learnable(routes.firstKey()) && learnable(routes.lastKey())));
        for (const VeskLink *link : routes)
            FUZZ_CHECK(link == links[0] || link == links[1] || link == links[2] ||
                       link == links[3]);

        const QList<quint32> all = table.getClientList();
        FUZZ_CHECK(all.size() <= ClientTable::kMaxIds);
        FUZZ_CHECK(std::adjacent_find(all.cbegin(), all.cend(), std::greater_equal<quint32>()) ==
                   all.cend());
        FUZZ_CHECK(all.isEmpty() || (learnable(all.first()) && learnable(all.last())));
        // Listing the kinds separately costs two more passes over a full
        // table on every datagram; a small table is enough to judge them.
        if (all.size() <= 256) {
            const QList<quint32> local = table.getClientList(LocalClients);
            const QList<quint32> remote = table.getClientList(RemoteClients);
            FUZZ_CHECK(local.size() + remote.size() == all.size());
            for (quint32 id : local)
                FUZZ_CHECK(table.getHostAddress(id).isNull());
        }
        return all;
    }

    void clearSent()
    {
        for (RecordingLink *link : links)
            link->sent.clear();
    }

    int sentCount() const
    {
        int n = 0;
        for (const RecordingLink *link : links)
            n += link->sent.size();
        return n;
    }

    void sweep(bool pastLimit)
    {
        const QList<quint32> before = table.getClientList();
        clock.advance(pastLimit ? std::chrono::milliseconds(5100)
                                : std::chrono::milliseconds(2000));
        table.cullOldClients();
        const QList<quint32> afterList = checkState();
        if (pastLimit)
            FUZZ_CHECK(afterList.isEmpty());
        const QSet<quint32> after(afterList.cbegin(), afterList.cend());
        for (quint32 id : before) {
            if (!after.contains(id))
                FUZZ_CHECK(router->routeOf(id) == nullptr);
        }
    }

    void deliver(int linkIndex, const QByteArray &datagram, const QHostAddress &host, quint16 port);
};

// A command-2 list the router sends by itself after the table changed.
void checkClientList(const ClientManager &table, const QByteArray &frame)
{
    FUZZ_CHECK(checksumMatches(frame));
    const auto *f = bytes(frame);
    const QList<quint32> local = table.getClientList(LocalClients);
    const QList<quint32> remote = table.getClientList(RemoteClients);
    FUZZ_CHECK(!local.isEmpty());
    FUZZ_CHECK(be32(f) == local.first());
    FUZZ_CHECK(be32(f + 4) == 0);
    FUZZ_CHECK(be16(f + 8) == 0 && be16(f + 10) == PROT_COMMAND);
    FUZZ_CHECK(be16(f + 12) == frame.size() - VeskHeader::kSize);
    FUZZ_CHECK(frame.size() == VeskHeader::kSize + 4 + 4 * remote.size());
    FUZZ_CHECK(le16(f + 16) == VeskCommandMessage::kListClientsReply);
    FUZZ_CHECK(le16(f + 18) == remote.size());
    for (int i = 0; i < remote.size(); ++i)
        FUZZ_CHECK(le32(f + 20 + 4 * i) == remote[i]);
}

void Rig::deliver(int linkIndex, const QByteArray &datagram, const QHostAddress &host, quint16 port)
{
    RecordingLink *link = links[linkIndex];
    const QMap<quint32, VeskLink *> routesBefore = router->routes();
    const QList<quint32> tableBefore = table.getClientList();
    const VeskHeader header = VeskHeader::fromBytes(datagram);
    const QList<quint32> localBefore =
        header.protId() == PROT_LNKINFO ? table.getClientList(LocalClients) : QList<quint32>();
    const int tracedBefore = trace.incoming;
    const int shutdownBefore = shutdownApp;
    const int listChangedBefore = listChanged;
    const int localListChangedBefore = localListChanged;
    clearSent();

    const quint32 src = header.srcId();
    const bool srcLocal = table.isLocal(src);
    VeskLink *const srcRouteBefore = routesBefore.value(src, nullptr);

    int minimum = VeskHeader::kSize;
    if (header.protId() == PROT_COMMAND)
        minimum = VeskCommandMessage::kMinFrameSize;
    else if (header.protId() == PROT_LNKINFO)
        minimum = VeskLinkInfoIncomingMessage::kMinFrameSize;
    const bool valid = datagram.size() >= minimum && checksumMatches(datagram);
    const bool droppedEarly = (linkIndex == 2 && !host.isInSubnet(kSubnet, kPrefix)) ||
                              (port == kNetworkPort && host == kHosts[0]) || !learnable(src);

    link->receive(datagram, host, port);

    const QList<quint32> tableAfter = checkState();
    const int traced = trace.incoming - tracedBefore;
    const QMap<quint32, VeskLink *> routesAfter = router->routes();
    FUZZ_CHECK(traced == 0 || traced == 1);

    const bool commandTen = header.protId() == PROT_COMMAND && datagram.size() >= 18 &&
                            le16(bytes(datagram) + 16) == VeskCommandMessage::kOtherInstance;

    if (droppedEarly || !valid) {
        // Nothing learned, nothing answered; only an invalid frame that got
        // past the filters leaves its trace entry.
        FUZZ_CHECK(traced == (droppedEarly ? 0 : 1));
        FUZZ_CHECK(routesAfter == routesBefore);
        FUZZ_CHECK(tableAfter == tableBefore);
        FUZZ_CHECK(sentCount() == 0);
        FUZZ_CHECK(shutdownApp == shutdownBefore);
        return;
    }

    const auto checkDropped = [&](const QMap<quint32, VeskLink *> &expectedRoutes) {
        FUZZ_CHECK(traced == 0);
        FUZZ_CHECK(routesAfter == expectedRoutes);
        FUZZ_CHECK(tableAfter == tableBefore);
        FUZZ_CHECK(sentCount() == 0);
        FUZZ_CHECK(shutdownApp == shutdownBefore);
    };
    if (srcLocal && port == kNetworkPort) {
        // One of our own clients' frames coming back from the network:
        // dropped before it can teach anything.
        checkDropped(routesBefore);
        return;
    }
    if (srcRouteBefore && srcRouteBefore != link && !srcLocal) {
        // Heard on two links: the route is forgotten and the frame dropped.
        QMap<quint32, VeskLink *> expected = routesBefore;
        expected.remove(src);
        checkDropped(expected);
        return;
    }

    // Our own clients are routed through the local and proxy links only, and
    // their own frames there take their route back from the other links.
    const bool clientLink = linkIndex == 0 || linkIndex == 3;
    QMap<quint32, VeskLink *> expectedRoutes = routesBefore;
    if (!srcRouteBefore && (clientLink || !srcLocal) &&
        expectedRoutes.size() < ClientTable::kMaxIds)
        expectedRoutes.insert(src, link);
    else if (srcRouteBefore && clientLink && srcRouteBefore != links[0] &&
             srcRouteBefore != links[3])
        expectedRoutes.insert(src, link);

    FUZZ_CHECK(traced == 1);
    const bool shutdownExpected = commandTen && mode == 6 && linkIndex == 3 && port == kBridgePort;
    FUZZ_CHECK(shutdownApp - shutdownBefore == (shutdownExpected ? 1 : 0));

    switch (header.protId()) {
    case PROT_COMMAND: {
        FUZZ_CHECK(routesAfter == expectedRoutes);
        FUZZ_CHECK(tableAfter == tableBefore);
        const quint16 commandId = le16(bytes(datagram) + 16);
        FUZZ_CHECK(links[1]->sent.isEmpty() && links[2]->sent.isEmpty());
        if (commandTen || commandId == VeskCommandMessage::kListClientsReply) {
            FUZZ_CHECK(sentCount() == 0);
            break;
        }
        // The reply goes to both loopback links, whichever link asked.
        for (const RecordingLink *loopback : {links[0], links[3]}) {
            FUZZ_CHECK(loopback->sent.size() == 1);
            FUZZ_CHECK(loopback->sent[0].host == QHostAddress(QHostAddress::LocalHost));
            const QByteArray reply = loopback->sent[0].datagram;
            FUZZ_CHECK(checksumMatches(reply));
            const auto *r = bytes(reply);
            FUZZ_CHECK(be32(r) == src && be32(r + 4) == header.destId());
            FUZZ_CHECK(be16(r + 8) == header.trId() && be16(r + 10) == PROT_COMMAND);
            FUZZ_CHECK(be16(r + 12) == reply.size() - VeskHeader::kSize);
            FUZZ_CHECK(reply.size() >= VeskHeader::kSize + 2);
            FUZZ_CHECK(le16(r + 16) == (commandId | VeskCommandMessage::kReplyBit));
            if (commandId == VeskCommandMessage::kListClients) {
                const QList<quint32> remote = table.getClientList(RemoteClients);
                FUZZ_CHECK(reply.size() == VeskHeader::kSize + 4 + 4 * remote.size());
                for (int i = 0; i < remote.size(); ++i)
                    FUZZ_CHECK(le32(r + 20 + 4 * i) == remote[i]);
            } else {
                FUZZ_CHECK(reply.size() == VeskHeader::kSize + 2);
            }
        }
        break;
    }
    case PROT_LNKINFO: {
        std::optional<int> scratch;
        VeskMessageFactory factory(VeskMessageContext{&table, &scratch});
        const std::unique_ptr<VeskMessage> parsed = factory.fromDatagram(datagram, host, port);
        const auto &info = static_cast<const VeskLinkInfoIncomingMessage &>(*parsed);
        // A list from another link never makes an id of ours a network
        // entry, so isLocal reads now as it did before the frame.
        const auto ours = [&](quint32 id) { return !clientLink && table.isLocal(id); };
        for (quint32 id : info.ids()) {
            if (learnable(id) && !ours(id) && !expectedRoutes.contains(id) &&
                expectedRoutes.size() < ClientTable::kMaxIds)
                expectedRoutes.insert(id, link);
        }
        FUZZ_CHECK(routesAfter == expectedRoutes);

        // Nothing is removed and no local entry turns into a network one.
        const QSet<quint32> present(tableAfter.cbegin(), tableAfter.cend());
        for (quint32 id : tableBefore)
            FUZZ_CHECK(present.contains(id));
        for (quint32 id : localBefore)
            FUZZ_CHECK(table.isLocal(id) && table.getHostAddress(id).isNull());
        if (info.command() == VeskLinkInfoIncomingMessage::kReachableIds &&
            tableAfter.size() < ClientTable::kMaxIds) {
            for (quint32 id : info.ids()) {
                if (learnable(id) && !ours(id))
                    FUZZ_CHECK(present.contains(id));
            }
        }
        if (info.command() != VeskLinkInfoIncomingMessage::kReachableIds)
            FUZZ_CHECK(tableAfter == tableBefore);

        // One frame, one batch: at most one signal of each kind, and one
        // client list per signal on each loopback link.
        const int lists = listChanged - listChangedBefore;
        const int localLists = localListChanged - localListChangedBefore;
        FUZZ_CHECK(lists <= 1 && localLists <= 1);
        FUZZ_CHECK(links[1]->sent.isEmpty() && links[2]->sent.isEmpty());
        const int perLink = table.anyLocalClients() ? lists + localLists : 0;
        for (const RecordingLink *loopback : {links[0], links[3]}) {
            FUZZ_CHECK(loopback->sent.size() == perLink);
            for (const RecordingLink::Sent &sent : loopback->sent)
                checkClientList(table, sent.datagram);
        }
        break;
    }
    default: {
        FUZZ_CHECK(routesAfter == expectedRoutes);
        FUZZ_CHECK(tableAfter == tableBefore);
        // Forwarded unchanged through the destination's link only, to the
        // host the table holds for it.
        RecordingLink *target = static_cast<RecordingLink *>(routesAfter.value(header.destId()));
        for (const RecordingLink *other : links) {
            if (other == target)
                continue;
            FUZZ_CHECK(other->sent.isEmpty());
        }
        if (target) {
            FUZZ_CHECK(target->sent.size() == 1);
            FUZZ_CHECK(target->sent[0].datagram == datagram);
            FUZZ_CHECK(target->sent[0].host == table.getHostAddress(header.destId()));
        }
        break;
    }
    }
}

void setChecksum(QByteArray &frame)
{
    const quint16 crc = fuzzsupport::referenceCrc16(bytes(frame), 14);
    frame[14] = static_cast<char>(crc >> 8);
    frame[15] = static_cast<char>(crc);
}

// Ids that no seed uses, so that the seeds' own ids arrive as new ones.
constexpr quint32 kFillBase = 0x01000000;
constexpr int kFillIds = ClientTable::kMaxIds + 4;
constexpr int kRebuildBelow = ClientTable::kMaxIds - 64;

std::unique_ptr<Rig> makeFullRig(int mode)
{
    auto rig = std::make_unique<Rig>(mode);
    QByteArray frame = VeskHeader(kFillBase, 0xFFFFFFFFu, PROT_LNKINFO).toByteArray();
    frame.append(char(0)).append(char(1));
    frame.append(char(kFillIds >> 8)).append(char(kFillIds & 0xFF));
    for (quint32 id = kFillBase; id < kFillBase + kFillIds; ++id) {
        for (int shift = 24; shift >= 0; shift -= 8)
            frame.append(static_cast<char>(id >> shift));
    }
    rig->deliver(2, frame, kHosts[1], kNetworkPort);
    FUZZ_CHECK(rig->table.getClientList().size() == ClientTable::kMaxIds);
    FUZZ_CHECK(rig->router->routes().size() == ClientTable::kMaxIds);
    return rig;
}

Rig &fullRig(int mode)
{
    // Never destroyed: at exit Qt's own globals may already be gone.
    static Rig *rigs[2] = {};
    Rig *&rig = rigs[mode == 5 ? 1 : 0];
    if (!rig || rig->router->routes().size() < kRebuildBelow) {
        delete rig;
        rig = makeFullRig(mode).release();
    }
    return *rig;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::initQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = (data[0] & 1) ? 5 : 6;
    const bool full = data[0] & 2;
    std::unique_ptr<Rig> fresh;
    Rig *rig = nullptr;
    if (full) {
        rig = &fullRig(mode);
    } else {
        fresh = std::make_unique<Rig>(mode);
        rig = fresh.get();
    }

    size_t at = 1;
    while (at + 4 <= size) {
        const uint8_t control = data[at];
        const quint16 port = static_cast<quint16>((data[at + 1] << 8) | data[at + 2]);
        at += 3;
        size_t length = data[at++];
        if (control & kWide) {
            if (at >= size)
                break;
            length = (length << 8) | data[at++];
        }
        length = std::min(length, size - at);
        QByteArray datagram(reinterpret_cast<const char *>(data + at), static_cast<int>(length));
        at += length;

        if ((control & kSweep) && !full)
            rig->sweep(control & kLongSweep);
        if ((control & kFixCrc) && datagram.size() >= VeskHeader::kSize)
            setChecksum(datagram);
        rig->deliver(control & 3, datagram, kHosts[(control >> 2) & 3], port);
    }
    return 0;
}
