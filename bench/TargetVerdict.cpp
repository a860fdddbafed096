#include "TargetVerdict.h"

#include <cmath>
#include <cstdio>

namespace vesk::bench {

namespace {

// Ratios are printed and judged to three decimals, so that whoever reads
// the line (or tools/run-benchmarks.sh) comes to the program's own verdict.
constexpr double kRatioScale = 1000;

double asPrinted(double ratio)
{
    return std::round(ratio * kRatioScale) / kRatioScale;
}

// Targets are round figures; %g keeps "0.5" and "10000" as they were written.
std::string targetText(std::optional<double> target)
{
    if (!target)
        return "(no target)";
    char text[64];
    std::snprintf(text, sizeof text, "(target %g)", *target);
    return text;
}

} // namespace

void TargetVerdict::ratio(std::ostream &out, const std::string &name, double value,
                          std::optional<double> target)
{
    // A NaN would compare false against any target and print as "nan": a
    // case with no usable figure is a failure, said as one.
    if (!std::isfinite(value)) {
        failedRatio(out, name, target, "no finite ratio");
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", asPrinted(value));
    out << name << " ratio: " << text << ' ' << targetText(target) << '\n';
    if (target)
        count(name + " ratio", asPrinted(value) >= *target);
}

void TargetVerdict::failedRatio(std::ostream &out, const std::string &name, std::optional<double> target,
                                const std::string &why)
{
    out << name << " ratio: 0 " << targetText(target) << " FAILED: " << why << '\n';
    count(name + " ratio", false);
}

void TargetVerdict::figure(std::ostream &out, const std::string &name, double value, const std::string &unit,
                           double target)
{
    if (!std::isfinite(value)) {
        failed(out, name, "no finite figure");
        return;
    }
    out << name << ": " << std::llround(value) << ' ' << unit << ' ' << targetText(target) << '\n';
    count(name, double(std::llround(value)) >= target);
}

void TargetVerdict::ceiling(std::ostream &out, const std::string &name, double value, const std::string &unit,
                            double limit)
{
    if (!std::isfinite(value)) {
        failed(out, name, "no finite figure");
        return;
    }
    // Not rounded: a fraction above a ceiling of 0 is a miss, not a 0.
    char text[64];
    std::snprintf(text, sizeof text, "%g %s (at most %g)", value, unit.c_str(), limit);
    out << name << ": " << text << '\n';
    count(name, value <= limit);
}

void TargetVerdict::failed(std::ostream &out, const std::string &name, const std::string &why)
{
    out << name << ": FAILED: " << why << '\n';
    count(name, false);
}

void TargetVerdict::printVerdict(std::ostream &out) const
{
    if (m_targets == 0) {
        out << "verdict: met (no targets)\n";
        return;
    }
    if (m_missed.empty()) {
        out << "verdict: met (" << m_targets << " targets)\n";
        return;
    }
    out << "verdict: missed " << m_missed.size() << " of " << m_targets << " targets:";
    const char *separator = " ";
    for (const std::string &name : m_missed) {
        out << separator << name;
        separator = ", ";
    }
    out << '\n';
}

void TargetVerdict::count(const std::string &name, bool met)
{
    ++m_targets;
    if (!met)
        m_missed.push_back(name);
}

} // namespace vesk::bench
