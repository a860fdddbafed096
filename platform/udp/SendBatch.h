#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

namespace platform::udp {

// IPv4 datagrams queued for one socket and handed to the kernel together
// with sendmmsg. Each stays a datagram of its own and they leave in the
// order they were added; only the work per datagram shrinks.
//
// Runs of datagrams to the same target, all of one size (the last one may
// be shorter), go as one UDP segmentation offload message: the kernel takes
// the run through its stack once and cuts it into the same datagrams a
// sendto each would have made. Where the kernel refuses that, the run is
// sent datagram by datagram and the batch stops asking.
class SendBatch
{
public:
    // The system call, with sendmmsg's contract; tests replace it to make
    // the kernel take part of a batch or refuse a message.
    using SendFunction = std::function<int(int fd, mmsghdr *messages, unsigned count)>;

    // The most datagrams one segmentation message carries (what every
    // kernel with the feature accepts).
    static constexpr std::size_t kMaxSegments = 64;
    // Larger datagrams are never joined: a segment must fit the path MTU
    // unfragmented, and this fits an Ethernet MTU.
    static constexpr std::size_t kMaxSegmentSize = 1472;
    // Bytes of one joined run, below what one IPv4 datagram may carry.
    static constexpr std::size_t kMaxRunBytes = 60000;

    struct FlushResult
    {
        std::size_t sent = 0;
        // Datagrams the kernel refused; each is dropped, as one refused
        // sendto would be, and the ones after it are still tried.
        std::size_t dropped = 0;
        // errno of the last refusal, 0 when none.
        int lastError = 0;
    };

    // send: empty means ::sendmmsg. joinRuns: false sends every datagram as
    // a message of its own.
    explicit SendBatch(SendFunction send = {}, bool joinRuns = true);
    SendBatch(const SendBatch &) = delete;
    SendBatch &operator=(const SendBatch &) = delete;

    // Copies size bytes; address and port in host byte order.
    void Add(const void *data, std::size_t size, std::uint32_t address, std::uint16_t port);
    std::size_t Pending() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }
    // False once the kernel has refused a joined run.
    bool JoinsRuns() const { return m_joinRuns; }

    // Sends everything queued on fd, in order, and empties the batch. The
    // storage is kept, so a batch reused for similar traffic stops
    // allocating.
    FlushResult Flush(int fd);
    // Forgets what is queued without sending it.
    void Clear();

private:
    struct Entry
    {
        std::size_t offset;
        std::size_t size;
        sockaddr_in to;
    };
    // One message: entries [first, first + count), joined when count > 1.
    struct Message
    {
        std::size_t first;
        std::size_t count;
    };
    union Control {
        cmsghdr align;
        char bytes[CMSG_SPACE(sizeof(std::uint16_t))];
    };

    void BuildMessages();
    void Prepare(std::size_t index, const Message &message);
    // Sends messages [0, count) of m_messages; calls refused(index, errno)
    // for each one the kernel did not take.
    template <typename Refused>
    void SendMessages(int fd, mmsghdr *messages, std::size_t count, Refused &&refused);
    void SendSingly(int fd, const Message &message, FlushResult &result);

    SendFunction m_send;
    bool m_joinRuns;
    std::vector<char> m_bytes;
    std::size_t m_used = 0;
    std::vector<Entry> m_entries;
    std::vector<Message> m_plan;
    std::vector<iovec> m_parts;
    std::vector<Control> m_controls;
    std::vector<mmsghdr> m_messages;
    std::vector<mmsghdr> m_single;
    std::vector<iovec> m_singleParts;
};

} // namespace platform::udp
