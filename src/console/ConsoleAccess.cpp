/*
 * Finds out whether the current user can use the database in a folder and whether its schema
 * version suits the console, and words the answer for a message box. The access check asks the
 * kernel about each file, then sorts a refusal into wrong ownership or modes, a login older than
 * the group membership, or no membership. The version check opens the database and compares
 * numbers. Both return nothing for the cases they leave to others to report.
 */
#include "ConsoleAccess.h"

#include "Credentials.h"
#include "Database.h"
#include "PopupMessage.h"
#include "SchemaUpgrade.h"
#include "Tfmtarnwick.h"

#include <QMessageBox>

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::console {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// False for every failure of stat, so a file hidden by a folder's permissions counts as absent
// too.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// With the process's effective user and groups, as the kernel will judge.
bool may(const std::string& path, int what) { return ::euidaccess(path.c_str(), what) == 0; }

// Asks for the groups this process really holds, not those in the group database. A membership
// granted after login shows up there but not here, and databaseAccessProblem relies on that
// difference.
bool processHasGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    // A size of 0 asks for the count alone; the second call fills the vector. The effective group
    // is tested separately above because the list need not contain it.
    int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    return count > 0 && std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

// Looks in the group database by user name. Users who have the group as their primary one are
// usually not listed there, but processHasGroup has already caught them.
bool listedInGroup(const struct group* entry, const std::string& user)
{
    if (!entry)
        return false;
    for (char** member = entry->gr_mem; member && *member; ++member) {
        if (user == *member)
            return true;
    }
    return false;
}

}  // namespace

std::optional<QString> databaseAccessProblem(const std::string& folder)
{
    const std::string db = folder + "tarnstore.sqlite";
    const std::string key = folder + std::string(store::kCredentialKeyFile);
    struct stat st {};
    bool reachable = ::stat(db.c_str(), &st) == 0;
    // ENOENT means there is no database to be denied. Other errors, such as EACCES from a folder
    // without search permission, go on to the diagnosis.
    if (!reachable && errno == ENOENT)
        return std::nullopt;
    // This second stat also refills st, so when the file itself is out of reach the group named
    // below is the folder's.
    if (!reachable && ::stat(folder.c_str(), &st) != 0)
        return std::nullopt;  // no folder: the main window's open reports it

    // A missing key file is no obstacle, and an existing one needs to be readable only.
    bool ok = reachable && may(db, R_OK | W_OK) && (!exists(key) || may(key, R_OK));
    for (const char* companion : {"-wal", "-shm"}) {
        if (!ok)
            break;
        const std::string file = db + companion;
        // An existing companion must be readable and writable. A missing one must be creatable,
        // which takes write and search permission on the folder.
        ok = exists(file) ? may(file, R_OK | W_OK) : may(folder, W_OK | X_OK);
    }
    if (ok)
        return std::nullopt;

    // An account or group without a database entry is shown by its number.
    const struct passwd* account = ::getpwuid(::geteuid());
    const std::string user = account ? account->pw_name : std::to_string(::geteuid());
    const struct group* entry = ::getgrgid(st.st_gid);
    const std::string group = entry ? entry->gr_name : std::to_string(st.st_gid);
    // The slash is dropped because the command text adds its own: "/opt/x/" becomes "/opt/x" and
    // then "/opt/x/tarnwicksvc". A bare "/" stays.
    std::string dir = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;

    // Tested first, since neither a new login nor adduser helps a process that already holds the
    // group, and nobody should be told to join group 0.
    if (st.st_gid == 0 || processHasGroup(st.st_gid)) {
        // The group is not the service's, or it has lost its rights: the installation needs repair.
        return QStringLiteral("無法使用資料庫 %1：此資料夾的擁有者或權限不正確。\n"
                              "請系統管理員執行：\n\n    sudo %2/tarnwicksvc INSTALL\n\n"
                              "然後將您加入服務的群組。\n\n"
                              "The database %1 cannot be used: the folder's owners or modes are not those of an "
                              "installation. Ask an administrator to run  sudo %2/tarnwicksvc INSTALL  and to add "
                              "you to the service's group.")
            .arg(qs(db), qs(dir));
    }
    // Getting here means the process lacks the group, so a listing in the database must be newer
    // than the login.
    if (listedInGroup(entry, user)) {
        return QStringLiteral("無法使用資料庫 %1：帳號 %2 已加入群組「%3」，但這次登入尚未生效。\n"
                              "請登出再登入，然後再開啟本程式。\n\n"
                              "The database %1 cannot be used yet: user %2 has been added to the group %3, "
                              "but this login session started before that. Log out and in again, then start "
                              "the console again.")
            .arg(qs(db), qs(user), qs(group));
    }
    // Passing all values to one arg call replaces the markers in a single pass, so a "%2" inside a
    // path is not expanded again.
    return QStringLiteral("無法使用資料庫 %1：帳號 %2 不是群組「%3」的成員。\n"
                          "請系統管理員將您加入該群組：\n\n    sudo adduser %2 %3\n\n"
                          "然後登出再登入，再開啟本程式。\n\n"
                          "The database %1 cannot be used: user %2 is not a member of the group %3, whose "
                          "members run the console. Ask an administrator to add you:  sudo adduser %2 %3  "
                          "then log out and in again and start the console again.")
        .arg(qs(db), qs(user), qs(group));
}

std::optional<VersionNote> databaseVersionNote(const std::string& folder)
{
    const std::string db = folder + "tarnstore.sqlite";
    const int expected = store::currentSchemaVersion();
    int found = expected;
    try {
        found = store::schemaVersionOf(*store::Database::open(db));
    } catch (const store::SchemaTooNew& e) {
        // The one result with refused set, which showVersionNote turns into a critical box.
        return VersionNote{QStringLiteral("資料庫 %1 由較新版本的 Tarnwick 升級過（結構版本高於本程式的 %2），"
                                          "本程式無法使用。請安裝該版本或更新的版本。\n\n%3")
                               .arg(qs(db))
                               .arg(expected)
                               .arg(QString::fromUtf8(e.what())),
                           true};
    } catch (const store::DbError&) {
        return std::nullopt;
    }
    // With 7 expected, a file at 5 gets the note below, while one at 7 gets none.
    if (found >= expected)
        return std::nullopt;
    return VersionNote{QStringLiteral("資料庫 %1 的結構版本為 %2，舊於本程式的版本 %3。主控台照常使用它，"
                                      "但不會更改其結構；服務下次啟動時（或重新安裝時）會將它升級，"
                                      "在此之前畫面可能較慢。\n\n"
                                      "The database %1 has schema version %2, older than version %3 of this "
                                      "console. The console uses it as it is and never changes its schema; the "
                                      "service upgrades it when it next starts (so does the install step), and "
                                      "until then the views may be slow.")
                           .arg(qs(db))
                           .arg(found)
                           .arg(expected),
                       false};
}

void showVersionNote(const VersionNote& note)
{
    QMessageBox box(note.refused ? QMessageBox::Critical : QMessageBox::Warning, mainCaption(), note.text,
                    QMessageBox::Ok);
    // Has to come before exec, which blocks until the box is closed.
    useConsoleButtonTexts(box);
    box.exec();
}

}  // namespace tarnwick::console
