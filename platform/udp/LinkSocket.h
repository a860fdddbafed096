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
