#include "bridge/OrbekRegistryServer.h"
#include "bridge/support/QtPrinters.h"
#include "common/MessageCapture.h"
#include "common/PollUntil.h"
#include "common/TestSupport.h"
#include "e2e/support/DatagramSocket.h"
#include "e2e/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QHostAddress kLoopback{QHostAddress::LocalHost};
const char kFirstCid[] = "03123456-0000-11DD-A000-02A7F1CCCCCC";
const char kSecondCid[] = "04123456-0000-11DD-A000-02A7F1CCCCCC";
const QByteArray kSecondLine =
    "(device=ADDED),(cid=04123456-0000-11DD-A000-02A7F1CCCCCC),"
    "(dcid=CCB8DB5C-E139-11DF-8A4C-0015C5F3F612),(model-name=Telvar : RX RACK),"
    "(name=Telvar : RX RACK),(ip-addr=192.168.1.10:49152)\n";

QByteArray addedLine(const char *cid)
{
    QByteArray line = kSecondLine;
    line.replace(20, 36, cid);
    return line;
}

// A registry server on real sockets, alone in a network namespace so that
// its fixed ports are its own: the desktop client's socket listens at the
// reply port, and requests come from a socket of their own.
class OrbekRegistryServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ensureCoreApplication();
        if (::geteuid() != 0)
            VESK_SKIP_OR_FAIL("the registry tests need root for a network namespace");
        m_ns = std::make_unique<e2e::NetNamespace>();
        if (!m_ns->isValid())
            VESK_SKIP_OR_FAIL("cannot make a network namespace: " + m_ns->error().toStdString());
    }

    std::unique_ptr<OrbekRegistryServer> makeServer(quint16 port)
    {
        const e2e::NetNamespace::Entered entered = m_ns->enter();
        EXPECT_TRUE(entered.ok());
        return std::make_unique<OrbekRegistryServer>(port);
    }

    // The server, the desktop client at its reply port and a requester.
    void start(quint16 port = 2204)
    {
        m_server = makeServer(port);
        m_server->start();
        ASSERT_TRUE(m_server->isBound());
        ASSERT_TRUE(m_client.bind(*m_ns, kLoopback, m_server->replyPort())) << m_client.errorString().toStdString();
        ASSERT_TRUE(m_requester.bind(*m_ns, kLoopback, 0));
    }

    void addRecord(const char *cid)
    {
        m_server->AddDeviceInfo(CID(cid), DCID("CCB8DB5C-E139-11DF-8A4C-0015C5F3F612"),
                                QStringLiteral("Telvar : RX RACK"), QStringLiteral("Telvar : RX RACK"),
                                CIPAddr(-1, 49152, 0xC0A8010A));
    }

    bool request(const QByteArray &text) { return m_requester.sendTo(text, kLoopback, m_server->port()); }

    // The lines from index from on, once count of them have arrived.
    QList<QByteArray> lines(size_t count, size_t from = 0, std::chrono::milliseconds timeout = 5s)
    {
        if (count > 0)
            m_client.waitFor([](const e2e::Datagram &) { return true; }, timeout, from + count - 1);
        QList<QByteArray> result;
        for (size_t i = from; i < m_client.count(); ++i)
            result.append(m_client.received()[i].data);
        return result;
    }

    std::unique_ptr<e2e::NetNamespace> m_ns;
    std::unique_ptr<OrbekRegistryServer> m_server;
    e2e::DatagramSocket m_client;
    e2e::DatagramSocket m_requester;
};

TEST_F(OrbekRegistryServerTest, AnswersOnThePortAfterItsOwn)
{
    ASSERT_NO_FATAL_FAILURE(start(2204));
    EXPECT_EQ(m_server->port(), 2204);
    EXPECT_EQ(m_server->replyPort(), 2205);
    addRecord(kSecondCid);
    ASSERT_EQ(lines(1), QList<QByteArray>{kSecondLine}) << "the ADDED notice";
    ASSERT_TRUE(request("GET ALL"));
    EXPECT_EQ(lines(1, 1), QList<QByteArray>{kSecondLine}) << "the answer on 2205";
}

TEST_F(OrbekRegistryServerTest, GetAllListsEveryRecordInCidOrder)
{
    ASSERT_NO_FATAL_FAILURE(start(40000));
    addRecord(kSecondCid);
    addRecord(kFirstCid);
    ASSERT_EQ(lines(2), (QList<QByteArray>{kSecondLine, addedLine(kFirstCid)})) << "notices in call order";
    ASSERT_TRUE(request("GET ALL"));
    const QList<QByteArray> answer = lines(2, 2);
    ASSERT_EQ(answer, (QList<QByteArray>{addedLine(kFirstCid), kSecondLine}));
    EXPECT_EQ(answer[1].size(), 185);
}

TEST_F(OrbekRegistryServerTest, NoRecordsNoAnswer)
{
    ASSERT_NO_FATAL_FAILURE(start(40000));
    ASSERT_TRUE(request("GET ALL"));
    EXPECT_EQ(lines(1, 0, 500ms), QList<QByteArray>());
}

// Each request is followed by one for the first record: the server serves
// them in order, so whatever arrives before that record's line is the
// request's whole answer.
TEST_F(OrbekRegistryServerTest, RequestsAnswerTheirRecordsOrNothing)
{
    const QByteArray all = addedLine(kFirstCid) + kSecondLine;
    const struct
    {
        const char *name;
        QByteArray request;
        QByteArray answer;
    } cases[] = {
        {"upper case", QByteArray("GET ") + kSecondCid, kSecondLine},
        {"lower case", "GET 04123456-0000-11dd-a000-02a7f1cccccc", kSecondLine},
        {"no hyphens", "GET 04123456000011DDA00002A7F1CCCCCC", kSecondLine},
        {"braces", "GET {04123456-0000-11DD-A000-02A7F1CCCCCC}", kSecondLine},
        {"NUL ends the request", QByteArray("GET ALL\0junk", 12), all},
        {"GET ALL and a line feed is a CID", "GET ALL\n", {}},
        {"lower-case command", "get all", {}},
        {"unknown CID", "GET 05123456-0000-11DD-A000-02A7F1CCCCCC", {}},
        {"nothing after GET", "GET ", {}},
        {"no blank", "GETALL", {}},
        {"empty", "", {}},
    };
    ASSERT_NO_FATAL_FAILURE(start(40000));
    addRecord(kFirstCid);
    addRecord(kSecondCid);
    size_t seen = lines(2).size();
    ASSERT_EQ(seen, 2u);
    const QByteArray sentinel = addedLine(kFirstCid);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(request(c.request));
        ASSERT_TRUE(request(QByteArray("GET ") + kFirstCid));
        const auto end = m_client.waitFor(
            [&](const e2e::Datagram &d) { return d.data == sentinel; }, 5s,
            seen + size_t(c.answer.count('\n') - (c.answer.startsWith(sentinel) ? 1 : 0)));
        ASSERT_TRUE(end.has_value());
        QByteArray answer;
        for (size_t i = seen; i < *end; ++i)
            answer += m_client.received()[i].data;
        EXPECT_EQ(answer.toStdString(), c.answer.toStdString());
        seen = *end + 1;
    }
}

TEST_F(OrbekRegistryServerTest, ComingAndGoingAreAnnouncedUnasked)
{
    ASSERT_NO_FATAL_FAILURE(start(40000));
    addRecord(kSecondCid);
    addRecord(kFirstCid);
    m_server->AddDeviceInfo(CID(kSecondCid), DCID("CCB8DB5C-E139-11DF-8A4C-0015C5F3F612"),
                            QStringLiteral("Telvar : RX RACK"), QStringLiteral("Stage left"),
                            CIPAddr(-1, 49152, 0xC0A8010A));
    QByteArray renamed = kSecondLine;
    renamed.replace("(name=Telvar : RX RACK)", "(name=Stage left)");
    m_server->SendDeviceRemoved(CID(kSecondCid));
    m_server->SendDeviceRemoved(CID(kSecondCid)); // gone already: nothing
    const QByteArray removed = "(device=REMOVED),(cid=04123456-0000-11DD-A000-02A7F1CCCCCC)\n";
    EXPECT_EQ(removed.size(), 60);
    ASSERT_TRUE(request("GET ALL"));
    EXPECT_EQ(lines(5), (QList<QByteArray>{kSecondLine, addedLine(kFirstCid), renamed, removed,
                                           addedLine(kFirstCid)}));
}

TEST_F(OrbekRegistryServerTest, SendsFromOtherThreadsKeepTheirOrder)
{
    constexpr int kRecords = 40;
    ASSERT_NO_FATAL_FAILURE(start(40000));
    QList<QByteArray> expected;
    std::vector<std::string> cids;
    for (int i = 0; i < kRecords; ++i) {
        // Descending, so CID order and call order differ.
        cids.push_back(QStringLiteral("%1-0000-11DD-A000-02A7F1CCCCCC").arg(0x7F000000 - i, 8, 16).toUpper().toStdString());
        expected.append(addedLine(cids.back().c_str()));
    }
    for (int i = 0; i < kRecords; i += 2)
        expected.append("(device=REMOVED),(cid=" + QByteArray::fromStdString(cids[size_t(i)]) + ")\n");
    std::thread receiverThread([&] {
        for (const std::string &cid : cids)
            addRecord(cid.c_str());
        for (int i = 0; i < kRecords; i += 2)
            m_server->SendDeviceRemoved(CID(cids[size_t(i)]));
    });
    receiverThread.join();
    EXPECT_EQ(lines(size_t(expected.size())), expected);
}

TEST_F(OrbekRegistryServerTest, SecondServerWarnsAndTheFirstStillAnswers)
{
    ASSERT_NO_FATAL_FAILURE(start(40000));
    addRecord(kFirstCid);
    testsupport::MessageCapture capture;
    const std::unique_ptr<OrbekRegistryServer> second = makeServer(40000);
    EXPECT_FALSE(second->isBound());
    ASSERT_EQ(capture.warningLines().size(), 1);
    EXPECT_TRUE(capture.warningLines()[0].startsWith(
        QStringLiteral(">>>     PROXY: [ERROR] OrbekRegistryServer: cannot bind 127.0.0.1:40000: ")))
        << capture.warningLines()[0].toStdString();
    ASSERT_TRUE(request("GET ALL"));
    EXPECT_EQ(lines(2), (QList<QByteArray>{addedLine(kFirstCid), addedLine(kFirstCid)}));
}

TEST_F(OrbekRegistryServerTest, UnknownCidIsWarnedAndLeavesTheLineAlone)
{
    ASSERT_NO_FATAL_FAILURE(start(40000));
    testsupport::MessageCapture capture;
    QByteArray line = "untouched";
    EXPECT_FALSE(m_server->GetDeviceInfoStr(CID(kFirstCid), line));
    EXPECT_EQ(line, QByteArray("untouched"));
    m_server->SendDeviceInfo(CID(kFirstCid));
    EXPECT_EQ(capture.warningLines(),
              (QStringList{QStringLiteral(">>>     PROXY: [ERROR]  GetDeviceInfoStr(), cid not found in "
                                          "discovery cache: 03123456-0000-11DD-A000-02A7F1CCCCCC"),
                           QStringLiteral(">>>     PROXY: [ERROR] SendDeviceInfo(), cid not found in "
                                          "discovery cache: 03123456-0000-11DD-A000-02A7F1CCCCCC")}));
}

// A line is one text line: a name ends at a NUL, as the C string it once
// was, rather than carry the NUL to the client.
TEST_F(OrbekRegistryServerTest, NameEndsAtANul)
{
    ASSERT_NO_FATAL_FAILURE(start(40000));
    m_server->AddDeviceInfo(CID(kSecondCid), DCID("CCB8DB5C-E139-11DF-8A4C-0015C5F3F612"),
                            QStringLiteral("Telvar : RX RACK"), QString::fromLatin1("Stage\0left", 10),
                            CIPAddr(-1, 49152, 0xC0A8010A));
    QByteArray cut = kSecondLine;
    cut.replace("(name=Telvar : RX RACK)", "(name=Stage)");
    EXPECT_EQ(lines(1), QList<QByteArray>{cut});
}

// The bridge's agent thread makes the server but may be busy for long
// stretches: requests are served on the server's own thread meanwhile.
TEST_F(OrbekRegistryServerTest, RequestsAreServedWhileTheCreatingThreadRunsNoEvents)
{
    ASSERT_NO_FATAL_FAILURE(start(40000));
    addRecord(kFirstCid);
    ASSERT_EQ(lines(1).size(), 1) << "the ADDED notice";
    ASSERT_TRUE(request("GET ALL"));
    // From here on this thread runs no event loop; it only reads what the
    // kernel holds for the client.
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            m_client.drainNow();
            return m_client.count() >= 2;
        },
        5s))
        << "the request waited for the thread that made the server";
    ASSERT_EQ(m_client.count(), 2u);
    EXPECT_EQ(m_client.received()[1].data, addedLine(kFirstCid));
}

// A flood of "GET ALL" must not queue an answer per request: one that comes
// while an earlier answer is still queued is answered by that one. The
// requests are all queued before the server's thread runs, so they reach it
// in its first few wake-ups; a last "GET" for one record ends the stream
// with a single line where every answer to "GET ALL" is a pair.
TEST_F(OrbekRegistryServerTest, GetAllWhileAnAnswerIsQueuedIsAnsweredByThatOne)
{
    constexpr int kRequests = 100;
    m_server = makeServer(40000);
    ASSERT_TRUE(m_server->isBound());
    ASSERT_TRUE(m_client.bind(*m_ns, kLoopback, m_server->replyPort())) << m_client.errorString().toStdString();
    ASSERT_TRUE(m_requester.bind(*m_ns, kLoopback, 0));
    addRecord(kFirstCid);
    addRecord(kSecondCid);
    for (int i = 0; i < kRequests; ++i)
        ASSERT_TRUE(request("GET ALL")) << "request " << i;
    ASSERT_TRUE(request(QByteArray("GET ") + kSecondCid));
    m_server->start();

    // Answers are (first, second) pairs after the two notices, so the
    // single line ending the stream is the second record's at an even
    // offset from them.
    size_t from = 2;
    for (;;) {
        const std::optional<size_t> found = m_client.waitFor(kSecondLine, 10s, from);
        ASSERT_TRUE(found.has_value()) << m_client.count() << " lines, none ending the stream";
        if ((*found - 2) % 2 == 0)
            break;
        from = *found + 1;
    }
    const QList<QByteArray> all = lines(0);
    const int answers = (all.size() - 3) / 2;
    for (int i = 0; i < answers; ++i) {
        EXPECT_EQ(all[2 + 2 * i], addedLine(kFirstCid)) << "answer " << i;
        EXPECT_EQ(all[3 + 2 * i], kSecondLine) << "answer " << i;
    }
    EXPECT_GE(answers, 1);
    const int wakeUps = (kRequests + OrbekRegistryServer::kRequestsPerWake - 1) / OrbekRegistryServer::kRequestsPerWake;
    EXPECT_LE(answers, wakeUps) << "answered again while an answer was queued";
}

} // namespace
