// service_scale_bench: one poll tick of N simulated switches of 48 ports and
// 200 devices each, every SNMP request answered 5 ms late, through the real
// service tick (real workers, the database file as installed, both policies
// on, every MAC address allowed, mail off). For each N it prints the time of
// one tick, the SNMP requests each switch saw (counted at the switches), the
// service's peak resident memory during the tick, and the ratio of the tick
// to its floor:
//   floor = max(the slowest switch's own poll time,
//               N x one switch's poll time / the switches polled at once)
// where a switch's own poll time is a tick of a database that holds that
// switch alone.
//
//   service_scale_bench [--n 10,50,100,200] [--parallel 16] [--delay-ms 5]
//
// --parallel sets TARNWICK_POLL_PARALLEL, which the service reads at its
// start; a service that polls one switch after another ignores it (the
// floor is then N x one switch's poll time).

#include "BenchSupport.h"
#include "Credentials.h"
#include "Database.h"
#include "ProcessToolRunner.h"
#include "Sandbox.h"
#include "ServiceSeams.h"
#include "SimSwitch.h"
#include "SnmpClient.h"
#include "Tmvtarnwick.h"
#include "WorkerFactory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace tarnwick;
using Steady = std::chrono::steady_clock;

namespace {

constexpr const char* kFirstAddress = "127.7.0.1";
constexpr int kPorts = 48;
constexpr int kDevices = 200;

struct Options {
    std::vector<int> counts = {10, 50, 100, 200};
    int parallel = 16;
    int delayMs = 5;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: service_scale_bench [--n 10,50,100,200] [--parallel 16] [--delay-ms 5]\n");
    std::exit(2);
}

int wholeNumber(const std::string& text, int low, int high)
{
    try {
        std::size_t used = 0;
        int value = std::stoi(text, &used);
        if (used == text.size() && value >= low && value <= high)
            return value;
    } catch (const std::exception&) {
    }
    usage();
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            usage();
        std::string value = argv[++i];
        if (arg == "--n") {
            options.counts.clear();
            std::istringstream list(value);
            std::string item;
            while (std::getline(list, item, ','))
                options.counts.push_back(wholeNumber(item, 1, 250));
            if (options.counts.empty())
                usage();
        } else if (arg == "--parallel") {
            options.parallel = wholeNumber(value, 1, 1000);
        } else if (arg == "--delay-ms") {
            options.delayMs = wholeNumber(value, 0, 10000);
        } else {
            usage();
        }
    }
    return options;
}

// The devices of switch s: addresses of its own.
std::string deviceMac(int s, int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "02:%02X:%02X:00:%02X:%02X", (s >> 8) & 0xff, s & 0xff, (n >> 8) & 0xff,
                  n & 0xff);
    return text;
}

testutils::SimState switchState(int s, int delayMs)
{
    testutils::SimState state;
    for (int i = 1; i <= kPorts; ++i) {
        state.interfaces.push_back({i, "GigabitEthernet0/" + std::to_string(i), 1000000000, 1, 1, 1000u * i, 2000u * i});
        state.bridgePorts.push_back({i, i});
    }
    for (int n = 0; n < kDevices; ++n)
        state.fdb.push_back({deviceMac(s, n), 1 + n % (kPorts - 2)});
    state.answerDelayMs = delayMs;
    return state;
}

// The service's peak resident memory: VmHWM, reset before each measured tick.
void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}
long peakMemoryKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The proportional resident memory of the farm's processes (the farm,
// each snmpd and its relays), in kB.
long farmMemoryKb(const testutils::SimSwitchFarm& farm)
{
    long total = 0;
    for (pid_t pid : farm.processes()) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line))
            if (line.rfind("Pss:", 0) == 0)
                total += std::stol(line.substr(4));
    }
    return total;
}

// Counts the journal's lines instead of printing them.
class CountingLog final : public ServiceLog {
public:
    void error(const std::string& line) override
    {
        if (lines_++ < 5)
            std::fprintf(stderr, "  journal: %s\n", line.c_str());
    }
    int lines() const { return lines_.load(); }

private:
    std::atomic<int> lines_{0};
};

// A service over a fresh database that holds the given switches.
class Service {
public:
    Service(const std::vector<std::string>& addresses, const std::vector<int>& numbers)
    {
        db_ = sandbox_.makeDatabase();
        for (const char* tool : {"oidcrawl", "oidpoke"})
            std::filesystem::create_symlink(testutils::binaryFolder() + "/" + tool, sandbox_.file(tool));
        store::Credentials credentials(sandbox_.keyPath());
        const std::string login = credentials.protect("public"), set = credentials.protect("private");
        db_->exec("update mv_mailset_tbl set mail_server=''");  // mail off
        db_->transaction([&] {
            for (std::size_t k = 0; k < addresses.size(); ++k) {
                db_->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_snmpset, switch_queryip, "
                          "switch_isport, switch_ismail, switch_isfport, switch_isfmail, switch_rx, switch_tx, "
                          "switch_export) values (:ip, :login, :set, 'N', 'Y', 'Y', 'Y', 'Y', 1000000000, "
                          "1000000000, '47, 48')",
                          {{":ip", addresses[k]}, {":login", login}, {":set", set}});
                for (int n = 0; n < kDevices; ++n)
                    db_->exec("insert into mv_listmac_tbl (list_switchip, list_devmac, list_isport, list_ismail, "
                              "list_isjoin, list_devip) values (:ip, :mac, 'N', 'N', 'Y', '')",
                              {{":ip", addresses[k]}, {":mac", deviceMac(numbers[k], n)}});
            }
        });
        client_ = snmp::makeNetSnmpClient();
        tools_ = snmp::makeProcessToolRunner();
        workers_ = service::makeServiceWorkerFactory();
        module_ = std::make_unique<service::Tmvtarnwick>(
            service::ModuleSeams{*client_, *tools_, echo_, clock_, *workers_, log_}, sandbox_.file("tarnwicksvc"));
        bool started = false;
        module_->ServiceStart(started);
    }
    ~Service()
    {
        bool stopped = false;
        module_->ServiceStop(stopped);
    }

    double tick()
    {
        auto start = Steady::now();
        module_->Timer1Timer();
        return std::chrono::duration<double>(Steady::now() - start).count();
    }
    std::size_t rows(const char* sql) { return db_->query(sql).size(); }
    int journalLines() const { return log_.lines(); }

private:
    testutils::Sandbox sandbox_;
    std::unique_ptr<store::Database> db_;
    std::unique_ptr<snmp::SnmpClient> client_;
    std::unique_ptr<snmp::ToolRunner> tools_;
    std::unique_ptr<service::WorkerFactory> workers_;
    service::PingEchoProber echo_;
    service::SystemClock clock_;
    CountingLog log_;
    std::unique_ptr<service::Tmvtarnwick> module_;
};

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    ::setenv("TARNWICK_POLL_PARALLEL", std::to_string(options.parallel).c_str(), 1);
    std::printf("switches of %d ports and %d devices, each request answered %d ms late; "
                "TARNWICK_POLL_PARALLEL=%d\n",
                kPorts, kDevices, options.delayMs, options.parallel);
    std::printf("%5s %9s %9s %9s %12s %9s %9s %8s %7s\n", "N", "start s", "tick s", "floor s", "req/switch",
                "(max)", "peak MB", "ratio", "journal");
    for (int count : options.counts) {
        std::vector<testutils::SimState> states;
        const auto farmStart = Steady::now();
        // Every switch serves devices of its own; the farm starts them all
        // with switch 0's state, then each gets its own.
        testutils::SimSwitchFarm farm(kFirstAddress, count, switchState(0, options.delayMs));
        std::vector<std::string> addresses;
        std::vector<int> numbers;
        for (int s = 0; s < count; ++s) {
            if (s > 0)
                farm.setState(s, switchState(s, options.delayMs));
            addresses.push_back(farm.address(s));
            numbers.push_back(s);
        }
        const double farmSeconds = std::chrono::duration<double>(Steady::now() - farmStart).count();

        // One switch's own poll time: a service that holds it alone, at its
        // second tick (the first creates its rows). The first, middle and
        // last switch; the slowest of them and their mean.
        std::vector<double> own;
        for (int s : {0, count / 2, count - 1}) {
            Service alone({addresses[static_cast<std::size_t>(s)]}, {s});
            alone.tick();
            own.push_back(alone.tick());
        }
        const double slowest = *std::max_element(own.begin(), own.end());
        double mean = 0;
        for (double t : own)
            mean += t / static_cast<double>(own.size());

        Service all(addresses, numbers);
        all.tick();  // creates the port rows, the MAC lists and the presence sets
        const auto before = farm.requestsSeen();
        resetPeakMemory();
        const double tick = all.tick();
        const long peakKb = peakMemoryKb();
        const auto after = farm.requestsSeen();
        long total = 0;
        int most = 0;
        for (const auto& [address, n] : after) {
            const int seen = n - before.at(address);
            total += seen;
            most = std::max(most, seen);
        }
        const double floor =
            std::max(slowest, count * mean / std::min(options.parallel, count));
        std::printf("%5d %9.1f %9.2f %9.2f %12.1f %9d %9.1f %8.3f %7d\n", count, farmSeconds, tick, floor,
                    static_cast<double>(total) / count, most, peakKb / 1024.0, tick / floor, all.journalLines());
        std::printf("      one switch alone: %.3f s slowest, %.3f s mean; bindings %zu, ports blocked %zu "
                    "(expected 0); the farm: %zu processes, %.1f MB (proportional)\n",
                    slowest, mean, all.rows("select * from mv_swip_tbl"),
                    all.rows("select * from mv_swid_tbl where sww_port_isblock='Y'"), farm.processes().size(),
                    farmMemoryKb(farm) / 1024.0);
        std::fflush(stdout);
    }
    std::printf("aims: 200 switches within 45 s, at most 80 requests a switch, under 64 MB\n");
    return 0;
}
