#pragma once

#include "DateText.h"
#include "PollRules.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwick::service {

class SwitchPoll;

// One direction of the counter sampling.
struct CounterDirection {
    const char* step;
    const char* oid;
    const char* outputFile;
    const char* linePrefix;
    std::int64_t sampleLimit;
    std::string_view sampleInsert;
    std::string_view readingUpdate;
    const char* counterColumn;
    const char* timeColumn;
    store::DateTextPattern sampleTimePattern;
    // parameter names of the sample insert
    const char* pIp;
    const char* pDateHour;
    const char* pDateTime;
    const char* pOctets;
    const char* pPortId;
    const char* pRate;
    // the 64-bit counter of the direction (IF-MIB ifXTable)
    const char* wideOid;
    const char* wideLinePrefix;
};

extern const CounterDirection kReceive;
extern const CounterDirection kTransmit;

// The walk tool's output file of one direction for the poll in slot (of the
// switches polled at once): "data1.data" for the first, "data1-2.data" for
// the second, and so on, so that walks of switches polled at once never
// share a file.
std::string walkOutputFile(std::string_view name, int slot);

// By switch address, direction and interface index, the width of the
// counter whose reading this process stored in the port row. Safe to use
// from the polls of several switches at once.
class CounterWidths {
public:
    std::optional<CounterWidth> find(const std::string& key) const;
    void set(const std::string& key, CounterWidth width);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, CounterWidth> widths_;
};

// The counter sampling stage: one direction of a switch's octet counters
// read through the walk tool, a sample row per port and the port rows'
// readings and rates.
class CounterSampling {
public:
    explicit CounterSampling(CounterWidths& storedCounterWidths) : storedCounterWidths_(storedCounterWidths) {}

    void sampleCounters(SwitchPoll& sw, const CounterDirection& d);

private:
    CounterWidths& storedCounterWidths_;
};

}  // namespace tarnwick::service
