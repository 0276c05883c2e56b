// Times a walk of 1000 objects (ifInOctets of a simulated switch with 1000
// interfaces) with our oidcrawl and with net-snmp's snmpwalk, against the
// same agent in the same run, and prints both times and their ratio.
//
//   snmp_walk_bench [REPETITIONS]     (default 5; runs alternate between the tools)
#include "Sandbox.h"
#include "SimSwitch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kAddress = "127.0.3.90";
constexpr const char* kSubtree = ".1.3.6.1.2.1.2.2.1.10";
constexpr int kInterfaces = 1000;

struct Run {
    double seconds;
    std::size_t lines;
    int exitStatus;
};

// Runs argv with standard output on a file; returns the time and the line count.
Run timeProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                const std::string& outputPath)
{
    const int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + outputPath);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : environment)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::ifstream in(outputPath);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return {seconds, lines, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    try {
        testutils::SimState state;
        for (int i = 1; i <= kInterfaces; ++i)
            state.interfaces.push_back({i, "port " + std::to_string(i), 1000000000,
                                        1, 1, static_cast<std::uint64_t>(i) * 1000, 0});
        std::printf("starting a simulated switch with %d interfaces on %s ...\n", kInterfaces, kAddress);
        testutils::SimSwitch agent(kAddress, state);
        testutils::Sandbox sandbox;
        const std::string empty = sandbox.file("empty");
        std::filesystem::create_directory(empty);
        const std::vector<std::string> environment = {"SNMPCONFPATH=" + empty, "HOME=" + empty,
                                                      "PATH=/usr/bin:/bin"};

        const std::vector<std::string> oidcrawl = {testutils::binaryFolder() + "/oidcrawl", "-v2c", "-Cc", "-c",
                                                   "public", kAddress, kSubtree};
        const std::vector<std::string> snmpwalk = {"/usr/bin/snmpwalk", "-v2c", "-Cc", "-m", "", "-c", "public",
                                                   kAddress, kSubtree};
        // One untimed run of each warms the agent's backend and the page cache.
        timeProgram(oidcrawl, environment, sandbox.file("crawl.txt"));
        timeProgram(snmpwalk, environment, sandbox.file("walk.txt"));

        std::vector<double> crawlTimes;
        std::vector<double> walkTimes;
        for (int i = 0; i < repetitions; ++i) {
            const Run crawl = timeProgram(oidcrawl, environment, sandbox.file("crawl.txt"));
            const Run walk = timeProgram(snmpwalk, environment, sandbox.file("walk.txt"));
            if (crawl.exitStatus != 0 || walk.exitStatus != 0 || crawl.lines != kInterfaces ||
                walk.lines != kInterfaces) {
                std::fprintf(stderr, "run %d: oidcrawl exit %d, %zu lines; snmpwalk exit %d, %zu lines\n", i + 1,
                             crawl.exitStatus, crawl.lines, walk.exitStatus, walk.lines);
                return 1;
            }
            crawlTimes.push_back(crawl.seconds);
            walkTimes.push_back(walk.seconds);
        }
        std::ifstream crawlOut(sandbox.file("crawl.txt"));
        std::ifstream walkOut(sandbox.file("walk.txt"));
        const bool same = std::string(std::istreambuf_iterator<char>(crawlOut), {}) ==
                          std::string(std::istreambuf_iterator<char>(walkOut), {});

        const double crawlMedian = median(crawlTimes);
        const double walkMedian = median(walkTimes);
        std::printf("walk of %d objects (%s), %d runs each, median:\n", kInterfaces, kSubtree, repetitions);
        std::printf("  oidcrawl  %8.3f s\n", crawlMedian);
        std::printf("  snmpwalk  %8.3f s\n", walkMedian);
        std::printf("  ratio oidcrawl/snmpwalk %.3f (%s)\n", crawlMedian / walkMedian,
                    crawlMedian <= walkMedian ? "oidcrawl no slower" : "oidcrawl slower");
        std::printf("  output identical: %s\n", same ? "yes" : "NO");
        return same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "snmp_walk_bench: %s\n", e.what());
        return 1;
    }
}
