#include "FigureReporter.h"

#include <cmath>

namespace vesk::bench {

FigureReporter::FigureReporter(std::string unit)
    : m_unit(std::move(unit))
{
}

void FigureReporter::ReportRuns(const std::vector<Run> &runs)
{
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median stands for the case; until it
    // arrives, the latest repetition does.
    for (const Run &run : runs) {
        if (run.error_occurred)
            continue;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type != Run::RT_Iteration && !median)
            continue;
        const auto it = run.counters.find("items_per_second");
        if (it == run.counters.end())
            continue;
        const std::string name = caseName(run);
        if (median || m_medians.count(name) == 0) {
            const auto known = m_index.find(name);
            if (known == m_index.end()) {
                m_index.emplace(name, m_figures.size());
                m_figures.emplace_back(name, it->second.value);
            } else {
                m_figures[known->second].second = it->second.value;
            }
        }
        if (median)
            m_medians.insert(name);
    }
}

void FigureReporter::Finalize()
{
    ConsoleReporter::Finalize();
    std::ostream &out = GetOutputStream();
    for (const Figure &figure : m_figures)
        out << figure.first << ": " << std::llround(figure.second) << ' ' << m_unit << '\n';
    printComparisons(out);
    out.flush();
}

const double *FigureReporter::figure(const std::string &name) const
{
    const auto it = m_index.find(name);
    return it == m_index.end() ? nullptr : &m_figures[it->second].second;
}

std::string FigureReporter::caseName(const Run &run) const
{
    return run.run_name.str();
}

void FigureReporter::printComparisons(std::ostream &) const
{
}

} // namespace vesk::bench
