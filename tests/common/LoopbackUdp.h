#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace udptest {

// net.core.rmem_max, within which Linux grants twice the receive buffer a
// socket asks for; 0 when it cannot be read.
inline long ReceiveBufferLimit()
{
    long limit = 0;
    if (FILE *file = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
        if (std::fscanf(file, "%ld", &limit) != 1)
            limit = 0;
        std::fclose(file);
    }
    return limit;
}

// A UDP socket on 127.0.0.1 at an ephemeral port, closed with the object.
// Plain libc, so tests without Qt can use it too.
class LoopbackSocket
{
public:
    LoopbackSocket()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in own = At(0);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr *>(&own), sizeof own) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LoopbackSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;

    int Fd() const { return m_fd; }
    bool Ok() const { return m_fd >= 0; }

    std::uint16_t Port() const
    {
        sockaddr_in own{};
        socklen_t size = sizeof own;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&own), &size);
        return ntohs(own.sin_port);
    }

    bool SendTo(std::uint16_t port, const std::string &bytes) const
    {
        const sockaddr_in to = At(port);
        return ::sendto(m_fd, bytes.data(), bytes.size(), 0,
                        reinterpret_cast<const sockaddr *>(&to),
                        sizeof to) == ssize_t(bytes.size());
    }

    // Room for many queued datagrams. FORCE passes net.core.rmem_max (the
    // tests run as root); without the privilege, rmem_max is the limit.
    void GrowReceiveBuffer() const { GrowReceiveBufferOf(m_fd); }
    static void GrowReceiveBufferOf(int fd, int bytes = 8 << 20)
    {
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }

    // The next datagram already queued, without waiting; false when none.
    bool Poll(std::string *bytes, std::uint16_t *fromPort = nullptr) const
    {
        char buffer[65536];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t got = ::recvfrom(m_fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr *>(&from), &size);
        if (got < 0)
            return false;
        bytes->assign(buffer, size_t(got));
        if (fromPort)
            *fromPort = ntohs(from.sin_port);
        return true;
    }

    static sockaddr_in At(std::uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

private:
    int m_fd = -1;
};

} // namespace udptest
