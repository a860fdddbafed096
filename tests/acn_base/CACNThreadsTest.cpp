#include "acn/base/CACNThreads.h"

#include "Gate.h"
#include "StderrCapture.h"
#include "common/PollUntil.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Records when each tick ran, on which thread, and whether two ticks of the
// object ever ran at once.
class RecordingTickable : public ITickable
{
public:
    explicit RecordingTickable(milliseconds work = milliseconds(0), Gate *gate = nullptr)
        : m_work(work), m_gate(gate)
    {}

    void Tick() override
    {
        const int inside = ++m_inside;
        int seen = m_maxInside.load();
        while (inside > seen && !m_maxInside.compare_exchange_weak(seen, inside)) {
        }
        const auto start = Clock::now();
        if (m_gate)
            m_gate->pass();
        // Stands for the tick's own work, not for synchronisation.
        if (m_work.count() > 0)
            std::this_thread::sleep_for(m_work);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_runs.push_back({start, Clock::now()});
            m_threads.push_back(std::this_thread::get_id());
        }
        --m_inside;
        ++m_ticks;
    }

    int ticks() const { return m_ticks.load(); }
    int maxInside() const { return m_maxInside.load(); }
    std::vector<std::pair<Clock::time_point, Clock::time_point>> runs() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_runs;
    }
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_threads;
    }

private:
    const milliseconds m_work;
    Gate *const m_gate;
    std::atomic<int> m_ticks{0};
    std::atomic<int> m_inside{0};
    std::atomic<int> m_maxInside{0};
    mutable std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_runs;
    std::vector<std::thread::id> m_threads;
};

// The names of this process's tick threads, as the kernel lists them.
std::vector<std::string> tickThreadNames()
{
    std::vector<std::string> names;
    DIR *dir = ::opendir("/proc/self/task");
    if (!dir)
        return names;
    while (dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("acn-tick", 0) == 0)
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// In microseconds, so a failed comparison prints readable numbers.
long long micros(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

bool noTickThreadsLeft()
{
    return testsupport::pollUntil([] { return tickThreadNames().empty(); });
}

TEST(CACNThreadsTest, StartsOneNamedThreadPerObjectGivenAndStopEndsThem)
{
    struct Case
    {
        const char *name;
        bool connect, sdt, discovery, fourth;
        std::vector<std::string> threads;
    };
    const Case cases[] = {
        {"all four",
         true,
         true,
         true,
         true,
         {"acn-tick-4th", "acn-tick-conn", "acn-tick-disc", "acn-tick-sdt"}},
        {"no discovery, no fourth", true, true, false, false, {"acn-tick-conn", "acn-tick-sdt"}},
        {"discovery only", false, false, true, false, {"acn-tick-disc"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTickable connect, sdt, discovery, fourth;
        std::vector<RecordingTickable *> given;
        CACNThreads threads;
        ASSERT_TRUE(threads.IsStopped());
        ASSERT_TRUE(threads.Start(c.connect ? &connect : nullptr, c.sdt ? &sdt : nullptr,
                                  c.discovery ? &discovery : nullptr, c.fourth ? &fourth : nullptr,
                                  0));
        EXPECT_FALSE(threads.IsStopped());
        for (auto [wanted, object] :
             {std::pair{c.connect, &connect}, std::pair{c.sdt, &sdt},
              std::pair{c.discovery, &discovery}, std::pair{c.fourth, &fourth}})
            if (wanted)
                given.push_back(object);
        for (RecordingTickable *object : given)
            ASSERT_TRUE(testsupport::pollUntil([object] { return object->ticks() >= 1; }));
        EXPECT_EQ(tickThreadNames(), c.threads);

        threads.Stop();
        EXPECT_TRUE(threads.IsStopped());
        EXPECT_TRUE(noTickThreadsLeft());
        for (RecordingTickable *object : {&connect, &sdt, &discovery, &fourth}) {
            if (std::find(given.begin(), given.end(), object) == given.end()) {
                EXPECT_EQ(object->ticks(), 0) << "an object that was not given was ticked";
            }
        }

        // Each object was ticked on a thread of its own, never the caller's.
        std::vector<std::thread::id> seen;
        for (RecordingTickable *object : given) {
            const auto ids = object->threads();
            ASSERT_FALSE(ids.empty());
            EXPECT_TRUE(
                std::all_of(ids.begin(), ids.end(), [&](auto id) { return id == ids.front(); }));
            EXPECT_NE(ids.front(), std::this_thread::get_id());
            EXPECT_EQ(std::count(seen.begin(), seen.end(), ids.front()), 0);
            seen.push_back(ids.front());
        }
    }
}

// The pause follows the end of each tick, so a slow tick never overlaps the
// next one and the object gets its full pause between them.
TEST(CACNThreadsTest, PausesAfterEachTickAndNeverOverlapsTicks)
{
    RecordingTickable connect(milliseconds(30));
    RecordingTickable fourth(milliseconds(30));
    CACNThreads threads;
    ASSERT_TRUE(threads.Start(&connect, nullptr, nullptr, &fourth, 0));
    ASSERT_TRUE(
        testsupport::pollUntil([&] { return connect.ticks() >= 4 && fourth.ticks() >= 3; }));
    threads.Stop();

    const struct
    {
        const char *name;
        const RecordingTickable &object;
        milliseconds pause;
    } rows[] = {{"connection manager", connect, CACNThreads::kTickPause},
                {"fourth", fourth, CACNThreads::kFourthPause}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.object.maxInside(), 1);
        const auto runs = row.object.runs();
        for (std::size_t i = 1; i < runs.size(); ++i)
            EXPECT_GE(micros(runs[i].first - runs[i - 1].second),
                      micros(row.pause - milliseconds(1)))
                << "gap before tick " << i;
    }
}

TEST(CACNThreadsTest, StopEndsThePauseInsteadOfSittingItOut)
{
    RecordingTickable sdt;
    CACNThreads threads;
    threads.SetPauseForTesting(std::chrono::hours(1));
    ASSERT_TRUE(threads.Start(nullptr, &sdt, nullptr, nullptr, 0));
    ASSERT_TRUE(testsupport::pollUntil([&] { return sdt.ticks() == 1; }));
    const auto before = Clock::now();
    threads.Stop();
    EXPECT_LT(micros(Clock::now() - before), micros(std::chrono::seconds(30)));
    EXPECT_EQ(sdt.ticks(), 1);
    EXPECT_TRUE(noTickThreadsLeft());
}

TEST(CACNThreadsTest, DestroyingARunningObjectStopsItsThreadsFirst)
{
    RecordingTickable connect, sdt, discovery, fourth;
    auto threads = std::make_unique<CACNThreads>();
    ASSERT_TRUE(threads->Start(&connect, &sdt, &discovery, &fourth, 0));
    ASSERT_TRUE(
        testsupport::pollUntil([&] { return connect.ticks() >= 2 && fourth.ticks() >= 1; }));
    threads.reset();
    const int ticks[] = {connect.ticks(), sdt.ticks(), discovery.ticks(), fourth.ticks()};
    EXPECT_TRUE(noTickThreadsLeft());
    EXPECT_EQ(connect.ticks(), ticks[0]);
    EXPECT_EQ(sdt.ticks(), ticks[1]);
    EXPECT_EQ(discovery.ticks(), ticks[2]);
    EXPECT_EQ(fourth.ticks(), ticks[3]);
}

TEST(CACNThreadsTest, StartWhileRunningKeepsTheFirstObjectsAndAStoppedObjectStartsAgain)
{
    RecordingTickable first, second;
    CACNThreads threads;
    ASSERT_TRUE(threads.Start(&first, nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(testsupport::pollUntil([&] { return first.ticks() >= 1; }));
    EXPECT_TRUE(threads.Start(&second, &second, &second, &second, 0));
    const int ticksAtSecondStart = first.ticks();
    // A thread the second Start had made would tick at once, well before the
    // first object's next two ticks.
    ASSERT_TRUE(testsupport::pollUntil([&] { return first.ticks() >= ticksAtSecondStart + 2; }));
    EXPECT_EQ(second.ticks(), 0);
    EXPECT_EQ(tickThreadNames(), std::vector<std::string>{"acn-tick-conn"});
    threads.Stop();

    // The last Stop woke every slot, this empty one too; that wake-up must
    // not cut the first pause of the restarted thread short.
    ASSERT_TRUE(threads.Start(nullptr, &second, nullptr, nullptr, 0));
    ASSERT_TRUE(testsupport::pollUntil([&] { return second.ticks() >= 2; }));
    threads.Stop();
    const auto runs = second.runs();
    EXPECT_GE(micros(runs[1].first - runs[0].second),
              micros(CACNThreads::kTickPause - milliseconds(1)));
    EXPECT_TRUE(noTickThreadsLeft());
}

// A tick that does not return holds Stop: it warns once the warning time has
// passed and keeps waiting, as abandoning the thread could leave its
// object's lock held.
TEST(CACNThreadsTest, StopWarnsAboutASlowTickAndStillWaitsForIt)
{
    Gate gate;
    RecordingTickable connect(milliseconds(0), &gate);
    CACNThreads threads;
    threads.SetStopWarningTimeForTesting(milliseconds(50));
    ASSERT_TRUE(threads.Start(&connect, nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(gate.waitEntered());

    StderrCapture captured;
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        threads.Stop();
        stopped = true;
    });
    const std::string warning = "CACNThreads: tick thread \"acn-tick-conn\" has not ended 50 ms "
                                "after Stop; still waiting for it\n";
    EXPECT_TRUE(testsupport::pollUntil([&] {
        return captured.text().find(warning) != std::string::npos;
    })) << captured.text();
    EXPECT_FALSE(stopped.load()) << "Stop returned while the tick still ran";
    gate.open();
    EXPECT_TRUE(testsupport::pollUntil([&] { return stopped.load(); }));
    stopper.join();
    EXPECT_EQ(connect.ticks(), 1);
    EXPECT_TRUE(noTickThreadsLeft());
}

} // namespace
