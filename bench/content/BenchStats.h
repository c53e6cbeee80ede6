// Figures over a bench's runs, shared by the benches.
#pragma once

#include <string>
#include <vector>

namespace vornbench {

// NaN for no values.
double median(std::vector<double> v);
// The median of one figure over a bench's runs: field(run) for each.
template <class Run, class Field> double medianOf(const std::vector<Run>& runs, Field field) {
    std::vector<double> v;
    v.reserve(runs.size());
    for (const Run& r : runs)
        v.push_back(field(r));
    return median(std::move(v));
}
double percentile(std::vector<double> v, double p);
// A figure with the given decimals; "-" for none (NaN).
std::string fmt(double v, int decimals = 2);

} // namespace vornbench
