#pragma once

#include <chrono>

namespace platform::net {

// Waits for a descriptor to become readable, or for another thread's Wake,
// whichever comes first. Lets a receive thread block in the kernel and still
// be stopped at once: closing a socket does not wake a blocked receive on
// Linux.
class ReadableWaiter
{
public:
    enum class Result { Readable, Woken, TimedOut, Error };

    ReadableWaiter();
    ~ReadableWaiter();
    ReadableWaiter(const ReadableWaiter &) = delete;
    ReadableWaiter &operator=(const ReadableWaiter &) = delete;

    // False when the wake descriptor could not be made; Wait then reports
    // Error.
    bool IsValid() const { return m_wakeFd >= 0; }
    // fd < 0 waits for the wake (or the time) alone. A negative timeout
    // waits without limit. A Wake is final: this and every later Wait
    // report Woken, so a waiter serves one run of one thread.
    Result Wait(int fd, std::chrono::milliseconds timeout);
    void Wake();

private:
    int m_wakeFd = -1;
};

} // namespace platform::net
