#include "platform/udp/LinkSocket.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform::udp {

int LinkSocket::Open()
{
    Close();
    const int error = m_socket.Open();
    if (error != 0)
        return error;
    // The network link reaches its peers by the subnet's broadcast too;
    // without this the kernel refuses those sends with EACCES.
    const int on = 1;
    if (::setsockopt(m_socket.Fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        const int failed = errno;
        Close();
        return failed;
    }
    m_socket.SetReceiveBufferSize(kReceiveBuffer);
    return 0;
}

void LinkSocket::Close()
{
    m_socket.Close();
    m_bound = false;
}

int LinkSocket::Bind(std::uint32_t address, std::uint16_t port)
{
    if (!m_socket.IsOpen())
        return EBADF;
    const int error = m_socket.Bind(address, port);
    m_bound = error == 0;
    return error;
}

std::uint32_t LinkSocket::LocalAddress() const
{
    sockaddr_in own{};
    socklen_t size = sizeof own;
    if (!m_bound || ::getsockname(m_socket.Fd(), reinterpret_cast<sockaddr *>(&own), &size) != 0)
        return 0;
    return ntohl(own.sin_addr.s_addr);
}

std::uint16_t LinkSocket::LocalPort() const
{
    return m_bound ? m_socket.LocalPort() : 0;
}

int LinkSocket::SendTo(const void *data, std::size_t size, std::uint32_t address,
                       std::uint16_t port) const
{
    if (!m_socket.IsOpen())
        return EBADF;
    return m_socket.SendTo(static_cast<const std::uint8_t *>(data), size, address, port,
                           std::nullopt);
}

} // namespace platform::udp
