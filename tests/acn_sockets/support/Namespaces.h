#pragma once

#include <chrono>
#include <string>
#include <vector>

// Network namespaces for tests and benchmark drivers: running a command
// with a time limit, moving one thread into a namespace, and clearing away
// what killed runs left. Standard C++ and libc only, so both the Qt-free
// stack tests (run under ThreadSanitizer too) and the end-to-end harness
// use it.
namespace stacktest {

// Where `ip netns add` mounts its namespaces.
extern const char kNetnsDir[];

// Runs argv[0] (looked up in PATH) with the rest as its arguments, no shell
// in between. False when it cannot start, does not end within timeout (it
// is then killed) or ends with anything but status 0; output gets standard
// output, error the command line and what went wrong.
bool runCommand(const std::vector<std::string> &argv, std::string *output = nullptr,
                std::string *error = nullptr,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Puts the calling thread into the named network namespace (one of
// kNetnsDir) until it goes out of scope. Only this thread moves; a socket it
// makes meanwhile belongs to the namespace for good.
class EnterNamespace
{
public:
    explicit EnterNamespace(const std::string &name);
    // Returns the thread to its namespace; aborts when that fails, since the
    // thread's later sockets would otherwise reach the wrong network.
    ~EnterNamespace();
    EnterNamespace(const EnterNamespace &) = delete;
    EnterNamespace &operator=(const EnterNamespace &) = delete;

    bool ok() const { return m_entered; }
    const std::string &error() const { return m_error; }

private:
    int m_original = -1;
    bool m_entered = false;
    std::string m_error;
};

// Namespaces named "<prefix><pid>-..." belong to the process pid. Ends
// what still runs in those whose process is gone, then deletes them. A
// parallel process may be at the same leftover; whoever comes second fails,
// which is fine.
void removeStaleNamespaces(const std::string &prefix);

} // namespace stacktest
