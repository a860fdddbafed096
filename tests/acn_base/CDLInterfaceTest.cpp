#include "acn/base/CDLInterface.h"

#include "acn/base/CDefaultCDL.h"
#include "acn_base/Gate.h"
#include "acn_base/RecordingLog.h"
#include "common/PollUntil.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testsupport::pollUntil;

namespace {

// The worker-fed sink under test, keeping what its worker is asked to
// write. Like the server's sink, it ends its worker in its destructor,
// while Output still exists.
class CapturingSink : public CDefaultCDL
{
public:
    using Line = stacktest::RecordingLog::Line;

    ~CapturingSink() override { ShutdownWorker(); }

    void Output(std::uint32_t context, std::int32_t level, std::uint32_t category, std::uint32_t type,
                const char *text) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lines.push_back({context, level, category, type, text, std::this_thread::get_id()});
        }
        if (holdAt && std::string(text) == holdAt)
            hold.pass();
    }

    std::vector<Line> lines() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const Line &line : lines())
            out.push_back(line.text);
        return out;
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines.size();
    }

    // Output of the line with this text waits at the gate (set before the
    // line is logged).
    const char *holdAt = nullptr;
    Gate hold;

    using CObjectSync::IsStopped;
    using Win_CDLInterface::GetRecordPool;
    using Win_CDLInterface::GetStartCount;

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// The bring-up passes -1 for "every category and type bit".
constexpr std::uint32_t kAll = 0xFFFFFFFFu;

// Logs line, then a sentinel that any filter passes, and reports whether
// line came out before the sentinel: lines leave in post order, so the
// sentinel's arrival settles the question without waiting on a guess.
bool written(CapturingSink &sink, std::int32_t level, std::uint32_t category, std::uint32_t type,
             const char *line)
{
    const std::size_t before = sink.count();
    sink.Log(0, level, category, type, "%s", line);
    std::int32_t maxLevel;
    std::uint32_t categoryMask, typeMask;
    const bool enabled = sink.IsEnabled();
    sink.GetFilter(maxLevel, categoryMask, typeMask);
    sink.SetEnabled(true);
    sink.SetFilter(0, 0x80000000u, 0x80000000u);
    sink.Log(0, 0, 0x80000000u, 0x80000000u, "sentinel");
    sink.SetEnabled(enabled);
    sink.SetFilter(maxLevel, categoryMask, typeMask);
    EXPECT_TRUE(pollUntil([&] { return sink.count() > before && sink.lines().back().text == "sentinel"; }));
    const auto texts = sink.texts();
    return texts.size() == before + 2 && texts[before] == line;
}

} // namespace

TEST(CDLInterface, FilterDecidesBeforeAnythingIsBuilt)
{
    const struct
    {
        const char *name;
        bool enable;
        std::int32_t maxLevel;
        std::uint32_t categoryMask;
        std::uint32_t typeMask;
        std::int32_t level;
        std::uint32_t category;
        std::uint32_t type;
        bool passes;
    } table[] = {
        {"never enabled", false, 5, kAll, kAll, 1, 4, 4, false},
        {"zero filter", true, 0, 0, 0, 0, 4, 4, false},
        {"level equal to the maximum", true, 5, kAll, kAll, 5, 4, 4, true},
        {"level above the maximum", true, 5, kAll, kAll, 6, 4, 4, false},
        {"negative level", true, 5, kAll, kAll, -3, 4, 4, true},
        {"category outside the mask", true, 1, 4, 1, 1, 16, 1, false},
        {"type outside the mask", true, 1, 4, 1, 1, 4, 4, false},
        {"category and type inside", true, 1, 4, 1, 1, 4, 1, true},
        {"maximum -1, level -1", true, -1, kAll, kAll, -1, 4, 4, true},
        {"maximum -1, level 0", true, -1, kAll, kAll, 0, 4, 4, false},
    };
    CapturingSink sink;
    ASSERT_TRUE(sink.Start(0, -1));
    for (const auto &row : table) {
        sink.SetEnabled(row.enable);
        sink.SetFilter(row.maxLevel, row.categoryMask, row.typeMask);
        std::int32_t maxLevel;
        std::uint32_t categoryMask, typeMask;
        sink.GetFilter(maxLevel, categoryMask, typeMask);
        EXPECT_EQ(maxLevel, row.maxLevel) << row.name;
        EXPECT_EQ(categoryMask, row.categoryMask) << row.name;
        EXPECT_EQ(typeMask, row.typeMask) << row.name;
        EXPECT_EQ(sink.IsEnabled(), row.enable) << row.name;

        EXPECT_EQ(sink.IsLogEnabled(row.level, row.category, row.type), row.passes) << row.name;
        EXPECT_EQ(written(sink, row.level, row.category, row.type, row.name), row.passes) << row.name;
    }
}

TEST(CDLInterface, NewSinkIsDisabledWithAZeroFilter)
{
    CapturingSink sink;
    std::int32_t maxLevel = 9;
    std::uint32_t categoryMask = 9, typeMask = 9;
    sink.GetFilter(maxLevel, categoryMask, typeMask);
    EXPECT_FALSE(sink.IsEnabled());
    EXPECT_EQ(maxLevel, 0);
    EXPECT_EQ(categoryMask, 0u);
    EXPECT_EQ(typeMask, 0u);
}

TEST(CDLInterface, LinesAreCutAt256Characters)
{
    const struct
    {
        const char *name;
        std::size_t length;
        std::size_t expected;
    } table[] = {{"short", 10, 10}, {"255", 255, 255}, {"exactly 256", 256, 256}, {"257", 257, 256},
                 {"300", 300, 256}};
    CapturingSink sink;
    ASSERT_TRUE(sink.Start(0, -1));
    sink.SetEnabled(true);
    sink.SetFilter(5, kAll, kAll);
    for (const auto &row : table) {
        std::string text;
        for (std::size_t i = 0; i < row.length; ++i)
            text += static_cast<char>('a' + i % 26);
        sink.Log(0, 1, 4, 1, "%s", text.c_str());
        ASSERT_TRUE(pollUntil([&] { return sink.texts().size() == static_cast<std::size_t>(&row - table) + 1; }))
            << row.name;
        EXPECT_EQ(sink.texts().back(), text.substr(0, row.expected)) << row.name;
    }
}

TEST(CDLInterface, RefusedLineIsNeitherFormattedNorGivenARecord)
{
    // Formatting "%s" with this argument would read an unreadable page.
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    void *page = ::mmap(nullptr, static_cast<std::size_t>(pageSize), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    const char *untouchable = static_cast<const char *>(page);

    CapturingSink sink;
    ASSERT_TRUE(sink.Start(0, -1));
    sink.SetEnabled(true);
    sink.SetFilter(2, 4, 1);
    const std::int32_t freeBefore = sink.GetRecordPool().GetFreeCount();
    sink.Log(0, 3, 4, 1, "%s", untouchable);
    sink.Log(0, 1, 16, 1, "%s", untouchable);
    sink.Log(0, 1, 4, 2, "%s", untouchable);
    sink.SetEnabled(false);
    sink.Log(0, 1, 4, 1, "%s", untouchable);
    EXPECT_EQ(sink.GetRecordPool().GetFreeCount(), freeBefore);
    EXPECT_EQ(sink.count(), 0u);
    ::munmap(page, static_cast<std::size_t>(pageSize));
}

TEST(CDLInterface, OutputRunsOnOneWorkerInPostOrder)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    CapturingSink sink;
    ASSERT_TRUE(sink.Start(0, -1));
    sink.SetEnabled(true);
    sink.SetFilter(5, kAll, kAll);
    std::vector<std::thread> loggers;
    std::vector<std::thread::id> loggerIds(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        loggers.emplace_back([&, t] {
            loggerIds[t] = std::this_thread::get_id();
            for (int i = 0; i < kLines; ++i)
                sink.Log(static_cast<std::uint32_t>(t), 2, 4, 4, "%d %d", t, i);
        });
    }
    for (auto &logger : loggers)
        logger.join();
    ASSERT_TRUE(pollUntil([&] { return sink.count() == kThreads * kLines; })) << sink.count();

    const auto lines = sink.lines();
    std::vector<int> next(kThreads, 0);
    for (const auto &line : lines) {
        EXPECT_EQ(line.thread, lines.front().thread) << line.text;
        for (const auto &id : loggerIds)
            EXPECT_NE(line.thread, id) << line.text << ": written on a logging thread";
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.text.c_str(), "%d %d", &t, &i), 2) << line.text;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(line.context, static_cast<std::uint32_t>(t));
        EXPECT_EQ(line.level, 2);
        EXPECT_EQ(line.category, 4u);
        EXPECT_EQ(line.type, 4u);
        EXPECT_EQ(i, next[t]++) << "thread " << t << "'s lines in the order it logged them";
    }
}

TEST(CDLInterface, CountedStartAndStop)
{
    CapturingSink sink;
    sink.SetEnabled(true);
    sink.SetFilter(5, kAll, kAll);

    sink.Stop();
    EXPECT_EQ(sink.GetStartCount(), 0) << "a Stop at count 0 does nothing";
    sink.Log(0, 1, 4, 1, "before start");

    const std::int32_t made = sink.GetRecordPool().GetMadeCount();
    ASSERT_TRUE(sink.Start(0, -1));
    EXPECT_EQ(sink.GetRecordPool().GetMadeCount(), made + 10) << "each Start adds 10 records";
    ASSERT_TRUE(sink.Start(2, -1));
    EXPECT_EQ(sink.GetRecordPool().GetMadeCount(), made + 20);
    EXPECT_EQ(sink.GetStartCount(), 2);
    sink.Stop();
    EXPECT_FALSE(sink.IsStopped()) << "two Starts, one Stop: still running";
    sink.Log(0, 1, 4, 1, "still writing");
    ASSERT_TRUE(pollUntil([&] { return sink.count() == 1; }));
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"still writing"}) << "nothing from before the start";

    sink.Stop();
    EXPECT_TRUE(sink.IsStopped());
    sink.Stop();
    EXPECT_EQ(sink.GetStartCount(), 0) << "an extra Stop does not go below 0";
    sink.Log(0, 1, 4, 1, "after stop");

    ASSERT_TRUE(sink.Start(0, -1));
    sink.Log(0, 1, 4, 1, "restarted");
    ASSERT_TRUE(pollUntil([&] { return sink.count() == 2; }));
    EXPECT_EQ(sink.texts().back(), "restarted");
    sink.Stop();
    EXPECT_TRUE(sink.IsStopped()) << "one Start balanced by one Stop";
    EXPECT_EQ(sink.GetRecordPool().GetFreeCount(), sink.GetRecordPool().GetMadeCount())
        << "every record went back to the pool";
}

TEST(CDLInterface, LastStopDiscardsWhatIsQueuedBehindTheLineBeingWritten)
{
    CapturingSink sink;
    sink.SetEnabled(true);
    sink.SetFilter(5, kAll, kAll);
    sink.holdAt = "being written";
    ASSERT_TRUE(sink.Start(0, -1));
    ASSERT_TRUE(sink.Start(0, -1));
    sink.Stop();

    sink.Log(0, 1, 4, 1, "being written");
    ASSERT_TRUE(sink.hold.waitEntered());
    for (int i = 0; i < 5; ++i)
        sink.Log(0, 1, 4, 1, "queued %d", i);

    std::thread stopper([&] { sink.Stop(); });
    ASSERT_TRUE(pollUntil([&] { return sink.IsStopped(); }));
    sink.hold.open();
    stopper.join();

    EXPECT_EQ(sink.texts(), std::vector<std::string>{"being written"});
    EXPECT_EQ(sink.GetRecordPool().GetFreeCount(), sink.GetRecordPool().GetMadeCount())
        << "discarded records went back to the pool";
}

TEST(CDLInterface, RecordsAreCappedAndLinesBeyondAreDropped)
{
    constexpr std::int32_t kRecords = 4096;
    ASSERT_EQ(Win_CDLInterface::kMaxRecords, kRecords);
    CapturingSink sink;
    sink.SetEnabled(true);
    sink.SetFilter(5, kAll, kAll);
    sink.holdAt = "first";
    ASSERT_TRUE(sink.Start(0, -1));
    sink.Log(0, 1, 4, 1, "first");
    ASSERT_TRUE(sink.hold.waitEntered());
    for (int i = 0; i < kRecords + 500; ++i)
        sink.Log(0, 1, 4, 1, "line %d", i);
    EXPECT_EQ(sink.GetRecordPool().GetMadeCount(), kRecords);
    sink.hold.open();
    ASSERT_TRUE(pollUntil([&] {
        return sink.count() == static_cast<std::size_t>(kRecords);
    }));
    EXPECT_EQ(sink.texts().back(), "line " + std::to_string(kRecords - 2))
        << "the lines that found a record, in order";
}

TEST(CDLInterface, SinkDeletedWithItsWorkerRunningShutsItDown)
{
    for (int round = 0; round < 20; ++round) {
        std::unique_ptr<CDLInterface> sink = std::make_unique<CapturingSink>();
        sink->SetEnabled(true);
        sink->SetFilter(5, kAll, kAll);
        ASSERT_TRUE(sink->Start(0, -1));
        ASSERT_TRUE(sink->Start(0, -1));
        std::thread logger([&] {
            for (int i = 0; i < 200; ++i)
                sink->Log(0, 1, 4, 1, "round %d line %d", round, i);
        });
        logger.join();
        sink.reset(); // through the interface; sanitizers report a leak, race or use after free
    }
}

TEST(CDLInterface, LogLineCutsALineLongerThanItsLimit)
{
    stacktest::RecordingLog log;
    log.PassAll();
    const std::string longer(kLogLineLimit + 100, 'x');
    LogLine(&log, 3, 2, kLogCategoryStack, 4, "<%s>", longer.c_str());
    const std::vector<stacktest::RecordingLog::Line> lines = log.Take();
    ASSERT_EQ(lines.size(), 1u) << "one line handed to the sink";
    EXPECT_EQ(lines[0], (stacktest::RecordingLog::Line{3, 2, kLogCategoryStack, 4, "<" + longer.substr(0, kLogLineLimit - 1)}))
        << "cut to the limit, the rest dropped";

    LogLine(&log, 3, 2, kLogCategoryStack, 4, "%s", longer.substr(0, kLogLineLimit).c_str());
    EXPECT_EQ(log.Take().at(0).text.size(), kLogLineLimit) << "a line of exactly the limit is kept whole";

    log.SetFilter(1, ~0u, ~0u);
    LogLine(&log, 3, 2, kLogCategoryStack, 4, "%s", "refused");
    LogLine(nullptr, 3, 1, kLogCategoryStack, 4, "%s", "no sink");
    EXPECT_TRUE(log.Take().empty()) << "a level the filter refuses, or no sink, logs nothing";
}
