#include "platform/udp/ReceiveBatch.h"

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>

namespace platform::udp {

namespace {

int SystemReceive(int fd, mmsghdr *messages, unsigned count, int flags)
{
    return ::recvmmsg(fd, messages, count, flags, nullptr);
}

} // namespace

ReceiveBatch::ReceiveBatch(std::size_t slots, std::size_t slotSize, ReceiveFunction receive)
    : m_receive(receive ? std::move(receive) : ReceiveFunction(SystemReceive)),
      m_slotSize(std::max<std::size_t>(slotSize, 1)),
      // Default-initialised: the pages are only touched by what arrives.
      m_buffers(new char[std::max<std::size_t>(slots, 1) * m_slotSize]),
      m_parts(std::max<std::size_t>(slots, 1)), m_senders(m_parts.size()),
      m_messages(m_parts.size()), m_touched(m_messages.size())
{}

void ReceiveBatch::PrepareHeaders()
{
    // recvmmsg writes lengths, flags and address sizes back into the
    // headers it filled; only those are set up again. Paced traffic brings
    // one datagram per wake-up, and setting up every slot each time cost
    // more than receiving it.
    for (std::size_t i = 0; i < m_touched; ++i) {
        m_parts[i] = iovec{m_buffers.get() + i * m_slotSize, m_slotSize};
        m_messages[i] = mmsghdr{};
        m_messages[i].msg_hdr.msg_name = &m_senders[i];
        m_messages[i].msg_hdr.msg_namelen = sizeof m_senders[i];
        m_messages[i].msg_hdr.msg_iov = &m_parts[i];
        m_messages[i].msg_hdr.msg_iovlen = 1;
    }
    m_touched = 0;
}

ReceiveBatch::Result ReceiveBatch::Receive(int fd)
{
    PrepareHeaders();
    m_count = 0;
    Result result;
    int received;
    do {
        errno = 0;
        // Until the answer is known, any header may have been written.
        m_touched = m_messages.size();
        received = m_receive(fd, m_messages.data(), unsigned(m_messages.size()), MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);

    if (received < 0) {
        result.error = errno;
        result.status = errno == EAGAIN || errno == EWOULDBLOCK ? Result::Status::WouldBlock
                                                                : Result::Status::Error;
        return result;
    }
    if (received == 0)
        return result;
    m_count = std::min<std::size_t>(std::size_t(received), m_messages.size());
    m_touched = m_count;
    result.status = Result::Status::Datagrams;
    result.count = m_count;
    return result;
}

ReceiveBatch::Datagram ReceiveBatch::At(std::size_t i) const
{
    const msghdr &header = m_messages[i].msg_hdr;
    const sockaddr_in &sender = m_senders[i];
    const bool ipv4 = header.msg_namelen >= sizeof sender && sender.sin_family == AF_INET;
    return Datagram{m_buffers.get() + i * m_slotSize,
                    std::min<std::size_t>(m_messages[i].msg_len, m_slotSize),
                    (header.msg_flags & MSG_TRUNC) != 0 || m_messages[i].msg_len > m_slotSize,
                    ipv4 ? ntohl(sender.sin_addr.s_addr) : 0u,
                    ipv4 ? ntohs(sender.sin_port) : std::uint16_t(0)};
}

} // namespace platform::udp
