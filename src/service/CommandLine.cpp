/*
 * Turns the program's arguments into one action and supplies the usage and version texts.
 * parseCommandLine first collects what was asked for and only then decides, so the order of the
 * arguments does not matter, except for which unknown one is reported. Nothing is printed or
 * carried out here; the caller acts on the returned values.
 */
#include "CommandLine.h"

#include <strings.h>

namespace tarnwick::service {

namespace {

// Skips a single leading character only: "-install" matches INSTALL, while "--install" leaves
// "-install" and does not.
bool isSwitch(const std::string& arg, const char* name)
{
    const char* text = arg.c_str();
    if (*text == '-' || *text == '/')
        ++text;
    return strcasecmp(text, name) == 0;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args)
{
    CommandLine line;
    bool install = false, uninstall = false, version = false, help = false;
    for (const std::string& arg : args) {
        if (isSwitch(arg, "INSTALL"))
            install = true;
        else if (isSwitch(arg, "UNINSTALL"))
            uninstall = true;
        else if (isSwitch(arg, "SILENT"))
            line.silent = true;
        else if (arg == "--version")
            version = true;
        else if (arg == "--help" || arg == "-h" || arg == "/?")
            help = true;
        else if (line.unknown.empty()) {
            // Later unknown arguments do not replace this one. The loop goes on, so a SILENT that
            // follows still counts.
            line.unknown = arg;
            line.action = CommandLine::Action::Unknown;
        }
    }
    // Comes before the choices below, which would otherwise overwrite Unknown: "--help" beside a
    // mistyped switch is still reported as unknown.
    if (line.action == CommandLine::Action::Unknown)
        return line;
    // Help wins over version, and both win over installing, so "INSTALL --help" changes nothing on
    // the system.
    if (help)
        line.action = CommandLine::Action::Help;
    else if (version)
        line.action = CommandLine::Action::Version;
    else if (install && uninstall) {
        line.action = CommandLine::Action::Unknown;
        // Not an argument but a description, passed in the same field as an unknown argument would
        // be.
        line.unknown = "INSTALL and UNINSTALL together";
    } else if (install)
        line.action = CommandLine::Action::Install;
    else if (uninstall)
        line.action = CommandLine::Action::Uninstall;
    // With none of the flags set, the action is still the default, Run.
    return line;
}

// The intervals, file and unit names are plain text, not taken from the code that uses them, so a
// change there has to be repeated here.
std::string usageText()
{
    return "Usage: tarnwicksvc [INSTALL | UNINSTALL] [SILENT]\n"
           "       tarnwicksvc --version | --help\n"
           "\n"
           "Without arguments the service runs in the foreground, as systemd starts it:\n"
           "it polls every 60 s the switches registered in tarnstore.sqlite beside the\n"
           "program and writes one journal line to standard error for every action and\n"
           "every failure.\n"
           "\n"
           "  INSTALL     write and enable the systemd unit mvtarnwick.service (as root);\n"
           "              the service then runs as the tarnwick account\n"
           "  UNINSTALL   disable and remove the unit; the account and the data stay\n"
           "  SILENT      no confirmation line after INSTALL or UNINSTALL\n"
           "  --version   the release and the database schema version it works with\n"
           "  --help      this text\n"
           "\n"
           "Signals: SIGTERM or SIGINT stops the service (queued alert mail has 2 s),\n"
           "SIGUSR1 pauses the polling, SIGUSR2 resumes it\n"
           "(systemctl kill -s SIGUSR1 mvtarnwick).\n";
}

std::string versionText(const std::string& release, int schemaVersion)
{
    return "tarnwicksvc " + release + " (database schema version " + std::to_string(schemaVersion) + ")\n";
}

}  // namespace tarnwick::service
