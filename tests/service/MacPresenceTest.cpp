#include "SimSwitch.h"
#include "TickFixture.h"

#include <thread>

namespace tarnwick::service::testing {
namespace {

using testutils::SimFdbEntry;
using testutils::SimInterface;
using testutils::SimState;
using testutils::SimSwitch;

constexpr const char* kIp = "127.4.2.1";
constexpr const char* kOtherIp = "127.4.2.2";

struct Binding {
    std::string mac, portId;
    bool operator==(const Binding&) const = default;
};

class MacPresenceTest : public TickTest {
protected:
    // Interfaces 3, 4 and 5 behind bridge ports 3, 4 and 30 (bridge port 9 has no port row).
    SimState switchWith(std::vector<SimFdbEntry> fdb)
    {
        SimState state;
        state.interfaces = {SimInterface{3, "p3", 100000000}, SimInterface{4, "p4", 100000000},
                            SimInterface{5, "p5", 100000000}};
        state.bridgePorts = {{3, 3}, {4, 4}, {30, 5}};
        state.fdb = std::move(fdb);
        return state;
    }
    std::vector<Binding> bindings(const std::string& ip = kIp)
    {
        std::vector<Binding> result;
        for (const auto& row : rows("select * from mv_swip_tbl where swi_ip=:ip order by swi_devmac", {{":ip", ip}}))
            result.push_back({row.text("swi_devmac"), row.text("swi_port_id")});
        return result;
    }
    std::vector<std::string> present()
    {
        std::vector<std::string> result;
        for (const auto& row : rows("select swt_devmac from sww_tmpmac_tbl where swt_ip=:ip order by swt_devmac",
                                    {{":ip", std::string(kIp)}}))
            result.push_back(row.text("swt_devmac"));
        return result;
    }
    store::Rows logRows() { return rows("select * from mv_maclog_tbl order by rowid"); }
};

TEST_F(MacPresenceTest, BindingsListEntriesPresenceAndLogOverThreePolls)
{
    // 0.1.2.3.4.5 and 10.1.2.3.4.5 differ only in a leading digit; each
    // belongs to its own port line.
    SimSwitch sim(kIp, switchWith({{"00:1A:2B:3C:4D:5E", 3}, {"00:01:02:03:04:05", 3},
                                   {"0A:01:02:03:04:05", 4}, {"00:00:00:00:00:99", 9}}));
    addSwitch(kIp, "public");

    tick();
    EXPECT_EQ(bindings(), (std::vector<Binding>{{"00:01:02:03:04:05", "3"},
                                                 {"00:1A:2B:3C:4D:5E", "3"},
                                                 {"0A:01:02:03:04:05", "4"}}));
    auto list = rows("select * from mv_listmac_tbl order by list_devmac");
    ASSERT_EQ(list.size(), 3u) << "an entry on a bridge port without a port row gets no list entry";
    for (const auto& entry : list) {
        EXPECT_EQ(entry.text("list_switchip"), kIp);
        EXPECT_EQ(entry.text("list_isport") + entry.text("list_ismail") + entry.text("list_isjoin"), "NNN");
        EXPECT_EQ(entry.text("list_devip"), "");
        EXPECT_TRUE(entry.isNull("list_devhost"));
    }
    std::string folder = sandbox.path().string() + "/";
    EXPECT_EQ(workers.started("mac"),
              (std::vector<StartedWorker>{{"mac", {folder, "00:01:02:03:04:05", "3", "3", kIp}},
                                          {"mac", {folder, "00:1A:2B:3C:4D:5E", "3", "3", kIp}},
                                          {"mac", {folder, "0A:01:02:03:04:05", "4", "4", kIp}}}))
        << "one MAC check worker per binding, in the agent's order, none for the unmapped bridge port";
    EXPECT_EQ(present(), (std::vector<std::string>{"00:01:02:03:04:05", "00:1A:2B:3C:4D:5E", "0A:01:02:03:04:05"}));
    auto up = logRows();
    ASSERT_EQ(up.size(), 3u);
    for (const auto& entry : up) {
        EXPECT_EQ(entry.text("swt_status"), "UP");
        EXPECT_EQ(entry.text("swt_date"), "2026/03/10");
        EXPECT_EQ(entry.text("swt_time"), "10:00:00");
        EXPECT_EQ(entry.text("swt_devip"), "");
        EXPECT_EQ(entry.text("swt_ip"), kIp);
    }

    // Next poll: 00:1A:2B:3C:4D:5E has moved to bridge port 4.
    workers.clear();
    sim.setState(switchWith({{"00:1A:2B:3C:4D:5E", 4}, {"00:01:02:03:04:05", 3}, {"0A:01:02:03:04:05", 4},
                             {"00:00:00:00:00:99", 9}}));
    clock.advance(std::chrono::seconds(60));
    tick();
    EXPECT_EQ(bindings(), (std::vector<Binding>{{"00:01:02:03:04:05", "3"},
                                                 {"00:1A:2B:3C:4D:5E", "4"},
                                                 {"0A:01:02:03:04:05", "4"}}));
    EXPECT_EQ(rows("select * from mv_listmac_tbl").size(), 3u);
    EXPECT_EQ(workers.started("mac").size(), 3u);
    EXPECT_EQ(logRows().size(), 3u) << "a MAC that stays on the switch is not logged again";

    // Next poll: 00:1A:2B:3C:4D:5E is gone.
    sim.setState(switchWith({{"00:01:02:03:04:05", 3}, {"0A:01:02:03:04:05", 4}}));
    clock.advance(std::chrono::seconds(61));
    tick();
    EXPECT_EQ(bindings(), (std::vector<Binding>{{"00:01:02:03:04:05", "3"}, {"0A:01:02:03:04:05", "4"}}));
    EXPECT_EQ(present(), (std::vector<std::string>{"00:01:02:03:04:05", "0A:01:02:03:04:05"}));
    auto all = logRows();
    ASSERT_EQ(all.size(), 4u);
    const auto& down = all.back();
    EXPECT_EQ(down.text("swt_status"), "DOWN");
    EXPECT_EQ(down.text("swt_devmac"), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(down.text("swt_devip"), "");
    EXPECT_EQ(down.text("swt_time"), "10:02:01");
    EXPECT_EQ(rows("select * from mv_listmac_tbl").size(), 3u) << "list entries stay";

    // An empty forwarding table: every present MAC goes down.
    sim.setState(switchWith({}));
    tick();
    EXPECT_TRUE(bindings().empty());
    EXPECT_TRUE(present().empty());
    EXPECT_EQ(logRows().size(), 6u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(MacPresenceTest, FailedMacCheckWorkerIsLoggedAndTheTickGoesOn)
{
    SimSwitch sim(kOtherIp, switchWith({{"00:1A:2B:3C:4D:5E", 3}, {"00:01:02:03:04:05", 4}}));
    addSwitch(kOtherIp, "public");
    workers.failingKind = "mac";

    tick();
    EXPECT_EQ(workers.started("mac").size(), 2u) << "the tick waited for each failed worker and went on";
    EXPECT_EQ(rows("select * from sww_tmpmac_tbl where swt_ip=:ip", {{":ip", std::string(kOtherIp)}}).size(), 2u);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("mac for switch 127.4.2.2"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("the worker's statement failed"), std::string::npos) << lines[0];
}

// Bridge port numbers and interface indexes are different numbers for the
// same port: the forwarding table names bridge ports, the bindings and the
// workers get the interface index of the port row, and the bridge port only
// where it is asked for. The maps go round (bridge port 1 is interface 2, ...)
// so that reading one number for the other names a wrong but existing port.
TEST_F(MacPresenceTest, BindingsNameTheInterfaceIndexOfTheBridgePort)
{
    const std::string ip = "127.4.2.3";
    SimState state;
    state.interfaces = {SimInterface{1, "p1", 100000000}, SimInterface{2, "p2", 100000000},
                        SimInterface{3, "p3", 100000000}};
    state.bridgePorts = {{1, 2}, {2, 3}, {3, 1}};
    state.fdb = {{"00:00:00:00:00:01", 1}, {"00:00:00:00:00:02", 2}, {"00:00:00:00:00:03", 3}};
    SimSwitch sim(ip, state);
    addSwitch(ip, "public");
    tick();
    EXPECT_EQ(port(ip, "1")->text("sww_port_int"), "3");
    EXPECT_EQ(port(ip, "2")->text("sww_port_int"), "1");
    EXPECT_EQ(port(ip, "3")->text("sww_port_int"), "2");
    EXPECT_EQ(bindings(ip), (std::vector<Binding>{{"00:00:00:00:00:01", "2"},
                                                 {"00:00:00:00:00:02", "3"},
                                                 {"00:00:00:00:00:03", "1"}}));
    std::string folder = sandbox.path().string() + "/";
    EXPECT_EQ(workers.started("mac"),
              (std::vector<StartedWorker>{{"mac", {folder, "00:00:00:00:00:01", "2", "1", ip}},
                                          {"mac", {folder, "00:00:00:00:00:02", "3", "2", ip}},
                                          {"mac", {folder, "00:00:00:00:00:03", "1", "3", ip}}}));
}

// A port that an enforcement worker shut stays flagged through every later
// poll of its switch (port table, bridge ports, counters, bindings); only the
// console clears the flag.
TEST_F(MacPresenceTest, BlockedPortStaysFlaggedThroughLaterPolls)
{
    const std::string ip = "127.4.2.4";
    SimSwitch sim(ip, switchWith({{"00:1A:2B:3C:4D:5E", 3}, {"00:01:02:03:04:05", 4}}));
    addSwitch(ip, "public");
    tick();
    db->exec("update mv_swid_tbl set sww_port_isblock='Y' where sww_ip=:ip and sww_port_id='4'",
             {{":ip", ip}});
    for (int poll = 1; poll <= 2; ++poll) {
        SCOPED_TRACE(poll);
        // The shut port is down on the switch now, and its MAC is gone.
        SimState state = switchWith({{"00:1A:2B:3C:4D:5E", 3}});
        state.interfaces[1].admin = state.interfaces[1].oper = 2;
        state.interfaces[1].inOctets = 1000u * static_cast<unsigned>(poll);
        sim.setState(state);
        clock.advance(std::chrono::seconds(60));
        tick();
        EXPECT_EQ(port(ip, "4")->text("sww_port_isblock"), "Y");
        EXPECT_EQ(port(ip, "4")->text("sww_port_status"), "DOWN");
        EXPECT_EQ(port(ip, "4")->text("sww_port_rxd"), std::to_string(1000 * poll)) << "the row was polled";
        EXPECT_EQ(port(ip, "3")->text("sww_port_isblock"), "N");
    }
    EXPECT_TRUE(log.lines().empty());
}

// The next tick comes one full interval after the end of a tick that took a
// while (here a MAC check worker that takes two seconds).
TEST_F(MacPresenceTest, NextTickIsTimedFromTheEndOfALongTick)
{
    const std::string ip = "127.4.2.5";
    SimSwitch sim(ip, switchWith({{"00:1A:2B:3C:4D:5E", 3}}));
    addSwitch(ip, "public");
    workers.onRun = [](const StartedWorker& worker) {
        if (worker.kind == "mac")
            std::this_thread::sleep_for(std::chrono::seconds(2));
    };
    const auto start = PollTimer::Steady::now();
    tick();
    const auto end = PollTimer::Steady::now();
    ASSERT_GE(end - start, std::chrono::seconds(2));
    ASSERT_TRUE(module->Timer1.armed());
    EXPECT_GE(*module->Timer1.due(), end + std::chrono::milliseconds(59500));
    EXPECT_LE(*module->Timer1.due(), end + std::chrono::seconds(60));
}

}  // namespace
}  // namespace tarnwick::service::testing
