#include "acn_sockets/support/ChildProcess.h"

#include "acn_sockets/support/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace stacktest {

ChildProcess::~ChildProcess()
{
    if (m_pid > 0) {
        kill(SIGKILL);
        wait(std::chrono::seconds(10));
    }
    closeFds();
}

void ChildProcess::closeFds()
{
    for (int *fd : {&m_input, &m_output}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool ChildProcess::start(const std::vector<std::string> &argv)
{
    if (m_pid > 0) {
        m_error = "a child is still running";
        return false;
    }
    if (argv.empty()) {
        m_error = "empty command";
        return false;
    }
    closeFds();
    m_pending.clear();
    m_outputClosed = false;
    m_waited = false;
    m_status = 0;

    // The input is a socket rather than a pipe so that a write to a child
    // that is gone fails with EPIPE (MSG_NOSIGNAL) instead of killing the
    // test with SIGPIPE.
    int input[2];
    int output[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        m_error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(output, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    pid_t pid = -1;
    const int spawned = spawnProcess(argv, input[1], output[1], kStreamInherit, pid);
    ::close(input[1]);
    ::close(output[1]);
    m_input = input[0];
    m_output = output[0];
    if (spawned != 0) {
        closeFds();
        m_error = argv[0] + ": cannot start: " + std::strerror(spawned);
        return false;
    }
    m_pid = pid;
    return true;
}

bool ChildProcess::writeLine(const std::string &line)
{
    if (m_input < 0)
        return false;
    const std::string text = line + '\n';
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(m_input, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::closeInput()
{
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
}

bool ChildProcess::readLine(std::string &line, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t newline = m_pending.find('\n');
        if (newline != std::string::npos) {
            line.assign(m_pending, 0, newline);
            m_pending.erase(0, newline + 1);
            return true;
        }
        if (m_outputClosed || m_output < 0)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{m_output, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(m_output, buffer, sizeof buffer);
        if (n > 0)
            m_pending.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            m_outputClosed = true;
    }
}

bool ChildProcess::kill(int signal)
{
    return m_pid > 0 && ::kill(m_pid, signal) == 0;
}

bool ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return m_waited;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno != EINTR)) {
            m_status = done == m_pid ? status : -1;
            m_waited = true;
            m_pid = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChildProcess::exitedCleanly() const
{
    return m_waited && m_status != -1 && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
}

std::string ChildProcess::howItEnded() const
{
    if (m_pid > 0)
        return "still running";
    if (!m_waited)
        return "never started";
    if (m_status == -1)
        return "not ours to wait for";
    if (WIFEXITED(m_status))
        return "exit status " + std::to_string(WEXITSTATUS(m_status));
    if (WIFSIGNALED(m_status))
        return "signal " + std::to_string(WTERMSIG(m_status));
    return "wait status " + std::to_string(m_status);
}

} // namespace stacktest
