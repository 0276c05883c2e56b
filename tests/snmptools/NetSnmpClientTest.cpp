#include "SimSwitch.h"
#include "SnmpClient.h"
#include "UdpRelay.h"
#include "WalkBound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tarnwick::snmp {
namespace {

using testutils::SimInterface;
using testutils::SimState;
using testutils::SimSwitch;

constexpr const char* kIfDescr = "1.3.6.1.2.1.2.2.1.2";

// The client under test, with a bound on each of its walks.
std::unique_ptr<SnmpClient> boundedClient(SnmpClientOptions options = {})
{
    return testutils::boundWalks(makeNetSnmpClient(options));
}

SimState threePorts()
{
    SimState state;
    state.interfaces = {
        {2, "Port two", 100000000, 1, 1, 1234, 99},
        {10, "", 1000000000, 1, 2, 0, 0},  // an empty ifDescr
        {11, "Port eleven", std::nullopt, 2, 2, 4294967295u, 5},
    };
    return state;
}

TEST(NetSnmpClient, GetsOneValueOrEmptyText)
{
    SimSwitch agent("127.0.3.1", threePorts());
    auto client = boundedClient();
    struct Case {
        const char* oid;
        const char* expected;
    };
    const Case cases[] = {
        {"1.3.6.1.2.1.2.2.1.2.2", "Port two"},
        {".1.3.6.1.2.1.2.2.1.2.2", "Port two"},
        {"1.3.6.1.2.1.2.2.1.5.10", "1000000000"},
        {"1.3.6.1.2.1.2.2.1.8.10", "2"},
        {"1.3.6.1.2.1.2.2.1.10.2", "1234"},
        {"1.3.6.1.2.1.2.2.1.10.11", "4294967295"},
        {"1.3.6.1.2.1.2.2.1.2.10", ""},   // exists, empty
        {"1.3.6.1.2.1.2.2.1.2.3", ""},    // no such interface
        {"1.3.6.1.2.1.2.2.1.5.11", ""},   // a row without ifSpeed
        {"1.3.6.1.2.1.2.2.1.2", ""},      // a column, not an instance
        {"not an oid", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        EXPECT_EQ(client->getValue("127.0.3.1", "public", c.oid), c.expected);
    }
}

TEST(NetSnmpClient, WalkGivesNonEmptyInstancesInTheAgentsOrder)
{
    SimSwitch agent("127.0.3.2", threePorts());
    auto client = boundedClient();
    // Interface 10 comes after 2 (agent order, not text order) and its empty
    // description is left out.
    EXPECT_EQ(client->walkLines("127.0.3.2", "public", kIfDescr),
              (std::vector<std::string>{"1.3.6.1.2.1.2.2.1.2.2=Port two", "1.3.6.1.2.1.2.2.1.2.11=Port eleven"}));
    EXPECT_EQ(client->walkLines("127.0.3.2", "public", "1.3.6.1.2.1.2.2.1.10"),
              (std::vector<std::string>{"1.3.6.1.2.1.2.2.1.10.2=1234", "1.3.6.1.2.1.2.2.1.10.10=0",
                                        "1.3.6.1.2.1.2.2.1.10.11=4294967295"}));
}

TEST(NetSnmpClient, WalkStaysInsideItsSubtree)
{
    SimState state;
    state.interfaces = {{1, "one", 10, 1, 1, 0, 0}, {10, "ten", 10, 1, 1, 0, 0}, {11, "eleven", 10, 1, 1, 0, 0}};
    SimSwitch agent("127.0.3.3", state);
    auto client = boundedClient();
    // ifDescr.10 and .11 begin with the text "...2.1" but lie outside ifDescr.1.
    EXPECT_EQ(client->walkLines("127.0.3.3", "public", "1.3.6.1.2.1.2.2.1.2.1"), std::vector<std::string>{});
    // The last column the agent serves: the walk ends at the end of its view.
    EXPECT_EQ(client->walkLines("127.0.3.3", "public", "1.3.6.1.2.1.2.2.1.16").size(), 3u);
    // Nothing under a subtree the agent does not have.
    EXPECT_EQ(client->walkLines("127.0.3.3", "public", "1.3.6.1.2.1.2.2.1.3"), std::vector<std::string>{});
}

TEST(NetSnmpClient, WalkSeesTheStateOfEachPoll)
{
    SimSwitch agent("127.0.3.4", threePorts());
    auto client = boundedClient();
    SimState changed = threePorts();
    changed.interfaces[0].inOctets = 5000;
    changed.interfaces.pop_back();
    agent.setState(changed);
    EXPECT_EQ(client->walkLines("127.0.3.4", "public", "1.3.6.1.2.1.2.2.1.10"),
              (std::vector<std::string>{"1.3.6.1.2.1.2.2.1.10.2=5000", "1.3.6.1.2.1.2.2.1.10.10=0"}));
}

TEST(NetSnmpClient, WrongCommunityGetsNothing)
{
    SimSwitch agent("127.0.3.5", threePorts());
    SnmpClientOptions options;
    options.timeoutMs = 500;
    auto client = boundedClient(options);
    EXPECT_EQ(client->getValue("127.0.3.5", "wrong", "1.3.6.1.2.1.2.2.1.2.2"), "");
    EXPECT_EQ(client->walkLines("127.0.3.5", "wrong", kIfDescr), std::vector<std::string>{});
    // The write community may read too; the read community cannot be guessed.
    EXPECT_EQ(client->getValue("127.0.3.5", "private", "1.3.6.1.2.1.2.2.1.2.2"), "Port two");
}

TEST(NetSnmpClient, SilentAgentGivesEmptyTextWithinItsTimeout)
{
    // Nothing listens on this address.
    auto client = boundedClient();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->getValue("127.0.0.250", "public", "1.3.6.1.2.1.1.1.0"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(7));

    SnmpClientOptions quick;
    quick.timeoutMs = 300;
    EXPECT_EQ(boundedClient(quick)->walkLines("127.0.0.250", "public", kIfDescr), std::vector<std::string>{});
}

// Records what the client tells it of each request, and ends the call at the
// first unanswered one when asked to.
class RecordingWatch final : public RequestWatch {
public:
    explicit RecordingWatch(bool endAtFirstSilence = false, std::size_t endAfter = 1000)
        : endAtFirstSilence_(endAtFirstSilence), endAfter_(endAfter)
    {
    }
    bool proceed(bool answered) override
    {
        seen += answered ? 'a' : '-';
        return (answered || !endAtFirstSilence_) && seen.size() < endAfter_;
    }
    std::string seen;

private:
    bool endAtFirstSilence_;
    std::size_t endAfter_;  // ends the call after this many requests
};

TEST(NetSnmpClient, WalkSendsAnUnansweredRequestAgainAFewTimes)
{
    SimState state;
    for (int i = 1; i <= 5; ++i)
        state.interfaces.push_back({i, "port " + std::to_string(i), 10, 1, 1, 0, 0});
    SimSwitch agent("127.0.3.8", state);
    testutils::UdpRelay relay("127.0.3.7", "127.0.3.8");
    SnmpClientOptions options;
    options.timeoutMs = 300;
    auto client = boundedClient(options);
    const std::vector<std::string> all = {"1.3.6.1.2.1.2.2.1.2.1=port 1", "1.3.6.1.2.1.2.2.1.2.2=port 2",
                                          "1.3.6.1.2.1.2.2.1.2.3=port 3", "1.3.6.1.2.1.2.2.1.2.4=port 4",
                                          "1.3.6.1.2.1.2.2.1.2.5=port 5"};
    // The answer that carries port 3's description is lost `drops` times.
    struct Case {
        int drops;
        bool endAtFirstSilence;
        std::size_t endAfter;  // requests after which the watch ends the walk
        std::size_t lines;     // lines the walk gives
        const char* seen;      // what the watch was told: a answered, - unanswered
    };
    const Case cases[] = {
        {0, false, 1000, 5, "aaaaaa"},
        {1, false, 1000, 5, "aa-aaaa"},
        {2, false, 1000, 5, "aa--aaaa"},
        {3, false, 1000, 2, "aa---"},  // a dead agent still ends the walk
        {1, true, 1000, 2, "aa-"},     // the watch ends it at the lost answer
        {0, false, 2, 1, "aa"},        // or after an answered request (a stop)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seen);
        relay.dropAnswers(testutils::berOidBytes("1.3.6.1.2.1.2.2.1.2.3"), c.drops);
        const int droppedBefore = relay.droppedAnswers();
        const int requestsBefore = relay.passedRequests();
        RecordingWatch watch(c.endAtFirstSilence, c.endAfter);
        const auto lines = client->walkLines("127.0.3.7", "public", kIfDescr, &watch);
        EXPECT_EQ(lines, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(c.lines)));
        EXPECT_EQ(watch.seen, c.seen);
        EXPECT_EQ(relay.droppedAnswers() - droppedBefore, c.endAtFirstSilence ? 1 : c.drops);
        EXPECT_EQ(relay.passedRequests() - requestsBefore, static_cast<int>(watch.seen.size()))
            << "nothing is sent after the watch ended the walk";
    }

    // A get is one request: a lost answer is not sent again.
    relay.dropAnswers(testutils::berOidBytes("1.3.6.1.2.1.2.2.1.2.4"), 1);
    RecordingWatch watch;
    EXPECT_EQ(client->getValue("127.0.3.7", "public", "1.3.6.1.2.1.2.2.1.2.4", &watch), "");
    EXPECT_EQ(watch.seen, "-");
    EXPECT_EQ(client->getValue("127.0.3.7", "public", "1.3.6.1.2.1.2.2.1.2.4", &watch), "port 4");
    EXPECT_EQ(watch.seen, "-a");
}

TEST(NetSnmpClient, ServesSeveralThreadsAtOnce)
{
    SimSwitch agent("127.0.3.6", threePorts());
    auto client = boundedClient();
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j) {
                if (client->getValue("127.0.3.6", "public", "1.3.6.1.2.1.2.2.1.2.2") == "Port two" &&
                    client->walkLines("127.0.3.6", "public", kIfDescr).size() == 2)
                    ++good;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 20);
}

}  // namespace
}  // namespace tarnwick::snmp
