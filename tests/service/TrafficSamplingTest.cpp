#include "SimSwitch.h"
#include "TickFixture.h"

#include <fstream>
#include <sys/stat.h>

namespace tarnwick::service::testing {
namespace {

using namespace std::chrono_literals;
using testutils::SimInterface;
using testutils::SimState;
using testutils::SimSwitch;

constexpr const char* kIp = "127.4.3.1";
constexpr const char* kOtherIp = "127.4.3.2";

struct Sample {
    std::int64_t octets, rate;
    bool operator==(const Sample&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Sample& s) { return out << "(" << s.octets << ", " << s.rate << ")"; }

class TrafficSamplingTest : public TickTest {
protected:
    // Port 1 receives `octets` and sends `sent` (the same when not given).
    SimState withCounters(std::uint64_t octets, std::optional<std::uint64_t> sent = std::nullopt)
    {
        SimState state;
        // Interface 2 has no description, so it has no port row and no samples.
        state.interfaces = {SimInterface{1, "port 1", 100000000, 1, 1, octets, sent.value_or(octets)},
                            SimInterface{2, "", 100000000, 1, 1, octets, octets}};
        state.bridgePorts = {{1, 1}, {2, 2}};
        return state;
    }
    Sample lastSample(const char* table, const char* octets, const char* rate)
    {
        auto all = rows(std::string("select * from ") + table + " order by rowid");
        if (all.empty())
            return {-1, -1};
        return {all.back().integer(octets), all.back().integer(rate)};
    }
};

TEST_F(TrafficSamplingTest, SamplesAndRatesFollowTheCounters)
{
    SimSwitch sim(kIp, withCounters(5000));
    addSwitch(kIp, "public");

    // Each tick: the clock moves by `step`, the receive and transmit counters
    // of port 1 read `received` and `sent`; the receive and transmit sample
    // and port rates that follow. The two directions differ at every step, so
    // that a swap of them shows.
    struct Step {
        const char* what;
        std::chrono::milliseconds step;
        std::uint64_t received;
        std::uint64_t sent;
        Sample rx;
        std::int64_t rxRate;
        Sample tx;
        std::int64_t txRate;
    };
    const Step steps[] = {
        {"first reading", 0ms, 5000, 7000, {0, 0}, 0, {0, 0}, 0},
        {"120000 and 300000 octets in 60 s", 60s, 125000, 307000, {120000, 2000}, 2000, {300000, 5000}, 5000},
        {"20000000 octets: over the receive limit, within the transmit limit", 60s, 20125000, 20307000, {0, 0},
         333333, {20000000, 333333}, 333333},
        {"exactly the receive limit; 100000001 octets sent: over the transmit limit", 60s, 30125000, 120307001,
         {10000000, 166667}, 166667, {0, 0}, 1666667},
        {"exactly the transmit limit", 60s, 30125600, 220307001, {600, 10}, 10, {100000000, 1666667}, 1666667},
        {"counters lower than stored (wrap or reset)", 60s, 1000, 2000, {0, 0}, 0, {0, 0}, 0},
        {"unchanged counters", 60s, 1000, 2000, {0, 0}, 0, {0, 0}, 0},
        {"89.5 s and 179 octets: 90 s, rate 2", 89500ms, 1179, 2358, {179, 2}, 2, {358, 4}, 4},
        {"two missed ticks: 180.5 s since the stored second, 180 by halves to even", 180s, 361179, 542358,
         {360000, 2000}, 2000, {540000, 3000}, 3000},
        {"half a second later: 0 s elapsed gives rate 0", 0ms, 361679, 543358, {500, 0}, 0, {1000, 0}, 0},
        {"clock set back an hour: rate 0", -3600s, 361779, 543558, {100, 0}, 0, {200, 0}, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        clock.advance(step.step);
        sim.setState(withCounters(step.received, step.sent));
        tick();
        EXPECT_EQ(lastSample("mv_swrx_tbl", "rx_rx", "rx_rxc"), step.rx);
        EXPECT_EQ(lastSample("mv_swtx_tbl", "tx_tx", "tx_txc"), step.tx);
        auto row = port(kIp, "1");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->integer("sww_port_rxc"), step.rxRate);
        EXPECT_EQ(row->integer("sww_port_txc"), step.txRate);
        EXPECT_EQ(row->text("sww_port_rxd"), std::to_string(step.received));
        EXPECT_EQ(row->text("sww_port_txd"), std::to_string(step.sent));
        EXPECT_EQ(row->text("sww_port_rxtime"), store::formatLocal(clock.now(), store::DateTextPattern::DateTime));
        EXPECT_EQ(row->text("sww_port_txtime"), store::formatLocal(clock.now(), store::DateTextPattern::DateTime));
    }
    EXPECT_TRUE(log.lines().empty());

    // One sample per reading and direction, for port 1 only, with the
    // reading's time: receive without seconds, transmit with them.
    auto rx = rows("select * from mv_swrx_tbl order by rowid");
    auto tx = rows("select * from mv_swtx_tbl order by rowid");
    ASSERT_EQ(rx.size(), std::size(steps));
    ASSERT_EQ(tx.size(), std::size(steps));
    EXPECT_EQ(rx[0].text("rx_ip"), kIp);
    EXPECT_EQ(rx[0].text("rx_portid"), "1");
    EXPECT_EQ(rx[0].text("rx_datehh"), "2026031010");
    EXPECT_EQ(rx[0].text("rx_datetime"), "2026/03/10 10:00");
    EXPECT_EQ(tx[0].text("tx_portid"), "1");
    EXPECT_EQ(tx[0].text("tx_datehh"), "2026031010");
    EXPECT_EQ(tx[0].text("tx_dattime"), "2026/03/10 10:00:00");
    EXPECT_EQ(rx[7].text("rx_datetime"), "2026/03/10 10:07");
    EXPECT_EQ(tx[7].text("tx_dattime"), "2026/03/10 10:07:29");
}

// Every look at the clock finds it a second later, as when the writes of
// many switches polled side by side wait for one another: the readings of
// one walk are timed when the switch answered, all at one time, and their
// rates over the same interval agree, however late each row is written.
TEST_F(TrafficSamplingTest, ReadingsAreTimedWhenTheSwitchAnsweredNotWhenWritten)
{
    auto state = [](std::uint64_t octets) {
        SimState s;
        s.interfaces = {SimInterface{1, "port 1", 100000000, 1, 1, octets, octets},
                        SimInterface{2, "port 2", 100000000, 1, 1, octets, octets},
                        SimInterface{3, "port 3", 100000000, 1, 1, octets, octets}};
        s.bridgePorts = {{1, 1}, {2, 2}, {3, 3}};
        return s;
    };
    SimSwitch sim(kIp, state(5000));
    addSwitch(kIp, "public");
    clock.stepEachLook(1s);
    tick();
    clock.advance(60s);
    sim.setState(state(5000 + 600000));
    tick();
    auto ports = rows("select * from mv_swid_tbl where sww_ip=:ip and sww_port_int<>'' order by sww_port_id",
                      {{":ip", std::string(kIp)}});
    ASSERT_EQ(ports.size(), 3u);
    for (const auto& p : ports) {
        SCOPED_TRACE(p.text("sww_port_id"));
        EXPECT_EQ(p.text("sww_port_rxtime"), ports[0].text("sww_port_rxtime"));
        EXPECT_EQ(p.text("sww_port_txtime"), ports[0].text("sww_port_txtime"));
        EXPECT_EQ(p.integer("sww_port_rxc"), ports[0].integer("sww_port_rxc"));
        EXPECT_EQ(p.integer("sww_port_txc"), ports[0].integer("sww_port_txc"));
    }
    EXPECT_GT(ports[0].integer("sww_port_rxc"), 0);
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

// The same switch registered twice, once with a blank before its address:
// it is polled once a tick, as its first registration, so each port gets one
// sample a tick and a true rate; each tick says so in one journal line.
TEST_F(TrafficSamplingTest, SwitchRegisteredTwiceIsPolledOnceATick)
{
    SimSwitch sim(kIp, withCounters(5000, 7000));
    addSwitch(kIp, "public");
    const auto again = addSwitch(std::string(" ") + kIp, "public");
    tick();
    clock.advance(60s);
    sim.setState(withCounters(125000, 307000));
    tick();
    EXPECT_EQ(rows("select * from mv_swrx_tbl").size(), 2u) << "one sample of port 1 a tick";
    EXPECT_EQ(rows("select * from mv_swtx_tbl").size(), 2u);
    EXPECT_EQ(lastSample("mv_swrx_tbl", "rx_rx", "rx_rxc"), (Sample{120000, 2000}));
    EXPECT_EQ(lastSample("mv_swtx_tbl", "tx_tx", "tx_txc"), (Sample{300000, 5000}));
    const std::string line = std::string("mvtarnwick: switch ") + kIp + ": registered again as switch_id " +
                             std::to_string(again) + " (\" " + kIp + "\"); polled once, as its first registration";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{line, line}));
}

TEST_F(TrafficSamplingTest, WalkToolThatNeverFinishesIsGivenUpAndThePollGoesOn)
{
    SimState state = withCounters(5000);
    state.fdb = {{"00:1A:2B:3C:4D:5E", 1}};
    SimSwitch sim(kOtherIp, state);
    addSwitch(kOtherIp, "public");

    // A walk tool that hangs.
    std::filesystem::remove(sandbox.file("oidcrawl"));
    {
        std::ofstream script(sandbox.file("oidcrawl"));
        script << "#!/bin/sh\nexec sleep 30\n";
    }
    ::chmod(sandbox.file("oidcrawl").c_str(), 0755);
    auto hangingTools = snmp::makeProcessToolRunner({std::chrono::milliseconds(400), std::chrono::milliseconds(20)});
    Tmvtarnwick boundModule({*snmpClient, *hangingTools, echo, clock, workers, log}, sandbox.file("tarnwicksvc"));
    bool started = false;
    boundModule.ServiceStart(started);

    boundModule.Timer1Timer();
    auto row = port(kOtherIp, "1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("sww_port_rxd"), "0");
    EXPECT_EQ(row->text("sww_port_rxtime"), "");
    EXPECT_EQ(row->text("sww_port_txtime"), "");
    EXPECT_TRUE(rows("select * from mv_swrx_tbl").empty());
    EXPECT_EQ(workers.started("traffic").size(), 1u);
    EXPECT_EQ(rows("select * from mv_maclog_tbl").size(), 1u) << "the MAC stage still ran";
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("switch 127.4.3.2: receive counters: walk tool given up"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("transmit counters"), std::string::npos) << lines[1];
}

constexpr std::uint64_t k32 = std::uint64_t{1} << 32;

// A gigabit port wraps its 32-bit counter within a minute: where the agent
// serves the 64-bit counters the tick samples those, otherwise the 32-bit
// ones with the usual rules.
TEST_F(TrafficSamplingTest, CountersPastTwoToThe32WithinOneInterval)
{
    struct Case {
        const char* what;
        bool wide;  // the agent serves ifHCInOctets and ifHCOutOctets
        std::uint64_t from, to;
        Sample rx;
        std::int64_t rate;
        Sample tx;
    };
    const Case cases[] = {
        {"the 32-bit counter wraps between two polls, measured through the 64-bit one", true, k32 - 1000,
         k32 + 5000000, {5001000, 83350}, 83350, {5001000, 83350}},
        {"the same with 32-bit counters alone: lower than stored, 0", false, k32 - 1000, k32 + 5000000, {0, 0}, 0,
         {0, 0}},
        {"more than 2^32 octets in one minute (573 Mbit/s): over both sample limits, the rate is right", true, 1000,
         1000 + k32 + 600000, {0, 0}, 71592788, {0, 0}},
        {"the same with 32-bit counters alone: the counter went round once, 600000 octets", false, 1000,
         1000 + k32 + 600000, {600000, 10000}, 10000, {600000, 10000}},
    };
    const std::string ip = "127.4.19.1";
    SimSwitch sim(ip, withCounters(0));
    addSwitch(ip, "public");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimState state = withCounters(c.from);
        state.hcCounters = c.wide;
        sim.setState(state);
        clock.advance(60s);
        tick();
        state = withCounters(c.to);
        state.hcCounters = c.wide;
        sim.setState(state);
        clock.advance(60s);
        tick();
        EXPECT_EQ(lastSample("mv_swrx_tbl", "rx_rx", "rx_rxc"), c.rx);
        EXPECT_EQ(lastSample("mv_swtx_tbl", "tx_tx", "tx_txc"), c.tx);
        auto row = port(ip, "1");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->integer("sww_port_rxc"), c.rate);
        EXPECT_EQ(row->integer("sww_port_txc"), c.rate);
        EXPECT_EQ(row->text("sww_port_rxd"), std::to_string(c.wide ? c.to : c.to % k32));
    }
}

// New firmware that starts (or stops) serving the 64-bit counters: the first
// reading of the other width has no earlier value, never a false rate; also
// when the service was restarted in between and has not seen the switch yet.
TEST_F(TrafficSamplingTest, SwitchBetween32And64BitCountersGivesOneFirstReading)
{
    const std::string ip = "127.4.19.2";
    // The port has counted 3 x 2^32 + 1000 octets; the 32-bit counter shows 1000.
    const std::uint64_t total = 3 * k32 + 1000;
    auto counters = [&](std::uint64_t octets, bool wide) {
        SimState state = withCounters(octets);
        state.hcCounters = wide;
        return state;
    };
    SimSwitch sim(ip, counters(total, false));
    addSwitch(ip, "public");
    tick();
    struct Step {
        const char* what;
        std::uint64_t octets;
        bool wide;
        Sample rx;
        std::int64_t rate;
        std::size_t logLines;
    };
    const Step steps[] = {
        {"32-bit, 60000 octets", total + 60000, false, {60000, 1000}, 1000, 0},
        {"the 64-bit counters appear: a first reading", total + 120000, true, {0, 0}, 0, 2},
        {"64-bit, 60000 octets", total + 180000, true, {60000, 1000}, 1000, 2},
        {"back to the 32-bit counters: a first reading", total + 240000, false, {0, 0}, 0, 4},
        {"32-bit, 60000 octets", total + 300000, false, {60000, 1000}, 1000, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        sim.setState(counters(step.octets, step.wide));
        clock.advance(60s);
        tick();
        EXPECT_EQ(lastSample("mv_swrx_tbl", "rx_rx", "rx_rxc"), step.rx);
        EXPECT_EQ(lastSample("mv_swtx_tbl", "tx_tx", "tx_txc"), step.rx);
        EXPECT_EQ(port(ip, "1")->integer("sww_port_rxc"), step.rate);
        EXPECT_EQ(port(ip, "1")->integer("sww_port_txc"), step.rate);
        EXPECT_EQ(log.lines().size(), step.logLines);
    }
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("switch 127.4.19.2: receive counters: 64-bit counters read; the earlier readings of 1 "
                            "port were or may have been of 32-bit counters: taken as first readings"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[3].find("switch 127.4.19.2: transmit counters: 32-bit counters read; the earlier readings of 1 "
                            "port were or may have been of 64-bit counters"),
              std::string::npos)
        << lines[3];

    // A service started afresh over 32-bit readings of a switch that now
    // serves its 64-bit counters: no false rate either.
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "restarted, 64-bit" : "32-bit, before the restart");
        useSnmpClient(snmp::makeNetSnmpClient());
        sim.setState(counters(total + (wide ? 420000 : 360000), wide));
        clock.advance(60s);
        tick();
        EXPECT_EQ(lastSample("mv_swrx_tbl", "rx_rx", "rx_rxc"), (wide ? Sample{0, 0} : Sample{60000, 1000}));
        EXPECT_EQ(port(ip, "1")->integer("sww_port_rxc"), wide ? 0 : 1000);
    }
}

// A stored counter is decimal digits only, 0 to 2^64-1; anything else (a
// sign above all: "-100000000" against a reading of 1000 gave an idle port a
// rate of 1.6 MB/s) is no earlier reading, logged once.
TEST_F(TrafficSamplingTest, StoredCounterThatIsNotDigitsIsNoEarlierReading)
{
    const std::string ip = "127.4.19.3";
    struct Case {
        const char* stored;
        std::uint64_t counter;  // read 60 s after the stored reading
        Sample rx;
        std::int64_t rate;
    };
    const Case cases[] = {
        {"-100000000", 1000, {0, 0}, 0},
        {"-1", 59999, {0, 0}, 0},
        {"+1000", 61000, {0, 0}, 0},
        {" 1000", 61000, {0, 0}, 0},
        {"1000 ", 61000, {0, 0}, 0},
        {"1e3", 61000, {0, 0}, 0},
        {"0x10", 60016, {0, 0}, 0},
        {"", 61000, {0, 0}, 0},
        {"99999999999999999999", 61000, {0, 0}, 0},
        {"18446744073709551616", 61000, {0, 0}, 0},
        {"1000", 61000, {60000, 1000}, 1000},
        {"18446744073709491615", 18446744073709551615u, {60000, 1000}, 1000},
    };
    SimSwitch sim(ip, withCounters(0));
    addSwitch(ip, "public");
    tick();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("stored \"") + c.stored + "\"");
        db->exec("update mv_swid_tbl set sww_port_rxd=:stored, sww_port_txd=:stored where sww_ip=:ip",
                 {{":stored", std::string(c.stored)}, {":ip", ip}});
        sim.setState(withCounters(c.counter));
        const std::size_t linesBefore = log.lines().size();
        clock.advance(60s);
        tick();
        EXPECT_EQ(lastSample("mv_swrx_tbl", "rx_rx", "rx_rxc"), c.rx);
        EXPECT_EQ(lastSample("mv_swtx_tbl", "tx_tx", "tx_txc"), c.rx);
        auto row = port(ip, "1");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->integer("sww_port_rxc"), c.rate);
        EXPECT_EQ(row->integer("sww_port_txc"), c.rate);
        EXPECT_EQ(row->text("sww_port_rxd"), std::to_string(c.counter));
        auto lines = log.lines();
        const bool firstReading = c.rate == 0;
        ASSERT_EQ(lines.size(), linesBefore + (firstReading ? 2 : 0));
        if (firstReading) {
            EXPECT_NE(lines[linesBefore].find("switch 127.4.19.3: receive counters: stored counter \"" +
                                              std::string(c.stored) + "\" of port 1 is not a number; taken as no "
                                                                      "earlier reading"),
                      std::string::npos)
                << lines[linesBefore];
        }
    }
}

// Counter64 values of 2^63 and more (up to 2^64-1, which some agents report
// for a counter they lack) are readings like any other, and a 64-bit counter
// that goes round is taken as the 32-bit one is: no sample, rate 0, the lower
// value stored. The switch's later stages go on.
TEST_F(TrafficSamplingTest, Counter64BeyondTwoToThe63AndItsWrap)
{
    const std::string ip = "127.4.19.4";
    constexpr std::uint64_t k63 = std::uint64_t{1} << 63;
    constexpr std::uint64_t kTop = 18446744073709551615u;
    struct Step {
        const char* what;
        std::uint64_t counter;
        Sample rx;
        std::int64_t rate;
    };
    const Step steps[] = {
        {"first reading at 2^63 - 1000", k63 - 1000, {0, 0}, 0},
        {"60000 octets across 2^63", k63 + 59000, {60000, 1000}, 1000},
        {"the counter an agent lacks: 2^64 - 1, far over the limits", kTop, {0, 0},
         static_cast<std::int64_t>((kTop - (k63 + 59000) + 30) / 60)},  // 9223372036854716807 / 60, rounded
        {"unchanged at 2^64 - 1", kTop, {0, 0}, 0},
        {"round past 2^64 to 5000: lower than stored", 5000, {0, 0}, 0},
        {"60000 octets after the wrap", 65000, {60000, 1000}, 1000},
    };
    SimState state = withCounters(0);
    state.fdb = {{"00:1A:2B:3C:4D:5E", 1}};
    SimSwitch sim(ip, state);
    addSwitch(ip, "public");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        state.interfaces[0].inOctets = state.interfaces[0].outOctets = step.counter;
        sim.setState(state);
        clock.advance(60s);
        tick();
        EXPECT_EQ(lastSample("mv_swrx_tbl", "rx_rx", "rx_rxc"), step.rx);
        EXPECT_EQ(lastSample("mv_swtx_tbl", "tx_tx", "tx_txc"), step.rx);
        auto row = port(ip, "1");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->integer("sww_port_rxc"), step.rate);
        EXPECT_EQ(row->integer("sww_port_txc"), step.rate);
        EXPECT_EQ(row->text("sww_port_rxd"), std::to_string(step.counter));
        EXPECT_EQ(row->text("sww_port_txd"), std::to_string(step.counter));
    }
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    EXPECT_EQ(bindingsOf(ip), std::vector<std::string>{"00:1A:2B:3C:4D:5E@1"}) << "the MAC stage ran";
}

// Agents need serve the 64-bit counters only for ports above 20 Mb/s: an
// interface the 64-bit walk leaves out is read from its 32-bit counter in the
// same poll, so that its traffic policy is not blind.
TEST_F(TrafficSamplingTest, InterfaceWithoutA64BitCounterIsReadFromIts32BitOne)
{
    const std::string ip = "127.4.19.5";
    auto counters = [&](std::uint64_t fast, std::uint64_t slow, bool slowHasWide = false) {
        SimState state;
        state.interfaces = {SimInterface{1, "gigabit", 1000000000, 1, 1, fast, fast},
                            SimInterface{3, "slow", 10000000, 1, 1, slow, slow}};
        state.interfaces[1].hcCounters = slowHasWide;
        state.bridgePorts = {{1, 1}, {3, 3}};
        return state;
    };
    struct Step {
        const char* what;
        std::uint64_t fast, slow;
        bool slowHasWide;
        std::int64_t fastRate, slowRate;
        std::size_t logLines;
    };
    const Step steps[] = {
        {"first readings", k32 - 1000, 5000, false, 0, 0, 0},
        {"the gigabit port past 2^32 through its 64-bit counter, the slow one through its 32-bit one",
         k32 + 5999000, 125000, false, 100000, 2000, 0},
        {"again", k32 + 11999000, 245000, false, 100000, 2000, 0},
        {"the slow port gains a 64-bit counter (new firmware): one first reading, logged", k32 + 17999000, 365000,
         true, 100000, 0, 2},
        {"both through their 64-bit counters", k32 + 23999000, 485000, true, 100000, 2000, 2},
    };
    SimSwitch sim(ip, counters(0, 0));
    addSwitch(ip, "public");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        sim.setState(counters(step.fast, step.slow, step.slowHasWide));
        clock.advance(60s);
        tick();
        auto fast = port(ip, "1");
        auto slow = port(ip, "3");
        ASSERT_TRUE(fast && slow);
        EXPECT_EQ(fast->text("sww_port_rxd"), std::to_string(step.fast));
        EXPECT_EQ(slow->text("sww_port_rxd"), std::to_string(step.slow));
        EXPECT_EQ(slow->text("sww_port_txd"), std::to_string(step.slow));
        EXPECT_EQ(fast->integer("sww_port_rxc"), step.fastRate);
        EXPECT_EQ(fast->integer("sww_port_txc"), step.fastRate);
        EXPECT_EQ(slow->integer("sww_port_rxc"), step.slowRate);
        EXPECT_EQ(slow->integer("sww_port_txc"), step.slowRate);
        EXPECT_EQ(slow->text("sww_port_rxtime"), store::formatLocal(clock.now(), store::DateTextPattern::DateTime));
        EXPECT_EQ(log.lines().size(), step.logLines);
    }
    EXPECT_EQ(rows("select * from mv_swrx_tbl where rx_portid='3'").size(), std::size(steps));
    EXPECT_EQ(rows("select * from mv_swtx_tbl where tx_portid='3'").size(), std::size(steps));
}

}  // namespace
}  // namespace tarnwick::service::testing
