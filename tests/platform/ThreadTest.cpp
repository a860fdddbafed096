#include "platform/Thread.h"

#include "common/PollUntil.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>

using namespace std::chrono_literals;
using testsupport::pollUntil;

namespace {

int ownNice()
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

} // namespace

TEST(Thread, JoinForReportsWhetherTheBodyHasFinished)
{
    platform::Thread thread;
    EXPECT_TRUE(thread.joinFor(0ms)) << "nothing running counts as finished";

    std::atomic<bool> release{false};
    std::atomic<bool> wasCurrentInside{false};
    ASSERT_TRUE(thread.start([&] {
        wasCurrentInside = thread.isCurrent();
        pollUntil([&] { return release.load(); });
    }));
    EXPECT_TRUE(thread.joinable());
    EXPECT_FALSE(thread.isCurrent()) << "the owner is not the thread";
    EXPECT_FALSE(thread.start([] {})) << "a second start while attached";

    EXPECT_FALSE(thread.joinFor(20ms)) << "the body is still waiting";
    release = true;
    EXPECT_TRUE(thread.joinFor(10s));
    EXPECT_TRUE(thread.joinable()) << "joinFor does not detach";
    thread.join();
    EXPECT_FALSE(thread.joinable());
    EXPECT_TRUE(wasCurrentInside.load());

    std::atomic<int> runs{0};
    ASSERT_TRUE(thread.start([&] { ++runs; })) << "a joined thread object starts again";
    thread.join();
    EXPECT_EQ(runs.load(), 1);
}

TEST(Thread, NamesTheThread)
{
    platform::Thread thread;
    std::string seen;
    ASSERT_TRUE(thread.start(
        [&] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            seen = name;
        },
        0, "vesk-test-thread-long-name"));
    thread.join();
    EXPECT_EQ(seen, "vesk-test-threa") << "cut to the 15 characters Linux keeps";
}

TEST(Thread, PriorityMapsToANiceValueBestEffort)
{
    const struct
    {
        int priority;
        int nice;
    } table[] = {{0, 0}, {1, -5}, {2, -10}, {15, -20}, {-1, 5}, {-2, 10}, {-15, 19}};
    for (const auto &row : table)
        EXPECT_EQ(platform::Thread::niceForPriority(row.priority), row.nice) << "priority " << row.priority;

    const int base = ownNice();
    const struct
    {
        const char *name;
        int priority;
    } cases[] = {{"normal", 0}, {"below normal", -1}, {"highest", 2}};
    for (const auto &c : cases) {
        platform::Thread thread;
        int seen = 99;
        ASSERT_TRUE(thread.start([&] { seen = ownNice(); }, c.priority)) << c.name;
        thread.join();
        if (c.priority == 0) {
            EXPECT_EQ(seen, base) << c.name << ": priority 0 leaves the nice value alone";
        } else if (c.priority < 0) {
            // Lowering needs no privilege.
            EXPECT_EQ(seen, std::min(19, base + 5)) << c.name;
        } else {
            // Raising may be refused (EPERM); the thread runs either way.
            EXPECT_TRUE(seen == base || seen == std::max(-20, base - 10)) << c.name << ": nice " << seen;
        }
    }
}

TEST(Thread, QueuedWakeupsRunAsBatchWorkAndKeepTheNiceValue)
{
    const int base = ownNice();
    const struct
    {
        const char *name;
        platform::Thread::Wakeups wakeups;
        int priority;
        int policy;
        int nice;
    } cases[] = {
        {"preempting", platform::Thread::Wakeups::Preempt, 0, SCHED_OTHER, base},
        {"queued", platform::Thread::Wakeups::Queue, 0, SCHED_BATCH, base},
        {"queued below normal", platform::Thread::Wakeups::Queue, -1, SCHED_BATCH, std::min(19, base + 5)},
    };
    for (const auto &c : cases) {
        platform::Thread thread;
        int policy = -1;
        int nice = 99;
        ASSERT_TRUE(thread.start(
            [&] {
                policy = sched_getscheduler(0);
                nice = ownNice();
            },
            c.priority, "wakeups", c.wakeups))
            << c.name;
        thread.join();
        EXPECT_EQ(policy, c.policy) << c.name;
        EXPECT_EQ(nice, c.nice) << c.name;
    }
}

// Runs first (gtest orders death tests ahead), before other tests leave
// threads behind.
TEST(ThreadDeathTest, ABodyThatDestroysItsOwnThreadStopsTheProcessSayingWhy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::promise<void> survived;
            auto *thread = new platform::Thread;
            thread->start(
                [thread, &survived] {
                    delete thread;
                    survived.set_value();
                },
                0, "self-deleter");
            // Only a destructor that let the body go on ends this wait early.
            survived.get_future().wait_for(30s);
        },
        "body of thread \"self-deleter\" destroys its own Thread");
}
