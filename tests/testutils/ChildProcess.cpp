/*
 * Runs a helper program for a test and tracks it through one pid, which is positive while the
 * child is still to be reaped and -1 otherwise. The constructor spawns, waitExit polls and reaps,
 * and the destructor kills and reaps what is left. processEnds stands apart: it watches a pid
 * through /proc, so it also works for a process that is no child of the test.
 */
#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace tarnwick::testutils {

ChildProcess::ChildProcess(std::vector<std::string> args, std::string errorFile) : errorFile_(std::move(errorFile))
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A process group of its own, so that whatever the child starts in turn
    // (a program behind timeout or ip netns exec) ends with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // posix_spawnp leaves the pid unspecified when it fails, so it is put back to -1; started()
    // and the destructor depend on that.
    if (posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::signal(int number)
{
    if (pid_ > 0)
        ::kill(pid_, number);
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    do {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the number may be given to another process, so it is dropped here and a
            // later signal() or the destructor hits no stranger.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

std::string ChildProcess::errorText() const
{
    std::ifstream in(errorFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool processEnds(pid_t pid)
{
    for (int i = 0; i < 250; ++i) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        if (!std::getline(in, stat))
            return true;
        // The program name in parentheses may itself hold blanks and parentheses, so the state
        // letter is looked for two characters after the last ')': in "12 (a) b) Z 1" it is Z.
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X'))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace tarnwick::testutils
