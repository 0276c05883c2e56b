// console_views_bench: how long each view of the console's main window takes to
// open over a large database, with the schema's indexes and without them.
//
//   console_views_bench [--folder DIR] [--maclog N] [--samples N] [--switches N]
//                       [--ports N] [--bindings N] [--runs N] [--keep] [--reuse]
//                       [--add-index SQL]...
//
// Builds tarnstore.sqlite in DIR (default: a new temporary folder) from the
// schema with N MAC log rows (default 10,000,000) and N traffic samples
// (default 50,000,000, half receive and half transmit) spread over the
// switches (default 20) and their ports (default 48 each), written in the
// order the service writes them (time by time, switch by switch), without
// indexes. It opens every view statement of the main window for the last
// switch, as the window does (the port-to-MAC view with its MAC list lookups,
// the chart's samples sorted in memory), then builds the schema's indexes and
// puts back the planner statistics the install step wrote: the file is then as
// the installed programs leave it, nothing analysed. It opens every view again
// and prints each open's time, the thread's CPU time and the plan SQLite
// chose, and at the end each figure beside the unindexed one. The folder is
// removed at the end unless --keep is given; --reuse measures, with indexes
// only, a file that an earlier run with the same sizes kept. --add-index runs
// a CREATE INDEX statement after the schema's own indexes, to try one out.

#include "DataQuery.h"
#include "Database.h"
#include "Provision.h"
#include "ViewQueries.h"

#include "BenchLoader.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::bench;

namespace {

struct Options {
    std::string folder;
    std::int64_t maclog = 10'000'000;
    std::int64_t samples = 50'000'000;
    int switches = 20;
    int ports = 48;
    int bindings = 200;
    int runs = 5;
    bool keep = false;
    bool reuse = false;
    std::vector<std::string> addIndexes;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: console_views_bench [--folder DIR] [--maclog N] [--samples N] [--switches N] [--ports N]\n"
                 "                           [--bindings N] [--runs N] [--keep] [--reuse] [--add-index SQL]...\n");
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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
        else if (arg == "--maclog")
            o.maclog = number();
        else if (arg == "--samples")
            o.samples = number();
        else if (arg == "--switches")
            o.switches = static_cast<int>(std::max<std::int64_t>(1, number()));
        else if (arg == "--ports")
            o.ports = static_cast<int>(std::max<std::int64_t>(1, number()));
        else if (arg == "--bindings")
            o.bindings = static_cast<int>(number());
        else if (arg == "--runs")
            o.runs = static_cast<int>(std::max<std::int64_t>(1, number()));
        else if (arg == "--keep")
            o.keep = true;
        else if (arg == "--reuse")
            o.reuse = o.keep = true;
        else if (arg == "--add-index" && i + 1 < argc)
            o.addIndexes.push_back(argv[++i]);
        else
            usage();
    }
    return o;
}

std::string switchAddress(int s) { return "10.20." + std::to_string(s / 250) + "." + std::to_string(s % 250 + 1); }

std::string macOf(int s, int k)
{
    char mac[24];
    std::snprintf(mac, sizeof mac, "02:%02X:00:%02X:%02X:%02X", s & 0xFF, (k >> 16) & 0xFF, (k >> 8) & 0xFF, k & 0xFF);
    return mac;
}

// Switches, ports, bindings, MAC lists, the MAC log and the traffic samples,
// written into a newly installed file whose indexes are dropped first.
Installed loadRows(const std::string& path, const Options& o, int macPool)
{
    store::provisionDatabase(path);
    Loader db(path);
    // Dropping an index drops its statistics too; both are put back later.
    Installed installed = dropInstalledIndexes(db);

    auto start = Clock::now();
    db.run("BEGIN");
    sqlite3_stmt* sw = db.prepare("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_name, switch_snmpset,"
                                  " switch_isport, switch_ismail, switch_isfport, switch_isfmail, switch_queryip)"
                                  " values (?, 'public', ?, 'private', 'N', 'N', 'N', 'N', 'N')");
    sqlite3_stmt* port = db.prepare("insert into mv_swid_tbl (sww_ip, sww_port_id, sww_port_name, sww_port_speed,"
                                    " sww_port_status, sww_port_int, sww_port_isblock, sww_port_txc, sww_port_txd,"
                                    " sww_port_rxd, sww_port_rxc) values (?, ?, ?, '1000000000', 'UP', ?, 'N', 1234,"
                                    " '0', '0', 5678)");
    sqlite3_stmt* bind = db.prepare("insert into mv_swip_tbl values (?, ?, ?, '', '')");
    sqlite3_stmt* list = db.prepare("insert into mv_listmac_tbl values (?, ?, 'N', 'N', 'N', ?, ?)");
    for (int s = 0; s < o.switches; ++s) {
        const std::string ip = switchAddress(s);
        text(sw, 1, ip);
        text(sw, 2, "switch " + std::to_string(s + 1));
        db.step(sw);
        for (int p = 1; p <= o.ports; ++p) {
            text(port, 1, ip);
            text(port, 2, std::to_string(p));
            text(port, 3, "GigabitEthernet0/" + std::to_string(p));
            text(port, 4, std::to_string(p));
            db.step(port);
        }
        for (int k = 0; k < macPool; ++k) {
            text(list, 1, ip);
            text(list, 2, macOf(s, k));
            text(list, 3, "192.168." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1));
            text(list, 4, "host-" + std::to_string(k));
            db.step(list);
        }
        for (int k = 0; k < o.bindings; ++k) {
            text(bind, 1, ip);
            text(bind, 2, macOf(s, k));
            text(bind, 3, std::to_string(k % o.ports + 1));
            db.step(bind);
        }
    }

    // The MAC log: one event per switch and minute, switch after switch.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, macPool - 1);
    sqlite3_stmt* log = db.prepare("insert into mv_maclog_tbl values( ?, ?, ?, '', ?, ?)");
    std::vector<std::string> ips;
    for (int s = 0; s < o.switches; ++s)
        ips.push_back(switchAddress(s));
    std::string date;
    int dateDay = -1;
    for (std::int64_t row = 0; row < o.maclog; ++row) {
        const int s = static_cast<int>(row % o.switches);
        const std::int64_t minute = row / o.switches;
        const int day = static_cast<int>(minute / 1440);
        if (day != dateDay) {
            date = dateOf(day);
            dateDay = day;
        }
        char time[16];
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", int(minute / 60 % 24), int(minute % 60), s % 60);
        text(log, 1, date);
        text(log, 2, time);
        text(log, 3, macOf(s, pick(random)));
        text(log, 4, row / o.switches % 2 ? "DOWN" : "UP");
        text(log, 5, ips[static_cast<std::size_t>(s)]);
        db.step(log);
    }

    // Traffic: a receive and a transmit sample per port and minute.
    sqlite3_stmt* rx = db.prepare("insert into mv_swrx_tbl values(?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* tx = db.prepare("insert into mv_swtx_tbl values(?, ?, ?, ?, ?, ?)");
    const std::int64_t perDirection = o.samples / 2;
    const std::int64_t portsTotal = std::int64_t{o.switches} * o.ports;
    std::vector<std::string> portIds;
    for (int p = 1; p <= o.ports; ++p)
        portIds.push_back(std::to_string(p));
    dateDay = -1;
    for (std::int64_t row = 0; row < perDirection; ++row) {
        const std::int64_t minute = row / portsTotal;
        const int s = static_cast<int>(row % portsTotal / o.ports);
        const int p = static_cast<int>(row % o.ports);
        const int day = static_cast<int>(minute / 1440);
        if (day != dateDay) {
            date = dateOf(day);
            dateDay = day;
        }
        char hour[16], rxTime[24], txTime[24];
        const int hh = int(minute / 60 % 24), nn = int(minute % 60);
        std::snprintf(hour, sizeof hour, "%.4s%.2s%.2s%02d", date.c_str(), date.c_str() + 5, date.c_str() + 8, hh);
        std::snprintf(rxTime, sizeof rxTime, "%s %02d:%02d", date.c_str(), hh, nn);
        std::snprintf(txTime, sizeof txTime, "%s %02d:%02d:%02d", date.c_str(), hh, nn, s % 60);
        const std::int64_t rate = (row * 7919) % 1'000'000;
        for (sqlite3_stmt* st : {rx, tx}) {
            text(st, 1, ips[static_cast<std::size_t>(s)]);
            text(st, 2, hour);
            text(st, 3, st == rx ? rxTime : txTime);
            sqlite3_bind_int64(st, 4, rate * 60);
            text(st, 5, portIds[static_cast<std::size_t>(p)]);
            sqlite3_bind_int64(st, 6, rate);
            db.step(st);
        }
    }
    db.run("COMMIT");
    db.run("PRAGMA journal_mode=WAL");
    std::printf("rows written in %.1f s\n", secondsSince(start));
    std::fflush(stdout);
    return installed;
}

// The schema's indexes, and the statistics as the install step wrote them.
void buildIndexes(const std::string& path, const Installed& installed, const Options& o)
{
    Loader db(path);
    db.run("PRAGMA cache_size=-1000000");
    const auto start = Clock::now();
    putBackInstalled(db, installed, o.addIndexes);
    std::printf("indexes built in %.1f s; the installed statistics (%zu rows) put back, no ANALYZE\n",
                secondsSince(start), installed.statistics.size());
}

struct View {
    const char* name;
    std::function<std::size_t(store::Database&)> open;  // returns the number of rows
    std::function<void(console::DataQuery&)> set;       // the statement and its parameters
    const char* sql;
};

// The plan SQLite makes for the view's statement with its parameters bound.
std::string planOf(store::Database& db, const View& view)
{
    console::DataQuery q(view.sql);
    view.set(q);
    std::string plan;
    for (const auto& row : db.query("EXPLAIN QUERY PLAN " + q.sql(), q.params()))
        plan += (plan.empty() ? "" : "; ") + row.text("detail");
    return plan;
}

double threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Timing {
    std::vector<double> ms;     // wall clock
    std::vector<double> cpuMs;  // this thread's CPU time, which other programs on the machine do not inflate
    std::size_t rows = 0;
};

Timing timeView(store::Database& db, const View& view, int runs)
{
    Timing t;
    for (int r = 0; r < runs; ++r) {
        const double cpu = threadCpuMs();
        const auto start = Clock::now();
        t.rows = view.open(db);
        t.ms.push_back(secondsSince(start) * 1000.0);
        t.cpuMs.push_back(threadCpuMs() - cpu);
    }
    return t;
}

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
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = pattern;
        made = true;
    }
    const std::string path = (std::filesystem::path(folder) / "tarnstore.sqlite").string();
    std::filesystem::create_directories(folder);
    if (std::filesystem::exists(path) != o.reuse) {
        std::fprintf(stderr, o.reuse ? "%s is missing: --reuse needs a file an earlier run kept\n"
                                     : "%s exists already: give an empty folder\n",
                     path.c_str());
        return 1;
    }
    const int macPool = std::max(o.bindings, 2000);
    int status = 0;
    try {
        const auto buildStart = Clock::now();
        Installed installed;
        if (!o.reuse) {
            std::printf("building %s: %lld MAC log rows, %lld traffic samples, %d switches of %d ports\n",
                        path.c_str(), static_cast<long long>(o.maclog), static_cast<long long>(o.samples),
                        o.switches, o.ports);
            std::fflush(stdout);
            installed = loadRows(path, o, macPool);
        }
        auto db = store::Database::open(path);
        const std::string ip = switchAddress(o.switches - 1);
        const std::string portId = std::to_string(o.ports / 2 + 1);
        const std::string oneDay = dateOf(static_cast<int>(o.maclog / o.switches / 1440 / 2));
        const std::string oneMac = macOf(o.switches - 1, 17);

        auto viewOf = [](const char* name, const char* sql, std::function<void(console::DataQuery&)> set) {
            return View{name,
                        [sql, set](store::Database& d) {
                            console::DataQuery q(sql);
                            set(q);
                            q.open(d);
                            return q.rows().size();
                        },
                        set, sql};
        };
        auto macLog = [&](std::string date, std::string mac) {
            return [&ip, date, mac](console::DataQuery& q) {
                q.setParam("ip", ip);
                q.setParam("date", date);
                q.setParam("swt_devmac", mac);
            };
        };
        auto samples = [&](const char* sort) {
            return [&ip, &portId, sort](console::DataQuery& q) {
                q.setSortSpec(sort);
                q.setParam("ip", ip);
                q.setParam("portid", portId);
            };
        };
        const std::vector<View> views = {
            viewOf("ip_Qry (switch list)", console::kIpQry, [](console::DataQuery&) {}),
            viewOf("port_Status_Qry", console::kPortStatusQry, [&](console::DataQuery& q) { q.setParam("ip", ip); }),
            {"ip_status_Qry + lookups",
             [&](store::Database& d) {
                 console::DataQuery q(console::kIpStatusQry);
                 q.setCalcFields([&](store::Rows& rows) { console::addDeviceFields(d, rows, ip); });
                 q.setParam("ip", ip);
                 q.open(d);
                 return q.rows().size();
             },
             [&](console::DataQuery& q) { q.setParam("ip", ip); }, console::kIpStatusQry},
            viewOf("maclog_Qry unfiltered", console::kMacLogQry, macLog("%", "%")),
            viewOf("maclog_Qry one day", console::kMacLogQry, macLog(oneDay, "%")),
            viewOf("maclog_Qry one MAC", console::kMacLogQry, macLog("%", oneMac)),
            viewOf("maclog_Qry day and MAC", console::kMacLogQry, macLog(oneDay, oneMac)),
            viewOf("rxc_Qry (60 samples)", console::kRxcQry, samples(console::kRxcSort)),
            viewOf("txc_Qry (60 samples)", console::kTxcQry, samples(console::kTxcSort)),
        };

        std::printf("\nviews of switch %s (port %s, day %s, MAC %s)\n", ip.c_str(), portId.c_str(), oneDay.c_str(),
                    oneMac.c_str());
        std::vector<double> without;
        if (!o.reuse) {
            std::printf("\nwithout indexes, 2 opens each (ms):\n");
            for (const View& view : views) {
                const Timing t = timeView(*db, view, 2);
                std::printf("  %-26s %6zu rows:", view.name, t.rows);
                for (double m : t.ms)
                    std::printf(" %9.2f", m);
                std::printf("\n");
                std::fflush(stdout);
                without.push_back(*std::min_element(t.ms.begin(), t.ms.end()));
            }
            db.reset();
            buildIndexes(path, installed, o);
            std::printf("database built in %.1f s, %.0f MB\n", secondsSince(buildStart),
                        double(std::filesystem::file_size(path)) / 1e6);
            db = store::Database::open(path);
        }

        std::vector<double> with, withCpu;
        std::printf("\nwith the schema's indexes and the installed statistics, %d opens each (ms; CPU ms):\n",
                    o.runs);
        for (const View& view : views) {
            const Timing t = timeView(*db, view, o.runs);
            std::printf("  %-26s %6zu rows:", view.name, t.rows);
            for (std::size_t r = 0; r < t.ms.size(); ++r)
                std::printf(" %7.2f;%-6.2f", t.ms[r], t.cpuMs[r]);
            std::printf("\n  %-26s plan: %s\n", "", planOf(*db, view).c_str());
            std::fflush(stdout);
            with.push_back(median(t.ms));
            withCpu.push_back(median(t.cpuMs));
        }

        if (o.reuse)
            std::printf("\nmedians (--reuse: no unindexed figures)\n%-28s %14s %10s\n", "view", "indexed (ms)",
                        "cpu (ms)");
        else
            std::printf("\nmedians\n%-28s %14s %10s %14s %8s\n", "view", "indexed (ms)", "cpu (ms)",
                        "no index (ms)", "ratio");
        for (std::size_t i = 0; i < views.size(); ++i) {
            if (o.reuse)
                std::printf("%-28s %14.2f %10.2f\n", views[i].name, with[i], withCpu[i]);
            else
                std::printf("%-28s %14.2f %10.2f %14.2f %7.1fx\n", views[i].name, with[i], withCpu[i], without[i],
                            with[i] > 0 ? without[i] / with[i] : 0.0);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "console_views_bench: %s\n", e.what());
        status = 1;
    }
    if (!o.keep) {
        std::error_code ignored;
        if (made)
            std::filesystem::remove_all(folder, ignored);
        else
            for (const char* suffix : {"", "-wal", "-shm"})
                std::filesystem::remove(path + suffix, ignored);
    }
    return status;
}
