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
    text.reserve(100 + 3 * frame.size());
    text += "<entry date=\"";
    text += c.toString(when, QStringLiteral("MM/dd/yyyy")).toLatin1();
    text += "\" time=\"";
    text += c.toString(when, QStringLiteral("hh:mm:ss.zzz")).toLatin1();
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
    m_socket->writeDatagram(entry(frame, incoming, m_clock()), m_sinkHost, m_sinkPort);
}

void Logger::log(const QString &text)
{
    if (vesk::debugEnabled())
        qDebug().noquote() << QStringLiteral("VESK: log ") + text;
    emit logged(text);
}
