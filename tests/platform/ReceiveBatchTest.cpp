#include "platform/udp/ReceiveBatch.h"

#include "common/LoopbackUdp.h"
#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include <netinet/in.h>

using platform::udp::ReceiveBatch;
using testsupport::pollUntil;
using udptest::LoopbackSocket;

namespace {

struct Got
{
    std::string bytes;
    std::uint32_t address;
    std::uint16_t port;
    bool truncated;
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
                              datagram.port, datagram.truncated});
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
    EXPECT_EQ(got[1].bytes, "short");
    EXPECT_FALSE(got[1].truncated) << "the cut one's flag stayed on the next slot";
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
                header.msg_iov->iov_len != 16)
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

TEST(ReceiveBatch, ABadDescriptorIsAnError)
{
    ReceiveBatch batch(2);
    const ReceiveBatch::Result result = batch.Receive(-1);
    EXPECT_EQ(result.status, ReceiveBatch::Result::Status::Error);
    EXPECT_EQ(result.error, EBADF);
}

} // namespace
