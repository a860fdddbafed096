// A client on the local link of a server whose namespace has nothing but lo:
// what is answered, what is rejected, and what the trace shows of it.

#include "E2eTest.h"

#include "common/TestSupport.h"
#include "e2e/support/VeskFrames.h"

namespace e2e {
namespace {

using testsupport::hex;
using Dir = TraceEntry::Direction;

// Command 7 (unknown to the server) from 0x10 to 0x77, transaction 5, and
// the server's answer: ids swapped, reply id 0x8007.
const QByteArray kCommand7 = hex("00 00 00 77 00 00 00 10 00 05 00 00 00 02 4b b8 07 00");
const QByteArray kCommand7Reply = hex("00 00 00 10 00 00 00 77 00 05 00 00 00 02 f8 4a 07 80");

// Printed for every command 7; a marker in standard error that everything
// printed for earlier datagrams is there already.
const QString kUnknownCommandLine = QStringLiteral("Encountered command with illegal ID");

class LoopbackRoutingTest : public E2eTest
{};

TEST_F(LoopbackRoutingTest, AnswersCommandWithInEntryThenOutEntry)
{
    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")}));
    auto local = loopbackPeer(0x10, kLocalPort);

    ASSERT_TRUE(local->send(kCommand7));
    ASSERT_TRUE(local->waitFor(kCommand7Reply, kPrompt)) << "no answer to command 7";
    ASSERT_TRUE(trace().waitForEntry(Dir::Out, kCommand7Reply, kPrompt));

    EXPECT_EQ(local->count(), 1u) << "only the answer";
    const std::vector<TraceEntry> &entries = trace().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].direction, Dir::In);
    EXPECT_EQ(hexOf(entries[0].frame), hexOf(kCommand7));
    EXPECT_EQ(entries[0].text.size(), 153) << entries[0].text.toStdString();
    EXPECT_EQ(entries[1].direction, Dir::Out);
    EXPECT_EQ(hexOf(entries[1].frame), hexOf(kCommand7Reply));
    EXPECT_EQ(entries[1].text.size(), 154) << entries[1].text.toStdString();
    EXPECT_TRUE(trace().malformed().empty()) << trace().malformed().front().toStdString();
}

struct Rejected
{
    const char *name;
    QByteArray datagram;
    // Past the source filters: traced as IN and then found invalid.
    bool traced;
};

TEST_F(LoopbackRoutingTest, RejectedDatagramsGetNoAnswer)
{
    const Rejected cases[] = {
        {"bad checksum", hex("00 00 00 77 00 00 00 10 00 05 00 00 00 02 4b b9 07 00"), true},
        {"header cut short", kCommand7.left(15), true},
        {"command without its second byte", frames::frame(0x10, 0x77, PROT_COMMAND, "\x07"), true},
        {"link information without ids",
         frames::frame(0x10, VeskHeader::kBroadcastId, PROT_LNKINFO, hex("00 01 00 00")), true},
        {"srcid 0", frames::command(0, 0x77, 7, 5), false},
        {"single byte", QByteArray(1, '\x10'), false},
    };

    ASSERT_NO_FATAL_FAILURE(startServer({QStringLiteral("5")}));
    auto local = loopbackPeer(0x10, kLocalPort);
    ASSERT_TRUE(local->send(kCommand7));
    ASSERT_TRUE(local->waitFor(kCommand7Reply, kPrompt));
    ASSERT_TRUE(trace().waitForEntry(Dir::Out, kCommand7Reply, kPrompt));

    quint16 trId = 100;
    for (const Rejected &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t received = local->count();
        const size_t traced = trace().entries().size();
        const int invalidLines = server().countErrorLines(QStringLiteral("INVALID"));
        const int markerLines = server().countErrorLines(kUnknownCommandLine);

        ASSERT_TRUE(local->send(c.datagram));
        // From the same socket, so it is read after the rejected datagram:
        // whatever that one caused is out before this one's answer.
        const QByteArray barrier = frames::command(0x10, 0x77, 7, ++trId);
        const QByteArray barrierReply = frames::frame(0x77, 0x10, PROT_COMMAND, hex("07 80"), trId);
        ASSERT_TRUE(local->send(barrier));
        ASSERT_TRUE(local->waitFor(barrierReply, kPrompt, received)) << "server stopped answering";
        ASSERT_TRUE(trace().waitForEntry(Dir::Out, barrierReply, kPrompt, traced));
        ASSERT_TRUE(server().waitForErrorLine(kUnknownCommandLine, markerLines + 1, kPrompt));

        EXPECT_EQ(local->count(), received + 1) << "an answer to the rejected datagram";
        std::vector<TraceEntry> added(trace().entries().begin() + long(traced),
                                      trace().entries().end());
        if (c.traced) {
            ASSERT_EQ(added.size(), 3u);
            EXPECT_EQ(added[0].direction, Dir::In);
            EXPECT_EQ(hexOf(added[0].frame), hexOf(c.datagram));
        } else {
            ASSERT_EQ(added.size(), 2u) << "the rejected datagram was traced";
        }
        EXPECT_EQ(hexOf(added[added.size() - 2].frame), hexOf(barrier));
        EXPECT_EQ(server().countErrorLines(QStringLiteral("INVALID")),
                  invalidLines + (c.traced ? 1 : 0));
    }
}

} // namespace
} // namespace e2e
