// The tick polls switches side by side: a slow or silent switch holds up no
// other, the rows are those of a poll one switch after another, the writes
// of the switches polled at once and the console's never fail each other,
// and a stop ends the tick at once.
#include "HookedClient.h"
#include "SimSwitch.h"
#include "TickFixture.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <thread>

namespace tarnwick::service::testing {
namespace {

using namespace std::chrono_literals;
using testutils::SimFdbEntry;
using testutils::SimInterface;
using testutils::SimState;
using testutils::SimSwitch;

constexpr const char* kFdbPort = "1.3.6.1.2.1.17.4.3.1.2";

// A start setting of the environment, set for one test and put back after.
class EnvironmentSetting {
public:
    EnvironmentSetting(const char* name, const char* value) : name_(name)
    {
        if (const char* before = std::getenv(name))
            before_ = before;
        ::setenv(name, value, 1);
    }
    ~EnvironmentSetting()
    {
        if (before_)
            ::setenv(name_.c_str(), before_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

private:
    std::string name_;
    std::optional<std::string> before_;
};

// The bound on switches polled at once, set for one test and put back after.
class PollParallelSetting : public EnvironmentSetting {
public:
    explicit PollParallelSetting(const char* value) : EnvironmentSetting(kPollParallelVariable, value) {}
};

// A switch of `ports` interfaces (11, 12, ... behind bridge ports 1, 2, ...)
// with `macs` devices spread over them, every MAC and counter its own (seed).
SimState switchOf(int seed, int ports, int macs)
{
    SimState state;
    for (int p = 1; p <= ports; ++p) {
        const std::uint64_t in = 1000u * static_cast<std::uint64_t>(seed) + 10u * static_cast<std::uint64_t>(p);
        state.interfaces.push_back(
            SimInterface{10 + p, "ge" + std::to_string(p), p % 2 ? 1000000000u : 100000000u, 1, p % 3 ? 1 : 2, in,
                         in + 5});
        state.bridgePorts.push_back({p, 10 + p});
    }
    for (int m = 0; m < macs; ++m) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:%02X:%02X:%02X", seed & 0xFF, m / 256, m % 256);
        state.fdb.push_back(SimFdbEntry{mac, 1 + m % ports});
    }
    char bridge[18];
    std::snprintf(bridge, sizeof bridge, "0A:00:00:00:00:%02X", seed & 0xFF);
    state.bridgeAddress = bridge;
    return state;
}

// The next poll's state: traffic on every port, the first device gone and
// one new one.
SimState nextPollOf(SimState state, int seed)
{
    for (auto& interface : state.interfaces) {
        interface.inOctets += 60000u + static_cast<std::uint64_t>(seed);
        interface.outOctets += 120000u;
    }
    state.fdb.erase(state.fdb.begin());
    char mac[18];
    std::snprintf(mac, sizeof mac, "06:00:00:%02X:00:01", seed & 0xFF);
    state.fdb.push_back(SimFdbEntry{mac, 2});
    return state;
}

std::string address(int n) { return "127.4.30." + std::to_string(n); }

class ConcurrentPollTest : public TickTest {
protected:
    void SetUp() override
    {
        TickTest::SetUp();
        useHookedClient(300);
    }

    // The hooked client with this time-out for a request: short where a
    // test waits out silent switches, patient where every switch answers,
    // so that a slow answer of a loaded machine is not taken for silence.
    void useHookedClient(int timeoutMs)
    {
        snmp::SnmpClientOptions options;
        options.timeoutMs = timeoutMs;
        auto client = std::make_unique<HookedClient>(snmp::makeNetSnmpClient(options));
        hooked = client.get();
        useSnmpClient(std::move(client));
    }

    // The module started again, reading the bound anew.
    void restart()
    {
        bool stopped = false, started = false;
        module->ServiceStop(stopped);
        module->ServiceStart(started);
    }

    // What the polls wrote, without the row numbers (which depend on the
    // order in which the switches' writes met), a row as "a|b|c" by table:
    // ports, bindings, presence, MAC list, bridge addresses, the MAC log of
    // each switch in its order, and the samples.
    std::map<std::string, std::vector<std::string>> tables()
    {
        std::map<std::string, std::vector<std::string>> result;
        for (const auto& [name, sql] : std::vector<std::pair<const char*, const char*>>{
                 {"ports", "select sww_ip, sww_port_id, sww_port_name, sww_port_speed, sww_port_status, sww_port_int, "
                           "sww_port_isblock, sww_port_txc, sww_port_txd, sww_port_rxd, sww_port_rxc, "
                           "sww_port_txtime, sww_port_rxtime from mv_swid_tbl order by 1, 2"},
                 {"bindings", "select * from mv_swip_tbl order by 1, 2, 3"},
                 {"presence", "select * from sww_tmpmac_tbl order by 1, 2"},
                 {"MAC list", "select list_switchip, list_devmac, list_isport, list_ismail, list_isjoin, list_devip "
                              "from mv_listmac_tbl order by 1, 2"},
                 {"bridges", "select swb_ip, swb_mac from mv_swbridge_tbl order by 1"},
                 {"MAC log", "select * from mv_maclog_tbl order by swt_ip, rowid"},
                 {"receive samples", "select * from mv_swrx_tbl order by 1, 2, 3, 4, 5, 6"},
                 {"transmit samples", "select * from mv_swtx_tbl order by 1, 2, 3, 4, 5, 6"}}) {
            auto& table = result[name];
            for (const auto& row : rows(sql)) {
                std::string text;
                for (const auto& value : row.values()) {
                    text += text.empty() ? "" : "|";
                    if (const auto* whole = std::get_if<std::int64_t>(&value))
                        text += std::to_string(*whole);
                    else if (const auto* real = std::get_if<double>(&value))
                        text += std::to_string(*real);
                    else if (const auto* str = std::get_if<std::string>(&value))
                        text += *str;
                    else
                        text += "NULL";
                }
                table.push_back(std::move(text));
            }
        }
        return result;
    }

    void clearTables()
    {
        for (const char* table : {"mv_swid_tbl", "mv_swip_tbl", "sww_tmpmac_tbl", "mv_listmac_tbl", "mv_swbridge_tbl",
                                  "mv_maclog_tbl", "mv_swrx_tbl", "mv_swtx_tbl"})
            db->exec(std::string("delete from ") + table);
    }

    // The workers started, in a fixed order.
    std::vector<StartedWorker> startedSorted()
    {
        auto started = workers.started();
        std::sort(started.begin(), started.end(), [](const StartedWorker& a, const StartedWorker& b) {
            return std::tie(a.kind, a.inputs) < std::tie(b.kind, b.inputs);
        });
        return started;
    }

    HookedClient* hooked = nullptr;
};

TEST(PollParallelTest, SettingIsAWholeNumberFromOneToTheCap)
{
    const std::vector<std::pair<const char*, std::optional<int>>> cases = {
        {"1", 1}, {"16", 16}, {"64", 64}, {"0", std::nullopt}, {"65", std::nullopt}, {"-2", std::nullopt},
        {"", std::nullopt}, {"4x", std::nullopt}, {" 4", std::nullopt}, {"four", std::nullopt},
        {"99999999999", std::nullopt}};
    for (const auto& [text, bound] : cases)
        EXPECT_EQ(pollParallelOf(text), bound) << '"' << text << '"';
}

TEST_F(ConcurrentPollTest, BadSettingIsOneJournalLineAndTheDefault)
{
    {
        PollParallelSetting bad("many");
        restart();
    }
    EXPECT_EQ(module->pollParallel(), kPollParallelDefault);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"mvtarnwick: TARNWICK_POLL_PARALLEL=\"many\" is not a whole "
                                                    "number from 1 to 64; 16 switches are polled at once"});
    PollParallelSetting three("3");
    restart();
    EXPECT_EQ(module->pollParallel(), 3);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(TestPollIntervalTest, SettingIsAWholeNumberOfSecondsFromOneToSixty)
{
    const std::vector<std::pair<const char*, std::optional<int>>> cases = {
        {"1", 1}, {"5", 5}, {"60", 60}, {"0", std::nullopt}, {"61", std::nullopt}, {"-5", std::nullopt},
        {"", std::nullopt}, {"5s", std::nullopt}, {" 5", std::nullopt}, {"0.5", std::nullopt},
        {"99999999999", std::nullopt}};
    for (const auto& [text, seconds] : cases) {
        auto interval = testPollSecondsOf(text);
        EXPECT_EQ(interval ? std::optional<int>(static_cast<int>(interval->count())) : std::nullopt, seconds)
            << '"' << text << '"';
    }
}

// Unset, the module polls every minute and says nothing of it; set, it polls
// at the test's interval and the journal says so first; a bad setting keeps
// the minute, with one line.
TEST_F(ConcurrentPollTest, TestPollIntervalIsSaidFirstAndOnlyATestSetsIt)
{
    ASSERT_EQ(std::getenv(kTestPollSecondsVariable), nullptr) << "the suite runs with the real minute unless a test "
                                                                 "sets it";
    restart();
    EXPECT_EQ(module->Timer1.interval(), 60s);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
    {
        EnvironmentSetting shorter(kTestPollSecondsVariable, "3");
        restart();
        EXPECT_EQ(module->Timer1.interval(), 3s);
        auto due = module->Timer1.due();
        ASSERT_TRUE(due);
        EXPECT_LE(*due - std::chrono::steady_clock::now(), 3s);
    }
    {
        EnvironmentSetting bad(kTestPollSecondsVariable, "0.5");
        restart();
        EXPECT_EQ(module->Timer1.interval(), 60s);
    }
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"mvtarnwick: polling every 3 s, not every 60 s: TARNWICK_TEST_POLL_SECONDS is "
                                        "set, a setting for the test suite only",
                                        "mvtarnwick: TARNWICK_TEST_POLL_SECONDS=\"0.5\" is not a whole number from 1 "
                                        "to 60; polling every 60 s"}));
    restart();
    EXPECT_EQ(module->Timer1.interval(), 60s) << "the real minute again once the setting is gone";
}

TEST_F(ConcurrentPollTest, HealthySwitchesAreNotHeldUpBehindASlowOrSilentOne)
{
    // The slow switch and the silent one (no agent at its address) come
    // first in the list; four healthy switches after them.
    SimState slowState = switchOf(1, 4, 3);
    slowState.answerDelayMs = 150;
    SimSwitch slow(address(1), slowState);
    addSwitch(address(1), "public");
    addSwitch(address(2), "public");
    std::vector<std::unique_ptr<SimSwitch>> healthy;
    for (int n = 3; n <= 6; ++n) {
        healthy.push_back(std::make_unique<SimSwitch>(address(n), switchOf(n, 4, 3)));
        addSwitch(address(n), "public");
    }
    PollParallelSetting six("6");
    restart();

    // When the slow switch comes to its last walk, the forwarding ports, the
    // healthy switches' polls are over: their bindings and presence rows
    // are written.
    std::atomic<int> healthyDoneBeforeSlow{-1};
    hooked->beforeWalk = [&](const std::string& host, const std::string& baseOid) {
        if (host != address(1) || baseOid != kFdbPort)
            return;
        auto reader = store::Database::open(sandbox.file("tarnstore.sqlite"));
        int done = 0;
        for (int n = 3; n <= 6; ++n)
            done += reader->query("select * from sww_tmpmac_tbl where swt_ip=:ip", {{":ip", address(n)}}).size() == 3;
        healthyDoneBeforeSlow = done;
    };
    tick();

    EXPECT_EQ(healthyDoneBeforeSlow.load(), 4)
        << "the healthy switches' polls waited for the slow one (-1: its last walk never came)";
    for (int n = 1; n <= 6; ++n) {
        if (n == 2)
            continue;
        SCOPED_TRACE(address(n));
        EXPECT_EQ(bindingsOf(address(n)).size(), 3u);
        EXPECT_EQ(logOf(address(n)).size(), 3u);
    }
    EXPECT_TRUE(rows("select * from mv_swid_tbl where sww_ip=:ip", {{":ip", address(2)}}).empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "mvtarnwick: switch 127.4.30.2: port table: 3 requests in a row went unanswered; the "
                              "switch's remaining steps wait for the next tick");
}

// The console removes a switch while it is being polled (here as its
// forwarding table is walked), as its removal does: in one transaction, the
// switch row and its rows. The poll writes nothing more for it (no binding,
// MAC list entry, presence or log row comes back), with one journal line;
// the other switch is polled as ever.
TEST_F(ConcurrentPollTest, SwitchRemovedDuringItsPollGetsNoRowBack)
{
    useHookedClient(2000);
    SimSwitch removed(address(1), switchOf(1, 4, 3));
    SimSwitch kept(address(2), switchOf(2, 4, 3));
    addSwitch(address(1), "public");
    addSwitch(address(2), "public");
    std::atomic<bool> armed{true};
    hooked->beforeWalk = [&](const std::string& host, const std::string& baseOid) {
        if (host != address(1) || baseOid != kFdbPort || !armed.exchange(false))
            return;
        auto console = store::Database::open(sandbox.file("tarnstore.sqlite"));
        console->transaction([&] {
            const store::Params ip{{":ip", address(1)}};
            console->exec("delete from mv_switchip_tbl where switch_ip=:ip", ip);
            console->exec("delete  from mv_maclog_tbl where swt_ip=:ip", ip);
            console->exec("delete  from sww_tmpmac_tbl where swt_ip=:ip", ip);
            console->exec("delete  from mv_swip_tbl where swi_ip=:ip", ip);
            console->exec("delete  from mv_swid_tbl where sww_ip=:ip", ip);
            console->exec("delete  from mv_listmac_tbl where list_switchip=:ip", ip);
        });
    };
    tick();

    ASSERT_FALSE(armed.load());
    for (const char* sql : {"select * from mv_swid_tbl where sww_ip=:ip", "select * from mv_swip_tbl where swi_ip=:ip",
                            "select * from sww_tmpmac_tbl where swt_ip=:ip",
                            "select * from mv_maclog_tbl where swt_ip=:ip",
                            "select * from mv_listmac_tbl where list_switchip=:ip"})
        EXPECT_TRUE(rows(sql, {{":ip", address(1)}}).empty()) << sql;
    EXPECT_EQ(bindingsOf(address(2)).size(), 3u);
    EXPECT_EQ(logOf(address(2)).size(), 3u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "mvtarnwick: switch 127.4.30.1: MAC bindings: no switch is registered at this address any more "
              "(removed or given another address during its poll): nothing more is written for it in this poll");
}

TEST_F(ConcurrentPollTest, SideBySideWritesTheRowsOfAPollOneSwitchAfterAnother)
{
    useHookedClient(2000);
    constexpr int kSwitches = 6;
    std::vector<std::unique_ptr<SimSwitch>> sims;
    for (int n = 1; n <= kSwitches; ++n) {
        sims.push_back(std::make_unique<SimSwitch>(address(n), switchOf(n, 6, 8)));
        addSwitch(address(n), "public");
    }
    // Two polls: first readings and arrivals, then rates, a departure and an arrival.
    auto twoPolls = [&](const char* parallel) {
        PollParallelSetting setting(parallel);
        restart();
        for (int n = 1; n <= kSwitches; ++n)
            sims[n - 1]->setState(switchOf(n, 6, 8));
        clock.set(at("2026/03/10 10:00:00"));
        tick();
        for (int n = 1; n <= kSwitches; ++n)
            sims[n - 1]->setState(nextPollOf(switchOf(n, 6, 8), n));
        clock.advance(60s);
        tick();
    };

    twoPolls("1");
    const auto oneAfterAnother = tables();
    const auto workersOneAfterAnother = startedSorted();
    ASSERT_EQ(oneAfterAnother.at("ports").size(), 6u * kSwitches);
    ASSERT_EQ(oneAfterAnother.at("MAC log").size(), 10u * kSwitches) << "eight arrivals, a departure and an arrival each";
    ASSERT_EQ(oneAfterAnother.at("receive samples").size(), 12u * kSwitches) << "two samples per port";

    clearTables();
    workers.clear();
    twoPolls("6");
    const auto sideBySide = tables();
    for (const auto& [name, table] : oneAfterAnother)
        EXPECT_EQ(sideBySide.at(name), table) << name;
    EXPECT_EQ(startedSorted(), workersOneAfterAnother);
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

TEST_F(ConcurrentPollTest, WritesOfManySwitchesAndTheConsoleNeverFailEachOther)
{
    useHookedClient(2000);
    constexpr int kSwitches = 16;
    std::vector<std::unique_ptr<SimSwitch>> sims;
    for (int n = 1; n <= kSwitches; ++n) {
        sims.push_back(std::make_unique<SimSwitch>(address(n), switchOf(n, 8, 24)));
        addSwitch(address(n), "public");
    }
    PollParallelSetting sixteen("16");
    restart();

    // The console saves allowed-list entries on its own connection, one short
    // transaction each, for as long as the tick runs.
    std::atomic<bool> ticking{true};
    std::atomic<int> saved{0};
    std::string consoleError;
    std::thread console([&] {
        try {
            auto own = store::Database::open(sandbox.file("tarnstore.sqlite"));
            for (int i = 0; i < 2000 && ticking; ++i) {
                own->transaction([&] {
                    own->exec("insert into mv_listmac_tbl (list_switchip, list_devmac, list_isport, list_ismail, "
                              "list_isjoin, list_devip) values ('10.9.9.9', :mac, 'Y', 'N', 'N', '')",
                              {{":mac", "0E:00:00:00:" + std::to_string(i / 100) + ":" + std::to_string(i % 100)}});
                });
                ++saved;
                std::this_thread::sleep_for(2ms);
            }
        } catch (const std::exception& e) {
            consoleError = e.what();
        }
    });
    tick();
    ticking = false;
    console.join();

    EXPECT_EQ(consoleError, "");
    EXPECT_GT(saved.load(), 0);
    EXPECT_EQ(rows("select * from mv_listmac_tbl where list_switchip='10.9.9.9'").size(),
              static_cast<std::size_t>(saved.load()));
    for (int n = 1; n <= kSwitches; ++n) {
        SCOPED_TRACE(address(n));
        const store::Params ip{{":ip", address(n)}};
        EXPECT_EQ(rows("select * from mv_swid_tbl where sww_ip=:ip and sww_port_int<>''", ip).size(), 8u);
        EXPECT_EQ(rows("select * from mv_swip_tbl where swi_ip=:ip", ip).size(), 24u);
        EXPECT_EQ(rows("select * from sww_tmpmac_tbl where swt_ip=:ip", ip).size(), 24u);
        EXPECT_EQ(rows("select * from mv_maclog_tbl where swt_ip=:ip", ip).size(), 24u);
        EXPECT_EQ(rows("select * from mv_swrx_tbl where rx_ip=:ip", ip).size(), 8u);
        EXPECT_EQ(rows("select * from mv_swtx_tbl where tx_ip=:ip", ip).size(), 8u);
        const auto started = workers.started("mac");
        EXPECT_EQ(std::count_if(started.begin(), started.end(),
                                [&](const StartedWorker& w) { return w.inputs.at(4) == address(n); }),
                  24);
    }
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

TEST_F(ConcurrentPollTest, StopDuringAConcurrentPollEndsTheTickWithinFiveSeconds)
{
    // Ten slow switches, two polled at once: the whole tick would take
    // far longer than the bound. Every switch answers: the patient client
    // keeps a loaded machine's late answer from reading as silence.
    useHookedClient(2000);
    constexpr int kSwitches = 10;
    std::vector<std::unique_ptr<SimSwitch>> sims;
    for (int n = 1; n <= kSwitches; ++n) {
        SimState state = switchOf(n, 8, 8);
        state.answerDelayMs = 200;
        sims.push_back(std::make_unique<SimSwitch>(address(n), state));
        addSwitch(address(n), "public");
    }
    PollParallelSetting two("2");
    restart();
    std::promise<void> underWay;
    std::atomic<bool> told{false};
    hooked->beforeWalk = [&](const std::string&, const std::string& baseOid) {
        if (baseOid == "1.3.6.1.2.1.17.1.4.1.2" && !told.exchange(true))
            underWay.set_value();
    };
    auto ticked = std::async(std::launch::async, [&] { tick(); });
    ASSERT_EQ(underWay.get_future().wait_for(60s), std::future_status::ready);
    const auto stopAt = std::chrono::steady_clock::now();
    bool stopped = false;
    module->ServiceStop(stopped);
    EXPECT_TRUE(ticked.wait_for(5s) == std::future_status::ready) << "the tick went on after the stop";
    ticked.wait();  // bounded by the tick itself; the expectation above has failed when it waits long
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 60s);
    // The switches whose turn had not come were not polled.
    int polled = 0;
    for (int n = 1; n <= kSwitches; ++n)
        polled += !rows("select * from mv_swid_tbl where sww_ip=:ip", {{":ip", address(n)}}).empty();
    EXPECT_LE(polled, 2);
    for (const auto& line : log.lines())
        ADD_FAILURE() << "a stop is no failure: " << line;
}

}  // namespace
}  // namespace tarnwick::service::testing
