#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QVector>

#include <atomic>
#include <chrono>
#include <map>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace e2e {

class NetNamespace;

// Hostile traffic at a server from a thread of its own, so that the test's
// event loop keeps serving the legitimate peers meanwhile. Each stream is
// one UDP socket (bound in a namespace) sending one kind of garbage to one
// address and port, paced to at most its rate and stopped at its count: a
// sender that falls behind on a slow machine skips what it missed rather
// than catching up in one burst, so a slow run sends less, never faster
// (unless the stream is to send its whole count).
class HostileFlood
{
public:
    enum class Kind {
        // Vesk frames for a router port: valid frames from ever new
        // srcids, frames claiming the given (local) ids, truncated,
        // mutated and random datagrams.
        RouterJunk,
        // Datagrams of 65,507 bytes, the largest there are, half of them
        // with a valid Vesk header. Two of them fill a socket's default
        // receive buffer, so they would take the port's legitimate
        // datagrams with them whatever the server did.
        Oversized,
        // Link information from new srcids listing thousands of new ids
        // (the given ids among them), some with a count that lies.
        LinkInfo,
        // Datagrams for an SDT port: the given seeds as they are, cut or
        // mutated, and random bytes.
        SdtJunk,
        // Discovery announcements of components with random CIDs.
        Announcement,
        // Registry requests, mostly "GET ALL".
        GetAll,
    };

    struct Stream
    {
        QString name;
        Kind kind = Kind::RouterJunk;
        int perSecond = 0;
        std::int64_t total = 0;
        // Sends every datagram of the total, however long that takes (at
        // most at the rate still): for a burst whose size matters.
        bool wholeCount = false;
    };

    explicit HostileFlood(std::uint32_t seed);
    ~HostileFlood();
    HostileFlood(const HostileFlood &) = delete;
    HostileFlood &operator=(const HostileFlood &) = delete;

    // Ids that frames and link information claim besides made-up ones.
    void setClaimedIds(const QVector<quint32> &ids) { m_claimedIds = ids; }
    // Whole datagrams for SdtJunk to send and mutate.
    void setSdtSeeds(const QVector<QByteArray> &seeds) { m_sdtSeeds = seeds; }
    // The address announced components claim to be at.
    void setAnnouncedAddress(const QHostAddress &address) { m_announcedAddress = address; }

    // Holds every stream back while the receive queue of the socket it
    // sends to (any socket of the process's namespace bound to that port)
    // holds queuedBytes or more: the flood then goes at the pace the
    // receiver reads, however slow the machine, and never takes the
    // kernel's room for the port's legitimate datagrams. Before start().
    void holdBackAt(qint64 pid, int queuedBytes)
    {
        m_receiverPid = pid;
        m_holdBackBytes = queuedBytes;
    }

    // A stream from a socket bound in ns to from (port 0) to to:port. False
    // (error() says why) when the socket cannot be made. Before start().
    bool addStream(const NetNamespace &ns, const QHostAddress &from, const QHostAddress &to, quint16 port,
                   const Stream &stream);
    QString error() const { return m_error; }

    // Sends until every stream has sent its total or duration has passed.
    void start(std::chrono::milliseconds duration);
    // Ends the sending (if still running) and joins the thread.
    void stop();
    bool finished() const { return m_finished.load(); }

    int streamCount() const { return int(m_streams.size()); }
    const Stream &stream(int index) const { return m_streams[size_t(index)]->stream; }
    std::int64_t sent(int index) const { return m_streams[size_t(index)]->sent.load(); }
    // Of the total, what the sender never sent because it ran behind.
    std::int64_t skipped(int index) const { return m_streams[size_t(index)]->skipped.load(); }
    // Rounds a stream was held back for its receiver.
    std::int64_t heldBack(int index) const { return m_streams[size_t(index)]->heldBack.load(); }
    // A line per stream with what it sent, for messages.
    std::string summary() const;

    // The datagrams themselves, for the sender and for a look at them.
    QByteArray routerJunk();
    QByteArray oversized();
    QByteArray linkInfo();
    QByteArray sdtJunk();
    QByteArray announcement();
    QByteArray getAll();

private:
    struct Running
    {
        Stream stream;
        int fd = -1;
        QHostAddress to;
        quint16 port = 0;
        std::atomic<std::int64_t> sent{0};
        std::atomic<std::int64_t> skipped{0};
        std::atomic<std::int64_t> heldBack{0};
        std::int64_t due = 0; // sent + skipped, on the sending thread
    };

    void run(std::chrono::milliseconds duration);
    // Bytes queued at each local UDP port of the receiver's namespace (the
    // most of the sockets on one port).
    std::map<quint16, int> receiveQueues() const;
    QByteArray make(Kind kind);
    QByteArray randomBytes(int size);
    QByteArray mutated(QByteArray bytes);
    quint32 newId();
    QString randomUuid();

    std::mt19937 m_random;
    quint32 m_nextId = 0x30000000;
    QVector<quint32> m_claimedIds;
    QVector<QByteArray> m_sdtSeeds;
    QHostAddress m_announcedAddress;
    std::vector<std::unique_ptr<Running>> m_streams;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    qint64 m_receiverPid = 0;
    int m_holdBackBytes = 0;
    QString m_error;
};

} // namespace e2e
