#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::bench {

// The console table as usual, then one "<name>: <value> <unit>" line per
// case from its items_per_second, then whatever the benchmark adds in
// printComparisons (ratios against baselines and the like).
class FigureReporter : public benchmark::ConsoleReporter
{
public:
    using Figure = std::pair<std::string, double>;

    explicit FigureReporter(std::string unit);

    void ReportRuns(const std::vector<Run> &runs) override;
    void Finalize() override;

protected:
    // In the order the cases first reported.
    const std::vector<Figure> &figures() const { return m_figures; }
    // Null for a case that reported no figure (failed, filtered out).
    const double *figure(const std::string &name) const;

    // The name a case's figure is printed and looked up under.
    virtual std::string caseName(const Run &run) const;
    virtual void printComparisons(std::ostream &out) const;

private:
    std::string m_unit;
    std::vector<Figure> m_figures;
    std::map<std::string, std::size_t> m_index;
    std::set<std::string> m_medians;
};

} // namespace vesk::bench
