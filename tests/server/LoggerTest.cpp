#include "server/Logger.h"

#include "common/MessageCapture.h"
#include "common/TestSupport.h"

#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using testsupport::DebugFlagGuard;
using testsupport::hex;
using testsupport::MessageCapture;

namespace {

const QHostAddress kLocalHost(QHostAddress::LocalHost);

// 7 March 2024, 09:05:02.045: every field has a leading zero to keep.
QDateTime fixedTime()
{
    return QDateTime(QDate(2024, 3, 7), QTime(9, 5, 2, 45));
}

constexpr char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<session>\r\n";

// Stands where the monitoring tool would: a socket on 127.0.0.1 that keeps
// every datagram in arrival order.
class TraceSink
{
public:
    TraceSink() { m_bound = m_socket.bind(kLocalHost, 0); }

    bool bound() const { return m_bound; }
    quint16 port() const { return m_socket.localPort(); }
    QUdpSocket &socket() { return m_socket; }

    // Waits (bounded) until count datagrams have arrived in all.
    bool waitFor(int count)
    {
        return testsupport::waitUntil([&] {
            drain();
            return m_received.size() >= count;
        });
    }

    QList<QByteArray> received()
    {
        drain();
        return m_received;
    }

private:
    void drain()
    {
        while (m_socket.hasPendingDatagrams())
            m_received << m_socket.receiveDatagram().data();
    }

    QUdpSocket m_socket;
    bool m_bound = false;
    QList<QByteArray> m_received;
};

class LoggerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { testsupport::ensureCoreApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(sink.bound()) << "cannot bind a trace sink on 127.0.0.1";
        logger = std::make_unique<Logger>(&fixedTime);
    }

    // Starts the session and takes the header off the sink.
    void startSession()
    {
        logger->startSession(kLocalHost, sink.port());
        ASSERT_TRUE(sink.waitFor(1)) << "no session header arrived";
    }

    TraceSink sink;
    std::unique_ptr<Logger> logger;
};

TEST_F(LoggerTest, SessionHeaderIsTheFirstDatagramAndNothingIsTracedBeforeIt)
{
    const QByteArray early = hex("00 00 00 77 00 00 00 10 00 05 00 00 00 02 4b b8 07 00");
    logger->logIncoming(early);
    logger->logOutgoing(early);

    logger->startSession(kLocalHost, sink.port());
    // A marker after the session: once it is in, anything sent earlier
    // would have arrived before it.
    logger->logOutgoing(hex("aa"));
    ASSERT_TRUE(sink.waitFor(2));

    const QList<QByteArray> got = sink.received();
    ASSERT_EQ(got.size(), 2) << "only the header and the marker's entry";
    EXPECT_EQ(got[0], QByteArray(kHeader));
    EXPECT_EQ(got[0].size(), 51);
    EXPECT_EQ(got[1], QByteArray("<entry date=\"03/07/2024\" time=\"09:05:02.045\"><data dir=\"OUT\" "
                                 "len=\"1\"><![CDATA[ aa ]]></data></entry>\r\n"));
}

TEST_F(LoggerTest, TraceSocketHoldsOnlyTheLoopbackAddress)
{
    logger->startSession(kLocalHost, sink.port());
    QUdpSocket &sinkSocket = sink.socket();
    ASSERT_TRUE(testsupport::waitUntil([&] { return sinkSocket.hasPendingDatagrams(); }));
    const quint16 tracePort = sinkSocket.receiveDatagram().senderPort();
    ASSERT_NE(tracePort, 0);

    // Bound to 0.0.0.0 the port would be taken on every address of the
    // host, 127.0.0.2 included.
    QUdpSocket other;
    EXPECT_TRUE(other.bind(QHostAddress(QStringLiteral("127.0.0.2")), tracePort,
                           QAbstractSocket::DontShareAddress))
        << other.errorString().toStdString();
}

TEST_F(LoggerTest, EntriesAreByteExact)
{
    startSession();

    struct Case
    {
        const char *name;
        QByteArray frame;
        bool incoming;
        const char *expected;
        int expectedSize;
    };
    const Case cases[] = {
        // Contains 0x0a, which must come out as the digits "0a".
        {"received 20-byte frame",
         hex("00 00 00 00 15 aa bb cc 00 00 00 00 00 04 d4 84 0a 00 00 00"), true,
         "<entry date=\"03/07/2024\" time=\"09:05:02.045\"><data dir=\"IN\" len=\"20\">"
         "<![CDATA[ 00 00 00 00 15 aa bb cc 00 00 00 00 00 04 d4 84 0a 00 00 00 ]]>"
         "</data></entry>\r\n",
         159},
        {"received 18-byte request", hex("00 00 00 77 00 00 00 10 00 05 00 00 00 02 4b b8 07 00"),
         true,
         "<entry date=\"03/07/2024\" time=\"09:05:02.045\"><data dir=\"IN\" len=\"18\">"
         "<![CDATA[ 00 00 00 77 00 00 00 10 00 05 00 00 00 02 4b b8 07 00 ]]>"
         "</data></entry>\r\n",
         153},
        {"written reply", hex("00 00 00 10 00 00 00 77 00 05 00 00 00 02 f8 4a 07 80"), false,
         "<entry date=\"03/07/2024\" time=\"09:05:02.045\"><data dir=\"OUT\" len=\"18\">"
         "<![CDATA[ 00 00 00 10 00 00 00 77 00 05 00 00 00 02 f8 4a 07 80 ]]>"
         "</data></entry>\r\n",
         154},
        {"empty datagram", QByteArray(), false,
         "<entry date=\"03/07/2024\" time=\"09:05:02.045\"><data dir=\"OUT\" len=\"0\">"
         "<![CDATA[ ]]></data></entry>\r\n",
         99},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = sink.received().size();
        if (c.incoming)
            logger->logIncoming(c.frame);
        else
            logger->logOutgoing(c.frame);
        ASSERT_TRUE(sink.waitFor(before + 1)) << "no entry arrived";
        const QList<QByteArray> got = sink.received();
        ASSERT_EQ(got.size(), before + 1) << "one datagram per frame";
        EXPECT_EQ(got.last().toStdString(), std::string(c.expected));
        EXPECT_EQ(got.last().size(), c.expectedSize);
    }
}

TEST_F(LoggerTest, EntryLengthFollowsTheFrameLengthInBothDirections)
{
    startSession();

    int expectedCount = 1;
    for (int n : {1, 9, 10, 99, 100, 1000}) {
        for (bool incoming : {true, false}) {
            const std::string name =
                std::to_string(n) + " bytes " + (incoming ? "IN" : "OUT");
            // Every byte value shows up, so each must come out as two digits.
            QByteArray frame;
            for (int i = 0; i < n; ++i)
                frame.append(char((i * 37 + 10) & 0xFF));
            if (incoming)
                logger->logIncoming(frame);
            else
                logger->logOutgoing(frame);
            ++expectedCount;
            ASSERT_TRUE(sink.waitFor(expectedCount)) << name;
            const QByteArray entry = sink.received().last();

            const int digits = int(QByteArray::number(n).size());
            EXPECT_EQ(entry.size(), 95 + (incoming ? 2 : 3) + digits + 3 * n) << name;
            const QByteArray cdataStart = "<![CDATA[";
            const int open = entry.indexOf(cdataStart) + cdataStart.size();
            const int close = entry.indexOf("]]>");
            ASSERT_GT(open, cdataStart.size()) << name;
            ASSERT_GT(close, open) << name;
            EXPECT_EQ(entry.mid(open, close - open), " " + frame.toHex(' ') + " ") << name;
            EXPECT_TRUE(entry.contains(QByteArray(incoming ? "<data dir=\"IN\" len=\""
                                                           : "<data dir=\"OUT\" len=\"") +
                                       QByteArray::number(n) + "\">"))
                << name;
        }
    }
}

TEST_F(LoggerTest, DateAndTimeAreTakenFromTheClockForEveryEntry)
{
    QDateTime now(QDate(2023, 12, 31), QTime(23, 59, 59, 999));
    logger = std::make_unique<Logger>([&now] { return now; });
    startSession();

    logger->logIncoming(hex("01"));
    now = QDateTime(QDate(2024, 1, 1), QTime(0, 0, 0, 7));
    logger->logIncoming(hex("01"));
    ASSERT_TRUE(sink.waitFor(3));

    const QList<QByteArray> got = sink.received();
    EXPECT_TRUE(got[1].startsWith("<entry date=\"12/31/2023\" time=\"23:59:59.999\">"))
        << got[1].toStdString();
    EXPECT_TRUE(got[2].startsWith("<entry date=\"01/01/2024\" time=\"00:00:00.007\">"))
        << "24-hour clock with milliseconds: " << got[2].toStdString();
}

TEST_F(LoggerTest, SystemClockEntriesCarryTheLocalTimeOfTheirFrame)
{
    // The production clock reuses its stamp and its entry buffer from frame
    // to frame: a long entry followed by shorter ones must not leave stale
    // bytes behind, and each entry must carry a time taken while it was made.
    logger = std::make_unique<Logger>();
    startSession();

    struct Case
    {
        const char *name;
        QByteArray frame;
        bool incoming;
    };
    QByteArray longFrame;
    for (int i = 0; i < 300; ++i)
        longFrame.append(char(i & 0xFF));
    const Case cases[] = {
        {"long frame in", longFrame, true},
        {"short frame out", hex("0a ff"), false},
        {"empty frame in", QByteArray(), true},
        {"one byte out", hex("7f"), false},
    };

    int expectedCount = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QDateTime before = QDateTime::currentDateTime();
        if (c.incoming)
            logger->logIncoming(c.frame);
        else
            logger->logOutgoing(c.frame);
        const QDateTime after = QDateTime::currentDateTime();
        ++expectedCount;
        ASSERT_TRUE(sink.waitFor(expectedCount)) << "no entry arrived";
        const QByteArray got = sink.received().last();

        // Everything but the stamp is what the pinned clock writes.
        const QByteArray stampStart = "<entry date=\"";
        ASSERT_TRUE(got.startsWith(stampStart)) << got.toStdString();
        const QByteArray date = got.mid(stampStart.size(), 10);
        const QByteArray time = got.mid(stampStart.size() + 10 + 8, 12);
        const QDateTime stamp(QDate::fromString(QString::fromLatin1(date), "MM/dd/yyyy"),
                              QTime::fromString(QString::fromLatin1(time), "hh:mm:ss.zzz"));
        ASSERT_TRUE(stamp.isValid()) << got.toStdString();
        EXPECT_GE(stamp, before) << got.toStdString();
        EXPECT_LE(stamp, after) << got.toStdString();

        EXPECT_EQ(got.toStdString(), Logger::entry(c.frame, c.incoming, stamp).toStdString());
    }
}

TEST_F(LoggerTest, NobodyListeningIsNotAnError)
{
    quint16 deadPort = 0;
    {
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(kLocalHost, 0));
        deadPort = probe.localPort();
    }
    MessageCapture capture;
    logger->startSession(kLocalHost, deadPort);
    for (int i = 0; i < 5; ++i) {
        logger->logIncoming(hex("00 01 02"));
        logger->logOutgoing(hex("00 01 02"));
    }
    EXPECT_TRUE(capture.allLines().isEmpty()) << capture.allLines().join("|").toStdString();
}

TEST_F(LoggerTest, LogPrintsOnlyWithTheDebugFlagAndAlwaysEmits)
{
    struct Case
    {
        const char *name;
        bool debug;
        QStringList expectedDebug;
    };
    const Case cases[] = {
        {"debug off", false, {}},
        {"debug on", true, {QStringLiteral("VESK: log Timing Out client 1f")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DebugFlagGuard flag(c.debug);
        QStringList emitted;
        QObject receiver;
        QObject::connect(logger.get(), &Logger::logged, &receiver,
                         [&emitted](const QString &text) { emitted << text; });
        MessageCapture capture;

        logger->log(QStringLiteral("Timing Out client 1f"));

        EXPECT_EQ(capture.debugLines(), c.expectedDebug);
        EXPECT_TRUE(capture.warningLines().isEmpty());
        EXPECT_EQ(emitted, QStringList{QStringLiteral("Timing Out client 1f")});
    }
}

TEST_F(LoggerTest, LogLinesFromAnotherThreadArriveInOrder)
{
    constexpr int kLines = 200;
    QStringList emitted;
    QObject receiver; // on this thread, so the lines come through the event queue
    QObject::connect(logger.get(), &Logger::logged, &receiver,
                     [&emitted](const QString &text) { emitted << text; });

    std::unique_ptr<QThread> worker(QThread::create([this] {
        for (int i = 0; i < kLines; ++i)
            logger->log(QString::number(i));
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return emitted.size() >= kLines; }))
        << emitted.size() << " lines arrived";

    QStringList expected;
    for (int i = 0; i < kLines; ++i)
        expected << QString::number(i);
    EXPECT_EQ(emitted, expected);
}

} // namespace
