#include "platform/Event.h"

#include "common/PollUntil.h"
#include "common/WatchedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using testsupport::pollUntil;
using testsupport::WatchedThread;

TEST(Event, SignalIsConsumedByOneWaitAndSetsDoNotAccumulate)
{
    platform::Event created(true);
    EXPECT_TRUE(created.waitFor(0ms)) << "created signalled";
    EXPECT_FALSE(created.waitFor(0ms)) << "the first wait reset it";

    platform::Event event;
    EXPECT_FALSE(event.waitFor(0ms)) << "created clear";
    event.set();
    event.set();
    EXPECT_TRUE(event.waitFor(0ms)) << "a set with nobody waiting is remembered";
    EXPECT_FALSE(event.waitFor(0ms)) << "two sets before a wait count once";

    event.set();
    event.reset();
    EXPECT_FALSE(event.waitFor(0ms)) << "reset drops a pending signal";
}

TEST(Event, WaitForGivesUpAfterItsTimeout)
{
    platform::Event event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.waitFor(20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Event, SetFromAnotherThreadReleasesOneWaiterAtATime)
{
    platform::Event event;
    std::atomic<int> woken{0};
    // a waits without a limit: a lost set would leave it there for good.
    WatchedThread a("Event::wait after two sets", 30s, [&] {
        event.wait();
        ++woken;
    });
    WatchedThread b("Event::waitFor after two sets", 30s, [&] {
        if (event.waitFor(10s))
            ++woken;
    });

    event.set();
    EXPECT_TRUE(pollUntil([&] { return woken.load() >= 1; })) << "one waiter woke";
    event.set();
    EXPECT_TRUE(pollUntil([&] { return woken.load() == 2; })) << "the second set woke the other";
    a.join();
    b.join();
    EXPECT_FALSE(event.waitFor(0ms)) << "both signals were consumed by the waiters";
}
