#include "e2e/support/TraceSink.h"

#include "e2e/support/EventPump.h"
#include "e2e/support/NetNamespace.h"

#include <QRegularExpression>

namespace e2e {

namespace {

const QRegularExpression &entryPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "\\A<entry date=\"(\\d\\d)/(\\d\\d)/\\d{4}\" time=\"(\\d\\d):(\\d\\d):(\\d\\d)\\.\\d{3}\">"
        "<data dir=\"(IN|OUT)\" len=\"(0|[1-9]\\d*)\"><!\\[CDATA\\[ ((?:[0-9a-f]{2} )*)\\]\\]>"
        "</data></entry>\r\n\\z"));
    return pattern;
}

bool inRange(const QString &digits, int low, int high)
{
    const int value = digits.toInt();
    return value >= low && value <= high;
}

} // namespace

const char *directionName(TraceEntry::Direction direction)
{
    return direction == TraceEntry::Direction::In ? "IN" : "OUT";
}

QByteArray TraceSink::sessionHeader()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<session>\r\n");
}

bool TraceSink::bind(const NetNamespace &ns)
{
    return m_socket.bind(ns, QHostAddress(QHostAddress::LocalHost), kPort);
}

bool TraceSink::waitForFirstDatagram(std::chrono::milliseconds timeout)
{
    return pumpUntil([this] { return m_socket.count() > 0; }, timeout);
}

std::optional<TraceEntry> TraceSink::parse(const QByteArray &text)
{
    const QRegularExpressionMatch match = entryPattern().match(QString::fromLatin1(text));
    if (!match.hasMatch())
        return std::nullopt;
    if (!inRange(match.captured(1), 1, 12) || !inRange(match.captured(2), 1, 31) ||
        !inRange(match.captured(3), 0, 23) || !inRange(match.captured(4), 0, 59) ||
        !inRange(match.captured(5), 0, 59))
        return std::nullopt;

    TraceEntry entry;
    entry.direction = match.captured(6) == QLatin1String("IN") ? TraceEntry::Direction::In
                                                               : TraceEntry::Direction::Out;
    entry.length = match.captured(7).toInt();
    entry.frame = QByteArray::fromHex(match.captured(8).toLatin1());
    entry.text = text;
    // 95 bytes of markup, the direction, the digits of len, 3 per byte.
    const int expectedSize = 95 + (entry.direction == TraceEntry::Direction::In ? 2 : 3) +
                             match.captured(7).size() + 3 * entry.frame.size();
    if (entry.length != entry.frame.size() || text.size() != expectedSize)
        return std::nullopt;
    return entry;
}

void TraceSink::catchUp() const
{
    const std::vector<Datagram> &all = m_socket.received();
    for (; m_parsed < all.size(); ++m_parsed) {
        if (std::optional<TraceEntry> entry = parse(all[m_parsed].data)) {
            entry->arrival = all[m_parsed].arrival;
            m_entries.push_back(*entry);
        } else {
            m_malformed.push_back(all[m_parsed].data);
        }
    }
}

const std::vector<TraceEntry> &TraceSink::entries() const
{
    catchUp();
    return m_entries;
}

const std::vector<QByteArray> &TraceSink::malformed() const
{
    catchUp();
    return m_malformed;
}

int TraceSink::count(TraceEntry::Direction direction, const QByteArray &frame) const
{
    int n = 0;
    for (const TraceEntry &entry : entries())
        n += entry.direction == direction && entry.frame == frame ? 1 : 0;
    return n;
}

std::optional<size_t> TraceSink::waitForEntry(TraceEntry::Direction direction,
                                              const QByteArray &frame,
                                              std::chrono::milliseconds timeout, size_t from)
{
    std::optional<size_t> found;
    pumpUntil(
        [&] {
            const std::vector<TraceEntry> &all = entries();
            for (size_t i = from; i < all.size(); ++i) {
                if (all[i].direction == direction && all[i].frame == frame) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

} // namespace e2e
