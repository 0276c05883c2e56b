// Times a walk of 1000 objects (ifInOctets of a simulated switch with 1000
// interfaces) with our oidcrawl and with net-snmp's snmpwalk (GetNext, one
// object a round trip) and snmpbulkwalk (GetBulk with as many repetitions as
// oidcrawl asks for), against the same agent in the same run, and prints the
// times and oidcrawl's ratio to each.
//
//   snmp_walk_bench [REPETITIONS]     (default 15; runs alternate between the tools)
//
// Most of a walk is the agent's time, which varies from run to run on a busy
// machine; the tools' own CPU time varies much less.
#include "Sandbox.h"
#include "SimSwitch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
    double cpuSeconds;  // the program's own user and system time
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
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::ifstream in(outputPath);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return {seconds, cpuSeconds, lines, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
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
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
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

        struct Tool {
            const char* name;
            std::vector<std::string> argv;
            std::vector<double> times;
            std::vector<double> cpu;
        };
        std::vector<Tool> tools = {
            {"oidcrawl",
             {testutils::binaryFolder() + "/oidcrawl", "-v2c", "-Cc", "-c", "public", kAddress, kSubtree},
             {},
             {}},
            {"snmpwalk", {"/usr/bin/snmpwalk", "-v2c", "-Cc", "-m", "", "-c", "public", kAddress, kSubtree}, {}, {}},
            // oidcrawl asks for 20 objects a request.
            {"snmpbulkwalk",
             {"/usr/bin/snmpbulkwalk", "-v2c", "-Cc", "-Cr20", "-m", "", "-c", "public", kAddress, kSubtree},
             {},
             {}},
        };
        auto outputOf = [&](const Tool& tool) { return sandbox.file(std::string(tool.name) + ".txt"); };
        // One untimed run of each warms the agent's backend and the page cache.
        for (const Tool& tool : tools)
            timeProgram(tool.argv, environment, outputOf(tool));

        // Each round starts with another tool, so that none always follows the
        // same one (the agent's backend may still be busy after a walk).
        for (int i = 0; i < repetitions; ++i) {
            for (std::size_t k = 0; k < tools.size(); ++k) {
                Tool& tool = tools[(k + static_cast<std::size_t>(i)) % tools.size()];
                const Run run = timeProgram(tool.argv, environment, outputOf(tool));
                if (run.exitStatus != 0 || run.lines != kInterfaces) {
                    std::fprintf(stderr, "run %d: %s exit %d, %zu lines\n", i + 1, tool.name, run.exitStatus,
                                 run.lines);
                    return 1;
                }
                tool.times.push_back(run.seconds);
                tool.cpu.push_back(run.cpuSeconds);
            }
        }
        auto contents = [](const std::string& path) {
            std::ifstream in(path);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string crawlOutput = contents(outputOf(tools[0]));
        bool same = true;
        for (const Tool& tool : tools)
            same = same && contents(outputOf(tool)) == crawlOutput;

        std::printf("walk of %d objects (%s), %d runs each, median (the tool's own CPU time beside):\n",
                    kInterfaces, kSubtree, repetitions);
        for (const Tool& tool : tools)
            std::printf("  %-13s %8.3f s   cpu %6.1f ms\n", tool.name, median(tool.times), median(tool.cpu) * 1000);
        const double crawlMedian = median(tools[0].times);
        for (std::size_t t = 1; t < tools.size(); ++t) {
            const double other = median(tools[t].times);
            std::printf("  ratio oidcrawl/%-13s %.3f (%s)\n", tools[t].name, crawlMedian / other,
                        crawlMedian <= other ? "oidcrawl no slower" : "oidcrawl slower");
        }
        std::printf("  output identical: %s\n", same ? "yes" : "NO");
        return same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "snmp_walk_bench: %s\n", e.what());
        return 1;
    }
}
