// Clients announcing themselves on the three loopback links: the answers
// they get at once, the link information each link gets every 1.5 s (never
// an id back on the link it lives behind, nothing on the local link), and
// frames routed between them.

#include "E2eTest.h"

#include "common/TestSupport.h"
#include "e2e/support/EventPump.h"
#include "e2e/support/VeskFrames.h"

namespace e2e {
namespace {

using testsupport::hex;
using Dir = TraceEntry::Direction;

const QByteArray kAnnounce10 =
    hex("ff ff ff ff 00 00 00 10 00 00 00 01 00 08 3a da 00 01 00 01 00 00 00 10");
const QByteArray kAnnounce20 =
    hex("ff ff ff ff 00 00 00 20 00 00 00 01 00 08 39 ea 00 01 00 01 00 00 00 20");
const QByteArray kAnnounce30 =
    hex("ff ff ff ff 00 00 00 30 00 00 00 01 00 08 f8 fb 00 01 00 01 00 00 00 30");
// Command-2 answer to 0x10: no client that is not local.
const QByteArray kNoRemoteClientsFor10 =
    hex("00 00 00 10 00 00 00 00 00 00 00 00 00 04 fd 01 02 80 00 00");
// What the USB link (0x20 behind it) and the proxy link (0x30) hear.
const QByteArray kLinkInfoForUsb = hex("ff ff ff ff 00 00 00 10 00 00 00 01 00 0c f9 db "
                                       "00 01 00 02 00 00 00 10 00 00 00 30");
const QByteArray kLinkInfoForProxy = hex("ff ff ff ff 00 00 00 10 00 00 00 01 00 0c f9 db "
                                         "00 01 00 02 00 00 00 10 00 00 00 20");

constexpr std::chrono::milliseconds kAnnouncePeriod = 1s;
// The maintenance period is 1.5 s. A late frame makes one period longer
// and the next one shorter by as much; the margins let a loaded machine be
// 0.4 s late in delivering one and 0.6 s late in sending one, and still
// fail a tick at the clients' 1 s announcement period or at twice the
// maintenance period.
constexpr double kPeriodLow = 1.1;
constexpr double kPeriodHigh = 2.1;

class RegistrationTest : public E2eTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(E2eTest::SetUp());
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")}));
        local = loopbackPeer(0x10, kLocalPort);
        usb = loopbackPeer(0x20, kUsbPort);
        proxy = loopbackPeer(0x30, kProxyPort);
        ASSERT_EQ(hexOf(local->announcement()), hexOf(kAnnounce10));
        ASSERT_EQ(hexOf(usb->announcement()), hexOf(kAnnounce20));
        ASSERT_EQ(hexOf(proxy->announcement()), hexOf(kAnnounce30));
    }

    std::unique_ptr<VeskPeer> local;
    std::unique_ptr<VeskPeer> usb;
    std::unique_ptr<VeskPeer> proxy;
};

std::vector<double> periodsOf(const VeskPeer &peer, const QByteArray &frame)
{
    std::vector<Clock::time_point> arrivals;
    for (const Datagram &d : peer.received()) {
        if (d.data == frame)
            arrivals.push_back(d.arrival);
    }
    std::vector<double> periods;
    // The first one comes from the tick that a list change runs at once.
    for (size_t i = 2; i < arrivals.size(); ++i)
        periods.push_back(std::chrono::duration<double>(arrivals[i] - arrivals[i - 1]).count());
    return periods;
}

TEST_F(RegistrationTest, EachLinkHearsTheIdsBehindTheOtherLinks)
{
    local->announceEvery(kAnnouncePeriod);
    // Answered from the announcement itself, not from a later tick.
    ASSERT_TRUE(local->waitFor(kNoRemoteClientsFor10, 1s)) << "no list at once";
    usb->announceEvery(kAnnouncePeriod);
    ASSERT_TRUE(local->waitFor(frames::clientListReply(0x10, {0x20}), kPrompt))
        << "no new list after 0x20 came";
    proxy->announceEvery(kAnnouncePeriod);
    ASSERT_TRUE(usb->waitFor(kLinkInfoForUsb, kPrompt)) << "USB link heard nothing of 0x30";
    ASSERT_TRUE(proxy->waitFor(kLinkInfoForProxy, kPrompt)) << "proxy link heard nothing of 0x20";

    // Four periodic frames on each link after the first: three periods.
    const bool enough = pumpUntil(
        [&] {
            return usb->countOf(kLinkInfoForUsb) >= 5 && proxy->countOf(kLinkInfoForProxy) >= 5;
        },
        15s);
    ASSERT_TRUE(enough) << "USB link got " << usb->countOf(kLinkInfoForUsb) << ", proxy link got "
                        << proxy->countOf(kLinkInfoForProxy);
    const std::pair<const char *, std::vector<double>> measured[] = {
        {"USB link", periodsOf(*usb, kLinkInfoForUsb)},
        {"proxy link", periodsOf(*proxy, kLinkInfoForProxy)},
    };
    for (const auto &[link, periods] : measured) {
        ASSERT_GE(periods.size(), 3u) << link;
        for (double period : periods) {
            EXPECT_GE(period, kPeriodLow) << link;
            EXPECT_LE(period, kPeriodHigh) << link;
        }
    }

    // Split horizon on every link-information frame, the early ones too.
    const std::pair<VeskPeer *, quint32> behind[] = {{usb.get(), 0x20}, {proxy.get(), 0x30}};
    for (const auto &[peer, ownId] : behind) {
        for (const Datagram &d : peer->received()) {
            const VeskHeader header = frames::headerOf(d.data);
            if (header.protId() != PROT_LNKINFO)
                continue;
            EXPECT_FALSE(frames::linkInfoIds(d.data).contains(ownId))
                << std::hex << ownId << " sent back to its own link: " << hexOf(d.data);
            EXPECT_EQ(header.srcId(), 0x10u) << hexOf(d.data);
        }
    }
    for (const Datagram &d : local->received()) {
        EXPECT_EQ(frames::headerOf(d.data).protId(), PROT_COMMAND)
            << "local link got more than command answers: " << hexOf(d.data);
    }
}

TEST_F(RegistrationTest, FramesBetweenLocalAndUsbClientsArriveUnchanged)
{
    local->announceEvery(kAnnouncePeriod);
    usb->announceEvery(kAnnouncePeriod);
    ASSERT_TRUE(local->waitFor(frames::clientListReply(0x10, {0x20}), kPrompt));

    const std::pair<const char *, quint16> protocols[] = {
        {"PROT_MODINFO", PROT_MODINFO},   {"PROT_ASCII", PROT_ASCII},
        {"PROT_DOWNLOAD", PROT_DOWNLOAD}, {"PROT_RAWVESK", PROT_RAWVESK},
        {"PROT_BINARY", PROT_BINARY},     {"unknown protid 0x4242", 0x4242},
    };
    for (const auto &[name, protId] : protocols) {
        SCOPED_TRACE(name);
        const QByteArray toUsb = frames::frame(0x10, 0x20, protId, QByteArray("* GET NAME *"));
        const QByteArray toLocal = frames::frame(0x20, 0x10, protId, hex("00 0a ff 7e 00"), 9);
        const size_t usbMark = usb->count();
        const size_t localMark = local->count();
        ASSERT_TRUE(local->send(toUsb));
        EXPECT_TRUE(usb->waitFor(toUsb, kPrompt, usbMark)) << "0x10 -> 0x20 lost or changed";
        ASSERT_TRUE(usb->send(toLocal));
        EXPECT_TRUE(local->waitFor(toLocal, kPrompt, localMark)) << "0x20 -> 0x10 lost or changed";
        EXPECT_TRUE(trace().waitForEntry(Dir::Out, toLocal, kPrompt));
        EXPECT_EQ(trace().count(Dir::In, toUsb), 1);
        EXPECT_EQ(trace().count(Dir::Out, toUsb), 1);
        EXPECT_EQ(trace().count(Dir::In, toLocal), 1);
    }
}

TEST_F(RegistrationTest, FrameForUnknownIdIsReportedAndNotSent)
{
    local->announceEvery(kAnnouncePeriod);
    usb->announceEvery(kAnnouncePeriod);
    ASSERT_TRUE(local->waitFor(frames::clientListReply(0x10, {0x20}), kPrompt));

    const std::pair<quint32, const char *> unknown[] = {
        {0x99, "VESK: Can't route to 99. The link to reach it is unknown."},
        {0xABCDEF01, "VESK: Can't route to abcdef01. The link to reach it is unknown."},
    };
    for (const auto &[destId, warning] : unknown) {
        SCOPED_TRACE(warning);
        const QByteArray lost = frames::frame(0x10, destId, PROT_ASCII, QByteArray("* PING *"));
        ASSERT_TRUE(local->send(lost));
        EXPECT_TRUE(server().waitForErrorLine(QString::fromLatin1(warning), 1, kPrompt));
        // Sent after it on the same link: once it is through, so is the
        // frame for the unknown id.
        const QByteArray delivered = frames::frame(0x10, 0x20, PROT_ASCII, lost);
        ASSERT_TRUE(local->send(delivered));
        ASSERT_TRUE(usb->waitFor(delivered, kPrompt));
        ASSERT_TRUE(trace().waitForEntry(Dir::Out, delivered, kPrompt));
        EXPECT_EQ(trace().count(Dir::In, lost), 1);
        EXPECT_EQ(trace().count(Dir::Out, lost), 0);
        EXPECT_EQ(usb->countOf(lost) + local->countOf(lost), 0);
    }
}

} // namespace
} // namespace e2e
