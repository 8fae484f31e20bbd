#pragma once

// Median and 99th percentile of the timings of several runs, as the benchmarks print them.

#include <algorithm>
#include <vector>

inline double Median(std::vector<double> vecValues)
{
    std::sort(vecValues.begin(), vecValues.end());
    return vecValues.empty() ? -1 : vecValues[vecValues.size() / 2];
}

inline double P99(std::vector<double> vecValues)
{
    std::sort(vecValues.begin(), vecValues.end());
    return vecValues.empty() ? -1 : vecValues[std::min(vecValues.size() - 1, vecValues.size() * 99 / 100)];
}
