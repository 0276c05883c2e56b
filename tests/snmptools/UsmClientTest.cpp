#include "NetSnmpLibrary.h"
#include "SimSwitch.h"
#include "SnmpClient.h"
#include "UdpRelay.h"
#include "UsmSession.h"
#include "UsmSettings.h"
#include "WalkBound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <time.h>

namespace tarnwick::snmp {
namespace {

using testutils::SimAgent;
using testutils::SimState;
using testutils::SimSwitch;
using testutils::SimUsmUser;

constexpr const char* kIfDescr = "1.3.6.1.2.1.2.2.1.2";

std::unique_ptr<SnmpClient> boundedClient(SnmpClientOptions options = {})
{
    return testutils::boundWalks(makeNetSnmpClient(options));
}

// A switch with a few ports, some with odd descriptions, and forwarding
// entries: enough for walks of several answers each.
SimState smallSwitch()
{
    SimState state;
    for (int i = 1; i <= 12; ++i) {
        std::string descr = "GigabitEthernet0/" + std::to_string(i);
        if (i == 3)
            descr = "";
        if (i == 4)
            descr = std::string("\xB0\xAA\x00\xFF port", 9);
        state.interfaces.push_back({i, descr, 1000000000, 1, i % 3 == 0 ? 2 : 1, 1000u * i, 77});
        state.bridgePorts.push_back({i, i});
    }
    for (int n = 0; n < 40; ++n) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:00:00:%02X:%02X:%02X", n, (n * 7) & 0xff, (n * 13) & 0xff);
        state.fdb.push_back({mac, 1 + n % 12});
    }
    return state;
}

// The users of the tests' switches: the levels, and the protocols, the
// library offers (privacy keys lengthened for AES-192/256 over SHA-1 and
// MD5).
std::vector<SimUsmUser> users()
{
    return {
        {"ops", SecurityLevel::authPriv, AuthProtocol::sha256, "auth pass 'one'", PrivProtocol::aes128, "priv\"pass1"},
        {"sha1", SecurityLevel::authNoPriv, AuthProtocol::sha1, "authpass2"},
        {"guest", SecurityLevel::noAuthNoPriv},
        {"wide", SecurityLevel::authPriv, AuthProtocol::sha1, "authpass4", PrivProtocol::aes256, "privpass4"},
        {"old", SecurityLevel::authPriv, AuthProtocol::md5, "authpass5", PrivProtocol::des, "privpass5"},
        {"long", SecurityLevel::authPriv, AuthProtocol::sha512, "authpass6", PrivProtocol::aes192, "privpass6"},
        {"admin", SecurityLevel::authPriv, AuthProtocol::sha384, "authpass7", PrivProtocol::aes128, "privpass7", true},
    };
}

// The processor time this thread has used.
std::chrono::nanoseconds threadCpuTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

SnmpSecurity as(const SimUsmUser& user)
{
    return SnmpSecurity(user.client());
}

// Records what the client tells it of each request: a answered, - not.
class RecordingWatch final : public RequestWatch {
public:
    bool proceed(bool answered) override
    {
        seen += answered ? 'a' : '-';
        return true;
    }
    std::string seen;
};

const char* const kTables[] = {
    "1.3.6.1.2.1.2.2.1.2",     // ifDescr
    "1.3.6.1.2.1.2.2.1.8",     // ifOperStatus
    "1.3.6.1.2.1.2.2.1.10",    // ifInOctets
    "1.3.6.1.2.1.17.1.4.1.2",  // dot1dBasePortIfIndex
    "1.3.6.1.2.1.17.4.3.1.1",  // dot1dTpFdbAddress
    "1.3.6.1.2.1.17.4.3.1.2",  // dot1dTpFdbPort
    "1.3.6.1.2.1.2.2.1",       // all of ifEntry
};

TEST(NetSnmpClientUsm, GetsAndWalksGiveTheSameLinesAsWithACommunity)
{
    SimSwitch agent("127.0.26.1", smallSwitch(), "public", "private", SimAgent{false, users()});
    SnmpClientOptions small;
    small.maxRepetitions = 7;  // several GetBulk answers a table
    auto client = boundedClient(small);
    std::vector<std::vector<std::string>> expected;
    for (const char* table : kTables)
        expected.push_back(client->walkLines("127.0.26.1", "public", table));
    ASSERT_EQ(expected[0].size(), 11u);  // one empty description left out
    ASSERT_EQ(expected[5].size(), 40u);
    ASSERT_GT(expected[6].size(), 60u);

    SnmpClientOptions plain = small;
    plain.maxRepetitions = 0;  // GetNext
    auto plainClient = boundedClient(plain);
    for (const SimUsmUser& user : users()) {
        SCOPED_TRACE(user.name);
        for (std::size_t t = 0; t < std::size(kTables); ++t) {
            EXPECT_EQ(client->walkLines("127.0.26.1", as(user), kTables[t]), expected[t]) << kTables[t];
            if (t == 0) {
                EXPECT_EQ(plainClient->walkLines("127.0.26.1", as(user), kTables[t]), expected[t]);
            }
        }
        EXPECT_EQ(client->getValue("127.0.26.1", as(user), "1.3.6.1.2.1.2.2.1.2.4"),
                  std::string("\xB0\xAA\x00\xFF port", 9));
        EXPECT_EQ(client->getValue("127.0.26.1", as(user), "1.3.6.1.2.1.2.2.1.10.12"), "12000");
        EXPECT_EQ(client->getValue("127.0.26.1", as(user), "1.3.6.1.2.1.2.2.1.2.99"), "");
    }
}

TEST(NetSnmpClientUsm, EngineIdIsLearnedOnceAndAgainWhenTheSwitchIsReplaced)
{
    const auto user = users()[0];
    auto client = boundedClient();
    std::optional<SimSwitch> agent;
    agent.emplace("127.0.26.2", smallSwitch(), "public", "private", SimAgent{false, {user}, true});
    RecordingWatch first;
    const int before = agent->requestsSeen();
    EXPECT_EQ(client->getValue("127.0.26.2", as(user), "1.3.6.1.2.1.2.2.1.2.1", &first), "GigabitEthernet0/1");
    EXPECT_EQ(first.seen, "aa");  // the discovery, then the get
    RecordingWatch known;
    EXPECT_EQ(client->walkLines("127.0.26.2", as(user), kIfDescr, &known).size(), 11u);
    EXPECT_EQ(known.seen, "a");
    EXPECT_EQ(agent->requestsSeen() - before, 3);

    // Another agent at the same address, with an engine ID of its own: it
    // does not know the one remembered, and is found again.
    agent.reset();
    agent.emplace("127.0.26.2", smallSwitch(), "public", "private", SimAgent{false, {user}, true});
    RecordingWatch replaced;
    EXPECT_EQ(client->getValue("127.0.26.2", as(user), "1.3.6.1.2.1.2.2.1.2.2", &replaced), "GigabitEthernet0/2");
    EXPECT_EQ(replaced.seen, "aaa");  // refused for the old engine ID, the discovery, the get
    RecordingWatch again;
    EXPECT_EQ(client->getValue("127.0.26.2", as(user), "1.3.6.1.2.1.2.2.1.2.2", &again), "GigabitEthernet0/2");
    EXPECT_EQ(again.seen, "a");
}

// What the refusal of one call was: its failure and text, and what the
// watch was told.
struct Refusal {
    std::optional<UsmFailure> failure;
    std::string text;
    std::string seen;
};

template <typename Call>
Refusal refusalOf(Call call)
{
    Refusal refusal;
    RecordingWatch watch;
    try {
        call(&watch);
    } catch (const SnmpSecurityError& e) {
        refusal.failure = e.failure();
        refusal.text = e.what();
    }
    refusal.seen = watch.seen;
    return refusal;
}

TEST(NetSnmpClientUsm, RefusalsSayWhichAndNameTheUserOnly)
{
    const auto all = users();
    SimSwitch agent("127.0.26.3", smallSwitch(), "public", "private", SimAgent{false, all, true});
    SimSwitch late("127.0.26.4", smallSwitch(), "public", "private", SimAgent{false, all, true, true});
    SnmpClientOptions options;
    options.timeoutMs = 400;

    UsmUser wrongAuth = all[0].client();
    wrongAuth.authPassphrase = "not the one";
    UsmUser wrongPriv = all[0].client();
    wrongPriv.privPassphrase = "not the one either";
    UsmUser unknown = all[0].client();
    unknown.name = "stranger";
    UsmUser tooHigh = all[1].client();  // known at authNoPriv only
    tooHigh.level = SecurityLevel::authPriv;
    tooHigh.privPassphrase = "whatever1";
    struct Case {
        const char* title;
        const char* host;
        UsmUser user;
        UsmFailure failure;
        const char* text;
        const char* seen;  // what a get of a fresh client sends: the discovery, then the get (and what it took)
        const char* walkSeen = nullptr;  // a walk's after it, where not the same
    };
    const Case cases[] = {
        {"unknown user", "127.0.26.3", unknown, UsmFailure::unknownUser,
         "SNMPv3 user \"stranger\": unknown to the switch", "aa"},
        {"wrong authentication passphrase", "127.0.26.3", wrongAuth, UsmFailure::wrongAuthPassphrase,
         "SNMPv3 user \"ops\": wrong authentication passphrase", "aa"},
        // Dropped by the agent without a report: the same user at authNoPriv
        // is answered after the first silence, and the request still goes
        // unanswered through its re-sends.
        {"wrong privacy passphrase", "127.0.26.3", wrongPriv, UsmFailure::wrongPrivPassphrase,
         "SNMPv3 user \"ops\": wrong privacy passphrase", "a-a--"},
        {"level above the user's", "127.0.26.3", tooHigh, UsmFailure::unsupportedLevel,
         "SNMPv3 user \"sha1\": security level authPriv not supported by the switch for this user", "aa"},
        // Refused again after the one re-send the library makes with the
        // agent's time, and again once the engine's time was dropped.
        {"out of the time window", "127.0.26.4", all[0].client(), UsmFailure::notInTimeWindow,
         "SNMPv3 user \"ops\": not in the switch's time window (its clock or boot count disagrees)", "aaaaa",
         // The library knows the agent's time from the get: no re-send of
         // its own the first time.
         "aaaa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        auto client = boundedClient(options);
        const Refusal get = refusalOf([&](RequestWatch* watch) {
            client->getValue(c.host, SnmpSecurity(c.user), "1.3.6.1.2.1.2.2.1.2.1", watch);
        });
        EXPECT_EQ(get.failure, c.failure);
        EXPECT_EQ(get.text, c.text);
        EXPECT_EQ(get.seen, c.seen);
        auto walkClient = boundedClient(options);  // discovers as the get's did
        const Refusal walk = refusalOf(
            [&](RequestWatch* watch) { walkClient->walkLines(c.host, SnmpSecurity(c.user), kIfDescr, watch); });
        EXPECT_EQ(walk.failure, c.failure);
        EXPECT_EQ(walk.text, c.text);
        EXPECT_EQ(walk.seen, c.walkSeen != nullptr ? c.walkSeen : c.seen);
    }
    // The right users still get through, and without authentication there is
    // no time window.
    auto client = boundedClient(options);
    EXPECT_EQ(client->getValue("127.0.26.3", as(all[0]), "1.3.6.1.2.1.2.2.1.2.1"), "GigabitEthernet0/1");
    EXPECT_EQ(client->getValue("127.0.26.4", as(all[2]), "1.3.6.1.2.1.2.2.1.2.1"), "GigabitEthernet0/1");
}

TEST(NetSnmpClientUsm, SilentSwitchEndsAsWithACommunityAndIsFoundAgainOnceItAnswers)
{
    const auto user = users()[0];
    SimSwitch agent("127.0.26.6", smallSwitch(), "public", "private", SimAgent{false, {user}, true});
    testutils::UdpRelay relay("127.0.26.5", "127.0.26.6");
    SnmpClientOptions options;
    options.timeoutMs = 300;
    auto client = boundedClient(options);

    // Nothing at all at an address: like a silent switch spoken to with a
    // community. The waits for its answers burn no processor time.
    RecordingWatch nobody;
    const auto cpuBefore = threadCpuTime();
    EXPECT_EQ(client->walkLines("127.0.0.250", as(user), kIfDescr, &nobody), std::vector<std::string>{});
    EXPECT_LT(threadCpuTime() - cpuBefore, std::chrono::milliseconds(150)) << "over three waits of 300 ms";
    EXPECT_EQ(nobody.seen, "---");
    RecordingWatch nobodyGet;
    EXPECT_EQ(client->getValue("127.0.0.250", as(user), "1.3.6.1.2.1.2.2.1.2.1", &nobodyGet), "");
    EXPECT_EQ(nobodyGet.seen, "---");

    // A switch whose engine ID is known falls silent, then answers again.
    EXPECT_EQ(client->walkLines("127.0.26.5", as(user), kIfDescr).size(), 11u);
    relay.dropAllAnswers(true);
    RecordingWatch silent;
    EXPECT_EQ(client->walkLines("127.0.26.5", as(user), kIfDescr, &silent), std::vector<std::string>{});
    EXPECT_EQ(silent.seen, "---");
    RecordingWatch stillSilent;
    EXPECT_EQ(client->getValue("127.0.26.5", as(user), "1.3.6.1.2.1.2.2.1.2.1", &stillSilent), "");
    EXPECT_EQ(stillSilent.seen, "---");  // the discovery, unanswered, sent again
    relay.dropAllAnswers(false);
    RecordingWatch back;
    EXPECT_EQ(client->walkLines("127.0.26.5", as(user), kIfDescr, &back).size(), 11u);
    EXPECT_EQ(back.seen, "aa");
}

// A lost answer, anywhere in a call, is sent again: never a refusal, and the
// call gives what it gives on a clean network.
TEST(NetSnmpClientUsm, LostAnswerIsSentAgainAndIsNoRefusal)
{
    const auto all = users();
    SimSwitch agent("127.0.26.41", smallSwitch(), "public", "private", SimAgent{false, all, true});
    testutils::UdpRelay relay("127.0.26.40", "127.0.26.41");
    SnmpClientOptions options;
    options.timeoutMs = 300;
    options.maxRepetitions = 4;  // several answers a walk
    enum class Call { walk, get };
    enum class Lost { first, second, last };
    struct Case {
        Call call;
        const SimUsmUser& user;
        Lost lost;
    };
    std::vector<Case> cases;
    for (Call call : {Call::walk, Call::get})
        for (const SimUsmUser* user : {&all[0], &all[1]})  // authPriv, authNoPriv
            for (Lost lost : {Lost::first, Lost::second, Lost::last})
                cases.push_back({call, *user, lost});
    const auto run = [&](const Case& c, RequestWatch* watch) {
        auto client = boundedClient(options);  // a fresh one: the discovery is the first answer
        if (c.call == Call::walk)
            return client->walkLines("127.0.26.40", as(c.user), kIfDescr, watch);
        return std::vector<std::string>{client->getValue("127.0.26.40", as(c.user), "1.3.6.1.2.1.2.2.1.2.5", watch)};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call == Call::walk ? "walk" : "get") + " as " + c.user.name + ", lost answer " +
                     std::to_string(static_cast<int>(c.lost) + 1) + " (first, second, last)");
        const int before = relay.answersSeen();
        const auto clean = run(c, nullptr);
        const int answers = relay.answersSeen() - before;
        ASSERT_EQ(clean.size(), c.call == Call::walk ? 11u : 1u);
        // The discovery, then four GetBulk answers (the last leaves the
        // subtree) or the get's.
        ASSERT_EQ(answers, c.call == Call::walk ? 5 : 2);
        const int lostNumber = c.lost == Lost::first ? 1 : c.lost == Lost::second ? 2 : answers;
        relay.dropAnswerNumbers({lostNumber});
        const int droppedBefore = relay.droppedAnswers();
        RecordingWatch watch;
        try {
            EXPECT_EQ(run(c, &watch), clean);
        } catch (const SnmpSecurityError& e) {
            ADD_FAILURE() << "refused for a lost answer: " << e.what() << " (requests " << watch.seen << ")";
        }
        EXPECT_EQ(relay.droppedAnswers() - droppedBefore, 1);
        EXPECT_NE(watch.seen.find('-'), std::string::npos) << watch.seen;
        EXPECT_EQ(watch.seen.back(), 'a');
        relay.dropAnswerNumbers({});
    }
}

// The library keeps each engine's boot count and time for the process: an
// agent whose count went down under the same engine ID is read all the same.
TEST(NetSnmpClientUsm, BootCountGoneDownOrEngineIdSharedIsReadAgain)
{
    const auto user = users()[0];
    const std::string engineId = "0x80001f88807477746573743335";
    auto client = boundedClient();
    const auto agentWith = [&](const std::string& address, long boots) {
        SimAgent agent{false, {user}, true};
        agent.engineBoots = boots;
        agent.engineId = engineId;
        return std::make_unique<SimSwitch>(address, smallSwitch(), "public", "private", agent);
    };
    const auto read = [&](const std::string& address) {
        try {
            return client->getValue(address, as(user), "1.3.6.1.2.1.2.2.1.2.2");
        } catch (const SnmpSecurityError& e) {
            return std::string(e.what());
        }
    };

    // Two switches sharing one engine ID, each with its own count, read in
    // turns.
    auto first = agentWith("127.0.26.42", 40);
    auto second = agentWith("127.0.26.43", 70);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(read("127.0.26.42"), "GigabitEthernet0/2");
        EXPECT_EQ(read("127.0.26.43"), "GigabitEthernet0/2");
    }

    // One restarted with its stored boot count reset (or replaced by a unit
    // with a cloned configuration).
    second.reset();
    second = agentWith("127.0.26.43", 2);
    EXPECT_EQ(read("127.0.26.43"), "GigabitEthernet0/2");
    EXPECT_EQ(client->walkLines("127.0.26.43", as(user), kIfDescr).size(), 11u);
}

// The settings of a user keep its keys, never its passphrases, under a
// digest that gives none back; the library's entries made of the keys go,
// wiped, with the settings.
TEST(NetSnmpClientUsm, KeysAreHeldWhileTheSettingsLiveAndPassphrasesNever)
{
    const auto user = users()[0];
    SimSwitch agent("127.0.26.44", smallSwitch(), "public", "private", SimAgent{false, {user}, true});
    const UsmUser asked = user.client();
    UsmUser otherPriv = asked;
    otherPriv.privPassphrase = "another-one";
    const std::string digest = UsmSettings::fingerprint(asked);
    EXPECT_EQ(UsmSettings::fingerprint(asked), digest);
    EXPECT_NE(UsmSettings::fingerprint(otherPriv), digest);
    for (const std::string& passphrase : {asked.authPassphrase, asked.privPassphrase})
        EXPECT_EQ(digest.find(passphrase), std::string::npos);

    std::shared_ptr<const UsmSettings> settings;
    {
        std::lock_guard lock(NetSnmpLibraryMutex());
        PrepareNetSnmpLibrary();
        settings = std::make_shared<const UsmSettings>(asked);
    }
    EXPECT_EQ(settings->user().authPassphrase, "");
    EXPECT_EQ(settings->user().privPassphrase, "");
    EXPECT_EQ(settings->user().name, "ops");
    EngineMemory engines;
    {
        UsmCall call("127.0.26.44", "udp:127.0.26.44:161", settings, engines, 1000, 0, nullptr);
        PduPtr response;
        const auto ask = [] {
            static const oid kIfDescr1[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 1};
            std::lock_guard lock(NetSnmpLibraryMutex());
            netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
            snmp_add_null_var(pdu, kIfDescr1, std::size(kIfDescr1));
            return pdu;
        };
        ASSERT_EQ(call.ask(ask, response, true), UsmCall::Step::answered);
        ASSERT_TRUE(response);
    }
    const auto engine = engines.engineOf("127.0.26.44");
    ASSERT_TRUE(engine);
    const auto entryThere = [&] {
        std::lock_guard lock(NetSnmpLibraryMutex());
        return usm_get_user(engine->data(), engine->size(), "ops") != nullptr;
    };
    EXPECT_TRUE(entryThere());  // while the settings live, for the next call
    settings.reset();
    EXPECT_FALSE(entryThere());
}

TEST(NetSnmpClientUsm, SwitchesAreWalkedSideBySide)
{
    const auto all = users();
    constexpr int kSwitches = 4;
    std::vector<std::unique_ptr<SimSwitch>> agents;
    for (int i = 0; i < kSwitches; ++i)
        agents.push_back(std::make_unique<SimSwitch>("127.0.26." + std::to_string(10 + i), smallSwitch(), "public",
                                                     "private", SimAgent{false, all, true}));
    SimSwitch slow("127.0.26.20", smallSwitch(), "public", "private", SimAgent{false, all, true});
    auto client = boundedClient();
    const auto expected = boundedClient()->walkLines("127.0.26.10", as(all[0]), "1.3.6.1.2.1.2.2.1");
    ASSERT_GT(expected.size(), 60u);

    // A walk waiting for the answer of a slow switch (whose engine ID is
    // known: one request) holds no other switch's walk up, discovery and all.
    ASSERT_EQ(client->walkLines("127.0.26.20", as(all[0]), kIfDescr).size(), 11u);
    SimState slowState = smallSwitch();
    slowState.answerDelayMs = 1500;
    slow.setState(slowState);
    const int seenBefore = slow.requestsSeen();
    std::atomic<bool> slowDone{false};
    std::thread slowWalk([&] {
        EXPECT_EQ(client->walkLines("127.0.26.20", as(all[0]), kIfDescr).size(), 11u);
        slowDone = true;
    });
    for (int i = 0; i < 200 && slow.requestsSeen() == seenBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(slow.requestsSeen(), seenBefore);
    EXPECT_EQ(client->walkLines("127.0.26.11", as(all[3]), kIfDescr).size(), 11u);
    EXPECT_EQ(client->getValue("127.0.26.12", as(all[4]), "1.3.6.1.2.1.2.2.1.2.1"), "GigabitEthernet0/1");
    EXPECT_FALSE(slowDone.load()) << "the other switches' calls waited for the slow one";
    slowWalk.join();

    // Sixteen threads, every user on every switch, and a wrong passphrase of
    // one of them tried beside its right one on the same switch.
    UsmUser wrong = all[0].client();
    wrong.authPassphrase = "not the one";
    std::atomic<int> good{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            const std::string host = "127.0.26." + std::to_string(10 + t % kSwitches);
            for (int round = 0; round < 3; ++round) {
                if (t % 8 == 7) {
                    try {
                        client->walkLines(host, SnmpSecurity(wrong), kIfDescr);
                    } catch (const SnmpSecurityError& e) {
                        if (e.failure() == UsmFailure::wrongAuthPassphrase)
                            ++refused;
                    }
                    continue;
                }
                // The wrong passphrase's switch is walked with the right one too.
                const auto& user = t % kSwitches == 3 ? all[0] : all[static_cast<std::size_t>(t + round) % all.size()];
                if (client->walkLines(host, as(user), "1.3.6.1.2.1.2.2.1") == expected)
                    ++good;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good.load(), 14 * 3);
    EXPECT_EQ(refused.load(), 2 * 3);
}

}  // namespace
}  // namespace tarnwick::snmp
