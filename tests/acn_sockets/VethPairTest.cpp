#include "acn_sockets/support/VethPair.h"
#include "common/PollUntil.h"
#include "common/SkipOrFail.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

using stacktest::EnterNamespace;
using stacktest::runCommand;
using stacktest::VethPair;
using Side = VethPair::Side;

namespace {

bool namespaceExists(const std::string &name)
{
    struct stat st;
    return ::stat(("/var/run/netns/" + name).c_str(), &st) == 0;
}

ino_t threadNamespace()
{
    struct stat st;
    return ::stat("/proc/thread-self/ns/net", &st) == 0 ? st.st_ino : 0;
}

// A UDP socket bound to address:port in the calling thread's namespace.
int udpSocket(const char *address, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST(VethPair, JoinsTwoNamespacesAndRemovesThem)
{
    std::string nsA, nsB;
    {
        VethPair pair;
        if (!pair.ok())
            VESK_SKIP_OR_FAIL("network namespaces unavailable: " + pair.error());
        nsA = pair.ns(Side::A);
        nsB = pair.ns(Side::B);
        EXPECT_NE(nsA, nsB);
        EXPECT_TRUE(namespaceExists(nsA));
        EXPECT_TRUE(namespaceExists(nsB));
        EXPECT_LT(pair.link(Side::A).size(), 16u) << pair.link(Side::A);
        EXPECT_NE(pair.ifindex(Side::A), 0u);
        EXPECT_EQ(pair.ifindexOf(Side::B, pair.link(Side::B)), pair.ifindex(Side::B));
        EXPECT_EQ(pair.ifindexOf(Side::A, "lo"), 1u);
        ASSERT_TRUE(pair.addAddress(Side::A, "10.9.0.1/24")) << pair.error();
        ASSERT_TRUE(pair.addAddress(Side::B, "10.9.0.2/24")) << pair.error();

        // A socket made inside B keeps working there once the thread is back.
        const ino_t home = threadNamespace();
        int receiver = -1;
        {
            EnterNamespace entered(nsB);
            ASSERT_TRUE(entered.ok()) << entered.error();
            EXPECT_NE(threadNamespace(), home);
            receiver = udpSocket("10.9.0.2", 40000);
        }
        EXPECT_EQ(threadNamespace(), home);
        ASSERT_GE(receiver, 0);
        int sender = -1;
        {
            EnterNamespace entered(nsA);
            ASSERT_TRUE(entered.ok()) << entered.error();
            sender = udpSocket("10.9.0.1", 0);
        }
        ASSERT_GE(sender, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(40000);
        ::inet_pton(AF_INET, "10.9.0.2", &to.sin_addr);
        ASSERT_EQ(
            ::sendto(sender, "ping", 4, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to), 4);
        pollfd pfd{receiver, POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, 5000), 1) << "nothing crossed the veth pair";
        char buffer[16] = {};
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        EXPECT_EQ(::recvfrom(receiver, buffer, sizeof buffer, 0,
                             reinterpret_cast<sockaddr *>(&from), &fromLength),
                  4);
        EXPECT_STREQ(buffer, "ping");
        EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x0A090001u);
        ::close(sender);
        ::close(receiver);

        // The machine's own namespace never sees the veth ends.
        EXPECT_FALSE(runCommand({"ip", "link", "show", "dev", pair.link(Side::A)}));
    }
    EXPECT_FALSE(namespaceExists(nsA));
    EXPECT_FALSE(namespaceExists(nsB));
}

TEST(VethPair, ParallelPairsGetDistinctNames)
{
    VethPair first;
    VethPair second;
    if (!first.ok() || !second.ok())
        VESK_SKIP_OR_FAIL("network namespaces unavailable: " + first.error() +
                                second.error());
    EXPECT_NE(first.ns(Side::A), second.ns(Side::A));
    EXPECT_NE(first.link(Side::A), second.link(Side::A));
    std::string extraA, extraB;
    ASSERT_TRUE(first.addVethPair(extraA, extraB)) << first.error();
    EXPECT_NE(extraA, first.link(Side::A));
    EXPECT_NE(first.ifindexOf(Side::A, extraA), 0u);
    EXPECT_NE(first.ifindexOf(Side::B, extraB), 0u);
}

TEST(VethPair, RemovesWhatDeadProcessesLeft)
{
    VethPair pair;
    if (!pair.ok())
        VESK_SKIP_OR_FAIL("network namespaces unavailable: " + pair.error());
    // A process id that surely has no live owner: a child that already ended.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string stale = std::string(VethPair::kPrefix) + std::to_string(child) + "-0-a";
    // Every test that makes a pair sweeps stale names, so a namespace named
    // stale from the start could vanish before the leftover got into it. It
    // is made under a live name, entered, and only then given the stale one.
    const std::string live = std::string(VethPair::kPrefix) + std::to_string(::getpid()) + "-leftover-a";
    ASSERT_TRUE(runCommand({"ip", "netns", "add", live}));
    // What a killed run may leave running in its namespace (a server under
    // test): removing the namespace ends it.
    std::vector<std::string> argv{"ip", "netns", "exec", live, "sleep", "60"};
    std::vector<char *> args;
    for (std::string &arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t leftover = -1;
    ASSERT_EQ(::posix_spawnp(&leftover, args[0], nullptr, nullptr, args.data(), environ), 0);
    const bool inside = testsupport::pollUntil([&] {
        std::string pids;
        return runCommand({"ip", "netns", "pids", live}, &pids) &&
               pids.find(std::to_string(leftover)) != std::string::npos;
    });
    const bool renamed = inside && runCommand({"ip", "netns", "attach", stale, std::to_string(leftover)});
    runCommand({"ip", "netns", "delete", live});
    if (!renamed) {
        ::kill(leftover, SIGKILL);
        ::waitpid(leftover, nullptr, 0);
        runCommand({"ip", "netns", "delete", stale});
    }
    ASSERT_TRUE(inside) << "the leftover never entered the namespace";
    ASSERT_TRUE(renamed) << "the leftover's namespace could not take the stale name";

    VethPair::removeStale();
    int status = 0;
    const bool ended = testsupport::pollUntil([&] { return ::waitpid(leftover, &status, WNOHANG) == leftover; });
    if (!ended) {
        ::kill(leftover, SIGKILL);
        ::waitpid(leftover, &status, 0);
    }
    EXPECT_FALSE(namespaceExists(stale));
    if (namespaceExists(stale))
        runCommand({"ip", "netns", "delete", stale});
    EXPECT_TRUE(ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "what ran in a dead run's namespace is ended";
    // Ours, made by a live process, stay.
    EXPECT_TRUE(namespaceExists(pair.ns(Side::A)));
}

TEST(RunCommand, ReportsFailureTimeOutAndOutput)
{
    std::string output, error;
    EXPECT_TRUE(runCommand({"echo", "hello"}, &output, &error)) << error;
    EXPECT_EQ(output, "hello\n");

    EXPECT_FALSE(runCommand({"sh", "-c", "echo broken >&2; exit 3"}, nullptr, &error));
    EXPECT_NE(error.find("broken"), std::string::npos) << error;

    EXPECT_FALSE(runCommand({"sleep", "30"}, nullptr, &error, std::chrono::milliseconds(100)));
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;

    EXPECT_FALSE(runCommand({"/nonexistent/vesk-no-such-program"}, nullptr, &error));
}

TEST(EnterNamespace, UnknownNameLeavesTheThreadWhereItWas)
{
    const ino_t home = threadNamespace();
    EnterNamespace entered("vesk-sk-no-such-namespace");
    EXPECT_FALSE(entered.ok());
    EXPECT_FALSE(entered.error().empty());
    EXPECT_EQ(threadNamespace(), home);
}
