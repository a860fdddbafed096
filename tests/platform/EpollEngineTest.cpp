#include "platform/net/EpollEngine.h"

#include "common/PollUntil.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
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

// What a handler that waits on its own descriptor sees: a readable one at
// once, a quiet one only when the time runs out, and nothing once the
// engine is told to stop, however long the wait was to be.
TEST(EpollEngine, WaitReadableEndsOnDataTimeOrStop)
{
    EpollEngine engine;
    ASSERT_TRUE(engine.Start(0, 0, "test-", [](std::uint64_t) { return std::nullopt; }));
    ReadyFd ready;
    const int quiet = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(ready.fd(), 0);
    ASSERT_GE(quiet, 0);
    EXPECT_TRUE(engine.WaitReadable(ready.fd(), std::chrono::milliseconds(0))) << "readable";
    EXPECT_FALSE(engine.WaitReadable(quiet, std::chrono::milliseconds(0))) << "quiet, no time";
    EXPECT_FALSE(engine.WaitReadable(quiet, std::chrono::milliseconds(20))) << "quiet, the time ran out";
    const int closed = ::eventfd(1, EFD_CLOEXEC);
    ::close(closed);
    EXPECT_FALSE(engine.WaitReadable(closed, std::chrono::milliseconds(0))) << "a closed descriptor";

    std::atomic<bool> waiting{false};
    auto waited = std::async(std::launch::async, [&] {
        waiting = true;
        return engine.WaitReadable(quiet, std::chrono::seconds(60));
    });
    ASSERT_TRUE(testsupport::pollUntil([&] { return waiting.load(); }));
    engine.Stop();
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "Stop did not end the wait";
    EXPECT_FALSE(waited.get());
    EXPECT_FALSE(engine.WaitReadable(ready.fd(), std::chrono::milliseconds(0))) << "readable, but stopping";
    engine.Join();
    ::close(quiet);
}

// A handler asks whether another thread is free for the other descriptors:
// never with one thread, and with two once the other waits in epoll.
TEST(EpollEngine, HasIdleThreadCountsTheThreadsWaitingInEpoll)
{
    for (unsigned threads : {1u, 2u}) {
        std::atomic<int> answer{-1};
        EpollEngine engine;
        const auto onReady = [&](std::uint64_t) -> std::optional<std::uint64_t> {
            const bool other = testsupport::pollUntil([&] { return engine.HasIdleThread(); },
                                                      std::chrono::milliseconds(threads == 1 ? 50 : 10000));
            answer = other ? 1 : 0;
            return std::nullopt;
        };
        ASSERT_TRUE(engine.Start(threads, 0, "test-", onReady));
        ASSERT_TRUE(testsupport::pollUntil([&] { return engine.HasIdleThread(); })) << threads << " thread(s)";
        ReadyFd ready;
        ASSERT_EQ(engine.Add(ready.fd(), 1), 0);
        EXPECT_TRUE(testsupport::pollUntil([&] { return answer.load() >= 0; })) << threads << " thread(s)";
        engine.Stop();
        engine.Join();
        EXPECT_EQ(answer.load(), threads == 1 ? 0 : 1) << threads << " thread(s)";
    }
}
