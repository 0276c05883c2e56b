/*
 * Checks, row by row, how the text and numbers read from a switch become MAC addresses, VLANs,
 * counters and rates, and when two counter readings may be subtracted at all. Each test runs a
 * table of cases of its own through the rule functions, without a database or a simulated switch,
 * so the tests share no state and need no order. Where text is parsed, an expected nullptr or
 * nullopt marks input that must be refused with PollValueError rather than stored as a wrong
 * value.
 */
#include "PollRules.h"

#include <gtest/gtest.h>

namespace tarnwick::service {
namespace {

// The six decimal numbers become two upper-case hex digits each, so 10 gives 0A. A wrong count of
// numbers, an empty or non-numeric part, or a number above 255 throws.
TEST(PollRulesTest, MacTextOfForwardingInstances)
{
    struct Case {
        const char* instance;
        const char* mac;  // nullptr: not six numbers
    };
    const Case cases[] = {
        {"0.26.43.60.77.94", "00:1A:2B:3C:4D:5E"},
        {"10.1.2.3.4.5", "0A:01:02:03:04:05"},
        {"255.255.255.255.255.255", "FF:FF:FF:FF:FF:FF"},
        {"0.1.2.3.4", nullptr},
        {"400.1.2", nullptr},
        {"300.1.2.3.4.5", nullptr},  // not "12C:01:02:03:04:05"
        {"0.1.2.3.4.256", nullptr},
        {"0.1.2.3.4.5.6", nullptr},
        {"0.1.2.3.x.5", nullptr},
        {"0..2.3.4.5", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instance);
        if (c.mac)
            EXPECT_EQ(macTextFromInstance(c.instance), c.mac);
        else
            EXPECT_THROW(macTextFromInstance(c.instance), PollValueError);
    }
}

// Both parsers must agree on every row: counterValue answers a refusal with nullopt, parseCounter
// by throwing. Parsing in the manner of strtoull would not do, as it takes signs and leading
// blanks and turns "-100000000" into a huge counter.
TEST(PollRulesTest, CounterTexts)
{
    // Decimal digits only, over the whole unsigned 64-bit range.
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"4294967295", 4294967295u},
        {"9223372036854775807", 9223372036854775807u},
        {"9223372036854775808", 9223372036854775808u},
        {"18446744073709551615", 18446744073709551615u},
        {"000123", 123},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-100000000", std::nullopt},
        {"-0", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) {
        // The quotes make a leading or trailing blank, or the empty text, visible in a failure
        // message.
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(counterValue(c.text), c.value);
        if (c.value)
            EXPECT_EQ(parseCounter(c.text), *c.value);
        else
            EXPECT_THROW(parseCounter(c.text), PollValueError);
    }
}

// Rounding happens twice, each time half to even: first the seconds, then the quotient. 179 over
// 89.5 s is 179 / 90 = 1.99, so 2. Seconds that round to 0, or are negative, give a rate of 0
// instead of a division.
TEST(PollRulesTest, RatesOverTheWholeUnsignedRange)
{
    constexpr std::uint64_t kTop = 18446744073709551615u;
    // The rate is signed, so it stops here: kTop over 2 s is 9223372036854775807.5, which rounds
    // to 2^63, one more than fits.
    constexpr std::int64_t kMost = 9223372036854775807;
    struct Case {
        std::uint64_t delta;
        double seconds;
        std::int64_t rate;
    };
    // The rows near 3.07e17 need exact arithmetic: doubles of that size are 64 apart and cannot
    // hold 307445734561825860 or its neighbour ...858.
    const Case cases[] = {
        {179, 89.5, 2},           // 90 s by halves to even, 1.99 rounded
        {3, 2, 2},                // 1.5 to even: 2
        {5, 2, 2},                // 2.5 to even: 2
        {7, 2, 4},                // 3.5 to even: 4
        {120000, 60, 2000},
        {0, 60, 0},
        {500, 0.5, 0},            // 0 s by halves to even
        {500, -3600, 0},          // clock set back
        {kTop, 60, 307445734561825860},
        {kTop - 45, 60, 307445734561825860},  // ...859.5 to even
        {kTop - 105, 60, 307445734561825858}, // ...858.5 to even
        {kTop, 2, kMost},         // beyond the signed range: its top
        {kTop, 1, kMost},
        {std::uint64_t{1} << 63, 1, kMost},
        {(std::uint64_t{1} << 63) - 1, 1, kMost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.delta) + " over " + std::to_string(c.seconds) + " s");
        EXPECT_EQ(rateOver(c.delta, c.seconds), c.rate);
    }
    // A counter lower than the stored one went round or was reset, at any width.
    const ReadingOutcome wrap = evaluateReading(kTop - 10, 5, 60.0, kReceiveSampleLimit);
    // Plain unsigned subtraction would give 16 octets here; a counter that fell counts as no
    // traffic instead.
    EXPECT_EQ(wrap.sampleOctets, 0);
    EXPECT_EQ(wrap.sampleRate, 0);
    EXPECT_EQ(wrap.portRate, 0);
    // Both readings are above the signed 64-bit range, yet their difference of 60000 octets over
    // 60 s must still give 1000.
    const ReadingOutcome top = evaluateReading(kTop - 60000, kTop, 60.0, kReceiveSampleLimit);
    EXPECT_EQ(top.sampleOctets, 60000);
    EXPECT_EQ(top.sampleRate, 1000);
    EXPECT_EQ(top.portRate, 1000);
}

TEST(PollRulesTest, VlanForwardingInstances)
{
    struct Case {
        const char* instance;
        std::uint32_t vlan;
        const char* mac;  // nullptr: not a VLAN and six numbers
    };
    // In the refused rows the VLAN of 0 is a filler that is not compared.
    const Case cases[] = {
        {"10.0.26.43.60.77.94", 10, "00:1A:2B:3C:4D:5E"},
        {"1.10.1.2.3.4.5", 1, "0A:01:02:03:04:05"},
        {"4094.255.255.255.255.255.255", 4094, "FF:FF:FF:FF:FF:FF"},
        {"0.26.43.60.77.94", 0, nullptr},  // a plain-table instance: five numbers after the VLAN
        {"10.0.1.2.3.4.5.6", 0, nullptr},
        {"10.0.1.2.3.4.256", 0, nullptr},
        {"x.0.1.2.3.4.5", 0, nullptr},
        {".0.1.2.3.4.5", 0, nullptr},
        {"10", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instance);
        if (c.mac) {
            auto entry = vlanFdbEntryFromInstance(c.instance);
            EXPECT_EQ(entry.vlan, c.vlan);
            EXPECT_EQ(entry.mac, c.mac);
        } else {
            EXPECT_THROW(vlanFdbEntryFromInstance(c.instance), PollValueError);
        }
    }
    // Only 2 and 4 turn an entry down here. An empty or unfamiliar status still counts as a
    // device, so a switch that reports none loses no entries.
    for (const char* device : {"1", "3", "5", "", "7"})
        EXPECT_TRUE(fdbStatusNamesDevice(device)) << device;
    for (const char* notDevice : {"2", "4"})
        EXPECT_FALSE(fdbStatusNamesDevice(notDevice)) << notDevice;
}

// A known stored width must equal the new one. With an unknown width the values decide: a stored
// reading below 2^32 may come from either kind of counter, one beyond it only from a 64-bit
// counter.
TEST(PollRulesTest, ReadingsOfCountersOfDifferentWidthsAreNotCompared)
{
    // 4294967296, the first value a 32-bit counter cannot hold. This is why k32 - 1 of unknown
    // width followed by a 64-bit k32 is refused, although the two differ by only 1.
    constexpr std::int64_t k32 = std::int64_t{1} << 32;
    using W = CounterWidth;
    struct Case {
        const char* what;
        std::optional<W> storedWidth;
        std::int64_t stored;
        W width;
        std::int64_t counter;
        bool comparable;
    };
    const Case cases[] = {
        {"32 then 32", W::Bits32, 5000, W::Bits32, 6000, true},
        {"64 then 64, across 2^32", W::Bits64, k32 - 1000, W::Bits64, k32 + 5000, true},
        {"32 then 64, small counters", W::Bits32, 5000, W::Bits64, 6000, false},
        {"64 then 32", W::Bits64, 5000, W::Bits32, 6000, false},
        {"unseen 32-bit-sized reading, then 32", std::nullopt, 5000, W::Bits32, 6000, true},
        {"unseen, then 64 below 2^32: a 32-bit counter reads the same", std::nullopt, 5000, W::Bits64, 6000, true},
        {"unseen, then 64 at 2^32 or more", std::nullopt, k32 - 1, W::Bits64, k32, false},
        {"unseen reading beyond 32 bits, then 64", std::nullopt, k32 + 1, W::Bits64, k32 + 9, true},
        {"unseen reading beyond 32 bits, then 32", std::nullopt, k32 + 1, W::Bits32, 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readingsComparable(c.storedWidth, c.stored, c.width, c.counter), c.comparable);
    }
}

}  // namespace
}  // namespace tarnwick::service
