#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vesk::bench {

// The targets a benchmark program holds its figures to, printed as they are
// decided, and the one verdict line the program ends with. Every target is
// "higher is better" (a figure meets it when value >= target) except a
// ceiling, which holds a count that must stay low (allocations).
//
//   <name> ratio: <v> (target <t>)
//   <name> ratio: 0 (target <t>) FAILED: <why>   a case that measured nothing
//   <name> ratio: <v> (no target)                reported only
//   <name>: <v> <unit> (target <t>)              a target in the figure's unit
//   <name>: <v> <unit> (at most <t>)             a ceiling: met when v <= t
//   <name>: FAILED: <why>                        a case that failed on its own
//   verdict: met (<n> targets) | verdict: missed <m> of <n> targets: <names>
//
// tools/run-benchmarks.sh reads the ratio lines of every program, so their
// shape is what its summary depends on.
class TargetVerdict
{
public:
    void ratio(std::ostream &out, const std::string &name, double value, std::optional<double> target);
    void failedRatio(std::ostream &out, const std::string &name, std::optional<double> target,
                     const std::string &why);
    void figure(std::ostream &out, const std::string &name, double value, const std::string &unit,
                double target);
    void ceiling(std::ostream &out, const std::string &name, double value, const std::string &unit,
                 double limit);
    // A target the program could not measure, whatever its shape.
    void failed(std::ostream &out, const std::string &name, const std::string &why);

    void printVerdict(std::ostream &out) const;
    bool met() const { return m_missed.empty(); }
    // Missed targets and failed cases make a program's exit code 1, so that a
    // script running it sees a regression without reading the figures.
    int exitCode() const { return met() ? 0 : 1; }

private:
    void count(const std::string &name, bool met);

    int m_targets = 0;
    std::vector<std::string> m_missed;
};

} // namespace vesk::bench
