#include "platform/udp/SendBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <sys/uio.h>

namespace platform::udp {

namespace {

// The most messages one sendmmsg call takes.
constexpr std::size_t kMaxPerCall = UIO_MAXIOV;

int SystemSend(int fd, mmsghdr *messages, unsigned count)
{
    return ::sendmmsg(fd, messages, count, 0);
}

bool SameTarget(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// What a kernel or device without segmentation offload answers.
bool MeansNoOffload(int error)
{
    return error == EIO || error == EINVAL || error == ENOPROTOOPT || error == EOPNOTSUPP;
}

} // namespace

SendBatch::SendBatch(SendFunction send, bool joinRuns)
    : m_send(send ? std::move(send) : SendFunction(SystemSend)), m_joinRuns(joinRuns)
{}

void SendBatch::Add(const void *data, std::size_t size, std::uint32_t address, std::uint16_t port)
{
    // Offsets, not pointers: the storage may move while the batch grows.
    // Entries lie back to back, so a run of them is one stretch of bytes.
    if (m_bytes.size() < m_used + size)
        m_bytes.resize(std::max(m_used + size, 2 * m_bytes.size()));
    if (size > 0)
        std::memcpy(m_bytes.data() + m_used, data, size);
    Entry entry{m_used, size, sockaddr_in{}};
    entry.to.sin_family = AF_INET;
    entry.to.sin_port = htons(port);
    entry.to.sin_addr.s_addr = htonl(address);
    m_entries.push_back(entry);
    m_used += size;
}

void SendBatch::BuildMessages()
{
    m_plan.clear();
    const std::size_t count = m_entries.size();
    for (std::size_t first = 0; first < count;) {
        const Entry &head = m_entries[first];
        std::size_t end = first + 1;
        if (m_joinRuns && head.size > 0 && head.size <= kMaxSegmentSize) {
            std::size_t bytes = head.size;
            while (end < count && end - first < kMaxSegments) {
                const Entry &next = m_entries[end];
                if (!SameTarget(next.to, head.to) || next.size == 0 || next.size > head.size ||
                    bytes + next.size > kMaxRunBytes)
                    break;
                bytes += next.size;
                ++end;
                // Only the last segment may be shorter.
                if (next.size < head.size)
                    break;
            }
        }
        m_plan.push_back(Message{first, end - first});
        first = end;
    }

    m_parts.resize(m_plan.size());
    m_controls.resize(m_plan.size());
    m_messages.resize(m_plan.size());
    for (std::size_t i = 0; i < m_plan.size(); ++i)
        Prepare(i, m_plan[i]);
}

void SendBatch::Prepare(std::size_t index, const Message &message)
{
    Entry &head = m_entries[message.first];
    const Entry &last = m_entries[message.first + message.count - 1];
    m_parts[index] = iovec{m_bytes.data() + head.offset, last.offset + last.size - head.offset};
    mmsghdr &out = m_messages[index];
    out = mmsghdr{};
    out.msg_hdr.msg_name = &head.to;
    out.msg_hdr.msg_namelen = sizeof head.to;
    out.msg_hdr.msg_iov = &m_parts[index];
    out.msg_hdr.msg_iovlen = 1;
    if (message.count == 1)
        return;
    Control &control = m_controls[index];
    std::memset(&control, 0, sizeof control);
    out.msg_hdr.msg_control = control.bytes;
    out.msg_hdr.msg_controllen = sizeof control.bytes;
    cmsghdr *header = CMSG_FIRSTHDR(&out.msg_hdr);
    header->cmsg_level = SOL_UDP;
    header->cmsg_type = UDP_SEGMENT;
    header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto segment = static_cast<std::uint16_t>(head.size);
    std::memcpy(CMSG_DATA(header), &segment, sizeof segment);
}

template <typename Refused>
void SendBatch::SendMessages(int fd, mmsghdr *messages, std::size_t count, Refused &&refused)
{
    std::size_t next = 0;
    while (next < count) {
        const auto chunk = static_cast<unsigned>(std::min(count - next, kMaxPerCall));
        errno = 0;
        const int sent = m_send(fd, messages + next, chunk);
        if (sent > 0) {
            // A short count means the message at next + sent failed; the
            // next call reports why.
            next += std::min<std::size_t>(std::size_t(sent), chunk);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // The call's first message was refused (a full send buffer, no
        // route, ...). A call that took nothing without an error counts
        // alike, so the loop always moves on.
        refused(next, sent < 0 && errno != 0 ? errno : EIO);
        ++next;
    }
}

void SendBatch::SendSingly(int fd, const Message &message, FlushResult &result)
{
    m_single.resize(message.count);
    m_singleParts.resize(message.count);
    for (std::size_t i = 0; i < message.count; ++i) {
        Entry &entry = m_entries[message.first + i];
        m_singleParts[i] = iovec{m_bytes.data() + entry.offset, entry.size};
        m_single[i] = mmsghdr{};
        m_single[i].msg_hdr.msg_name = &entry.to;
        m_single[i].msg_hdr.msg_namelen = sizeof entry.to;
        m_single[i].msg_hdr.msg_iov = &m_singleParts[i];
        m_single[i].msg_hdr.msg_iovlen = 1;
    }
    SendMessages(fd, m_single.data(), message.count, [&](std::size_t, int error) {
        ++result.dropped;
        result.lastError = error;
    });
}

SendBatch::FlushResult SendBatch::Flush(int fd)
{
    FlushResult result;
    BuildMessages();
    SendMessages(fd, m_messages.data(), m_messages.size(), [&](std::size_t index, int error) {
        const Message &message = m_plan[index];
        if (message.count == 1) {
            ++result.dropped;
            result.lastError = error;
            return;
        }
        // A joined run the kernel would not take: its datagrams get the
        // single sends they would have had anyway. A kernel or device
        // without the offload is not asked again.
        if (MeansNoOffload(error))
            m_joinRuns = false;
        SendSingly(fd, message, result);
    });
    result.sent = m_entries.size() - result.dropped;
    Clear();
    return result;
}

void SendBatch::Clear()
{
    m_entries.clear();
    m_used = 0;
}

} // namespace platform::udp
