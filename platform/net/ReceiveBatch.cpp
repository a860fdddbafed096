#include "platform/net/ReceiveBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>

namespace platform::net {

namespace {

int SystemReceive(int fd, mmsghdr *messages, unsigned count, int flags)
{
    return ::recvmmsg(fd, messages, count, flags, nullptr);
}

} // namespace

ReceiveBatch::ReceiveBatch(std::size_t slots, std::size_t slotSize, ReceiveFunction receive)
    : m_receive(receive ? std::move(receive) : ReceiveFunction(SystemReceive)), m_slotSize(slotSize),
      // Default-initialised: the pages are only touched by what arrives.
      m_buffers(slotSize > 0 ? new char[std::max<std::size_t>(slots, 1) * slotSize] : nullptr),
      m_ownSlots(std::max<std::size_t>(slots, 1)), m_ownMessages(m_ownSlots.size()), m_slots(m_ownSlots.data()),
      m_messages(m_ownMessages.data()), m_capacity(m_ownSlots.size())
{
    for (std::size_t i = 0; i < m_capacity; ++i)
        m_slots[i].part = iovec{m_buffers ? m_buffers.get() + i * m_slotSize : nullptr, m_slotSize};
}

ReceiveBatch::ReceiveBatch(Slot *slotArray, mmsghdr *messages, std::size_t count, ReceiveFunction receive)
    : m_receive(receive ? std::move(receive) : ReceiveFunction(SystemReceive)), m_slotSize(0),
      m_slots(slotArray), m_messages(messages), m_capacity(std::max<std::size_t>(count, 1))
{
}

void ReceiveBatch::Arm(std::size_t i)
{
    m_messages[i] = mmsghdr{};
    msghdr &header = m_messages[i].msg_hdr;
    header.msg_name = &m_slots[i].sender;
    header.msg_namelen = sizeof m_slots[i].sender;
    header.msg_iov = &m_slots[i].part;
    header.msg_iovlen = 1;
    header.msg_control = m_slots[i].control;
    header.msg_controllen = sizeof m_slots[i].control;
}

void ReceiveBatch::PrepareHeaders(std::size_t count)
{
    // recvmmsg writes lengths, flags and address and control sizes back
    // into the headers it filled; only those are set up again, and the
    // ones never used are set up when first needed. Paced traffic brings
    // one datagram per wake-up, and setting up every slot each time cost
    // more than receiving it. The buffers stay where they were pointed.
    for (std::size_t i = 0; i < m_touched; ++i)
        Arm(i);
    for (std::size_t i = std::max(m_touched, m_armed); i < count; ++i)
        Arm(i);
    m_armed = std::max(m_armed, count);
    m_touched = 0;
}

ReceiveBatch::Result ReceiveBatch::Receive(int fd)
{
    if (!m_buffers) {
        Result result;
        result.status = Result::Status::Error;
        result.error = EINVAL;
        return result;
    }
    PrepareHeaders(m_capacity);
    for (std::size_t i = 0; i < m_capacity; ++i) {
        // A Receive into handed buffers may have pointed the slot elsewhere.
        char *const own = m_buffers.get() + i * m_slotSize;
        if (m_slots[i].part.iov_base != own || m_slots[i].part.iov_len != m_slotSize)
            m_slots[i].part = iovec{own, m_slotSize};
    }
    return ReceiveInto(fd, m_capacity);
}

ReceiveBatch::Result ReceiveBatch::Receive(int fd, std::uint8_t *const *buffers, std::size_t capacity,
                                           std::size_t count)
{
    count = std::clamp<std::size_t>(count, 1, m_capacity);
    PrepareHeaders(count);
    for (std::size_t i = 0; i < count; ++i)
        m_slots[i].part = iovec{buffers[i], capacity};
    return ReceiveInto(fd, count);
}

ReceiveBatch::Result ReceiveBatch::ReceiveInto(int fd, std::size_t count)
{
    m_count = 0;
    Result result;
    int received;
    do {
        errno = 0;
        // Until the answer is known, any header may have been written.
        m_touched = count;
        // MSG_TRUNC makes the kernel report each datagram's whole length.
        received = m_receive(fd, m_messages, unsigned(count), MSG_DONTWAIT | MSG_TRUNC);
    } while (received < 0 && errno == EINTR);

    if (received < 0) {
        result.error = errno;
        result.status = errno == EAGAIN || errno == EWOULDBLOCK ? Result::Status::WouldBlock
                                                                : Result::Status::Error;
        return result;
    }
    // 0 cannot come from a non-blocking datagram socket; it reads as
    // nothing queued rather than as a datagram.
    if (received == 0)
        return result;
    m_count = std::min<std::size_t>(std::size_t(received), count);
    m_touched = m_count;
    result.status = Result::Status::Datagrams;
    result.count = m_count;
    return result;
}

ReceiveBatch::Datagram ReceiveBatch::At(std::size_t i) const
{
    const msghdr &header = m_messages[i].msg_hdr;
    const Slot &slot = m_slots[i];
    const sockaddr_in &sender = slot.sender;
    const std::size_t room = slot.part.iov_len;
    const std::size_t wire = m_messages[i].msg_len;
    const bool ipv4 = header.msg_namelen >= sizeof sender && sender.sin_family == AF_INET;
    Datagram datagram{static_cast<const char *>(slot.part.iov_base),
                      std::min(wire, room),
                      wire,
                      (header.msg_flags & MSG_TRUNC) != 0 || wire > room,
                      ipv4 ? ntohl(sender.sin_addr.s_addr) : 0u,
                      ipv4 ? ntohs(sender.sin_port) : std::uint16_t(0),
                      0u,
                      0u};
    // The kernel's control length bounds the walk.
    if (header.msg_controllen <= sizeof slot.control)
        ReadPacketInfo(header, datagram.destination, datagram.ifindex);
    return datagram;
}

void ReadPacketInfo(const msghdr &header, std::uint32_t &destination, unsigned &ifindex)
{
    if (!header.msg_control)
        return;
    auto &walked = const_cast<msghdr &>(header);
    for (cmsghdr *control = CMSG_FIRSTHDR(&walked); control; control = CMSG_NXTHDR(&walked, control)) {
        if (control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(control), sizeof info);
            destination = ntohl(info.ipi_addr.s_addr);
            ifindex = static_cast<unsigned>(info.ipi_ifindex);
        }
    }
}

} // namespace platform::net
