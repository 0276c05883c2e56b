/*
 * Starts programs for the tests, collects what they print and counts this process's children
 * through /proc. runProgram returns once both output pipes have reached end of file and the child
 * is reaped, so a finished call leaves no zombie of its own behind. zombieChildren and children
 * share one scan of /proc and differ only in the states they accept.
 */
#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarnwick::snmp::test {

ProgramOutput runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    // O_CLOEXEC keeps these four descriptors out of every program started. The copies that adddup2
    // makes at 1 and 2 lack the flag, so the child holds just those.
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The pointers borrow the caller's strings, which outlive the spawn. posix_spawn finds the end
    // of each array by its null pointer.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : environment)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid = 0;
    // args[0] is taken as a path, with no search of PATH, and an empty environment list starts the
    // program with no variables at all.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, read would never report end of file and the loop below
    // would not finish.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    ProgramOutput output;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&output.out, &output.err};
    int open = 2;
    // Both pipes are drained together: a child blocked on a full error pipe would otherwise never
    // close its output.
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips a negative descriptor, so a finished pipe no longer wakes the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    output.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

void writeScript(const std::string& path, const std::string& body)
{
    {
        // The inner block closes the stream before the script can be run; Linux refuses to execute
        // a file that is open for writing.
        std::ofstream out(path, std::ios::trunc);
        out << "#!/bin/sh\n" << body;
    }
    chmod(path.c_str(), 0755);
}

namespace {

// The state letter of /proc/PID/stat, or 0 when there is no such process.
char processState(int pid, int* parent = nullptr)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return 0;
    // The program name stands in parentheses and may itself hold blanks or ')', so the search is
    // from the end: "42 (a) b) S 7" gives state S and parent 7.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (parent != nullptr)
        *parent = ppid;
    return state;
}

}  // namespace

namespace {

// This process's children in a state that `counts` accepts.
int childrenWhere(bool (*counts)(char state))
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Skips entries such as "self", on which stoi would throw.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        int parent = 0;
        // A process may end between the listing and this read; state 0 leaves it out.
        const char state = processState(std::stoi(name), &parent);
        if (state != 0 && parent == getpid() && counts(state))
            ++count;
    }
    return count;
}

}  // namespace

int zombieChildren()
{
    return childrenWhere([](char state) { return state == 'Z'; });
}

int children()
{
    return childrenWhere([](char) { return true; });
}

}  // namespace tarnwick::snmp::test
