#pragma once

#include "platform/net/UdpSocket.h"

#include <cstddef>
#include <cstdint>

namespace platform::udp {

// The IPv4 UDP socket of one of the router's links: non-blocking,
// close-on-exec, allowed to broadcast, closed with the object. SO_REUSEADDR
// and SO_REUSEPORT stay off, so no other program (or a second server) can
// take over a link's port. Calls return 0 or the errno of the failing
// system call; addresses and ports in host byte order.
class LinkSocket
{
public:
    // A link carries many peers at once (every receiver of the USB agent,
    // every reply the bridge forwards, a subnet's devices): the default
    // 212,992 bytes held about 30 ms of 256 receivers' meter samples, so a
    // moment in which the router's thread was busy or not scheduled dropped
    // the rest. Asked for at open; Linux doubles it within
    // net.core.rmem_max, and a refusal leaves the default.
    static constexpr int kReceiveBuffer = 1 << 20;

    // Closes what was open before.
    int Open();
    void Close();
    bool IsOpen() const { return m_socket.IsOpen(); }
    int Fd() const { return m_socket.Fd(); }

    // On failure the socket stays open and unbound: it can still send,
    // from a port the kernel picks.
    int Bind(std::uint32_t address, std::uint16_t port);
    bool IsBound() const { return m_bound; }
    // What the kernel bound; 0 when unbound or closed.
    std::uint32_t LocalAddress() const;
    std::uint16_t LocalPort() const;

    // One datagram, without waiting. EINTR is retried.
    int SendTo(const void *data, std::size_t size, std::uint32_t address,
               std::uint16_t port) const;

private:
    net::UdpSocket m_socket;
    bool m_bound = false;
};

} // namespace platform::udp
