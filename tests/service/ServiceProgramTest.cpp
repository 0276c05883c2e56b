// The tarnwicksvc program itself, started as systemd would start it, from a
// folder of its own beside a fresh database and the walk tool.

#include "ChildProcess.h"
#include "CommandLine.h"
#include "Credentials.h"
#include "Database.h"
#include "Sandbox.h"
#include "SchemaUpgrade.h"
#include "ServiceJournal.h"
#include "ServiceInstall.h"
#include "SimSwitch.h"
#include "Tmvtarnwick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace tarnwick::service::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testutils::Sandbox;
using testutils::SimInterface;
using testutils::SimState;
using testutils::SimSwitch;

// tarnwicksvc copied into the sandbox, started with its standard error in a
// file; with pollSeconds, at the test suite's shorter poll interval.
class ServiceProcess : public testutils::ChildProcess {
public:
    explicit ServiceProcess(const Sandbox& sandbox, std::optional<int> pollSeconds = std::nullopt)
        : ChildProcess(command(sandbox, pollSeconds), sandbox.file("stderr.txt"))
    {
    }

    // Waits (at most bound) until the service has blocked its control
    // signals, which it then takes one by one: before that, a signal would
    // end it as the system's default does.
    bool controlSignalsBlocked(std::chrono::milliseconds bound) const
    {
        std::uint64_t wanted = 0;
        for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
            wanted |= std::uint64_t{1} << (signal - 1);
        const auto until = std::chrono::steady_clock::now() + bound;
        do {
            std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("SigBlk:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted)
                    return true;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

private:
    static std::vector<std::string> command(const Sandbox& sandbox, std::optional<int> pollSeconds)
    {
        std::vector<std::string> words;
        if (pollSeconds)
            words = {"env", std::string(kTestPollSecondsVariable) + "=" + std::to_string(*pollSeconds)};
        words.push_back(copyOfService(sandbox));
        return words;
    }

    static std::string copyOfService(const Sandbox& sandbox)
    {
        std::string exe = sandbox.file("tarnwicksvc");
        fs::copy_file(testutils::binaryFolder() + "/tarnwicksvc", exe, fs::copy_options::overwrite_existing);
        return exe;
    }
};

void addSwitch(store::Database& db, const Sandbox& sandbox, const std::string& ip)
{
    store::Credentials credentials(sandbox.keyPath());
    db.exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_snmpset, switch_queryip) "
            "values (:ip, :login, :set, 'N')",
            {{":ip", ip}, {":login", credentials.protect("public")}, {":set", credentials.protect("private")}});
}

std::string macOf(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "02:00:00:00:%02X:%02X", (n >> 8) & 0xff, n & 0xff);
    return text;
}

// One real tick after the interval (the test suite's 3 s; the module's tests
// hold that the minute is the interval otherwise): the first switch's rows
// appear while the tick goes on to the second, large one; once its counters
// are sampled, SIGTERM comes during its forwarding-table walks (3000 entries)
// and ends the program within a few seconds, leaving the switch's rows whole.
TEST(ServiceProgramTest, PollsAfterOneIntervalAndStopsOnSigtermDuringTheTick)
{
    Sandbox sandbox;
    auto db = sandbox.makeDatabase();
    fs::create_symlink(testutils::binaryFolder() + "/oidcrawl", sandbox.file("oidcrawl"));

    SimState small;
    small.interfaces = {SimInterface{1, "port 1", 100000000, 1, 1, 5000, 6000},
                        SimInterface{2, "port 2", 100000000, 1, 2}};
    small.bridgePorts = {{1, 1}, {2, 2}};
    small.fdb = {{"00:1A:2B:3C:4D:5E", 1}};
    SimState large;
    for (int i = 1; i <= 48; ++i) {
        large.interfaces.push_back(SimInterface{i, "ge" + std::to_string(i), 1000000000});
        large.bridgePorts.push_back({i, i});
    }
    for (int n = 0; n < 3000; ++n)
        large.fdb.push_back({macOf(n), 1 + n % 48});
    SimSwitch first("127.4.6.1", small);
    SimSwitch second("127.4.6.2", large);
    addSwitch(*db, sandbox, "127.4.6.1");
    addSwitch(*db, sandbox, "127.4.6.2");

    ServiceProcess service(sandbox, 3);
    ASSERT_TRUE(service.started());
    auto launched = std::chrono::steady_clock::now();

    // The first switch is done once its MAC is logged.
    bool polled = false;
    for (int i = 0; i < 900 && !polled; ++i) {
        std::this_thread::sleep_for(100ms);
        polled = !db->query("select * from mv_maclog_tbl where swt_ip='127.4.6.1'").empty();
        ASSERT_FALSE(service.waitExit(0ms)) << service.errorText();
    }
    ASSERT_TRUE(polled) << service.errorText();
    EXPECT_GE(std::chrono::steady_clock::now() - launched, 3s) << "the first tick comes one interval after start";
    bool sampled = false;
    for (int i = 0; i < 200 && !sampled; ++i) {
        sampled = !db->query("select * from mv_swtx_tbl where tx_ip='127.4.6.2'").empty();
        if (!sampled)
            std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(sampled) << service.errorText();

    service.signal(SIGTERM);
    auto signalled = std::chrono::steady_clock::now();
    auto status = service.waitExit(10s);
    ASSERT_TRUE(status) << "still running 10 s after SIGTERM";
    EXPECT_EQ(*status, 0) << service.errorText();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
    EXPECT_EQ(service.errorText(), testutils::pollIntervalLine(3))
        << "the interval's line comes first, and nothing else";

    auto ports = db->query("select * from mv_swid_tbl where sww_ip='127.4.6.1' order by sww_id");
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].text("sww_port_status"), "UP");
    EXPECT_EQ(ports[1].text("sww_port_status"), "DOWN");
    EXPECT_EQ(ports[0].text("sww_port_rxd"), "5000");
    EXPECT_EQ(ports[0].text("sww_port_txd"), "6000");
    EXPECT_EQ(db->query("select * from mv_swrx_tbl where rx_ip='127.4.6.1'").size(), 2u);
    EXPECT_EQ(db->query("select * from mv_swip_tbl where swi_ip='127.4.6.1'").size(), 1u);
    EXPECT_EQ(db->query("select * from sww_tmpmac_tbl where swt_ip='127.4.6.1'").size(), 1u);
    EXPECT_EQ(db->query("select * from mv_listmac_tbl where list_switchip='127.4.6.1'").size(), 1u);
    // The stop came while the large switch was being polled: its presence
    // step never ran, and its bindings are all there or none (the stop never
    // leaves them half written).
    EXPECT_FALSE(db->query("select * from mv_swid_tbl where sww_ip='127.4.6.2'").empty());
    EXPECT_TRUE(db->query("select * from mv_maclog_tbl where swt_ip='127.4.6.2'").empty());
    const auto bound = db->query("select * from mv_swip_tbl where swi_ip='127.4.6.2'").size();
    EXPECT_TRUE(bound == 0 || bound == 3000) << bound << " bindings";
}

// Another program holds the database's write lock through the first tick:
// every switch's first write waits for it. SIGTERM ends those waits, and the
// program ends within 5 s, however many switches wait (one busy timeout of
// 5 s each, one after another, before).
TEST(ServiceProgramTest, SigtermEndsWithinFiveSecondsWhileAnotherProgramHoldsTheWriteLock)
{
    Sandbox sandbox;
    auto db = sandbox.makeDatabase();
    fs::create_symlink(testutils::binaryFolder() + "/oidcrawl", sandbox.file("oidcrawl"));
    SimState state;
    state.interfaces = {SimInterface{1, "port 1", 100000000, 1, 1, 5000, 6000}};
    state.bridgePorts = {{1, 1}};
    std::vector<std::unique_ptr<SimSwitch>> sims;
    for (int n = 1; n <= 4; ++n) {
        const std::string ip = "127.4.6." + std::to_string(10 + n);
        sims.push_back(std::make_unique<SimSwitch>(ip, state));
        addSwitch(*db, sandbox, ip);
    }
    auto holder = store::Database::open(sandbox.databasePath());
    holder->exec("begin immediate");

    ServiceProcess service(sandbox, 1);
    ASSERT_TRUE(service.started());
    bool asked = false;
    for (int i = 0; i < 300 && !asked; ++i) {
        std::this_thread::sleep_for(50ms);
        asked = std::all_of(sims.begin(), sims.end(), [](const auto& sim) { return sim->requestsSeen() > 0; });
        ASSERT_FALSE(service.waitExit(0ms)) << service.errorText();
    }
    ASSERT_TRUE(asked) << service.errorText();
    // Each switch's port table is read, and its write waits for the lock:
    // no more requests come (the next step comes after the write).
    auto requests = [&sims] {
        int total = 0;
        for (const auto& sim : sims)
            total += sim->requestsSeen();
        return total;
    };
    bool waiting = false;
    for (int i = 0; i < 20 && !waiting; ++i) {
        const int before = requests();
        std::this_thread::sleep_for(1500ms);
        waiting = requests() == before;
    }
    ASSERT_TRUE(waiting) << "the switches were still being asked";

    service.signal(SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    auto status = service.waitExit(30s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    holder->exec("rollback");
    ASSERT_TRUE(status) << "still running 30 s after SIGTERM";
    EXPECT_EQ(*status, 0) << service.errorText();
    EXPECT_LT(took, 5s);
    EXPECT_EQ(service.errorText(), testutils::pollIntervalLine(1)) << "a wait that the stop ended is no failure";
    EXPECT_TRUE(db->query("select * from mv_swid_tbl").empty()) << "nothing written past the lock";
}

// The walk tool hangs on a switch's counters: SIGTERM ends it and what it
// started, and the program ends within 5 s (the walk's own bound is 30 s).
TEST(ServiceProgramTest, SigtermEndsAHangingWalkToolAndReapsIt)
{
    Sandbox sandbox;
    auto db = sandbox.makeDatabase();
    {
        std::ofstream script(sandbox.file("oidcrawl"));
        script << "#!/bin/sh\necho $$ > '" << sandbox.file("tool.pid") << "'\nsleep 60 &\necho $! > '"
               << sandbox.file("sleeper.pid") << "'\nwait\n";
    }
    fs::permissions(sandbox.file("oidcrawl"), fs::perms(0755));
    SimState state;
    state.interfaces = {SimInterface{1, "port 1", 100000000, 1, 1, 5000, 6000}};
    state.bridgePorts = {{1, 1}};
    SimSwitch sim("127.4.6.20", state);
    addSwitch(*db, sandbox, "127.4.6.20");

    ServiceProcess service(sandbox, 1);
    ASSERT_TRUE(service.started());
    bool walking = false;
    for (int i = 0; i < 300 && !walking; ++i) {
        std::this_thread::sleep_for(50ms);
        walking = fs::exists(sandbox.file("sleeper.pid")) && fs::file_size(sandbox.file("sleeper.pid")) > 0;
        ASSERT_FALSE(service.waitExit(0ms)) << service.errorText();
    }
    ASSERT_TRUE(walking) << service.errorText();

    service.signal(SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    auto status = service.waitExit(40s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    ASSERT_TRUE(status) << "still running 40 s after SIGTERM";
    EXPECT_EQ(*status, 0) << service.errorText();
    EXPECT_LT(took, 5s);
    EXPECT_EQ(service.errorText(), testutils::pollIntervalLine(1)) << "a walk that the stop ended is no failure";
    for (const char* pidFile : {"tool.pid", "sleeper.pid"}) {
        std::ifstream in(sandbox.file(pidFile));
        pid_t pid = 0;
        in >> pid;
        ASSERT_GT(pid, 0) << pidFile;
        EXPECT_TRUE(testutils::processEnds(pid)) << pidFile << " " << pid;
    }
}

TEST(ServiceProgramTest, IdleServiceStopsAtOnce)
{
    Sandbox sandbox;
    auto db = sandbox.makeDatabase();
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ServiceProcess service(sandbox);
        ASSERT_TRUE(service.started());
        ASSERT_TRUE(service.controlSignalsBlocked(10s)) << service.errorText();
        service.signal(SIGUSR1);  // pause and continue on the way
        service.signal(SIGUSR2);
        std::this_thread::sleep_for(100ms);
        ASSERT_FALSE(service.waitExit(0ms)) << service.errorText();
        service.signal(signal);
        auto status = service.waitExit(3s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(service.errorText(), "");
    }
}

TEST(ServiceProgramTest, MissingDatabaseIsReportedWithNonZeroExit)
{
    Sandbox sandbox;
    ServiceProcess service(sandbox);
    ASSERT_TRUE(service.started());
    auto status = service.waitExit(5s);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    std::string text = service.errorText();
    EXPECT_EQ(text.rfind("Service failed on mvtarnwick: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Service failed on mvtarnwick: \n").size()) << "the library's text follows";
    EXPECT_FALSE(fs::exists(sandbox.databasePath()));
}

TEST(ServiceCommandLineTest, ArgumentsItKnowsAndAnyOther)
{
    using A = CommandLine::Action;
    struct Case {
        std::vector<std::string> args;
        A action;
        bool silent;
        std::string unknown;
    };
    const Case cases[] = {
        {{}, A::Run, false, ""},
        {{"SILENT"}, A::Run, true, ""},
        {{"INSTALL"}, A::Install, false, ""},
        {{"install", "/silent"}, A::Install, true, ""},
        {{"-Uninstall"}, A::Uninstall, false, ""},
        {{"/UNINSTALL", "-SILENT"}, A::Uninstall, true, ""},
        {{"--version"}, A::Version, false, ""},
        {{"--help"}, A::Help, false, ""},
        {{"-h"}, A::Help, false, ""},
        {{"/?"}, A::Help, false, ""},
        {{"INSTALL", "--help"}, A::Help, false, ""},
        {{"--helpme"}, A::Unknown, false, "--helpme"},
        {{"-version"}, A::Unknown, false, "-version"},
        {{"--VERSION"}, A::Unknown, false, "--VERSION"},
        {{"start"}, A::Unknown, false, "start"},
        {{""}, A::Unknown, false, ""},
        {{"--install"}, A::Unknown, false, "--install"},
        {{"INSTALL", "--force", "x"}, A::Unknown, false, "--force"},
        {{"--help", "bogus"}, A::Unknown, false, "bogus"},
        {{"INSTALL", "UNINSTALL"}, A::Unknown, false, "INSTALL and UNINSTALL together"},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& arg : c.args)
            trace += "\"" + arg + "\" ";
        SCOPED_TRACE(trace);
        CommandLine line = parseCommandLine(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.silent, c.silent);
        EXPECT_EQ(line.unknown, c.unknown);
    }
}

// --help and any argument it does not know print the usage and exit 2, and
// --version the release and schema version: none of them starts the service
// on the database beside the program.
TEST(ServiceProgramTest, HelpVersionAndUnknownArgumentsNeverStartTheService)
{
    Sandbox sandbox;
    auto db = sandbox.makeDatabase();
    const std::string exe = sandbox.file("tarnwicksvc");
    fs::copy_file(testutils::binaryFolder() + "/tarnwicksvc", exe, fs::copy_options::overwrite_existing);
    struct Case {
        std::string arg;
        int exit;
        bool usageOnStdout;  // else on standard error, after a line naming the argument
    };
    const Case cases[] = {
        {"--help", 2, true},
        {"-h", 2, true},
        {"--helpme", 2, false},
        {"start", 2, false},
        {"--version", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        // A service that starts after all is ended by the time-out (status 124).
        const std::string command = "timeout -k 1 5 '" + exe + "' '" + c.arg + "' 2>'" + sandbox.file("err.txt") +
                                    "'; echo \"exit $?\"";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
        std::ifstream errFile(sandbox.file("err.txt"));
        std::stringstream err;
        err << errFile.rdbuf();
        const std::string exitLine = "exit " + std::to_string(c.exit) + "\n";
        ASSERT_GE(out.size(), exitLine.size());
        EXPECT_EQ(out.substr(out.size() - exitLine.size()), exitLine) << out << err.str();
        out.resize(out.size() - exitLine.size());
        if (c.arg == "--version") {
            EXPECT_EQ(out, std::string("tarnwicksvc ") + TARNWICK_RELEASE + " (database schema version " +
                               std::to_string(store::currentSchemaVersion()) + ")\n");
            EXPECT_EQ(err.str(), "");
            continue;
        }
        const std::string shown = c.usageOnStdout ? out : err.str();
        EXPECT_NE(shown.find("Usage: tarnwicksvc [INSTALL | UNINSTALL] [SILENT]"), std::string::npos) << shown;
        for (const char* part : {"foreground", "INSTALL", "UNINSTALL", "SIGTERM", "SIGUSR1", "SIGUSR2"})
            EXPECT_NE(shown.find(part), std::string::npos) << part;
        if (c.usageOnStdout)
            EXPECT_EQ(err.str(), "");
        else
            EXPECT_EQ(err.str().rfind("tarnwicksvc: unknown argument \"" + c.arg + "\"\n", 0), 0u) << err.str();
    }
}

// INSTALL and UNINSTALL against a unit folder of the test's own, with a
// systemctl stand-in that records its calls, or one that fails or is missing.
// The account is one every Debian system has; useradd is a program that does
// not exist, so no account is ever made here.
InstallOptions sandboxOptions(const Sandbox& sandbox, const std::string& systemctl)
{
    InstallOptions options;
    options.unitFolder = sandbox.path();
    options.systemctl = systemctl;
    options.useradd = sandbox.file("no-such-useradd");
    options.account = "nobody";
    return options;
}

TEST(ServiceInstallTest, InstallWritesAndEnablesTheUnitAndUninstallRemovesIt)
{
    Sandbox sandbox;
    std::string calls = sandbox.file("calls.txt");
    std::string systemctl = sandbox.file("systemctl");
    {
        std::ofstream script(systemctl);
        script << "#!/bin/sh\necho \"$@\" >> '" << calls << "'\n";
    }
    ::chmod(systemctl.c_str(), 0755);
    InstallOptions options = sandboxOptions(sandbox, systemctl);

    // A folder that does not exist: INSTALL has no owners or modes to set.
    std::string exe = sandbox.file("tar nwick/tarnwicksvc");
    auto installed = installService(exe, options);
    EXPECT_TRUE(installed.ok);
    EXPECT_TRUE(installed.problems.empty());
    EXPECT_NE(installed.detail.find("user nobody"), std::string::npos) << installed.detail;
    std::ifstream unitFile(sandbox.file("mvtarnwick.service"));
    std::stringstream unit;
    unit << unitFile.rdbuf();
    EXPECT_NE(unit.str().find("Description=MVTarnwick\n"), std::string::npos) << unit.str();
    EXPECT_NE(unit.str().find("ExecStart=\"" + exe + "\"\n"), std::string::npos) << unit.str();
    EXPECT_NE(unit.str().find("\nUser=nobody\nGroup=nogroup\n"), std::string::npos) << unit.str();
    EXPECT_NE(unit.str().find("ReadWritePaths=\"" + sandbox.file("tar nwick") + "\"\n"), std::string::npos)
        << unit.str();
    EXPECT_EQ(unit.str().find("User=root"), std::string::npos);
    EXPECT_NE(unit.str().find("[Install]\nWantedBy=multi-user.target\n"), std::string::npos);

    auto removed = uninstallService(options);
    EXPECT_TRUE(removed.ok);
    EXPECT_FALSE(fs::exists(sandbox.file("mvtarnwick.service")));
    std::ifstream callFile(calls);
    std::stringstream called;
    called << callFile.rdbuf();
    EXPECT_EQ(called.str(),
              "daemon-reload\nenable mvtarnwick.service\ndisable mvtarnwick.service\ndaemon-reload\n");

    auto again = uninstallService(options);
    EXPECT_FALSE(again.ok) << "removing a service that is not installed is reported";
}

TEST(ServiceInstallTest, FailingOrMissingSystemctlIsReported)
{
    Sandbox sandbox;
    std::string failing = sandbox.file("failing-systemctl");
    {
        std::ofstream script(failing);
        script << "#!/bin/sh\nexit 1\n";
    }
    ::chmod(failing.c_str(), 0755);
    for (const std::string& systemctl : {failing, sandbox.file("no-such-systemctl")}) {
        SCOPED_TRACE(systemctl);
        InstallOptions options = sandboxOptions(sandbox, systemctl);
        auto installed = installService(sandbox.file("absent/tarnwicksvc"), options);
        EXPECT_FALSE(installed.ok);
        ASSERT_EQ(installed.problems.size(), 1u);
        EXPECT_NE(installed.problems[0].find(systemctl), std::string::npos) << installed.problems[0];
        EXPECT_TRUE(fs::exists(sandbox.file("mvtarnwick.service")));
        auto removed = uninstallService(options);
        EXPECT_FALSE(removed.ok);
        EXPECT_FALSE(fs::exists(sandbox.file("mvtarnwick.service"))) << "the unit file goes all the same";
    }
}

// An account that is missing and cannot be made, or a name that is no
// account name, stops INSTALL before any unit is written.
TEST(ServiceInstallTest, AccountThatCannotBeHadIsReported)
{
    Sandbox sandbox;
    struct Case {
        std::string account;
        std::string says;
    };
    const std::vector<Case> cases{
        {"twk-no-such-user", "no-such-useradd"},
        {"--help", "not a usable account name"},
        {"Tarnwick", "not a usable account name"},
        {"root", "root's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        InstallOptions options = sandboxOptions(sandbox, sandbox.file("no-such-systemctl"));
        options.account = c.account;
        auto installed = installService(sandbox.file("absent/tarnwicksvc"), options);
        EXPECT_FALSE(installed.ok);
        ASSERT_EQ(installed.problems.size(), 1u);
        EXPECT_NE(installed.problems[0].find(c.says), std::string::npos) << installed.problems[0];
        EXPECT_FALSE(fs::exists(sandbox.file("mvtarnwick.service")));
    }
}

// The unit for programs in different places: the paths are quoted and
// escaped for systemd; a folder under a home folder keeps ProtectHome from
// hiding it.
TEST(ServiceInstallTest, UnitTextFollowsTheProgramsFolder)
{
    struct Case {
        std::string exe;
        std::string execStart;
        std::string readWrite;
        std::string protectHome;
    };
    const std::vector<Case> cases{
        {"/opt/tarnwick/tarnwicksvc", "/opt/tarnwick/tarnwicksvc", "/opt/tarnwick", "yes"},
        {"/usr/local/lib/tarnwick/tarnwicksvc", "/usr/local/lib/tarnwick/tarnwicksvc", "/usr/local/lib/tarnwick",
         "yes"},
        {"/opt/50%$/tarnwicksvc", "/opt/50%%$/tarnwicksvc", "/opt/50%%$", "yes"},
        {"/opt/tar nwick/tarnwicksvc", "\"/opt/tar nwick/tarnwicksvc\"", "\"/opt/tar nwick\"", "yes"},
        {"/home/ops/tarnwick/tarnwicksvc", "/home/ops/tarnwick/tarnwicksvc", "/home/ops/tarnwick", "read-only"},
        {"/homestead/tarnwicksvc", "/homestead/tarnwicksvc", "/homestead", "yes"},
        {"/root/tarnwick/tarnwicksvc", "/root/tarnwick/tarnwicksvc", "/root/tarnwick", "read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        std::string unit = unitText(c.exe, "tarnwick", "tarnwick");
        EXPECT_NE(unit.find("\nExecStart=" + c.execStart + "\n"), std::string::npos) << unit;
        EXPECT_NE(unit.find("\nReadWritePaths=" + c.readWrite + "\n"), std::string::npos) << unit;
        EXPECT_NE(unit.find("\nProtectHome=" + c.protectHome + "\n"), std::string::npos) << unit;
        for (const char* setting : {"\nUser=tarnwick\n", "\nGroup=tarnwick\n", "\nAmbientCapabilities=CAP_NET_RAW\n",
                                    "\nCapabilityBoundingSet=CAP_NET_RAW\n", "\nNoNewPrivileges=yes\n", "\nLimitCORE=0\n",
                                    "\nRestart=on-failure\n", "\nProtectSystem=strict\n", "\nUMask=0007\n"})
            EXPECT_NE(unit.find(setting), std::string::npos) << setting;
    }
}

}  // namespace
}  // namespace tarnwick::service::testing
