#include "FigureReporter.h"

#include <algorithm>
#include <cmath>

#include <unistd.h>

namespace vesk::bench {

void initialize(int *argc, char **argv)
{
    // Initialize keeps pointers into the array it is given, so the merged
    // command line lives as long as the program.
    static std::vector<std::string> storage;
    static std::vector<char *> merged;
    storage = {argv[0], "--benchmark_repetitions=" + std::to_string(kDefaultRepetitions),
               "--benchmark_enable_random_interleaving=true"};
    for (int i = 1; i < *argc; ++i)
        storage.emplace_back(argv[i]);
    merged.clear();
    for (std::string &argument : storage)
        merged.push_back(argument.data());
    merged.push_back(nullptr);
    int mergedCount = int(storage.size());
    benchmark::Initialize(&mergedCount, merged.data());
    // What benchmark did not take goes back to the caller's argv, which it
    // can only have shrunk: the defaults are always taken.
    mergedCount = std::min(mergedCount, *argc);
    for (int i = 0; i < mergedCount; ++i)
        argv[i] = merged[size_t(i)];
    argv[mergedCount] = nullptr;
    *argc = mergedCount;
}

FigureReporter::FigureReporter(std::string unit)
    // Colour only on a terminal, so that a saved run reads as plain text.
    : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular)
    , m_unit(std::move(unit))
{
}

void FigureReporter::ReportRuns(const std::vector<Run> &runs)
{
    // With repetitions the table shows the median and the spread of each
    // case, and a repetition only when it failed.
    std::vector<Run> shown;
    for (const Run &run : runs) {
        const bool repeated = run.run_type == Run::RT_Iteration && run.repetitions > 1;
        const bool otherAggregate = run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"
                                    && run.aggregate_name != "cv";
        if (run.error_occurred || (!repeated && !otherAggregate))
            shown.push_back(run);
    }
    if (!shown.empty())
        ConsoleReporter::ReportRuns(shown);

    // The median stands for the case once it arrives; until then the latest
    // repetition does.
    for (const Run &run : runs) {
        const std::string name = caseName(run);
        noteCase(name, run);
        if (run.error_occurred) {
            m_failures.emplace(name, run.error_message);
            continue;
        }
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type != Run::RT_Iteration && !median)
            continue;
        const auto it = run.counters.find("items_per_second");
        if (it == run.counters.end())
            continue;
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
    for (const std::string &name : m_caseNames) {
        if (const std::string *why = failure(name))
            m_verdict.failed(out, name, *why);
        else if (const double *value = figure(name))
            out << name << ": " << std::llround(*value) << ' ' << unitOf(name) << '\n';
    }
    for (const Comparison &comparison : m_comparisons)
        printRatio(out, comparison.name, comparison.own, comparison.baseline, comparison.target);
    printComparisons(out);
    m_verdict.printVerdict(out);
    out.flush();
}

void FigureReporter::compare(const std::string &name, const std::string &own, const std::string &baseline,
                             std::optional<double> target)
{
    m_comparisons.push_back({name, own, baseline, target});
}

const double *FigureReporter::figure(const std::string &name) const
{
    if (m_failures.count(name) != 0)
        return nullptr;
    const auto it = m_index.find(name);
    return it == m_index.end() ? nullptr : &m_figures[it->second].second;
}

const std::string *FigureReporter::failure(const std::string &name) const
{
    const auto it = m_failures.find(name);
    return it == m_failures.end() ? nullptr : &it->second;
}

void FigureReporter::printRatio(std::ostream &out, const std::string &name, const std::string &own,
                                const std::string &baseline, std::optional<double> target)
{
    // Neither case ran: the command line filtered them out.
    if (!ran(own) && !ran(baseline))
        return;
    for (const std::string *side : {&own, &baseline}) {
        if (const std::string *why = failure(*side)) {
            m_verdict.failedRatio(out, name, target, *side + " failed: " + *why);
            return;
        }
        const double *value = figure(*side);
        if (value == nullptr) {
            m_verdict.failedRatio(out, name, target, *side + " has no figure (not run)");
            return;
        }
        if (side == &baseline && *value <= 0) {
            m_verdict.failedRatio(out, name, target, *side + " measured nothing");
            return;
        }
    }
    m_verdict.ratio(out, name, *figure(own) / *figure(baseline), target);
}

std::string FigureReporter::caseName(const Run &run) const
{
    std::string name = run.run_name.function_name;
    for (const std::string *part : {&run.run_name.args, &run.run_name.threads}) {
        if (!part->empty())
            name += '/' + *part;
    }
    return name;
}

std::string FigureReporter::unitOf(const std::string &) const
{
    return m_unit;
}

void FigureReporter::printComparisons(std::ostream &)
{
}

bool FigureReporter::ran(const std::string &name) const
{
    return m_caseOrder.count(name) != 0;
}

void FigureReporter::noteCase(const std::string &name, const Run &run)
{
    if (ran(name))
        return;
    // Interleaving reports the cases in a shuffled order; the lines follow
    // the order the program registered them in.
    const std::pair<std::int64_t, std::int64_t> order{run.family_index, run.per_family_instance_index};
    const auto at = std::upper_bound(m_caseNames.begin(), m_caseNames.end(), order,
                                     [this](const auto &key, const std::string &other) {
                                         return key < m_caseOrder.at(other);
                                     });
    m_caseOrder.emplace(name, order);
    m_caseNames.insert(at, name);
}

} // namespace vesk::bench
