#include "platform/net/ReadableWaiter.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::net {

ReadableWaiter::ReadableWaiter() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ReadableWaiter::~ReadableWaiter()
{
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

ReadableWaiter::Result ReadableWaiter::Wait(int fd, std::chrono::milliseconds timeout)
{
    if (m_wakeFd < 0)
        return Result::Error;
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    const int timeoutMs = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
    int ready;
    do {
        ready = ::poll(fds, count, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return Result::Error;
    if (ready == 0)
        return Result::TimedOut;
    // The wake counter is left set so every later Wait sees it too: a stop
    // is final for the waiting thread.
    if (fds[0].revents != 0)
        return Result::Woken;
    return (fds[1].revents & (POLLIN | POLLERR)) != 0 ? Result::Readable : Result::Error;
}

void ReadableWaiter::Wake()
{
    if (m_wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

} // namespace platform::net
