/*
 * Runs ticks against a simulated switch and checks the interface rows they leave in mv_swid_tbl. A
 * test describes the switch in a SimState, starts a SimSwitch with it, registers the same address
 * with addSwitch and only then calls tick(). What the tick stored is read back with rows() and
 * port(), and what it reported from the captured log.
 */
#include "SimSwitch.h"
#include "TickFixture.h"

namespace tarnwick::service::testing {
namespace {

using testutils::SimInterface;
using testutils::SimState;
using testutils::SimSwitch;

constexpr const char* kIp = "127.4.1.1";
constexpr const char* kOtherIp = "127.4.1.2";

// The first tick creates the rows and the second updates them. Status, speed and bridge port
// number follow the switch; name and blocked flag stay as first stored.
TEST_F(TickTest, PortTableFollowsTheInterfaceAndBridgePortTables)
{
    SimState state;
    for (int i = 1; i <= 3; ++i)
        state.interfaces.push_back(SimInterface{i, "port " + std::to_string(i), 100000000});
    // Each pair is bridge port number first, then interface index. The two are equal here, so the
    // order only shows in the second state, where {1, 10001} puts interface 10001 behind bridge
    // port 1.
    state.bridgePorts = {{1, 1}, {2, 2}, {3, 3}};
    SimSwitch sim(kIp, state, "ro-community");
    addSwitch(kIp, "ro-community");

    tick();
    // The first poll also reads the counters (0 each here): only the
    // columns the port poll owns, and the initial values of the rest.
    auto created = rows("select sww_port_id, sww_port_name, sww_port_speed, sww_port_status, sww_port_int, "
                        "sww_port_isblock from mv_swid_tbl where sww_ip=:ip order by sww_id",
                        {{":ip", std::string(kIp)}});
    ASSERT_EQ(created.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& row = created[i];
        std::string n = std::to_string(i + 1);
        EXPECT_EQ(row.text("sww_port_id"), n);
        EXPECT_EQ(row.text("sww_port_name"), "port " + n);
        EXPECT_EQ(row.text("sww_port_speed"), "100000000");
        EXPECT_EQ(row.text("sww_port_status"), "UP");
        EXPECT_EQ(row.text("sww_port_int"), n);
        EXPECT_EQ(row.text("sww_port_isblock"), "N");
    }

    // Between the ticks: port 1 goes down at a lower speed, port 2 gets a new
    // description and goes dormant, port 3 is no longer listed, interface
    // 10001 appears behind bridge port 1.
    auto before3 = port(kIp, "3");
    // The last number, where given, decides the stored status: 2 becomes DOWN, while 5 has no word
    // of its own and is stored as the text "5". Interface 10001 leaves it out and reads UP.
    state.interfaces = {SimInterface{1, "port 1", 10000000, 1, 2}, SimInterface{2, "renamed", 100000000, 1, 5},
                        SimInterface{10001, "uplink", 1000000000}};
    state.bridgePorts = {{1, 10001}, {2, 2}};
    sim.setState(state);
    // Still the row of the first tick: setState changes what the agent answers, and the table
    // follows only at the next tick.
    auto before1 = port(kIp, "1");
    // With the clock a minute on, a reading time wrongly rewritten for port 3 would differ from
    // the one kept in before3.
    clock.advance(std::chrono::seconds(60));
    tick();

    auto after1 = port(kIp, "1");
    ASSERT_TRUE(after1);
    EXPECT_EQ(after1->text("sww_port_status"), "DOWN");
    EXPECT_EQ(after1->text("sww_port_speed"), "10000000");
    for (const char* column : {"sww_port_name", "sww_port_isblock"})
        EXPECT_EQ(after1->text(column), before1->text(column)) << column;
    // Bridge port 1 is interface 10001 now: interface 1, which the bridge
    // port table no longer lists, loses its number.
    EXPECT_EQ(after1->text("sww_port_int"), "");

    // The switch now says "renamed", but the stored name is not overwritten.
    auto after2 = port(kIp, "2");
    EXPECT_EQ(after2->text("sww_port_name"), "port 2");
    EXPECT_EQ(after2->text("sww_port_status"), "5");

    auto after3 = port(kIp, "3");
    ASSERT_TRUE(after3);
    EXPECT_EQ(after3->text("sww_port_int"), "");
    for (const char* column : {"sww_port_name", "sww_port_speed", "sww_port_status", "sww_port_isblock",
                               "sww_port_rxd", "sww_port_rxtime", "sww_port_txd", "sww_port_txtime"})
        EXPECT_EQ(after3->text(column), before3->text(column))
            << column << ": an interface no longer listed keeps its row as it was, but for its bridge port";

    // A new interface gets its row in the tick that first sees it, along with bridge port 1, which
    // interface 1 gives up in that same tick.
    auto uplink = port(kIp, "10001");
    ASSERT_TRUE(uplink);
    EXPECT_EQ(uplink->text("sww_port_int"), "1");
    EXPECT_EQ(uplink->text("sww_port_status"), "UP");
    EXPECT_EQ(uplink->text("sww_port_speed"), "1000000000");
    // The whole journal is compared, so the new row, the changed status and the ignored
    // description must add no line. Each message names the number that was cleared.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"mvtarnwick: switch 127.4.1.1: bridge ports: interface 1 is no longer in the "
                                        "bridge port table: its bridge port number 1 cleared",
                                        "mvtarnwick: switch 127.4.1.1: bridge ports: interface 3 is no longer in the "
                                        "bridge port table: its bridge port number 3 cleared"}));
}

// A missing speed is stored as empty text, not as 0, and does not cost the interface its row. A
// missing description does, even though bridge port 2 points to that interface.
TEST_F(TickTest, PortWithoutSpeedOrDescriptionIsHandledAsRead)
{
    SimState state;
    state.interfaces = {SimInterface{1, "no speed", std::nullopt}, SimInterface{2, "", 100000000}};
    state.bridgePorts = {{1, 1}, {2, 2}};
    SimSwitch sim(kOtherIp, state);
    addSwitch(kOtherIp, "public");

    tick();
    auto noSpeed = port(kOtherIp, "1");
    ASSERT_TRUE(noSpeed);
    EXPECT_EQ(noSpeed->text("sww_port_speed"), "");
    EXPECT_EQ(noSpeed->text("sww_port_status"), "UP");
    EXPECT_FALSE(port(kOtherIp, "2")) << "an interface with an empty description is not in the walk";
}

}  // namespace
}  // namespace tarnwick::service::testing
