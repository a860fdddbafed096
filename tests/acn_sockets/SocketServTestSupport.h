#pragma once

#include "acn/sockets/CAsyncSocketServ.h"
#include "acn/sockets/testing/LoopbackInterfaceSource.h"
#include "common/PollUntil.h"
#include "platform/net/UdpSocket.h"
#include "platform/netif/NetInterfaces.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Helpers for the socket server's tests: a fixed interface table, a client
// that records what it is told, a plain peer socket and a receive tap.
// Standard C++ and libc only, so these tests also run under ThreadSanitizer.
namespace sockettest {

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

constexpr std::uint32_t kLoopback = ip(127, 0, 0, 1);
// What SDT asks of a socket it receives on: one Ethernet frame's UDP payload.
constexpr std::uint32_t kSdtReceiveSize = 1472;

inline std::string dotted(std::uint32_t address)
{
    in_addr a{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// The name these tests have always used for the shared loopback table.
inline platform::netif::NetInterfaceTable loopbackTable()
{
    return LoopbackInterfaceTable();
}

inline AsyncSocketServOptions loopbackOptions(std::int32_t threads = 4)
{
    AsyncSocketServOptions options;
    options.interfaces = std::make_shared<LoopbackInterfaceSource>();
    options.threadCount = threads;
    return options;
}

inline std::string currentThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

struct Delivery
{
    std::uint32_t handle = 0;
    CIPAddr source;
    std::vector<std::uint8_t> data;
    std::string thread;
    // The delivering thread's scheduling policy (SCHED_OTHER, SCHED_BATCH, ...).
    int policy = -1;
};

// Records every call, gives each buffer back at once (unless told to hold
// it) and flags a second call for a handle that is still inside a call.
class RecordingClient : public IAsyncSocketClient
{
public:
    // Runs inside ReceivePacket before the buffer goes back; may block.
    std::function<void(const Delivery &)> onReceive;
    // Keeps the buffers instead of releasing them (see releaseHeld).
    std::atomic<bool> holdBuffers{false};

    void attach(IAsyncSocketServ *server) { m_server = server; }

    void ReceivePacket(std::uint32_t handle, const CIPAddr &source, std::uint8_t *buffer,
                       std::uint32_t length) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!m_inside.insert(handle).second)
                ++m_overlaps;
        }
        Delivery delivery;
        delivery.handle = handle;
        delivery.source = source;
        delivery.data.assign(buffer, buffer + length);
        delivery.thread = currentThreadName();
        delivery.policy = sched_getscheduler(0);
        if (onReceive)
            onReceive(delivery);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_inside.erase(handle);
            m_deliveries.push_back(std::move(delivery));
            if (holdBuffers)
                m_held.push_back(buffer);
        }
        if (!holdBuffers)
            m_server->ReleaseBuffer(buffer, 0);
        m_changed.notify_all();
    }

    void SocketBad(std::uint32_t handle) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_bad.push_back(handle);
        }
        m_changed.notify_all();
    }

    // Waits (bounded) until pred holds over the deliveries so far.
    bool waitFor(const std::function<bool(const std::vector<Delivery> &)> &pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, timeout, [&] { return pred(m_deliveries); });
    }
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return waitFor([count](const std::vector<Delivery> &d) { return d.size() >= count; }, timeout);
    }
    // A delivery to handle whose payload is exactly text.
    bool waitForPayload(std::uint32_t handle, const std::string &text,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return waitFor(
            [&](const std::vector<Delivery> &all) {
                for (const Delivery &d : all)
                    if (d.handle == handle && std::string(d.data.begin(), d.data.end()) == text)
                        return true;
                return false;
            },
            timeout);
    }
    bool waitForBad(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, timeout, [&] { return m_bad.size() >= count; });
    }

    std::vector<Delivery> deliveries() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_deliveries;
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_deliveries.size();
    }
    std::size_t countFor(std::uint32_t handle) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::size_t n = 0;
        for (const Delivery &d : m_deliveries)
            n += d.handle == handle;
        return n;
    }
    std::vector<std::uint32_t> bad() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_bad;
    }
    int overlaps() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_overlaps;
    }
    void releaseHeld()
    {
        std::vector<std::uint8_t *> held;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            held.swap(m_held);
        }
        for (std::uint8_t *buffer : held)
            m_server->ReleaseBuffer(buffer, 0);
    }

private:
    IAsyncSocketServ *m_server = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Delivery> m_deliveries;
    std::vector<std::uint32_t> m_bad;
    std::set<std::uint32_t> m_inside;
    std::vector<std::uint8_t *> m_held;
    int m_overlaps = 0;
};

struct PeerDatagram
{
    std::vector<std::uint8_t> data;
    std::uint32_t source = 0;
    std::uint16_t sourcePort = 0;
    std::optional<int> ttl;

    std::string text() const { return std::string(data.begin(), data.end()); }
};

// A plain blocking-free UDP socket standing for the server's peer; made in
// the calling thread's network namespace.
class PeerSocket
{
public:
    explicit PeerSocket(std::uint32_t bindAddress = ip(127, 0, 0, 1), std::uint16_t port = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(m_fd, 0) << std::strerror(errno);
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(bindAddress);
        local.sin_port = htons(port);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local), 0) << std::strerror(errno);
        socklen_t size = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &size);
        m_port = ntohs(local.sin_port);
    }
    ~PeerSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PeerSocket(const PeerSocket &) = delete;
    PeerSocket &operator=(const PeerSocket &) = delete;

    std::uint16_t port() const { return m_port; }
    int fd() const { return m_fd; }

    bool sendTo(std::uint32_t address, std::uint16_t port, const void *data, std::size_t length)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(address);
        to.sin_port = htons(port);
        return ::sendto(m_fd, data, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof to)
               == static_cast<ssize_t>(length);
    }
    bool sendText(std::uint32_t address, std::uint16_t port, const std::string &text)
    {
        return sendTo(address, port, text.data(), text.size());
    }
    bool sendSize(std::uint32_t address, std::uint16_t port, std::size_t length)
    {
        std::vector<std::uint8_t> data(length, 0x5A);
        return sendTo(address, port, data.data(), data.size());
    }

    bool setMulticastInterface(std::uint32_t address, unsigned ifindex)
    {
        ip_mreqn request{};
        request.imr_address.s_addr = htonl(address);
        request.imr_ifindex = static_cast<int>(ifindex);
        return ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) == 0;
    }
    bool join(std::uint32_t group, std::uint32_t address, unsigned ifindex)
    {
        ip_mreqn request{};
        request.imr_multiaddr.s_addr = htonl(group);
        request.imr_address.s_addr = htonl(address);
        request.imr_ifindex = static_cast<int>(ifindex);
        return ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
    }

    // The next datagram within timeout.
    std::optional<PeerDatagram> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        pollfd wait{m_fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(timeout.count())) <= 0)
            return std::nullopt;
        PeerDatagram out;
        out.data.resize(65536);
        sockaddr_in from{};
        iovec vector{out.data.data(), out.data.size()};
        alignas(cmsghdr) std::uint8_t control[256];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
        if (got < 0)
            return std::nullopt;
        out.data.resize(static_cast<std::size_t>(got));
        out.source = ntohl(from.sin_addr.s_addr);
        out.sourcePort = ntohs(from.sin_port);
        for (cmsghdr *h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
            if (h->cmsg_level == IPPROTO_IP && h->cmsg_type == IP_TTL) {
                int ttl = 0;
                std::memcpy(&ttl, CMSG_DATA(h), sizeof ttl);
                out.ttl = ttl;
            }
        }
        return out;
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// The fault-injection seam as a test uses it: scripted outcomes first (one
// per receive, in order), then the real receive, counted, so a test can wait
// until the server has read what was sent even when nothing is delivered.
class ScriptedReceive : public platform::net::IReceiveInjector
{
public:
    // Without passThrough an empty script answers "nothing queued" instead of
    // reading the socket: the receive step is then fully deterministic.
    explicit ScriptedReceive(bool passThrough = true) : m_passThrough(passThrough) {}

    void push(const platform::net::InjectedReceive &next)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_script.push_back(next);
    }
    std::size_t pending() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_script.size();
    }
    // Datagrams read from real sockets.
    std::size_t realDatagrams() const { return m_real.load(); }

    std::optional<platform::net::InjectedReceive> NextReceive(const platform::net::UdpSocket &socket,
                                                              std::size_t) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!m_script.empty()) {
                const platform::net::InjectedReceive next = m_script.front();
                m_script.pop_front();
                return next;
            }
        }
        platform::net::InjectedReceive none;
        none.error = EAGAIN;
        if (!m_passThrough)
            return none;
        // Read for real into a buffer of our own and hand the server what
        // the kernel said, so the count includes datagrams it then drops.
        thread_local std::vector<std::uint8_t> data(65536);
        const platform::net::ReceiveResult real =
            platform::net::UdpSocket::ReceiveOn(socket.Fd(), data.data(), data.size());
        if (real.status != platform::net::ReceiveResult::Status::Datagram) {
            platform::net::InjectedReceive failed;
            failed.error = real.error == 0 ? EAGAIN : real.error;
            return failed;
        }
        ++m_real;
        platform::net::InjectedReceive out;
        out.length = static_cast<std::uint32_t>(real.datagramLength);
        out.payload = data.data();
        out.sourceAddress = real.sourceAddress;
        out.sourcePort = real.sourcePort;
        out.destination = real.destination;
        out.ifindex = real.ifindex;
        return out;
    }

private:
    const bool m_passThrough;
    mutable std::mutex m_mutex;
    std::deque<platform::net::InjectedReceive> m_script;
    std::atomic<std::size_t> m_real{0};
};

// A datagram made up for the seam.
inline platform::net::InjectedReceive injected(std::uint32_t length, std::uint32_t destination = 0,
                                               unsigned ifindex = 0)
{
    platform::net::InjectedReceive out;
    out.length = length;
    out.sourceAddress = ip(127, 0, 0, 9);
    out.sourcePort = 4000;
    out.destination = destination;
    out.ifindex = ifindex;
    return out;
}
inline platform::net::InjectedReceive injectedError(int error)
{
    platform::net::InjectedReceive out;
    out.error = error;
    return out;
}

} // namespace sockettest
