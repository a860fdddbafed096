// Frames the network link sends to 127.0.0.1 come back to its own socket;
// the router must drop them at the door (source 127.0.0.1 at the network
// port) rather than route them a second time.

#include "E2eTest.h"

#include "e2e/support/VeskFrames.h"

namespace e2e {
namespace {

using Dir = TraceEntry::Direction;

class LoopedNetworkFrameTest : public E2eTest
{};

TEST_F(LoopedNetworkFrameTest, FrameToPeerOnLoopbackIsDroppedWhenItComesBack)
{
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")}));
    auto local = loopbackPeer(0x10, kLocalPort);
    // Speaks to the network link from a port of its own, so the client
    // table records 127.0.0.1 for 0x50 and the server answers to 2201.
    auto network = loopbackPeer(0x50, kNetworkPort);

    ASSERT_TRUE(network->send(network->announcement()));
    ASSERT_TRUE(trace().waitForEntry(Dir::In, network->announcement(), kPrompt))
        << "announcement from 127.0.0.1 not taken";

    const QByteArray toPeer = frames::frame(0x10, 0x50, PROT_ASCII, QByteArray("* GET NAME *"));
    ASSERT_TRUE(local->send(toPeer));
    ASSERT_TRUE(trace().waitForEntry(Dir::Out, toPeer, kPrompt)) << "not sent on";

    // Read from the network link's socket after the looped frame: once it
    // has been routed to the local client, the looped one has been seen.
    const QByteArray barrier = frames::frame(0x50, 0x10, PROT_ASCII, QByteArray("* BARRIER *"));
    ASSERT_TRUE(network->send(barrier));
    ASSERT_TRUE(local->waitFor(barrier, kPrompt));
    ASSERT_TRUE(trace().waitForEntry(Dir::Out, barrier, kPrompt));

    EXPECT_EQ(trace().count(Dir::In, toPeer), 1) << "the looped frame was taken in";
    EXPECT_EQ(trace().count(Dir::Out, toPeer), 1) << "the looped frame was sent again";
    EXPECT_EQ(network->countOf(toPeer), 0) << "sent to the peer's own port";
    EXPECT_EQ(local->countOf(toPeer), 0);
}

} // namespace
} // namespace e2e
