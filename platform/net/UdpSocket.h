#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::net {

class UdpSocket;

// What one receive produced. Addresses in host byte order.
struct ReceiveResult
{
    enum class Status
    {
        // A datagram (possibly empty or cut short) is in the buffer.
        Datagram,
        // Nothing queued.
        WouldBlock,
        // The receive failed with error.
        Error,
    };

    Status status = Status::WouldBlock;
    // Bytes placed in the buffer, never more than its capacity.
    std::size_t length = 0;
    // The datagram's length on the wire; above length when truncated.
    std::size_t datagramLength = 0;
    // The datagram did not fit the buffer (MSG_TRUNC).
    bool truncated = false;
    std::uint32_t sourceAddress = 0;
    std::uint16_t sourcePort = 0;
    // The IP header's destination and the arrival interface, from
    // IP_PKTINFO; 0 when the socket does not ask for packet info.
    std::uint32_t destination = 0;
    unsigned ifindex = 0;
    // errno for Status::Error.
    int error = 0;
};

// A made-up outcome of recvmsg. The socket treats it as the kernel's: it
// copies at most the buffer's capacity and reports truncation itself, so a
// test or fuzz target exercises the same bounds as a real datagram.
struct InjectedReceive
{
    // Non-zero: the receive fails with this errno (EAGAIN reads as "nothing
    // queued").
    int error = 0;
    // The datagram's length on the wire, 0 to 65535.
    std::uint32_t length = 0;
    // Reported as MSG_TRUNC even when length fits (a kernel never does;
    // callers must cope anyway).
    bool forceTruncated = false;
    // length bytes of payload, or null for a counting pattern (byte i is
    // i & 0xFF).
    const std::uint8_t *payload = nullptr;
    std::uint32_t sourceAddress = 0;
    std::uint16_t sourcePort = 0;
    std::uint32_t destination = 0;
    unsigned ifindex = 0;
};

// The fault-injection seam: consulted before every receive of a socket that
// carries it, with the room the receive was given. An answer stands in for
// recvmsg; no answer lets the real call run. Called on whatever thread
// receives, one call at a time per socket; a batch consults it once per
// datagram, all before the first of them is handed on.
class IReceiveInjector
{
public:
    virtual ~IReceiveInjector();
    virtual std::optional<InjectedReceive> NextReceive(const UdpSocket &socket, std::size_t capacity) = 0;
};

// One IPv4 UDP socket, non-blocking, closed with the object. Calls return 0
// or the errno of the failing system call.
class UdpSocket
{
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket &&other) noexcept;
    UdpSocket &operator=(UdpSocket &&other) noexcept;
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    int Open();
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    int SetReuseAddress(bool on);
    int SetReceiveBufferSize(int bytes);
    // Arrival interface and header destination with every datagram.
    int SetPacketInfo(bool on);
    // Off: only groups joined on this socket reach it (Linux otherwise hands
    // a port's sockets every group any socket of the machine joined).
    int SetMulticastAll(bool on);
    int SetMulticastTtl(int ttl);
    int SetMulticastLoop(bool on);
    // Multicast sends leave through this interface with this source.
    int SetMulticastInterface(std::uint32_t address, unsigned ifindex);
    int JoinGroup(std::uint32_t group, std::uint32_t interfaceAddress, unsigned ifindex);
    int LeaveGroup(std::uint32_t group, std::uint32_t interfaceAddress, unsigned ifindex);

    int Bind(std::uint32_t address, std::uint16_t port);
    // The bound port; 0 when it cannot be read.
    std::uint16_t LocalPort() const;
    // Wakes a receive blocked on this socket or a copy of its descriptor.
    int ShutdownReceive();

    // One datagram into buffer, without waiting. EINTR is retried.
    ReceiveResult Receive(std::uint8_t *buffer, std::size_t capacity) const;
    // Up to count (at most kMaxBatch) datagrams without waiting, in arrival
    // order, datagram i into buffers[i] of capacity bytes and described by
    // results[i]: one recvmmsg through a ReceiveBatch of the call's own, or
    // with an injector one Receive per datagram. Returns how many results
    // were written, at least one; all are datagrams except that the last
    // may say WouldBlock or Error, and then nothing was read after it.
    // Fewer datagrams than count without such a last result: the queue ran
    // empty (or an error waits for the next call).
    std::size_t ReceiveBatch(std::uint8_t *const *buffers, std::size_t capacity, ReceiveResult *results,
                             std::size_t count) const;
    static constexpr std::size_t kMaxBatch = 32;
    // The same for any UDP descriptor, without the injector.
    static ReceiveResult ReceiveOn(int fd, std::uint8_t *buffer, std::size_t capacity);
    // One datagram on a connected UDP descriptor (another owner's), without
    // waiting; safe from any thread while the owner keeps it open. EINTR is
    // retried.
    static int SendOn(int fd, const std::uint8_t *data, std::size_t length);

    // One datagram, without waiting. With source, the kernel is told to use
    // that local address (IP_PKTINFO ipi_spec_dst) whatever the socket is
    // bound to. EINTR is retried.
    int SendTo(const std::uint8_t *data, std::size_t length, std::uint32_t destination, std::uint16_t port,
               std::optional<std::uint32_t> source) const;
    // True when a send would not block within timeout.
    bool WaitWritable(std::chrono::milliseconds timeout) const;

    // Not owned; null removes it.
    void SetReceiveInjector(IReceiveInjector *injector) { m_injector = injector; }
    // The owner's name for the socket (the socket server's handle), kept
    // for an injector to tell its sockets apart.
    void SetTag(std::uint64_t tag) { m_tag = tag; }
    std::uint64_t Tag() const { return m_tag; }

private:
    int SetIntOption(int level, int name, int value);

    int m_fd = -1;
    IReceiveInjector *m_injector = nullptr;
    std::uint64_t m_tag = 0;
};

} // namespace platform::net
