#include "platform/net/EpollEngine.h"

#include "common/PollUntil.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

using platform::net::EpollEngine;

namespace {

// An eventfd that stays readable: a descriptor with something queued.
class ReadyFd
{
public:
    ReadyFd() : m_fd(::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~ReadyFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReadyFd(const ReadyFd &) = delete;
    ReadyFd &operator=(const ReadyFd &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

// Owner-driven (no threads): what TakeOtherReport reports, and that a taken
// report is gone from epoll until its descriptor is re-armed.
TEST(EpollEngine, TakeOtherReportTakesOneReportAtATime)
{
    EpollEngine engine;
    ASSERT_TRUE(engine.Start(0, 0, "test-", [](std::uint64_t) { return std::nullopt; }));
    std::uint64_t token = 0;
    EXPECT_EQ(engine.TakeOtherReport(token), EpollEngine::OtherReport::NoneReady) << "nothing registered";

    ReadyFd ready;
    ASSERT_GE(ready.fd(), 0);
    ASSERT_EQ(engine.Add(ready.fd(), 7), 0);
    ASSERT_EQ(engine.TakeOtherReport(token), EpollEngine::OtherReport::Taken);
    EXPECT_EQ(token, 7u);
    EXPECT_EQ(engine.TakeOtherReport(token), EpollEngine::OtherReport::NoneReady)
        << "one-shot: the report was taken";
    ASSERT_EQ(engine.Rearm(ready.fd(), 8), 0);
    ASSERT_EQ(engine.TakeOtherReport(token), EpollEngine::OtherReport::Taken);
    EXPECT_EQ(token, 8u);
    engine.Stop();
    engine.Join();
}

// A report a handler takes and returns is handled next on the same thread;
// dropped, its one-shot descriptor would never be reported again.
TEST(EpollEngine, AReturnedReportIsHandledNext)
{
    std::mutex mutex;
    std::vector<std::uint64_t> handled;
    std::optional<EpollEngine::OtherReport> took;
    std::atomic<bool> bothAdded{false};
    EpollEngine engine;
    ReadyFd first;
    ReadyFd second;
    ASSERT_GE(first.fd(), 0);
    ASSERT_GE(second.fd(), 0);
    const auto onReady = [&](std::uint64_t token) -> std::optional<std::uint64_t> {
        bool firstCall = false;
        {
            std::lock_guard<std::mutex> guard(mutex);
            firstCall = handled.empty();
            handled.push_back(token);
        }
        if (!firstCall)
            return std::nullopt;
        // The thread may have been woken before the second descriptor was
        // added; only with both registered is there another report to take.
        testsupport::pollUntil([&] { return bothAdded.load(); });
        std::uint64_t other = 0;
        const EpollEngine::OtherReport result = engine.TakeOtherReport(other);
        {
            std::lock_guard<std::mutex> guard(mutex);
            took = result;
        }
        return result == EpollEngine::OtherReport::Taken ? std::optional<std::uint64_t>(other) : std::nullopt;
    };
    ASSERT_TRUE(engine.Start(1, 0, "test-", onReady));
    ASSERT_EQ(engine.Add(first.fd(), 1), 0);
    ASSERT_EQ(engine.Add(second.fd(), 2), 0);
    bothAdded = true;
    const bool both = testsupport::pollUntil([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return handled.size() == 2;
    });
    engine.Stop();
    engine.Join();
    ASSERT_EQ(took, EpollEngine::OtherReport::Taken) << "the other descriptor was ready";
    ASSERT_TRUE(both) << "the kept report was lost";
    std::sort(handled.begin(), handled.end());
    EXPECT_EQ(handled, (std::vector<std::uint64_t>{1, 2}));
}
