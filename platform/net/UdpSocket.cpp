#include "platform/net/UdpSocket.h"

#include "platform/net/ReceiveBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::net {

namespace {

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port)
{
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address);
    out.sin_port = htons(port);
    return out;
}

ip_mreqn MakeRequest(std::uint32_t group, std::uint32_t interfaceAddress, unsigned ifindex)
{
    // The form with the interface index: the address alone (or INADDR_ANY)
    // leaves the choice to the routing table, which fails without a default
    // route and picks the wrong interface when two share a subnet.
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_address.s_addr = htonl(interfaceAddress);
    request.imr_ifindex = static_cast<int>(ifindex);
    return request;
}

ReceiveResult FailedReceive(int error)
{
    ReceiveResult result;
    result.error = error;
    result.status = error == EAGAIN || error == EWOULDBLOCK ? ReceiveResult::Status::WouldBlock
                                                            : ReceiveResult::Status::Error;
    return result;
}

// Shared by real and injected receives, so a made-up datagram meets the same
// bounds as one from the kernel.
ReceiveResult DatagramResult(std::size_t wireLength, std::size_t capacity, bool truncatedFlag)
{
    ReceiveResult result;
    result.status = ReceiveResult::Status::Datagram;
    result.datagramLength = wireLength;
    result.length = std::min(wireLength, capacity);
    result.truncated = truncatedFlag || wireLength > capacity;
    return result;
}

ReceiveResult FromInjected(const InjectedReceive &injected, std::uint8_t *buffer, std::size_t capacity)
{
    if (injected.error != 0)
        return FailedReceive(injected.error);
    ReceiveResult result = DatagramResult(injected.length, capacity, injected.forceTruncated);
    if (injected.payload)
        std::memcpy(buffer, injected.payload, result.length);
    else
        for (std::size_t i = 0; i < result.length; ++i)
            buffer[i] = static_cast<std::uint8_t>(i);
    result.sourceAddress = injected.sourceAddress;
    result.sourcePort = injected.sourcePort;
    result.destination = injected.destination;
    result.ifindex = injected.ifindex;
    return result;
}

// What one datagram's recvmsg needs besides its buffer.
struct ReceiveSlot
{
    sockaddr_in source{};
    iovec vector{};
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};

    void Prepare(std::uint8_t *buffer, std::size_t capacity)
    {
        vector = {buffer, capacity};
        message = {};
        message.msg_name = &source;
        message.msg_namelen = sizeof source;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }

    // message is the kernel's answer (its lengths and flags updated).
    ReceiveResult Result(std::size_t received, int flags, std::size_t capacity)
    {
        ReceiveResult result = DatagramResult(received, capacity, (flags & MSG_TRUNC) != 0);
        result.sourceAddress = ntohl(source.sin_addr.s_addr);
        result.sourcePort = ntohs(source.sin_port);
        ReadPacketInfo(message, result.destination, result.ifindex);
        return result;
    }
};

} // namespace

IReceiveInjector::~IReceiveInjector() = default;

UdpSocket::~UdpSocket()
{
    Close();
}

UdpSocket::UdpSocket(UdpSocket &&other) noexcept
    : m_fd(other.m_fd), m_injector(other.m_injector), m_tag(other.m_tag)
{
    other.m_fd = -1;
}

UdpSocket &UdpSocket::operator=(UdpSocket &&other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        m_injector = other.m_injector;
        m_tag = other.m_tag;
        other.m_fd = -1;
    }
    return *this;
}

int UdpSocket::Open()
{
    Close();
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    return m_fd >= 0 ? 0 : errno;
}

void UdpSocket::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int UdpSocket::SetIntOption(int level, int name, int value)
{
    return ::setsockopt(m_fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

int UdpSocket::SetReuseAddress(bool on)
{
    return SetIntOption(SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

int UdpSocket::SetReceiveBufferSize(int bytes)
{
    return SetIntOption(SOL_SOCKET, SO_RCVBUF, bytes);
}

int UdpSocket::SetPacketInfo(bool on)
{
    return SetIntOption(IPPROTO_IP, IP_PKTINFO, on ? 1 : 0);
}

int UdpSocket::SetMulticastAll(bool on)
{
    return SetIntOption(IPPROTO_IP, IP_MULTICAST_ALL, on ? 1 : 0);
}

int UdpSocket::SetMulticastTtl(int ttl)
{
    return SetIntOption(IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

int UdpSocket::SetMulticastLoop(bool on)
{
    return SetIntOption(IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0);
}

int UdpSocket::SetMulticastInterface(std::uint32_t address, unsigned ifindex)
{
    const ip_mreqn request = MakeRequest(0, address, ifindex);
    return ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) == 0 ? 0 : errno;
}

int UdpSocket::JoinGroup(std::uint32_t group, std::uint32_t interfaceAddress, unsigned ifindex)
{
    const ip_mreqn request = MakeRequest(group, interfaceAddress, ifindex);
    return ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0 ? 0 : errno;
}

int UdpSocket::LeaveGroup(std::uint32_t group, std::uint32_t interfaceAddress, unsigned ifindex)
{
    const ip_mreqn request = MakeRequest(group, interfaceAddress, ifindex);
    return ::setsockopt(m_fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request) == 0 ? 0 : errno;
}

int UdpSocket::Bind(std::uint32_t address, std::uint16_t port)
{
    const sockaddr_in local = MakeAddress(address, port);
    return ::bind(m_fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0 ? 0 : errno;
}

std::uint16_t UdpSocket::LocalPort() const
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &size) != 0)
        return 0;
    return ntohs(local.sin_port);
}

int UdpSocket::ShutdownReceive()
{
    // An unbound-peer UDP socket answers ENOTCONN, but the kernel has set
    // the shut-down flag and woken the waiters all the same.
    if (::shutdown(m_fd, SHUT_RD) == 0 || errno == ENOTCONN)
        return 0;
    return errno;
}

ReceiveResult UdpSocket::Receive(std::uint8_t *buffer, std::size_t capacity) const
{
    if (m_injector) {
        if (const std::optional<InjectedReceive> injected = m_injector->NextReceive(*this, capacity))
            return FromInjected(*injected, buffer, capacity);
    }
    return ReceiveOn(m_fd, buffer, capacity);
}

ReceiveResult UdpSocket::ReceiveOn(int fd, std::uint8_t *buffer, std::size_t capacity)
{
    ReceiveSlot slot;
    slot.Prepare(buffer, capacity);
    ssize_t received;
    do {
        // MSG_TRUNC makes the kernel report the datagram's whole length.
        received = ::recvmsg(fd, &slot.message, MSG_DONTWAIT | MSG_TRUNC);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return FailedReceive(errno);
    return slot.Result(static_cast<std::size_t>(received), slot.message.msg_flags, capacity);
}

int UdpSocket::SendOn(int fd, const std::uint8_t *data, std::size_t length)
{
    ssize_t sent;
    do {
        sent = ::send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? errno : 0;
}

std::size_t UdpSocket::ReceiveBatch(std::uint8_t *const *buffers, std::size_t capacity, ReceiveResult *results,
                                    std::size_t count) const
{
    count = std::clamp<std::size_t>(count, 1, kMaxBatch);
    if (m_injector) {
        // The seam answers one receive at a time, as it always has.
        std::size_t made = 0;
        while (made < count) {
            results[made] = Receive(buffers[made], capacity);
            if (results[made++].status != ReceiveResult::Status::Datagram)
                break;
        }
        return made;
    }
    // The socket server's engine threads take turns on a socket, so the
    // headers are this call's own rather than the socket's.
    net::ReceiveBatchOnStack<kMaxBatch> local;
    net::ReceiveBatch &receiver = local.Batch();
    const net::ReceiveBatch::Result batch = receiver.Receive(m_fd, buffers, capacity, count);
    if (batch.status != net::ReceiveBatch::Result::Status::Datagrams) {
        results[0] = FailedReceive(batch.status == net::ReceiveBatch::Result::Status::Error ? batch.error : EAGAIN);
        return 1;
    }
    for (std::size_t i = 0; i < batch.count; ++i) {
        const net::ReceiveBatch::Datagram datagram = receiver.At(i);
        ReceiveResult &result = results[i];
        result = DatagramResult(datagram.wireSize, capacity, datagram.truncated);
        result.sourceAddress = datagram.address;
        result.sourcePort = datagram.port;
        result.destination = datagram.destination;
        result.ifindex = datagram.ifindex;
    }
    return batch.count;
}

int UdpSocket::SendTo(const std::uint8_t *data, std::size_t length, std::uint32_t destination,
                      std::uint16_t port, std::optional<std::uint32_t> source) const
{
    sockaddr_in to = MakeAddress(destination, port);
    iovec vector{const_cast<std::uint8_t *>(data), length};
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    if (source) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        // ifindex 0: the route (or IP_MULTICAST_IF) picks the interface and
        // only the source address is fixed.
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(*source);
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(m_fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? errno : 0;
}

bool UdpSocket::WaitWritable(std::chrono::milliseconds timeout) const
{
    pollfd entry{m_fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & POLLOUT) != 0;
}

} // namespace platform::net
