// The tick against switches that keep their learned addresses in the
// per-VLAN forwarding table (Q-BRIDGE dot1qTpFdbPort) and leave the plain
// one empty: bindings, the MAC list, presence and log, the unlisted-MAC
// policy, and the same faults the plain table's walk is guarded against.
#include "SimSwitch.h"
#include "TickFixture.h"
#include "UdpRelay.h"

#include <atomic>
#include <thread>

namespace tarnwick::service::testing {
namespace {

using namespace std::chrono_literals;
using testutils::berOidBytes;
using testutils::SimFdbEntry;
using testutils::SimInterface;
using testutils::SimState;
using testutils::SimSwitch;
using testutils::SimVlanFdbEntry;
using testutils::UdpRelay;

// Column OIDs of the per-VLAN table. An instance appends the VLAN number and the six MAC bytes in
// decimal, so 02:00:00:00:00:03 in VLAN 20 is the port column plus ".20.2.0.0.0.0.3". The fault
// tests use these to pick out single answers and whole walks.
constexpr const char* kVlanFdbPort = "1.3.6.1.2.1.17.7.1.2.2.1.2";
constexpr const char* kVlanFdbStatus = "1.3.6.1.2.1.17.7.1.2.2.1.3";
// Values of the status column. An entry marked kSelf or kInvalid must not become a binding, while
// one with no status at all still does.
constexpr int kLearned = 3;
constexpr int kSelf = 4;
constexpr int kInvalid = 2;

// Interfaces 11 to 14 behind bridge ports 1 to 4, so that a bridge port
// read as an interface index (or the reverse) names no port.
SimState switchWith(std::vector<SimVlanFdbEntry> vlanFdb, std::vector<SimFdbEntry> fdb = {})
{
    SimState state;
    // Bridge port p maps to interface 10 + p: port 3 is "ge3" with interface index 13. The two
    // ranges, 1 to 4 and 11 to 14, don't overlap.
    for (int p = 1; p <= 4; ++p) {
        state.interfaces.push_back(SimInterface{10 + p, "ge" + std::to_string(p), 1000000000, 1, 1, 100, 200});
        state.bridgePorts.push_back({p, 10 + p});
    }
    state.vlanFdb = std::move(vlanFdb);
    state.fdb = std::move(fdb);
    return state;
}

// Adds readers that turn stored rows, started workers and log lines into plain strings, so that a
// test compares a whole result at once and an extra entry fails as surely as a missing one.
class VlanForwardingTest : public TickTest {
protected:
    std::vector<std::string> listOf(const std::string& ip)
    {
        // One string per row: the MAC, a space, then the port, mail and join flags run together,
        // as in "02:00:00:00:00:01 NNN". Sorting by MAC makes the result independent of insertion
        // order.
        std::vector<std::string> result;
        for (const auto& row : rows("select * from mv_listmac_tbl where list_switchip=:ip order by list_devmac",
                                    {{":ip", ip}}))
            result.push_back(row.text("list_devmac") + " " + row.text("list_isport") + row.text("list_ismail") +
                             row.text("list_isjoin"));
        return result;
    }
    // The MAC check workers started, as "MAC interface/bridge port".
    std::vector<std::string> macWorkers()
    {
        std::vector<std::string> result;
        // inputs[1] is the MAC, inputs[2] the interface index and inputs[3] the bridge port. The
        // strings keep the order in which started() gives the workers, and the tests compare that
        // order too.
        for (const auto& worker : workers.started("mac"))
            result.push_back(worker.inputs[1] + " " + worker.inputs[2] + "/" + worker.inputs[3]);
        return result;
    }
    std::vector<std::string> linesWith(const std::string& text)
    {
        // Matches by substring, so callers can leave out whatever surrounds the text. They check
        // the size of the result to prove how often a message was logged.
        std::vector<std::string> found;
        for (const auto& line : log.lines())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
};

// Six entries go in and three bindings come out: port 0, the switch's own address and the invalid
// entry are dropped, and the entry without a status is kept.
TEST_F(VlanForwardingTest, SwitchWithOnlyTheVlanTableBindsAndLogsItsDevices)
{
    const std::string ip = "127.4.18.1";
    SimSwitch sim(ip, switchWith({{10, "02:00:00:00:00:01", 1, kLearned},
                                  {10, "02:00:00:00:00:02", 2, kLearned},
                                  {20, "02:00:00:00:00:03", 3},           // no status for this entry
                                  {1, "02:00:00:00:00:0E", 0, kLearned},  // bridge port 0: unknown
                                  {1, "02:00:00:00:00:0F", 4, kSelf},     // the switch's own address
                                  {20, "02:00:00:00:00:10", 4, kInvalid}}));
    addSwitch(ip, "public");

    tick();
    const std::vector<std::string> three = {"02:00:00:00:00:01@11", "02:00:00:00:00:02@12", "02:00:00:00:00:03@13"};
    EXPECT_EQ(bindingsOf(ip), three);
    EXPECT_EQ(listOf(ip), (std::vector<std::string>{"02:00:00:00:00:01 NNN", "02:00:00:00:00:02 NNN",
                                                     "02:00:00:00:00:03 NNN"}));
    // Each worker gets both numbers of the port, here 11 with 1, so mixing up interface and bridge
    // port would show.
    EXPECT_EQ(macWorkers(), (std::vector<std::string>{"02:00:00:00:00:01 11/1", "02:00:00:00:00:02 12/2",
                                                       "02:00:00:00:00:03 13/3"}));
    EXPECT_EQ(logOf(ip), (std::vector<std::string>{"UP 02:00:00:00:00:01", "UP 02:00:00:00:00:02",
                                                    "UP 02:00:00:00:00:03"}));

    // Next poll: 01 has moved to bridge port 4, 02 is gone.
    workers.clear();
    // 03 stays where it was, so this poll covers a moved, a vanished and an unchanged device
    // together.
    sim.setState(switchWith({{10, "02:00:00:00:00:01", 4, kLearned}, {20, "02:00:00:00:00:03", 3}}));
    clock.advance(60s);
    tick();
    EXPECT_EQ(bindingsOf(ip), (std::vector<std::string>{"02:00:00:00:00:01@14", "02:00:00:00:00:03@13"}));
    EXPECT_EQ(macWorkers(), (std::vector<std::string>{"02:00:00:00:00:01 14/4", "02:00:00:00:00:03 13/3"}));
    // The presence log accumulates over both polls. Only the vanished 02 adds a row; the move of
    // 01 from interface 11 to 14 is neither a DOWN nor a second UP.
    EXPECT_EQ(logOf(ip), (std::vector<std::string>{"UP 02:00:00:00:00:01", "UP 02:00:00:00:00:02",
                                                    "UP 02:00:00:00:00:03", "DOWN 02:00:00:00:00:02"}));
    // The message after << is evaluated only if the check fails, so lines()[0] is not reached on
    // an empty log.
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
}

TEST_F(VlanForwardingTest, UnlistedMacInTheVlanTableIsShutOnItsOwnInterface)
{
    const std::string ip = "127.4.18.2";
    SimSwitch sim(ip, switchWith({{10, "02:00:00:00:00:01", 1, kLearned},
                                  {10, "02:00:00:00:00:02", 2, kLearned},
                                  {30, "02:00:00:00:00:03", 3, kLearned}}));
    addSwitch(ip, "public");
    db->exec("update mv_switchip_tbl set switch_isport='Y', switch_ismail='N' where switch_ip=:ip", {{":ip", ip}});
    // With 01 and 02 listed, 03 is the only MAC left for the policy to act on.
    for (const char* allowed : {"02:00:00:00:00:01", "02:00:00:00:00:02"})
        db->exec("insert into mv_listmac_tbl (list_switchip, list_devmac, list_isport, list_ismail, list_isjoin, "
                 "list_devip) values (:ip, :mac, 'N', 'N', 'Y', '')",
                 {{":ip", ip}, {":mac", std::string(allowed)}});

    // The service's own MAC check workers and set tool.
    std::filesystem::create_symlink(testutils::binaryFolder() + "/oidpoke", sandbox.file("oidpoke"));
    // The fixture's own workers only need to be recorded for the other tests. Here a second
    // service object is built around the real factory, and its timer is called directly in place
    // of tick().
    auto serviceWorkers = makeServiceWorkerFactory();
    Tmvtarnwick enforcing({*snmpClient, *tools, echo, clock, *serviceWorkers, log}, sandbox.file("tarnwicksvc"));
    bool started = false;
    enforcing.ServiceStart(started);
    enforcing.Timer1Timer();

    std::vector<testutils::SimSet> sets;
    // The set arrives from outside this thread, so the test polls in real time, for up to 100 ×
    // 100 ms = 10 s, and stops at the first set seen. Advancing the fake clock would not help
    // here.
    for (int wait = 0; wait < 100 && sets.empty(); ++wait) {
        std::this_thread::sleep_for(100ms);
        sets = sim.sets();
    }
    ASSERT_EQ(sets.size(), 1u);
    // The flag is written once the switch has answered the set.
    enforcing.waitForSets();
    // The OID is ifAdminStatus with the interface index as its last number, and the value 2 means
    // down. Ending in 3 would mean that the bridge port had been used as the index.
    EXPECT_EQ(sets[0].oid, "1.3.6.1.2.1.2.2.1.7.13") << "bridge port 3 is interface 13";
    EXPECT_EQ(sets[0].value, "2");
    // The other three ports must keep "N", which shows that the block flag is written for the one
    // port that was shut.
    for (const char* portId : {"11", "12", "13", "14"})
        EXPECT_EQ(port(ip, portId)->text("sww_port_isblock"), std::string(portId) == "13" ? "Y" : "N") << portId;
    EXPECT_EQ(logOf(ip).size(), 3u);
    bool stopped = false;
    enforcing.ServiceStop(stopped);
}

TEST_F(VlanForwardingTest, PlainTableThatNamesADeviceIsUsedAsBefore)
{
    // Only the plain table varies between cases; the VLAN table holds 01 and 05 in both. Whether
    // 05 is bound therefore tells which table was used, and its absence in the first case shows
    // that the two are not merged.
    struct Case {
        const char* what;
        std::vector<SimFdbEntry> plain;
        std::vector<std::string> bindings;
    };
    const Case cases[] = {
        {"both tables: the plain one", {{"02:00:00:00:00:01", 1}}, {"02:00:00:00:00:01@11"}},
        {"a plain table with the switch's own address alone (bridge port 0): the VLAN one",
         {{"02:00:00:00:00:0F", 0}},
         {"02:00:00:00:00:01@11", "02:00:00:00:00:05@12"}},
    };
    const std::string ip = "127.4.18.3";
    SimSwitch sim(ip, switchWith({}));
    addSwitch(ip, "public");
    // Both cases run against the same switch, so the second also covers a change from the plain
    // table to the VLAN one between two polls.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.setState(switchWith({{10, "02:00:00:00:00:01", 1, kLearned}, {10, "02:00:00:00:00:05", 2, kLearned}},
                                c.plain));
        tick();
        EXPECT_EQ(bindingsOf(ip), c.bindings);
        clock.advance(60s);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(VlanForwardingTest, MacInSeveralVlansIsOneBindingAndBehindTwoPortsTakesItsLowestVlansPort)
{
    const std::string ip = "127.4.18.4";
    const std::string mac = "02:00:00:00:00:07";
    // 07 is learned in VLANs 1 and 20 behind bridge port 2; 08 behind bridge
    // port 4 in VLAN 5 and behind bridge port 3 in VLANs 30 and 40 (the agent
    // lists it under VLAN 5 first, then 30 and 40).
    SimSwitch sim(ip, switchWith({{1, mac, 2, kLearned},
                                  {20, mac, 2, kLearned},
                                  {5, "02:00:00:00:00:08", 4, kLearned},
                                  {30, "02:00:00:00:00:08", 3, kLearned},
                                  {40, "02:00:00:00:00:08", 3, kLearned}}));
    addSwitch(ip, "public");
    tick();
    // 08 goes to interface 14 because VLAN 5 is its lowest VLAN, although bridge port 3 has the
    // lower number and appears in two VLANs.
    EXPECT_EQ(bindingsOf(ip), (std::vector<std::string>{mac + "@12", "02:00:00:00:00:08@14"}));
    // Five table entries, but only two MACs, so two list rows.
    EXPECT_EQ(listOf(ip).size(), 2u);
    EXPECT_EQ(macWorkers(), (std::vector<std::string>{mac + " 12/2", "02:00:00:00:00:08 14/4"}));
    EXPECT_EQ(logOf(ip), (std::vector<std::string>{"UP " + mac, "UP 02:00:00:00:00:08"}));
    const std::string split = "switch 127.4.18.4: MAC bindings: MAC 02:00:00:00:00:08 is behind bridge ports ";
    // The line names the chosen port and the first differing one with its VLAN; VLAN 40 repeats
    // port 3 and is not mentioned. 07 has two VLANs but a single port, so it causes no line, as
    // the total of one below confirms.
    EXPECT_EQ(linesWith(split + "4 (VLAN 5) and 3 (VLAN 30); bound to port 4, that of its lowest VLAN").size(), 1u);
    EXPECT_EQ(log.lines().size(), 1u);

    // Logged once while it stays so.
    clock.advance(60s);
    tick();
    EXPECT_EQ(bindingsOf(ip), (std::vector<std::string>{mac + "@12", "02:00:00:00:00:08@14"}));
    EXPECT_EQ(log.lines().size(), 1u) << log.lines().back();

    // The lowest VLAN leaves the port of the lower number; its ports change,
    // so it is logged again.
    sim.setState(switchWith({{1, mac, 2, kLearned},
                             {30, "02:00:00:00:00:08", 3, kLearned},
                             {40, "02:00:00:00:00:08", 1, kLearned}}));
    clock.advance(60s);
    tick();
    // VLAN 30 now decides, giving port 3 and interface 13, even though port 1 is the lower number.
    EXPECT_EQ(bindingsOf(ip), (std::vector<std::string>{mac + "@12", "02:00:00:00:00:08@13"}));
    EXPECT_EQ(linesWith(split + "3 (VLAN 30) and 1 (VLAN 40); bound to port 3, that of its lowest VLAN").size(), 1u);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(logOf(ip).size(), 2u) << "a MAC that moves stays present";
}

// Fixture for walks that lose answers or meet bad entries, with a client that waits briefly and
// fetches one instance at a time.
class VlanWalkFaultTest : public VlanForwardingTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, since this fixture then replaces the SNMP client for the
        // ticks that follow.
        VlanForwardingTest::SetUp();
        snmp::SnmpClientOptions quick;
        quick.timeoutMs = 300;
        // One instance a request, so that a walk of a few entries has a
        // middle in which to lose answers.
        quick.maxRepetitions = 1;
        useSnmpClient(snmp::makeNetSnmpClient(quick));
    }
};

// Two entries in each of two VLANs, enough for a walk to be interrupted after it has already
// returned something. kFourBindings is the same table after mapping port p to interface 10 + p.
const std::vector<SimVlanFdbEntry> kFourMacs = {{10, "02:00:00:00:00:01", 1, kLearned},
                                                {10, "02:00:00:00:00:02", 2, kLearned},
                                                {20, "02:00:00:00:00:03", 3, kLearned},
                                                {20, "02:00:00:00:00:04", 4, kLearned}};
const std::vector<std::string> kFourBindings = {"02:00:00:00:00:01@11", "02:00:00:00:00:02@12",
                                                "02:00:00:00:00:03@13", "02:00:00:00:00:04@14"};

TEST_F(VlanWalkFaultTest, LostAnswersInTheVlanWalksAreSentAgainAndLogNoFalseEvents)
{
    SimSwitch sim("127.4.18.6", switchWith(kFourMacs));
    // The service is given the relay's address, .5, and the simulator answers behind it at .6.
    // Bindings and presence are therefore looked up under .5.
    UdpRelay relay("127.4.18.5", "127.4.18.6");
    addSwitch("127.4.18.5", "public");
    tick();
    ASSERT_EQ(bindingsOf("127.4.18.5"), kFourBindings);

    // An answer of each VLAN walk is lost, one of them twice.
    relay.dropAnswers(berOidBytes(std::string(kVlanFdbPort) + ".20.2.0.0.0.0.3"), 2);
    // The suffix is VLAN 10 and the bytes of 02:00:00:00:00:02.
    relay.dropAnswers(berOidBytes(std::string(kVlanFdbStatus) + ".10.2.0.0.0.0.2"), 1);
    clock.advance(60s);
    tick();
    // 2 + 1 drops. This proves that the losses really happened, without which the unchanged
    // bindings would show nothing. Two losses in a row stay below the three at which a walk is
    // given up.
    EXPECT_EQ(relay.droppedAnswers(), 3);
    EXPECT_EQ(bindingsOf("127.4.18.5"), kFourBindings);
    EXPECT_EQ(logOf("127.4.18.5").size(), 4u) << "no MAC went DOWN for a lost datagram";
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
}

TEST_F(VlanWalkFaultTest, SwitchThatFallsSilentInAVlanWalkKeepsItsBindings)
{
    // The silence comes at the second request of the port walk, then at the
    // second of the status walk.
    for (const char* column : {kVlanFdbPort, kVlanFdbStatus}) {
        SCOPED_TRACE(column);
        // Compares pointers, not text. That works because the loop's list holds these very
        // constants.
        const bool portWalk = column == kVlanFdbPort;
        const std::string relayIp = portWalk ? "127.4.18.7" : "127.4.18.9";
        SimSwitch sim(portWalk ? "127.4.18.8" : "127.4.18.10", switchWith(kFourMacs));
        UdpRelay relay(relayIp, sim.address());
        // Removes the previous pass's switch, whose simulator and relay are gone by now; polling
        // it again would disturb the count of log lines.
        db->exec("delete from mv_switchip_tbl");
        addSwitch(relayIp, "public");
        tick();
        ASSERT_EQ(bindingsOf(relayIp), kFourBindings);

        std::atomic<int> walkRequests{0};
        relay.onRequest([&](const std::string& packet) {
            // Only requests that carry this column are counted. The first is answered, and from
            // the second on every answer is dropped, so the client holds a partial walk when the
            // silence begins.
            if (packet.find(berOidBytes(column)) != std::string::npos && ++walkRequests == 2)
                relay.dropAllAnswers(true);
        });
        // The table shrinks to one MAC before the poll. If the partial result were accepted, three
        // bindings would vanish and DOWN rows would appear.
        sim.setState(switchWith({{10, "02:00:00:00:00:01", 1, kLearned}}));
        // The log carries over from one pass to the next, so the new line is counted against this
        // starting point.
        const auto linesBefore = log.lines().size();
        clock.advance(60s);
        tick();
        EXPECT_EQ(bindingsOf(relayIp), kFourBindings) << "a walk cut short is not taken as the table";
        EXPECT_EQ(logOf(relayIp).size(), 4u);
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), linesBefore + 1);
        EXPECT_NE(lines.back().find("switch " + relayIp + ": MAC bindings: 3 requests in a row went unanswered"),
                  std::string::npos)
            << lines.back();
        // The callback refers to walkRequests, which is declared after the relay and so destroyed
        // before it. Clearing the callback here keeps it from being called with a dead counter.
        relay.onRequest({});
    }
}

TEST_F(VlanWalkFaultTest, MalformedVlanEntriesAreSkippedWithOneLineEach)
{
    const std::string ip = "127.4.18.11";
    // The fifth field replaces the instance otherwise built from VLAN and MAC. The three bad ones
    // have too few numbers, a byte of 300, and one number too many. Good entries stand on both
    // sides, so 02 is bound only if the walk goes on past them.
    SimSwitch sim(ip, switchWith({{10, "02:00:00:00:00:01", 1, kLearned},
                                  {10, "02:00:00:00:00:0A", 2, kLearned, "10.400.1.2"},
                                  {10, "02:00:00:00:00:0B", 2, kLearned, "10.300.1.2.3.4.5"},
                                  {10, "02:00:00:00:00:0C", 2, std::nullopt, "10.0.1.2.3.4.5.6"},
                                  {20, "02:00:00:00:00:02", 2, kLearned}}));
    addSwitch(ip, "public");
    for (int poll = 1; poll <= 2; ++poll) {
        SCOPED_TRACE(poll);
        tick();
        EXPECT_EQ(bindingsOf(ip), (std::vector<std::string>{"02:00:00:00:00:01@11", "02:00:00:00:00:02@12"}));
        EXPECT_EQ(logOf(ip), (std::vector<std::string>{"UP 02:00:00:00:00:01", "UP 02:00:00:00:00:02"}));
        // Unlike the line about a MAC behind two ports, these are logged again at each poll: three
        // after the first, six after the second.
        ASSERT_EQ(log.lines().size(), 3u * poll);
        for (const char* instance : {"\"10.400.1.2\"", "\"10.300.1.2.3.4.5\"", "\"10.0.1.2.3.4.5.6\""})
            EXPECT_EQ(linesWith("switch " + ip + ": MAC bindings: VLAN forwarding entry " + instance +
                                " is not a VLAN number and six numbers from 0 to 255; entry skipped")
                          .size(),
                      static_cast<std::size_t>(poll))
                << instance;
        clock.advance(60s);
    }
}

}  // namespace
}  // namespace tarnwick::service::testing
