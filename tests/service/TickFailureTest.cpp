/*
 * Runs service ticks in which something goes wrong and checks how far the damage spreads: a
 * refused database write, a bad counter text, a silent switch, a pause, a missing database, a
 * thread that cannot start. The tick tests register simulated switches, call tick(), and then read
 * the database rows, the recorded workers and the captured log lines. Log lines are compared in
 * order, so the order of registration matters. The last test needs no database: it runs in a
 * forked child that reports through a pipe.
 */
#include "NetnsHost.h"
#include "PollRules.h"
#include "SimSwitch.h"
#include "ServiceWorker.h"
#include "SwitchSecurity.h"
#include "TickFixture.h"

#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::service::testing {
namespace {

using testutils::SimInterface;
using testutils::SimState;
using testutils::SimSwitch;

// One port that is up with 5000 octets each way, and one learned MAC on it. A full poll of it
// therefore leaves exactly one binding and one MAC log row, which the tests count.
SimState smallSwitch()
{
    SimState state;
    state.interfaces = {SimInterface{1, "port 1", 100000000, 1, 1, 5000, 5000}};
    state.bridgePorts = {{1, 1}};
    state.fdb = {{"00:1A:2B:3C:4D:5E", 1}};
    return state;
}

// Plain substring search. An empty list gives false, so a test that expects false should first
// check that there are lines at all.
bool anyLineHas(const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST_F(TickTest, ErrorEndsOnlyItsOwnSwitchAndIsLoggedWithoutTheCommunity)
{
    // The communities here share the start "s3cret", so one search of the log at the end finds a
    // leak of any of them.
    SimSwitch a("127.4.4.1", smallSwitch(), "s3cret-a");
    SimSwitch b("127.4.4.2", smallSwitch(), "s3cret-b");
    // This name fails at the echo step, before anything is polled, yet its sweep is still expected
    // below.
    addSwitch("switch-a.example", "s3cret-h", /*queryIp=*/true);
    addSwitch("127.4.4.1", "s3cret-a");
    addSwitch("127.4.4.2", "s3cret-b", /*queryIp=*/true);
    // A database error stops switch A at its receive counters: the file
    // refuses A's samples.
    db->exec("create trigger refuse_a before insert on mv_swrx_tbl when new.rx_ip='127.4.4.1' "
             "begin select raise(abort, 'samples of 127.4.4.1 refused'); end");

    tick();

    // Switch A: the port poll ran; its counters and MAC stage did not.
    auto portA = port("127.4.4.1", "1");
    ASSERT_TRUE(portA);
    EXPECT_EQ(portA->text("sww_port_status"), "UP");
    // The transmit counters come after the refused receive counters, so no transmit time was
    // stored.
    EXPECT_EQ(portA->text("sww_port_txtime"), "");
    EXPECT_TRUE(rows("select * from mv_swip_tbl where swi_ip='127.4.4.1'").empty());
    // Switch B after it: polled in full.
    EXPECT_EQ(rows("select * from mv_swip_tbl where swi_ip='127.4.4.2'").size(), 1u);
    EXPECT_EQ(rows("select * from mv_maclog_tbl where swt_ip='127.4.4.2'").size(), 1u);
    EXPECT_EQ(port("127.4.4.2", "1")->text("sww_port_rxd"), "5000");
    // The sweep step ran for both switches that ask for it, in switch_id order.
    EXPECT_EQ(workers.started("sweep"),
              (std::vector<StartedWorker>{{"sweep", {"switch-a", "example", "", "switch-a.example"}},
                                          {"sweep", {"127", "4", "4", "127.4.4.2"}}}));
    auto all = workers.started();
    // Guards the index below: size() - 2 would wrap round on a shorter list.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].kind, "sweep") << "sweeps start after every switch has been polled";

    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("switch switch-a.example: echo"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("switch 127.4.4.1: receive counters"), std::string::npos) << lines[1];
    EXPECT_FALSE(anyLineHas(lines, "s3cret"));
    // Two failed switches do not keep the next tick from being timed.
    EXPECT_TRUE(module->Timer1.armed());
}

// A community that also occurs in the line the service builds (the switch
// address, a port number) leaves the line as it is; a library's message that
// quotes the community is masked.
TEST_F(TickTest, FailureLineKeepsItsOwnTextsWhateverTheCommunity)
{
    SimSwitch sim("127.4.4.3", smallSwitch(), "1");
    addSwitch("127.4.4.3", "1");
    db->exec("insert into mv_swid_tbl (sww_ip, sww_port_id, sww_port_name, sww_port_int, sww_port_rxd, "
             "sww_port_rxtime, sww_port_txd, sww_port_txtime) "
             "values ('127.4.4.3', '1', 'port 1', '1', '0', '2026/03/10 09:59:00', '0', '')");
    // The walk tool prints a counter that is not a number.
    std::filesystem::remove(sandbox.file("oidcrawl"));
    {
        // The fixture's link to the built tool had to be removed first, because opening it for
        // writing would follow the link and overwrite the tool itself. The inner scope closes the
        // script before the tick runs it.
        std::ofstream script(sandbox.file("oidcrawl"));
        script << "#!/bin/sh\necho 'iso.3.6.1.2.1.2.2.1.10.1 = Counter32: 1x1'\n";
    }
    ::chmod(sandbox.file("oidcrawl").c_str(), 0755);
    tick();
    auto lines = log.lines();
    // The bad value ends the switch's steps at the receive counters, so the transmit counters add
    // no second line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "mvtarnwick: switch 127.4.4.3: receive counters: counter text \"1x1\" is not a number");

    const PollValueError own("forwarding entry \"1.1.1\" is not six numbers from 0 to 255");
    const std::runtime_error library("agent 10.1.1.2 refused community 1");
    const store::DbError database("no such table: mv_swid_tbl");
    EXPECT_EQ(switchFailureLine("10.1.1.2", "MAC bindings", own, "1"),
              "mvtarnwick: switch 10.1.1.2: MAC bindings: forwarding entry \"1.1.1\" is not six numbers from 0 to 255");
    // Only the last 1 is masked. The switch's own address stays whole, even inside the library's
    // message.
    EXPECT_EQ(switchFailureLine("10.1.1.2", "echo", library, "1"),
              "mvtarnwick: switch 10.1.1.2: echo: agent 10.1.1.2 refused community ***");
    // With another community the same 1 is ordinary text: masking goes by the secret passed in,
    // not by the wording around it.
    EXPECT_EQ(switchFailureLine("10.1.1.2", "echo", library, "s3cret"),
              "mvtarnwick: switch 10.1.1.2: echo: agent 10.1.1.2 refused community 1");
    EXPECT_EQ(switchFailureLine("10.1.1.2", "port table", database, "1"),
              "mvtarnwick: switch 10.1.1.2: port table: no such table: mv_swid_tbl");
    // An SNMPv3 user's passphrases are masked both, wherever a library's message quotes them.
    snmp::UsmUser user;
    user.name = "ops";
    user.authPassphrase = "Auth-Phrase-1";
    user.privPassphrase = "Priv-Phrase-2";
    const std::runtime_error quoting("keys of ops from Auth-Phrase-1 and Priv-Phrase-2 refused");
    // The user name is no secret and stays readable.
    EXPECT_EQ(switchFailureLine("10.1.1.2", "port table", quoting, store::secretsOf(snmp::SnmpSecurity(user))),
              "mvtarnwick: switch 10.1.1.2: port table: keys of ops from *** and *** refused");
}

TEST_F(TickTest, SwitchThatDoesNotAnswerTheEchoKeepsEveryRow)
{
    testutils::NetnsHost silent(61, "02:0a:61:00:00:02", /*answersEcho=*/false);
    ASSERT_TRUE(silent.available()) << "no network namespace: " << silent.error();
    const std::string ip = silent.address();
    // Registered after the silent switch, so its poll shows that the tick went on.
    SimSwitch after("127.4.5.1", smallSwitch());
    addSwitch(ip, "public");
    addSwitch("127.4.5.1", "public");
    // The rows an earlier poll left for the silent switch.
    db->exec("insert into mv_swid_tbl (sww_ip, sww_port_id, sww_port_name, sww_port_speed, sww_port_status, "
             "sww_port_int, sww_port_isblock, sww_port_txc, sww_port_txd, sww_port_rxd, sww_port_rxc, "
             "sww_port_txtime, sww_port_rxtime) values (:ip, '1', 'p1', '100000000', 'UP', '1', 'N', 7, '900', "
             "'800', 6, '2026/03/10 09:59:00', '2026/03/10 09:59:00')",
             {{":ip", ip}});
    db->exec("insert into mv_swip_tbl values (:ip, '00:1A:2B:3C:4D:5E', '1', '', '')", {{":ip", ip}});
    db->exec("insert into sww_tmpmac_tbl values (:ip, '00:1A:2B:3C:4D:5E')", {{":ip", ip}});
    // The MAC log and the receive samples start empty for this switch, so comparing them shows
    // that the tick added nothing either.
    auto snapshot = [&] {
        std::vector<store::Rows> tables;
        for (const char* sql : {"select * from mv_swid_tbl where sww_ip=:ip", "select * from mv_swip_tbl where swi_ip=:ip",
                                "select * from sww_tmpmac_tbl where swt_ip=:ip",
                                "select * from mv_maclog_tbl where swt_ip=:ip",
                                "select * from mv_swrx_tbl where rx_ip=:ip"})
            tables.push_back(rows(sql, {{":ip", ip}}));
        return tables;
    };
    auto before = snapshot();

    tick();

    auto afterTick = snapshot();
    ASSERT_EQ(afterTick.size(), before.size());
    for (std::size_t t = 0; t < before.size(); ++t) {
        // Equal sizes are asserted first, since the inner loop indexes both snapshots by the old
        // one's rows.
        ASSERT_EQ(afterTick[t].size(), before[t].size()) << "table " << t;
        for (std::size_t r = 0; r < before[t].size(); ++r)
            EXPECT_EQ(afterTick[t][r].values(), before[t][r].values()) << "table " << t;
    }
    // The whole list is compared, so a traffic worker for the silent switch would fail here.
    EXPECT_EQ(workers.started("traffic"), (std::vector<StartedWorker>{{"traffic", {sandbox.path().string() + "/", "127.4.5.1"}}}));
    EXPECT_EQ(rows("select * from mv_maclog_tbl where swt_ip='127.4.5.1'").size(), 1u) << "the next switch is polled";
    EXPECT_TRUE(log.lines().empty()) << "a silent switch is skipped without a record: " << ::testing::PrintToString(log.lines());
}

TEST_F(TickTest, EmptySwitchTableRearmsTheTimer)
{
    tick();
    ASSERT_TRUE(module->Timer1.armed());
    // The timer runs on the real steady clock, not on the held one. The bound of 55 s leaves five
    // seconds of slack in a 60 s interval for a slow machine.
    auto wait = *module->Timer1.due() - PollTimer::Steady::now();
    EXPECT_GT(wait, std::chrono::seconds(55)) << "the next tick comes one interval after this one ended";
    EXPECT_TRUE(workers.started().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(TickTest, PauseAndContinueReopenTheDatabaseAndTimeTheNextTick)
{
    auto opened = module->connection();
    bool result = false;
    module->ServicePause(result);
    EXPECT_FALSE(module->Timer1.armed());
    // The handler is called by hand here. Outside a pause, its end would arm the timer again.
    tick();
    EXPECT_FALSE(module->Timer1.armed()) << "no tick is timed while paused";

    module->ServiceContinue(result);
    auto reopened = module->connection();
    ASSERT_TRUE(reopened);
    EXPECT_NE(reopened, opened);
    EXPECT_EQ(reopened->path(), sandbox.databasePath());
    ASSERT_TRUE(module->Timer1.armed());
    auto wait = *module->Timer1.due() - PollTimer::Steady::now();
    EXPECT_GT(wait, std::chrono::seconds(55));
    EXPECT_LE(wait, std::chrono::seconds(60));

    module->ServiceStop(result);
    EXPECT_FALSE(module->Timer1.armed());
    EXPECT_FALSE(module->Timer1.waitDue()) << "the main loop ends";
}

TEST(ServiceStartTest, MissingDatabaseFailsTheStartWithTheLibraryText)
{
    // A sandbox without makeDatabase(), which is why this test does not use the fixture and builds
    // its own seams.
    testutils::Sandbox empty;
    HeldClock clock;
    CapturingLog log;
    RecordingWorkerFactory workers;
    auto snmpClient = snmp::makeNetSnmpClient();
    auto tools = snmp::makeProcessToolRunner();
    PingEchoProber echo;
    Tmvtarnwick module({*snmpClient, *tools, echo, clock, workers, log}, empty.file("tarnwicksvc"));
    bool started = false;
    EXPECT_THROW(module.ServiceStart(started), store::DbError);
    EXPECT_FALSE(module.Timer1.armed());
    // SQLite by default creates a file that it is asked to open, so the thrown error alone would
    // not prove this.
    EXPECT_FALSE(std::filesystem::exists(empty.databasePath())) << "the service never creates the database";
}

}  // namespace
}  // namespace tarnwick::service::testing

namespace tarnwick::service::testing {
namespace {

// Sets the caller's flag if it ever runs. The flag is held by reference and must outlive the
// worker.
class NamedWorker final : public ServiceWorker {
public:
    explicit NamedWorker(bool& ran) : ran_(ran) {}
    std::string describe() const override { return "MAC check worker for switch 127.4.9.1 (MAC 02:00:00:00:00:01)"; }

protected:
    void Execute() override { ran_ = true; }

private:
    bool& ran_;
};

// A worker whose thread the kernel refuses (the task limit of the service's
// user is reached) is named in the error that ends its switch's steps, and
// never runs. Shown in a child process that takes a user of its own with a
// limit of one task: itself.
TEST(WorkerStart, WorkerWithoutAThreadIsNamedAndItsSwitchWaitsForTheNextTick)
{
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // A child is needed because the change of user and the lowered limit cannot be undone in the
    // test process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        // The kernel counts tasks per real user, so with a user of its own the child alone already
        // fills the limit.
        const rlimit one{1, 1};
        // Taken from the process id so that parallel runs seldom share a user: process 123456 gets
        // 2000023456.
        const uid_t loner = 2000000000u + static_cast<uid_t>(::getpid() % 100000);
        std::string said;
        // The group changes before the user, because without its first user the process may no
        // longer change groups.
        if (::setrlimit(RLIMIT_NPROC, &one) != 0 || ::setresgid(loner, loner, loner) != 0 ||
            ::setresuid(loner, loner, loner) != 0) {
            said = "the child could not take a user of its own";
        } else {
            bool ran = false;
            CapturingLog log;
            try {
                startAndWait(std::make_unique<NamedWorker>(ran), log);
                // Either text fails the parent's checks and is printed there as the reason.
                said = ran ? "the worker ran" : "the worker returned without running";
            } catch (const WorkerNotStarted& e) {
                said = e.what();
            }
        }
        // Assertions made in the child would not reach the parent's results, so the text goes
        // through the pipe. _exit then skips the exit handlers and buffers copied from the parent.
        [[maybe_unused]] auto written = ::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buffer[512];
    // Reading ends when no write end is left open, which is why the parent closed its own copy
    // first.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    // Waiting comes after reading, so a child blocked on a full pipe could not hang the test.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // rfind with position 0 matches only at the start of the text. The system's own reason follows
    // and may vary, so the ending is checked separately.
    EXPECT_EQ(said.rfind("MAC check worker for switch 127.4.9.1 (MAC 02:00:00:00:00:01) could not start, no thread: ",
                         0),
              0u)
        << said;
    EXPECT_NE(said.find("; the switch's remaining steps wait for the next tick"), std::string::npos) << said;
}

}  // namespace
}  // namespace tarnwick::service::testing
