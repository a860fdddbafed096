// vesk_case_client <program> <arguments...>: ctest's launcher for one test
// case. It asks the program's zygote (CaseZygote.h) for the case, starting
// the zygote when none serves this program and environment yet, and ends
// the way the case's process ended. Anything but one case (gtest's listing
// at discovery, say) runs the program directly, and so does a case whose
// zygote cannot be reached, or when VESK_CASE_DIRECT is set.
#include "CaseZygote.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// How long a zygote may take to come up (a sanitized program on a loaded
// machine) before the case runs directly instead.
constexpr auto kZygoteStartBound = std::chrono::seconds(20);

[[noreturn]] void runDirectly(char **argv)
{
    ::execv(argv[0], argv);
    std::fprintf(stderr, "vesk_case_client: cannot run %s: %s\n", argv[0], std::strerror(errno));
    std::_Exit(127);
}

bool isOneCase(int argc, char **argv)
{
    bool filter = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_filter=", 15) == 0)
            filter = true;
        else if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0)
            return false;
    }
    return filter;
}

void hash(std::uint64_t &h, const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= 1099511628211ULL;
    }
}

// One zygote per build of the program and environment it runs in, so that
// a case sees what a directly started program would.
bool zygoteName(const char *program, std::string &name)
{
    char path[PATH_MAX];
    struct stat info{};
    if (!::realpath(program, path) || ::stat(path, &info) != 0)
        return false;
    std::uint64_t h = 14695981039346656037ULL;
    hash(h, path, std::strlen(path));
    hash(h, &info.st_dev, sizeof info.st_dev);
    hash(h, &info.st_ino, sizeof info.st_ino);
    hash(h, &info.st_size, sizeof info.st_size);
    hash(h, &info.st_mtim, sizeof info.st_mtim);
    std::vector<std::string> variables;
    for (char **e = environ; *e; ++e)
        variables.emplace_back(*e);
    std::sort(variables.begin(), variables.end());
    for (const std::string &v : variables)
        hash(h, v.c_str(), v.size() + 1);
    const uid_t user = ::geteuid();
    hash(h, &user, sizeof user);
    char text[40];
    std::snprintf(text, sizeof text, "vesk-case-zygote-%016llx", static_cast<unsigned long long>(h));
    name = text;
    return true;
}

int connectTo(const std::string &name)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// The zygote leaves this client's session and output at once: ctest waits
// for neither, and ends it only by its idle time.
void startZygote(const char *program, const std::string &name)
{
    const pid_t middle = ::fork();
    if (middle < 0)
        return;
    if (middle == 0) {
        ::setsid();
        if (::fork() != 0)
            std::_Exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        ::close_range(3, ~0U, 0);
        ::setenv(casezygote::kZygoteVariable, name.c_str(), 1);
        char *const argv[] = {const_cast<char *>(program), nullptr};
        ::execv(program, argv);
        std::_Exit(127);
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool sendRequest(int fd, int argc, char **argv)
{
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return false;
    std::string data(cwd);
    data.push_back('\0');
    for (int i = 0; i < argc; ++i) {
        data += argv[i];
        data.push_back('\0');
    }
    iovec io{data.data(), data.size()};
    int fds[3] = {0, 1, 2};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(header), fds, sizeof fds);
    return ::sendmsg(fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vesk_case_client <program> <arguments...>\n");
        return 2;
    }
    // VESK_CASE_DIRECT: each case in a program started for it, as before
    // the zygote (to tell the two apart when a case behaves differently).
    std::string name;
    if (std::getenv("VESK_CASE_DIRECT") || !isOneCase(argc - 1, argv + 1) || !zygoteName(argv[1], name))
        runDirectly(argv + 1);

    int fd = connectTo(name);
    if (fd < 0) {
        startZygote(argv[1], name);
        const auto deadline = std::chrono::steady_clock::now() + kZygoteStartBound;
        auto pause = std::chrono::milliseconds(5);
        while ((fd = connectTo(name)) < 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(100));
        }
        if (fd < 0)
            runDirectly(argv + 1);
    }
    // Nothing of the case has run until the request is taken.
    if (!sendRequest(fd, argc - 1, argv + 1))
        runDirectly(argv + 1);

    int status = 0;
    ssize_t got;
    while ((got = ::recv(fd, &status, sizeof status, 0)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof status)) {
        std::fprintf(stderr, "vesk_case_client: the zygote of %s went before the case ended\n", argv[1]);
        return 1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        // End the same way, without a second core file.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    return 1;
}
