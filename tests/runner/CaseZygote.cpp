#include "CaseZygote.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace casezygote {
namespace {

// A ctest stage asks for cases without pause; a zygote unasked for this long
// belongs to a stage that is over (or a tree since rebuilt) and goes.
constexpr int kIdleMs = 20000;
constexpr std::size_t kMaxRequest = 64 * 1024;
constexpr int kPassedFds = 3;

struct Running
{
    pid_t pid;
    int pidFd;
    int connection;
};

int openPidFd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Only the user the zygote runs as may have it run code.
bool peerIsOurUser(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
        && credentials.uid == ::geteuid();
}

// One request: the client's working directory and argv, NUL-terminated
// each, with its standard input, output and error.
bool receiveRequest(int connection, std::vector<std::string> &parts, int fds[kPassedFds])
{
    std::vector<char> data(kMaxRequest);
    iovec io{data.data(), data.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(kPassedFds * sizeof(int))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = ::recvmsg(connection, &message, MSG_CMSG_CLOEXEC);

    int received = 0;
    if (length >= 0) {
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                if (received < kPassedFds)
                    fds[received++] = fd;
                else
                    ::close(fd);
            }
        }
    }
    const bool whole = length > 0 && !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))
        && received == kPassedFds && data[static_cast<std::size_t>(length) - 1] == '\0';
    if (!whole) {
        for (int i = 0; i < received; ++i)
            ::close(fds[i]);
        return false;
    }
    for (ssize_t start = 0; start < length;) {
        const std::string part(data.data() + start);
        start += static_cast<ssize_t>(part.size()) + 1;
        parts.push_back(part);
    }
    return parts.size() >= 2;
}

[[noreturn]] void runChild(std::vector<std::string> &parts, int fds[kPassedFds], const std::vector<int> &zygoteFds,
                           RunCases runCases)
{
    // A group of its own, so that a client that goes (ctest's time limit)
    // takes the case and whatever it started with it.
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int i = 0; i < kPassedFds; ++i) {
        ::dup2(fds[i], i);
        ::close(fds[i]);
    }
    for (int fd : zygoteFds)
        ::close(fd);
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(parts[0].c_str()) != 0) {
        std::fprintf(stderr, "case zygote: cannot enter %s: %s\n", parts[0].c_str(), std::strerror(errno));
        std::exit(1);
    }
    // The arguments live as long as the process: gtest keeps argv.
    static std::vector<char *> argv;
    for (std::size_t i = 1; i < parts.size(); ++i)
        argv.push_back(parts[i].data());
    argv.push_back(nullptr);
    std::exit(runCases(static_cast<int>(argv.size()) - 1, argv.data()));
}

} // namespace

int serve(const char *name, RunCases runCases)
{
    const std::string socketName(name);
    ::unsetenv(kZygoteVariable);

    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener < 0 || socketName.size() + 1 > sizeof address.sun_path)
        return 1;
    std::memcpy(address.sun_path + 1, socketName.data(), socketName.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socketName.size());
    if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), length) != 0)
        return 0; // another zygote serves the name
    if (::listen(listener, 128) != 0)
        return 1;
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<Running> running;
    std::vector<pollfd> polled;
    for (;;) {
        polled.clear();
        polled.push_back({listener, POLLIN, 0});
        for (const Running &r : running) {
            polled.push_back({r.pidFd, POLLIN, 0});
            polled.push_back({r.connection, POLLIN, 0});
        }
        const int ready = ::poll(polled.data(), polled.size(), running.empty() ? kIdleMs : -1);
        if (ready == 0)
            break;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t i = running.size(); i-- > 0;) {
            Running &r = running[i];
            const bool ended = polled[1 + 2 * i].revents != 0;
            const bool clientGone = polled[2 + 2 * i].revents != 0;
            if (!ended && !clientGone)
                continue;
            if (!ended) {
                ::kill(-r.pid, SIGKILL);
                ::kill(r.pid, SIGKILL);
            }
            int status = 0;
            while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (ended)
                ::send(r.connection, &status, sizeof status, MSG_NOSIGNAL);
            ::close(r.pidFd);
            ::close(r.connection);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!(polled[0].revents & POLLIN))
            continue;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        std::vector<std::string> parts;
        int fds[kPassedFds];
        if (!peerIsOurUser(connection) || !receiveRequest(connection, parts, fds)) {
            ::close(connection);
            continue;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<int> zygoteFds{listener, connection};
            for (const Running &r : running) {
                zygoteFds.push_back(r.pidFd);
                zygoteFds.push_back(r.connection);
            }
            runChild(parts, fds, zygoteFds, runCases);
        }
        for (int fd : fds)
            ::close(fd);
        const int pidFd = pid > 0 ? openPidFd(pid) : -1;
        if (pidFd < 0) {
            // No child to watch: the client learns it from the closed socket.
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            ::close(connection);
            continue;
        }
        running.push_back({pid, pidFd, connection});
    }
    ::close(listener);
    return 0;
}

} // namespace casezygote
