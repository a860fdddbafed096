#include "platform/RecursiveSection.h"

#include "common/PollUntil.h"
#include "common/WatchedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::pollUntil;
using testsupport::WatchedThread;

namespace {

// True when a thread other than the caller can take the section at once.
bool freeForOthers(platform::RecursiveSection &section)
{
    bool taken = false;
    std::thread other([&] {
        taken = section.try_lock();
        if (taken)
            section.unlock();
    });
    other.join();
    return taken;
}

} // namespace

TEST(RecursiveSection, OwnerReentersAndNeedsOneUnlockPerTake)
{
    platform::RecursiveSection section;
    EXPECT_FALSE(section.heldByCurrentThread());
    section.lock();
    EXPECT_TRUE(section.try_lock()) << "the owner re-enters without waiting";
    EXPECT_TRUE(section.tryLockFor(0ms));
    EXPECT_TRUE(section.heldByCurrentThread());
    EXPECT_FALSE(freeForOthers(section));

    section.unlock();
    section.unlock();
    EXPECT_FALSE(freeForOthers(section)) << "still held after two of three unlocks";
    EXPECT_TRUE(section.heldByCurrentThread());

    section.unlock();
    EXPECT_FALSE(section.heldByCurrentThread());
    EXPECT_TRUE(freeForOthers(section)) << "free after the last unlock";
}

TEST(RecursiveSection, TimedEntryWaitsForTheHolderOrGivesUp)
{
    platform::RecursiveSection section;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    WatchedThread holder("RecursiveSection holder", 30s, [&] {
        std::lock_guard<platform::RecursiveSection> guard(section);
        held = true;
        pollUntil([&] { return release.load(); });
    });
    ASSERT_TRUE(pollUntil([&] { return held.load(); }));
    EXPECT_FALSE(section.heldByCurrentThread()) << "another thread's hold is not ours";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(section.tryLockFor(20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    EXPECT_FALSE(section.try_lock());

    std::atomic<bool> entered{false};
    // Without a limit: a release that wakes nobody would keep it forever.
    WatchedThread waiter("RecursiveSection::tryLockFor(-1ms) after the release", 30s, [&] {
        section.tryLockFor(-1ms);
        entered = true;
        section.unlock();
    });
    release = true;
    EXPECT_TRUE(pollUntil([&] { return entered.load(); })) << "a negative timeout waits for the release";
    holder.join();
    waiter.join();
}

TEST(RecursiveSection, KeepsThreadsOutOfEachOther)
{
    platform::RecursiveSection section;
    long counter = 0; // plain on purpose: the section alone guards it
    std::vector<std::thread> threads;
    std::atomic<int> timedOut{0};
    for (int t = 0; t < 8; ++t) {
        // Half wait without limit, half with one, so both kinds of waiter
        // must hear every release.
        const bool timed = t % 2 == 1;
        threads.emplace_back([&, timed] {
            for (int i = 0; i < 5000; ++i) {
                if (timed) {
                    if (!section.tryLockFor(30s)) {
                        ++timedOut;
                        continue;
                    }
                } else {
                    section.lock();
                }
                std::lock_guard<platform::RecursiveSection> inner(section);
                ++counter;
                section.unlock();
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(timedOut.load(), 0);
    EXPECT_EQ(counter, 8 * 5000);
    EXPECT_TRUE(freeForOthers(section));
}
