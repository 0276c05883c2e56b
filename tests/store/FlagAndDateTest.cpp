/*
 * Checks how flags and local times become stored text and how that text is read back. Expected
 * moments come from localMoment, which goes through the C library's local time, so the results do
 * not depend on the machine's time zone. ProcessLocale switches the whole process to another
 * locale for one test, to show that formatting and parsing keep their fixed shape.
 */
#include "DateText.h"
#include "Flag.h"

#include <gtest/gtest.h>

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace tarnwick::store;

TEST(FlagRule, ReadsStoredTexts)
{
    struct Case {
        const char* stored;
        bool expected;
    };
    // Words match in either case but only as a whole, so "yess" and "Y " with its trailing space
    // are false. Whole numbers other than zero are true, even -3, while "1.5" is not a whole
    // number and reads as false.
    const std::vector<Case> cases = {
        {"Y", true},   {"y", true},  {"Yes", true}, {"YES", true}, {"t", true},   {"T", true},
        {"TRUE", true}, {"true", true}, {"1", true}, {"-3", true}, {"42", true},
        {"N", false},  {"no", false}, {"F", false}, {"0", false}, {"", false},   {"yess", false},
        {"1.5", false}, {"Y ", false}, {"false", false},
    };
    for (const auto& c : cases) {
        // The quotes make an empty text or a trailing space visible in a failure message.
        SCOPED_TRACE(std::string("stored '") + c.stored + "'");
        EXPECT_EQ(flagFromText(c.stored), c.expected);
    }
}

TEST(FlagRule, WritesExactlyYOrN)
{
    EXPECT_EQ(flagText(true), "Y");
    EXPECT_EQ(flagText(false), "N");
}

namespace {

TimePoint localMoment(int year, int month, int day, int hour, int minute, int second)
{
    // std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving applies; 0 would shift summer
    // moments by an hour in zones that have it.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

TEST(DateText, FormatsEveryPatternZeroPadded)
{
    TimePoint t = localMoment(2026, 3, 9, 9, 5, 7);
    EXPECT_EQ(formatLocal(t, DateTextPattern::Date), "2026/03/09");
    EXPECT_EQ(formatLocal(t, DateTextPattern::Time), "09:05:07");
    EXPECT_EQ(formatLocal(t, DateTextPattern::DateTime), "2026/03/09 09:05:07");
    EXPECT_EQ(formatLocal(t, DateTextPattern::DateTimeMinutes), "2026/03/09 09:05");
    EXPECT_EQ(formatLocal(t, DateTextPattern::DateHour), "2026030909");
}

TEST(DateText, TextsSortAsTheMomentsDo)
{
    const std::vector<std::pair<TimePoint, TimePoint>> earlierLater = {
        {localMoment(2026, 5, 9, 12, 0, 0), localMoment(2026, 5, 10, 12, 0, 0)},   // the 9th before the 10th
        {localMoment(2026, 5, 10, 9, 5, 0), localMoment(2026, 5, 10, 10, 0, 0)},   // 09:05 before 10:00
        {localMoment(2026, 9, 30, 23, 59, 59), localMoment(2026, 10, 1, 0, 0, 0)},
        {localMoment(2026, 12, 31, 23, 0, 0), localMoment(2027, 1, 1, 0, 0, 0)},
    };
    for (const auto& [earlier, later] : earlierLater) {
        // Date and Time are left out because they cannot order these pairs: the second pair shares
        // its date and the first its time of day. Padding is what makes the others sort, as an
        // unpadded "9" would come after "10".
        for (auto pattern : {DateTextPattern::DateTime, DateTextPattern::DateTimeMinutes, DateTextPattern::DateHour}) {
            SCOPED_TRACE(formatLocal(earlier, DateTextPattern::DateTime));
            EXPECT_LT(formatLocal(earlier, pattern), formatLocal(later, pattern));
        }
    }
}

namespace {

// Puts the process under a locale named in LC_ALL, as a user's environment
// would, and puts back the C locale when it goes.
class ProcessLocale {
public:
    explicit ProcessLocale(const char* name)
    {
        ::setenv("LC_ALL", name, 1);
        // The empty name makes setlocale read the environment, where LC_ALL overrides the other
        // locale variables. It returns null for an unknown locale, which must not reach
        // std::string.
        const char* set = std::setlocale(LC_ALL, "");
        name_ = set ? set : "";
    }
    // Runs even when an ASSERT leaves the test early, so later tests do not inherit the locale.
    ~ProcessLocale()
    {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LC_ALL");
    }
    // A copy would put back the C locale when it went, while the first object was still in use.
    ProcessLocale(const ProcessLocale&) = delete;
    ProcessLocale& operator=(const ProcessLocale&) = delete;
    // The name setlocale answered with; empty when the locale does not exist.
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

}  // namespace

TEST(DateText, ParsesWhatItWritesWhateverTheLocale)
{
    // German writes dates day first ("02.11.2026") and in its own words;
    // scripts/deps generates the locale.
    ProcessLocale german("de_DE.UTF-8");
    ASSERT_EQ(german.name(), "de_DE.UTF-8") << "the locale de_DE.UTF-8 is not installed (scripts/deps makes it)";
    ASSERT_STREQ(::nl_langinfo(D_FMT), "%d.%m.%Y") << "the locale did not take effect";
    char month[32];
    std::tm march{};
    march.tm_mon = 2;
    ASSERT_GT(std::strftime(month, sizeof month, "%B", &march), 0u);
    // The two escaped bytes are the UTF-8 form of "ä", so the expected month is "März".
    ASSERT_STREQ(month, "M\xC3\xA4rz") << "month names are not the locale's";

    TimePoint t = localMoment(2026, 11, 2, 17, 4, 59);
    const std::string text = formatLocal(t, DateTextPattern::DateTime);
    EXPECT_EQ(text.substr(0, 10), "2026/11/02");
    auto parsed = parseLocalDateTime(text);
    ASSERT_TRUE(parsed.has_value());
    // Exact equality holds because localMoment gives whole seconds, so the text loses nothing.
    EXPECT_EQ(*parsed, t);
}

TEST(DateText, RejectsOtherShapes)
{
    // Apart from the empty text, each sample departs from the full pattern in one way, such as a
    // missing part, another separator or a single-digit month. Month 13 and hour 25 have the right
    // shape but must still fail; mktime alone would roll them over into the next year or day.
    for (const char* text : {"", "2026/11/02", "2026-11-02 17:04:59", "2026/11/02 17:04", "2026/13/02 17:04:59",
                             "2026/11/02 25:04:59", "2026/11/02T17:04:59", "2026/1/02 17:04:59"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseLocalDateTime(text).has_value());
    }
}
