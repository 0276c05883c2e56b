#include "ServiceInstall.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick::service {

namespace {

// A path as one word of an ExecStart line: quoted when it holds blanks,
// with systemd's specifier and variable characters escaped.
std::string execWord(const std::string& path)
{
    std::string word;
    bool quote = path.find_first_of(" \t\"'\\") != std::string::npos;
    for (char c : path) {
        if (c == '%')
            word += "%%";
        else if (c == '$')
            word += "$$";
        else if (quote && (c == '"' || c == '\\'))
            word += std::string("\\") + c;
        else
            word += c;
    }
    return quote ? "\"" + word + "\"" : word;
}

// Runs the systemctl program with the arguments and waits for it (at most
// 30 s). Empty text when it succeeded, otherwise why not.
std::string runSystemctl(const std::string& program, std::vector<std::string> args)
{
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::string shown = program;
    for (const auto& arg : args)
        shown += " " + arg;

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        return shown + ": cannot run: " + std::strerror(rc);

    int status = 0;
    for (int waited = 0;; waited += 20) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            return shown + ": " + std::strerror(errno);
        if (waited >= 30000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return shown + ": no answer within 30 s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (WIFEXITED(status))
        return shown + ": exit status " + std::to_string(WEXITSTATUS(status));
    return shown + ": ended by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

std::string unitText(const std::string& exePath)
{
    return "[Unit]\n"
           "Description=MVTarnwick\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "User=root\n"
           "ExecStart=" +
           execWord(exePath) +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

InstallOutcome installService(const std::string& exePath, const InstallOptions& options)
{
    InstallOutcome outcome;
    std::filesystem::path unit = options.unitFolder / kUnitName;
    {
        std::ofstream out(unit, std::ios::trunc);
        out << unitText(exePath);
        out.close();
        if (!out) {
            outcome.problems.push_back("cannot write " + unit.string());
            return outcome;
        }
    }
    for (auto args : {std::vector<std::string>{"daemon-reload"}, std::vector<std::string>{"enable", kUnitName}}) {
        std::string problem = runSystemctl(options.systemctl, args);
        if (!problem.empty()) {
            outcome.problems.push_back(unit.string() + " written, but " + problem);
            return outcome;
        }
    }
    outcome.ok = true;
    return outcome;
}

InstallOutcome uninstallService(const InstallOptions& options)
{
    InstallOutcome outcome;
    std::filesystem::path unit = options.unitFolder / kUnitName;
    std::error_code error;
    if (!std::filesystem::exists(unit, error)) {
        outcome.problems.push_back(unit.string() + " does not exist: the service is not installed");
        return outcome;
    }
    std::string problem = runSystemctl(options.systemctl, {"disable", kUnitName});
    if (!problem.empty())
        outcome.problems.push_back(problem);
    if (!std::filesystem::remove(unit, error)) {
        outcome.problems.push_back("cannot remove " + unit.string() + ": " + error.message());
        return outcome;
    }
    problem = runSystemctl(options.systemctl, {"daemon-reload"});
    if (!problem.empty())
        outcome.problems.push_back(problem);
    outcome.ok = outcome.problems.empty();
    return outcome;
}

}  // namespace tarnwick::service
