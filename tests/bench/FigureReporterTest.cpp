#include "FigureReporter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// Runs as Google Benchmark hands them over: a family per case, one
// iteration run per repetition, then the aggregates of those that ran.
Run iteration(const std::string &name, std::int64_t family, double perSecond, int repetitions = 1)
{
    Run run;
    run.run_name.function_name = name;
    run.family_index = family;
    run.per_family_instance_index = 0;
    run.repetitions = repetitions;
    run.iterations = 1;
    run.counters["items_per_second"] = benchmark::Counter(perSecond);
    return run;
}

Run failedIteration(const std::string &name, std::int64_t family, const std::string &why, int repetitions = 1)
{
    Run run = iteration(name, family, 0, repetitions);
    run.counters.clear();
    run.error_occurred = true;
    run.error_message = why;
    return run;
}

Run aggregate(const std::string &name, std::int64_t family, const std::string &kind, double perSecond)
{
    Run run = iteration(name, family, perSecond);
    run.run_type = Run::RT_Aggregate;
    run.aggregate_name = kind;
    return run;
}

class Reporter : public vesk::bench::FigureReporter
{
public:
    Reporter() : FigureReporter("items/s")
    {
        SetOutputStream(&m_out);
        SetErrorStream(&m_out);
    }

    // Finalize's lines alone, without the console table before them: the
    // lines a reader and the runner go by.
    std::vector<std::string> finalize()
    {
        m_out.str("");
        Finalize();
        std::vector<std::string> lines;
        std::istringstream in(m_out.str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::ostringstream m_out;
};

// A comparison whose own case or baseline failed, in any repetition, or did
// not run is a FAILED line that misses its target; one whose two cases were
// both filtered out says nothing.
TEST(FigureReporterTest, ComparisonsFailLoudlyWhenACaseIsMissingOrFailed)
{
    Reporter reporter;
    reporter.ReportRuns({iteration("own_a", 0, 500)});
    reporter.ReportRuns({iteration("base_a", 1, 1000)});
    reporter.ReportRuns({iteration("own_b", 2, 500)});
    // The baseline failed in one of two repetitions: its median of the
    // other one must not stand for it.
    reporter.ReportRuns({iteration("base_b", 3, 1000, 2), failedIteration("base_b", 3, "lost a frame", 2),
                         aggregate("base_b", 3, "median", 1000)});
    reporter.ReportRuns({iteration("own_c", 4, 500)});
    reporter.compare("a", "own_a", "base_a", 0.5);
    reporter.compare("b", "own_b", "base_b", 0.5);
    reporter.compare("c", "own_c", "base_c", 0.5);
    reporter.compare("filtered", "own_d", "base_d", 0.5);
    EXPECT_EQ(reporter.finalize(), (std::vector<std::string>{
                                          "own_a: 500 items/s",
                                          "base_a: 1000 items/s",
                                          "own_b: 500 items/s",
                                          "base_b: FAILED: lost a frame",
                                          "own_c: 500 items/s",
                                          "a ratio: 0.500 (target 0.5)",
                                          "b ratio: 0 (target 0.5) FAILED: base_b failed: lost a frame",
                                          "c ratio: 0 (target 0.5) FAILED: base_c has no figure (not run)",
                                          "verdict: missed 3 of 4 targets: base_b, b ratio, c ratio",
                                      }));
    EXPECT_EQ(reporter.exitCode(), 1);
}

// With repetitions the median stands for the case, whatever the order the
// repetitions and aggregates come in, and the lines follow the order the
// cases were registered in, not the shuffled order they ran in.
TEST(FigureReporterTest, MedianStandsForARepeatedCaseInRegisteredOrder)
{
    Reporter reporter;
    reporter.ReportRuns({iteration("second", 1, 400, 3), iteration("second", 1, 100, 3), iteration("second", 1, 300, 3),
                         aggregate("second", 1, "mean", 266), aggregate("second", 1, "median", 300)});
    reporter.ReportRuns({iteration("first", 0, 900, 3), iteration("first", 0, 200, 3), iteration("first", 0, 600, 3),
                         aggregate("first", 0, "median", 600), aggregate("first", 0, "mean", 566)});
    reporter.compare("second/first", "second", "first", 0.5);
    EXPECT_EQ(reporter.finalize(), (std::vector<std::string>{
                                          "first: 600 items/s",
                                          "second: 300 items/s",
                                          "second/first ratio: 0.500 (target 0.5)",
                                          "verdict: met (1 targets)",
                                      }));
    EXPECT_EQ(reporter.exitCode(), 0);
}

// A program whose cases count different things gives each figure line its
// own unit; the others keep the program's.
class PerCaseUnits : public Reporter
{
protected:
    std::string unitOf(const std::string &name) const override
    {
        return name == "sweep" ? "sweeps/s" : FigureReporter::unitOf(name);
    }
};

TEST(FigureReporterTest, EachCaseCanCarryItsOwnUnit)
{
    PerCaseUnits reporter;
    reporter.ReportRuns({iteration("lookup", 0, 1000)});
    reporter.ReportRuns({iteration("sweep", 1, 500)});
    EXPECT_EQ(reporter.finalize(), (std::vector<std::string>{
                                          "lookup: 1000 items/s",
                                          "sweep: 500 sweeps/s",
                                          "verdict: met (no targets)",
                                      }));
}

} // namespace
