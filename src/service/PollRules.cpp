/*
 * Turns the counter readings and table texts of a switch into checked values: rates, link states,
 * MAC addresses and VLAN entries. The functions keep no state, so each result depends on the
 * arguments alone. Malformed text gives an empty value or a PollValueError, which lets a caller
 * skip one bad entry and go on.
 */
#include "PollRules.h"

#include "TextField.h"

#include <algorithm>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace tarnwick::service {

// 2.5 gives 2 and 3.5 gives 4. The value must fit 64 bits, since the cast is undefined beyond
// them; rateOver checks its upper bound first.
std::int64_t roundHalfEven(double value)
{
    // nearbyint rounds by the current mode; the default mode is to nearest,
    // ties to even, and nothing in the service changes it.
    return static_cast<std::int64_t>(std::nearbyint(value));
}

// The delta per second, rounded half to even: 25 over 10 s gives 2, 35 over 10 s gives 4. An
// elapsed time that is not a number also gives 0, because the comparison below is negated.
std::int64_t rateOver(std::uint64_t delta, double elapsedSeconds)
{
    // An elapsed time beyond any 64-bit count of seconds spreads any delta to 0.
    if (!(elapsedSeconds < 0x1p63))
        return 0;
    const std::int64_t seconds = roundHalfEven(elapsedSeconds);
    // Half a second or less rounds to 0, which must not become the divisor.
    if (seconds <= 0)
        return 0;
    // Whole numbers throughout: a double cannot hold every 64-bit delta.
    const auto divisor = static_cast<std::uint64_t>(seconds);
    std::uint64_t rate = delta / divisor;
    const std::uint64_t rest = delta % divisor;
    // Compares the rest with what is missing to the next whole, as doubling the rest could
    // overflow.
    if (rest > divisor - rest || (rest == divisor - rest && rate % 2 == 1))
        ++rate;
    // A huge delta over one second can exceed the signed range, so the rate is capped before the
    // cast.
    constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(rate, kMost));
}

// Without an elapsed time, or when the counter fell (a restart or a wrap), nothing is filled in.
// From 1000 to 4000 in 30 s, a limit of 5000 gives a sample of 3000 and both rates 100; a limit of
// 2000 gives the port rate only. An unchanged counter gives a sample of 0 but no port rate.
ReadingOutcome evaluateReading(std::uint64_t storedCounter, std::uint64_t newCounter,
                               std::optional<double> elapsedSeconds, std::int64_t sampleLimit)
{
    ReadingOutcome outcome;
    if (!elapsedSeconds || newCounter < storedCounter)
        return outcome;
    const std::uint64_t delta = newCounter - storedCounter;
    if (delta <= static_cast<std::uint64_t>(sampleLimit)) {
        outcome.sampleOctets = static_cast<std::int64_t>(delta);
        outcome.sampleRate = rateOver(delta, *elapsedSeconds);
    }
    if (delta > 0)
        outcome.portRate = rateOver(delta, *elapsedSeconds);
    return outcome;
}

// Digits only: signs, blanks and empty text are refused, as is a number beyond 64 bits.
std::optional<std::uint64_t> counterValue(std::string_view text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::uint64_t parseCounter(std::string_view text)
{
    if (auto value = counterValue(text))
        return *value;
    throw PollValueError("counter text \"" + std::string(text) + "\" is not a number");
}

std::string linkStateText(const std::string& operStatus)
{
    if (operStatus == "1")
        return "UP";
    if (operStatus == "2")
        return "DOWN";
    return operStatus;
}

// "0.28.115.10.20.255" becomes "00:1C:73:0A:14:FF". A seventh number fails too, because the last
// field then still contains a dot.
std::string macTextFromInstance(const std::string& instance)
{
    std::string mac;
    for (int n = 0; n < 6; ++n) {
        // Field 0 is read with no separator up to the first dot, fields 1 to
        // 4 between dots, field 5 to the end.
        std::string field = n == 0 ? NthField(instance, "", ".", 0) : NthField(instance, ".", n < 5 ? "." : "", n);
        std::uint32_t number = 0;
        auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), number);
        if (field.empty() || ec != std::errc() || end != field.data() + field.size() || number > 255)
            throw PollValueError("forwarding entry \"" + instance + "\" is not six numbers from 0 to 255");
        char hex[16];
        std::snprintf(hex, sizeof hex, "%02X", number);
        if (n > 0)
            mac += ':';
        mac += hex;
    }
    return mac;
}

VlanFdbInstance vlanFdbEntryFromInstance(const std::string& instance)
{
    VlanFdbInstance entry;
    const auto dot = instance.find('.');
    const std::string vlan = instance.substr(0, dot);
    auto [end, ec] = std::from_chars(vlan.data(), vlan.data() + vlan.size(), entry.vlan);
    // The missing dot must be caught before the rest is cut off below, where npos + 1 would wrap
    // to 0 and take the whole text.
    if (dot == std::string::npos || vlan.empty() || ec != std::errc() || end != vlan.data() + vlan.size())
        throw PollValueError("VLAN forwarding entry \"" + instance +
                             "\" is not a VLAN number and six numbers from 0 to 255");
    try {
        entry.mac = macTextFromInstance(instance.substr(dot + 1));
    } catch (const PollValueError&) {
        // Thrown anew so that the message names the whole instance, VLAN included.
        throw PollValueError("VLAN forwarding entry \"" + instance +
                             "\" is not a VLAN number and six numbers from 0 to 255");
    }
    return entry;
}

// In the Q-BRIDGE-MIB 2 is invalid and 4 is the switch itself; other values, unknown ones
// included, count as a device.
bool fdbStatusNamesDevice(const std::string& status)
{
    return status != "2" && status != "4";
}

// Whether two readings may be subtracted, which needs counters of the same width. With no stored
// width it is inferred: 2^32 or more can only come from a 64-bit counter. A smaller stored value
// may be of either width, so a 64-bit reading of 5000000000 is refused against a stored
// 4000000000.
bool readingsComparable(std::optional<CounterWidth> storedWidth, std::uint64_t storedCounter, CounterWidth width,
                        std::uint64_t newCounter)
{
    constexpr std::uint64_t k32 = std::uint64_t{1} << 32;
    if (storedWidth)
        return *storedWidth == width;
    if (storedCounter >= k32)
        return width == CounterWidth::Bits64;
    return width == CounterWidth::Bits32 || newCounter < k32;
}

}  // namespace tarnwick::service
