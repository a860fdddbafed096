#include "server/Logger.h"

#include "VeskMessage/DebugFlag.h"

#include <QDebug>
#include <QLocale>
#include <QUdpSocket>

Logger &Logger::instance()
{
    // Never deleted: links and queued log lines may still reach it while the
    // process winds down.
    static Logger *const logger = new Logger;
    return *logger;
}

Logger::Logger(Clock clock, QObject *parent)
    : QObject(parent), m_clock(std::move(clock)), m_socket(new QUdpSocket(this))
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
    return entry(frame, incoming, c.toString(when, QStringLiteral("MM/dd/yyyy")).toLatin1(),
                 c.toString(when, QStringLiteral("hh:mm:ss.zzz")).toLatin1());
}

QByteArray Logger::entry(const QByteArray &frame, bool incoming, const QByteArray &date,
                         const QByteArray &time)
{
    QByteArray text;
    text.reserve(100 + 3 * frame.size());
    text += "<entry date=\"";
    text += date;
    text += "\" time=\"";
    text += time;
    text += "\"><data dir=\"";
    text += incoming ? "IN" : "OUT";
    text += "\" len=\"";
    text += QByteArray::number(frame.size());
    text += "\"><![CDATA[ ";
    if (!frame.isEmpty()) {
        text += frame.toHex(' ');
        text += ' ';
    }
    text += "]]></data></entry>\r\n";
    return text;
}

void Logger::currentStamp(QByteArray &date, QByteArray &time)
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
        m_stampTime = c.toString(local, QStringLiteral("hh:mm:ss")).toLatin1();
        m_stampSecond = second;
    }
    date = m_stampDate;
    time = m_stampTime;
    time += '.';
    time += char('0' + millis / 100);
    time += char('0' + millis / 10 % 10);
    time += char('0' + millis % 10);
}

void Logger::startSession(const QHostAddress &host, quint16 port)
{
    if (sessionStarted() || host.isNull())
        return;
    m_sinkHost = host;
    m_sinkPort = port;
    // Nobody may be listening; the trace is best effort.
    m_socket->writeDatagram(sessionHeader(), m_sinkHost, m_sinkPort);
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
        m_socket->writeDatagram(entry(frame, incoming, m_clock()), m_sinkHost, m_sinkPort);
        return;
    }
    QByteArray date;
    QByteArray time;
    currentStamp(date, time);
    m_socket->writeDatagram(entry(frame, incoming, date, time), m_sinkHost, m_sinkPort);
}

void Logger::log(const QString &text)
{
    if (vesk::debugEnabled())
        qDebug().noquote() << QStringLiteral("VESK: log ") + text;
    emit logged(text);
}
