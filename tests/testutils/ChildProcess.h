#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::testutils {

// A program started with an argument vector (argv[0] found on PATH unless it
// holds a slash), standard output on /dev/null and standard error in a file;
// killed and reaped at the end if it still runs.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> args, std::string errorFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int number);
    // The exit status (128 + the signal for one that ended it) once the
    // process has ended within the bound, else empty. Looks at least once.
    std::optional<int> waitExit(std::chrono::milliseconds bound);
    // What it wrote to standard error so far.
    std::string errorText() const;

private:
    std::string errorFile_;
    pid_t pid_ = -1;
};

// True once no process with this pid runs any more (gone, or a zombie left
// for its parent to reap), waiting at most a few seconds.
bool processEnds(pid_t pid);

}  // namespace tarnwick::testutils
