#include "SimSwitch.h"
#include "SnmpClient.h"
#include "UdpRelay.h"
#include "WalkBound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <utility>
#include <optional>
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
    const std::vector<std::string> all = {"1.3.6.1.2.1.2.2.1.2.1=port 1", "1.3.6.1.2.1.2.2.1.2.2=port 2",
                                          "1.3.6.1.2.1.2.2.1.2.3=port 3", "1.3.6.1.2.1.2.2.1.2.4=port 4",
                                          "1.3.6.1.2.1.2.2.1.2.5=port 5"};
    // The answer that carries port 3's description is lost `drops` times.
    // GetNext asks for one instance a request; GetBulk here for two (ports
    // 1-2, 3-4, then 5 and the first instance past the column).
    struct Way {
        const char* name;
        int maxRepetitions;
    };
    struct Case {
        int drops;
        bool endAtFirstSilence;
        std::size_t endAfter;  // requests after which the watch ends the walk
        std::size_t lines[2];  // lines the walk gives (GetNext, GetBulk)
        const char* seen[2];   // what the watch was told: a answered, - unanswered
    };
    const Way ways[] = {{"GetNext", 0}, {"GetBulk", 2}};
    const Case cases[] = {
        {0, false, 1000, {5, 5}, {"aaaaaa", "aaa"}},
        {1, false, 1000, {5, 5}, {"aa-aaaa", "a-aa"}},
        {2, false, 1000, {5, 5}, {"aa--aaaa", "a--aa"}},
        {3, false, 1000, {2, 2}, {"aa---", "a---"}},  // a dead agent still ends the walk
        {1, true, 1000, {2, 2}, {"aa-", "a-"}},       // the watch ends it at the lost answer
        {0, false, 2, {1, 2}, {"aa", "aa"}},          // or after an answered request (a stop)
    };
    for (std::size_t w = 0; w < 2; ++w) {
        SCOPED_TRACE(ways[w].name);
        SnmpClientOptions options;
        options.timeoutMs = 300;
        options.maxRepetitions = ways[w].maxRepetitions;
        auto client = boundedClient(options);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.seen[w]);
            relay.dropAnswers(testutils::berOidBytes("1.3.6.1.2.1.2.2.1.2.3"), c.drops);
            const int droppedBefore = relay.droppedAnswers();
            const int requestsBefore = relay.passedRequests();
            RecordingWatch watch(c.endAtFirstSilence, c.endAfter);
            const auto lines = client->walkLines("127.0.3.7", "public", kIfDescr, &watch);
            EXPECT_EQ(lines, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(c.lines[w])));
            EXPECT_EQ(watch.seen, c.seen[w]);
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
}

// A switch with the tables the poll walks, large and odd: 48 ports (one
// with an empty description, one with bytes that are no text, one without
// ifSpeed, counters at their top), 200 forwarding entries and a malformed
// one, per-VLAN entries with and without a status.
SimState oddSwitch()
{
    SimState state;
    for (int i = 1; i <= 48; ++i) {
        std::string descr = "GigabitEthernet0/" + std::to_string(i);
        if (i == 3)
            descr = "";
        if (i == 4)
            descr = std::string("\xB0\xAA\x00\xFF port", 9);
        std::optional<std::uint64_t> speed = i == 5 ? std::nullopt : std::optional<std::uint64_t>(1000000000);
        state.interfaces.push_back({i, descr, speed, i % 7 == 0 ? 2 : 1, i % 3 == 0 ? 2 : 1,
                                    i == 6 ? 4294967295u : 1000u * i, 77});
        state.bridgePorts.push_back({i, i});
    }
    state.interfaces.push_back({1000, "uplink", std::uint64_t{10000000000}, 1, 1, 0, 0});
    for (int n = 0; n < 200; ++n) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "%02X:00:00:%02X:%02X:%02X", n % 3 == 0 ? 0xff : 0x02, n, (n * 7) & 0xff,
                      (n * 13) & 0xff);
        state.fdb.push_back({mac, 1 + n % 48});
        if (n % 4 == 0)
            state.vlanFdb.push_back({n % 8 == 0 ? 10 : 4094, mac, 1 + n % 48, n % 8 == 0 ? std::optional<int>(3)
                                                                                       : std::nullopt});
    }
    state.fdb.push_back({"00:1A:2B:3C:4D:5E", 7, "400.1.2"});
    state.bridgeAddress = "02:00:00:00:AA:01";
    return state;
}

// Every table the poll walks, and whole subtrees around them.
const char* const kPollTables[] = {
    "1.3.6.1.2.1.2.2.1.2",          // ifDescr
    "1.3.6.1.2.1.2.2.1.5",          // ifSpeed
    "1.3.6.1.2.1.2.2.1.7",          // ifAdminStatus
    "1.3.6.1.2.1.2.2.1.8",          // ifOperStatus
    "1.3.6.1.2.1.17.1.4.1.2",       // dot1dBasePortIfIndex
    "1.3.6.1.2.1.17.4.3.1.1",       // dot1dTpFdbAddress
    "1.3.6.1.2.1.17.4.3.1.2",       // dot1dTpFdbPort
    "1.3.6.1.2.1.17.7.1.2.2.1.2",   // dot1qTpFdbPort
    "1.3.6.1.2.1.17.7.1.2.2.1.3",   // dot1qTpFdbStatus
    "1.3.6.1.2.1.2.2.1",            // all of ifEntry
    "1.3.6.1.2.1.17.4.3.1",         // all of dot1dTpFdbEntry
};

TEST(NetSnmpClient, GetBulkAndGetNextWalksGiveTheSameLines)
{
    SimSwitch agent("127.0.3.41", oddSwitch());
    testutils::UdpRelay relay("127.0.3.40", "127.0.3.41");
    auto walkAll = [&](int maxRepetitions, std::vector<int>& requests) {
        SnmpClientOptions options;
        options.maxRepetitions = maxRepetitions;
        options.timeoutMs = 2000;
        auto client = testutils::boundWalks(makeNetSnmpClient(options));
        std::vector<std::vector<std::string>> tables;
        for (const char* table : kPollTables) {
            const int before = relay.passedRequests();
            tables.push_back(client->walkLines("127.0.3.40", "public", table));
            requests.push_back(relay.passedRequests() - before);
        }
        return tables;
    };
    std::vector<int> plainRequests;
    const auto plain = walkAll(0, plainRequests);
    ASSERT_EQ(plain[0].size(), 48u);  // 49 ports, one with an empty description
    EXPECT_EQ(plain[0][2], std::string("1.3.6.1.2.1.2.2.1.2.4=\xB0\xAA\x00\xFF port", 31));
    EXPECT_EQ(plain[1].size(), 48u);  // one port without ifSpeed
    ASSERT_EQ(plain[6].size(), 201u);
    EXPECT_EQ(plain[6].back(), "1.3.6.1.2.1.17.4.3.1.2.400.1.2=7");
    EXPECT_EQ(plain[7].size(), 50u);
    EXPECT_EQ(plain[8].size(), 25u);
    for (std::size_t t = 0; t < plain.size(); ++t)
        EXPECT_EQ(plainRequests[t], static_cast<int>(plain[t].size()) + 1 + (t == 0 || t == 9 ? 1 : 0))
            << kPollTables[t] << ": one GetNext an instance (the empty description too) and the one past the table";

    // The same lines, bit for bit, however many instances a GetBulk asks for
    // (60 makes the agent cut answers short to fit its message size).
    for (int maxRepetitions : {1, 7, 25, 60}) {
        SCOPED_TRACE("max-repetitions " + std::to_string(maxRepetitions));
        std::vector<int> bulkRequests;
        const auto bulk = walkAll(maxRepetitions, bulkRequests);
        for (std::size_t t = 0; t < plain.size(); ++t)
            EXPECT_EQ(bulk[t], plain[t]) << kPollTables[t];
        if (maxRepetitions == 25) {
            // 201 forwarding entries: eight full answers and the one that leaves the table.
            EXPECT_EQ(bulkRequests[6], 9);
            int poll = 0, pollPlain = 0;
            for (std::size_t t = 0; t < 9; ++t) {
                poll += bulkRequests[t];
                pollPlain += plainRequests[t];
            }
            EXPECT_LE(poll * 10, pollPlain) << poll << " GetBulk requests against " << pollPlain << " GetNext";
        }
    }
}

// Tells which SNMP version each request that passes the relay speaks.
// The SNMP versions of the requests that pass a relay, one digit a request
// ("1" or "2"), since the last look.
class RequestVersions {
public:
    explicit RequestVersions(testutils::UdpRelay& relay)
    {
        relay.onRequest([this](const std::string& packet) {
            std::lock_guard lock(mutex_);
            seen_ += testutils::isSnmpVersion1(packet) ? '1' : '2';
        });
    }
    std::string sinceLastLook()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, std::string());
    }

private:
    std::mutex mutex_;
    std::string seen_;
};

TEST(NetSnmpClient, AgentOfVersion1OnlyIsWalkedWithGetNextAndOfferedGetBulkAgainLater)
{
    SimState state;
    for (int i = 1; i <= 3; ++i)
        state.interfaces.push_back({i, "port " + std::to_string(i), 10, 1, 1, 0, 0});
    SimSwitch agent("127.0.3.43", state, "public", "private", testutils::SimAgent{true});
    testutils::UdpRelay relay("127.0.3.42", "127.0.3.43");
    RequestVersions requests(relay);
    auto versions = [&] { return requests.sinceLastLook(); };
    SnmpClientOptions options;
    options.timeoutMs = 300;
    options.bulkRetryMs = 1500;
    auto client = boundedClient(options);
    const std::vector<std::string> all = {"1.3.6.1.2.1.2.2.1.2.1=port 1", "1.3.6.1.2.1.2.2.1.2.2=port 2",
                                          "1.3.6.1.2.1.2.2.1.2.3=port 3"};

    // The first walk asks in version 2c, gets no answer, asks again in
    // version 1 and walks on with it.
    RecordingWatch watch;
    EXPECT_EQ(client->walkLines("127.0.3.42", "public", kIfDescr, &watch), all);
    EXPECT_EQ(watch.seen, "-aaaa");
    EXPECT_EQ(versions(), "21111");
    // Remembered: the next walks and the gets speak version 1 only.
    const auto remembered = std::chrono::steady_clock::now();
    EXPECT_EQ(client->walkLines("127.0.3.42", "public", kIfDescr), all);
    EXPECT_EQ(client->getValue("127.0.3.42", "public", "1.3.6.1.2.1.2.2.1.2.2"), "port 2");
    EXPECT_EQ(versions(), "11111");
    // Once the interval is over, the walk offers version 2c again.
    std::this_thread::sleep_until(remembered + std::chrono::milliseconds(1600));
    EXPECT_EQ(client->walkLines("127.0.3.42", "public", kIfDescr), all);
    EXPECT_EQ(versions(), "21111");
    EXPECT_EQ(client->walkLines("127.0.3.42", "public", kIfDescr), all);
    EXPECT_EQ(versions(), "1111");
}

// An agent that answers a GetBulk with an error status (genErr) is walked on
// with GetNext from the same instance, and stays so: the walk's other
// requests and the next walk's are version 1 GetNext.
TEST(NetSnmpClient, GetBulkAnsweredWithAnErrorIsWalkedOnWithGetNext)
{
    SimState state;
    for (int i = 1; i <= 4; ++i)
        state.interfaces.push_back({i, "port " + std::to_string(i), 10, 1, 1, 0, 0});
    SimSwitch agent("127.0.3.49", state);
    testutils::UdpRelay relay("127.0.3.48", "127.0.3.49");
    RequestVersions requests(relay);
    auto versions = [&] { return requests.sinceLastLook(); };
    std::vector<std::string> all;
    for (int i = 1; i <= 4; ++i)
        all.push_back("1.3.6.1.2.1.2.2.1.2." + std::to_string(i) + "=port " + std::to_string(i));
    SnmpClientOptions options;
    options.timeoutMs = 1000;
    options.maxRepetitions = 2;
    for (bool tookBulkBefore : {false, true}) {
        SCOPED_TRACE(tookBulkBefore ? "an agent known to take GetBulk" : "an agent met for the first time");
        auto client = boundedClient(options);
        if (tookBulkBefore) {
            ASSERT_EQ(client->walkLines("127.0.3.48", "public", kIfDescr), all);
            ASSERT_EQ(versions(), "222");  // two answers of two, and the one past the table
        }
        relay.answerBulkWithError(5);  // genErr
        const int bulkBefore = relay.bulkRequests();
        RecordingWatch watch;
        EXPECT_EQ(client->walkLines("127.0.3.48", "public", kIfDescr, &watch), all);
        EXPECT_EQ(relay.bulkRequests() - bulkBefore, 1);
        EXPECT_EQ(versions(), "211111");  // GetNext from the first instance: four, and the one past the table
        EXPECT_EQ(watch.seen, "aaaaaa");
        // The next walk, the agent taking GetBulk again or not, asks with GetNext.
        relay.answerBulkWithError(0);
        EXPECT_EQ(client->walkLines("127.0.3.48", "public", kIfDescr), all);
        EXPECT_EQ(versions(), "11111");
    }
}

TEST(NetSnmpClient, FrozenAgentEndsTheWalkAsBeforeAndIsWalkedAgainOnceItThaws)
{
    SimState state;
    for (int i = 1; i <= 5; ++i)
        state.interfaces.push_back({i, "port " + std::to_string(i), 10, 1, 1, 0, 0});
    SimSwitch agent("127.0.3.45", state);
    testutils::UdpRelay relay("127.0.3.44", "127.0.3.45");
    for (int maxRepetitions : {0, 25}) {
        SCOPED_TRACE(maxRepetitions == 0 ? "GetNext" : "GetBulk");
        SnmpClientOptions options;
        options.timeoutMs = 300;
        options.maxRepetitions = maxRepetitions;
        auto client = boundedClient(options);
        EXPECT_EQ(client->walkLines("127.0.3.44", "public", kIfDescr).size(), 5u);

        const pid_t snmpd = agent.agentPid();
        ASSERT_GT(snmpd, 0);
        ASSERT_EQ(::kill(snmpd, SIGSTOP), 0);
        RecordingWatch watch;
        const int before = relay.passedRequests();
        EXPECT_EQ(client->walkLines("127.0.3.44", "public", kIfDescr, &watch), std::vector<std::string>{});
        ::kill(snmpd, SIGCONT);
        EXPECT_EQ(watch.seen, "---");
        EXPECT_EQ(relay.passedRequests() - before, 3);
        // The answers it owed arrive late, to sessions long closed.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        watch.seen.clear();
        EXPECT_EQ(client->walkLines("127.0.3.44", "public", kIfDescr, &watch).size(), 5u);
        EXPECT_EQ(watch.seen, maxRepetitions == 0 ? "aaaaaa" : "a");
    }
}

TEST(NetSnmpClient, AWalkWaitingForASlowAgentHoldsNoOtherWalkUp)
{
    SimState slowState = threePorts();
    slowState.answerDelayMs = 1500;
    SimSwitch slow("127.0.3.46", slowState);
    SimSwitch quick("127.0.3.47", threePorts());
    auto client = boundedClient();
    const int before = slow.requestsSeen();
    std::atomic<bool> slowDone{false};
    std::thread slowWalk([&] {
        EXPECT_EQ(client->walkLines("127.0.3.46", "public", kIfDescr).size(), 2u);
        slowDone = true;
    });
    // Once the slow walk's request is held at its switch, another walk and a
    // get to another switch end while it still waits.
    for (int i = 0; i < 200 && slow.requestsSeen() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(slow.requestsSeen(), before);
    EXPECT_EQ(client->walkLines("127.0.3.47", "public", kIfDescr).size(), 2u);
    EXPECT_EQ(client->getValue("127.0.3.47", "public", "1.3.6.1.2.1.2.2.1.2.2"), "Port two");
    EXPECT_FALSE(slowDone.load()) << "the other switch's calls waited for the slow walk";
    slowWalk.join();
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
