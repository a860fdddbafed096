#include "acn_sockets/support/Namespaces.h"

#include "acn_sockets/support/Spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace stacktest {

const char kNetnsDir[] = "/var/run/netns";

namespace {

std::string joined(const std::vector<std::string> &argv)
{
    std::string line;
    for (const std::string &arg : argv) {
        if (!line.empty())
            line += ' ';
        line += arg;
    }
    return line;
}

void setError(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
}

bool processAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The id of the process that made a namespace named prefix + "<pid>-...";
// 0 for any other name.
pid_t creatorOf(const std::string &name, const std::string &prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    pid_t pid = 0;
    std::size_t i = prefix.size();
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 100000000; ++i)
        pid = pid * 10 + (name[i] - '0');
    return i < name.size() && name[i] == '-' ? pid : 0;
}

// Reads both pipes until they close or the deadline passes; false on time-out.
bool drain(int outFd, int errFd, std::string &out, std::string &err,
           std::chrono::steady_clock::time_point deadline)
{
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

// Waits for the child until the deadline; false (child still running) on
// time-out.
bool reap(pid_t pid, int &status, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
            return true; // not ours to wait for any more; status stays as set
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

bool runCommand(const std::vector<std::string> &argv, std::string *output, std::string *error,
                std::chrono::milliseconds timeout)
{
    const std::string line = joined(argv);
    if (argv.empty()) {
        setError(error, "empty command");
        return false;
    }
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        setError(error, line + ": pipe: " + std::strerror(errno));
        return false;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        setError(error, line + ": pipe: " + std::strerror(errno));
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return false;
    }

    pid_t pid = -1;
    const int spawned = spawnProcess(argv, kStreamDevNull, outPipe[1], errPipe[1], pid);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        setError(error, line + ": cannot start: " + std::strerror(spawned));
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string out;
    std::string err;
    const bool drained = drain(outPipe[0], errPipe[0], out, err, deadline);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = -1;
    if (!drained || !reap(pid, status, deadline)) {
        ::kill(pid, SIGKILL);
        reap(pid, status, std::chrono::steady_clock::now() + std::chrono::seconds(5));
        setError(error, line + ": timed out");
        return false;
    }
    if (output)
        *output = out;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // A missing program shows as exit status 127 from the spawned child.
        const std::string how = WIFEXITED(status)
                                    ? "exit status " + std::to_string(WEXITSTATUS(status))
                                    : "wait status " + std::to_string(status);
        setError(error, line + ": " + how + ": " + trimmed(err));
        return false;
    }
    return true;
}

EnterNamespace::EnterNamespace(const std::string &name)
{
    m_original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_original < 0) {
        m_error =
            std::string("cannot open this thread's network namespace: ") + std::strerror(errno);
        return;
    }
    const std::string path = std::string(kNetnsDir) + "/" + name;
    const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0) {
        m_error = "cannot open " + path + ": " + std::strerror(errno);
        return;
    }
    m_entered = ::setns(target, CLONE_NEWNET) == 0;
    if (!m_entered)
        m_error = "cannot enter " + name + ": " + std::strerror(errno);
    ::close(target);
}

EnterNamespace::~EnterNamespace()
{
    if (m_entered && ::setns(m_original, CLONE_NEWNET) != 0) {
        std::perror("stacktest: cannot return to the original network namespace");
        std::abort();
    }
    if (m_original >= 0)
        ::close(m_original);
}

void removeStaleNamespaces(const std::string &prefix)
{
    DIR *dir = ::opendir(kNetnsDir);
    if (!dir)
        return;
    std::vector<std::string> stale;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t creator = creatorOf(name, prefix);
        if (creator > 0 && !processAlive(creator))
            stale.push_back(name);
    }
    ::closedir(dir);
    for (const std::string &name : stale) {
        // A server a killed run started may still hold the namespace.
        std::string pids;
        runCommand({"ip", "netns", "pids", name}, &pids);
        std::istringstream lines(pids);
        for (long pid = 0; lines >> pid;) {
            if (pid > 0)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        runCommand({"ip", "netns", "delete", name});
    }
}

} // namespace stacktest
