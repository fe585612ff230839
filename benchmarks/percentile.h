// The p-quantile (0 to 1) of a set of measurements; -1 when there are none.
#pragma once

#include <algorithm>
#include <vector>

namespace zem_bench {

inline double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

}  // namespace zem_bench
