// The baselines that link_bench holds veskserver against: the least a
// program can do to carry a datagram from one UDP peer to another and send
// the same frame trace veskserver sends, one IN and one OUT entry per
// frame, each a datagram of its own to 127.0.0.1:5001. One socket for the
// frames and one for the trace, woken by epoll.
//
//   single: each frame costs one recvfrom, one sendto and two trace
//           sendtos (what veskserver once did per frame);
//   --batch: the system calls veskserver makes today: recvmmsg for up to
//           64 frames, then one sendmmsg for the frames and one for the
//           trace (runs of equal datagrams joined with UDP_SEGMENT), through
//           the same platform/udp batches.
//
// What veskserver spends beyond these goes to routing and its event loop.
//
// Usage: epoll_relay [--batch] <listen port> <forward port>
// Listens on 127.0.0.1:<listen port> and sends whatever arrives, from the
// same socket, to 127.0.0.1:<forward port>. Prints "ready" once bound and
// ends with exit code 0 on SIGTERM or SIGINT.

#include "platform/net/ReceiveBatch.h"
#include "platform/udp/SendBatch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr in_port_t kTracePort = 5001;
constexpr std::size_t kBatchSlots = 64;
constexpr int kBatchesPerWakeUp = 4;

bool parsePort(const char *text, in_port_t *port)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value == 0 || value > 65535)
        return false;
    *port = in_port_t(value);
    return true;
}

sockaddr_in loopback(in_port_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int fail(const char *what)
{
    std::fprintf(stderr, "epoll_relay: %s: %s\n", what, std::strerror(errno));
    return 1;
}

// The trace entries, byte for byte what veskserver's trace sends, written
// the way a C program would: the start of the entry up to the seconds is
// made once a second, the rest is copied and hex-printed into one buffer.
class TraceText
{
public:
    TraceText() : m_text(3 * 65536 + 256) {}

    // Valid until the next call.
    std::pair<const char *, std::size_t> entry(const char *frame, std::size_t size, bool incoming)
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec != m_second) {
            m_second = now.tv_sec;
            tm local{};
            localtime_r(&now.tv_sec, &local);
            m_headSize = std::snprintf(m_head, sizeof m_head,
                                       "<entry date=\"%02d/%02d/%04d\" time=\"%02d:%02d:%02d.",
                                       local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
                                       local.tm_hour, local.tm_min, local.tm_sec);
        }
        static constexpr char kIn[] = "\"><data dir=\"IN\" len=\"";
        static constexpr char kOut[] = "\"><data dir=\"OUT\" len=\"";
        static constexpr char kOpen[] = "\"><![CDATA[ ";
        static constexpr char kTail[] = "]]></data></entry>\r\n";
        static constexpr char kDigits[] = "0123456789abcdef";
        char *p = m_text.data();
        const auto put = [&p](const char *text, std::size_t length) {
            std::memcpy(p, text, length);
            p += length;
        };
        put(m_head, std::size_t(m_headSize));
        const long millis = long(now.tv_nsec / 1000000);
        *p++ = char('0' + millis / 100);
        *p++ = char('0' + millis / 10 % 10);
        *p++ = char('0' + millis % 10);
        if (incoming)
            put(kIn, sizeof kIn - 1);
        else
            put(kOut, sizeof kOut - 1);
        char length[24];
        put(length, std::size_t(std::snprintf(length, sizeof length, "%zu", size)));
        put(kOpen, sizeof kOpen - 1);
        for (std::size_t i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(frame[i]);
            *p++ = kDigits[byte >> 4];
            *p++ = kDigits[byte & 0xF];
            *p++ = ' ';
        }
        put(kTail, sizeof kTail - 1);
        return {m_text.data(), std::size_t(p - m_text.data())};
    }

private:
    time_t m_second = -1;
    char m_head[96] = {};
    int m_headSize = 0;
    std::vector<char> m_text;
};

void sendText(int fd, std::pair<const char *, std::size_t> text, const sockaddr_in &to)
{
    sendto(fd, text.first, text.second, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

// Level-triggered: whatever is left after an error is seen at the next
// epoll_wait. A datagram a socket cannot take is lost, as in the server:
// the peer's protocol deals with loss.
void relaySingly(int socketFd, int traceFd, const sockaddr_in &forward, TraceText &trace)
{
    static char datagram[65536];
    const sockaddr_in sink = loopback(kTracePort);
    for (;;) {
        const ssize_t size = recvfrom(socketFd, datagram, sizeof datagram, 0, nullptr, nullptr);
        if (size < 0)
            break;
        sendText(traceFd, trace.entry(datagram, std::size_t(size), true), sink);
        sendto(socketFd, datagram, size_t(size), 0, reinterpret_cast<const sockaddr *>(&forward),
               sizeof forward);
        sendText(traceFd, trace.entry(datagram, std::size_t(size), false), sink);
    }
}

struct Batches
{
    platform::net::ReceiveBatch receive{kBatchSlots};
    platform::udp::SendBatch frames;
    platform::udp::SendBatch trace;
};

void relayInBatches(int socketFd, int traceFd, in_port_t forwardPort, TraceText &trace,
                    Batches &batches)
{
    for (int round = 0; round < kBatchesPerWakeUp; ++round) {
        const auto result = batches.receive.Receive(socketFd);
        for (std::size_t i = 0; i < result.count; ++i) {
            const auto datagram = batches.receive.At(i);
            const auto in = trace.entry(datagram.data, datagram.size, true);
            batches.trace.Add(in.first, in.second, INADDR_LOOPBACK, kTracePort);
            batches.frames.Add(datagram.data, datagram.size, INADDR_LOOPBACK, forwardPort);
            const auto out = trace.entry(datagram.data, datagram.size, false);
            batches.trace.Add(out.first, out.second, INADDR_LOOPBACK, kTracePort);
        }
        if (!batches.frames.Empty())
            batches.frames.Flush(socketFd);
        if (!batches.trace.Empty())
            batches.trace.Flush(traceFd);
        if (result.count < batches.receive.Capacity())
            break;
    }
}

} // namespace

int main(int argc, char **argv)
{
    const bool batch = argc == 4 && std::strcmp(argv[1], "--batch") == 0;
    const int first = batch ? 2 : 1;
    in_port_t listenPort = 0;
    in_port_t forwardPort = 0;
    if (argc != first + 2 || !parsePort(argv[first], &listenPort) ||
        !parsePort(argv[first + 1], &forwardPort)) {
        std::fprintf(stderr, "usage: epoll_relay [--batch] <listen port> <forward port>\n");
        return 2;
    }

    // Signals arrive as readable data, so the loop below never runs a
    // handler between a receive and its sends.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0)
        return fail("sigprocmask");
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0)
        return fail("signalfd");

    // No SO_REUSEADDR, like the server's links.
    const int socketFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int traceFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socketFd < 0 || traceFd < 0)
        return fail("socket");
    const sockaddr_in own = loopback(listenPort);
    if (bind(socketFd, reinterpret_cast<const sockaddr *>(&own), sizeof own) != 0)
        return fail("bind");
    const sockaddr_in forward = loopback(forwardPort);

    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0)
        return fail("epoll_create1");
    for (const int fd : {socketFd, signals}) {
        epoll_event interest{};
        interest.events = EPOLLIN;
        interest.data.fd = fd;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &interest) != 0)
            return fail("epoll_ctl");
    }

    TraceText trace;
    Batches batches;
    std::printf("ready\n");
    std::fflush(stdout);

    epoll_event ready[2];
    for (;;) {
        const int count = epoll_wait(epollFd, ready, 2, -1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail("epoll_wait");
        }
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.fd == signals)
                return 0;
            if (batch)
                relayInBatches(socketFd, traceFd, forwardPort, trace, batches);
            else
                relaySingly(socketFd, traceFd, forward, trace);
        }
    }
}
