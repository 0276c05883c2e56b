#include "InstallSupport.h"

#include <cstdio>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::installtest {

using namespace std::chrono_literals;

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}


// Where a program is found on PATH, or empty.
std::string onPath(const std::string& program)
{
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/sbin:/usr/bin:/sbin:/bin");
    std::string folder;
    while (std::getline(path, folder, ':')) {
        std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// A program started with its standard input on a pipe, standard output on a


// Runs a program to its end (at most 120 s); its exit status and what it wrote.
RunResult run(const std::vector<std::string>& words, const Sandbox& sandbox,
              const std::vector<std::string>& extraEnvironment)
{
    std::string errors = sandbox.file("run-stderr.txt");
    Child child(words, errors, extraEnvironment);
    RunResult result;
    if (!child.started())
        return result;
    child.closeInput();
    while (auto line = child.readLine(120s))
        result.output += *line + "\n";
    result.status = child.waitExit(5s).value_or(-1);
    result.output += child.errorText();
    return result;
}


// A uid (and the gid of the same number) that no account has.
uid_t unusedId(uid_t from)
{
    for (uid_t id = from;; ++id) {
        if (!::getpwuid(id) && !::getgrgid(id))
            return id;
    }
}

std::optional<FileState> stateOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileState{st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777)};
}

std::string octal(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}


// The [Service] settings of a unit file.
std::map<std::string, std::string> serviceSettings(const std::string& unit)
{
    std::map<std::string, std::string> settings;
    std::stringstream lines(unit);
    std::string line, section;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '[')
            section = line;
        auto eq = line.find('=');
        if (section == "[Service]" && eq != std::string::npos)
            settings[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return settings;
}


// "CAP_NET_RAW" as setpriv names it: "net_raw".
std::string setprivCap(std::string name)
{
    for (auto& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.rfind("cap_", 0) == 0 ? name.substr(4) : name;
}

// The installation every test here works on: this build installed into a
// fresh prefix under a service account named for this test process, which is

}  // namespace tarnwick::installtest
