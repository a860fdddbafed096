#pragma once

#include "server/FrameTrace.h"
#include "server/SendBurst.h"
#include "platform/udp/LinkSocket.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>

// The core's one sink for the frame trace (one XML fragment per frame, sent
// as a UDP datagram to a monitoring tool that may or may not listen) and for
// the readable text log.
class Logger : public QObject, public FrameTrace
{
    Q_OBJECT
public:
    // Where entry dates and times come from; tests pin it to get exact bytes.
    using Clock = std::function<QDateTime()>;

    // The process's logger, made on first use (on the main thread, where the
    // links write) and kept until exit.
    static Logger &instance();

    // clock: empty means the current local date and time.
    explicit Logger(Clock clock = {}, QObject *parent = nullptr);
    ~Logger() override;

    // Stores the sink and sends it the session header. Only the first call
    // counts: a monitoring tool expects one session per stream. The trace
    // goes over IPv4, as the links do; a sink of another family gets none.
    void startSession(const QHostAddress &host, quint16 port);
    bool sessionStarted() const { return !m_sinkHost.isNull(); }

    // Held back, with the links' writes, while the burst is open.
    SendBurst &sendBurst() { return m_burst; }

    void logIncoming(const QByteArray &datagram) override;
    void logOutgoing(const QByteArray &datagram) override;

    // The trace texts, for a sink that wants to check them.
    static QByteArray sessionHeader();
    static QByteArray entry(const QByteArray &frame, bool incoming, const QDateTime &when);

signals:
    void logged(const QString &text);

public slots:
    // Safe from any thread: it reads only the debug flag and emits.
    void log(const QString &text) override;

private:
    void trace(const QByteArray &frame, bool incoming);
    void send(const QByteArray &text);
    // Writes the entry into out, reusing its storage when out is not shared.
    static void writeEntry(QByteArray &out, const QByteArray &frame, bool incoming,
                           const QByteArray &date, const QByteArray &time);
    // Brings m_stampDate and m_stampTime to the current local time.
    void updateStamp();

    Clock m_clock;
    bool m_systemClock = false;
    qint64 m_stampSecond = -1;
    QByteArray m_stampDate;
    QByteArray m_stampTime; // "hh:mm:ss.zzz"
    QByteArray m_entry;
    QHostAddress m_sinkHost;
    quint16 m_sinkPort = 0;
    quint32 m_sinkIpv4 = 0;
    // Opened by startSession; the entries leave on it in the burst's
    // batches or one by one.
    platform::udp::LinkSocket m_socket;
    // Shared with the links, which open it around each batch they read;
    // made here because the process's logger outlives every link.
    SendBurst m_burst;
    // Entries written while a link works through a batch leave together.
    // After m_socket: it sends what it holds while the descriptor is open.
    BatchedSender m_sender{m_burst};
};
