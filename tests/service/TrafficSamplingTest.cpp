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

}  // namespace
}  // namespace tarnwick::service::testing
