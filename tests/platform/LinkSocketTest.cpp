#include "platform/udp/LinkSocket.h"

#include "common/LoopbackUdp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

using platform::udp::LinkSocket;
using udptest::LoopbackSocket;

namespace {

int Option(int fd, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, name, &value, &size) != 0)
        return -1;
    return value;
}

TEST(LinkSocket, BindsExclusivelyAndSendsFromItsPort)
{
    LoopbackSocket peer;
    ASSERT_TRUE(peer.Ok());
    LinkSocket socket;
    EXPECT_EQ(socket.Fd(), -1);
    ASSERT_EQ(socket.Open(), 0);
    ASSERT_EQ(socket.Bind(INADDR_LOOPBACK, 0), 0);

    EXPECT_TRUE(socket.IsBound());
    EXPECT_EQ(socket.LocalAddress(), std::uint32_t(INADDR_LOOPBACK));
    ASSERT_NE(socket.LocalPort(), 0);
    EXPECT_EQ(Option(socket.Fd(), SO_REUSEADDR), 0) << "another program could share the port";
    EXPECT_EQ(Option(socket.Fd(), SO_REUSEPORT), 0) << "another program could share the port";
    EXPECT_NE(Option(socket.Fd(), SO_BROADCAST), 0) << "subnet broadcasts would be refused";
    EXPECT_NE(::fcntl(socket.Fd(), F_GETFL) & O_NONBLOCK, 0) << "a read could block the loop";
    EXPECT_NE(::fcntl(socket.Fd(), F_GETFD) & FD_CLOEXEC, 0);
    // Room for a burst from many peers while the router's thread is busy:
    // Linux doubles what is asked, within net.core.rmem_max.
    const long rmemMax = udptest::ReceiveBufferLimit();
    ASSERT_GT(rmemMax, 0);
    EXPECT_GE(Option(socket.Fd(), SO_RCVBUF), 2 * std::min<long>(LinkSocket::kReceiveBuffer, rmemMax));

    ASSERT_EQ(socket.SendTo("ping", 4, INADDR_LOOPBACK, peer.Port()), 0);
    std::string got;
    std::uint16_t from = 0;
    ASSERT_TRUE(peer.Poll(&got, &from)) << "loopback delivers within the send call";
    EXPECT_EQ(got, "ping");
    EXPECT_EQ(from, socket.LocalPort());

    socket.Close();
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_FALSE(socket.IsBound());
    EXPECT_EQ(socket.SendTo("x", 1, INADDR_LOOPBACK, peer.Port()), EBADF);
}

TEST(LinkSocket, AHeldPortIsRefusedAndTheSocketStillSends)
{
    LoopbackSocket holder;
    ASSERT_TRUE(holder.Ok());
    LinkSocket socket;
    ASSERT_EQ(socket.Open(), 0);

    // 0.0.0.0 collides with a socket on 127.0.0.1 at the same port as well.
    for (const std::uint32_t address : {std::uint32_t(INADDR_LOOPBACK), std::uint32_t(INADDR_ANY)}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(socket.Bind(address, holder.Port()), EADDRINUSE);
        EXPECT_FALSE(socket.IsBound());
        EXPECT_EQ(socket.LocalPort(), 0);
    }

    ASSERT_EQ(socket.SendTo("late", 4, INADDR_LOOPBACK, holder.Port()), 0);
    std::string got;
    ASSERT_TRUE(holder.Poll(&got));
    EXPECT_EQ(got, "late");
}

} // namespace
