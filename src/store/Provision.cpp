/*
 * Sets up an installation: the service account, the database, the credential key, and the owners
 * and modes of the program folder. Steps can be repeated, since an existing account, database or
 * key is kept. secureInstalledFolder takes a group id such as provisionServiceAccount returns and
 * skips entries that are missing, so it has to run after the database and key are made if they are
 * to get their owners. Failures are thrown, except that runInstallCommand returns its failure as
 * text and runningReplacedPrograms leaves out what it cannot inspect.
 */
#include "Provision.h"

#include "Credentials.h"
#include "Database.h"
#include "Schema.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef TARNWICK_SERVICE_ACCOUNT
#define TARNWICK_SERVICE_ACCOUNT "tarnwick"
#endif

// POSIX leaves this declaration to the program; runInstallCommand passes it on so that the child
// inherits the environment.
extern char** environ;

namespace tarnwick::store {

namespace {

namespace fs = std::filesystem;

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A system account name as useradd takes it; nothing that could read as an option.
bool validAccountName(const std::string& name)
{
    // The first character is held to a stricter rule than the rest: "a-1" passes, while "-a" and
    // "1a" fail here.
    if (name.empty() || name.size() > 32 || !(std::islower(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (char c : name) {
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
              c == '_' || c == '-'))
            return false;
    }
    return true;
}

std::string groupNameOf(gid_t gid)
{
    const struct group* entry = ::getgrgid(gid);
    // A group without an entry is shown by its number, so the callers' messages and account data
    // still get a text.
    return entry ? std::string(entry->gr_name) : std::to_string(gid);
}

std::string modeText(mode_t mode)
{
    char text[8];
    // The mask drops the file-type bits and keeps set-id, sticky and permission bits, so setgid
    // plus sticky plus 0775 prints as "3775".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Sets owner, group and mode of one entry of the folder through a descriptor
// opened without following a symbolic link. Missing entries are skipped; an
// entry that is not what it should be (a link, a folder where a file belongs,
// a file with more than one name) is refused.
void secureEntry(const std::string& path, bool folder, uid_t owner, gid_t group, mode_t mode,
                 std::vector<std::string>& changes)
{
    // O_NONBLOCK keeps the open from hanging when a named pipe sits under a file's name; the type
    // test below then refuses it. O_NOFOLLOW makes the open fail if the last path component is a
    // symbolic link.
    int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK) | O_NOFOLLOW | O_CLOEXEC |
                                      O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return;
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat st {};
    // Holds the first failure; later steps run only while it is empty, so the descriptor is closed
    // in one place before the throw.
    std::string problem;
    if (::fstat(fd, &st) != 0)
        problem = std::strerror(errno);
    else if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        problem = folder ? "not a folder" : "not a regular file";
    else if (!folder && st.st_nlink != 1)
        problem = "a file with more than one name (hard link); remove it first";
    // An owner of -1 means "keep the present one". It is resolved here for the comparison and the
    // report, while fchown understands -1 itself.
    uid_t newOwner = owner == static_cast<uid_t>(-1) ? st.st_uid : owner;
    if (problem.empty() && (st.st_uid != newOwner || st.st_gid != group)) {
        if (::fchown(fd, owner, group) != 0)
            problem = std::string("cannot change its owner: ") + std::strerror(errno);
        else
            changes.push_back(path + ": owner " + std::to_string(newOwner) + ":" + groupNameOf(group));
    }
    // fchown clears the set-id bits, so the mode is set afterwards in any case.
    if (problem.empty() && ::fchmod(fd, mode) != 0)
        problem = std::string("cannot change its mode: ") + std::strerror(errno);
    else if (problem.empty() && (st.st_mode & 07777) != mode)
        changes.push_back(path + ": mode " + modeText(mode));
    ::close(fd);
    if (!problem.empty())
        throw std::runtime_error(path + ": " + problem);
}

}  // namespace

// Starts the program directly, polls until it ends, and turns each kind of failure into a line
// that begins with the command as run.
std::string runInstallCommand(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers refer to the strings in words, which must therefore stay unchanged until the
    // spawn; the closing null ends the list.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string shown;
    for (const auto& word : words)
        shown += (shown.empty() ? "" : " ") + word;

    pid_t pid = 0;
    // posix_spawnp looks a plain name up in PATH and returns its error number instead of setting
    // errno, hence strerror(rc).
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        return shown + ": cannot run: " + std::strerror(rc);
    int status = 0;
    // waitpid has no time limit of its own, so it is polled every 20 ms against a steady clock,
    // which changes to the system time do not affect.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        // A result of 0 means the child is still running, and an interrupted call is tried again;
        // other errors end the wait.
        if (r < 0 && errno != EINTR)
            return shown + ": " + std::strerror(errno);
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The killed child has been reaped by the blocking waitpid before this return, so no
            // zombie stays behind.
            return shown + ": no answer within 60 s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (WIFEXITED(status))
        return shown + ": exit status " + std::to_string(WEXITSTATUS(status));
    // Without WUNTRACED, waitpid reports only ended children, so one that did not exit was ended
    // by a signal.
    return shown + ": ended by signal " + std::to_string(WTERMSIG(status));
}

std::string defaultServiceAccount() { return TARNWICK_SERVICE_ACCOUNT; }

// Checks the name before it reaches a command line, creates the user only if the lookup finds
// none, then reads the ids back from the system.
ServiceAccount provisionServiceAccount(const std::string& name, const std::string& useradd)
{
    if (!validAccountName(name))
        throw std::runtime_error("'" + name + "' is not a usable account name (lower-case letters, digits, _ and -)");
    ServiceAccount account;
    account.name = name;
    if (!::getpwnam(name.c_str())) {
        // A group of that name alone (left by an earlier installation) becomes the user's group.
        std::vector<std::string> args{"--system", "--no-create-home", "--home-dir", "/nonexistent",
                                      "--shell",  "/usr/sbin/nologin", "--comment", "MVTarnwick service"};
        // useradd refuses --user-group when a group of that name exists, so that group is passed
        // by --gid instead.
        if (::getgrnam(name.c_str())) {
            args.push_back("--gid");
            args.push_back(name);
        } else {
            args.push_back("--user-group");
        }
        args.push_back(name);
        std::string problem = runInstallCommand(useradd, args);
        if (!problem.empty())
            throw std::runtime_error("cannot create the service account " + name + ": " + problem);
        account.created = true;
    }
    // Looked up again because useradd chooses the ids. An account that existed before takes the
    // same path, so the root test below covers it too.
    const struct passwd* user = ::getpwnam(name.c_str());
    if (!user)
        throw std::runtime_error("the service account " + name + " is still missing after useradd");
    account.uid = user->pw_uid;
    account.gid = user->pw_gid;
    account.groupName = groupNameOf(account.gid);
    if (account.uid == 0 || account.gid == 0)
        throw std::runtime_error("the service account " + name + " is root's: choose an unprivileged one");
    return account;
}

const std::vector<std::string>& installedPrograms()
{
    // This one list decides which processes count as replaced, which names the folder may hold and
    // which files become root's with mode 0755; a program added here is covered by all three.
    static const std::vector<std::string> programs{"tarnwicksvc", "tarnwickpro", "oidcrawl", "oidpoke",
                                                   "tarnwickinit"};
    return programs;
}

std::vector<ReplacedProgram> runningReplacedPrograms(const std::string& folder)
{
    std::vector<ReplacedProgram> found;
    std::error_code error;
    // The kernel reports executables by their resolved paths, so the folder must be resolved as
    // well or the comparison of parents would miss a linked folder.
    const fs::path base = fs::canonical(folder, error);
    if (error)
        return found;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string pid = it->path().filename().string();
        // Process entries in /proc are named by number; others, such as "self", are skipped.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        std::error_code unreadable;
        std::string running = fs::read_symlink(it->path() / "exe", unreadable).string();
        if (unreadable)
            continue;  // a kernel thread, a process already gone, or one of another user
        // The kernel names a file that has lost its name "PATH (deleted)".
        const std::string deleted = " (deleted)";
        // With the ending cut off, "/opt/x/oidpoke (deleted)" becomes "/opt/x/oidpoke" and can be
        // matched by folder and name.
        if (running.size() > deleted.size() && running.compare(running.size() - deleted.size(), deleted.size(), deleted) == 0)
            running.resize(running.size() - deleted.size());
        const fs::path program(running);
        const std::string name = program.filename().string();
        if (program.parent_path() != base ||
            std::find(installedPrograms().begin(), installedPrograms().end(), name) == installedPrograms().end())
            continue;
        // Following the exe link reaches the running file even after it has lost its name, so
        // equal device and inode numbers mean that nothing was replaced. If either stat fails, the
        // process is listed.
        struct stat now {}, old {};
        if (::stat(running.c_str(), &now) == 0 && ::stat((it->path() / "exe").c_str(), &old) == 0 &&
            now.st_dev == old.st_dev && now.st_ino == old.st_ino)
            continue;  // runs the installed file itself
        found.push_back({name, static_cast<pid_t>(std::stol(pid))});
    }
    return found;
}

namespace {

// The walk tool's output files: "data1.data" and "data2.data", and those of
// the switches polled beside the first, "data1-2.data", "data2-2.data", ...
bool isWalkOutputFile(const std::string& name)
{
    if (name == "data1.data" || name == "data2.data")
        return true;
    constexpr std::string_view suffix = ".data";
    // The length must exceed 6 + 5 = 11, which leaves at least one character for the number:
    // "data1-2.data" has 12, and the part cut out below is "2".
    if (name.size() <= 6 + suffix.size() || (name.compare(0, 6, "data1-") != 0 && name.compare(0, 6, "data2-") != 0) ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string number = name.substr(6, name.size() - 6 - suffix.size());
    // One to three digits are accepted, so "data1-999.data" matches and "data1-1000.data" does
    // not.
    return number.size() <= 3 && number.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// Looks for foreign files before changing anything, so a refusal for that reason leaves the folder
// as it was. A later failure throws with the earlier changes still in place.
std::vector<std::string> secureInstalledFolder(const std::string& folder, gid_t group)
{
    std::vector<std::string> changes;
    std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    // The group may add files to the folder: it must be Tarnwick's alone, never
    // a folder that others search for programs (a bin folder) or share.
    std::error_code error;
    std::vector<std::string> foreign;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        bool ours = std::find(installedPrograms().begin(), installedPrograms().end(), name) !=
                    installedPrograms().end();
        // The name ending in ".new" is the temporary file provisionDatabase uses, so one left by
        // an interrupted creation does not count as foreign.
        for (const char* known : {"tarnstore.sqlite", "tarnstore.sqlite-wal", "tarnstore.sqlite-shm",
                                  "tarnstore.sqlite-journal", "tarnstore.sqlite.new"})
            ours = ours || name == known;
        ours = ours || isWalkOutputFile(name);
        if (!ours && name != kCredentialKeyFile)
            foreign.push_back(name);
    }
    if (!foreign.empty()) {
        std::string names;
        // Names at most five files; with seven, the message lists five and ends in ", ...".
        for (std::size_t i = 0; i < foreign.size() && i < 5; ++i)
            names += (i ? ", " : "") + foreign[i];
        throw std::runtime_error(folder + " holds files that are not Tarnwick's (" + names + (foreign.size() > 5 ? ", ..." : "") +
                                 "): the service's group may write in the programs' folder, so Tarnwick needs a "
                                 "folder of its own");
    }
    // The folder comes first: once it is root's and sticky, group members can no longer rename or
    // delete root's files while the entries below are handled.
    secureEntry(folder, true, 0, group, S_ISGID | S_ISVTX | 0775, changes);
    for (const auto& program : installedPrograms())
        secureEntry(base + program, false, 0, 0, 0755, changes);
    secureEntry(base + "tarnstore.sqlite", false, 0, group, 0660, changes);
    // These keep their owner, since SQLite makes them under whichever user has the database open;
    // only group and mode are set.
    for (const char* companion : {"tarnstore.sqlite-wal", "tarnstore.sqlite-shm"})
        secureEntry(base + companion, false, static_cast<uid_t>(-1), group, 0660, changes);
    secureEntry(base + std::string(kCredentialKeyFile), false, 0, group, 0640, changes);
    // The walk tool's output files are made afresh at every walk, by whoever
    // runs the service. Left by an earlier run as another user, the sticky
    // folder would keep the service from replacing them.
    std::vector<std::string> outputs{"data1.data", "data2.data"};
    // Names are gathered first and removed afterwards, so the folder does not change while it is
    // being listed.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (isWalkOutputFile(name) && name != outputs[0] && name != outputs[1])
            outputs.push_back(name);
    }
    for (const auto& output : outputs) {
        // unlink removes the name itself, so a symbolic link goes and its target stays. The two
        // fixed names are tried without having been seen, which is why ENOENT is no error.
        if (::unlink((base + output).c_str()) == 0)
            changes.push_back(base + output + ": removed");
        else if (errno != ENOENT)
            throw std::runtime_error("cannot remove " + base + output + ": " + std::strerror(errno));
    }
    return changes;
}

bool provisionDatabase(const std::string& path)
{
    if (exists(path))
        return false;
    // Build the file under a temporary name and move it in place whole, so a
    // failed creation never leaves a half-made database behind.
    std::string temp = path + ".new";
    // A leftover file would be opened rather than created, and the schema would then run against
    // whatever it already holds.
    std::remove(temp.c_str());
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char* error = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, tarnwick::kSchemaSql, nullptr, nullptr, &error);
    // Copied before the free and the close below, which release the texts it comes from. A failed
    // open leaves error null, so the connection's own message is used.
    std::string message = rc == SQLITE_OK ? "" : (error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) {
        std::remove(temp.c_str());
        throw DbError(message);
    }
    std::remove((temp + "-wal").c_str());
    std::remove((temp + "-shm").c_str());
    // Both names lie in the same folder, so the rename puts the complete file in place in one
    // step.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first because the remove that follows may overwrite errno.
        std::string why = std::strerror(errno);
        std::remove(temp.c_str());
        throw DbError("cannot create " + path + ": " + why);
    }
    return true;
}

bool provisionKey(const std::string& path)
{
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0)
        throw DbError("libsodium could not be initialised");
    // O_EXCL joins the test for an existing key and the creation in one step, so a present key is
    // never overwritten. The umask can narrow the mode given here, for example 077 turns 0640 into
    // 0600, so fchmod sets it again below.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw DbError("cannot create the credential key " + path + ": " + std::strerror(errno));
    }
    unsigned char key[32];
    randombytes_buf(key, sizeof key);
    ssize_t written = ::write(fd, key, sizeof key);
    // Wiped before the result is examined, so the key does not stay on the stack on either path.
    sodium_memzero(key, sizeof key);
    ::fchmod(fd, 0640);
    ::close(fd);
    // A short file must go: the next run would find it, take it for an existing key and return
    // false.
    if (written != static_cast<ssize_t>(sizeof key)) {
        ::unlink(path.c_str());
        throw DbError("cannot write the credential key " + path);
    }
    return true;
}

}  // namespace tarnwick::store
