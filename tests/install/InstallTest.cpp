// The installation as an administrator makes it: `cmake --install` of this
// build into a temporary prefix (as root, with a service account of the
// test's own), the owners and modes it leaves, the unit that INSTALL writes,
// checked by systemd-analyze and applied by hand (there is no running systemd
// here) to start the installed service as its own user for one tick, and the
// console run by a member of the service's group and by an outsider.
//
// The users that run the console are bare uids without a passwd entry, given
// their groups by setpriv. The same program is started as those users
// (--console-child) to open the console's main window over the installed
// folder.

#include "ConsoleAccess.h"
#include "Credentials.h"
#include "Database.h"
#include "InstallSupport.h"
#include "Provision.h"
#include "ProcessToolRunner.h"
#include "Sandbox.h"
#include "ServiceInstall.h"
#include "ServiceJournal.h"
#include "SimSwitch.h"
#include "Tfmtarnwick.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sys/stat.h>

namespace {

using namespace tarnwick::installtest;

TEST_F(InstallTest, ProgramsKeyAndFreshDatabaseSideBySideWithTheirOwnersAndModes)
{
    struct Expected {
        std::string name;
        bool root;          // owner root, else the service group's
        unsigned mode;
    };
    const std::vector<Expected> table{
        {".", false, 03775},  // group-writable for SQLite's files, setgid, sticky
        {"tarnwicksvc", true, 0755},       {"tarnwickpro", true, 0755}, {"oidcrawl", true, 0755},
        {"oidpoke", true, 0755},           {"tarnwickinit", true, 0755},
        {"tarnstore.sqlite", false, 0660}, {"tarnwick.key", false, 0640},
    };
    for (const auto& expected : table) {
        SCOPED_TRACE(expected.name);
        auto state = stateOf(file(expected.name));
        ASSERT_TRUE(state) << install_;
        EXPECT_EQ(state->uid, 0u);
        EXPECT_EQ(state->gid, expected.root ? 0u : gid_);
        EXPECT_EQ(octal(state->mode), octal(expected.mode));
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"oidcrawl", "oidpoke", "tarnstore.sqlite", "tarnwick.key",
                                               "tarnwickinit", "tarnwickpro", "tarnwicksvc"}));

    // A fresh database: the twelve tables (beside SQLite's own planner
    // statistics), empty but for the one mail row.
    auto db = tarnwick::store::Database::open(file("tarnstore.sqlite"));
    EXPECT_EQ(db->queryOne("select count(*) as n from sqlite_master where type='table' and name not like 'sqlite\\_%' "
                           "escape '\\'")->integer("n"), 12);
    EXPECT_EQ(db->queryOne("select count(*) as n from mv_mailset_tbl")->integer("n"), 1);
    EXPECT_EQ(db->queryOne("select count(*) as n from mv_switchip_tbl")->integer("n"), 0);
    EXPECT_EQ(fs::file_size(file("tarnwick.key")), 32u);

    // The console's desktop entry names the installed program; its icon is where themes look.
    std::string entry = readFile((prefix_ / "share/applications/tarnwickpro.desktop").string());
    EXPECT_NE(entry.find("\nExec=\"" + file("tarnwickpro") + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=tarnwickpro\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
    auto icon = prefix_ / "share/icons/hicolor/scalable/apps/tarnwickpro.svg";
    EXPECT_NE(readFile(icon.string()).find("<svg"), std::string::npos);
    std::string validate = onPath("desktop-file-validate");
    ASSERT_FALSE(validate.empty()) << "desktop-file-validate is missing (package desktop-file-utils, in scripts/deps)";
    auto checked = run({validate, (prefix_ / "share/applications/tarnwickpro.desktop").string()}, sandbox_);
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output, "");

    // Installing again keeps the database and the key (a switch stays registered).
    db->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin) values ('192.0.2.1', 'x')");
    std::string key = readFile(file("tarnwick.key"));
    auto again = run({TARNWICK_CMAKE_COMMAND, "--install", TARNWICK_BUILD_FOLDER, "--prefix", prefix_.string()},
                     sandbox_, {"TARNWICK_SERVICE_USER=" + account_});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(db->queryOne("select count(*) as n from mv_switchip_tbl")->integer("n"), 1);
    EXPECT_EQ(readFile(file("tarnwick.key")), key);
    EXPECT_EQ(octal(stateOf(file("tarnstore.sqlite"))->mode), "0660");
}

// A group member can write into the folder, but can neither replace nor
// rename a program, the database or the key there; an outsider reads neither.
TEST_F(InstallTest, GroupMemberCannotReplaceTheProgramsAndOutsidersCannotReadTheData)
{
    uid_t member = unusedId(61000);
    uid_t outsider = unusedId(member + 1);
    struct Case {
        std::string what;
        uid_t uid;
        std::optional<gid_t> group;
        std::string command;
        bool allowed;
    };
    const std::string f = "'" + folder_ + "'";
    const std::vector<Case> cases{
        {"member makes a file", member, gid_, "echo x > " + f + "/note && rm " + f + "/note", true},
        {"member writes the database", member, gid_, "test -w " + f + "/tarnstore.sqlite", true},
        {"member reads the key", member, gid_, "cat " + f + "/tarnwick.key > /dev/null", true},
        {"member cannot write the key", member, gid_, "echo x >> " + f + "/tarnwick.key", false},
        {"member cannot write a program", member, gid_, "echo x >> " + f + "/oidpoke", false},
        {"member cannot remove a program", member, gid_, "rm -f " + f + "/oidpoke", false},
        {"member cannot rename a program", member, gid_, "mv " + f + "/oidcrawl " + f + "/old", false},
        {"member cannot replace a program", member, gid_,
         "cp /bin/true " + f + "/new && mv -f " + f + "/new " + f + "/tarnwicksvc", false},
        {"member cannot replace the database", member, gid_,
         "cp /bin/true " + f + "/db && mv -f " + f + "/db " + f + "/tarnstore.sqlite", false},
        {"member cannot remove the key", member, gid_, "rm -f " + f + "/tarnwick.key", false},
        {"outsider cannot read the database", outsider, std::nullopt, "cat " + f + "/tarnstore.sqlite", false},
        {"outsider cannot read the key", outsider, std::nullopt, "cat " + f + "/tarnwick.key", false},
        {"outsider cannot make a file", outsider, std::nullopt, "echo x > " + f + "/note", false},
        {"outsider runs the console program", outsider, std::nullopt, "test -x " + f + "/tarnwickpro", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = run(asUser(c.uid, c.group, "022", {"sh", "-c", c.command}), sandbox_);
        EXPECT_EQ(result.status == 0, c.allowed) << result.output;
    }
    EXPECT_TRUE(fs::exists(file("oidpoke")));
    EXPECT_TRUE(fs::exists(file("oidcrawl")));
    EXPECT_FALSE(fs::exists(file("old")));
    EXPECT_EQ(fs::file_size(file("tarnwick.key")), 32u);
    EXPECT_GT(fs::file_size(file("tarnwicksvc")), fs::file_size("/bin/true"));
    fs::remove(file("new"));
    fs::remove(file("db"));
}

// INSTALL's unit, verified by systemd-analyze, then its settings applied by
// hand: the installed service runs as the service user with only CAP_NET_RAW,
// no new privileges, the umask, the file system read-only but for the folder
// and a private /tmp, for one tick against a simulated switch. Meanwhile a
// member of the group runs the console's main window on the same database:
// it registers the switch before the tick (its umask 077 notwithstanding,
// SQLite's -wal and -shm files it makes are the group's, mode 0660), keeps the
// database open through the tick and reads the rows the service wrote.
TEST_F(InstallTest, ServiceRunsAsItsUserForOneTickBesideAConsoleOfAGroupMember)
{
    using tarnwick::service::InstallOptions;
    std::string calls = sandbox_.file("calls.txt");
    std::string systemctl = sandbox_.file("systemctl");
    {
        std::ofstream script(systemctl);
        script << "#!/bin/sh\necho \"$@\" >> '" << calls << "'\n";
    }
    fs::permissions(systemctl, fs::perms(0755));
    fs::create_directories(sandbox_.path() / "units");
    InstallOptions options;
    options.unitFolder = sandbox_.path() / "units";
    options.systemctl = systemctl;
    options.useradd = sandbox_.file("no-useradd");  // the account exists: INSTALL must not make another
    auto installed = tarnwick::service::installService(file("tarnwicksvc"), options);
    ASSERT_TRUE(installed.ok) << (installed.problems.empty() ? "" : installed.problems[0]);
    EXPECT_EQ(readFile(calls), "daemon-reload\nenable mvtarnwick.service\n");
    std::string unitPath = (options.unitFolder / tarnwick::service::kUnitName).string();
    std::string unit = readFile(unitPath);
    auto settings = serviceSettings(unit);
    EXPECT_EQ(settings["User"], account_) << "the group of the installed folder names the account\n" << unit;
    EXPECT_EQ(settings["Group"], account_);
    EXPECT_EQ(settings["ExecStart"], file("tarnwicksvc"));
    EXPECT_EQ(settings["ReadWritePaths"], folder_);
    EXPECT_EQ(settings["Restart"], "on-failure");

    std::string analyze = onPath("systemd-analyze");
    ASSERT_FALSE(analyze.empty()) << "systemd-analyze is missing on this machine: the unit cannot be verified "
                                     "(install the systemd package; scripts/deps does)";
    auto verified = run({analyze, "verify", unitPath}, sandbox_);
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_EQ(verified.output, "") << "systemd-analyze verify warns";

    // The settings that systemd would apply, read from the unit.
    ASSERT_EQ(settings["NoNewPrivileges"], "yes");
    ASSERT_EQ(settings["ProtectSystem"], "strict");
    ASSERT_EQ(settings["PrivateTmp"], "yes");
    ASSERT_FALSE(settings["UMask"].empty());
    std::string caps = setprivCap(settings["AmbientCapabilities"]);
    ASSERT_EQ(caps, setprivCap(settings["CapabilityBoundingSet"]));
    ASSERT_EQ(caps, "net_raw");

    tarnwick::testutils::SimState state;
    state.interfaces = {tarnwick::testutils::SimInterface{1, "port 1", 100000000, 1, 1, 5000, 6000},
                        tarnwick::testutils::SimInterface{2, "port 2", 100000000, 1, 2}};
    state.bridgePorts = {{1, 1}, {2, 2}};
    state.fdb = {{"00:1A:2B:3C:4D:5E", 1}};
    tarnwick::testutils::SimSwitch simulated("127.4.12.1", state);

    // A group member's console registers the switch and stays open.
    uid_t member = unusedId(61000);
    Child console(asUser(member, gid_, "077", {childProgram(), "--console-child", folder_ + "/", "127.4.12.1"}),
                  sandbox_.file("console-stderr.txt"), userEnvironment(member));
    ASSERT_TRUE(console.started());
    std::vector<std::string> said;
    while (auto line = console.readLine(60s)) {
        said.push_back(*line);
        if (*line == "ready")
            break;
    }
    auto shown = [&said] {
        std::string text;
        for (const auto& line : said)
            text += line + "\n";
        return text;
    };
    ASSERT_FALSE(said.empty() || said.back() != "ready") << shown() << console.errorText();
    const std::vector<std::string> expectedStart{
        "access ok", "switches 1",
        "tarnstore.sqlite-wal " + std::to_string(member) + ":" + std::to_string(gid_) + " 0660",
        "tarnstore.sqlite-shm " + std::to_string(member) + ":" + std::to_string(gid_) + " 0660", "ready"};
    EXPECT_EQ(said, expectedStart) << console.errorText();

    // At the test suite's 10 s interval: what runs as the unit runs it is
    // the same at any interval.
    auto started = startAsUnit(settings, 10);
    Child& service = *started;
    ASSERT_TRUE(service.started());
    auto launched = std::chrono::steady_clock::now();

    // Running as the service user, with CAP_NET_RAW alone and no new privileges.
    std::string status;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(50ms);
        status = readFile("/proc/" + std::to_string(service.pid()) + "/status");
        if (status.rfind("Name:\ttarnwicksvc\n", 0) == 0)
            break;
    }
    EXPECT_NE(status.find("\nUid:\t" + std::to_string(uid_) + "\t" + std::to_string(uid_)), std::string::npos)
        << status << service.errorText();
    EXPECT_NE(status.find("\nGid:\t" + std::to_string(gid_) + "\t"), std::string::npos) << status;
    EXPECT_NE(status.find("\nCapEff:\t0000000000002000\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nCapBnd:\t0000000000002000\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos) << status;

    // One tick, one interval after the start.
    auto db = tarnwick::store::Database::open(file("tarnstore.sqlite"));
    bool polled = false;
    for (int i = 0; i < 900 && !polled; ++i) {
        std::this_thread::sleep_for(100ms);
        polled = !db->query("select * from mv_maclog_tbl where swt_ip='127.4.12.1'").empty();
        ASSERT_FALSE(service.waitExit(0ms)) << service.errorText();
    }
    ASSERT_TRUE(polled) << service.errorText();
    EXPECT_GE(std::chrono::steady_clock::now() - launched, 10s);
    auto ports = db->query("select * from mv_swid_tbl where sww_ip='127.4.12.1' order by sww_id");
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].text("sww_port_status"), "UP");
    EXPECT_EQ(ports[0].text("sww_port_rxd"), "5000") << "the walk tool ran and wrote its file in the folder";
    EXPECT_EQ(db->query("select * from mv_swrx_tbl where rx_ip='127.4.12.1'").size(), 2u);
    db.reset();

    // The walk tool's output file: the service user's, the group's, nobody else's.
    auto walked = stateOf(file("data1.data"));
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->uid, uid_);
    EXPECT_EQ(walked->gid, gid_);
    EXPECT_EQ(walked->mode & 07, 0u) << octal(walked->mode);

    // The console reads what the service wrote and saves a setting.
    console.closeInput();
    said.clear();
    while (auto line = console.readLine(30s))
        said.push_back(*line);
    EXPECT_EQ(said, (std::vector<std::string>{"ports 2", "saved"})) << console.errorText();
    EXPECT_EQ(console.waitExit(10s), std::optional<int>(0)) << console.errorText();

    service.signal(SIGTERM);
    EXPECT_EQ(service.waitExit(10s), std::optional<int>(0)) << service.errorText();
    EXPECT_EQ(service.errorText(), tarnwick::testutils::pollIntervalLine(10));

    // The service closed last but could not remove the member's -wal and
    // -shm files (sticky folder); whoever comes next uses them as they are.
    for (const char* name : {"tarnstore.sqlite-wal", "tarnstore.sqlite-shm"}) {
        auto left = stateOf(file(name));
        if (!left)
            continue;
        EXPECT_EQ(left->gid, gid_) << name;
        EXPECT_EQ(octal(left->mode), "0660") << name;
    }
    Child again(asUser(member, gid_, "077", {childProgram(), "--console-child", folder_ + "/", "127.4.12.1"}),
                sandbox_.file("console2-stderr.txt"), userEnvironment(member));
    said.clear();
    while (auto line = again.readLine(60s)) {
        said.push_back(*line);
        if (*line == "ready")
            again.closeInput();
    }
    EXPECT_EQ(again.waitExit(10s), std::optional<int>(0)) << again.errorText();
    ASSERT_GE(said.size(), 2u) << again.errorText();
    EXPECT_EQ(said[0], "access ok");
    EXPECT_EQ(said[1], "switches 1");
    EXPECT_EQ(said.back(), "saved") << again.errorText();
    auto reopened = tarnwick::store::Database::open(file("tarnstore.sqlite"));
    EXPECT_EQ(reopened->queryOne("select mail_server from mv_mailset_tbl")->text("mail_server"), "mail.example.com");
}

// The console started by someone outside the group, or by a member when the
// folder's modes are broken, says what to do instead of SQLite's error.
TEST_F(InstallTest, ConsoleWithoutAccessSaysWhatToDo)
{
    uid_t outsider = unusedId(61000);
    uid_t member = unusedId(outsider + 1);
    struct Case {
        std::string what;
        uid_t uid;
        std::optional<gid_t> group;
        unsigned databaseMode;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases{
        {"outsider", outsider, std::nullopt, 0660,
         {"not a member of the group " + account_, "sudo adduser " + std::to_string(outsider) + " " + account_,
          "log out and in again", file("tarnstore.sqlite")}},
        {"member, database not group-writable", member, gid_, 0640,
         {"sudo " + folder_ + "/tarnwicksvc INSTALL", file("tarnstore.sqlite")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(file("tarnstore.sqlite").c_str(), c.databaseMode);
        Child console(asUser(c.uid, c.group, "022", {file("tarnwickpro")}), sandbox_.file("pro-stderr.txt"),
                      userEnvironment(c.uid));
        ASSERT_TRUE(console.started());
        // The message goes to standard error and into a box, which stays
        // open offscreen until the test ends the program.
        std::string text;
        for (int i = 0; i < 300 && text.find("INSTALL") == std::string::npos &&
                        text.find("log out and in again") == std::string::npos;
             ++i) {
            std::this_thread::sleep_for(50ms);
            text = console.errorText();
            if (auto ended = console.waitExit(0ms)) {
                text = console.errorText();
                ADD_FAILURE() << "ended at once with status " << *ended;
                break;
            }
        }
        for (const auto& part : c.says)
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
        EXPECT_EQ(text.find("readonly"), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(file("tarnstore.sqlite-wal")));
        console.signal(SIGTERM);
        console.waitExit(5s);
    }
    ::chmod(file("tarnstore.sqlite").c_str(), 0660);
}

// INSTALL gives a folder its owners and modes, but touches nothing that a
// group member may have planted there: a link or a second name of another
// file under the name of the database's -wal or -shm file is refused.
TEST(SecureFolderTest, PlantedLinksAreRefusedAndTheirTargetsUntouched)
{
    Sandbox sandbox;
    auto db = sandbox.makeDatabase();
    db.reset();
    Sandbox elsewhere;
    std::string victim = elsewhere.file("victim");
    {
        std::ofstream out(victim);
        out << "secret";
    }
    ::chmod(victim.c_str(), 0600);
    gid_t group = 65534;  // nogroup

    struct Case {
        std::string what;
        std::function<void(const std::string&)> plant;
    };
    const std::vector<Case> cases{
        {"symbolic link", [&](const std::string& at) { fs::create_symlink(victim, at); }},
        {"hard link", [&](const std::string& at) { fs::create_hard_link(victim, at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string planted = sandbox.file("tarnstore.sqlite-wal");
        c.plant(planted);
        EXPECT_THROW(tarnwick::store::secureInstalledFolder(sandbox.path().string(), group), std::runtime_error);
        auto state = stateOf(victim);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->gid, 0u);
        EXPECT_EQ(octal(state->mode), "0600");
        fs::remove(planted);
    }
    // Without them the folder is made as installed; a walk output left by a
    // run as root goes, so that the service can make it afresh.
    {
        std::ofstream left(sandbox.file("data1.data"));
        left << "iso.3.6.1.2.1.2.2.1.10.1 = Counter32: 1\n";
    }
    auto changes = tarnwick::store::secureInstalledFolder(sandbox.path().string(), group);
    EXPECT_FALSE(changes.empty());
    EXPECT_EQ(octal(stateOf(sandbox.path().string())->mode), "3775");
    EXPECT_EQ(stateOf(sandbox.databasePath())->gid, group);
    EXPECT_EQ(octal(stateOf(sandbox.databasePath())->mode), "0660");
    EXPECT_EQ(octal(stateOf(sandbox.keyPath())->mode), "0640");
    EXPECT_FALSE(fs::exists(sandbox.file("data1.data")));
    EXPECT_TRUE(tarnwick::store::secureInstalledFolder(sandbox.path().string(), group).empty())
        << "a second run changes nothing";
}

// The group may add files to the programs' folder, so a folder that holds
// anything but Tarnwick (a bin folder, /opt itself) is left as it is.
TEST(SecureFolderTest, FolderSharedWithOtherProgramsIsRefused)
{
    Sandbox sandbox;
    sandbox.makeDatabase().reset();
    {
        std::ofstream other(sandbox.file("ls"));
    }
    ::chmod(sandbox.path().c_str(), 0755);
    try {
        tarnwick::store::secureInstalledFolder(sandbox.path().string(), 65534);
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("(ls)"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("folder of its own"), std::string::npos) << e.what();
    }
    EXPECT_EQ(octal(stateOf(sandbox.path().string())->mode), "0755");
    EXPECT_EQ(stateOf(sandbox.databasePath())->gid, 0u);
}

// Programs' folders with blanks, systemd's specifier character, a "$" or
// under a home folder: systemd reads the unit's words back as the same paths
// and finds nothing to warn about. Paths that systemd refuses outright
// (quotes, backslashes) are refused by INSTALL before it writes anything.
TEST(UnitFileTest, OddFolderNamesPassSystemdAnalyzeOrAreRefused)
{
    std::string analyze = onPath("systemd-analyze");
    ASSERT_FALSE(analyze.empty()) << "systemd-analyze is missing on this machine (install the systemd package)";
    Sandbox sandbox;
    int n = 0;
    for (const std::string name : {"plain", "with blank", "50%$HOME", "quote\"d", "back\\slash", "it's"}) {
        SCOPED_TRACE(name);
        fs::path folder = sandbox.path() / name;
        fs::create_directories(folder);
        fs::copy_file("/bin/true", folder / "tarnwicksvc");
        std::string exe = (folder / "tarnwicksvc").string();
        fs::path units = sandbox.path() / ("units" + std::to_string(++n));
        fs::create_directories(units);
        std::string unitPath = (units / tarnwick::service::kUnitName).string();
        if (name.find_first_of("\"'\\") != std::string::npos) {
            tarnwick::service::InstallOptions options;
            options.unitFolder = units;
            options.systemctl = sandbox.file("no-such-systemctl");
            options.useradd = sandbox.file("no-such-useradd");
            options.account = "daemon";
            auto installed = tarnwick::service::installService(exe, options);
            EXPECT_FALSE(installed.ok);
            ASSERT_EQ(installed.problems.size(), 1u);
            EXPECT_NE(installed.problems[0].find("systemd refuses"), std::string::npos) << installed.problems[0];
            EXPECT_FALSE(fs::exists(unitPath));
            continue;
        }
        {
            std::ofstream out(unitPath);
            out << tarnwick::service::unitText(exe, "daemon", "daemon");
        }
        auto verified = run({analyze, "verify", unitPath}, sandbox);
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_EQ(verified.output, "");
    }
}

// --console-child FOLDER IP: the console's main window over the installed
// folder, as the user this runs as. Registers the switch when the list is
// empty, says what it saw, waits for standard input to close, then reads the
// switch's ports and saves the mail settings.
int consoleChild(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    std::string folder = argv[2];
    std::string ip = argv[3];
    QApplication app(argc, argv);
    auto problem = tarnwick::console::databaseAccessProblem(folder);
    if (problem) {
        std::cout << "access refused: " << problem->toStdString() << std::endl;
        return 1;
    }
    std::cout << "access ok" << std::endl;
    tarnwick::snmp::ProcessToolRunner tools;
    tarnwick::console::Tfmtarnwick window(folder, folder, tools);
    auto* db = window.connection();
    if (!db)
        return 1;
    try {
        if (db->query("select * from mv_switchip_tbl where switch_ip=:ip", {{":ip", ip}}).empty()) {
            tarnwick::store::Credentials credentials(folder + std::string(tarnwick::store::kCredentialKeyFile));
            db->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_snmpset, switch_name, "
                     "switch_queryip) values (:ip, :login, :set, 'lab', 'N')",
                     {{":ip", ip}, {":login", credentials.protect("public")}, {":set", credentials.protect("private")}});
        }
        window.loadSwitchList();
        auto* list = window.findChild<QListWidget*>(QStringLiteral("list_ip"));
        std::cout << "switches " << (list ? list->count() : -1) << std::endl;
        for (const char* name : {"tarnstore.sqlite-wal", "tarnstore.sqlite-shm"}) {
            if (auto state = stateOf(folder + name))
                std::cout << name << " " << state->uid << ":" << state->gid << " " << octal(state->mode) << std::endl;
        }
        std::cout << "ready" << std::endl;
        std::string rest;
        while (std::getline(std::cin, rest)) {
        }
        std::cout << "ports " << db->query("select * from mv_swid_tbl where sww_ip=:ip", {{":ip", ip}}).size()
                  << std::endl;
        db->exec("update mv_mailset_tbl set mail_server='mail.example.com'");
        std::cout << "saved" << std::endl;
    } catch (const std::exception& e) {
        std::cout << "failed: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--console-child")
        return consoleChild(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
