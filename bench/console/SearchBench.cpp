// console_search_bench: how long the console's device search takes to list
// its first screen at a large site, for each kind of search text.
//
//   console_search_bench [--folder DIR] [--switches N] [--bindings N] [--gone N]
//                        [--maclog N] [--runs N] [--registry DIR] [--keep] [--reuse]
//
// Builds tarnstore.sqlite in DIR (default: a new temporary folder) as the
// install step makes it, with N switches (default 200) of 48 ports, N current
// bindings a switch (default 1000), N more devices a switch that only the MAC
// log remembers (default 200), and N MAC log rows (default 10,000,000) spread
// over all of them. The rows are loaded without indexes; then the schema's
// indexes are built and the planner statistics of the install step put back,
// nothing analysed: the file is as the installed programs leave it. The MAC
// addresses come from the blocks of a few makers of the IEEE registry in DIR
// (default: the installed one). Each search runs --runs times (default 5); it
// prints every time, the median and whether it stays under 50 ms. The folder
// is removed at the end unless --keep is given; --reuse measures a file that
// an earlier run with the same sizes kept.

#include "BenchLoader.h"
#include "Database.h"
#include "DeviceSearch.h"
#include "MakerRegistry.h"
#include "Provision.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <time.h>
#include <string>
#include <thread>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::bench;

namespace {

// A median must be strictly below this to pass. The verdict texts in main spell out "50 ms"
// themselves and do not follow this constant.
constexpr double kGoalMs = 50.0;
// Sets both the port rows of a switch and the wrap of the bindings over them, so a binding cannot
// name a port that has no row.
constexpr int kPorts = 48;

struct Options {
    std::string folder;
    int switches = 200;
    int bindings = 1000;
    int gone = 200;
    std::int64_t maclog = 10'000'000;
    int runs = 5;
    std::string registry = console::kIeeeDataFolder;
    bool keep = false;
    // Setting this in parse also sets keep, so a reused file is not deleted after the measurement.
    bool reuse = false;
};

// Exit code 2 is kept for a bad command line; main itself ends with 0, 1 or 3. It runs before main
// creates a folder, so nothing is left behind.
[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: console_search_bench [--folder DIR] [--switches N] [--bindings N] [--gone N] [--maclog N]\n"
                 "                            [--runs N] [--registry DIR] [--keep] [--reuse]\n");
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves i past it. Trailing characters, as in
        // "10k", and negative numbers end in usage().
        auto number = [&]() -> std::int64_t {
            if (i + 1 >= argc)
                usage();
            char* end = nullptr;
            const long long v = std::strtoll(argv[++i], &end, 10);
            if (*end != '\0' || v < 0)
                usage();
            return v;
        };
        if (arg == "--folder" && i + 1 < argc)
            o.folder = argv[++i];
        else if (arg == "--switches")
            o.switches = static_cast<int>(std::clamp<std::int64_t>(number(), 1, 250));
        else if (arg == "--bindings")
            o.bindings = static_cast<int>(std::clamp<std::int64_t>(number(), 1, 60000));
        else if (arg == "--gone")
            o.gone = static_cast<int>(std::clamp<std::int64_t>(number(), 1, 60000));
        else if (arg == "--maclog")
            o.maclog = number();
        else if (arg == "--runs")
            o.runs = static_cast<int>(std::max<std::int64_t>(1, number()));
        else if (arg == "--registry" && i + 1 < argc)
            o.registry = argv[++i];
        else if (arg == "--keep")
            o.keep = true;
        else if (arg == "--reuse")
            o.reuse = o.keep = true;
        else
            usage();
    }
    return o;
}

// The site: which device has which address, name and maker.
class Site {
public:
    // Keeps a reference to the options, which must therefore outlive the Site.
    Site(const Options& o, const console::MakerRegistry& makers) : o_(o)
    {
        // A few 24-bit blocks of each of some common makers.
        for (const char* maker : {"Cisco", "Apple", "Hewlett Packard", "Intel Corporate", "Dell", "Samsung",
                                  "HUAWEI", "Lenovo", "Realtek", "Ubiquiti"}) {
            int taken = 0;
            for (const auto& block : makers.blocksOf(maker)) {
                // Eight characters is "XX:XX:XX", a 24-bit block. The lookup of an address inside
                // the block has to give the same maker back, otherwise the block is passed over.
                // At most six blocks a maker are taken, so the list holds 60 at most.
                if (block.prefix.size() == 8 && taken < 6 && makers.makerOf(block.prefix + ":00:00:00") == block.maker) {
                    blocks_.push_back(block.prefix);
                    ++taken;
                }
            }
        }
        // mac() takes a remainder by the size of this list, so it must not stay empty.
        if (blocks_.empty())
            blocks_ = {"00:1A:2B", "00:25:96", "3C:5A:B4"};  // no registry: any universal blocks
    }

    // Devices of a switch are numbered from 0: those below bindings are currently bound, the rest
    // up to this total appear only in the MAC list and the MAC log.
    int devices() const { return o_.bindings + o_.gone; }
    std::string switchIp(int s) const { return "10.20." + std::to_string(s / 250) + "." + std::to_string(s % 250 + 1); }
    std::string mac(int s, int k) const
    {
        // A running number over the whole site picks the block and fills the last three octets.
        // With the default sizes, switch 199 and device 17 give 199 * 1200 + 17 = 238817, hex
        // 03A4E1; with the three fallback blocks the remainder is 2, so the address is
        // 3C:5A:B4:03:A4:E1. Neighbouring devices thus fall into different blocks.
        const int g = s * devices() + k;
        char tail[16];
        std::snprintf(tail, sizeof tail, ":%02X:%02X:%02X", (g >> 16) & 0xFF, (g >> 8) & 0xFF, g & 0xFF);
        return blocks_[static_cast<std::size_t>(g) % blocks_.size()] + tail;
    }
    // One device in ten has no address, one in ten no name.
    std::string ip(int s, int k) const
    {
        if (k % 10 == 3)
            return {};
        return "10." + std::to_string(s) + "." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1);
    }
    bool hasHost(int k) const { return k % 10 != 7; }
    std::string host(int s, int k) const
    {
        char name[40];
        // Uses the same running number as mac(), so the digits differ for each device: switch 199,
        // device 28 gives pc-238828.corp.example by default.
        std::snprintf(name, sizeof name, "pc-%06d.corp.example", s * devices() + k);
        return name;
    }

private:
    const Options& o_;
    std::vector<std::string> blocks_;
};

void load(const std::string& path, const Options& o, const Site& site)
{
    store::provisionDatabase(path);
    Loader db(path);
    // Has to come before the inserts: it remembers the index statements and statistics that
    // putBackInstalled needs once the rows are in.
    const Installed installed = dropInstalledIndexes(db);
    auto start = Clock::now();
    // Without one transaction around the load, each insert would be a transaction of its own,
    // which is far slower over millions of rows.
    db.run("BEGIN");
    sqlite3_stmt* sw = db.prepare("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_name, switch_snmpset,"
                                  " switch_isport, switch_ismail, switch_isfport, switch_isfmail, switch_queryip)"
                                  " values (?, 'public', ?, 'private', 'N', 'N', 'N', 'N', 'Y')");
    sqlite3_stmt* port = db.prepare("insert into mv_swid_tbl (sww_ip, sww_port_id, sww_port_name, sww_port_speed,"
                                    " sww_port_status, sww_port_int, sww_port_isblock, sww_port_txc, sww_port_txd,"
                                    " sww_port_rxd, sww_port_rxc) values (?, ?, ?, '1000000000', 'UP', ?, 'N', 0,"
                                    " '0', '0', 0)");
    // This insert and the ones for the MAC list and the MAC log name no columns, so their values
    // must match the tables' columns in number and order.
    sqlite3_stmt* bind = db.prepare("insert into mv_swip_tbl values (?, ?, ?, '', '')");
    sqlite3_stmt* list = db.prepare("insert into mv_listmac_tbl values (?, ?, 'N', 'N', 'N', ?, ?)");
    for (int s = 0; s < o.switches; ++s) {
        const std::string ip = site.switchIp(s);
        text(sw, 1, ip);
        text(sw, 2, "switch " + std::to_string(s + 1));
        db.step(sw);
        for (int p = 1; p <= kPorts; ++p) {
            text(port, 1, ip);
            text(port, 2, std::to_string(10100 + p));
            text(port, 3, "GigabitEthernet1/0/" + std::to_string(p));
            text(port, 4, std::to_string(p));
            db.step(port);
        }
        for (int k = 0; k < site.devices(); ++k) {
            const std::string mac = site.mac(s, k);
            text(list, 1, ip);
            text(list, 2, mac);
            // A device without an address is stored with an empty text, while one without a name
            // gets NULL.
            text(list, 3, site.ip(s, k));
            // Bound values survive the reset in step(), so NULL must be bound explicitly;
            // otherwise the row would repeat the previous device's name.
            if (site.hasHost(k))
                text(list, 4, site.host(s, k));
            else
                sqlite3_bind_null(list, 4);
            db.step(list);
            if (k < o.bindings) {
                text(bind, 1, ip);
                text(bind, 2, mac);
                // Port ids run from 10101 to 10148, as in the port rows above: device 0 is on
                // 10101, device 47 on 10148 and device 48 on 10101 again.
                text(bind, 3, std::to_string(10100 + k % kPorts + 1));
                db.step(bind);
            }
        }
    }
    // The MAC log: one event per switch and minute, switch after switch.
    std::mt19937 random(7);
    // Picks among bound and remembered devices alike. The generator's fixed seed makes repeated
    // builds with the same sizes log the same devices.
    std::uniform_int_distribution<int> pick(0, site.devices() - 1);
    sqlite3_stmt* log = db.prepare("insert into mv_maclog_tbl values( ?, ?, ?, '', ?, ?)");
    std::vector<std::string> ips;
    for (int s = 0; s < o.switches; ++s)
        ips.push_back(site.switchIp(s));
    std::string date;
    int dateDay = -1;
    for (std::int64_t row = 0; row < o.maclog; ++row) {
        const int s = static_cast<int>(row % o.switches);
        // With 200 switches, row 300,000 belongs to switch 0 and minute 1500, which is day 1 at
        // 01:00:00, so 2025/01/02. The default 10,000,000 rows cover 50,000 minutes, nearly 35
        // days.
        const std::int64_t minute = row / o.switches;
        const int day = static_cast<int>(minute / 1440);
        // The date text is made only when the day changes, not for every row; the starting value
        // -1 makes the first row build it.
        if (day != dateDay) {
            date = dateOf(day);
            dateDay = day;
        }
        char time[16];
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", int(minute / 60 % 24), int(minute % 60), s % 60);
        text(log, 1, date);
        text(log, 2, time);
        text(log, 3, site.mac(s, pick(random)));
        text(log, 4, minute % 2 ? "DOWN" : "UP");
        text(log, 5, ips[static_cast<std::size_t>(s)]);
        db.step(log);
    }
    // Must precede the switch to WAL below, because SQLite cannot enter WAL mode inside a
    // transaction.
    db.run("COMMIT");
    std::printf("rows written in %.1f s\n", secondsSince(start));
    std::fflush(stdout);
    start = Clock::now();
    putBackInstalled(db, installed);
    // WAL mode is recorded in the file, so later connections find it, unlike the journal and
    // synchronous settings the Loader uses for itself.
    db.run("PRAGMA journal_mode=WAL");
    std::printf("indexes built in %.1f s; the installed statistics (%zu rows) put back, no ANALYZE\n",
                secondsSince(start), installed.statistics.size());
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "0019.e8a3.4f01" from "00:19:E8:A3:4F:01".
std::string dotted(const std::string& mac)
{
    std::string digits;
    for (char c : lower(mac)) {
        if (c != ':')
            digits += c;
    }
    // Needs the twelve digits of a full address; with fewer than eight, the last substr would
    // throw.
    return digits.substr(0, 4) + "." + digits.substr(4, 4) + "." + digits.substr(8, 4);
}

// Counts the calling thread only, from an arbitrary start, so just the difference of two readings
// means something.
double threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Sorts its own copy, so the caller's run order stays. The list must not be empty, which --runs
// being at least 1 ensures. For an even count it takes the upper middle value: of 1, 2, 3 and 4 it
// returns 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    std::string folder = o.folder;
    bool made = false;
    if (folder.empty()) {
        // mkdtemp replaces the X's in this buffer, which then holds the real folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-search-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = pattern;
        made = true;
    }
    std::filesystem::create_directories(folder);
    const std::string path = (std::filesystem::path(folder) / "tarnstore.sqlite").string();
    // Refuses both mismatches at once: a file in the way of a new build, and no file to reuse.
    if (std::filesystem::exists(path) != o.reuse) {
        std::fprintf(stderr, o.reuse ? "%s is missing: --reuse needs a file an earlier run kept\n"
                                     : "%s exists already: give an empty folder\n",
                     path.c_str());
        return 1;
    }
    int status = 0;
    try {
        std::string problem;
        auto makers =
            std::make_shared<const console::MakerRegistry>(console::MakerRegistry::load(o.registry, &problem));
        // A registry problem is reported but does not stop the run; Site has blocks of its own to
        // fall back on.
        if (!problem.empty())
            std::fprintf(stderr, "console_search_bench: %s\n", problem.c_str());
        // Needed with --reuse too: the search texts are computed from it and not read from the
        // file, which is why the sizes must equal those of the earlier run.
        const Site site(o, *makers);
        if (!o.reuse) {
            std::printf("building %s: %d switches, %d current bindings and %d remembered devices each, "
                        "%lld MAC log rows\n",
                        path.c_str(), o.switches, o.bindings, o.gone, static_cast<long long>(o.maclog));
            std::fflush(stdout);
            const auto start = Clock::now();
            load(path, o, site);
            std::printf("database built in %.1f s, %.0f MB\n", secondsSince(start),
                        double(std::filesystem::file_size(path)) / 1e6);
        }

        const int s = o.switches - 1;
        // Device 17 is a current binding as long as --bindings is above 17. It has an address but
        // no name, so the name case below uses device 28.
        const std::string bound = site.mac(s, 17);
        // The sixth device past the bindings, so it is a remembered one if --gone is at least 6.
        const std::string gone = site.mac(s, o.bindings + 5);
        // The last two octets without their colon: an address ending in 03:A8:BD gives "a8bd".
        const std::string goneDigits = lower(gone.substr(12, 2) + gone.substr(15, 2));
        struct Case {
            const char* kind;
            std::string text;
        };
        const std::vector<Case> cases = {
            {"whole MAC", bound},
            {"whole MAC, dotted", dotted(bound)},
            {"whole MAC, remembered", lower(gone)},
            {"partial MAC, first octets", lower(bound.substr(0, 11))},
            {"partial MAC, maker block", lower(bound.substr(0, 8))},
            {"partial MAC, last digits", goneDigits},
            {"IP prefix", "10." + std::to_string(s) + ".2."},
            {"IP, whole", "10." + std::to_string(s) + ".0.18"},
            {"name part, one device", site.host(s, 28).substr(3, 6)},
            {"name part, many devices", "corp"},
            {"name part, none", "no-such-host"},
            {"maker", "cisco"},
            {"maker, two letters", "co"},
            {"maker without devices", "Nintendo"},
        };

        // The Loader's connection was closed when load() returned, so the searches run on a
        // connection that took no part in the load.
        auto db = store::Database::open(path);
        // One search object and one connection serve all cases, so a first run can be slower than
        // later ones that find pages cached; the median dampens this.
        console::DeviceSearch search(*db, makers);
        std::printf("\nsearches over switch %s and the rest, %d runs each (ms; CPU ms), goal %.0f ms:\n",
                    site.switchIp(s).c_str(), o.runs, kGoalMs);
        struct Median {
            std::string kind;
            double ms;
            double cpuMs;
        };
        std::vector<Median> medians;
        for (const Case& c : cases) {
            std::vector<double> ms, cpuMs;
            std::size_t rows = 0;
            for (int r = 0; r < o.runs; ++r) {
                const double cpu = threadCpuMs();
                const auto start = Clock::now();
                // The result is a temporary, so the time to free its rows is measured as well.
                rows = search.find(c.text).size();
                ms.push_back(secondsSince(start) * 1000.0);
                cpuMs.push_back(threadCpuMs() - cpu);
            }
            std::printf("  %-28s %-24s %4zu rows:", c.kind, ("\"" + c.text + "\"").c_str(), rows);
            for (std::size_t r = 0; r < ms.size(); ++r)
                std::printf(" %7.2f;%-6.2f", ms[r], cpuMs[r]);
            std::printf("\n");
            std::fflush(stdout);
            medians.push_back({c.kind, median(ms), median(cpuMs)});
        }
        // The thread's CPU time is what other programs on the machine do not inflate.
        std::printf("\nmedians%30s %10s\n", "ms", "CPU ms");
        bool allFast = true;
        for (const Median& m : medians) {
            std::printf("  %-28s %8.2f %10.2f  %s\n", m.kind.c_str(), m.ms, m.cpuMs,
                        m.ms < kGoalMs ? "under 50 ms" : "OVER 50 ms");
            allFast = allFast && m.ms < kGoalMs;
        }
        std::printf("%s\n", allFast ? "every search lists its first screen in under 50 ms"
                                    : "some searches take 50 ms or more");
        // Wall times on a busy machine stretch to a multiple of the CPU times.
        if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
            double one = 0;
            if (std::fscanf(load, "%lf", &one) == 1)
                std::printf("load average while measuring: %.2f on %u processors\n", one,
                            std::thread::hardware_concurrency());
            std::fclose(load);
        }
        // Status 3 tells a run that missed the goal from one that failed, which ends with 1.
        status = allFast ? 0 : 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "console_search_bench: %s\n", e.what());
        status = 1;
    }
    // The database and the search object went out of scope with the try block, so the file is
    // closed here, after an exception as well.
    if (!o.keep) {
        std::error_code ignored;
        // A folder made by this run goes as a whole; in a folder the user named, only the database
        // and its WAL companions are deleted. The error code keeps a failed removal from throwing
        // or changing the exit status.
        if (made)
            std::filesystem::remove_all(folder, ignored);
        else
            for (const char* suffix : {"", "-wal", "-shm"})
                std::filesystem::remove(path + suffix, ignored);
    }
    return status;
}
