#pragma once

// What the service benchmarks share: the MAC addresses of their simulated
// devices and the median of their rounds.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tarnwick::bench {

// A locally administered address numbered n.
inline std::string macOf(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "02:00:00:00:%02X:%02X", (n >> 8) & 0xff, n & 0xff);
    return text;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace tarnwick::bench
