// The network link on a real adapter: the server's namespace reaches a
// second namespace over a veth pair (v0 192.0.2.1/24 here, v1 192.0.2.2/24
// there), which stands for the LAN with other servers and receivers on it.

#include "E2eTest.h"

#include "e2e/support/EventPump.h"
#include "e2e/support/VeskFrames.h"

namespace e2e {
namespace {

using Dir = TraceEntry::Direction;

const QHostAddress kServerAddress(QStringLiteral("192.0.2.1"));
const QHostAddress kPeerAddress(QStringLiteral("192.0.2.2"));
const QHostAddress kSubnetBroadcast(QStringLiteral("192.0.2.255"));
// Reaches the server over v0 but lies outside v0's subnet.
const QHostAddress kOutsideAddress(QStringLiteral("198.51.100.2"));

class VethTest : public E2eTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(E2eTest::SetUp());
        if (IsSkipped())
            return;
        lan = std::make_unique<NetNamespace>();
        ASSERT_TRUE(lan->isValid()) << lan->error().toStdString();
        NetNamespace &own = serverNamespace();
        const QStringList veth = {"link", "add",  "v0", "type",  "veth",
                                  "peer", "name", "v1", "netns", lan->name()};
        ASSERT_TRUE(own.ip(veth)) << own.error().toStdString();
        ASSERT_TRUE(own.ip({"addr", "add", "192.0.2.1/24", "dev", "v0"}));
        ASSERT_TRUE(lan->ip({"addr", "add", "192.0.2.2/24", "dev", "v1"}));
        ASSERT_TRUE(lan->ip({"addr", "add", "198.51.100.2/24", "dev", "v1"}));
        ASSERT_TRUE(lan->ip({"link", "set", "v1", "up"}));
        ASSERT_TRUE(own.ip({"link", "set", "v0", "up"}));
        ASSERT_TRUE(own.ip({"route", "add", "198.51.100.0/24", "dev", "v0"}));
        // The server lists only adapters that are up and running.
        ASSERT_TRUE(pumpUntil(
            [&] {
                return own.ipOutput({"-o", "link", "show", "dev", "v0"})
                    .contains(QLatin1String("state UP"));
            },
            kPrompt))
            << "v0 never came up";

        ASSERT_NO_FATAL_FAILURE(startServer(
            {QStringLiteral("5")}, {{QStringLiteral("Ravlo Network Timeout"), -1},
                                    {QStringLiteral("Network adapter"), QStringLiteral("v0")}}));
        local = loopbackPeer(0x10, kLocalPort);
    }

    // A peer on the LAN side at address:port, speaking to the server's
    // network link.
    std::unique_ptr<VeskPeer> lanPeer(quint32 id, const QHostAddress &address, quint16 port)
    {
        auto peer = std::make_unique<VeskPeer>(id, kServerAddress, kNetworkPort);
        EXPECT_TRUE(peer->bind(*lan, address, port))
            << address.toString().toStdString() << ": " << peer->errorString().toStdString();
        return peer;
    }

    std::unique_ptr<NetNamespace> lan;
    std::unique_ptr<VeskPeer> local;
};

TEST_F(VethTest, LinkInformationIsBroadcastToTheSubnetWithTwoOutEntries)
{
    auto listener = lanPeer(0x40, QHostAddress(QHostAddress::AnyIPv4), kNetworkPort);
    // The server's link information for the LAN has the same bytes as the
    // client's own announcement: srcid 0x10, ids [0x10].
    const QByteArray linkInfo = local->announcement();
    local->announceEvery(1s);

    ASSERT_TRUE(pumpUntil([&] { return listener->countOf(linkInfo) >= 2; }, 10s))
        << "broadcasts heard: " << listener->countOf(linkInfo);
    local->stopAnnouncing();
    // Every announcement is traced as IN once, and the server's own
    // broadcasts, which come back to its socket, are not.
    ASSERT_TRUE(pumpUntil(
        [&] { return trace().count(Dir::In, linkInfo) >= local->announcementsSent(); }, kPrompt));
    ASSERT_NO_FATAL_FAILURE(stopServer());
    // The two counts agree once everything sent has arrived.
    const auto outEntries = [&] {
        listener->drainNow();
        trace().drainNow();
        return trace().count(Dir::Out, linkInfo);
    };
    EXPECT_TRUE(pumpUntil([&] { return outEntries() == 2 * int(listener->count()); }, kPrompt))
        << outEntries() << " OUT entries for " << listener->count() << " broadcasts";
    EXPECT_EQ(trace().count(Dir::In, linkInfo), local->announcementsSent());

    for (const Datagram &d : listener->received()) {
        EXPECT_EQ(hexOf(d.data), hexOf(linkInfo));
        EXPECT_EQ(d.destination, kSubnetBroadcast) << d.destination.toString().toStdString();
        EXPECT_EQ(d.sender, kServerAddress) << d.sender.toString().toStdString();
        EXPECT_EQ(d.senderPort, kNetworkPort);
    }
    // One entry for the broadcast asked for, one for the subnet broadcast it
    // becomes, side by side.
    const std::vector<TraceEntry> &entries = trace().entries();
    int out = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].direction != Dir::Out || entries[i].frame != linkInfo)
            continue;
        if (++out % 2 == 0)
            continue;
        ASSERT_LT(i + 1, entries.size());
        EXPECT_EQ(entries[i + 1].direction, Dir::Out);
        EXPECT_EQ(entries[i + 1].frame, linkInfo) << "entry " << i << " not paired";
    }
}

TEST_F(VethTest, FrameForAnnouncedIdReachesThePeer)
{
    auto peer = lanPeer(0x40, kPeerAddress, kNetworkPort);
    local->announceEvery(1s);
    ASSERT_TRUE(local->waitFor(frames::clientListReply(0x10, {}), kPrompt));
    ASSERT_TRUE(peer->send(peer->announcement()));
    ASSERT_TRUE(local->waitFor(frames::clientListReply(0x10, {0x40}), kPrompt))
        << "0x40 not learned from the LAN";

    const QByteArray toPeer = frames::frame(0x10, 0x40, PROT_ASCII, QByteArray("* GET NAME *"));
    ASSERT_TRUE(local->send(toPeer));
    const std::optional<size_t> got = peer->waitFor(toPeer, kPrompt);
    ASSERT_TRUE(got) << "frame for 0x40 never reached 192.0.2.2:2201";
    const Datagram &d = peer->received()[*got];
    EXPECT_EQ(d.destination, kPeerAddress) << "not sent to the peer's own address";
    EXPECT_EQ(d.sender, kServerAddress);
    EXPECT_EQ(d.senderPort, kNetworkPort);
    ASSERT_TRUE(trace().waitForEntry(Dir::Out, toPeer, kPrompt));
    EXPECT_EQ(trace().count(Dir::Out, toPeer), 1);

    // And back: the peer's answer reaches the local client.
    const QByteArray answer = frames::frame(0x40, 0x10, PROT_ASCII, QByteArray("* NAME x *"));
    ASSERT_TRUE(peer->send(answer));
    EXPECT_TRUE(local->waitFor(answer, kPrompt));
}

TEST_F(VethTest, SenderOutsideTheSubnetIsDroppedWithoutEntry)
{
    auto outsider = lanPeer(0x66, kOutsideAddress, kNetworkPort);
    auto insider = lanPeer(0x67, kPeerAddress, 0);

    // The kernels on both sides let 198.51.100.2 through to the server's
    // namespace, so whatever is missing later was the server's choice.
    DatagramSocket probe;
    ASSERT_TRUE(probe.bind(serverNamespace(), QHostAddress(QHostAddress::AnyIPv4), 2299));
    ASSERT_TRUE(outsider->sendTo("probe", kServerAddress, 2299));
    const std::optional<size_t> probed = probe.waitFor(QByteArray("probe"), kPrompt);
    ASSERT_TRUE(probed) << "198.51.100.2 cannot reach the server's namespace";
    ASSERT_EQ(probe.received()[*probed].sender, kOutsideAddress);

    local->announceEvery(1s);
    ASSERT_TRUE(local->waitFor(frames::clientListReply(0x10, {}), kPrompt));
    const QByteArray outsideFrame = frames::frame(0x66, 0x10, PROT_ASCII, QByteArray("* HI *"));
    ASSERT_TRUE(outsider->send(outsider->announcement()));
    ASSERT_TRUE(outsider->send(outsideFrame));
    // Behind them in the same socket queue.
    ASSERT_TRUE(insider->send(insider->announcement()));
    ASSERT_TRUE(trace().waitForEntry(Dir::In, insider->announcement(), kPrompt))
        << "192.0.2.2 not taken either";
    ASSERT_TRUE(local->waitFor(frames::clientListReply(0x10, {0x67}), kPrompt));

    EXPECT_EQ(trace().count(Dir::In, outsider->announcement()), 0);
    EXPECT_EQ(trace().count(Dir::In, outsideFrame), 0);
    EXPECT_EQ(local->countOf(outsideFrame), 0);
    const size_t asked = local->count();
    ASSERT_TRUE(local->send(frames::command(0x10, 0, 2)));
    EXPECT_TRUE(local->waitFor(frames::clientListReply(0x10, {0x67}), kPrompt, asked))
        << "the client table holds more than 0x67";
}

TEST_F(VethTest, ForgedFrameFromTheLanDoesNotTakeAQuietLocalClientsFrames)
{
    auto device = lanPeer(0x40, kPeerAddress, kNetworkPort);
    auto forger = lanPeer(0x66, kPeerAddress, 40000);
    device->announceEvery(1s);
    ASSERT_TRUE(trace().waitForEntry(Dir::In, device->announcement(), kPrompt));
    ASSERT_TRUE(local->send(local->announcement()));
    ASSERT_TRUE(local->waitFor(frames::clientListReply(0x10, {0x40}), kPrompt));

    // Silent past its 5 s and the sweep after them, with room to spare for
    // a loaded machine (were it still listed, the forgery would be dropped
    // and the test pass for nothing, never fail for nothing).
    pumpFor(8s);
    const QByteArray forged = frames::frame(0x10, 0x40, PROT_ASCII, QByteArray("* FORGED *"));
    ASSERT_TRUE(forger->send(forged));
    ASSERT_TRUE(trace().waitForEntry(Dir::In, forged, kPrompt));

    const size_t before = local->count();
    local->announceEvery(1s);
    ASSERT_TRUE(local->waitFor(frames::clientListReply(0x10, {0x40}), kPrompt, before));
    constexpr int kReplies = 10;
    QList<QByteArray> replies;
    for (int i = 0; i < kReplies; ++i) {
        replies << frames::frame(0x40, 0x10, PROT_ASCII, "* REPLY " + QByteArray::number(i) + " *");
        ASSERT_TRUE(device->send(replies.last()));
    }
    const auto arrived = [&] {
        int n = 0;
        for (const QByteArray &reply : replies)
            n += local->countOf(reply) > 0 ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(pumpUntil([&] { return arrived() == kReplies; }, kPrompt))
        << arrived() << " of " << kReplies << " frames reached the local client";
    EXPECT_EQ(forger->count(), 0u);
}

TEST_F(VethTest, RouteConflictRemovesTheRouteOnlyForAValidFrame)
{
    auto usb = loopbackPeer(0x60, kUsbPort);
    auto peer = lanPeer(0x60, kPeerAddress, kNetworkPort);
    local->announceEvery(1s);
    ASSERT_TRUE(local->waitFor(frames::clientListReply(0x10, {}), kPrompt));
    const QString noRoute =
        QStringLiteral("VESK: Can't route to 60. The link to reach it is unknown.");

    // 0x60 is first heard on the USB link.
    const QByteArray fromUsb = frames::frame(0x60, 0x10, PROT_ASCII, QByteArray("* FROM USB *"));
    ASSERT_TRUE(usb->send(fromUsb));
    ASSERT_TRUE(local->waitFor(fromUsb, kPrompt));
    const QByteArray toUsb = frames::frame(0x10, 0x60, PROT_ASCII, QByteArray("* TO USB 1 *"));
    ASSERT_TRUE(local->send(toUsb));
    ASSERT_TRUE(usb->waitFor(toUsb, kPrompt)) << "route over USB not learned";

    // A frame claiming 0x60 from the LAN that turns out invalid changes
    // nothing.
    const QByteArray invalid =
        frames::withBadChecksum(frames::frame(0x60, 0x10, PROT_ASCII, QByteArray("* FORGED *")));
    ASSERT_TRUE(peer->send(invalid));
    ASSERT_TRUE(trace().waitForEntry(Dir::In, invalid, kPrompt));
    ASSERT_TRUE(server().waitForErrorLine(QStringLiteral("INVALID"), 1, kPrompt));
    const QByteArray toUsbAgain = frames::frame(0x10, 0x60, PROT_ASCII, QByteArray("* TO USB 2 *"));
    ASSERT_TRUE(local->send(toUsbAgain));
    ASSERT_TRUE(usb->waitFor(toUsbAgain, kPrompt)) << "an invalid frame moved the route";
    EXPECT_EQ(local->countOf(invalid), 0);

    // A valid one from the LAN: two links claim 0x60, the route goes and
    // the frame is dropped untraced.
    const QByteArray fromLan = frames::frame(0x60, 0x10, PROT_ASCII, QByteArray("* FROM LAN *"));
    ASSERT_TRUE(peer->send(fromLan));
    // Read after it from the same socket: once this one is delivered, the
    // conflicting frame has been dealt with.
    const QByteArray barrier = frames::frame(0x61, 0x10, PROT_ASCII, QByteArray("* BARRIER *"));
    ASSERT_TRUE(peer->send(barrier));
    ASSERT_TRUE(local->waitFor(barrier, kPrompt));
    const QByteArray probe = frames::frame(0x10, 0x60, PROT_ASCII, QByteArray("* WHERE? *"));
    ASSERT_TRUE(local->send(probe));
    EXPECT_TRUE(server().waitForErrorLine(noRoute, 1, kPrompt))
        << "route to 0x60 survived a valid frame from a second link";
    EXPECT_EQ(usb->countOf(probe), 0);
    EXPECT_EQ(trace().count(Dir::In, fromLan), 0) << "the conflicting frame was taken in";
    EXPECT_EQ(local->countOf(fromLan), 0) << "the conflicting frame was delivered";

    // Heard again from the LAN only, 0x60 is learned there.
    ASSERT_TRUE(peer->send(fromLan));
    EXPECT_TRUE(local->waitFor(fromLan, kPrompt)) << "0x60 not learned on the network link";
    EXPECT_EQ(trace().count(Dir::In, fromLan), 1);
}

} // namespace
} // namespace e2e
