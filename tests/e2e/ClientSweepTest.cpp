// A client that stops announcing itself is forgotten 5 s after its last
// announcement (the table is swept every 1.5 s), and the local clients hear
// of it.

#include "E2eTest.h"

#include "e2e/support/EventPump.h"
#include "e2e/support/VeskFrames.h"

namespace e2e {
namespace {

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

class ClientSweepTest : public E2eTest
{};

TEST_F(ClientSweepTest, SilentClientIsForgottenAfterFiveSeconds)
{
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")}));
    auto local = loopbackPeer(0x10, kLocalPort);
    auto usb = loopbackPeer(0x20, kUsbPort);
    const QByteArray noneLeft = frames::clientListReply(0x10, {});
    const QByteArray with20 = frames::clientListReply(0x10, {0x20});

    // The local client keeps announcing itself throughout, so it must
    // outlive the sweep that removes 0x20.
    local->announceEvery(1s);
    ASSERT_TRUE(local->waitFor(noneLeft, kPrompt));
    usb->announceEvery(1s);
    ASSERT_TRUE(local->waitFor(with20, kPrompt)) << "0x20 never listed";
    ASSERT_TRUE(pumpUntil([&] { return usb->announcementsSent() >= 3; }, kPrompt));
    usb->stopAnnouncing();
    const Clock::time_point silentFrom = usb->lastAnnouncement();

    // Asked 1 s before it may go, so that a loaded machine has that long to
    // answer before a sweep could take 0x20 away.
    pumpUntil([&] { return Clock::now() >= silentFrom + 4000ms; }, 10s);
    const size_t asked = local->count();
    ASSERT_TRUE(local->send(frames::command(0x10, 0, 2)));
    const std::optional<size_t> stillThere = local->waitFor(with20, kPrompt, asked);
    ASSERT_TRUE(stillThere) << "0x20 gone within 4 s";

    const std::optional<size_t> gone = local->waitFor(noneLeft, 10s, *stillThere + 1);
    ASSERT_TRUE(gone) << "0x20 never forgotten";
    const double after = secondsBetween(silentFrom, local->received()[*gone].arrival);
    EXPECT_GE(after, 5.0) << "forgotten too early";
    // 5 s plus at most one 1.5 s sweep period is 6.5 s; the second on top
    // is for a loaded machine. A client kept twice as long (10 s), or a
    // table never swept, still fails here or in the wait above.
    EXPECT_LE(after, 7.5) << "forgotten too late";

    // Its route went with it.
    const QByteArray late = frames::frame(0x10, 0x20, PROT_ASCII, QByteArray("* LATE *"));
    ASSERT_TRUE(local->send(late));
    EXPECT_TRUE(server().waitForErrorLine(
        QStringLiteral("VESK: Can't route to 20. The link to reach it is unknown."), 1, kPrompt));
    EXPECT_EQ(usb->countOf(late), 0);
}

} // namespace
} // namespace e2e
