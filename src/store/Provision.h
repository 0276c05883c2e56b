#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::store {

// Installation only: the programs themselves never create the database.

// Creates the monitoring database at path from the schema when no file is
// there; an existing file is left untouched. Returns true when it created one.
bool provisionDatabase(const std::string& path);

// Creates a new random credential key at path (mode 0640) when none is
// there. Returns true when it created one.
bool provisionKey(const std::string& path);

// The service's system account: the user the service runs as, and its group,
// whose members may run the console.
struct ServiceAccount {
    std::string name;       // the user
    std::string groupName;  // its primary group
    uid_t uid = 0;
    gid_t gid = 0;
    bool created = false;  // made by provisionServiceAccount just now
};

// The account name the build was configured with ("tarnwick" unless chosen otherwise).
std::string defaultServiceAccount();

// Looks the system user and group named name up and creates them with
// useradd when absent (a system user without a home folder or a login shell,
// whose primary group has the same name). Throws std::runtime_error with the
// reason when the account cannot be had.
ServiceAccount provisionServiceAccount(const std::string& name, const std::string& useradd = "useradd");

// Runs an installation command (useradd, systemctl) with the arguments, no
// shell, and waits for it, at most 60 s. Empty text when it succeeded,
// otherwise one line that says what was run and how it failed.
std::string runInstallCommand(const std::string& program, const std::vector<std::string>& args);

// The programs that sit in the installed folder.
const std::vector<std::string>& installedPrograms();

// A process that still runs a program of the installed folder that an
// installation has replaced since it started: its file is the old one,
// renamed over, no longer the file under the program's name.
struct ReplacedProgram {
    std::string name;  // tarnwicksvc, tarnwickpro, ...
    pid_t pid = 0;
};

// The processes that run a replaced program of folder (those this process
// may inspect: as root, all).
std::vector<ReplacedProgram> runningReplacedPrograms(const std::string& folder);

// Gives the installed folder its owners and modes (needs root):
//   the folder           root:GROUP 3775  setgid, so that every file made in
//                        it belongs to the group; group-writable, so that SQLite
//                        can make the -wal and -shm files beside the database
//                        whichever program opens it first; sticky, so that
//                        only a file's owner (or root) may delete or rename it:
//                        a group member can neither replace the root-owned
//                        programs, the database nor the key;
//   the programs         root:root 0755
//   tarnstore.sqlite     root:GROUP 0660 (SQLite gives its -wal and -shm files
//                        the same mode); nobody outside the group reads it
//   the credential key   root:GROUP 0640: the service and the console read it
// The walk tool's output files, left by an earlier run, are removed: the
// service makes them afresh. Files that are missing are left out. Only regular files with a single link
// are touched, through a descriptor opened without following symbolic links,
// so nothing a group member put in the folder turns this into a change of
// some other file. Returns one line per change made; throws
// std::runtime_error when a change fails.
std::vector<std::string> secureInstalledFolder(const std::string& folder, gid_t group);

}  // namespace tarnwick::store
