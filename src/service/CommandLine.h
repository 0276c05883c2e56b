#pragma once

#include <string>
#include <vector>

namespace tarnwick::service {

// What tarnwicksvc was asked to do by its arguments.
struct CommandLine {
    enum class Action {
        Run,        // no arguments (SILENT alone too): the service in the foreground
        Install,    // INSTALL: write and enable the systemd unit
        Uninstall,  // UNINSTALL: disable and remove it
        Version,    // --version
        Help,       // --help, -h, /?
        Unknown,    // an argument it does not know
    };
    Action action = Action::Run;
    bool silent = false;       // SILENT: no confirmation line
    std::string unknown;       // the first argument it does not know
};

// The arguments after the program's name. INSTALL, UNINSTALL and SILENT are
// read as the service framework reads its switches: any letter case, with or
// without one leading "-" or "/". Any argument it does not know makes the
// whole line Unknown, so that a mistyped switch never starts the service.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The usage text: the switches, running in the foreground, the signals.
std::string usageText();

// "tarnwicksvc RELEASE (database schema version N)".
std::string versionText(const std::string& release, int schemaVersion);

}  // namespace tarnwick::service
