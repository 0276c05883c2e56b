// The subnet sweep over small networks of network namespaces that the tests
// make themselves: the rows it writes (run by sweep_runner inside the
// monitor's namespace, which has a hosts file of its own), the probe count,
// refused switch addresses, and stop and pause while probes run.

#include "ChildProcess.h"
#include "Credentials.h"
#include "Database.h"
#include "NetnsLan.h"
#include "ProcessToolRunner.h"
#include "Sandbox.h"
#include "ServiceJournal.h"
#include "ServiceSeams.h"
#include "ServiceWorker.h"
#include "SnmpClient.h"
#include "TextField.h"
#include "TickFixture.h"
#include "Tipthread.h"
#include "Tmvtarnwick.h"
#include "Tswitchthread.h"
#include "WalkBound.h"
#include "WorkerFactory.h"

#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <optional>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace tarnwick::service::testing {
namespace {

using namespace std::chrono_literals;
using testutils::ChildProcess;
using testutils::NetnsLan;
using testutils::Sandbox;


std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const auto& line : lines)
        all += line + "\n";
    return all;
}

// Waits, boundedly, until the threads of the sweep and its probes have ended.
void waitForProbes()
{
    ASSERT_TRUE(ThreadCount::waitIdle(10s)) << ThreadCount::running() << " probe threads still run";
}

struct ListRow {
    std::string switchIp, mac, devip, devhost;
    bool operator==(const ListRow&) const = default;
};

void PrintTo(const ListRow& row, std::ostream* out)
{
    *out << "{" << row.switchIp << ", " << row.mac << ", \"" << row.devip << "\", \"" << row.devhost << "\"}";
}

void addListRow(store::Database& db, const ListRow& row)
{
    db.exec("insert into mv_listmac_tbl (list_switchip, list_devmac, list_isport, list_ismail, list_isjoin, "
            "list_devip, list_devhost) values (:sw, :mac, 'N', 'N', 'Y', :ip, :host)",
            {{":sw", row.switchIp}, {":mac", row.mac}, {":ip", row.devip}, {":host", row.devhost}});
}

std::vector<ListRow> listRows(store::Database& db)
{
    std::vector<ListRow> rows;
    for (const auto& row : db.query("select * from mv_listmac_tbl order by rowid"))
        rows.push_back({row.text("list_switchip"), row.text("list_devmac"), row.text("list_devip"),
                        row.text("list_devhost")});
    return rows;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// sweep_runner inside the monitor's namespace, bounded by timeout(1).
struct RunnerResult {
    int status;
    std::string out, err;
};

RunnerResult runSweeps(const NetnsLan& lan, const Sandbox& sandbox, const std::vector<std::string>& switches)
{
    std::string command = "timeout -k 5 60 ip netns exec " + lan.monitorNamespace() + " " +
                          testutils::binaryFolder() + "/sweep_runner " + sandbox.databasePath();
    for (const auto& ip : switches)
        command += " " + ip;
    command += " >" + sandbox.file("runner.out") + " 2>" + sandbox.file("runner.err");
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(sandbox.file("runner.out")),
            readFile(sandbox.file("runner.err"))};
}

// The sweep of a switch on a /24 with answering hosts, a silent one, a host
// whose MAC no list holds, and one MAC in the lists of two switches of the
// subnet and of one elsewhere. Only the swept switch's rows change, only
// for answering hosts, and a name that is gone is emptied.
TEST(SubnetSweepNetnsTest, AnsweringHostsFillTheSweptSwitchsRowsOnly)
{
    NetnsLan lan("sw", 71);
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_TRUE(lan.addHost(11, "02:5a:00:00:00:11", true)) << lan.error();   // named, in three lists
    ASSERT_TRUE(lan.addHost(12, "02:5a:00:00:00:12", true)) << lan.error();   // no name
    ASSERT_TRUE(lan.addHost(13, "02:5a:00:00:00:13", false)) << lan.error();  // silent, named
    ASSERT_TRUE(lan.addHost(14, "02:5a:00:00:00:14", true)) << lan.error();   // named, in no list
    const std::string hosts = lan.address(11) + " alpha.lan alpha\n" + lan.address(13) + " gamma.lan\n" +
                              lan.address(14) + " delta.lan\n";
    ASSERT_TRUE(lan.writeMonitorHosts(hosts));

    Sandbox sandbox;
    auto db = sandbox.makeDatabase();
    const std::string a = lan.address(250), b = lan.address(251), elsewhere = "10.232.72.250";
    const std::vector<ListRow> before{
        {a, "02:5A:00:00:00:11", "", "before"},
        {b, "02:5A:00:00:00:11", "", "before"},
        {elsewhere, "02:5A:00:00:00:11", "", "before"},
        {a, "02:5A:00:00:00:12", "typed address", "typed name"},
        {a, "02:5A:00:00:00:13", "10.232.71.99", "old name"},
        {a, "02:5A:00:00:00:99", "10.232.71.98", "no such device"},
    };
    for (const auto& row : before)
        addListRow(*db, row);

    auto first = runSweeps(lan, sandbox, {a});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "peak=81 started=254 count=0\n") << first.err;
    EXPECT_EQ(first.err, "");
    std::vector<ListRow> expected = before;
    expected[0] = {a, "02:5A:00:00:00:11", lan.address(11), "alpha.lan"};
    expected[3] = {a, "02:5A:00:00:00:12", lan.address(12), ""};
    EXPECT_EQ(listRows(*db), expected) << "only switch " << a << "'s rows of answering hosts change";

    auto second = runSweeps(lan, sandbox, {b});
    ASSERT_EQ(second.status, 0) << second.err;
    expected[1] = {b, "02:5A:00:00:00:11", lan.address(11), "alpha.lan"};
    EXPECT_EQ(listRows(*db), expected) << "the second switch's sweep writes its own row";

    // The name of .11 is gone; a hand-typed value is overwritten again.
    ASSERT_TRUE(lan.writeMonitorHosts(lan.address(14) + " delta.lan\n"));
    db->exec("update mv_listmac_tbl set list_devhost='typed again' where list_switchip=:a and "
             "list_devmac='02:5A:00:00:00:12'",
             {{":a", a}});
    auto third = runSweeps(lan, sandbox, {a});
    ASSERT_EQ(third.status, 0) << third.err;
    expected[0] = {a, "02:5A:00:00:00:11", lan.address(11), ""};
    EXPECT_EQ(listRows(*db), expected) << "a name that no longer resolves is emptied";
}

// What a sweep in the test's own process uses: a sandbox database, the
// service's worker factory, a count of its own.
class SweepTest : public ::testing::Test {
protected:
    void SetUp() override { db = sandbox.makeDatabase(); }

    WorkerContext context() { return WorkerContext{db, *tools, log, clock, count, sandbox.path().string() + "/"}; }

    // The sweep of switchIp with the fields the tick passes; returns once it has signalled done.
    void sweep(const std::string& switchIp)
    {
        startAndWait(factory->makeSubnetSweep(context(), NthField(switchIp, "", ".", 0),
                                              NthField(switchIp, ".", ".", 1), NthField(switchIp, ".", ".", 2),
                                              switchIp),
                     log);
    }

    Sandbox sandbox;
    std::shared_ptr<store::Database> db;
    std::unique_ptr<snmp::ToolRunner> tools = snmp::makeProcessToolRunner();
    CapturingLog log;
    SystemClock clock;
    ProbeCount count;
    std::unique_ptr<WorkerFactory> factory = makeServiceWorkerFactory();
};

// A /24 where nothing answers: the count climbs to 81 and no further, the
// sweep waits for probes to end before it starts more, and every probe
// counts itself off.
TEST_F(SweepTest, SilentSubnetNeverCountsMoreThan81ProbesAndEndsAtZero)
{
    NetnsLan lan("sc", 73);
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_TRUE(lan.silenceMonitor()) << lan.error();
    count = 0;
    auto begin = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration untilDone{};
    lan.runInMonitor([&] {
        sweep(lan.address(250));
        untilDone = std::chrono::steady_clock::now() - begin;
    });
    EXPECT_EQ(count.started(), 254);
    EXPECT_LE(count.load(), 81);
    waitForProbes();
    EXPECT_EQ(count.peak(), 81) << "the cap is reached on a silent subnet, never passed";
    EXPECT_EQ(count.load(), 0);
    // 173 probes had to wait for others to end: two full echo time-outs at least.
    EXPECT_GE(untilDone, 3s);
    EXPECT_EQ(joined(log.lines()), "");
}

TEST(ProbeCountTest, ProbesOfAnEarlierTickThatEndAfterTheResetChangeNothing)
{
    ProbeCount count;
    count = 0;
    std::vector<ProbeCount::Round> earlier;
    for (int i = 0; i < 3; ++i)
        earlier.push_back(count.add());
    EXPECT_EQ(count.load(), 3);
    count = 0;  // the next tick
    EXPECT_EQ(count.load(), 0);
    ProbeCount::Round now1 = count.add();
    ProbeCount::Round now2 = count.add();
    for (auto round : earlier)
        count.remove(round);
    EXPECT_EQ(count.load(), 2) << "the two probes of this tick still count";
    EXPECT_EQ(count.peak(), 2);
    EXPECT_EQ(count.started(), 2);
    count.remove(now1);
    count.remove(now2);
    EXPECT_EQ(count.load(), 0);
}

// The probes' permission to use the database: closing waits for a statement
// that holds it, and from then on no probe gets it.
TEST(ProbeCountTest, ClosingWaitsForTheProbeOnTheDatabaseAndThenRefusesEveryProbe)
{
    ProbeCount count;
    auto turn = count.useDatabase();
    ASSERT_TRUE(turn);
    {
        auto second = count.useDatabase();
        EXPECT_TRUE(second) << "probes share the database until it closes";
    }

    std::atomic<bool> closed{false};
    std::atomic<bool> idle{false};
    std::thread closer([&] {
        idle = count.closeDatabase(20s);
        closed = true;
    });
    // The close waits while the turn is held...
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(closed) << "the close did not wait for the statement that runs";
    // ...and refuses new turns at once.
    for (int i = 0; i < 100 && count.useDatabase(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(count.useDatabase());
    {
        auto ended = std::move(turn);
    }
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(idle) << "no statement ran any more";
    EXPECT_FALSE(count.useDatabase()) << "after closing, no probe gets the database";
}

TEST(ProbeCountTest, ClosingGivesUpOnAStatementThatRunsPastTheBound)
{
    ProbeCount count;
    auto turn = count.useDatabase();
    ASSERT_TRUE(turn);
    EXPECT_FALSE(count.closeDatabase(200ms));
    EXPECT_FALSE(count.useDatabase());
}

// Probes that end by an error count themselves off all the same, and say why
// in one line each.
TEST_F(SweepTest, ProbesThatFailStillCountThemselvesOff)
{
    count = 0;
    ProbeContext probes{db, count, log};
    struct Case {
        const char *first, *second, *third, *host, *switchIp;
    };
    const Case rejected[] = {
        {"switch-a", "example", "", "7", "switch-a.example"},
        {"10", "1", "x", "7", "10.1.x.3"},
        {"255", "255", "255", "255", "255.255.255.1"},
    };
    for (const auto& c : rejected)
        Tipthread::Create(probes, c.first, c.second, c.third, c.host, c.switchIp, count.add());
    waitForProbes();
    EXPECT_EQ(count.load(), 0);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u) << joined(lines);
    for (const auto& c : rejected) {
        std::string address = std::string(c.first) + "." + c.second + "." + c.third + "." + c.host;
        std::string line = "mvtarnwick: switch " + std::string(c.switchIp) + ": address probe " + address +
                           ": Function call inet_addr failed.  The IP address is probably invalid.";
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << joined(lines);
    }

    // An answering host whose row cannot be updated.
    NetnsLan lan("sf", 75);
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_TRUE(lan.addHost(21, "02:5a:00:00:00:21", true)) << lan.error();
    const std::string switchIp = lan.address(250);
    addListRow(*db, {switchIp, "02:5A:00:00:00:21", "", ""});
    db->exec("create trigger refuse_sweep before update on mv_listmac_tbl "
             "begin select raise(abort, 'row refused by the test'); end");
    count = 0;
    // Until the probe has ended: it reads the neighbour table of the main thread's namespace.
    lan.runInMonitor([&] {
        Tipthread::Create(probes, "10", "232", "75", "21", switchIp, count.add());
        waitForProbes();
    });
    EXPECT_EQ(count.load(), 0);
    lines = log.lines();
    ASSERT_EQ(lines.size(), 4u) << joined(lines);
    EXPECT_EQ(lines[3].rfind("mvtarnwick: switch " + switchIp + ": address probe 10.232.75.21: ", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("row refused by the test"), std::string::npos) << lines[3];
}

TEST(SweepAddressTest, OnlyFourDecimalNumbersFrom0To255AreDotted)
{
    for (const char* text : {"0.0.0.0", "10.1.2.3", "192.168.5.20", "255.255.255.255", "10.0.100.9"})
        EXPECT_TRUE(isDottedAddress(text)) << text;
    for (const char* text : {"", "switch-a", "switch-a.example", "10.1.2", "10.1.2.3.4", "10.1.2.256", "010.1.2.3",
                             "10.1.2.03", " 10.1.2.3", "10.1.2.3 ", "10.1..3", "10.1.2.", ".10.1.2", "+1.1.2.3",
                             "1e1.1.2.3", "0x0a.1.2.3", "1000.1.2.3", "10.1.2.-1"})
        EXPECT_FALSE(isDottedAddress(text)) << "\"" << text << "\"";
}

// A switch registered by a host name, or by a partial address, is not swept:
// no probe starts, one journal line says why, and the tick goes on at once.
TEST_F(SweepTest, SwitchAddressThatIsNotDottedStartsNoProbeAndHoldsNothing)
{
    const char* addresses[] = {"switch-a.example", "", "10.1.2", "10.1.2.3.4", "010.1.2.3", "10.1.2.256",
                               " 10.1.2.3", "10.1.2.3 "};
    for (const char* ip : addresses) {
        SCOPED_TRACE(std::string("\"") + ip + "\"");
        count = 0;
        auto begin = std::chrono::steady_clock::now();
        sweep(ip);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
        EXPECT_EQ(count.started(), 0);
        EXPECT_EQ(count.load(), 0);
    }
    // Fields that do not belong to the switch's address are refused too.
    count = 0;
    startAndWait(factory->makeSubnetSweep(context(), "10", "1", "9", "10.1.2.3"), log);
    EXPECT_EQ(count.started(), 0);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), std::size(addresses) + 1) << joined(lines);
    const std::string refused =
        ": subnet sweep: not swept, the address is not four dot-separated numbers from 0 to 255";
    for (std::size_t i = 0; i < std::size(addresses); ++i)
        EXPECT_EQ(lines[i], "mvtarnwick: switch " + std::string(addresses[i]) + refused);
    EXPECT_EQ(lines.back(), "mvtarnwick: switch 10.1.2.3" + refused);
    waitForProbes();
}

// The module over a switch of a silent /24 with switch_queryip set; the tick
// runs in the monitor's namespace on a thread of its own.
class SweepControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lan.ok()) << lan.error();
        ASSERT_TRUE(lan.silenceMonitor()) << lan.error();
        db = sandbox.makeDatabase();
        addSwitch(lan.address(250));
        module = std::make_unique<Tmvtarnwick>(ModuleSeams{*snmpClient, *tools, echo, clock, *factory, log},
                                               sandbox.file("tarnwicksvc"));
        bool started = false;
        module->ServiceStart(started);
    }

    void addSwitch(const std::string& ip)
    {
        store::Credentials credentials(sandbox.keyPath());
        db->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_name, switch_snmpset, "
                 "switch_queryip) values (:ip, :login, 'silent switch', :set, 'Y')",
                 {{":ip", ip}, {":login", credentials.protect("public")}, {":set", credentials.protect("private")}});
    }
    void startTick()
    {
        tick = std::thread([this] {
            try {
                lan.runInMonitor([this] { module->Timer1Timer(); });
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
    }
    // Waits, boundedly, until the tick's sweep has started some probes.
    void waitForSweep()
    {
        for (int i = 0; i < 1000 && module->ipthreadCount.started() < 20; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_GE(module->ipthreadCount.started(), 20) << "the sweep did not start";
    }
    void TearDown() override
    {
        if (tick.joinable())
            tick.join();
        waitForProbes();
    }

    NetnsLan lan{"sk", 74};
    Sandbox sandbox;
    std::unique_ptr<store::Database> db;
    SystemClock clock;
    CapturingLog log;
    std::unique_ptr<WorkerFactory> factory = makeServiceWorkerFactory();
    std::unique_ptr<snmp::SnmpClient> snmpClient = testutils::boundWalks(snmp::makeNetSnmpClient());
    std::unique_ptr<snmp::ToolRunner> tools = snmp::makeProcessToolRunner();
    PingEchoProber echo;
    std::unique_ptr<Tmvtarnwick> module;
    std::thread tick;
};

TEST_F(SweepControlTest, StopDuringTheSweepStartsNoMoreProbesAndTheRunningOnesEnd)
{
    startTick();
    waitForSweep();
    bool stopped = false;
    module->ServiceStop(stopped);
    auto stopAt = std::chrono::steady_clock::now();
    tick.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 1s) << "the tick ends after its current step";
    int started = module->ipthreadCount.started();
    EXPECT_LT(started, 254);
    // The probes that run end within their echo time-out (and their pause).
    ASSERT_TRUE(ThreadCount::waitIdle(3s));
    EXPECT_EQ(module->ipthreadCount.started(), started) << "no probe started after the stop";
    EXPECT_EQ(module->ipthreadCount.load(), 0);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << joined(lines);
    EXPECT_EQ(lines[0].rfind("mvtarnwick: switch " + lan.address(250) + ": subnet sweep: stopped before 10.232.74.", 0),
              0u)
        << lines[0];
    EXPECT_FALSE(module->Timer1.armed());
}

TEST_F(SweepControlTest, PauseHoldsTheSweepBackAndContinueLetsTheNextTickSweepAll)
{
    startTick();
    waitForSweep();
    bool paused = false;
    module->ServicePause(paused);
    tick.join();
    int started = module->ipthreadCount.started();
    EXPECT_LT(started, 254);
    ASSERT_TRUE(ThreadCount::waitIdle(3s));
    EXPECT_EQ(module->ipthreadCount.started(), started);
    EXPECT_EQ(module->ipthreadCount.load(), 0);
    EXPECT_FALSE(module->Timer1.armed());
    ASSERT_EQ(log.lines().size(), 1u) << joined(log.lines());

    bool continued = false;
    module->ServiceContinue(continued);
    startTick();
    tick.join();
    EXPECT_EQ(module->ipthreadCount.started(), 254) << "after continue the sweep runs through";
    ASSERT_TRUE(ThreadCount::waitIdle(3s));
    EXPECT_EQ(module->ipthreadCount.load(), 0);
    EXPECT_EQ(module->ipthreadCount.peak(), 81);
    EXPECT_EQ(log.lines().size(), 1u) << joined(log.lines());
}



// A switch registered by a host name comes first: its sweep is refused with
// one line and the tick goes on at once to the next switch's sweep.
TEST_F(SweepControlTest, SwitchRegisteredByHostNameIsNotSweptAndTheNextSwitchIs)
{
    db->exec("delete from mv_switchip_tbl");
    addSwitch("switch-a.example");
    addSwitch(lan.address(250));
    startTick();
    tick.join();
    EXPECT_EQ(module->ipthreadCount.started(), 254);
    ASSERT_TRUE(ThreadCount::waitIdle(3s));
    EXPECT_EQ(module->ipthreadCount.load(), 0);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << joined(lines);
    EXPECT_EQ(lines[0].rfind("mvtarnwick: switch switch-a.example: echo: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "mvtarnwick: switch switch-a.example: subnet sweep: not swept, the address is not four "
                        "dot-separated numbers from 0 to 255");
    EXPECT_TRUE(module->Timer1.armed());
}

// tarnwicksvc itself in the monitor's namespace, stopped by SIGTERM while its
// first tick's sweep runs. One probe found its host's name; others still
// wait for a name server that never answers when the stop comes. The program
// waits for the probes boundedly, the waiting probe writes nothing, and the
// program ends with status 0 and a line for each thing left undone. The
// first tick comes one interval after the start (the test suite's 3 s).
TEST(SweepProgramTest, SigtermDuringTheSweepEndsTheProgramWithoutLeavingAProbeOnTheDatabase)
{
    NetnsLan lan("sp", 76);
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_TRUE(lan.addHost(2, "02:5a:00:00:00:02", true)) << lan.error();    // named in the hosts file
    ASSERT_TRUE(lan.addHost(3, "02:5a:00:00:00:03", true)) << lan.error();    // asked of the name server
    ASSERT_TRUE(lan.addHost(53, "02:5a:00:00:00:35", true)) << lan.error();   // the name server
    ASSERT_TRUE(lan.writeMonitorHosts(lan.address(2) + " beta.lan\n",
                                      "nameserver " + lan.address(53) + "\noptions timeout:20 attempts:1\n"));
    Sandbox sandbox;
    // A name server that takes every question and answers none.
    ChildProcess nameServer({"timeout", "-k", "2", "150", "ip", "netns", "exec", lan.hostNamespace(53), "python3", "-c",
                        "import socket,time\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                        "s.bind(('0.0.0.0',53))\nwhile True: s.recvfrom(512)\n"},
                       sandbox.file("nameserver.err"));
    ASSERT_TRUE(nameServer.started());

    auto db = sandbox.makeDatabase();
    const std::string switchIp = lan.address(250);
    store::Credentials credentials(sandbox.keyPath());
    db->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_name, switch_snmpset, switch_queryip) "
             "values (:ip, :login, 'silent switch', :set, 'Y')",
             {{":ip", switchIp}, {":login", credentials.protect("public")}, {":set", credentials.protect("private")}});
    addListRow(*db, {switchIp, "02:5A:00:00:00:02", "", "before"});
    addListRow(*db, {switchIp, "02:5A:00:00:00:03", "", "before"});
    std::string exe = sandbox.file("tarnwicksvc");
    std::filesystem::copy_file(testutils::binaryFolder() + "/tarnwicksvc", exe);

    ChildProcess service({"ip", "netns", "exec", lan.monitorNamespace(), "env",
                          std::string(kTestPollSecondsVariable) + "=3", exe},
                         sandbox.file("service.err"));
    ASSERT_TRUE(service.started());
    bool written = false;
    for (int i = 0; i < 900 && !written; ++i) {
        std::this_thread::sleep_for(100ms);
        written = listRows(*db)[0].devip == lan.address(2);
        ASSERT_FALSE(service.waitExit(0ms)) << service.errorText();
    }
    ASSERT_TRUE(written) << service.errorText();

    service.signal(SIGTERM);
    auto signalled = std::chrono::steady_clock::now();
    auto status = service.waitExit(20s);
    ASSERT_TRUE(status) << "still running 20 s after SIGTERM";
    EXPECT_EQ(*status, 0);
    auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_LT(took, 6s) << "the probes are waited for boundedly";
    EXPECT_GE(took, 2500ms) << "the program waited for the probe that still ran";

    std::string journal = service.errorText();
    const std::string intervalLine = testutils::pollIntervalLine(3);
    ASSERT_EQ(journal.rfind(intervalLine, 0), 0u) << journal;
    journal.erase(0, intervalLine.size());
    std::string stoppedSweep = "mvtarnwick: switch " + switchIp + ": subnet sweep: stopped before 10.232.76.";
    EXPECT_EQ(journal.rfind(stoppedSweep, 0), 0u) << journal;
    // The probes of .3 and of the name server's own address wait for their names.
    EXPECT_NE(journal.find("\nmvtarnwick: stopped with 2 threads of address probes or workers still running; they "
                           "write nothing more\n"),
              std::string::npos)
        << journal;
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 2) << journal;

    EXPECT_EQ(listRows(*db), (std::vector<ListRow>{{switchIp, "02:5A:00:00:00:02", lan.address(2), "beta.lan"},
                                                   {switchIp, "02:5A:00:00:00:03", "", "before"}}));
    EXPECT_EQ(db->query("pragma integrity_check")[0].text("integrity_check"), "ok");
}

}  // namespace
}  // namespace tarnwick::service::testing
