#pragma once

#include "TargetVerdict.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::bench {

// Repetitions of every case unless the command line asks otherwise, so that
// each figure is a median rather than whatever one run met on a busy
// machine.
constexpr int kDefaultRepetitions = 5;

// benchmark::Initialize with kDefaultRepetitions and random interleaving in
// front of the command line's own flags (a flag given there wins).
// Interleaving runs the repetitions of all cases in a shuffled order, so
// that a load which comes and goes falls on a case and its baseline alike
// instead of on whichever ran while it lasted.
void initialize(int *argc, char **argv);

// The console table as usual (with repetitions, their median and spread
// only), then one "<name>: <value> <unit>" line per case from its
// items_per_second, or "<name>: FAILED: <why>" for a case that failed in
// any repetition, then the comparisons (see TargetVerdict for their lines)
// and the verdict line.
class FigureReporter : public benchmark::ConsoleReporter
{
public:
    using Figure = std::pair<std::string, double>;

    explicit FigureReporter(std::string unit);

    void ReportRuns(const std::vector<Run> &runs) override;
    void Finalize() override;

    // Prints "<name> ratio: <own / baseline>" after the figures, FAILED when
    // either case failed or did not report; in the order registered.
    void compare(const std::string &name, const std::string &own, const std::string &baseline,
                 std::optional<double> target);

    int exitCode() const { return m_verdict.exitCode(); }

protected:
    // In the order the cases first reported; failed cases have none.
    const std::vector<Figure> &figures() const { return m_figures; }
    // Every case that reported, failed or not, in the order registered.
    const std::vector<std::string> &caseNames() const { return m_caseNames; }
    // Null for a case that reported no figure (failed, filtered out).
    const double *figure(const std::string &name) const;
    // Null unless the case failed.
    const std::string *failure(const std::string &name) const;

    void printRatio(std::ostream &out, const std::string &name, const std::string &own,
                    const std::string &baseline, std::optional<double> target);
    TargetVerdict &verdict() { return m_verdict; }

    // The name a case's figure is printed and looked up under; by default
    // the function's name with its arguments and thread count.
    virtual std::string caseName(const Run &run) const;
    // The unit a case's figure line carries; by default the program's one.
    virtual std::string unitOf(const std::string &name) const;
    // After the registered comparisons, for what a program adds of its own.
    virtual void printComparisons(std::ostream &out);

private:
    struct Comparison
    {
        std::string name;
        std::string own;
        std::string baseline;
        std::optional<double> target;
    };

    bool ran(const std::string &name) const;
    void noteCase(const std::string &name, const Run &run);

    std::string m_unit;
    std::vector<Figure> m_figures;
    std::map<std::string, std::size_t> m_index;
    std::set<std::string> m_medians;
    std::vector<std::string> m_caseNames;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> m_caseOrder;
    std::map<std::string, std::string> m_failures;
    std::vector<Comparison> m_comparisons;
    TargetVerdict m_verdict;
};

} // namespace vesk::bench
