// Upgrading an installation: a database of the first installations (the
// schema of that time, rows in every table) upgraded by the installed service
// at its start, a second start that changes nothing, a database of a later
// release refused byte for byte, and `cmake --install` over a running
// service, which keeps running its old program. The console, which never
// changes the schema, says what it finds.

#include "ConsoleAccess.h"
#include "Database.h"
#include "InstallSupport.h"
#include "OldDatabase.h"
#include "SchemaUpgrade.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>

namespace {

using namespace tarnwick::installtest;
using tarnwick::store::Database;
namespace tu = tarnwick::testutils;

// The service's standard error once it holds wanted, or has ended, within the bound.
std::string waitForError(Child& service, const std::string& wanted, std::chrono::milliseconds bound)
{
    std::string text;
    for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
        text = service.errorText();
        if (text.find(wanted) != std::string::npos)
            break;
        if (auto ended = service.waitExit(0ms))
            return service.errorText() + "[ended with status " + std::to_string(*ended) + "]";
        std::this_thread::sleep_for(50ms);
    }
    return text;
}

// True once the process holds the file open, within the bound.
bool holdsOpen(pid_t pid, const std::string& path, std::chrono::milliseconds bound)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
        std::error_code error;
        for (fs::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) {
            std::error_code unreadable;
            if (fs::read_symlink(it->path(), unreadable).string() == path)
                return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// What happened to each name in a folder, as inotify tells it: the events
// queued since the watch began, each name with its kinds in order.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder)
    {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, folder.c_str(),
                                IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB);
    }
    ~FolderWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool watching() const { return fd_ >= 0; }
    std::map<std::string, std::vector<std::string>> events()
    {
        std::map<std::string, std::vector<std::string>> seen;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                std::string name = event->len ? event->name : "";
                for (const auto& [bit, word] : std::vector<std::pair<uint32_t, std::string>>{
                         {IN_CREATE, "create"}, {IN_DELETE, "delete"}, {IN_MODIFY, "modify"},
                         {IN_CLOSE_WRITE, "written"}, {IN_MOVED_FROM, "moved away"}, {IN_MOVED_TO, "moved in"},
                         {IN_ATTRIB, "attributes"}}) {
                    if (event->mask & bit)
                        seen[name].push_back(word);
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }

private:
    int fd_ = -1;
};

class UpgradeTest : public InstallTest {
protected:
    // The installed database replaced by one of the first installations, the
    // group's as installed; with the rows of moreRows (SQL) where given.
    void installOldDatabase(const std::string& moreRows = {})
    {
        for (const char* name : {"tarnstore.sqlite", "tarnstore.sqlite-wal", "tarnstore.sqlite-shm"})
            fs::remove(file(name));
        tu::makeUnversionedDatabase(file("tarnstore.sqlite"));
        if (!moreRows.empty())
            Database::open(file("tarnstore.sqlite"))->execScript(moreRows);
        tu::checkpoint(file("tarnstore.sqlite"));
        ASSERT_EQ(::chown(file("tarnstore.sqlite").c_str(), 0, gid_), 0);
        ASSERT_EQ(::chmod(file("tarnstore.sqlite").c_str(), 0660), 0);
    }

    // The service started as its unit runs it, then stopped as soon as its
    // start is done: it holds the database open, or has written wanted.
    std::string startAndStop(const std::map<std::string, std::string>& unit, const std::string& wanted = {})
    {
        auto service = startAsUnit(unit);
        if (!service->started())
            return "not started";
        std::string said;
        if (!wanted.empty())
            said = waitForError(*service, wanted, 60s);
        else if (!holdsOpen(service->pid(), file("tarnstore.sqlite"), 30s))
            ADD_FAILURE() << "the service did not open the database: " << service->errorText();
        EXPECT_FALSE(service->waitExit(0ms)) << service->errorText();
        service->signal(SIGTERM);
        EXPECT_EQ(service->waitExit(10s), std::optional<int>(0)) << service->errorText();
        return service->errorText();
    }
};

TEST_F(UpgradeTest, ServiceUpgradesAnOldDatabaseAtStartKeepingEveryRowAndRefusesANewerOne)
{
    const int current = tarnwick::store::currentSchemaVersion();
    // What the upgraded file must be like: the fresh file the install step made.
    std::string freshIndexes;
    std::vector<std::pair<std::string, std::string>> freshPlans;
    {
        auto fresh = Database::open(file("tarnstore.sqlite"));
        EXPECT_EQ(tarnwick::store::schemaVersionOf(*fresh), current);
        freshIndexes = tu::indexesAndStatistics(*fresh);
        freshPlans = tu::viewPlans(*fresh);
    }
    installOldDatabase();
    std::string rows;
    {
        auto old = Database::open(file("tarnstore.sqlite"));
        rows = tu::tableRows(*old);
        ASSERT_NE(tu::indexesAndStatistics(*old), freshIndexes);
    }
    const auto unit = writeUnit();
    ASSERT_FALSE(unit.empty());

    // First start: upgraded, one line before and one after.
    const std::string upgraded = "tarnstore.sqlite upgraded from schema version 0 to " + std::to_string(current) +
                                 "; every row kept";
    std::string said = startAndStop(unit, upgraded);
    EXPECT_NE(said.find("mvtarnwick: " + file("tarnstore.sqlite") + ": schema version 0, upgrading to version " +
                        std::to_string(current)),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("mvtarnwick: " + upgraded), std::string::npos) << said;
    {
        auto db = Database::open(file("tarnstore.sqlite"));
        EXPECT_EQ(tarnwick::store::schemaVersionOf(*db), current);
        EXPECT_EQ(tu::tableRows(*db), rows);
        EXPECT_EQ(tu::indexesAndStatistics(*db), freshIndexes);
        const auto plans = tu::viewPlans(*db);
        EXPECT_EQ(plans, freshPlans);
        for (const auto& [title, plan] : plans) {
            SCOPED_TRACE(title);
            if (title == "MAC log of a day") {
                EXPECT_NE(plan.find("USING COVERING INDEX mv_maclog_by_switch_day"), std::string::npos) << plan;
            }
            if (title == "MAC log") {
                EXPECT_NE(plan.find("USING COVERING INDEX mv_listmac_by_mac"), std::string::npos) << plan;
            }
            if (title == "receive samples") {
                EXPECT_NE(plan.find("USING INDEX mv_swrx_by_port_time"), std::string::npos) << plan;
            }
        }
    }
    // The database stays the group's, as installed.
    auto state = stateOf(file("tarnstore.sqlite"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->gid, gid_);
    EXPECT_EQ(octal(state->mode), "0660");

    // Second start: nothing to do, nothing written.
    tu::checkpoint(file("tarnstore.sqlite"));
    std::string bytes = tu::fileBytes(file("tarnstore.sqlite"));
    said = startAndStop(unit);
    EXPECT_EQ(said, "");
    tu::checkpoint(file("tarnstore.sqlite"));
    EXPECT_TRUE(tu::fileBytes(file("tarnstore.sqlite")) == bytes) << "the second start changed the file";

    // A file that a later release has upgraded: the start fails, the install
    // step refuses it, and neither changes a byte.
    tu::setSchemaVersion(file("tarnstore.sqlite"), current + 1);
    bytes = tu::fileBytes(file("tarnstore.sqlite"));
    const std::string refusal = file("tarnstore.sqlite") + " carries schema version " + std::to_string(current + 1) +
                                ", newer than version " + std::to_string(current) + " of this program";
    auto service = startAsUnit(unit);
    ASSERT_TRUE(service->started());
    EXPECT_EQ(service->waitExit(30s), std::optional<int>(1));
    EXPECT_NE(service->errorText().find("Service failed on mvtarnwick: " + refusal), std::string::npos)
        << service->errorText();
    auto init = run({file("tarnwickinit"), folder_}, sandbox_);
    EXPECT_EQ(init.status, 1) << init.output;
    EXPECT_NE(init.output.find("tarnwickinit: " + refusal), std::string::npos) << init.output;
    EXPECT_TRUE(tu::fileBytes(file("tarnstore.sqlite")) == bytes) << "the refused file was changed";
    const std::string wal = file("tarnstore.sqlite-wal");
    EXPECT_EQ(fs::exists(wal) ? fs::file_size(wal) : 0u, 0u);
}

// A database of the last release (schema version 1) gains the service's
// records at the start: every row of the nine tables kept, a shut record for
// the port that release flagged blocked (so that its flag goes on following
// the switch), no bridge address yet (each is read at its switch's poll).
TEST_F(UpgradeTest, ServiceBringsTheLastReleasesDatabaseItsRecordsKeepingEveryRow)
{
    const int current = tarnwick::store::currentSchemaVersion();
    std::string freshIndexes;
    {
        auto fresh = Database::open(file("tarnstore.sqlite"));
        freshIndexes = tu::indexesAndStatistics(*fresh);
    }
    for (const char* name : {"tarnstore.sqlite", "tarnstore.sqlite-wal", "tarnstore.sqlite-shm"})
        fs::remove(file(name));
    tu::makeVersion1Database(file("tarnstore.sqlite"));
    tu::checkpoint(file("tarnstore.sqlite"));
    ASSERT_EQ(::chown(file("tarnstore.sqlite").c_str(), 0, gid_), 0);
    ASSERT_EQ(::chmod(file("tarnstore.sqlite").c_str(), 0660), 0);
    std::string rows;
    {
        auto old = Database::open(file("tarnstore.sqlite"));
        ASSERT_EQ(tarnwick::store::schemaVersionOf(*old), 1);
        ASSERT_TRUE(old->query("select name from sqlite_master where name in ('mv_swshut_tbl', 'mv_swbridge_tbl')")
                        .empty());
        rows = tu::tableRows(*old);
    }
    const auto unit = writeUnit();
    ASSERT_FALSE(unit.empty());
    const std::string upgraded = "tarnstore.sqlite upgraded from schema version 1 to " + std::to_string(current) +
                                 "; every row kept";
    std::string said = startAndStop(unit, upgraded);
    EXPECT_NE(said.find("mvtarnwick: " + upgraded), std::string::npos) << said;

    auto db = Database::open(file("tarnstore.sqlite"));
    EXPECT_EQ(tarnwick::store::schemaVersionOf(*db), current);
    EXPECT_EQ(tu::tableRows(*db), rows);
    EXPECT_EQ(tu::indexesAndStatistics(*db), freshIndexes);
    std::vector<std::string> shuts;
    for (const auto& row : db->query("select * from mv_swshut_tbl order by rowid"))
        shuts.push_back(row.text("sws_ip") + " " + row.text("sws_port_id") + " '" + row.text("sws_devmac") + "' " +
                        row.text("sws_state"));
    EXPECT_EQ(shuts, std::vector<std::string>{"127.4.20.1 10 '' SHUT"});
    EXPECT_TRUE(db->query("select * from mv_swbridge_tbl").empty());
}

// An installation of the first releases may hold two registrations of one
// address, the second with a blank before it as that release saved what was
// typed. The upgrade keeps both and every row recorded under the address; the
// upgraded service takes them for one switch, polled as its first registration.
TEST_F(UpgradeTest, TwoRegistrationsOfOneAddressAreKeptAndPolledAsOne)
{
    installOldDatabase("INSERT INTO mv_switchip_tbl (switch_id, switch_ip, switch_snmplogin, switch_name, "
                       "switch_snmpset) VALUES (8, ' 127.4.20.1', 'public', 'again', 'private');");
    std::string rows;
    {
        auto old = Database::open(file("tarnstore.sqlite"));
        ASSERT_EQ(old->query("select * from mv_switchip_tbl where trim(switch_ip)='127.4.20.1'").size(), 2u);
        rows = tu::tableRows(*old);
    }
    const auto unit = writeUnit();
    ASSERT_FALSE(unit.empty());
    const int current = tarnwick::store::currentSchemaVersion();
    startAndStop(unit, "tarnstore.sqlite upgraded from schema version 0 to " + std::to_string(current));
    {
        auto db = Database::open(file("tarnstore.sqlite"));
        EXPECT_EQ(tarnwick::store::schemaVersionOf(*db), current);
        EXPECT_EQ(tu::tableRows(*db), rows);
    }

    auto service = startAsUnit(unit, 1);
    ASSERT_TRUE(service->started());
    const std::string once = "mvtarnwick: switch 127.4.20.1: registered again as switch_id 8 (\" 127.4.20.1\"); "
                             "polled once, as its first registration";
    const std::string said = waitForError(*service, once, 30s);
    EXPECT_NE(said.find(once), std::string::npos) << said;
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitExit(30s), std::optional<int>(0)) << service->errorText();
}

// The install step upgrades an old database as the service would, and says so.
TEST_F(UpgradeTest, InstallStepUpgradesAnOldDatabase)
{
    installOldDatabase();
    std::string rows;
    {
        auto old = Database::open(file("tarnstore.sqlite"));
        rows = tu::tableRows(*old);
    }
    auto again = run({TARNWICK_CMAKE_COMMAND, "--install", TARNWICK_BUILD_FOLDER, "--prefix", prefix_.string()},
                     sandbox_, {"TARNWICK_SERVICE_USER=" + account_});
    ASSERT_EQ(again.status, 0) << again.output;
    const int current = tarnwick::store::currentSchemaVersion();
    EXPECT_NE(again.output.find(file("tarnstore.sqlite") + ": exists, upgraded from schema version 0 to " +
                                std::to_string(current) + "; every row kept"),
              std::string::npos)
        << again.output;
    auto db = Database::open(file("tarnstore.sqlite"));
    EXPECT_EQ(tarnwick::store::schemaVersionOf(*db), current);
    EXPECT_EQ(tu::tableRows(*db), rows);
    auto state = stateOf(file("tarnstore.sqlite"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->gid, gid_);
    EXPECT_EQ(octal(state->mode), "0660");
}

// `cmake --install` of this release over a database that a later release has
// upgraded: refused before any file is copied, so the installed programs (here
// a later release's service) and the database stay as they were.
TEST_F(UpgradeTest, InstallOverANewerDatabaseReplacesNothing)
{
    const std::string later = file("tarnwicksvc.later");
    fs::copy_file(file("tarnwicksvc"), later);
    {
        std::ofstream out(later, std::ios::app | std::ios::binary);
        out << "a later release";
    }
    ::chmod(later.c_str(), 0755);
    fs::rename(later, file("tarnwicksvc"));
    const std::string program = tu::fileBytes(file("tarnwicksvc"));
    const int current = tarnwick::store::currentSchemaVersion();
    tu::setSchemaVersion(file("tarnstore.sqlite"), current + 1);
    const std::string bytes = tu::fileBytes(file("tarnstore.sqlite"));
    const fs::path schemaFile = prefix_ / "share/tarnwick/tarnstore.sql";
    fs::remove(schemaFile);

    auto again = run({TARNWICK_CMAKE_COMMAND, "--install", TARNWICK_BUILD_FOLDER, "--prefix", prefix_.string()},
                     sandbox_, {"TARNWICK_SERVICE_USER=" + account_});
    EXPECT_NE(again.status, 0) << again.output;
    EXPECT_NE(again.output.find(file("tarnstore.sqlite") + " carries schema version " + std::to_string(current + 1) +
                                ", newer than version " + std::to_string(current) +
                                " of this release: nothing was installed"),
              std::string::npos)
        << again.output;
    EXPECT_EQ(again.output.find("Installing:"), std::string::npos) << again.output;
    EXPECT_TRUE(tu::fileBytes(file("tarnwicksvc")) == program) << "the later release's service was replaced";
    EXPECT_FALSE(fs::exists(schemaFile)) << "the schema file was installed";
    EXPECT_TRUE(tu::fileBytes(file("tarnstore.sqlite")) == bytes) << "the refused file was changed";

    // Back at this release's version, the same install goes through.
    tu::setSchemaVersion(file("tarnstore.sqlite"), current);
    auto same = run({TARNWICK_CMAKE_COMMAND, "--install", TARNWICK_BUILD_FOLDER, "--prefix", prefix_.string()},
                    sandbox_, {"TARNWICK_SERVICE_USER=" + account_});
    EXPECT_EQ(same.status, 0) << same.output;
    EXPECT_TRUE(tu::fileBytes(file("tarnwicksvc")) == tu::fileBytes(tu::binaryFolder() + "/tarnwicksvc"));
}

// `cmake --install` of this release over a database whose upgrade fails (a
// table of another program under an index's name): the upgrade is tried
// before any file is copied, so the install stops with the reason and the
// installed programs and the database stay as they were.
TEST_F(UpgradeTest, InstallOverADatabaseWhoseUpgradeFailsReplacesNothing)
{
    const std::string earlier = file("tarnwicksvc.earlier");
    fs::copy_file(file("tarnwicksvc"), earlier);
    {
        std::ofstream out(earlier, std::ios::app | std::ios::binary);
        out << "an earlier release";
    }
    ::chmod(earlier.c_str(), 0755);
    fs::rename(earlier, file("tarnwicksvc"));
    const std::string program = tu::fileBytes(file("tarnwicksvc"));
    installOldDatabase();
    Database::open(file("tarnstore.sqlite"))->execScript("CREATE TABLE mv_maclog_by_switch_day (x);");
    tu::checkpoint(file("tarnstore.sqlite"));
    const std::string bytes = tu::fileBytes(file("tarnstore.sqlite"));

    auto again = run({TARNWICK_CMAKE_COMMAND, "--install", TARNWICK_BUILD_FOLDER, "--prefix", prefix_.string()},
                     sandbox_, {"TARNWICK_SERVICE_USER=" + account_});
    EXPECT_NE(again.status, 0) << again.output;
    EXPECT_NE(again.output.find(file("tarnstore.sqlite") + ": the upgrade from schema version 0 to " +
                                std::to_string(tarnwick::store::currentSchemaVersion()) +
                                " failed (there is already a table named mv_maclog_by_switch_day). The file was "
                                "left unchanged"),
              std::string::npos)
        << again.output;
    EXPECT_NE(again.output.find("Nothing was installed"), std::string::npos) << again.output;
    EXPECT_EQ(again.output.find("Installing:"), std::string::npos) << again.output;
    EXPECT_TRUE(tu::fileBytes(file("tarnwicksvc")) == program) << "the installed service was replaced";
    tu::checkpoint(file("tarnstore.sqlite"));
    EXPECT_TRUE(tu::fileBytes(file("tarnstore.sqlite")) == bytes) << "the file was changed";

    // Once the stranger is gone the same install upgrades it.
    Database::open(file("tarnstore.sqlite"))->execScript("DROP TABLE mv_maclog_by_switch_day;");
    auto same = run({TARNWICK_CMAKE_COMMAND, "--install", TARNWICK_BUILD_FOLDER, "--prefix", prefix_.string()},
                    sandbox_, {"TARNWICK_SERVICE_USER=" + account_});
    EXPECT_EQ(same.status, 0) << same.output;
    EXPECT_NE(same.output.find("was tried and can be made"), std::string::npos) << same.output;
    EXPECT_TRUE(tu::fileBytes(file("tarnwicksvc")) == tu::fileBytes(tu::binaryFolder() + "/tarnwicksvc"));
    EXPECT_EQ(tarnwick::store::schemaVersionOf(*Database::open(file("tarnstore.sqlite"))),
              tarnwick::store::currentSchemaVersion());
}

// `cmake --install` over a running service: each program is written beside
// its target and renamed into place, so the service goes on running its old
// program, and the install says that a restart is due.
TEST_F(UpgradeTest, InstallOverARunningServiceLeavesItItsProgramAndSaysARestartIsDue)
{
    EXPECT_EQ(install_.find("still runs"), std::string::npos) << install_;
    // An installed service that differs from this build's, as an earlier release's would.
    const std::string older = file("tarnwicksvc.older");
    fs::copy_file(file("tarnwicksvc"), older);
    {
        std::ofstream out(older, std::ios::app | std::ios::binary);
        out << '\n';
    }
    ::chmod(older.c_str(), 0755);
    fs::rename(older, file("tarnwicksvc"));
    const auto unit = writeUnit();
    ASSERT_FALSE(unit.empty());
    auto service = startAsUnit(unit);
    ASSERT_TRUE(service->started());
    ASSERT_TRUE(holdsOpen(service->pid(), file("tarnstore.sqlite"), 30s)) << service->errorText();
    const std::string exe = "/proc/" + std::to_string(service->pid()) + "/exe";
    ASSERT_EQ(fs::read_symlink(exe).string(), file("tarnwicksvc"));

    FolderWatch watch(folder_);
    ASSERT_TRUE(watch.watching());
    auto again = run({TARNWICK_CMAKE_COMMAND, "--install", TARNWICK_BUILD_FOLDER, "--prefix", prefix_.string()},
                     sandbox_, {"TARNWICK_SERVICE_USER=" + account_});
    EXPECT_EQ(again.status, 0) << again.output;
    // The program's name never named a missing or a half-written file: the
    // new one came in whole, by a rename. The unchanged programs were not touched.
    auto events = watch.events();
    ASSERT_FALSE(events["tarnwicksvc"].empty());
    EXPECT_EQ(events["tarnwicksvc"].front(), "moved in");
    for (const std::string& kind : events["tarnwicksvc"])
        EXPECT_TRUE(kind == "moved in" || kind == "attributes") << kind;
    for (const char* unchanged : {"tarnwickpro", "oidcrawl", "oidpoke", "tarnwickinit"}) {
        for (const std::string& kind : events[unchanged])
            EXPECT_EQ(kind, "attributes") << unchanged;  // the owners and modes set again
    }
    EXPECT_NE(again.output.find("tarnwicksvc (pid " + std::to_string(service->pid()) +
                                ") still runs the program this installation replaced: restart the service"),
              std::string::npos)
        << again.output;
    // The new program is in place, whole; the service runs the old one, which has lost its name.
    EXPECT_TRUE(tu::fileBytes(file("tarnwicksvc")) == tu::fileBytes(tu::binaryFolder() + "/tarnwicksvc"));
    EXPECT_FALSE(service->waitExit(0ms)) << service->errorText();
    EXPECT_EQ(fs::read_symlink(exe).string(), file("tarnwicksvc") + " (deleted)");
    auto state = stateOf(file("tarnwicksvc"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->uid, 0u);
    EXPECT_EQ(state->gid, 0u);
    EXPECT_EQ(octal(state->mode), "0755");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
        names.push_back(entry.path().filename().string());
    for (const auto& name : names)
        EXPECT_EQ(name.find(".new"), std::string::npos) << name << " left in the folder";

    service->signal(SIGTERM);
    EXPECT_EQ(service->waitExit(10s), std::optional<int>(0)) << service->errorText();
    EXPECT_EQ(service->errorText(), "");
}

// The console never changes the schema: over an old file it says that the
// file is older than it expects and leaves it as it is; a newer file it
// refuses; a current one it does not mention.
TEST(ConsoleVersionTest, OlderFileIsReportedAndLeftAsItIsNewerRefused)
{
    Sandbox box;
    const std::string folder = box.path().string() + "/";
    const int current = tarnwick::store::currentSchemaVersion();
    box.makeDatabase().reset();
    EXPECT_FALSE(tarnwick::console::databaseVersionNote(folder));

    fs::remove(box.databasePath());
    tu::makeUnversionedDatabase(box.databasePath());
    tu::checkpoint(box.databasePath());
    std::string bytes = tu::fileBytes(box.databasePath());
    auto note = tarnwick::console::databaseVersionNote(folder);
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->refused);
    const std::string text = note->text.toStdString();
    EXPECT_NE(text.find("schema version 0, older than version " + std::to_string(current) + " of this console"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("the service upgrades it"), std::string::npos) << text;
    tu::checkpoint(box.databasePath());
    EXPECT_TRUE(tu::fileBytes(box.databasePath()) == bytes);

    tu::setSchemaVersion(box.databasePath(), current + 1);
    bytes = tu::fileBytes(box.databasePath());
    note = tarnwick::console::databaseVersionNote(folder);
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->refused);
    EXPECT_NE(note->text.toStdString().find("newer than version " + std::to_string(current)), std::string::npos)
        << note->text.toStdString();
    EXPECT_TRUE(tu::fileBytes(box.databasePath()) == bytes);
}

}  // namespace
