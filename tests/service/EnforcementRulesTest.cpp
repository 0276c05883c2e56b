// The pure rules of enforcement (the exception ports, rates against
// thresholds) and the masking of secrets in journal lines.

#include "EnforcementRules.h"
#include "Journal.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace tarnwick::service {
namespace {

// Checks four free functions on literal inputs, with no switch, database or clock. Each test walks
// a table of rows and names the current row in a scoped trace, so a failure in the shared
// expectation shows which input caused it. The port tests build on each other: first how a list
// splits into items, then how an item is matched. The threshold tests cover comparing rates and
// reading them from text.
TEST(ExceptionPortsTest, ItemsSplitAtCommasAndBlanks)
{
    struct Case {
        const char* text;
        // Blanks beside a comma belong to that comma, so "1 ,3" gives two items, but a comma with
        // nothing next to it still yields an empty item: "1," gives "1" and "". Only the empty
        // text gives no items.
        std::vector<std::string> items;
    } cases[] = {
        {"2,5", {"2", "5"}},
        {"1, 3", {"1", "3"}},
        {"1 ,3", {"1", "3"}},
        {"2 5", {"2", "5"}},
        {"  7  ", {"7"}},
        {"\"7\" , 8", {"7", "8"}},
        {"\" 4 \"", {"4"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"1,,3", {"1", "", "3"}},
        {"1,", {"1", ""}},
        {"", {}},
        {"\t9\t,10", {"9", "10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(exceptionItems(c.text), c.items);
    }
}

TEST(ExceptionPortsTest, AnItemMustEqualTheBridgePortExactly)
{
    struct Case {
        const char* exportText;
        const char* portInt;
        // The match is on text, not on number or substring: "05" does not cover port 5, nor "13"
        // port 3. An empty port matches the empty item in "1,,3", but not the empty list.
        bool exception;
    } cases[] = {
        {"2,5", "5", true},   {"2,5", "15", false}, {"2,5", "2", true},  {"1, 3", "3", true},
        {"13", "3", false},   {"3", "13", false},   {"", "3", false},    {"\"7\"", "7", true},
        {"2;5", "5", false},  {"05", "5", false},   {"1,,3", "", true},  {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.exportText) + " / " + c.portInt);
        EXPECT_EQ(isExceptionPort(c.exportText, c.portInt), c.exception);
    }
}

TEST(ThresholdTest, RatesAgainstThresholds)
{
    struct Case {
        const char* name;
        // Rates need 64 bits: 4294967296 + 10 cut to 32 bits would read as 10 and pass under the
        // limit of 1000.
        std::int64_t rx, tx, rxLimit, txLimit;
        bool over;
    } cases[] = {
        {"both zero, no traffic", 0, 0, 0, 0, false},
        {"zero thresholds, one byte received", 1, 0, 0, 0, true},
        {"zero thresholds, one byte sent", 0, 1, 0, 0, true},
        {"transmit equal to its threshold", 0, 1000, 5000, 1000, false},
        {"transmit one above", 0, 1001, 5000, 1000, true},
        {"receive equal to its threshold", 1000, 0, 1000, 5000, false},
        {"receive one above", 1001, 0, 1000, 5000, true},
        {"beyond 32 bits against the largest threshold", 0, 5000000000, 2147483647, 2147483647, true},
        {"beyond 32 bits, its low 32 bits under the threshold", 4294967296 + 10, 0, 1000, 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isOverThreshold(c.rx, c.tx, c.rxLimit, c.txLimit), c.over);
    }
}

TEST(ThresholdTest, RatesAreDecimalTextOnly)
{
    EXPECT_EQ(parseRate("0"), 0);
    EXPECT_EQ(parseRate("5000000000"), 5000000000);
    EXPECT_EQ(parseRate("-1"), -1);
    // The last entry exceeds the 64-bit range and must also raise invalid_argument;
    // std::out_of_range is not derived from it and would fail here.
    for (const char* bad : {"", "12a", " 5", "5 ", "1.5", "0x10", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseRate(bad), std::invalid_argument);
    }
}

TEST(MaskingTest, SecretsAreMaskedOnlyAsWholeTokens)
{
    struct Case {
        const char* text;
        const char* secret;
        const char* masked;
    } cases[] = {
        {"database is locked", "a", "database is locked"},
        {"community \"a\" refused", "a", "community \"***\" refused"},
        {"snmpset -c public 10.1.1.2", "public", "snmpset -c *** 10.1.1.2"},
        {"publication of public", "public", "publication of ***"},
        {"public@10.1.1.2: timeout", "public", "***@10.1.1.2: timeout"},
        {"no answer from 10.1.1.2", "1", "no answer from 10.1.1.2"},
        {"the password was s3cret-Pass.", "s3cret-Pass", "the password was ***."},
        {"535 bad login czNjcmV0LVBhc3M=", "czNjcmV0LVBhc3M=", "535 bad login ***"},
        {"key=w-Private9,next", "w-Private9", "key=***,next"},
        {"w-Private9x w-Private9", "w-Private9", "w-Private9x ***"},
        {"流量public", "public", "流量public"},
        {"nothing to hide", "", "nothing to hide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redact(c.text, c.secret), c.masked);
    }
    // The mask is the same whatever the secret's length.
    EXPECT_EQ(redact("x ab y", "ab"), redact("x abcdefgh y", "abcdefgh"));
}

}  // namespace
}  // namespace tarnwick::service
