#pragma once

#include "acn_sockets/support/ChildProcess.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// Drives one acn_node process: sends its commands, reads its one reply
// line per command, and keeps every observation line ("! ...", stored
// without the prefix) in arrival order. Standard C++ only, for the
// two-process tests and the component benchmark. Every wait is bounded.
class AcnNodeDriver
{
public:
    // Starts the node inside the network namespace (`ip netns exec`), or
    // here when ns is empty.
    bool start(const std::string &nodePath, const std::string &ns);

    // Sends the command and returns its reply without the "= " prefix
    // ("ok ...", "fail ..."), or "timeout" / "gone".
    std::string command(const std::string &line,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool ok(const std::string &line) { return command(line).rfind("ok", 0) == 0; }

    // The index of the first observation at or after from that equals
    // line, reading on until timeout; npos when none came.
    std::size_t waitFor(const std::string &line, std::chrono::milliseconds timeout,
                        std::size_t from = 0);
    // The first observation at or after from that starts with prefix.
    std::size_t waitForPrefix(const std::string &prefix, std::chrono::milliseconds timeout,
                              std::size_t from = 0);
    // Reads what arrives within the time, for checks that something did
    // not come.
    void collectFor(std::chrono::milliseconds time);
    // Observations so far; size() marks where later waits start.
    const std::vector<std::string> &observations() const { return m_observations; }
    std::size_t mark() const { return m_observations.size(); }

    // "quit", then waits for the exit; true when the node exited 0.
    bool quit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    stacktest::ChildProcess &process() { return m_child; }
    // What the node said last, for failure messages.
    std::string tail(std::size_t lines = 20) const;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    // Reads one line into the observations or the replies; false on time-out
    // or end of output.
    bool readOne(std::chrono::steady_clock::time_point deadline);

    stacktest::ChildProcess m_child;
    std::vector<std::string> m_observations;
    std::vector<std::string> m_replies;
    std::vector<std::string> m_all;
};
