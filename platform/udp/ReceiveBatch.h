#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

namespace platform::udp {

// Reads the datagrams already queued on an IPv4 UDP socket, many per
// recvmmsg call, without waiting. The buffers are made once and reused:
// what one Receive returned is valid until the next.
class ReceiveBatch
{
public:
    // The system call, with recvmmsg's contract; tests replace it to make
    // the kernel fail or hand back odd results.
    using ReceiveFunction =
        std::function<int(int fd, mmsghdr *messages, unsigned count, int flags)>;

    // Every UDP payload over IPv4 fits.
    static constexpr std::size_t kMaxDatagram = 65536;

    struct Datagram
    {
        const char *data;
        std::size_t size;
        // Did not fit its slot; size is what was kept.
        bool truncated;
        // Host byte order; 0 when the sender was not IPv4.
        std::uint32_t address;
        std::uint16_t port;
    };

    struct Result
    {
        enum class Status
        {
            // count datagrams are ready (at least one).
            Datagrams,
            // Nothing was queued.
            WouldBlock,
            // The receive failed with error; nothing was read.
            Error,
        };
        Status status = Status::WouldBlock;
        std::size_t count = 0;
        int error = 0;
    };

    // slots: the most datagrams one call reads (at least 1). The slots'
    // memory is reserved, not touched, so unused room costs no RAM.
    explicit ReceiveBatch(std::size_t slots, std::size_t slotSize = kMaxDatagram,
                          ReceiveFunction receive = {});
    ReceiveBatch(const ReceiveBatch &) = delete;
    ReceiveBatch &operator=(const ReceiveBatch &) = delete;

    std::size_t Capacity() const { return m_messages.size(); }

    // A count below Capacity() means the queue was empty when the kernel
    // looked, so the caller need not ask again before the next wake-up.
    Result Receive(int fd);
    // The i-th datagram of the last Receive, i < its count.
    Datagram At(std::size_t i) const;

private:
    void PrepareHeaders();

    ReceiveFunction m_receive;
    std::size_t m_slotSize;
    std::unique_ptr<char[]> m_buffers;
    std::vector<iovec> m_parts;
    std::vector<sockaddr_in> m_senders;
    std::vector<mmsghdr> m_messages;
    std::size_t m_count = 0;
    // Headers from the front that the last call may have written to.
    std::size_t m_touched;
};

} // namespace platform::udp
