#include "PollRules.h"

#include <gtest/gtest.h>

namespace tarnwick::service {
namespace {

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

TEST(PollRulesTest, CounterTexts)
{
    EXPECT_EQ(parseCounter("4294967295"), 4294967295);
    EXPECT_EQ(parseCounter("0"), 0);
    for (const char* bad : {"", "12a", "1 2", "0x10", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseCounter(bad), PollValueError);
    }
}

}  // namespace
}  // namespace tarnwick::service
