#pragma once

#include "e2e/support/DatagramSocket.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace e2e {

class NetNamespace;

// One frame entry of the server's trace, as read back from its datagram.
struct TraceEntry
{
    enum class Direction
    {
        In,
        Out
    };

    Direction direction = Direction::In;
    int length = 0;   // the len attribute
    QByteArray frame; // the bytes of the CDATA section
    QByteArray text;  // the whole datagram
    Clock::time_point arrival;
};

// The monitoring tool's end of the frame trace: 127.0.0.1:5001 inside the
// server's namespace. The first datagram must be the session header; every
// later one is parsed as an entry and kept, in order. A datagram that is
// not an entry of exactly the expected form counts as malformed.
class TraceSink
{
public:
    static constexpr quint16 kPort = 5001;
    // The XML declaration and the session start tag: 51 bytes.
    static QByteArray sessionHeader();

    bool bind(const NetNamespace &ns);
    QString errorString() const { return m_socket.errorString(); }

    // Waits for the first datagram; true when it has arrived (whatever it is).
    bool waitForFirstDatagram(std::chrono::milliseconds timeout);
    const std::vector<Datagram> &datagrams() const { return m_socket.received(); }
    void drainNow() { m_socket.drainNow(); }

    // Entries from every datagram after the first, in arrival order.
    const std::vector<TraceEntry> &entries() const;
    // Datagrams after the first that are not well-formed entries.
    const std::vector<QByteArray> &malformed() const;

    // Parses one entry; empty unless the text has exactly the entry's form
    // and its len attribute and length agree with the frame bytes.
    static std::optional<TraceEntry> parse(const QByteArray &text);

    int count(TraceEntry::Direction direction, const QByteArray &frame) const;
    // Index into entries() of the first entry from `from` on with this
    // direction and frame, waiting for it up to timeout.
    std::optional<size_t> waitForEntry(TraceEntry::Direction direction, const QByteArray &frame,
                                       std::chrono::milliseconds timeout, size_t from = 0);

private:
    // Parses what has arrived since the last call.
    void catchUp() const;

    DatagramSocket m_socket;
    mutable std::vector<TraceEntry> m_entries;
    mutable std::vector<QByteArray> m_malformed;
    mutable size_t m_parsed = 1; // the session header is not an entry
};

const char *directionName(TraceEntry::Direction direction);

} // namespace e2e
