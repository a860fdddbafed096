#include "platform/udp/SendBatch.h"

#include "common/LoopbackUdp.h"
#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include <cstring>

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <sys/uio.h>

using platform::udp::SendBatch;
using testsupport::pollUntil;
using udptest::LoopbackSocket;

namespace {

// One datagram as the kernel was asked to send it.
struct Attempt
{
    std::string bytes;
    std::uint32_t address; // host byte order
    std::uint16_t port;
};

// The datagrams one message carries: a joined run is cut at its segment
// size, as the kernel would cut it.
std::vector<Attempt> Split(const mmsghdr &message)
{
    const auto *to = static_cast<const sockaddr_in *>(message.msg_hdr.msg_name);
    const iovec &part = message.msg_hdr.msg_iov[0];
    const std::string bytes(static_cast<const char *>(part.iov_base), part.iov_len);
    size_t segment = 0;
    msghdr header = message.msg_hdr;
    for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_SEGMENT) {
            std::uint16_t value = 0;
            std::memcpy(&value, CMSG_DATA(c), sizeof value);
            segment = value;
        }
    }
    std::vector<Attempt> out;
    if (segment == 0) {
        out.push_back(Attempt{bytes, ntohl(to->sin_addr.s_addr), ntohs(to->sin_port)});
        return out;
    }
    for (size_t at = 0; at < bytes.size(); at += segment)
        out.push_back(
            Attempt{bytes.substr(at, segment), ntohl(to->sin_addr.s_addr), ntohs(to->sin_port)});
    return out;
}

// Stands in for sendmmsg: each call takes the next scripted outcome (a
// count of messages to accept, or -errno), and records what it was
// offered.
class ScriptedKernel
{
public:
    static constexpr int kAll = 1 << 30;

    explicit ScriptedKernel(std::deque<int> script) : m_script(std::move(script)) {}

    SendBatch::SendFunction Function()
    {
        return [this](int, mmsghdr *messages, unsigned count) {
            callSizes.push_back(count);
            const int outcome = m_script.empty() ? kAll : m_script.front();
            if (!m_script.empty())
                m_script.pop_front();
            offered.push_back(Split(messages[0]).front());
            if (outcome < 0) {
                errno = -outcome;
                return -1;
            }
            const unsigned taken = std::min<unsigned>(count, unsigned(outcome));
            for (unsigned i = 0; i < taken; ++i) {
                const std::vector<Attempt> datagrams = Split(messages[i]);
                messageSizes.push_back(datagrams.size());
                accepted.insert(accepted.end(), datagrams.begin(), datagrams.end());
            }
            return int(taken);
        };
    }

    std::vector<unsigned> callSizes;
    // The first datagram of every call, and every datagram taken.
    std::vector<Attempt> offered;
    std::vector<Attempt> accepted;
    // Datagrams per message taken: above 1 for a joined run.
    std::vector<size_t> messageSizes;

private:
    std::deque<int> m_script;
};

std::vector<std::string> BytesOf(const std::vector<Attempt> &attempts)
{
    std::vector<std::string> out;
    for (const Attempt &attempt : attempts)
        out.push_back(attempt.bytes);
    return out;
}

// The next datagram, waiting for it a bounded time; "<none>" when none came.
std::string Receive(const LoopbackSocket &socket)
{
    std::string got = "<none>";
    pollUntil([&] { return socket.Poll(&got); });
    return got;
}

TEST(SendBatch, DatagramsLeaveOneByOneInOrderWithTheirBytesAndTargets)
{
    LoopbackSocket sender;
    LoopbackSocket first;
    LoopbackSocket second;
    ASSERT_TRUE(sender.Ok() && first.Ok() && second.Ok());
    first.GrowReceiveBuffer();
    second.GrowReceiveBuffer();

    // Sizes around the edges: empty, one byte, and a payload near the
    // largest IPv4 allows.
    const std::vector<std::string> toFirst = {"a", std::string(), std::string(65000, 'x'), "bc"};
    const std::vector<std::string> toSecond = {"1", std::string(1472, '\n'), "23"};
    SendBatch batch;
    for (size_t i = 0; i < 4; ++i) {
        if (i < toFirst.size())
            batch.Add(toFirst[i].data(), toFirst[i].size(), INADDR_LOOPBACK, first.Port());
        if (i < toSecond.size())
            batch.Add(toSecond[i].data(), toSecond[i].size(), INADDR_LOOPBACK, second.Port());
    }
    ASSERT_EQ(batch.Pending(), toFirst.size() + toSecond.size());

    const SendBatch::FlushResult result = batch.Flush(sender.Fd());

    EXPECT_EQ(result.sent, toFirst.size() + toSecond.size());
    EXPECT_EQ(result.dropped, 0u);
    EXPECT_TRUE(batch.Empty());
    for (size_t i = 0; i < toFirst.size(); ++i)
        EXPECT_EQ(Receive(first), toFirst[i]) << "first receiver, datagram " << i;
    for (size_t i = 0; i < toSecond.size(); ++i)
        EXPECT_EQ(Receive(second), toSecond[i]) << "second receiver, datagram " << i;
}

TEST(SendBatch, KernelOutcomesKeepOrderAndDropOnlyTheRefusedDatagram)
{
    const std::vector<std::string> queued = {"d0", "d1", "d2", "d3", "d4"};
    struct Case
    {
        const char *name;
        std::deque<int> script;
        std::vector<std::string> offeredFirst; // first datagram of each call
        std::vector<std::string> accepted;
        size_t dropped;
        int lastError;
    };
    const int all = ScriptedKernel::kAll;
    const Case cases[] = {
        {"all at once", {all}, {"d0"}, queued, 0, 0},
        {"partial, then the rest", {2, 1, all}, {"d0", "d2", "d3"}, queued, 0, 0},
        {"full send buffer on one datagram",
         {2, -EAGAIN, all},
         {"d0", "d2", "d3"},
         {"d0", "d1", "d3", "d4"},
         1,
         EAGAIN},
        {"first datagram refused",
         {-ENETUNREACH, all},
         {"d0", "d1"},
         {"d1", "d2", "d3", "d4"},
         1,
         ENETUNREACH},
        {"interrupted call is retried", {-EINTR, all}, {"d0", "d0"}, queued, 0, 0},
        {"a call that takes nothing moves on",
         {0, all},
         {"d0", "d1"},
         {"d1", "d2", "d3", "d4"},
         1,
         EIO},
        {"every datagram refused", {-EPERM, -EPERM, -EPERM, -EPERM, -EPERM}, queued, {}, 5, EPERM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedKernel kernel(c.script);
        SendBatch batch(kernel.Function());
        for (size_t i = 0; i < queued.size(); ++i)
            batch.Add(queued[i].data(), queued[i].size(), 0x7F000001u + unsigned(i),
                      std::uint16_t(5000 + i));

        const SendBatch::FlushResult result = batch.Flush(3);

        EXPECT_EQ(BytesOf(kernel.offered), c.offeredFirst);
        EXPECT_EQ(BytesOf(kernel.accepted), c.accepted);
        EXPECT_EQ(result.sent, c.accepted.size());
        EXPECT_EQ(result.dropped, c.dropped);
        EXPECT_EQ(result.lastError, c.lastError);
        EXPECT_TRUE(batch.Empty());
        // Each datagram kept its own target.
        for (const Attempt &attempt : kernel.accepted) {
            const unsigned index = unsigned(attempt.bytes[1] - '0');
            EXPECT_EQ(attempt.address, 0x7F000001u + index) << attempt.bytes;
            EXPECT_EQ(attempt.port, 5000 + index) << attempt.bytes;
        }
    }
}

TEST(SendBatch, LargeBatchesAreSplitIntoCallsTheKernelAccepts)
{
    ScriptedKernel kernel({});
    SendBatch batch(kernel.Function(), false);
    const size_t total = 2 * UIO_MAXIOV + 7;
    for (size_t i = 0; i < total; ++i) {
        const std::string bytes = std::to_string(i);
        batch.Add(bytes.data(), bytes.size(), INADDR_LOOPBACK, 9);
    }

    const SendBatch::FlushResult result = batch.Flush(3);

    EXPECT_EQ(result.sent, total);
    EXPECT_EQ(kernel.callSizes, (std::vector<unsigned>{UIO_MAXIOV, UIO_MAXIOV, 7}));
    ASSERT_EQ(kernel.accepted.size(), total);
    for (size_t i = 0; i < total; ++i)
        ASSERT_EQ(kernel.accepted[i].bytes, std::to_string(i));
}

TEST(SendBatch, FlushSendsOnlyWhatWasAddedSinceTheLastOne)
{
    ScriptedKernel kernel({});
    SendBatch batch(kernel.Function());

    EXPECT_EQ(batch.Flush(3).sent, 0u);
    EXPECT_TRUE(kernel.callSizes.empty()) << "an empty batch made a system call";

    batch.Add("old", 3, INADDR_LOOPBACK, 9);
    batch.Flush(3);
    batch.Add("new", 3, INADDR_LOOPBACK, 9);
    batch.Clear();
    batch.Add("newer", 5, INADDR_LOOPBACK, 9);
    batch.Flush(3);

    EXPECT_EQ(BytesOf(kernel.accepted), (std::vector<std::string>{"old", "newer"}));
}

TEST(SendBatch, ABadDescriptorDropsEveryDatagramWithItsError)
{
    SendBatch batch;
    batch.Add("a", 1, INADDR_LOOPBACK, 9);
    batch.Add("b", 1, INADDR_LOOPBACK, 9);

    const SendBatch::FlushResult result = batch.Flush(-1);

    EXPECT_EQ(result.sent, 0u);
    EXPECT_EQ(result.dropped, 2u);
    EXPECT_EQ(result.lastError, EBADF);
    EXPECT_TRUE(batch.Empty());
}

TEST(SendBatch, RunsOfOneSizeToOneTargetAreJoined)
{
    struct Datagram
    {
        size_t size;
        std::uint16_t port;
    };
    struct Case
    {
        const char *name;
        std::vector<Datagram> datagrams;
        std::vector<size_t> messageSizes;
    };
    const auto same = [](size_t count, size_t size) {
        return std::vector<Datagram>(count, Datagram{size, 9});
    };
    const size_t maxSize = SendBatch::kMaxSegmentSize;
    // So many of these fill kMaxRunBytes before kMaxSegments.
    const size_t bulky = 1400;
    const size_t bulkyPerRun = SendBatch::kMaxRunBytes / bulky;
    const Case cases[] = {
        {"one size, one target", same(5, 10), {5}},
        {"a shorter datagram ends the run", {{10, 9}, {10, 9}, {7, 9}, {10, 9}}, {3, 1}},
        {"a longer datagram starts a new run", {{10, 9}, {11, 9}, {11, 9}}, {1, 2}},
        // A forwarded frame's IN and OUT trace entries differ by one byte.
        {"alternating IN and OUT entries",
         {{20, 9}, {21, 9}, {20, 9}, {21, 9}, {20, 9}},
         {1, 2, 2}},
        {"another target breaks the run", {{10, 9}, {10, 8}, {10, 9}}, {1, 1, 1}},
        {"empty datagrams stay alone", {{0, 9}, {0, 9}, {10, 9}, {0, 9}}, {1, 1, 1, 1}},
        {"largest joinable size", same(2, maxSize), {2}},
        {"too large to join", same(2, maxSize + 1), {1, 1}},
        {"at most kMaxSegments per run",
         same(SendBatch::kMaxSegments + 6, 10),
         {SendBatch::kMaxSegments, 6}},
        {"at most kMaxRunBytes per run", same(bulkyPerRun + 3, bulky), {bulkyPerRun, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedKernel kernel({});
        SendBatch batch(kernel.Function());
        std::vector<std::string> added;
        for (size_t i = 0; i < c.datagrams.size(); ++i) {
            // Every byte tells where it belongs, so a cut in the wrong
            // place shows.
            std::string bytes(c.datagrams[i].size, char('A' + i % 26));
            for (size_t at = 0; at < bytes.size(); ++at)
                bytes[at] = char(bytes[at] + (at % 2) * 32);
            added.push_back(bytes);
            batch.Add(bytes.data(), bytes.size(), INADDR_LOOPBACK, c.datagrams[i].port);
        }

        const SendBatch::FlushResult result = batch.Flush(3);

        EXPECT_EQ(kernel.messageSizes, c.messageSizes);
        EXPECT_EQ(BytesOf(kernel.accepted), added);
        EXPECT_EQ(result.sent, added.size());
        for (size_t i = 0; i < kernel.accepted.size() && i < c.datagrams.size(); ++i)
            EXPECT_EQ(kernel.accepted[i].port, c.datagrams[i].port) << "datagram " << i;
    }
}

TEST(SendBatch, ARefusedRunGoesDatagramByDatagram)
{
    struct Case
    {
        const char *name;
        std::deque<int> script;
        std::vector<std::string> accepted;
        size_t dropped;
        bool joinsAfterwards;
    };
    const int all = ScriptedKernel::kAll;
    const std::vector<std::string> queued = {"r0", "r1", "r2", "x"};
    const Case cases[] = {
        // The run r0-r2 is refused whole; its datagrams then go singly.
        {"no offload in this kernel", {-EIO, all, all}, queued, 0, false},
        {"offload refused for this route", {-EINVAL, all, all}, queued, 0, false},
        {"full send buffer", {-EAGAIN, all, all}, queued, 0, true},
        {"full send buffer for one of them too",
         {-EAGAIN, 1, -EAGAIN, all, all},
         {"r0", "r2", "x"},
         1,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedKernel kernel(c.script);
        SendBatch batch(kernel.Function());
        for (const std::string &bytes : queued)
            batch.Add(bytes.data(), bytes.size(), INADDR_LOOPBACK, 9);

        const SendBatch::FlushResult result = batch.Flush(3);

        EXPECT_EQ(BytesOf(kernel.accepted), c.accepted);
        EXPECT_EQ(result.dropped, c.dropped);
        EXPECT_EQ(result.sent, c.accepted.size());
        EXPECT_EQ(batch.JoinsRuns(), c.joinsAfterwards);

        // The next flush joins only when the kernel has not said no.
        kernel.messageSizes.clear();
        batch.Add("s0", 2, INADDR_LOOPBACK, 9);
        batch.Add("s1", 2, INADDR_LOOPBACK, 9);
        batch.Flush(3);
        const std::vector<size_t> expected =
            c.joinsAfterwards ? std::vector<size_t>{2} : std::vector<size_t>{1, 1};
        EXPECT_EQ(kernel.messageSizes, expected);
    }
}

TEST(SendBatch, AJoinedRunArrivesAsSeparateDatagrams)
{
    LoopbackSocket sender;
    LoopbackSocket receiver;
    ASSERT_TRUE(sender.Ok() && receiver.Ok());
    receiver.GrowReceiveBuffer();

    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i)
        sent.push_back(std::string(300, char('a' + i % 26)) + std::to_string(1000 + i));
    sent.push_back("short tail");
    sent.push_back(std::string(1472, 'L'));
    sent.push_back(std::string(1472, 'M'));
    SendBatch batch;
    for (const std::string &bytes : sent)
        batch.Add(bytes.data(), bytes.size(), INADDR_LOOPBACK, receiver.Port());

    const SendBatch::FlushResult result = batch.Flush(sender.Fd());

    EXPECT_EQ(result.sent, sent.size());
    EXPECT_TRUE(batch.JoinsRuns())
        << "loopback refused segmentation offload (errno " << result.lastError << ")";
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(Receive(receiver), sent[i]) << "datagram " << i;
    std::string extra;
    EXPECT_FALSE(receiver.Poll(&extra)) << "more datagrams than were sent";
}

} // namespace
