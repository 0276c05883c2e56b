#pragma once

#include "ServiceSeams.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::service {

// A text that the poll must read as a number and cannot.
class PollValueError : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// Largest octet difference a traffic sample takes; a larger one is recorded
// as 0 and 0. Receive and transmit differ on purpose.
inline constexpr std::int64_t kReceiveSampleLimit = 10000000;
inline constexpr std::int64_t kTransmitSampleLimit = 100000000;

// Nearest whole number, halves to the even neighbour (89.5 -> 90, 0.5 -> 0).
std::int64_t roundHalfEven(double value);

// Octets per second: delta over the elapsed seconds rounded half-even,
// itself rounded half-even, exact over the whole unsigned 64-bit range and
// at most the largest signed 64-bit number. An elapsed time that rounds to
// 0 s or below (two readings within half a second, a clock set back) gives 0.
std::int64_t rateOver(std::uint64_t delta, double elapsedSeconds);

// What one counter reading of a port yields.
struct ReadingOutcome {
    std::int64_t sampleOctets = 0;  // the sample row's octets
    std::int64_t sampleRate = 0;    // the sample row's rate
    std::int64_t portRate = 0;      // the port row's new rate
};

// storedCounter and elapsedSeconds describe the port's previous reading;
// elapsedSeconds is empty when the port has none yet. Counters are unsigned
// 64-bit numbers (a Counter64 may pass 2^63); one lower than the stored one
// went round or was reset, whatever its width.
ReadingOutcome evaluateReading(std::uint64_t storedCounter, std::uint64_t newCounter,
                               std::optional<double> elapsedSeconds, std::int64_t sampleLimit);

// A counter text of decimal digits only, 0 to 2^64-1: as the walk tool prints
// it after its type tag and as a port row stores it. Empty for anything else
// (a sign, a blank, a letter, a number beyond 64 bits).
std::optional<std::uint64_t> counterValue(std::string_view text);

// counterValue for a text that must be a counter; throws PollValueError for
// anything else.
std::uint64_t parseCounter(std::string_view text);

// The stored link state for an ifOperStatus value text: "UP" for 1, "DOWN"
// for 2, the text itself otherwise (empty for a failed read).
std::string linkStateText(const std::string& operStatus);

// The MAC text of a forwarding-table instance "0.26.43.60.77.94":
// "00:1A:2B:3C:4D:5E". Throws PollValueError when the instance is not six
// numbers from 0 to 255.
std::string macTextFromInstance(const std::string& instance);

// An entry of the per-VLAN forwarding table: its instance is the VLAN (the
// filtering database) number, then the MAC address's six numbers.
struct VlanFdbInstance {
    std::uint32_t vlan = 0;
    std::string mac;  // MAC text
};

// "10.0.26.43.60.77.94": VLAN 10, "00:1A:2B:3C:4D:5E". Throws PollValueError
// when the instance is not a VLAN number and six numbers from 0 to 255.
VlanFdbInstance vlanFdbEntryFromInstance(const std::string& instance);

// Whether a forwarding entry with this status (dot1qTpFdbStatus value text)
// names a device: every status but invalid (2, aged out and not yet removed)
// and self (4, one of the switch's own addresses).
bool fdbStatusNamesDevice(const std::string& status);

// The width of the counters one direction of a switch was read from.
enum class CounterWidth { Bits32, Bits64 };

// Whether a new reading of a port's counter may be compared with the stored
// one (else it counts as the port's first reading). Readings of counters of
// different widths (a switch with new firmware) are not compared: a 64-bit
// counter that has passed 2^32 would show a false rate against a 32-bit one.
// storedWidth is the width of the stored reading where the service saw it
// read; otherwise it is inferred: a stored number of 2^32 or more was a
// 64-bit reading, and a smaller one compares with a 64-bit reading below
// 2^32 only, which a 32-bit counter shows the same.
bool readingsComparable(std::optional<CounterWidth> storedWidth, std::uint64_t storedCounter, CounterWidth width,
                        std::uint64_t newCounter);

}  // namespace tarnwick::service
