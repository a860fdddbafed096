#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

namespace platform::net {

// Reads the datagrams already queued on an IPv4 UDP socket, many per
// recvmmsg call, without waiting: the one batched receiver of the program,
// under the router's links and the stack's socket server alike. The headers
// are made once and reused: what one Receive returned is valid until the
// next. Not for two threads, not even one after the other: a caller whose
// receives hop between threads makes one per call (ReceiveBatchOnStack).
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
        // What the slot holds, never more than its room.
        std::size_t size;
        // The datagram's length on the wire; above size when truncated.
        std::size_t wireSize;
        // Did not fit its slot (or the kernel said so).
        bool truncated;
        // Host byte order; 0 when the sender was not IPv4.
        std::uint32_t address;
        std::uint16_t port;
        // The IP header's destination and the arrival interface, from
        // IP_PKTINFO; 0 when the socket does not ask for packet info.
        std::uint32_t destination;
        unsigned ifindex;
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

    // slots: the most datagrams one call reads (at least 1), each into a
    // slot of slotSize bytes owned here; slotSize 0 owns none, and then
    // only the Receive that is handed buffers reads. The slots' memory is
    // reserved, not touched, so unused room costs no RAM.
    explicit ReceiveBatch(std::size_t slots, std::size_t slotSize = kMaxDatagram,
                          ReceiveFunction receive = {});
    ReceiveBatch(const ReceiveBatch &) = delete;
    ReceiveBatch &operator=(const ReceiveBatch &) = delete;

    std::size_t Capacity() const { return m_capacity; }

    // Into the owned slots. A count below Capacity() means the queue was
    // empty when the kernel looked, so the caller need not ask again before
    // the next wake-up.
    Result Receive(int fd);
    // Up to count (at most Capacity()) datagrams, datagram i into
    // buffers[i] of capacity bytes.
    Result Receive(int fd, std::uint8_t *const *buffers, std::size_t capacity, std::size_t count);
    // The i-th datagram of the last Receive, i < its count.
    Datagram At(std::size_t i) const;

    // What one datagram's header points at besides its buffer.
    struct Slot
    {
        iovec part;
        sockaddr_in sender;
        // IP_PKTINFO's room.
        alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
    };

protected:
    // Over storage the caller owns and keeps alive (count entries each);
    // owns no slots, so only the Receive that is handed buffers reads.
    ReceiveBatch(Slot *slotArray, mmsghdr *messages, std::size_t count, ReceiveFunction receive);

private:
    Result ReceiveInto(int fd, std::size_t count);
    void PrepareHeaders(std::size_t count);
    void Arm(std::size_t i);

    ReceiveFunction m_receive;
    std::size_t m_slotSize;
    std::unique_ptr<char[]> m_buffers;
    std::vector<Slot> m_ownSlots;
    std::vector<mmsghdr> m_ownMessages;
    Slot *m_slots;
    mmsghdr *m_messages;
    std::size_t m_capacity;
    std::size_t m_count = 0;
    // Headers from the front that the last call may have written to.
    std::size_t m_touched = 0;
    // Headers from the front that were ever set up.
    std::size_t m_armed = 0;
};

// A ReceiveBatch of up to N datagrams whose headers live in the object, for
// one call on the stack: nothing survives the call, so receives on one
// socket may come from any thread with nothing shared between them.
template <std::size_t N>
class ReceiveBatchOnStack
{
public:
    explicit ReceiveBatchOnStack(ReceiveBatch::ReceiveFunction receive = {})
        : m_batch(m_slots.data(), m_messages.data(), N, std::move(receive))
    {
    }

    ReceiveBatch &Batch() { return m_batch; }

private:
    struct Storage : ReceiveBatch
    {
        Storage(Slot *slotArray, mmsghdr *messages, std::size_t count, ReceiveFunction receive)
            : ReceiveBatch(slotArray, messages, count, std::move(receive))
        {
        }
    };

    // Set up by the batch as each call needs them, not here.
    std::array<ReceiveBatch::Slot, N> m_slots;
    std::array<mmsghdr, N> m_messages;
    Storage m_batch;
};

// The header destination and arrival interface that IP_PKTINFO put in a
// received header's control data (destination in host byte order); left
// alone when it holds none. Shared with the single receive.
void ReadPacketInfo(const msghdr &header, std::uint32_t &destination, unsigned &ifindex);

} // namespace platform::net
