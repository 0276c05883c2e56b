#include "ServiceInstall.h"

#include "Provision.h"
#include "Tmvtarnwick.h"

#include <fstream>
#include <grp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::service {

namespace {

namespace fs = std::filesystem;

// A path as one word of a unit setting: quoted when it holds blanks, with
// systemd's specifier character escaped. (ExecStart does not expand variables
// in the program's own path, so "$" stays as it is.)
std::string unitWord(const std::string& path)
{
    std::string word;
    for (char c : path)
        word += c == '%' ? std::string("%%") : std::string(1, c);
    return path.find_first_of(" \t") != std::string::npos ? "\"" + word + "\"" : word;
}

// systemd refuses a program path with quotes, backslashes or control characters.
bool unitSafe(const std::string& path)
{
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\')
            return false;
    }
    return true;
}

bool under(const std::string& path, const std::string& folder)
{
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// The group of the installed folder when the install step has set one.
std::string folderGroup(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || st.st_gid == 0)
        return {};
    const struct group* entry = ::getgrgid(st.st_gid);
    return entry ? entry->gr_name : "";
}

}  // namespace

std::string unitText(const std::string& exePath, const std::string& account, const std::string& group)
{
    std::string folder = fs::path(exePath).parent_path().string();
    // Home folders are hidden from the service, unless it is installed in one.
    bool inHome = under(folder, "/home") || under(folder, "/root") || under(folder, "/run/user");
    return "[Unit]\n"
           "Description=MVTarnwick\n"
           "Wants=network-online.target\n"
           "After=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" + unitWord(exePath) + "\n"
           "User=" + account + "\n"
           "Group=" + group + "\n"
           // How many switches the service polls at once (1 to 64).
           "Environment=" + std::string(kPollParallelVariable) + "=" + std::to_string(kPollParallelDefault) + "\n"
           // Files the service makes (the walk tool's output) are its group's, not the world's.
           "UMask=0007\n"
           "Restart=on-failure\n"
           "RestartSec=10s\n"
           "TimeoutStopSec=30s\n"
           // The echo probe's raw ICMP socket is all the privilege the service needs.
           "AmbientCapabilities=CAP_NET_RAW\n"
           "CapabilityBoundingSet=CAP_NET_RAW\n"
           "NoNewPrivileges=yes\n"
           // No core file: it would hold the communities and passphrases in the clear.
           "LimitCORE=0\n"
           // Read-only everywhere but the programs' folder (database, key, tool output).
           "ProtectSystem=strict\n"
           "ReadWritePaths=" + unitWord(folder) + "\n" +
           (inHome ? "ProtectHome=read-only\n" : "ProtectHome=yes\n") +
           "PrivateTmp=yes\n"
           "PrivateDevices=yes\n"
           "ProtectKernelTunables=yes\n"
           "ProtectKernelModules=yes\n"
           "ProtectKernelLogs=yes\n"
           "ProtectControlGroups=yes\n"
           "ProtectClock=yes\n"
           "ProtectHostname=yes\n"
           "RestrictNamespaces=yes\n"
           "RestrictRealtime=yes\n"
           "RestrictSUIDSGID=yes\n"
           "LockPersonality=yes\n"
           "MemoryDenyWriteExecute=yes\n"
           // SNMP, ICMP and SMTP over IP; name lookups over local sockets; the neighbour table over netlink.
           "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n"
           "SystemCallArchitectures=native\n"
           "SystemCallFilter=@system-service\n"
           "SystemCallErrorNumber=EPERM\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

InstallOutcome installService(const std::string& exePath, const InstallOptions& options)
{
    InstallOutcome outcome;
    if (!unitSafe(exePath)) {
        outcome.problems.push_back(exePath + ": systemd refuses a program path with quotes, backslashes or control "
                                             "characters; install Tarnwick in another folder");
        return outcome;
    }
    if (::geteuid() != 0) {
        outcome.problems.push_back("INSTALL creates the service account and writes the unit: run it as root");
        return outcome;
    }
    std::string folder = fs::path(exePath).parent_path().string();
    std::string name = options.account;
    if (name.empty())
        name = folderGroup(folder);
    if (name.empty())
        name = store::defaultServiceAccount();

    store::ServiceAccount account;
    try {
        account = store::provisionServiceAccount(name, options.useradd);
        if (account.created)
            outcome.notes.push_back("system user " + account.name + " created");
        for (const auto& change : store::secureInstalledFolder(folder, account.gid))
            outcome.notes.push_back(change);
    } catch (const std::exception& e) {
        outcome.problems.push_back(e.what());
        return outcome;
    }

    fs::path unit = options.unitFolder / kUnitName;
    {
        std::ofstream out(unit, std::ios::trunc);
        out << unitText(exePath, account.name, account.groupName);
        out.close();
        if (!out) {
            outcome.problems.push_back("cannot write " + unit.string());
            return outcome;
        }
    }
    std::error_code ignored;
    fs::permissions(unit, fs::perms(0644), ignored);
    for (auto args : {std::vector<std::string>{"daemon-reload"}, std::vector<std::string>{"enable", kUnitName}}) {
        std::string problem = store::runInstallCommand(options.systemctl, args);
        if (!problem.empty()) {
            outcome.problems.push_back(unit.string() + " written, but " + problem);
            return outcome;
        }
    }
    outcome.detail = " (runs as user " + account.name + "; members of group " + account.groupName +
                     " may run the console)";
    outcome.ok = true;
    return outcome;
}

InstallOutcome uninstallService(const InstallOptions& options)
{
    InstallOutcome outcome;
    fs::path unit = options.unitFolder / kUnitName;
    std::error_code error;
    if (!fs::exists(unit, error)) {
        outcome.problems.push_back(unit.string() + " does not exist: the service is not installed");
        return outcome;
    }
    std::string problem = store::runInstallCommand(options.systemctl, {"disable", kUnitName});
    if (!problem.empty())
        outcome.problems.push_back(problem);
    if (!fs::remove(unit, error)) {
        outcome.problems.push_back("cannot remove " + unit.string() + ": " + error.message());
        return outcome;
    }
    problem = store::runInstallCommand(options.systemctl, {"daemon-reload"});
    if (!problem.empty())
        outcome.problems.push_back(problem);
    outcome.ok = outcome.problems.empty();
    return outcome;
}

}  // namespace tarnwick::service
