// service_sweep_bench: the subnet sweep of a /24 where no address answers,
// run by the service's own sweep worker and probes inside a network namespace
// of the benchmark's own (needs root). Prints, per round, the time from the
// sweep's start until its last probe has ended against the floor that the cap
// of 81 probes and the 1500 ms echo time-out set, ceil(254 / 81) x 1.5 s, and
// the ratio (aim: 1.1 or below); then the resident memory and the thread
// count of the process at the peak of the sweep, beside their values before it.
//
//   service_sweep_bench [ROUNDS]

#include "Database.h"
#include "NetnsLan.h"
#include "ProcessToolRunner.h"
#include "Sandbox.h"
#include "ServiceSeams.h"
#include "ServiceWorker.h"
#include "Tipthread.h"
#include "Tswitchthread.h"
#include "WorkerFactory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tarnwick;
using Steady = std::chrono::steady_clock;

namespace {

// VmRSS (kB) and Threads of this process.
struct ProcessSize {
    long rssKb = 0;
    long threads = 0;
};

ProcessSize processSize()
{
    ProcessSize size;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:")
            status >> size.rssKb;
        else if (key == "Threads:")
            status >> size.threads;
    }
    return size;
}

class NullLog final : public ServiceLog {
public:
    void error(const std::string& line) override
    {
        ++lines;
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::atomic<int> lines{0};
};

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    testutils::NetnsLan lan("sb", 77);
    if (!lan.ok() || !lan.silenceMonitor()) {
        std::fprintf(stderr, "service_sweep_bench: no network namespace: %s\n", lan.error().c_str());
        return 1;
    }
    testutils::Sandbox sandbox;
    std::shared_ptr<store::Database> db = sandbox.makeDatabase();
    auto tools = snmp::makeProcessToolRunner();
    NullLog log;
    service::SystemClock clock;
    service::ProbeCount count;
    auto factory = service::makeServiceWorkerFactory();
    service::WorkerContext context{db, *tools, log, clock, count, sandbox.path().string() + "/"};
    const std::string switchIp = lan.address(250);

    const int hosts = service::Tswitchthread::kLastHost - service::Tswitchthread::kFirstHost + 1;
    const int cap = service::Tswitchthread::kCountBeforeStart + 1;
    const double floor = (hosts + cap - 1) / cap * (service::Tipthread::kEchoTimeoutMs / 1000.0);
    std::printf("silent /24 sweep: %d probes, at most %d at once, echo time-out %u ms; floor %.2f s\n", hosts, cap,
                service::Tipthread::kEchoTimeoutMs, floor);

    ProcessSize before = processSize();
    ProcessSize peak = before;
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            ProcessSize now = processSize();
            peak.rssKb = std::max(peak.rssKb, now.rssKb);
            peak.threads = std::max(peak.threads, now.threads);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::vector<double> ratios;
    bool ok = true;
    for (int round = 1; round <= rounds; ++round) {
        count = 0;
        auto start = Steady::now();
        double doneSeconds = 0;
        bool ended = false;
        lan.runInMonitor([&] {
            service::startAndWait(factory->makeSubnetSweep(context, "10", "232", "77", switchIp), log);
            doneSeconds = std::chrono::duration<double>(Steady::now() - start).count();
            ended = service::ThreadCount::waitIdle(std::chrono::seconds(30));
        });
        double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        ratios.push_back(seconds / floor);
        std::printf("round %d: done signalled after %.3f s; last probe ended after %.3f s; ratio %.3f; "
                    "probes %d, most at once %d, count at the end %d\n",
                    round, doneSeconds, seconds, seconds / floor, count.started(), count.peak(), count.load());
        ok = ok && ended && count.load() == 0 && count.started() == hosts && count.peak() <= cap;
    }
    sampling = false;
    sampler.join();

    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio: best %.3f, median %.3f, worst %.3f (aim: 1.1 or below)\n", ratios.front(),
                ratios[ratios.size() / 2], ratios.back());
    std::printf("resident memory: %ld kB before the sweep, %ld kB at the peak\n", before.rssKb, peak.rssKb);
    std::printf("threads: %ld before the sweep, %ld at the peak\n", before.threads, peak.threads);
    if (log.lines > 0)
        std::printf("journal lines during the sweeps: %d\n", log.lines.load());
    return ok ? 0 : 1;
}
