#pragma once

// What the service benchmarks share: the MAC addresses of their simulated
// devices, the median of their rounds and a count of the SNMP requests sent.

#include "SnmpClient.h"

#include <algorithm>
#include <cstddef>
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

// Passes each request of a call on to the caller's watch, counting it.
class CountingWatch final : public snmp::RequestWatch {
public:
    CountingWatch(snmp::RequestWatch* outer, std::size_t& count) : outer_(outer), count_(count) {}
    bool proceed(bool answered) override
    {
        ++count_;
        return outer_ == nullptr || outer_->proceed(answered);
    }

private:
    snmp::RequestWatch* outer_;
    std::size_t& count_;
};

}  // namespace tarnwick::bench
