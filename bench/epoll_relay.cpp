// The baseline that link_bench holds veskserver against: the least a
// program can do to carry a datagram from one UDP peer to another. One
// socket, woken by epoll; every datagram costs one recvfrom and one sendto,
// as every datagram costs veskserver one read and one write. What veskserver
// spends beyond this goes to routing, tracing and its event loop.
//
// Usage: epoll_relay <listen port> <forward port>
// Listens on 127.0.0.1:<listen port> and sends whatever arrives, from the
// same socket, to 127.0.0.1:<forward port>. Prints "ready" once bound and
// ends with exit code 0 on SIGTERM or SIGINT.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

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

} // namespace

int main(int argc, char **argv)
{
    in_port_t listenPort = 0;
    in_port_t forwardPort = 0;
    if (argc != 3 || !parsePort(argv[1], &listenPort) || !parsePort(argv[2], &forwardPort)) {
        std::fprintf(stderr, "usage: epoll_relay <listen port> <forward port>\n");
        return 2;
    }

    // Signals arrive as readable data, so the loop below never runs a
    // handler between a recvfrom and its sendto.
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
    if (socketFd < 0)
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

    std::printf("ready\n");
    std::fflush(stdout);

    static char datagram[65536];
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
            // Level-triggered: whatever is left after an error is seen at
            // the next epoll_wait.
            for (;;) {
                const ssize_t size =
                    recvfrom(socketFd, datagram, sizeof datagram, 0, nullptr, nullptr);
                if (size < 0)
                    break;
                // A datagram the socket cannot take is lost, as in the
                // server: the peer's protocol deals with loss.
                sendto(socketFd, datagram, size_t(size), 0,
                       reinterpret_cast<const sockaddr *>(&forward), sizeof forward);
            }
        }
    }
}
