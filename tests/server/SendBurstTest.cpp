#include "server/SendBurst.h"
#include "server/LocalLinkManager.h"
#include "server/Logger.h"

#include "VeskMessage/VeskHeader.h"
#include "common/LoopbackUdp.h"
#include "common/TestSupport.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>

using testsupport::toHex;
using testsupport::waitUntil;
using udptest::LoopbackSocket;

namespace {

const QHostAddress kLoopback(QHostAddress::LocalHost);

std::string str(const QByteArray &bytes)
{
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// Everything queued on socket now (loopback delivers within the send call).
std::vector<std::string> drain(const LoopbackSocket &socket)
{
    std::vector<std::string> got;
    std::string bytes;
    while (socket.Poll(&bytes))
        got.push_back(bytes);
    return got;
}

void queue(BatchedSender &sender, const LoopbackSocket &from, const LoopbackSocket &to,
           const std::string &bytes)
{
    ASSERT_TRUE(sender.queue(from.Fd(), bytes.data(), bytes.size(), INADDR_LOOPBACK, to.Port()))
        << bytes;
}

TEST(SendBurst, WritesAreHeldUntilTheOutermostBurstCloses)
{
    LoopbackSocket from;
    LoopbackSocket to;
    ASSERT_TRUE(from.Ok() && to.Ok());
    SendBurst burst;
    BatchedSender sender(burst);

    EXPECT_FALSE(burst.isOpen());
    EXPECT_FALSE(sender.queue(from.Fd(), "x", 1, INADDR_LOOPBACK, to.Port()))
        << "took a datagram with the burst closed; the caller would never write it";
    {
        SendBurst::Scope outer(burst);
        queue(sender, from, to, "1");
        {
            SendBurst::Scope inner(burst);
            queue(sender, from, to, "2");
        }
        EXPECT_TRUE(burst.isOpen());
        EXPECT_TRUE(drain(to).empty()) << "an inner burst let the datagrams go";
        queue(sender, from, to, "3");
    }
    EXPECT_FALSE(burst.isOpen());
    EXPECT_EQ(drain(to), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(sender.sent(), 3u);

    // A new burst starts empty.
    {
        SendBurst::Scope again(burst);
        queue(sender, from, to, "4");
    }
    EXPECT_EQ(drain(to), (std::vector<std::string>{"4"}));
}

TEST(SendBurst, SendersGoInTheOrderTheyFirstQueuedAndAGoneSenderTakesItsDatagrams)
{
    LoopbackSocket a;
    LoopbackSocket b;
    LoopbackSocket c;
    LoopbackSocket to;
    ASSERT_TRUE(a.Ok() && b.Ok() && c.Ok() && to.Ok());
    SendBurst burst;
    BatchedSender first(burst);
    BatchedSender second(burst);
    {
        SendBurst::Scope open(burst);
        queue(first, a, to, "a1");
        queue(second, b, to, "b1");
        queue(first, a, to, "a2");
        {
            BatchedSender leaving(burst);
            queue(leaving, c, to, "c1");
        }
        EXPECT_EQ(drain(to), (std::vector<std::string>{"c1"}))
            << "a sender destroyed in a burst must send what it held at once";
    }
    EXPECT_EQ(drain(to), (std::vector<std::string>{"a1", "a2", "b1"}));
}

TEST(SendBurst, AnOpenBurstHoldsOnlyItsOwnSenders)
{
    LoopbackSocket from;
    LoopbackSocket to;
    ASSERT_TRUE(from.Ok() && to.Ok());
    SendBurst burst;
    SendBurst other;
    BatchedSender held(burst);
    BatchedSender outsider(other);
    {
        SendBurst::Scope open(burst);
        queue(held, from, to, "held");
        EXPECT_FALSE(other.isOpen()) << "opening one burst opened another";
        EXPECT_FALSE(outsider.queue(from.Fd(), "x", 1, INADDR_LOOPBACK, to.Port()))
            << "a sender on a closed burst held a datagram back";
        EXPECT_TRUE(drain(to).empty());
    }
    EXPECT_EQ(drain(to), std::vector<std::string>{"held"});
}

QByteArray frame(quint32 src, quint32 dest, const QByteArray &payload)
{
    VeskHeader header(src, dest, PROT_ASCII);
    header.setLength(quint16(payload.size()));
    return header.toByteArray() + payload;
}

QDateTime fixedTime()
{
    return QDateTime(QDate(2024, 3, 7), QTime(9, 5, 2, 45));
}

// A link answering every datagram the way the router forwards a frame:
// IN entry, the write, OUT entry (Logger as the trace, on a real sink).
class LinkBurstTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { testsupport::ensureCoreApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(peer.Ok() && sink.Ok());
        peer.GrowReceiveBuffer();
        sink.GrowReceiveBuffer();
        logger = std::make_unique<Logger>(&fixedTime);
        logger->startSession(kLoopback, sink.Port());
        link = std::make_unique<LocalLinkManager>(0, QLatin1String(VeskLink::kLocalName), *logger,
                                                  logger->sendBurst());
        ASSERT_TRUE(link->isBound());
        linkPort = link->localPort();
        LoopbackSocket::GrowReceiveBufferOf(link->socketDescriptor());
        QObject::connect(link.get(), &VeskLink::datagramReceived,
                         [this](const QByteArray &datagram, const QHostAddress &, quint16) {
                             logger->logIncoming(datagram);
                             link->sendMessage(QHostAddress(), reply(datagram));
                         });
    }

    static QByteArray reply(const QByteArray &datagram) { return datagram + "!"; }

    // Waits (bounded) until want replies have come; every reply so far.
    std::vector<std::string> repliesUntil(size_t want)
    {
        waitUntil([&] {
            for (const std::string &got : drain(peer))
                replies.push_back(got);
            return replies.size() >= want;
        });
        return replies;
    }

    LoopbackSocket peer;
    LoopbackSocket sink;
    std::unique_ptr<Logger> logger;
    std::unique_ptr<LocalLinkManager> link;
    quint16 linkPort = 0;
    std::vector<std::string> replies;
};

TEST_F(LinkBurstTest, ABacklogIsAnsweredInOrderWithEveryTraceEntryInOrder)
{
    // More than one wake-up reads, all queued before the event loop runs.
    const int count = 600;
    std::vector<QByteArray> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(frame(0x10, 0x20, QByteArray::number(i)));
        ASSERT_TRUE(peer.SendTo(linkPort, str(frames.back())));
    }

    const std::vector<std::string> got = repliesUntil(size_t(count));

    ASSERT_EQ(got.size(), size_t(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(got[size_t(i)], str(reply(frames[size_t(i)]))) << "reply " << i;
    // The trace: the header, then per frame its IN and its reply's OUT
    // entry, each a datagram of its own.
    std::vector<std::string> trace = drain(sink);
    ASSERT_EQ(trace.size(), size_t(1 + 2 * count));
    EXPECT_EQ(trace[0], str(Logger::sessionHeader()));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(trace[size_t(1 + 2 * i)],
                  str(Logger::entry(frames[size_t(i)], true, fixedTime())))
            << "IN entry " << i;
        ASSERT_EQ(trace[size_t(2 + 2 * i)],
                  str(Logger::entry(reply(frames[size_t(i)]), false, fixedTime())))
            << "OUT entry " << i;
    }
}

TEST_F(LinkBurstTest, EveryWakeUpIsHeard)
{
    // A link whose notifier stayed off after a wake-up would hear the first
    // datagram and then nothing.
    for (int i = 0; i < 5; ++i) {
        const QByteArray ping = frame(0x10, 0x20, QByteArray::number(i));
        ASSERT_TRUE(peer.SendTo(linkPort, str(ping)));
        const std::vector<std::string> got = repliesUntil(size_t(i + 1));
        ASSERT_EQ(got.size(), size_t(i + 1)) << "wake-up " << i << " went unheard";
        EXPECT_EQ(got.back(), str(reply(ping)));
    }
}

TEST_F(LinkBurstTest, OutsideABatchALinkWritesAtOnce)
{
    ASSERT_TRUE(peer.SendTo(linkPort, str(frame(0x10, 0x20, "hello"))));
    ASSERT_EQ(repliesUntil(1).size(), 1u);

    // The maintenance tick and the tests call sendMessage from the event
    // loop itself; nothing would ever flush a held datagram there.
    const QByteArray direct = frame(0x20, 0x10, "direct");
    link->sendMessage(QHostAddress(), direct);
    EXPECT_EQ(drain(peer), std::vector<std::string>{str(direct)});
}

} // namespace
