// The windowed load the reliable benchmark's figures come from: it never
// runs more than its window ahead of delivery, counts each message once,
// tells late and repeated arrivals apart, and gives up on a stalled
// receiver instead of hanging.

#include "tests/acn_sdt/support/WindowedLoad.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(WindowedLoadTest, StaysWithinItsWindowWhileAnotherThreadDelivers)
{
    constexpr std::size_t kCount = 2000;
    constexpr std::size_t kWindow = 8;
    WindowedLoad load(kCount, kWindow);
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::uint32_t> queue;
    std::size_t deliveredSoFar = 0;
    std::size_t mostAhead = 0;
    bool done = false;
    std::thread receiver([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return done || !queue.empty(); });
            if (queue.empty())
                return;
            // Under the lock, so the sender's count below is exact.
            load.Delivered(queue.front());
            queue.pop_front();
            ++deliveredSoFar;
        }
    });
    const bool ran = load.Run([&](std::uint32_t seq) {
        std::lock_guard<std::mutex> lock(mutex);
        // Sent and not yet delivered when this one goes.
        mostAhead = std::max<std::size_t>(mostAhead, seq - deliveredSoFar);
        queue.push_back(seq);
        wake.notify_all();
        return true;
    });
    const bool all = load.WaitDelivered();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_all();
    receiver.join();

    ASSERT_TRUE(ran);
    ASSERT_TRUE(all);
    EXPECT_LT(mostAhead, kWindow);
    const LoadFigures figures = load.Figures(100);
    EXPECT_EQ(figures.fault, "");
    EXPECT_EQ(figures.sent, kCount);
    EXPECT_EQ(figures.delivered, kCount);
    EXPECT_EQ(figures.duplicates, 0u);
    EXPECT_EQ(figures.outOfOrder, 0u);
    EXPECT_GT(figures.messagesPerSecond, 0);
    EXPECT_DOUBLE_EQ(figures.megabytesPerSecond, figures.messagesPerSecond * 100 / 1e6);
    EXPECT_LE(figures.p50Us, figures.p99Us);
}

TEST(WindowedLoadTest, CountsLateAndRepeatedArrivalsApart)
{
    // Delivered at once, out of order: 0, then 2 ahead of 1, then 1 again
    // and a number never sent.
    WindowedLoad load(3, 4);
    ASSERT_TRUE(load.Run([](std::uint32_t) { return true; }));
    for (std::uint32_t seq : {0u, 2u, 1u, 1u, 7u})
        load.Delivered(seq);
    ASSERT_TRUE(load.WaitDelivered(1s));
    const LoadFigures figures = load.Figures(16);
    EXPECT_EQ(figures.delivered, 3u);
    EXPECT_EQ(figures.outOfOrder, 1u);
    EXPECT_EQ(figures.duplicates, 2u);
}

TEST(WindowedLoadTest, GivesUpWhenNothingArrivesOrASendFails)
{
    WindowedLoad stalled(10, 2);
    EXPECT_FALSE(stalled.Run([](std::uint32_t) { return true; }, 50ms));
    EXPECT_FALSE(stalled.WaitDelivered(10ms));
    const LoadFigures stall = stalled.Figures(16);
    EXPECT_EQ(stall.sent, 2u);
    EXPECT_EQ(stall.fault, "delivery stood still at 0 of 2 sent");

    WindowedLoad refused(10, 4);
    EXPECT_FALSE(refused.Run([](std::uint32_t seq) { return seq < 3; }));
    EXPECT_EQ(refused.Figures(16).fault, "sending 3 failed");
}

} // namespace
