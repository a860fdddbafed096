#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// Another program driven line by line: its standard input and output are
// pipes to this process, its standard error is this process's. Standard
// C++ and libc only, so Qt-free tests (run under ThreadSanitizer too) and
// benchmark drivers can run the stack in a second process. One thread at a
// time may use an object.
namespace stacktest {

class ChildProcess
{
public:
    ChildProcess() = default;
    // A child still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Runs argv[0] (looked up in PATH) with the rest as its arguments, no
    // shell in between. False, with error() saying why, when it cannot start
    // or a child is already running.
    bool start(const std::vector<std::string> &argv);

    // Writes the line and a newline; false once the child stopped reading.
    bool writeLine(const std::string &line);
    // The child then reads end of input.
    void closeInput();

    // The next line of output without its newline. False at the end of the
    // output or when no whole line came within timeout; a partial line is
    // kept for the next call.
    bool readLine(std::string &line, std::chrono::milliseconds timeout);
    // True once the child closed its output and every line was read.
    bool atEnd() const { return m_outputClosed && m_pending.empty(); }

    bool kill(int signal);
    // Waits for the child to end; false while it still runs after timeout.
    // status() then holds its wait status.
    bool wait(std::chrono::milliseconds timeout);
    bool running() const { return m_pid > 0; }
    // True when the ended child exited with status 0.
    bool exitedCleanly() const;
    // How the child ended, for a failure message ("exit status 3", "signal 9").
    std::string howItEnded() const;

    pid_t pid() const { return m_pid; }
    const std::string &error() const { return m_error; }

private:
    void closeFds();

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    bool m_outputClosed = false;
    bool m_waited = false;
    int m_status = 0;
    std::string m_pending;
    std::string m_error;
};

} // namespace stacktest
