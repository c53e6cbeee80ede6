// The median of a bench's repeated measurements: the figure the tables print, steady against the odd
// run that a busy machine slows down.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace vornbench {

// NaN for no values, so that a missing figure shows as such instead of as zero.
inline double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace vornbench
