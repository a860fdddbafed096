#include "platform/net/ReceiveBatch.h"

#include "common/LoopbackUdp.h"
#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include <netinet/in.h>

using platform::net::ReceiveBatch;
using testsupport::pollUntil;
using udptest::LoopbackSocket;

namespace {

struct Got
{
    std::string bytes;
    std::uint32_t address;
    std::uint16_t port;
    bool truncated;
    std::size_t wireSize;
};

// Receives until want datagrams have come (bounded), one Receive per poll,
// and notes how many each call returned.
std::vector<Got> ReceiveAll(ReceiveBatch &batch, int fd, size_t want,
                            std::vector<size_t> *counts = nullptr)
{
    std::vector<Got> got;
    pollUntil([&] {
        const ReceiveBatch::Result result = batch.Receive(fd);
        if (result.status == ReceiveBatch::Result::Status::Datagrams && counts)
            counts->push_back(result.count);
        for (size_t i = 0; i < result.count; ++i) {
            const ReceiveBatch::Datagram datagram = batch.At(i);
            got.push_back(Got{std::string(datagram.data, datagram.size), datagram.address,
                              datagram.port, datagram.truncated, datagram.wireSize});
        }
        return got.size() >= want;
    });
    return got;
}

TEST(ReceiveBatch, ReadsQueuedDatagramsInOrderWithTheirSenders)
{
    LoopbackSocket receiver;
    LoopbackSocket a;
    LoopbackSocket b;
    ASSERT_TRUE(receiver.Ok() && a.Ok() && b.Ok());
    receiver.GrowReceiveBuffer();

    struct Sent
    {
        const LoopbackSocket &from;
        std::string bytes;
    };
    // Empty, short, and the largest payload IPv4 carries.
    const std::vector<Sent> sent = {{a, "first"},
                                    {b, std::string()},
                                    {a, std::string(65507, 'z')},
                                    {b, std::string(3, '\0')},
                                    {a, "last"}};
    for (const Sent &s : sent)
        ASSERT_TRUE(s.from.SendTo(receiver.Port(), s.bytes));

    ReceiveBatch batch(8);
    const std::vector<Got> got = ReceiveAll(batch, receiver.Fd(), sent.size());

    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE("datagram " + std::to_string(i));
        EXPECT_EQ(got[i].bytes, sent[i].bytes);
        EXPECT_EQ(got[i].address, std::uint32_t(INADDR_LOOPBACK));
        EXPECT_EQ(got[i].port, sent[i].from.Port());
        EXPECT_FALSE(got[i].truncated);
    }
}

TEST(ReceiveBatch, NoCallReadsMoreThanItsSlotsAndNothingIsLostBetweenCalls)
{
    LoopbackSocket receiver;
    LoopbackSocket sender;
    ASSERT_TRUE(receiver.Ok() && sender.Ok());
    receiver.GrowReceiveBuffer();
    ReceiveBatch batch(4);
    const size_t total = 3 * batch.Capacity() + 2;
    for (size_t i = 0; i < total; ++i)
        ASSERT_TRUE(sender.SendTo(receiver.Port(), std::to_string(i)));

    std::vector<size_t> counts;
    const std::vector<Got> got = ReceiveAll(batch, receiver.Fd(), total, &counts);

    ASSERT_EQ(got.size(), total);
    for (size_t i = 0; i < total; ++i)
        EXPECT_EQ(got[i].bytes, std::to_string(i));
    for (size_t count : counts)
        EXPECT_LE(count, batch.Capacity());
    EXPECT_GE(counts.size(), 4u);
}

TEST(ReceiveBatch, AnEmptyQueueReturnsAtOnceEvenOnABlockingSocket)
{
    LoopbackSocket receiver; // blocking: only MSG_DONTWAIT keeps Receive from waiting
    ASSERT_TRUE(receiver.Ok());
    ReceiveBatch batch(4);

    const ReceiveBatch::Result result = batch.Receive(receiver.Fd());

    EXPECT_EQ(result.status, ReceiveBatch::Result::Status::WouldBlock);
    EXPECT_EQ(result.count, 0u);
}

TEST(ReceiveBatch, ADatagramLargerThanItsSlotIsCutAndMarked)
{
    LoopbackSocket receiver;
    LoopbackSocket sender;
    ASSERT_TRUE(receiver.Ok() && sender.Ok());
    ASSERT_TRUE(sender.SendTo(receiver.Port(), "0123456789abcdef"));
    ASSERT_TRUE(sender.SendTo(receiver.Port(), "short"));

    ReceiveBatch batch(4, 8);
    const std::vector<Got> got = ReceiveAll(batch, receiver.Fd(), 2);

    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, "01234567");
    EXPECT_TRUE(got[0].truncated);
    EXPECT_EQ(got[0].wireSize, 16u) << "the kernel reports the whole length";
    EXPECT_EQ(got[1].bytes, "short");
    EXPECT_FALSE(got[1].truncated) << "the cut one's flag stayed on the next slot";
    EXPECT_EQ(got[1].wireSize, 5u);
}

TEST(ReceiveBatch, KernelOutcomes)
{
    struct Case
    {
        const char *name;
        std::vector<int> script; // -errno or a count, one per call
        ReceiveBatch::Result::Status status;
        size_t count;
        int error;
        size_t calls;
    };
    using Status = ReceiveBatch::Result::Status;
    const Case cases[] = {
        {"nothing queued", {-EAGAIN}, Status::WouldBlock, 0, EAGAIN, 1},
        {"interrupted, then data", {-EINTR, 2}, Status::Datagrams, 2, 0, 2},
        {"failure", {-ENOMEM}, Status::Error, 0, ENOMEM, 1},
        {"zero datagrams", {0}, Status::WouldBlock, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t calls = 0;
        ReceiveBatch batch(4, 16, [&](int, mmsghdr *messages, unsigned count, int flags) {
            EXPECT_NE(flags & MSG_DONTWAIT, 0) << "a receive could block";
            const int outcome = c.script[std::min(calls++, c.script.size() - 1)];
            if (outcome < 0) {
                errno = -outcome;
                return -1;
            }
            for (int i = 0; i < outcome && unsigned(i) < count; ++i)
                messages[i].msg_len = 1;
            return outcome;
        });

        const ReceiveBatch::Result result = batch.Receive(3);

        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.count, c.count);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(ReceiveBatch, EveryCallGetsHeadersAsFreshAsTheFirst)
{
    // Like the kernel, the fake writes back into the headers it fills; the
    // counts go up and down, and one call fails after scribbling.
    const int script[] = {3, 1, -ENOMEM, 4, 0, 2, 2};
    size_t calls = 0;
    std::vector<std::string> problems;
    ReceiveBatch batch(4, 16, [&](int, mmsghdr *messages, unsigned count, int) {
        for (unsigned i = 0; i < count; ++i) {
            const msghdr &header = messages[i].msg_hdr;
            if (messages[i].msg_len != 0 || header.msg_flags != 0 ||
                header.msg_namelen != sizeof(sockaddr_in) || header.msg_iovlen != 1 ||
                header.msg_iov->iov_len != 16 || header.msg_controllen != CMSG_SPACE(sizeof(in_pktinfo)))
                problems.push_back("call " + std::to_string(calls) + ", header " +
                                   std::to_string(i));
        }
        const int outcome = script[calls++];
        const unsigned filled = outcome < 0 ? count : unsigned(outcome);
        for (unsigned i = 0; i < filled && i < count; ++i) {
            messages[i].msg_len = 5;
            messages[i].msg_hdr.msg_flags = MSG_TRUNC;
            messages[i].msg_hdr.msg_namelen = 2;
            messages[i].msg_hdr.msg_iov->iov_len = 1;
            messages[i].msg_hdr.msg_controllen = 0;
        }
        if (outcome < 0) {
            errno = -outcome;
            return -1;
        }
        return outcome;
    });

    for (size_t i = 0; i < std::size(script); ++i)
        batch.Receive(3);

    EXPECT_EQ(calls, std::size(script));
    EXPECT_TRUE(problems.empty()) << "stale header at " << problems.front();
}

// The socket server hands in a pool block per datagram; the router's links
// read into the batch's own slots. One batch serves both in turn, and a
// socket that asks for packet info gets it with each datagram.
TEST(ReceiveBatch, HandedBuffersAndOwnSlotsTakeTurns)
{
    LoopbackSocket receiver;
    LoopbackSocket sender;
    ASSERT_TRUE(receiver.Ok() && sender.Ok());
    const int on = 1;
    ASSERT_EQ(::setsockopt(receiver.Fd(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on), 0);
    ReceiveBatch batch(4, 32);
    std::uint8_t block[8];
    std::uint8_t *const buffers[] = {block};

    ASSERT_TRUE(sender.SendTo(receiver.Port(), "first datagram"));
    ReceiveBatch::Result result;
    ASSERT_TRUE(pollUntil([&] {
        result = batch.Receive(receiver.Fd(), buffers, sizeof block, 1);
        return result.status != ReceiveBatch::Result::Status::WouldBlock;
    }));
    ASSERT_EQ(result.status, ReceiveBatch::Result::Status::Datagrams);
    ASSERT_EQ(result.count, 1u);
    ReceiveBatch::Datagram datagram = batch.At(0);
    EXPECT_EQ(static_cast<const void *>(datagram.data), static_cast<const void *>(block));
    EXPECT_EQ(std::string(datagram.data, datagram.size), "first da");
    EXPECT_TRUE(datagram.truncated);
    EXPECT_EQ(datagram.wireSize, 14u);
    EXPECT_EQ(datagram.destination, 0x7F000001u);
    EXPECT_NE(datagram.ifindex, 0u);

    ASSERT_TRUE(sender.SendTo(receiver.Port(), "second datagram"));
    const std::vector<Got> got = ReceiveAll(batch, receiver.Fd(), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, "second datagram") << "back in its own slot, not the handed block";
    EXPECT_FALSE(got[0].truncated);
}

TEST(ReceiveBatch, HandedBuffersGetFreshHeadersEvenWhereNoCallReachedBefore)
{
    // The socket server's way: headers of its own, set up only as far as
    // each call asks, and every call points them at the buffers it hands in.
    // The counts rise past what earlier calls used, so headers the batch
    // never set up before must be ready too.
    const unsigned counts[] = {1, 3, 2, 4, 4};
    std::uint8_t storage[4][8];
    std::uint8_t *const buffers[] = {storage[0], storage[1], storage[2], storage[3]};
    size_t calls = 0;
    std::vector<std::string> problems;
    platform::net::ReceiveBatchOnStack<4> local([&](int, mmsghdr *messages, unsigned count, int) {
        EXPECT_EQ(count, counts[calls]);
        for (unsigned i = 0; i < count; ++i) {
            const msghdr &header = messages[i].msg_hdr;
            if (messages[i].msg_len != 0 || header.msg_flags != 0 || !header.msg_name ||
                header.msg_namelen != sizeof(sockaddr_in) || header.msg_iovlen != 1 || !header.msg_iov ||
                header.msg_iov->iov_base != buffers[i] || header.msg_iov->iov_len != 8 ||
                !header.msg_control || header.msg_controllen != CMSG_SPACE(sizeof(in_pktinfo)))
                problems.push_back("call " + std::to_string(calls) + ", header " + std::to_string(i));
        }
        ++calls;
        // Fill every header as the kernel would, then a wire length past
        // the room: the cut must show.
        for (unsigned i = 0; i < count; ++i) {
            messages[i].msg_len = 12;
            messages[i].msg_hdr.msg_flags = MSG_TRUNC;
            messages[i].msg_hdr.msg_namelen = 0;
            messages[i].msg_hdr.msg_controllen = 0;
        }
        return int(count);
    });
    ReceiveBatch &batch = local.Batch();

    for (const unsigned count : counts) {
        const ReceiveBatch::Result result = batch.Receive(3, buffers, 8, count);
        ASSERT_EQ(result.status, ReceiveBatch::Result::Status::Datagrams);
        ASSERT_EQ(result.count, count);
        const ReceiveBatch::Datagram last = batch.At(count - 1);
        EXPECT_EQ(last.data, reinterpret_cast<const char *>(buffers[count - 1]));
        EXPECT_EQ(last.size, 8u);
        EXPECT_EQ(last.wireSize, 12u);
        EXPECT_TRUE(last.truncated);
    }

    EXPECT_EQ(calls, std::size(counts));
    EXPECT_TRUE(problems.empty()) << "stale header at " << problems.front();
}

TEST(ReceiveBatch, ABadDescriptorIsAnError)
{
    ReceiveBatch batch(2);
    const ReceiveBatch::Result result = batch.Receive(-1);
    EXPECT_EQ(result.status, ReceiveBatch::Result::Status::Error);
    EXPECT_EQ(result.error, EBADF);
}

} // namespace
