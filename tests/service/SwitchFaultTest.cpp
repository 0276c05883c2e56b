// The tick against switches that misbehave: answers lost on the way, an agent
// that falls silent in the middle of a poll, malformed forwarding entries,
// damaged stored rows, and a stop that comes in the middle of a switch.
#include "SimSwitch.h"
#include "TickFixture.h"
#include "UdpRelay.h"

#include <atomic>

namespace tarnwick::service::testing {
namespace {

using namespace std::chrono_literals;
using testutils::berOidBytes;
using testutils::SimFdbEntry;
using testutils::SimInterface;
using testutils::SimState;
using testutils::SimSwitch;
using testutils::UdpRelay;

// Both column OIDs are searched for as BER bytes inside raw packets. The bare column also matches
// requests for the entries below it, which lets the tests count or cut off a walk by its column
// alone.
constexpr const char* kFdbAddress = "1.3.6.1.2.1.17.4.3.1.1";
constexpr const char* kFdbPort = "1.3.6.1.2.1.17.4.3.1.2";

// Interfaces 11 to 14 behind bridge ports 1 to 4.
SimState switchWith(std::vector<SimFdbEntry> fdb, int ports = 4)
{
    // A MAC learned on bridge port p ends up bound to interface 10 + p: with the default four
    // ports, bridge port 3 leads to interface 13, named ge3. The gap of ten keeps the two
    // numberings apart, so a binding that held the bridge port instead of the interface index
    // would show.
    SimState state;
    for (int p = 1; p <= ports; ++p) {
        state.interfaces.push_back(SimInterface{10 + p, "ge" + std::to_string(p), 1000000000, 1, 1, 100, 200});
        state.bridgePorts.push_back({p, 10 + p});
    }
    state.fdb = std::move(fdb);
    return state;
}

const std::vector<SimFdbEntry> kFourMacs = {{"02:00:00:00:00:01", 1},
                                            {"02:00:00:00:00:02", 2},
                                            {"02:00:00:00:00:03", 3},
                                            {"02:00:00:00:00:04", 4}};

// The forwarding-table OID of a MAC's entry ("...17.4.3.1.2.2.0.0.0.0.3").
std::string fdbOid(const char* column, int lastOctet)
{
    // Fits only MACs of the form 02:00:00:00:00:xx. The instance is the MAC's six octets as
    // decimal numbers, so lastOctet is decimal too.
    return std::string(column) + ".2.0.0.0.0." + std::to_string(lastOctet);
}

// Runs the tick with an SNMP client tuned for lost answers: the short timeout keeps three
// unanswered requests in a row to about a second, and single-instance requests make the number of
// packets in a walk predictable. The tests that count requests depend on both settings.
class SwitchFaultTest : public TickTest {
protected:
    void SetUp() override
    {
        TickTest::SetUp();
        snmp::SnmpClientOptions quick;
        quick.timeoutMs = 300;
        // One instance a request, so that a walk of a few entries has a
        // middle in which to lose answers.
        quick.maxRepetitions = 1;
        useSnmpClient(snmp::makeNetSnmpClient(quick));
    }
    // The MACs held as present for one switch, as opposed to its bindings or its log. Sorted by
    // MAC, so that results compare directly with a literal list.
    std::vector<std::string> presentOf(const std::string& ip)
    {
        std::vector<std::string> result;
        for (const auto& row :
             rows("select * from sww_tmpmac_tbl where swt_ip=:ip order by swt_devmac", {{":ip", ip}}))
            result.push_back(row.text("swt_devmac"));
        return result;
    }
};

// MAC@interface for the four entries of kFourMacs, after the mapping in switchWith: bridge port 1
// gives @11, bridge port 4 gives @14.
const std::vector<std::string> kFourBindings = {"02:00:00:00:00:01@11", "02:00:00:00:00:02@12",
                                                "02:00:00:00:00:03@13", "02:00:00:00:00:04@14"};
// What the first poll of kFourMacs logs. Later polls that must change nothing are checked against
// the same list, so a repeated UP fails as surely as a false DOWN.
const std::vector<std::string> kFourUp = {"UP 02:00:00:00:00:01", "UP 02:00:00:00:00:02", "UP 02:00:00:00:00:03",
                                          "UP 02:00:00:00:00:04"};

TEST_F(SwitchFaultTest, LostAnswersInTheForwardingWalksAreSentAgainAndLogNoFalseEvents)
{
    // The agent listens on .2 and the relay stands before it on .1. The switch is stored under the
    // relay's address, so its polls pass through the relay and its rows carry that address.
    SimSwitch sim("127.4.7.2", switchWith(kFourMacs));
    UdpRelay relay("127.4.7.1", "127.4.7.2");
    addSwitch("127.4.7.1", "public");
    tick();
    ASSERT_EQ(bindingsOf("127.4.7.1"), kFourBindings);
    ASSERT_EQ(logOf("127.4.7.1"), kFourUp);

    // One answer of each forwarding-table walk is lost, one of them twice.
    relay.dropAnswers(berOidBytes(fdbOid(kFdbAddress, 3)), 1);
    // Two losses of the same answer stay below the three unanswered requests in a row that end a
    // switch's steps, so the walk can still finish.
    relay.dropAnswers(berOidBytes(fdbOid(kFdbPort, 2)), 2);
    clock.advance(60s);
    tick();
    // 1 + 2 answers lost. Without this check the test would also pass if the relay had matched
    // nothing and the walks had run undisturbed.
    EXPECT_EQ(relay.droppedAnswers(), 3);
    EXPECT_EQ(bindingsOf("127.4.7.1"), kFourBindings);
    EXPECT_EQ(logOf("127.4.7.1"), kFourUp) << "no MAC went DOWN for a lost datagram";
    EXPECT_EQ(presentOf("127.4.7.1").size(), 4u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SwitchFaultTest, SwitchThatFallsSilentEndsItsStepsForTheTickAndTheNextSwitchIsPolled)
{
    // Twelve ports make the port table walks long enough to fall silent in the middle, and they
    // fix the request count checked further down.
    SimSwitch silent("127.4.7.4", switchWith(kFourMacs, 12));
    UdpRelay relay("127.4.7.3", "127.4.7.4");
    SimSwitch next("127.4.7.5", switchWith(kFourMacs));
    addSwitch("127.4.7.3", "public");
    addSwitch("127.4.7.5", "public");

    // The first poll goes well; then a forwarding-table walk loses every
    // answer from its second one on: the bindings of the first poll stay,
    // and no MAC goes DOWN.
    tick();
    ASSERT_EQ(bindingsOf("127.4.7.3").size(), 4u);
    std::atomic<int> portWalkRequests{0};
    relay.onRequest([&](const std::string& packet) {
        // The first request of the walk carries the bare column, the second the column plus the
        // first entry. Requests sent again carry the column too and push the count past 2, so the
        // equality fires once; the silence then lasts until it is switched off.
        if (packet.find(berOidBytes(kFdbPort)) != std::string::npos && ++portWalkRequests == 2)
            relay.dropAllAnswers(true);
    });
    // The agent now holds a single MAC. Had the broken walk been taken as the whole table, three
    // bindings would vanish and three DOWN rows would appear.
    silent.setState(switchWith({{"02:00:00:00:00:01", 1}}, 12));
    clock.advance(60s);
    tick();
    EXPECT_EQ(bindingsOf("127.4.7.3").size(), 4u) << "a walk cut short is not taken as the table";
    EXPECT_EQ(logOf("127.4.7.3"), kFourUp);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("switch 127.4.7.3: MAC bindings: 3 requests in a row went unanswered"),
              std::string::npos)
        << lines[0];

    // Next tick: the agent is silent from the third port's speed on. The
    // switch's steps end after three unanswered requests in a row; the next
    // switch is polled in full.
    relay.dropAllAnswers(false);
    // Replaces the handler that cut the port walk. A request carrying interface 13's ifSpeed asks
    // for what follows it, so the speeds of 11, 12 and 13 have been answered by then.
    relay.onRequest([&](const std::string& packet) {
        if (packet.find(berOidBytes("1.3.6.1.2.1.2.2.1.5.13")) != std::string::npos)
            relay.dropAllAnswers(true);
    });
    // Forgets the workers of the earlier ticks, so that the traffic check below sees this tick
    // alone.
    workers.clear();
    // A MAC not seen before on the second switch: finding it bound proves that this tick polled
    // the switch, not that old rows remained.
    next.setState(switchWith({{"02:00:00:00:00:09", 1}}));
    const int requestsBefore = relay.passedRequests();
    clock.advance(60s);
    // The fixture's clock moves only when advanced by hand, so the real duration is taken from
    // steady_clock.
    const auto start = std::chrono::steady_clock::now();
    tick();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // ifDescr walk (12 + 1), the ifSpeed walk up to the third port, then
    // three requests that went unanswered.
    EXPECT_EQ(relay.passedRequests() - requestsBefore, 13 + 3 + 3);
    lines = log.lines();
    // The log keeps the line of the tick before, so this tick's line is the second.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("switch 127.4.7.3: port table: 3 requests in a row went unanswered"), std::string::npos)
        << lines[1];
    // The silent switch gets no traffic worker, as its steps ended at the port table.
    EXPECT_EQ(workers.started("traffic"),
              (std::vector<StartedWorker>{{"traffic", {sandbox.path().string() + "/", "127.4.7.5"}}}));
    EXPECT_EQ(bindingsOf("127.4.7.5"), std::vector<std::string>{"02:00:00:00:00:09@11"});
    EXPECT_EQ(bindingsOf("127.4.7.3").size(), 4u);
}

TEST_F(SwitchFaultTest, StopDuringAForwardingWalkEndsTheTickAtOnceAndLeavesTheRowsWhole)
{
    // One stop scenario. Each has its own pair of addresses, so the bindings, presence and log
    // rows of one case cannot satisfy or upset the checks of another.
    struct Case {
        const char* column;
        bool answerLost;  // the stop comes while the walk waits for an answer that is lost
        const char* relayIp;
        const char* agentIp;
    };
    const Case cases[] = {{kFdbAddress, true, "127.4.7.6", "127.4.7.7"},
                          {kFdbPort, true, "127.4.10.6", "127.4.10.7"},
                          {kFdbAddress, false, "127.4.10.8", "127.4.10.9"},
                          {kFdbPort, false, "127.4.10.10", "127.4.10.11"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + (c.answerLost ? " answer lost" : " answered"));
        SimSwitch sim(c.agentIp, switchWith(kFourMacs));
        UdpRelay relay(c.relayIp, c.agentIp);
        // The case before ended in ServiceStop, so each case begins with a client of its own, set
        // up as in the fixture.
        snmp::SnmpClientOptions quick;
        quick.timeoutMs = 300;
        // One instance a request, so that a walk of a few entries has a
        // middle in which to lose answers.
        quick.maxRepetitions = 1;
        useSnmpClient(snmp::makeNetSnmpClient(quick));
        // Takes out the switch of the case before. Its relay is gone by now, and polling it would
        // cost timeouts and log lines.
        db->exec("delete from mv_switchip_tbl");
        addSwitch(c.relayIp, "public");
        tick();
        ASSERT_EQ(bindingsOf(c.relayIp), kFourBindings);

        // The agent shrinks to one MAC, so acting on a partly read table would show as missing
        // bindings or DOWN rows.
        sim.setState(switchWith({{"02:00:00:00:00:01", 1}}));
        // -1 means that the stop has not come yet. The first matching request stores a count of
        // zero or more, which keeps later requests from stopping the service again.
        std::atomic<int> requestsAtStop{-1};
        relay.onRequest([&](const std::string& packet) {
            if (requestsAtStop < 0 && packet.find(berOidBytes(c.column)) != std::string::npos) {
                // Set before the stop, so that the answer to this very request is the one lost.
                if (c.answerLost)
                    relay.dropAllAnswers(true);
                // The request being handled is not yet in this count. It accounts for the
                // difference of 1 expected after the tick; a difference of 2 would mean that
                // something was sent after the stop.
                requestsAtStop = relay.passedRequests();
                bool stopped = false;
                module->ServiceStop(stopped);
            }
        });
        clock.advance(60s);
        const auto start = std::chrono::steady_clock::now();
        tick();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(relay.passedRequests() - requestsAtStop, 1) << "nothing is sent once the service stops";
        // The relay is new in each case, so its count starts at zero: one lost answer and no
        // second try, or none at all.
        EXPECT_EQ(relay.droppedAnswers(), c.answerLost ? 1 : 0);
        EXPECT_EQ(bindingsOf(c.relayIp), kFourBindings);
        EXPECT_EQ(presentOf(c.relayIp).size(), 4u);
        EXPECT_EQ(logOf(c.relayIp), kFourUp);
        // A stop is not a fault of the switch and leaves no line, even when it interrupts a wait
        // for an answer.
        EXPECT_TRUE(log.lines().empty()) << (log.lines().empty() ? "" : log.lines()[0]);
        // The handler refers to requestsAtStop, which is declared after the relay and so destroyed
        // before it. Clearing the handler keeps the relay from calling into a dead variable.
        relay.onRequest({});
    }
}

TEST_F(SwitchFaultTest, StopDuringTheMacCheckWorkersLeavesTheSwitchsBindingsWhole)
{
    SimSwitch sim("127.4.7.8", switchWith(kFourMacs));
    addSwitch("127.4.7.8", "public");
    // The stop comes from inside the worker for the second MAC, after the bindings have been
    // written and before the presence step.
    workers.onRun = [&](const StartedWorker& worker) {
        if (worker.kind == "mac" && worker.inputs[1] == "02:00:00:00:00:02") {
            bool stopped = false;
            module->ServiceStop(stopped);
        }
    };
    tick();
    EXPECT_EQ(bindingsOf("127.4.7.8"), kFourBindings);
    EXPECT_EQ(rows("select * from mv_listmac_tbl").size(), 4u);
    // The worker that calls the stop is itself counted: the first MAC's and the second's make two,
    // and those for the third and fourth never start.
    EXPECT_EQ(workers.started("mac").size(), 2u) << "no worker starts after the stop";
    EXPECT_TRUE(presentOf("127.4.7.8").empty()) << "the presence step waits for the next poll";
    EXPECT_TRUE(logOf("127.4.7.8").empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SwitchFaultTest, MalformedForwardingEntriesAreSkippedWithOneLineEach)
{
    // The third field replaces the instance that the agent would form from the MAC. An instance
    // must be six numbers of one octet each: 400.1.2 is too short, 300.1.2.3.4.5 has a first
    // number above 255, and 1.2.3.4.5.6.7 has seven.
    SimSwitch sim("127.4.7.9", switchWith({{"02:00:00:00:00:01", 1},
                                            {"02:00:00:00:00:0A", 2, "400.1.2"},
                                            {"02:00:00:00:00:0B", 2, "300.1.2.3.4.5"},
                                            {"02:00:00:00:00:0C", 2, "1.2.3.4.5.6.7"},
                                            {"02:00:00:00:00:02", 2}}));
    addSwitch("127.4.7.9", "public");
    // The second poll shows that bad entries are reported anew at each poll, while the good MACs
    // gain no second UP or list row.
    for (int poll = 1; poll <= 2; ++poll) {
        SCOPED_TRACE(poll);
        tick();
        EXPECT_EQ(bindingsOf("127.4.7.9"), (std::vector<std::string>{"02:00:00:00:00:01@11", "02:00:00:00:00:02@12"}));
        EXPECT_EQ(logOf("127.4.7.9"), (std::vector<std::string>{"UP 02:00:00:00:00:01", "UP 02:00:00:00:00:02"}));
        EXPECT_EQ(rows("select * from mv_listmac_tbl").size(), 2u);
        auto lines = log.lines();
        // Lines add up over the polls: three after the first, six after the second.
        ASSERT_EQ(lines.size(), 3u * poll);
        // The quotes belong to the search text, so the whole instance has to match and not a part
        // of a longer one.
        for (const char* instance : {"\"400.1.2\"", "\"300.1.2.3.4.5\"", "\"1.2.3.4.5.6.7\""}) {
            int found = 0;
            for (const auto& line : lines)
                if (line.find("switch 127.4.7.9: MAC bindings: forwarding entry " + std::string(instance)) !=
                        std::string::npos &&
                    line.find("skipped") != std::string::npos)
                    ++found;
            EXPECT_EQ(found, poll) << instance;
        }
        clock.advance(60s);
    }
}

// A presence change whose log row cannot be written is not made either: the
// next poll makes both.
TEST_F(SwitchFaultTest, PresenceChangeAndItsLogRowAreWrittenTogether)
{
    SimSwitch sim("127.4.8.1", switchWith({{"02:00:00:00:00:01", 1}, {"02:00:00:00:00:02", 2}}));
    addSwitch("127.4.8.1", "public");
    // SQLite's raise(abort) undoes only the failing insert and leaves earlier statements of the
    // transaction in place. The presence row therefore disappears only if the service rolls back
    // the pair.
    db->execScript("create trigger refuse_log before insert on mv_maclog_tbl when new.swt_devmac='02:00:00:00:00:02' "
                   "begin select raise(abort, 'log refused'); end;");
    tick();
    EXPECT_EQ(presentOf("127.4.8.1"), std::vector<std::string>{"02:00:00:00:00:01"})
        << "no presence row without its UP";
    // The other MAC's pair is kept, so a refused row costs its own MAC and not the whole step.
    EXPECT_EQ(logOf("127.4.8.1"), std::vector<std::string>{"UP 02:00:00:00:00:01"});

    db->execScript("drop trigger refuse_log;");
    // The second MAC still counts as not present, so this poll makes its row and its UP together;
    // the first MAC is not logged again.
    tick();
    EXPECT_EQ(presentOf("127.4.8.1"), (std::vector<std::string>{"02:00:00:00:00:01", "02:00:00:00:00:02"}));
    EXPECT_EQ(logOf("127.4.8.1"), (std::vector<std::string>{"UP 02:00:00:00:00:01", "UP 02:00:00:00:00:02"}));

    // Both leave; the DOWN of one cannot be written, so it stays present.
    db->execScript("create trigger refuse_down before insert on mv_maclog_tbl when new.swt_status='DOWN' and "
                   "new.swt_devmac='02:00:00:00:00:02' begin select raise(abort, 'log refused'); end;");
    // An empty table that was read to its end is a valid answer and takes the MACs DOWN, unlike a
    // walk cut short.
    sim.setState(switchWith({}));
    tick();
    EXPECT_EQ(presentOf("127.4.8.1"), std::vector<std::string>{"02:00:00:00:00:02"}) << "no DOWN lost";
    db->execScript("drop trigger refuse_down;");
    tick();
    EXPECT_TRUE(presentOf("127.4.8.1").empty());
    // The refused DOWN is written one tick later than the other, which puts it last.
    EXPECT_EQ(logOf("127.4.8.1"), (std::vector<std::string>{"UP 02:00:00:00:00:01", "UP 02:00:00:00:00:02",
                                                             "DOWN 02:00:00:00:00:01", "DOWN 02:00:00:00:00:02"}));
    auto lines = log.lines();
    // Four ticks ran, two of them with a trigger in place, and each of those two logged one line.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_NE(line.find("switch 127.4.8.1: MAC presence and log: log refused"), std::string::npos) << line;
}

TEST_F(SwitchFaultTest, StoredReadingTimeThatIsNotADateCountsAsNoEarlierReading)
{
    SimSwitch sim("127.4.8.2", switchWith({{"02:00:00:00:00:01", 1}}, 3));
    addSwitch("127.4.8.2", "public");
    tick();
    // Damages the receive time of two ports and the transmit time of the third, so each direction
    // has both damaged and sound rows.
    db->exec("update mv_swid_tbl set sww_port_rxtime='10.03.2026 09:59', sww_port_rxd='50' where sww_port_id in "
             "('11', '12')");
    db->exec("update mv_swid_tbl set sww_port_txtime='garbage' where sww_port_id='13'");
    clock.advance(60s);
    tick();

    // The checks hold for damaged and sound rows alike: the time is renewed to this tick's, and
    // the rate is 0, either for want of an earlier reading or because the agent's counters did not
    // move.
    for (const char* portId : {"11", "12", "13"}) {
        SCOPED_TRACE(portId);
        auto row = port("127.4.8.2", portId);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->text("sww_port_rxtime"), "2026/03/10 10:01:00");
        EXPECT_EQ(row->text("sww_port_txtime"), "2026/03/10 10:01:00");
        EXPECT_EQ(row->integer("sww_port_rxc"), 0);
        EXPECT_EQ(row->integer("sww_port_txc"), 0);
    }
    for (const char* table : {"mv_swrx_tbl", "mv_swtx_tbl"}) {
        auto samples = rows(std::string("select * from ") + table + " order by rowid");
        // Two ticks of three ports give six rows in each table. Rows 3 to 5 belong to the second
        // tick, the one that met the damaged times.
        ASSERT_EQ(samples.size(), 6u);
        for (std::size_t i = 3; i < 6; ++i)
            EXPECT_EQ(samples[i].values()[3], store::Value{std::int64_t{0}}) << table << " " << i;
    }
    EXPECT_EQ(logOf("127.4.8.2"), std::vector<std::string>{"UP 02:00:00:00:00:01"});
    // One MAC and two ticks make two workers, so the damaged times did not end the switch's steps
    // before the MAC stage.
    EXPECT_EQ(workers.started("mac").size(), 2u) << "the MAC stage ran";
    auto lines = log.lines();
    // One line for each direction, not for each port: the receive line names port 11 and counts
    // port 12 as the 1 more.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("switch 127.4.8.2: receive counters: stored reading time \"10.03.2026 09:59\" of port 11 "
                            "is not a date (nor that of 1 more ports); taken as no earlier reading"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("switch 127.4.8.2: transmit counters: stored reading time \"garbage\" of port 13"),
              std::string::npos)
        << lines[1];

    // The next tick samples as usual and logs nothing.
    clock.advance(60s);
    // Only the first interface, number 11, receives more: its counter goes from 100 to 6100.
    sim.setState([] {
        SimState s = switchWith({{"02:00:00:00:00:01", 1}}, 3);
        s.interfaces[0].inOctets = 6100;
        return s;
    }());
    tick();
    // (6100 - 100) / 60 s = 100. The result comes out only if the tick before stored both a valid
    // time and the counter value 100 over the damaged row.
    EXPECT_EQ(port("127.4.8.2", "11")->integer("sww_port_rxc"), 100);
    EXPECT_EQ(log.lines().size(), 2u);
}

}  // namespace
}  // namespace tarnwick::service::testing
