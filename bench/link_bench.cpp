// The real veskserver routing PROT_ASCII frames from a local client (0x10
// on 2200) to a client behind the USB link (0x20 on 2202), next to
// epoll_relay carrying the same frames from its 2200 socket straight to the
// same receiver and sending the same trace: once with one call per
// datagram, once with the batch calls veskserver makes. All three run in a
// network namespace of the driver's own, on CPUs of their own, one after
// the other, with the trace sink drained.
//
// For each frame size, two phases:
//   windowed: at most 256 frames in flight for 5 s; delivered frames/s
//             and the CPU time the target spent per frame delivered;
//   paced:    10,000 frames/s for 10 s; lost frames, p50 and p99 latency,
//             the CPU time the target process spent per frame, and where
//             lost frames went (the kernel's drop counters, the trace).
// Each figure is printed as "<name>: <value> <unit>", followed by the
// ratios "<name> ratio: v (target t)" (higher is better): each relay's
// windowed CPU per frame over veskserver's, and the relay's paced CPU per
// frame over veskserver's; then one verdict line. The exit code is 1 when the
// setup fails or a target is missed.
//
// Needs root (network namespaces), ip, setpriv and taskset.

#include "VeskMessage/VeskHeader.h"
#include "e2e/support/EventPump.h"
#include "e2e/support/NetNamespace.h"
#include "e2e/support/ServerHome.h"
#include "e2e/support/ServerProcess.h"
#include "e2e/support/TraceSink.h"
#include "e2e/support/VeskFrames.h"
#include "TargetVerdict.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr quint16 kLocalPort = 2200;
constexpr quint16 kUsbPort = 2202;
constexpr quint32 kLocalId = 0x10;
constexpr quint32 kUsbId = 0x20;

constexpr int kFrameSizes[] = {64, 256};
constexpr quint64 kWindow = 256;
constexpr auto kWindowedPeriod = 5s;
constexpr quint64 kPacedRate = 10000;
constexpr quint64 kPacedSeconds = 10;
// About half the least a busy machine measured against the one-call relay
// (CPU per frame: 3.59 to 4.42 over both sizes), so that a router that
// does twice the work per frame misses it.
constexpr double kRatioTarget = 1.75;
// The batching relay makes the same calls as veskserver and nothing else:
// veskserver needs 1.2 to 1.5 times its CPU per frame (0.65 to 0.85).
constexpr double kBatchingRatioTarget = 0.5;
// veskserver may spend 1.2 times the CPU per paced frame of the relay. Not
// raised: a busy machine measures 1.05 to 1.22, half of which would be
// looser than this, and the router before its rework met it too; at 10,000
// frames/s both sides' CPU goes mostly into waking up, which a regression
// per frame barely moves.
constexpr double kPacedCpuRatioTarget = 0.83;

constexpr auto kAnnouncePeriod = 1s;
constexpr auto kStartTimeout = 10s;
constexpr auto kStopTimeout = 5s;
// On loopback a frame takes microseconds: a full window that has seen no
// progress for this long has lost its newest frames, and waiting on would
// only measure the timeout.
constexpr auto kStallTimeout = 20ms;
// After the last frame of a phase, stragglers still count until none has
// come for kQuietTail (kMaxTail at most): a target's queue is bounded by
// its socket buffer, so whatever is still missing then was dropped.
constexpr auto kQuietTail = 100ms;
constexpr auto kMaxTail = 1s;
// Room for the receiver and the trace sink, so that neither of them is
// where frames are lost.
constexpr int kReceiveBuffer = 8 << 20;
constexpr int kTraceBuffer = 16 << 20;
// More than any target delivers in the windowed phase on one CPU.
constexpr quint64 kWindowedCapacity = 64ull << 20;

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void nameThread(const char *name)
{
    pthread_setname_np(pthread_self(), name);
}

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// A UDP socket on 127.0.0.1 inside the namespace. Receives time out after
// 20 ms, so the threads reading it see their stop flag.
Fd openLoopbackSocket(const e2e::NetNamespace &ns, quint16 port, int receiveBuffer, QString *error)
{
    const e2e::NetNamespace::Entered inside = ns.enter();
    if (!inside.ok()) {
        *error = QStringLiteral("cannot enter network namespace ") + ns.name();
        return Fd();
    }
    Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.isValid()) {
        *error = QStringLiteral("socket: ") + QString::fromLocal8Bit(std::strerror(errno));
        return Fd();
    }
    // FORCE goes past net.core.rmem_max, which the namespace has at its
    // default; as root it cannot fail for want of permission.
    if (receiveBuffer > 0 && ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer,
                                          sizeof receiveBuffer) != 0)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const timeval timeout{0, 20000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const sockaddr_in own = loopback(port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&own), sizeof own) != 0) {
        *error = QStringLiteral("bind 127.0.0.1:%1: %2")
                     .arg(port)
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return Fd();
    }
    return fd;
}

quint16 localPortOf(const Fd &fd)
{
    sockaddr_in own{};
    socklen_t size = sizeof own;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&own), &size);
    return ntohs(own.sin_port);
}

bool sendDatagram(const Fd &fd, const QByteArray &datagram, quint16 port)
{
    const sockaddr_in to = loopback(port);
    return ::sendto(fd.get(), datagram.constData(), size_t(datagram.size()), 0,
                    reinterpret_cast<const sockaddr *>(&to), sizeof to) == datagram.size();
}

// The next datagram already queued on fd, without waiting.
std::optional<QByteArray> pollDatagram(const Fd &fd)
{
    char buffer[2048];
    const ssize_t size = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (size < 0)
        return std::nullopt;
    return QByteArray(buffer, int(size));
}

struct Stamp
{
    quint64 sequence = 0;
    qint64 sentNs = 0;
};

// The frames of one phase: 0x10 to 0x20, PROT_ASCII, of one size. After
// the header come the phase's tag, the sequence number and the send time,
// big-endian; the tag keeps late frames of one phase out of the next. The
// router never looks inside a PROT_ASCII payload.
class FrameStream
{
public:
    static constexpr int kTagAt = VeskHeader::kSize;
    static constexpr int kSequenceAt = kTagAt + 4;
    static constexpr int kTimeAt = kSequenceAt + 8;

    FrameStream(int size, quint32 tag)
        : m_template(e2e::frames::frame(kLocalId, kUsbId, PROT_ASCII,
                                        QByteArray(size - VeskHeader::kSize, '*'))),
          m_tag(tag)
    {
        qToBigEndian(m_tag, m_template.data() + kTagAt);
    }

    size_t size() const { return size_t(m_template.size()); }

    void write(char *out, quint64 sequence, qint64 sentNs) const
    {
        std::memcpy(out, m_template.constData(), size());
        qToBigEndian(sequence, out + kSequenceAt);
        qToBigEndian(quint64(sentNs), out + kTimeAt);
    }

    std::optional<Stamp> read(const char *data, size_t size) const
    {
        if (size != this->size() || std::memcmp(data, m_template.constData(), kSequenceAt) != 0)
            return std::nullopt;
        return Stamp{qFromBigEndian<quint64>(data + kSequenceAt),
                     qint64(qFromBigEndian<quint64>(data + kTimeAt))};
    }

private:
    QByteArray m_template;
    quint32 m_tag;
};

// U's side of a phase: counts each frame of the stream once and, for the
// paced phase, keeps its latency. The highest sequence number seen so far
// tells the windowed sender what is no longer in flight (loopback keeps the
// order, so a gap below it is a loss).
class StreamReceiver
{
public:
    StreamReceiver(const Fd &fd, const FrameStream &stream, quint64 capacity, bool keepLatencies)
        : m_fd(fd.get()), m_stream(stream), m_seen(capacity, false), m_keepLatencies(keepLatencies)
    {
        if (keepLatencies)
            m_latenciesNs.reserve(capacity);
        m_thread = std::thread([this] { run(); });
    }
    ~StreamReceiver() { stop(); }
    StreamReceiver(const StreamReceiver &) = delete;
    StreamReceiver &operator=(const StreamReceiver &) = delete;

    quint64 received() const { return m_received.load(std::memory_order_acquire); }
    quint64 nextExpected() const { return m_next.load(std::memory_order_acquire); }
    quint64 capacity() const { return m_seen.size(); }

    void stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    // Only after stop().
    std::vector<qint64> &latenciesNs() { return m_latenciesNs; }

private:
    void run()
    {
        nameThread("lb-receive");
        constexpr int kBatch = 64;
        // One byte more than a frame: a longer datagram shows as longer.
        const size_t slot = m_stream.size() + 1;
        std::vector<char> buffers(kBatch * slot);
        iovec parts[kBatch];
        mmsghdr messages[kBatch];
        for (int i = 0; i < kBatch; ++i) {
            parts[i] = iovec{buffers.data() + i * slot, slot};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        quint64 received = 0;
        quint64 next = 0;
        while (!m_stop.load(std::memory_order_relaxed)) {
            // Blocks for the first datagram only (up to the socket's
            // timeout), then takes what is already there.
            const int count = ::recvmmsg(m_fd, messages, kBatch, MSG_WAITFORONE, nullptr);
            if (count <= 0)
                continue;
            const qint64 nowNs = monotonicNs();
            for (int i = 0; i < count; ++i) {
                const std::optional<Stamp> stamp =
                    m_stream.read(buffers.data() + i * slot, messages[i].msg_len);
                if (!stamp || stamp->sequence >= m_seen.size() || m_seen[stamp->sequence])
                    continue;
                m_seen[stamp->sequence] = true;
                if (m_keepLatencies)
                    m_latenciesNs.push_back(nowNs - stamp->sentNs);
                ++received;
                next = std::max(next, stamp->sequence + 1);
            }
            m_received.store(received, std::memory_order_release);
            m_next.store(next, std::memory_order_release);
        }
    }

    const int m_fd;
    const FrameStream &m_stream;
    std::vector<bool> m_seen;
    const bool m_keepLatencies;
    std::vector<qint64> m_latenciesNs;
    std::atomic<bool> m_stop{false};
    std::atomic<quint64> m_received{0};
    std::atomic<quint64> m_next{0};
    std::thread m_thread;
};

double processCpuSeconds(qint64 pid);

struct WindowedSend
{
    quint64 sent = 0;
    quint64 deliveredInPeriod = 0;
    double seconds = 0;
    // CPU time (user and system) the target spent in the period.
    double targetCpuSeconds = 0;
};

WindowedSend sendWindowed(const Fd &fd, quint16 port, const FrameStream &stream,
                          const StreamReceiver &receiver, qint64 targetPid)
{
    constexpr quint64 kBatch = 32;
    const sockaddr_in to = loopback(port);
    std::vector<char> buffers(kBatch * stream.size());
    iovec parts[kBatch];
    mmsghdr messages[kBatch];
    for (quint64 i = 0; i < kBatch; ++i) {
        parts[i] = iovec{buffers.data() + i * stream.size(), stream.size()};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = const_cast<sockaddr_in *>(&to);
        messages[i].msg_hdr.msg_namelen = sizeof to;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }

    WindowedSend result;
    const double cpuBefore = processCpuSeconds(targetPid);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + kWindowedPeriod;
    // Below base nothing is in flight any more: delivered, or lost.
    quint64 base = 0;
    auto lastProgress = start;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        const quint64 next = receiver.nextExpected();
        if (next > base) {
            base = next;
            lastProgress = now;
        }
        const quint64 room =
            std::min({base + kWindow - result.sent, kBatch, receiver.capacity() - result.sent});
        if (room == 0) {
            if (now - lastProgress >= kStallTimeout) {
                base = result.sent;
                lastProgress = now;
            } else {
                std::this_thread::yield();
            }
            continue;
        }
        const qint64 nowNs = monotonicNs();
        for (quint64 i = 0; i < room; ++i)
            stream.write(buffers.data() + i * stream.size(), result.sent + i, nowNs);
        const int sent = ::sendmmsg(fd.get(), messages, unsigned(room), 0);
        if (sent > 0)
            result.sent += quint64(sent);
    }
    result.deliveredInPeriod = receiver.received();
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.targetCpuSeconds = processCpuSeconds(targetPid) - cpuBefore;
    return result;
}

quint64 sendPaced(const Fd &fd, quint16 port, const FrameStream &stream)
{
    // The default slack of 50 us would be half the interval.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const sockaddr_in to = loopback(port);
    std::vector<char> frame(stream.size());
    constexpr qint64 kIntervalNs = 1000000000 / qint64(kPacedRate);
    const qint64 startNs = monotonicNs() + 1000000;
    quint64 sent = 0;
    for (quint64 i = 0; i < kPacedRate * kPacedSeconds; ++i) {
        // Falling behind sends at once: the schedule, not the gaps, counts.
        const qint64 deadlineNs = startNs + qint64(i) * kIntervalNs;
        const timespec deadline{time_t(deadlineNs / 1000000000), long(deadlineNs % 1000000000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
        stream.write(frame.data(), i, monotonicNs());
        if (::sendto(fd.get(), frame.data(), frame.size(), 0,
                     reinterpret_cast<const sockaddr *>(&to), sizeof to) == ssize_t(frame.size()))
            ++sent;
    }
    return sent;
}

// Runs work on a thread of its own while the main thread's event loop goes
// on: the server's output is read and the clients keep announcing.
template <typename Work> void runBesideEventLoop(const char *name, Work &&work)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        nameThread(name);
        work();
        done.store(true);
    });
    // The phases end by themselves; the bound only keeps the loop finite.
    e2e::pumpUntil([&] { return done.load(); },
                   kWindowedPeriod + std::chrono::seconds(kPacedSeconds) + 10s);
    worker.join();
}

// Frames still queued in the target when a phase ends are late, not lost.
void waitForStragglers(const StreamReceiver &receiver, quint64 sent)
{
    quint64 seen = receiver.received();
    auto lastArrival = std::chrono::steady_clock::now();
    e2e::pumpUntil(
        [&] {
            const quint64 now = receiver.received();
            if (now != seen) {
                seen = now;
                lastArrival = std::chrono::steady_clock::now();
            }
            return now >= sent || std::chrono::steady_clock::now() - lastArrival >= kQuietTail;
        },
        kMaxTail);
}

double percentileUs(std::vector<qint64> &valuesNs, double fraction)
{
    if (valuesNs.empty())
        return std::nan("");
    // Nearest rank.
    const size_t rank = std::max<size_t>(1, size_t(std::ceil(fraction * double(valuesNs.size()))));
    std::nth_element(valuesNs.begin(), valuesNs.begin() + long(rank - 1), valuesNs.end());
    return double(valuesNs[rank - 1]) / 1000.0;
}

// The monitoring tool's end of the trace, emptied as fast as the server
// fills it, as a live tool would. Of the entries only the direction is
// looked at: the IN entries count the frames the target took from its
// socket, the OUT entries those it sent on.
class TraceDrain
{
public:
    explicit TraceDrain(Fd fd) : m_fd(std::move(fd)), m_thread([this] { run(); }) {}
    ~TraceDrain()
    {
        m_stop.store(true);
        m_thread.join();
    }
    TraceDrain(const TraceDrain &) = delete;
    TraceDrain &operator=(const TraceDrain &) = delete;

    quint64 datagrams() const { return m_datagrams.load(); }
    quint64 entriesIn() const { return m_in.load(); }
    quint64 entriesOut() const { return m_out.load(); }
    std::optional<QByteArray> first() const
    {
        QMutexLocker lock(&m_firstLock);
        return m_first;
    }

private:
    void run()
    {
        nameThread("lb-trace");
        constexpr int kBatch = 64;
        constexpr size_t kSlot = 4096;
        std::vector<char> buffers(kBatch * kSlot);
        iovec parts[kBatch];
        mmsghdr messages[kBatch];
        for (int i = 0; i < kBatch; ++i) {
            parts[i] = iovec{buffers.data() + i * kSlot, kSlot};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        while (!m_stop.load(std::memory_order_relaxed)) {
            const int count = ::recvmmsg(m_fd.get(), messages, kBatch, MSG_WAITFORONE, nullptr);
            if (count <= 0)
                continue;
            if (m_datagrams.load(std::memory_order_relaxed) == 0) {
                QMutexLocker lock(&m_firstLock);
                m_first = QByteArray(buffers.data(), int(messages[0].msg_len));
            }
            m_datagrams.fetch_add(quint64(count));
            quint64 in = 0;
            quint64 out = 0;
            for (int i = 0; i < count; ++i) {
                const std::string_view entry(buffers.data() + i * kSlot, messages[i].msg_len);
                if (entry.find("dir=\"IN\"") != std::string_view::npos)
                    ++in;
                else if (entry.find("dir=\"OUT\"") != std::string_view::npos)
                    ++out;
            }
            m_in.fetch_add(in);
            m_out.fetch_add(out);
        }
    }

    Fd m_fd;
    mutable QMutex m_firstLock;
    std::optional<QByteArray> m_first;
    std::atomic<quint64> m_datagrams{0};
    std::atomic<quint64> m_in{0};
    std::atomic<quint64> m_out{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Server and relay get the upper half of the CPUs this process may use,
// the driver the lower half (each at least one), so that the two never
// compete for a core and the figures compare. Not one CPU for the target:
// on a machine that runs other work beside, a target pinned to one CPU
// waited there behind that work for over 100 ms at a time (paced p99
// 162 ms), while other CPUs of its set had room, and its full socket
// dropped 1,173 paced frames (the relays 3,357-3,567) in that run.
struct CpuPlan
{
    QString targetCpus;
    QString driverCpus;
};

CpuPlan planCpus()
{
    CpuPlan plan;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return plan;
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    }
    if (cpus.empty())
        return plan;
    const auto names = [](auto first, auto last) {
        QStringList list;
        for (auto it = first; it != last; ++it)
            list << QString::number(*it);
        return list.join(QLatin1Char(','));
    };
    if (cpus.size() == 1) {
        plan.targetCpus = plan.driverCpus = names(cpus.begin(), cpus.end());
        return plan;
    }
    const auto split = cpus.begin() + long(cpus.size() / 2);
    plan.targetCpus = names(split, cpus.end());
    plan.driverCpus = names(cpus.begin(), split);
    cpu_set_t driver;
    CPU_ZERO(&driver);
    for (auto it = cpus.begin(); it != split; ++it)
        CPU_SET(*it, &driver);
    // Called before any thread exists, so every later one inherits it.
    ::sched_setaffinity(0, sizeof driver, &driver);
    return plan;
}

struct SizeFigures
{
    double framesPerSecond = 0;
    // CPU the target spent per frame delivered in the windowed period.
    double windowedCpuUs = 0;
    quint64 windowedLost = 0;
    quint64 pacedSent = 0;
    quint64 pacedDelivered = 0;
    // Short of the schedule's frames, whether never sent or lost.
    quint64 pacedLost = 0;
    double p50Us = 0;
    double p99Us = 0;
    // CPU time (user and system) the target spent in the paced phase.
    double pacedCpuSeconds = 0;
};

// User and system CPU time a process has used so far, from
// /proc/<pid>/stat; negative when it cannot be read.
double processCpuSeconds(qint64 pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    FILE *file = std::fopen(path, "r");
    if (!file)
        return -1;
    char text[1024];
    const size_t size = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[size] = '\0';
    // The command name may hold blanks and parentheses; the fields after it
    // start behind the last ')'. utime and stime are fields 14 and 15.
    const char *field = std::strrchr(text, ')');
    if (!field)
        return -1;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    if (std::sscanf(field + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2)
        return -1;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The kernel's UDP loss counters of the namespace a process lives in: the
// datagrams each bound port's socket dropped for want of room
// (/proc/<pid>/net/udp), and the namespace's send and receive buffer
// errors (/proc/<pid>/net/snmp). Read before and after a phase, they tell
// at which hop lost frames went.
struct UdpDrops
{
    std::map<quint16, quint64> byPort;
    quint64 receiveBufferErrors = 0;
    quint64 sendBufferErrors = 0;
};

UdpDrops readUdpDrops(qint64 pid)
{
    UdpDrops drops;
    const QByteArray dir = "/proc/" + QByteArray::number(pid) + "/net/";
    QFile sockets(QString::fromLatin1(dir + "udp"));
    if (sockets.open(QIODevice::ReadOnly)) {
        sockets.readLine(); // the column names
        for (QByteArray line = sockets.readLine(); !line.isEmpty(); line = sockets.readLine()) {
            // "sl local_address rem_address ... drops": the port is the hex
            // after the colon of the second field, the drops the last field.
            const QList<QByteArray> fields = line.simplified().split(' ');
            const int colon = fields.size() > 2 ? fields[1].indexOf(':') : -1;
            if (colon < 0)
                continue;
            bool ok = false;
            const quint16 port = quint16(fields[1].mid(colon + 1).toUInt(&ok, 16));
            if (ok)
                drops.byPort[port] += fields.last().toULongLong();
        }
    }
    QFile snmp(QString::fromLatin1(dir + "snmp"));
    if (snmp.open(QIODevice::ReadOnly)) {
        // Pairs of lines: "Udp: <names>", then "Udp: <values>".
        QList<QByteArray> names;
        for (QByteArray line = snmp.readLine(); !line.isEmpty(); line = snmp.readLine()) {
            if (!line.startsWith("Udp: "))
                continue;
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (names.isEmpty()) {
                names = fields;
                continue;
            }
            for (int i = 1; i < std::min(names.size(), fields.size()); ++i) {
                if (names[i] == "RcvbufErrors")
                    drops.receiveBufferErrors = fields[i].toULongLong();
                else if (names[i] == "SndbufErrors")
                    drops.sendBufferErrors = fields[i].toULongLong();
            }
            break;
        }
    }
    return drops;
}

quint64 droppedAt(const UdpDrops &before, const UdpDrops &after, quint16 port)
{
    const auto was = before.byPort.find(port);
    const auto is = after.byPort.find(port);
    const quint64 then = was == before.byPort.end() ? 0 : was->second;
    return is == after.byPort.end() ? 0 : is->second - then;
}

// Microseconds of CPU per frame delivered over every paced phase of one
// target. Per frame delivered, not sent: the frames a starved target's full
// socket drops cost it nothing, so per frame sent it looked the cheaper
// the more it lost.
double pacedCpuUsPerFrame(const std::vector<SizeFigures> &figures)
{
    double seconds = 0;
    quint64 frames = 0;
    for (const SizeFigures &f : figures) {
        seconds += f.pacedCpuSeconds;
        frames += f.pacedDelivered;
    }
    return frames > 0 ? seconds * 1e6 / double(frames) : 0;
}

class LinkBench
{
public:
    explicit LinkBench(const CpuPlan &cpus) : m_cpus(cpus) {}

    bool run(QString *error);
    int exitCode() const { return m_verdict.exitCode(); }

private:
    bool prepare(QString *error);
    bool startServer(QString *error);
    bool registerClients(QString *error);
    // Runs the relay (with --batch or not) through every phase.
    bool measureRelay(const char *name, bool batch, std::vector<SizeFigures> *figures,
                      QString *error);
    bool stop(e2e::ServerProcess &process, const char *name);
    // A frame from L reaches U through whatever listens on 2200.
    bool frameGetsThrough();
    std::vector<SizeFigures> measure(const char *name, qint64 pid);
    QStringList pinned(const QString &program, const QStringList &arguments) const;

    const CpuPlan m_cpus;
    std::unique_ptr<e2e::NetNamespace> m_ns;
    std::unique_ptr<e2e::ServerHome> m_home;
    std::unique_ptr<TraceDrain> m_trace;
    Fd m_local;
    Fd m_usb;
    quint32 m_nextTag = 1;
    vesk::bench::TargetVerdict m_verdict;
};

bool LinkBench::run(QString *error)
{
    if (!prepare(error))
        return false;
    std::printf("cpus: veskserver and relay on %s, driver on %s\n",
                qPrintable(m_cpus.targetCpus), qPrintable(m_cpus.driverCpus));

    e2e::ServerProcess server;
    if (!server.start(*m_ns, QStringLiteral("taskset"),
                      pinned(QStringLiteral(VESK_SERVER_PATH), {QStringLiteral("5")}),
                      m_home->environment())) {
        *error = QStringLiteral("cannot start veskserver: ") + server.errorString();
        return false;
    }
    if (!startServer(error) || !registerClients(error)) {
        *error += QStringLiteral("\n") + QString::fromStdString(server.describe());
        return false;
    }
    // Clients stay registered only while they announce themselves.
    QTimer announcer;
    QObject::connect(&announcer, &QTimer::timeout, [this] {
        sendDatagram(m_local, e2e::frames::linkInfo(kLocalId, {kLocalId}), kLocalPort);
        sendDatagram(m_usb, e2e::frames::linkInfo(kUsbId, {kUsbId}), kUsbPort);
    });
    announcer.start(int(std::chrono::milliseconds(kAnnouncePeriod).count()));
    if (!frameGetsThrough()) {
        *error = QStringLiteral("no frame from 0x10 reached 0x20 through veskserver\n") +
                 QString::fromStdString(server.describe());
        return false;
    }
    const quint64 traceBefore = m_trace->datagrams();
    const std::vector<SizeFigures> serverFigures = measure("veskserver", server.pid());
    std::printf("veskserver trace: %llu datagrams\n",
                static_cast<unsigned long long>(m_trace->datagrams() - traceBefore));
    announcer.stop();
    stop(server, "veskserver");

    std::vector<SizeFigures> relayFigures;
    std::vector<SizeFigures> batchingFigures;
    if (!measureRelay("relay", false, &relayFigures, error) ||
        !measureRelay("batching relay", true, &batchingFigures, error))
        return false;

    // The CPU each target spent per frame delivered, not its frames/s: the
    // targets run one after the other on a CPU the machine's other work
    // shares, and the share each of them got swung its frames/s threefold
    // from run to run (veskserver 49,000 to 166,000 at 64 B), so that the
    // ratio measured the load's changes, not the targets. Per CPU second a
    // target delivers what it would with the CPU to itself.
    const auto windowedRatio = [](const SizeFigures &own, const SizeFigures &base) {
        return own.windowedCpuUs > 0 ? base.windowedCpuUs / own.windowedCpuUs : 0;
    };
    for (size_t i = 0; i < serverFigures.size(); ++i) {
        const SizeFigures &own = serverFigures[i];
        const std::string size = std::to_string(kFrameSizes[i]) + "B";
        m_verdict.ratio(std::cout, size + " windowed", windowedRatio(own, relayFigures[i]),
                        kRatioTarget);
        m_verdict.ratio(std::cout, size + " windowed batching relay",
                        windowedRatio(own, batchingFigures[i]), kBatchingRatioTarget);
        // Higher is better for every target: a lost frame shows as a count
        // delivered under what was sent, exact where a share would round.
        m_verdict.figure(std::cout, size + " paced delivered", double(own.pacedDelivered),
                         "frames", double(kPacedRate * kPacedSeconds));
    }
    const double ownCpu = pacedCpuUsPerFrame(serverFigures);
    const double relayCpu = pacedCpuUsPerFrame(relayFigures);
    std::printf("paced cpu per frame: veskserver %.2f us, relay %.2f us, batching relay %.2f us\n",
                ownCpu, relayCpu, pacedCpuUsPerFrame(batchingFigures));
    std::fflush(stdout);
    m_verdict.ratio(std::cout, "link paced cpu", ownCpu > 0 ? relayCpu / ownCpu : 0,
                    kPacedCpuRatioTarget);
    m_verdict.printVerdict(std::cout);
    return true;
}

bool LinkBench::measureRelay(const char *name, bool batch, std::vector<SizeFigures> *figures,
                             QString *error)
{
    QStringList arguments{QString::number(kLocalPort), QString::number(localPortOf(m_usb))};
    if (batch)
        arguments.prepend(QStringLiteral("--batch"));
    e2e::ServerProcess relay;
    if (!relay.start(*m_ns, QStringLiteral("taskset"),
                     pinned(QStringLiteral(VESK_RELAY_PATH), arguments), m_home->environment())) {
        *error = QStringLiteral("cannot start epoll_relay: ") + relay.errorString();
        return false;
    }
    if (!relay.waitForOutput("ready\n", kStartTimeout)) {
        *error = QStringLiteral("epoll_relay did not get ready\n") +
                 QString::fromStdString(relay.describe());
        return false;
    }
    if (!frameGetsThrough()) {
        *error = QStringLiteral("no frame from 0x10 reached 0x20 through ") +
                 QString::fromLatin1(name);
        return false;
    }
    const quint64 traceBefore = m_trace->datagrams();
    *figures = measure(name, relay.pid());
    std::printf("%s trace: %llu datagrams\n", name,
                static_cast<unsigned long long>(m_trace->datagrams() - traceBefore));
    stop(relay, name);
    return true;
}

bool LinkBench::prepare(QString *error)
{
    if (::geteuid() != 0) {
        *error = QStringLiteral("needs root for network namespaces");
        return false;
    }
    for (const char *tool : {"ip", "setpriv", "taskset"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            *error = QString::fromLatin1(tool) + QStringLiteral(" is not installed");
            return false;
        }
    }
    if (m_cpus.targetCpus.isEmpty()) {
        *error = QStringLiteral("cannot read the CPUs this process may use");
        return false;
    }
    e2e::NetNamespace::removeStale();
    m_ns = std::make_unique<e2e::NetNamespace>();
    if (!m_ns->isValid()) {
        *error = QStringLiteral("cannot make a network namespace: ") + m_ns->error();
        return false;
    }
    m_home = std::make_unique<e2e::ServerHome>();
    if (!m_home->isValid() ||
        !m_home->writeSettings({{QStringLiteral("Ravlo Network Timeout"), -1}})) {
        *error = QStringLiteral("cannot prepare the server's home directory");
        return false;
    }
    Fd trace = openLoopbackSocket(*m_ns, e2e::TraceSink::kPort, kTraceBuffer, error);
    m_local = openLoopbackSocket(*m_ns, 0, 0, error);
    m_usb = openLoopbackSocket(*m_ns, 0, kReceiveBuffer, error);
    if (!trace.isValid() || !m_local.isValid() || !m_usb.isValid())
        return false;
    m_trace = std::make_unique<TraceDrain>(std::move(trace));
    return true;
}

QStringList LinkBench::pinned(const QString &program, const QStringList &arguments) const
{
    return QStringList{QStringLiteral("-c"), m_cpus.targetCpus, program} +
           arguments;
}

bool LinkBench::startServer(QString *error)
{
    if (!e2e::pumpUntil([this] { return m_trace->first().has_value(); }, kStartTimeout)) {
        *error = QStringLiteral("veskserver sent no trace session header");
        return false;
    }
    if (*m_trace->first() != e2e::TraceSink::sessionHeader()) {
        *error = QStringLiteral("first trace datagram is not the session header: ") +
                 QString::fromLatin1(*m_trace->first());
        return false;
    }
    return true;
}

bool LinkBench::registerClients(QString *error)
{
    // Once 0x10 is told of 0x20, the server has both and knows U's port.
    const QByteArray expected = e2e::frames::clientListReply(kLocalId, {kUsbId});
    const QByteArray request = e2e::frames::command(kLocalId, 0, 2);
    auto lastAsk = std::chrono::steady_clock::time_point{};
    const bool registered = e2e::pumpUntil(
        [&] {
            while (const std::optional<QByteArray> reply = pollDatagram(m_local)) {
                if (*reply == expected)
                    return true;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - lastAsk >= 200ms) {
                lastAsk = now;
                sendDatagram(m_usb, e2e::frames::linkInfo(kUsbId, {kUsbId}), kUsbPort);
                sendDatagram(m_local, e2e::frames::linkInfo(kLocalId, {kLocalId}), kLocalPort);
                sendDatagram(m_local, request, kLocalPort);
            }
            return false;
        },
        kStartTimeout);
    if (!registered)
        *error = QStringLiteral("veskserver did not register 0x10 and 0x20");
    return registered;
}

bool LinkBench::frameGetsThrough()
{
    const FrameStream probe(kFrameSizes[0], m_nextTag++);
    std::vector<char> frame(probe.size());
    probe.write(frame.data(), 0, monotonicNs());
    const QByteArray datagram(frame.data(), int(frame.size()));
    auto lastSent = std::chrono::steady_clock::time_point{};
    return e2e::pumpUntil(
        [&] {
            while (const std::optional<QByteArray> got = pollDatagram(m_usb)) {
                if (*got == datagram)
                    return true;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - lastSent >= 200ms) {
                lastSent = now;
                sendDatagram(m_local, datagram, kLocalPort);
            }
            return false;
        },
        kStartTimeout);
}

bool LinkBench::stop(e2e::ServerProcess &process, const char *name)
{
    process.sendSignal(SIGTERM);
    const bool clean =
        process.waitForExit(kStopTimeout) && process.exitedNormally() && process.exitCode() == 0;
    if (!clean)
        std::fprintf(stderr, "link_bench: %s did not end cleanly\n%s", name,
                     process.describe().c_str());
    return clean;
}

std::vector<SizeFigures> LinkBench::measure(const char *name, qint64 pid)
{
    std::vector<SizeFigures> figures;
    for (const int size : kFrameSizes) {
        SizeFigures f;
        const QByteArray label = QByteArray(name) + ' ' + QByteArray::number(size) + 'B';

        {
            const FrameStream stream(size, m_nextTag++);
            StreamReceiver receiver(m_usb, stream, kWindowedCapacity, false);
            WindowedSend send;
            runBesideEventLoop("lb-windowed",
                               [&] {
                                   send = sendWindowed(m_local, kLocalPort, stream, receiver, pid);
                               });
            waitForStragglers(receiver, send.sent);
            receiver.stop();
            f.framesPerSecond = double(send.deliveredInPeriod) / send.seconds;
            f.windowedLost = send.sent - receiver.received();
            f.windowedCpuUs = send.deliveredInPeriod > 0
                                  ? send.targetCpuSeconds * 1e6 / double(send.deliveredInPeriod)
                                  : 0;
            std::printf("%s windowed: %.0f frames/s\n", label.constData(), f.framesPerSecond);
            std::printf("%s windowed cpu: %.2f us/frame\n", label.constData(), f.windowedCpuUs);
            std::printf("%s windowed lost: %llu frames\n", label.constData(),
                        static_cast<unsigned long long>(f.windowedLost));
        }
        {
            const FrameStream stream(size, m_nextTag++);
            StreamReceiver receiver(m_usb, stream, kPacedRate * kPacedSeconds, true);
            const double cpuBefore = processCpuSeconds(pid);
            const UdpDrops dropsBefore = readUdpDrops(pid);
            const quint64 inBefore = m_trace->entriesIn();
            const quint64 outBefore = m_trace->entriesOut();
            runBesideEventLoop("lb-paced",
                               [&] { f.pacedSent = sendPaced(m_local, kLocalPort, stream); });
            waitForStragglers(receiver, f.pacedSent);
            f.pacedCpuSeconds = processCpuSeconds(pid) - cpuBefore;
            const UdpDrops dropsAfter = readUdpDrops(pid);
            // The trace sink is drained on a thread of its own; its last
            // entries may still be on their way.
            e2e::pumpUntil(
                [&] { return m_trace->entriesOut() - outBefore >= receiver.received(); }, kQuietTail);
            receiver.stop();
            f.pacedDelivered = receiver.received();
            f.pacedLost = kPacedRate * kPacedSeconds - f.pacedDelivered;
            f.p50Us = percentileUs(receiver.latenciesNs(), 0.50);
            f.p99Us = percentileUs(receiver.latenciesNs(), 0.99);
            std::printf("%s paced p50: %.1f us\n", label.constData(), f.p50Us);
            std::printf("%s paced p99: %.1f us\n", label.constData(), f.p99Us);
            std::printf("%s paced lost: %llu frames\n", label.constData(),
                        static_cast<unsigned long long>(f.pacedLost));
            const auto count = [](quint64 n) { return static_cast<unsigned long long>(n); };
            // Hop by hop: what the target's socket dropped, what the target
            // read (traced IN) and sent on (traced OUT), what the
            // receiver's socket dropped and what it took.
            std::printf("%s paced hops: %llu sent, %llu dropped at the target's socket, %llu "
                        "traced in, %llu traced out, %llu dropped at the receiver's socket, "
                        "%llu received\n",
                        label.constData(), count(f.pacedSent),
                        count(droppedAt(dropsBefore, dropsAfter, kLocalPort)),
                        count(m_trace->entriesIn() - inBefore),
                        count(m_trace->entriesOut() - outBefore),
                        count(droppedAt(dropsBefore, dropsAfter, localPortOf(m_usb))),
                        count(receiver.received()));
            std::printf("%s paced kernel drops: %llu at the trace's socket; buffer errors %llu "
                        "receiving, %llu sending\n",
                        label.constData(),
                        count(droppedAt(dropsBefore, dropsAfter, e2e::TraceSink::kPort)),
                        count(dropsAfter.receiveBufferErrors - dropsBefore.receiveBufferErrors),
                        count(dropsAfter.sendBufferErrors - dropsBefore.sendBufferErrors));
            std::printf("%s paced cpu: %.2f us/frame\n", label.constData(),
                        f.pacedDelivered > 0 ? f.pacedCpuSeconds * 1e6 / double(f.pacedDelivered)
                                             : 0.0);
        }
        std::fflush(stdout);
        figures.push_back(f);
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    const CpuPlan cpus = planCpus();
    QCoreApplication app(argc, argv);
    LinkBench bench(cpus);
    QString error;
    if (!bench.run(&error)) {
        std::fprintf(stderr, "link_bench: %s\n", qPrintable(error));
        return 1;
    }
    return bench.exitCode();
}
