#include "e2e/support/HostileFlood.h"

#include "acn/discovery/SupplementalDatagram.h"
#include "e2e/support/NetNamespace.h"
#include "e2e/support/VeskFrames.h"

#include <QFile>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace e2e {

namespace {

// The largest UDP payload IPv4 carries.
constexpr int kLargestDatagram = 65507;
// Ids per link-information datagram: about 16 kB, as a hostile LAN host
// would send them.
constexpr int kIdsPerLinkInfo = 4000;
// Pause between rounds of the sending loop.
constexpr auto kRound = std::chrono::milliseconds(5);
// How far behind its rate a stream may catch up.
constexpr auto kCatchUp = std::chrono::milliseconds(50);
// Linux charges a small datagram about 2.3 kB of a socket's buffer: 16 are
// about 37 kB, well inside the server's sockets' room beyond the hold-back
// mark, and 16 a round of 5 ms still carry 3,200 a second.
constexpr std::int64_t kMostPerRound = 16;

} // namespace

HostileFlood::HostileFlood(std::uint32_t seed) : m_random(seed) {}

HostileFlood::~HostileFlood()
{
    stop();
    for (const auto &running : m_streams)
        ::close(running->fd);
}

bool HostileFlood::addStream(const NetNamespace &ns, const QHostAddress &from, const QHostAddress &to,
                             quint16 port, const Stream &stream)
{
    auto running = std::make_unique<Running>();
    running->stream = stream;
    running->to = to;
    running->port = port;
    {
        const NetNamespace::Entered inside = ns.enter();
        if (!inside.ok()) {
            m_error = QStringLiteral("cannot enter network namespace ") + ns.name();
            return false;
        }
        running->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (running->fd < 0) {
        m_error = QStringLiteral("socket: ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const int on = 1;
    ::setsockopt(running->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from.toIPv4Address());
    if (::bind(running->fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        m_error = stream.name + QStringLiteral(": bind: ") + QString::fromLocal8Bit(strerror(errno));
        ::close(running->fd);
        return false;
    }
    m_streams.push_back(std::move(running));
    return true;
}

void HostileFlood::start(std::chrono::milliseconds duration)
{
    m_stop = false;
    m_finished = false;
    m_thread = std::thread([this, duration] { run(duration); });
}

void HostileFlood::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void HostileFlood::run(std::chrono::milliseconds duration)
{
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + duration;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - begin).count();
        bool open = false;
        const std::map<quint16, int> queues = receiveQueues();
        for (const auto &running : m_streams) {
            const std::int64_t total = running->stream.total;
            const std::int64_t allowed =
                std::min<std::int64_t>(total, std::int64_t(running->stream.perSecond * elapsed));
            // More than kCatchUp behind: the rest is skipped, so a slow
            // sender never bursts far above its rate to catch up.
            const std::int64_t catchUp =
                std::max<std::int64_t>(1, running->stream.perSecond * kCatchUp.count() / 1000);
            if (!running->stream.wholeCount && allowed - running->due > catchUp) {
                running->skipped += allowed - running->due - catchUp;
                running->due = allowed - catchUp;
            }
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(running->to.toIPv4Address());
            to.sin_port = htons(running->port);
            const auto queue = queues.find(running->port);
            if (queue != queues.end() && queue->second >= m_holdBackBytes && running->due < allowed) {
                ++running->heldBack;
                if (!running->stream.wholeCount) {
                    running->skipped += allowed - running->due;
                    running->due = allowed;
                }
            }
            // A round sends at most kMostPerRound of a stream, so that a
            // sender that was not scheduled for a while cannot overrun the
            // server's socket between two looks at its queue.
            const std::int64_t roundEnd = std::min<std::int64_t>(allowed, running->due + kMostPerRound);
            for (; running->due < roundEnd; ++running->due) {
                const QByteArray datagram = make(running->stream.kind);
                const ssize_t written = ::sendto(running->fd, datagram.constData(), size_t(datagram.size()),
                                                 MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&to), sizeof to);
                if (written == datagram.size()) {
                    ++running->sent;
                } else if (running->stream.wholeCount) {
                    break; // again next round
                } else {
                    ++running->skipped;
                }
            }
            open = open || running->due < total;
        }
        if (!open || m_stop.load() || now >= end)
            break;
        std::this_thread::sleep_for(kRound);
    }
    m_finished = true;
}

std::map<quint16, int> HostileFlood::receiveQueues() const
{
    std::map<quint16, int> queues;
    if (m_receiverPid <= 0)
        return queues;
    QFile table(QStringLiteral("/proc/%1/net/udp").arg(m_receiverPid));
    if (!table.open(QIODevice::ReadOnly))
        return queues;
    // "sl local_address rem_address st tx_queue:rx_queue ...", hex.
    for (const QByteArray &line : table.readAll().split('\n').mid(1)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5)
            continue;
        const quint16 port = quint16(fields[1].split(':').value(1).toUInt(nullptr, 16));
        const int queued = int(fields[4].split(':').value(1).toUInt(nullptr, 16));
        int &most = queues[port];
        most = std::max(most, queued);
    }
    return queues;
}

std::string HostileFlood::summary() const
{
    std::ostringstream out;
    for (const auto &running : m_streams) {
        out << running->stream.name.toStdString() << ": " << running->sent.load() << " sent, "
            << running->skipped.load() << " skipped of " << running->stream.total << " at "
            << running->stream.perSecond << "/s, held back " << running->heldBack.load() << " times\n";
    }
    return out.str();
}

QByteArray HostileFlood::make(Kind kind)
{
    switch (kind) {
    case Kind::RouterJunk:
        return routerJunk();
    case Kind::Oversized:
        return oversized();
    case Kind::LinkInfo:
        return linkInfo();
    case Kind::SdtJunk:
        return sdtJunk();
    case Kind::Announcement:
        return announcement();
    case Kind::GetAll:
        return getAll();
    }
    return {};
}

QByteArray HostileFlood::randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(m_random() & 0xff);
    return bytes;
}

QByteArray HostileFlood::mutated(QByteArray bytes)
{
    if (bytes.isEmpty())
        return bytes;
    const int flips = 1 + int(m_random() % 4);
    for (int i = 0; i < flips; ++i)
        bytes[int(m_random() % uint(bytes.size()))] = char(m_random() & 0xff);
    return bytes;
}

quint32 HostileFlood::newId()
{
    return m_nextId++;
}

QString HostileFlood::randomUuid()
{
    const QByteArray bytes = randomBytes(16).toHex().toUpper();
    return QString::fromLatin1(bytes.left(8) + '-' + bytes.mid(8, 4) + '-' + bytes.mid(12, 4) + '-' +
                               bytes.mid(16, 4) + '-' + bytes.mid(20));
}

QByteArray HostileFlood::routerJunk()
{
    const QByteArray text = "* GET NAME " + QByteArray::number(uint(m_random() % 1000)) + " *";
    const quint32 destId = newId();
    const QByteArray valid = frames::frame(newId(), destId, PROT_ASCII, text);
    const uint pick = m_random() % 100;
    if (pick < 30)
        return valid;
    if (pick < 40 && !m_claimedIds.isEmpty()) {
        const quint32 claimed = m_claimedIds[int(m_random() % uint(m_claimedIds.size()))];
        return frames::frame(claimed, destId, PROT_ASCII, "* FORGED *");
    }
    if (pick < 55)
        return valid.left(int(m_random() % uint(valid.size())));
    if (pick < 75)
        return mutated(valid);
    return randomBytes(int(m_random() % 1473));
}

QByteArray HostileFlood::oversized()
{
    // Half of them with a Vesk header that holds up.
    if (m_random() % 2)
        return randomBytes(kLargestDatagram);
    return frames::frame(newId(), newId(), PROT_ASCII, randomBytes(kLargestDatagram - VeskHeader::kSize));
}

QByteArray HostileFlood::linkInfo()
{
    QVector<quint32> ids;
    ids.reserve(kIdsPerLinkInfo);
    for (int i = 0; i < kIdsPerLinkInfo; ++i)
        ids << newId();
    for (quint32 claimed : m_claimedIds)
        ids[int(m_random() % uint(ids.size()))] = claimed;
    const quint32 srcId = newId();
    if (m_random() % 4 == 0)
        return frames::linkInfoWithCount(srcId, ids, quint16(m_random()));
    return frames::linkInfo(srcId, ids);
}

QByteArray HostileFlood::sdtJunk()
{
    const uint pick = m_random() % 100;
    if (m_sdtSeeds.isEmpty() || pick >= 80)
        return randomBytes(int(m_random() % 1473));
    const QByteArray &seed = m_sdtSeeds[int(m_random() % uint(m_sdtSeeds.size()))];
    if (pick < 30)
        return seed;
    if (pick < 45)
        return seed.left(int(m_random() % uint(seed.size() + 1)));
    return mutated(seed);
}

QByteArray HostileFlood::announcement()
{
    const QString address = m_announcedAddress.isNull() ? QStringLiteral("10.0.0.1") : m_announcedAddress.toString();
    const QString list = QStringLiteral("(cid=%1),(acn-fctn=Flood),(acn-uacn=Flood %2),(acn-services=esta.dmp),"
                                        "(csl-esta.dmp=esta.sdt/%3:%4;esta.dmp/cd:%5),"
                                        "(device-description=$:tftp://%3/$.ddl)")
                             .arg(randomUuid())
                             .arg(uint(m_random() % 100000))
                             .arg(address)
                             .arg(uint(1024 + m_random() % 60000))
                             .arg(randomUuid());
    const QByteArray text = list.toLatin1();
    QByteArray datagram(int(supplemental::kDatagramSize), '\0');
    const std::size_t length = supplemental::BuildDatagram(text.constData(), std::size_t(text.size()),
                                                           reinterpret_cast<std::uint8_t *>(datagram.data()));
    datagram.truncate(int(length));
    return datagram;
}

QByteArray HostileFlood::getAll()
{
    const uint pick = m_random() % 100;
    if (pick < 90)
        return QByteArrayLiteral("GET ALL");
    if (pick < 95)
        return QByteArray("GET ALL\0junk", 12);
    return randomBytes(int(m_random() % 600));
}

} // namespace e2e
