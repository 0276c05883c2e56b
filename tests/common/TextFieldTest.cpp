/*
 * Pins down how TextBetween and NthField cut pieces out of text, above all on odd input. Each test
 * walks a table of titled cases and compares the result with the expected string, so a new rule is
 * one more row. Nothing found is an empty string in both tables.
 */
#include "TextField.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using tarnwick::NthField;
using tarnwick::TextBetween;

TEST(TextBetween, Cases)
{
    struct Case {
        const char* title;
        std::string text, start, end, expected;
    };
    // The first end marker of the whole text is the one that counts. In "x=1 key: value = 2" the
    // first "=" stands before "key:", so the result is empty although another "=" follows. An
    // empty marker finds nothing either.
    const std::vector<Case> cases = {
        {"walk line index", "iso.3.6.1.2.1.2.2.1.10.5 = Counter32: 1234", "iso.3.6.1.2.1.2.2.1.10.", "=", "5"},
        {"start marker absent", "abc=def", "xyz", "=", ""},
        {"start marker absent, end absent too", "abcdef", "xyz", "#", ""},
        {"empty start marker", "abc=def", "", "=", ""},
        {"end marker absent", "key: value", "key:", "=", ""},
        {"empty end marker", "key: value", "key:", "", ""},
        {"end marker only before the start", "=a key: value", "key:", "=", ""},
        {"end marker before and after the start", "x=1 key: value = 2", "key:", "=", ""},
        {"blanks and control bytes trimmed", "[ \t value\r\n ]", "[", "]", "value"},
        {"nothing between the markers", "ab", "a", "b", ""},
        {"first occurrence of the start marker", "a1b a2b", "a", "b", "1"},
        {"multi-byte text counts bytes", "名稱:交換器=1", "名稱:", "=", "交換器"},
    };
    for (const auto& c : cases) {
        // Puts the row's title into the failure message; EXPECT_EQ then lets the remaining rows
        // run.
        SCOPED_TRACE(c.title);
        EXPECT_EQ(TextBetween(c.text, c.start, c.end), c.expected);
    }
}

TEST(NthField, Cases)
{
    struct Case {
        const char* title;
        std::string text, separator, terminator;
        std::int32_t n;
        std::string expected;
    };
    // Field n begins after the n-th separator and runs to the next terminator: with n = 3,
    // "0.26.43.60.77.94" skips three dots and yields "60". Field 0 begins at the start of the text
    // and needs no separator. Only one-byte markers match, so the terminator "xy" is never met and
    // the field runs to the end. The two extreme values of n must give an empty result as well.
    const std::vector<Case> cases = {
        {"first octet of an address", "192.168.5.7", "", ".", 0, "192"},
        {"second octet", "192.168.5.7", ".", ".", 1, "168"},
        {"third octet", "192.168.5.7", ".", ".", 2, "5"},
        {"last octet, empty terminator", "192.168.5.7", ".", "", 3, "7"},
        {"one past the number of separators", "192.168.5.7", ".", "", 4, ""},
        {"field 0 of a text starting with the separator", ".1.2", ".", ".", 0, ""},
        {"field 0 without separators, empty terminator", "abc", ".", "", 0, "abc"},
        {"between two adjacent separators", "1..3", ".", ".", 1, ""},
        {"terminator equal to the separator", "0.26.43.60.77.94", ".", ".", 3, "60"},
        {"the word null takes the rest", "a.b.c.d", ".", "null", 1, "b.c.d"},
        {"negative n", "a.b.c", ".", ".", -1, ""},
        {"most negative n", "a.b.c", ".", ".", INT32_MIN, ""},
        {"largest n", "a.b.c", ".", ".", INT32_MAX, ""},
        {"separator longer than a byte finds only field 0", "a..b", "..", ".", 0, "a"},
        {"separator longer than a byte never counts", "a..b", "..", ".", 1, ""},
        {"empty separator finds field 0", "a.b", "", "", 0, "a.b"},
        {"terminator absent runs to the end", "a.bcd", ".", "#", 1, "bcd"},
        {"terminator longer than a byte runs to the end", "a.b.c", ".", "xy", 1, "b.c"},
        {"empty text", "", ".", ".", 0, ""},
        {"trailing separator gives empty last field", "a.b.", ".", "", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(NthField(c.text, c.separator, c.terminator, c.n), c.expected);
    }
}
