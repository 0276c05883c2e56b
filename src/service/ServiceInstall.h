#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::service {

inline constexpr const char* kUnitName = "mvtarnwick.service";

struct InstallOptions {
    std::filesystem::path unitFolder = "/etc/systemd/system";
    // The program run to reload systemd and to enable or disable the unit.
    std::string systemctl = "systemctl";
    // The program that creates the service account when it is missing.
    std::string useradd = "useradd";
    // The service account; empty: the group the installed folder already
    // belongs to (set by the install step), or else the built-in default.
    std::string account;
};

struct InstallOutcome {
    bool ok = false;
    std::vector<std::string> problems;  // one line each, for standard error
    std::vector<std::string> notes;     // what was done besides writing the unit
    std::string detail;                 // for the confirmation line: who runs the service
};

// The unit file for the service executable at exePath, run as the system
// user account (whose primary group is group) with only the raw-socket
// capability, writing nowhere but the executable's folder.
std::string unitText(const std::string& exePath, const std::string& account, const std::string& group);

// INSTALL (as root): creates the service account when absent, gives the
// executable's folder its owners and modes, writes the unit file into the
// unit folder, reloads systemd and enables the unit.
InstallOutcome installService(const std::string& exePath, const InstallOptions& options = {});

// UNINSTALL: disables the unit, removes its file and reloads systemd. The
// account, the folder and the database stay.
InstallOutcome uninstallService(const InstallOptions& options = {});

}  // namespace tarnwick::service
