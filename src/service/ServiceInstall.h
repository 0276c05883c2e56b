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
};

struct InstallOutcome {
    bool ok = false;
    std::vector<std::string> problems;  // one line each, for standard error
};

// The unit file for the service executable at exePath.
std::string unitText(const std::string& exePath);

// INSTALL: writes the unit file for exePath into the unit folder, reloads
// systemd and enables the unit.
InstallOutcome installService(const std::string& exePath, const InstallOptions& options = {});

// UNINSTALL: disables the unit, removes its file and reloads systemd.
InstallOutcome uninstallService(const InstallOptions& options = {});

}  // namespace tarnwick::service
