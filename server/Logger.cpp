#include "server/Logger.h"

#include "common/debug/DebugFlag.h"

#include <QDebug>
#include <QLocale>

#include <cstring>

#include <netinet/in.h>

Logger &Logger::instance()
{
    // Never deleted: links and queued log lines may still reach it while the
    // process winds down.
    static Logger *const logger = new Logger;
    return *logger;
}

Logger::Logger(Clock clock, QObject *parent)
    : QObject(parent), m_clock(std::move(clock))
{
    m_systemClock = !m_clock;
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTime(); };
}

Logger::~Logger() = default;

QByteArray Logger::sessionHeader()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<session>\r\n");
}

QByteArray Logger::entry(const QByteArray &frame, bool incoming, const QDateTime &when)
{
    // The C locale keeps the digits ASCII whatever the system locale is.
    const QLocale c = QLocale::c();
    QByteArray text;
    writeEntry(text, frame, incoming, c.toString(when, QStringLiteral("MM/dd/yyyy")).toLatin1(),
               c.toString(when, QStringLiteral("hh:mm:ss.zzz")).toLatin1());
    return text;
}

void Logger::writeEntry(QByteArray &out, const QByteArray &frame, bool incoming,
                        const QByteArray &date, const QByteArray &time)
{
    // Runs twice per routed frame: the text is written straight into storage
    // sized up front, with no temporaries, instead of appended piece by piece.
    static constexpr char kHead[] = "<entry date=\"";
    static constexpr char kTime[] = "\" time=\"";
    static constexpr char kData[] = "\"><data dir=\"";
    static constexpr char kLen[] = "\" len=\"";
    static constexpr char kOpen[] = "\"><![CDATA[ ";
    static constexpr char kClose[] = "]]></data></entry>\r\n";
    static constexpr char kDigits[] = "0123456789abcdef";
    const char *dir = incoming ? "IN" : "OUT";
    const int dirSize = incoming ? 2 : 3;

    char lenText[16];
    int lenSize = 0;
    for (unsigned n = unsigned(frame.size());; n /= 10) {
        lenText[sizeof lenText - 1 - lenSize++] = char('0' + n % 10);
        if (n < 10)
            break;
    }

    const int total = int(sizeof kHead - 1) + date.size() + int(sizeof kTime - 1) + time.size() +
                      int(sizeof kData - 1) + dirSize + int(sizeof kLen - 1) + lenSize +
                      int(sizeof kOpen - 1) + 3 * frame.size() + int(sizeof kClose - 1);
    out.resize(total);
    char *p = out.data();
    const auto put = [&p](const char *text, int size) {
        std::memcpy(p, text, size_t(size));
        p += size;
    };
    put(kHead, sizeof kHead - 1);
    put(date.constData(), date.size());
    put(kTime, sizeof kTime - 1);
    put(time.constData(), time.size());
    put(kData, sizeof kData - 1);
    put(dir, dirSize);
    put(kLen, sizeof kLen - 1);
    put(lenText + sizeof lenText - lenSize, lenSize);
    put(kOpen, sizeof kOpen - 1);
    // Each byte as two lower-case digits and a space; the last space also
    // separates the data from the CDATA end.
    for (const char byte : frame) {
        const auto value = static_cast<unsigned char>(byte);
        *p++ = kDigits[value >> 4];
        *p++ = kDigits[value & 0xF];
        *p++ = ' ';
    }
    put(kClose, sizeof kClose - 1);
    Q_ASSERT(p == out.constData() + out.size());
}

void Logger::updateStamp()
{
    // Converting to local time looks the time zone up on disk each time;
    // done per frame it was most of the trace's cost. Zone offsets change
    // only on whole seconds, so the date and "hh:mm:ss" are made once a
    // second and only the milliseconds per entry.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = now >= 0 ? now / 1000 : (now - 999) / 1000;
    const int millis = int(now - second * 1000);
    if (second != m_stampSecond) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(second * 1000);
        const QLocale c = QLocale::c();
        m_stampDate = c.toString(local, QStringLiteral("MM/dd/yyyy")).toLatin1();
        m_stampTime = c.toString(local, QStringLiteral("hh:mm:ss.000")).toLatin1();
        m_stampSecond = second;
    }
    char *millisText = m_stampTime.data() + m_stampTime.size() - 3;
    millisText[0] = char('0' + millis / 100);
    millisText[1] = char('0' + millis / 10 % 10);
    millisText[2] = char('0' + millis % 10);
}

void Logger::startSession(const QHostAddress &host, quint16 port)
{
    bool ipv4 = false;
    const quint32 sink = host.toIPv4Address(&ipv4);
    if (sessionStarted() || !ipv4 || m_socket.Open() != 0)
        return;
    m_sinkHost = host;
    m_sinkPort = port;
    m_sinkIpv4 = sink;
    // An ephemeral port, as the first send would take anyway; for a sink on
    // this machine only on loopback, so that nothing from the network can
    // reach the socket. Unbound after a failure, the socket still sends.
    m_socket.Bind(host.isLoopback() ? quint32(INADDR_LOOPBACK) : quint32(INADDR_ANY), 0);
    // Nobody may be listening; the trace is best effort. Never held back:
    // nothing may reach the sink before the header.
    const QByteArray header = sessionHeader();
    m_socket.SendTo(header.constData(), std::size_t(header.size()), m_sinkIpv4, m_sinkPort);
}

void Logger::logIncoming(const QByteArray &datagram)
{
    trace(datagram, true);
}

void Logger::logOutgoing(const QByteArray &datagram)
{
    trace(datagram, false);
}

void Logger::trace(const QByteArray &frame, bool incoming)
{
    if (!sessionStarted())
        return;
    if (!m_systemClock) {
        send(entry(frame, incoming, m_clock()));
        return;
    }
    updateStamp();
    writeEntry(m_entry, frame, incoming, m_stampDate, m_stampTime);
    send(m_entry);
}

void Logger::send(const QByteArray &text)
{
    // The entry is complete (time included) when it is held, so holding it
    // changes when it leaves, never what it says.
    if (m_sender.queue(m_socket.Fd(), text.constData(), std::size_t(text.size()), m_sinkIpv4, m_sinkPort))
        return;
    m_socket.SendTo(text.constData(), std::size_t(text.size()), m_sinkIpv4, m_sinkPort);
}

void Logger::log(const QString &text)
{
    if (vesk::debugEnabled())
        qDebug().noquote() << QStringLiteral("VESK: log ") + text;
    emit logged(text);
}
