#include "bridge/VeskInteractor.h"
#include "bridge/VeskReceiverThread.h"
#include "bridge/support/RecordingBridge.h"
#include "bridge/support/QtPrinters.h"
#include "common/LoopbackUdp.h"
#include "common/MessageCapture.h"
#include "common/PollUntil.h"
#include "common/TestSupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bridgetest::RecordingBridge;
using testsupport::hex;

constexpr quint32 kBridgeId = 0x153C4D5E;
const QString kInvalidChecksum =
    QStringLiteral(">>>     PROXY: [ERROR] Received a frame with an invalid checksum from Vesk!");

std::string bytesOf(const QByteArray &data)
{
    return data.toStdString();
}

QByteArray qbytes(const std::string &data)
{
    return QByteArray(data.data(), int(data.size()));
}

// A frame with a valid checksum but a header no router would send: the
// link hands it on all the same.
QByteArray oddFrame(quint32 tag)
{
    VeskHeader header(0x02123456, 0xDEADBEEF, 0x7777);
    header.setTrId(static_cast<quint16>(tag));
    header.setLength(500); // more than follows
    header.updateChecksum();
    return header.toByteArray() + QByteArray::number(tag);
}

// The fake core: a UDP socket on 127.0.0.1 that the bridge's settings name
// as the proxy link.
class VeskInteractorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ensureCoreApplication();
        ASSERT_TRUE(m_core.Ok());
        m_core.GrowReceiveBuffer();
    }

    void makeInteractor(quint16 corePort)
    {
        m_interactor = std::make_unique<VeskInteractor>(&m_bridge, corePort);
        m_interactor->connectToServer();
    }

    std::optional<std::string> receiveAtCore(std::chrono::milliseconds timeout = 5s)
    {
        std::string bytes;
        std::uint16_t from = 0;
        if (!testsupport::pollUntil([&] { return m_core.Poll(&bytes, &from); }, timeout))
            return std::nullopt;
        m_interactorPort = from;
        return bytes;
    }

    // Writes one frame so that the core learns the link's port.
    void handshake()
    {
        ASSERT_TRUE(m_interactor->writeFrame(VeskHeader(kBridgeId, 0, PROT_LNKINFO), "hi"));
        ASSERT_TRUE(receiveAtCore().has_value()) << "the core never heard the link";
        ASSERT_EQ(m_interactorPort, m_interactor->localPort());
    }

    bool coreSends(const QByteArray &datagram) { return m_core.SendTo(m_interactorPort, bytesOf(datagram)); }

    bool waitForFrames(size_t count, std::chrono::milliseconds timeout = 5s)
    {
        return testsupport::pollUntil([&] { return m_bridge.frameCount() >= count; }, timeout);
    }

    udptest::LoopbackSocket m_core;
    RecordingBridge m_bridge;
    std::unique_ptr<VeskInteractor> m_interactor;
    std::uint16_t m_interactorPort = 0;
};

// The descriptor of this process's UDP socket bound to 127.0.0.1:port, or -1.
int udpSocketOnPort(quint16 port)
{
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM)
            continue;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            return fd;
    }
    return -1;
}

TEST_F(VeskInteractorTest, LinkSocketAsksForRoomForABurstOfReplies)
{
    // Every receiver's meter replies come over the one link; with the
    // default buffer a moment in which the link's thread is busy dropped
    // all but the first 30 ms of them. Linux doubles what is asked, within
    // net.core.rmem_max.
    makeInteractor(m_core.Port());
    handshake();
    const int fd = udpSocketOnPort(m_interactor->localPort());
    ASSERT_GE(fd, 0) << "no socket on the link's port " << m_interactor->localPort();
    int granted = 0;
    socklen_t length = sizeof granted;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length), 0);
    const long rmemMax = udptest::ReceiveBufferLimit();
    ASSERT_GT(rmemMax, 0);
    EXPECT_GE(granted, 2 * std::min<long>(VeskReceiverThread::kReceiveBuffer, rmemMax));
}

TEST_F(VeskInteractorTest, WriteFrameSetsLengthAndChecksum)
{
    makeInteractor(m_core.Port());
    VeskHeader header(kBridgeId, 0, PROT_LNKINFO);
    header.setLength(99);
    header.setChecksum(0xBEEF);
    ASSERT_TRUE(m_interactor->writeFrame(header, hex("00 01 00 01 15 3C 4D 5E")));
    const auto got = receiveAtCore();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(testsupport::toHex(qbytes(*got)),
              "00 00 00 00 15 3c 4d 5e 00 00 00 01 00 08 10 6e 00 01 00 01 15 3c 4d 5e");
}

TEST_F(VeskInteractorTest, BiggestDatagramGoesOutAndOneByteMoreIsRefused)
{
    makeInteractor(m_core.Port());
    testsupport::MessageCapture capture;
    // 65,507 bytes, the most a UDP datagram carries over IPv4, less the header.
    const QByteArray biggest(65491, 'x');
    EXPECT_FALSE(m_interactor->writeFrame(VeskHeader(kBridgeId, 1, PROT_ASCII), biggest + 'y'));
    EXPECT_EQ(capture.warningLines(),
              QStringList{QStringLiteral(">>>     PROXY: [ERROR] writeFrame: payload too large: 65492")});
    ASSERT_TRUE(m_interactor->writeFrame(VeskHeader(kBridgeId, 1, PROT_ASCII), biggest));
    const auto got = receiveAtCore();
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), size_t(65507));
    const VeskHeader sent = VeskHeader::fromBytes(qbytes(*got));
    EXPECT_EQ(sent.length(), 65491u);
    EXPECT_TRUE(sent.isValid());
}

TEST_F(VeskInteractorTest, WriteWithoutAConnectionIsWarnedAndLost)
{
    testsupport::MessageCapture capture;
    // Never connected: the port is not used.
    m_interactor = std::make_unique<VeskInteractor>(&m_bridge, 9);
    ASSERT_TRUE(m_interactor->writeFrame(VeskHeader(kBridgeId, 0, PROT_LNKINFO), "lost"));
    const QStringList expected{
        QStringLiteral(">>>     PROXY: [ERROR] doWriteData: Failed to write VESK data out UDP port")};
    EXPECT_TRUE(testsupport::pollUntil([&] { return !capture.warningLines().isEmpty(); }, 5s));
    EXPECT_EQ(capture.warningLines(), expected);
}

// Whatever fails the header check is dropped with one warning, and the
// frame behind it still arrives (Qt reports the rest of the queue at once).
TEST_F(VeskInteractorTest, InvalidDatagramIsWarnedAndTheNextFrameStillArrives)
{
    QByteArray badChecksum = hex("00 00 00 00 15 3C 4D 5E 00 00 00 01 00 08 10 6F 00 01 00 01 15 3C 4D 5E");
    const struct
    {
        const char *name;
        QByteArray datagram;
    } cases[] = {
        {"bad checksum", badChecksum},
        {"15 bytes of a valid header", oddFrame(1).left(15)},
        {"empty datagram", QByteArray()},
    };
    makeInteractor(m_core.Port());
    ASSERT_NO_FATAL_FAILURE(handshake());
    size_t expected = 0;
    quint32 tag = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::MessageCapture capture;
        const QByteArray good = oddFrame(++tag);
        ASSERT_TRUE(coreSends(c.datagram));
        ASSERT_TRUE(coreSends(good));
        ++expected;
        ASSERT_TRUE(waitForFrames(expected));
        const auto frames = m_bridge.frames();
        ASSERT_EQ(frames.size(), expected) << "only the good frame is handed on";
        EXPECT_EQ(frames.back().datagram, good);
        EXPECT_EQ(frames.back().header, VeskHeader::fromBytes(good));
        EXPECT_EQ(frames.back().thread, m_interactor->receiverThread());
        EXPECT_EQ(capture.warningLines(), QStringList{kInvalidChecksum});
    }
}

TEST_F(VeskInteractorTest, DatagramFromAnotherPortNeverArrives)
{
    makeInteractor(m_core.Port());
    ASSERT_NO_FATAL_FAILURE(handshake());
    udptest::LoopbackSocket stranger;
    ASSERT_TRUE(stranger.SendTo(m_interactorPort, bytesOf(oddFrame(1))));
    ASSERT_TRUE(coreSends(oddFrame(2)));
    ASSERT_TRUE(waitForFrames(1));
    // The core's frame left after the stranger's, so the stranger's would
    // have been read first had the kernel let it through.
    const auto frames = m_bridge.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].datagram, oddFrame(2));
}

TEST_F(VeskInteractorTest, EachWriterThreadsFramesKeepTheirOrder)
{
    constexpr int kWriters = 3;
    constexpr int kFrames = 200;
    makeInteractor(m_core.Port());
    ASSERT_NO_FATAL_FAILURE(handshake());
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([this, w, &go] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kFrames; ++i) {
                VeskHeader header(kBridgeId, quint32(w), PROT_ASCII);
                m_interactor->writeFrame(header, QByteArray::number(i));
            }
        });
    }
    go = true;
    std::map<quint32, std::vector<int>> seen;
    int total = 0;
    while (total < kWriters * kFrames) {
        const auto got = receiveAtCore();
        if (!got)
            break;
        const QByteArray frame = qbytes(*got);
        seen[VeskHeader::fromBytes(frame).destId()].push_back(frame.mid(VeskHeader::kSize).toInt());
        ++total;
    }
    for (auto &writer : writers)
        writer.join();
    ASSERT_EQ(total, kWriters * kFrames) << "frames lost on the way";
    for (int w = 0; w < kWriters; ++w) {
        std::vector<int> expected(kFrames);
        for (int i = 0; i < kFrames; ++i)
            expected[size_t(i)] = i;
        EXPECT_EQ(seen[quint32(w)], expected) << "writer " << w;
    }
}

// The agent thread's link info is the core's only sign that the bridge is
// alive, and the core drops a local client it has not heard for five
// seconds. A frame written on another thread must therefore leave while
// the core keeps the link busy: here each frame handed on makes the core
// send one more, so that the link's socket is never empty when it looks.
TEST_F(VeskInteractorTest, FrameWrittenOnAnotherThreadLeavesWhileFramesKeepArriving)
{
    // Frames the link may take in after the write before the flood gives
    // up; far more than the link reads in one go.
    constexpr int kGiveUpAfter = 20000;
    constexpr int kInFlight = 8;
    makeInteractor(m_core.Port());
    ASSERT_NO_FATAL_FAILURE(handshake());
    const std::string refill = bytesOf(oddFrame(4));
    const QByteArray written("written elsewhere");
    const quint16 port = m_interactorPort;
    std::atomic<bool> posted{false};
    std::atomic<bool> heard{false};
    std::atomic<int> afterPost{0};
    // The hook below runs on the link's thread as long as frames arrive,
    // and some are still in flight when the test ends: the link stops
    // before the locals the hook reads go, whichever way the test leaves.
    struct StopLink
    {
        std::unique_ptr<VeskInteractor> &link;
        ~StopLink() { link.reset(); }
    } stopLink{m_interactor};
    // The link's thread looks at the core before every refill: a frame it
    // sent is there by then, as loopback hands a datagram over in the send.
    m_bridge.setOnFrame([&] {
        if (heard.load())
            return;
        std::string bytes;
        while (m_core.Poll(&bytes)) {
            if (qbytes(bytes).mid(VeskHeader::kSize) == written) {
                heard = true;
                return;
            }
        }
        if (posted.load() && afterPost.fetch_add(1) >= kGiveUpAfter)
            return;
        m_core.SendTo(port, refill);
    });
    for (int k = 0; k < kInFlight; ++k)
        ASSERT_TRUE(coreSends(oddFrame(4)));
    ASSERT_TRUE(waitForFrames(100)) << "the flood never reached the bridge";

    ASSERT_TRUE(m_interactor->writeFrame(VeskHeader(kBridgeId, 0, PROT_LNKINFO), written));
    posted = true;
    ASSERT_TRUE(testsupport::pollUntil([&] { return heard.load() || afterPost.load() >= kGiveUpAfter; }, 60s))
        << "the flood neither ended nor let the frame out";
    EXPECT_TRUE(heard.load()) << "the frame waited until the core stopped sending, "
                              << afterPost.load() << " frames after it was written";
}

// Binds 127.0.0.1:port, for a core that comes up after the link.
int bindLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in at = udptest::LoopbackSocket::At(port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(VeskInteractorTest, FramesFlowOnceTheAbsentCoreBinds)
{
    std::uint16_t port = 0;
    {
        udptest::LoopbackSocket probe;
        port = probe.Port();
    }
    makeInteractor(port);
    // Refused by the kernel: the port-unreachable answer leaves an error on
    // the socket for its next call.
    ASSERT_TRUE(m_interactor->writeFrame(VeskHeader(kBridgeId, 0, PROT_LNKINFO), "lost"));
    ASSERT_TRUE(testsupport::pollUntil([&] { return m_interactor->localPort() != 0; }, 5s));

    const int core = bindLoopback(port);
    ASSERT_GE(core, 0) << "port " << port << " was taken meanwhile";
    // The first write may meet that pending error; the link must survive it.
    bool arrived = false;
    sockaddr_in from{};
    char buffer[64];
    for (int attempt = 0; attempt < 50 && !arrived; ++attempt) {
        m_interactor->writeFrame(VeskHeader(kBridgeId, 0, PROT_LNKINFO), "again");
        arrived = testsupport::pollUntil(
            [&] {
                socklen_t size = sizeof from;
                const ssize_t got = ::recvfrom(core, buffer, sizeof buffer, MSG_DONTWAIT,
                                               reinterpret_cast<sockaddr *>(&from), &size);
                return got == VeskHeader::kSize + 5;
            },
            100ms);
    }
    ASSERT_TRUE(arrived) << "no frame reached the late core";
    const QByteArray reply = oddFrame(7);
    ASSERT_EQ(::sendto(core, reply.constData(), size_t(reply.size()), 0,
                       reinterpret_cast<const sockaddr *>(&from), sizeof from),
              reply.size());
    EXPECT_TRUE(waitForFrames(1));
    ::close(core);
    ASSERT_EQ(m_bridge.frameCount(), 1u);
    EXPECT_EQ(m_bridge.frames()[0].datagram, reply);
}

TEST_F(VeskInteractorTest, DestroyedUnderAFloodReturnsAndHandsNothingOnAfter)
{
    makeInteractor(m_core.Port());
    ASSERT_NO_FATAL_FAILURE(handshake());
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    const std::string frame = bytesOf(oddFrame(3));
    std::thread flood([this, &stop, &sent, &frame] {
        while (!stop.load()) {
            m_core.SendTo(m_interactorPort, frame);
            ++sent;
        }
    });
    const bool flowing = waitForFrames(100);
    QElapsedTimer timer;
    timer.start();
    m_interactor.reset();
    const qint64 elapsed = timer.elapsed();
    m_bridge.markClosed();
    // Keep flooding a while: nothing may reach the bridge any more.
    const size_t before = m_bridge.frameCount();
    const int mark = sent.load();
    testsupport::pollUntil([&] { return sent.load() > mark + 2000; }, 5s);
    stop = true;
    flood.join();
    EXPECT_TRUE(flowing) << "the flood never reached the bridge";
    EXPECT_LT(elapsed, 5000) << "teardown took " << elapsed << " ms";
    EXPECT_EQ(m_bridge.framesAfterClose(), 0);
    EXPECT_EQ(m_bridge.frameCount(), before);
}

} // namespace
