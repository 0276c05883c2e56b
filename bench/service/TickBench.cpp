// service_tick_bench: the wall time of one poll tick of a simulated switch
// with 48 ports and 1000 MAC addresses, the SNMP requests it sent, and the
// ratio of the tick to the time those same requests alone take against the
// same agent (the floor): the in-process gets and walks replayed in order,
// plus the echo and the runs of the walk tool the tick made (the switch
// serves its 64-bit counters, so two: ifHCInOctets and ifHCOutOctets). What the tick adds above
// the floor is its database work and its workers: the real ones, with both
// policies on, every MAC address on the allowed list and mail off, so that
// the traffic-threshold worker and the thousand MAC check workers each run
// their statements and decide to leave the ports alone.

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
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace tarnwick;
using Steady = std::chrono::steady_clock;

namespace {

constexpr const char* kIp = "127.4.9.1";
constexpr int kPorts = 48;
constexpr int kMacs = 1000;
constexpr int kRounds = 5;

// Counts and records every request the tick sends through the client.
class CountingSnmpClient final : public snmp::SnmpClient {
public:
    explicit CountingSnmpClient(snmp::SnmpClient& inner) : inner_(inner) {}

    std::string getValue(const std::string& host, const snmp::SnmpSecurity& community, const std::string& oid,
                         snmp::RequestWatch* watch) override
    {
        calls_.push_back({false, host, community, oid});
        ++requests_;
        auto start = Steady::now();
        auto value = inner_.getValue(host, community, oid, watch);
        inside_ += Steady::now() - start;
        return value;
    }
    std::vector<std::string> walkLines(const std::string& host, const snmp::SnmpSecurity& community,
                                       const std::string& baseOid, snmp::RequestWatch* watch) override
    {
        calls_.push_back({true, host, community, baseOid});
        auto start = Steady::now();
        // Each request the walk sends, as the watch is told of it (a walk
        // asks for many instances a request where the switch takes GetBulk).
        bench::CountingWatch counting(watch, requests_);
        auto lines = inner_.walkLines(host, community, baseOid, &counting);
        inside_ += Steady::now() - start;
        return lines;
    }

    void reset()
    {
        calls_.clear();
        requests_ = 0;
        inside_ = {};
    }
    std::size_t requests() const { return requests_; }
    // Time spent waiting for the agent during the tick.
    double insideSeconds() const { return std::chrono::duration<double>(inside_).count(); }

    // The same requests again, straight to the agent.
    double replaySeconds()
    {
        auto start = Steady::now();
        for (const auto& call : calls_) {
            if (call.walk)
                inner_.walkLines(call.host, call.community, call.oid);
            else
                inner_.getValue(call.host, call.community, call.oid);
        }
        return std::chrono::duration<double>(Steady::now() - start).count();
    }

private:
    struct Call {
        bool walk;
        std::string host;
        snmp::SnmpSecurity community;
        std::string oid;
    };
    snmp::SnmpClient& inner_;
    std::vector<Call> calls_;
    std::size_t requests_ = 0;
    Steady::duration inside_{};
};

// Records the walk tool's runs of the tick, to run them again for the floor.
class RecordingToolRunner final : public snmp::ToolRunner {
public:
    explicit RecordingToolRunner(snmp::ToolRunner& inner) : inner_(inner) {}

    snmp::WalkResult walk(const std::string& exeFolder, const snmp::SnmpSecurity& community, const std::string& host,
                          const std::string& oid, const std::string& outputFileName) override
    {
        walks_.push_back({exeFolder, community, host, oid, outputFileName});
        return inner_.walk(exeFolder, community, host, oid, outputFileName);
    }
    void set(const std::string& exeFolder, const snmp::SnmpSecurity& community, const std::string& host,
             const std::string& oid, const std::string& type, const std::string& value) override
    {
        inner_.set(exeFolder, community, host, oid, type, value);
    }
    snmp::SetResult setAndWait(const std::string& exeFolder, const snmp::SnmpSecurity& community, const std::string& host,
                               const std::string& oid, const std::string& type, const std::string& value) override
    {
        return inner_.setAndWait(exeFolder, community, host, oid, type, value);
    }

    void reset() { walks_.clear(); }
    std::string oids() const
    {
        std::string text;
        for (const auto& w : walks_)
            text += (text.empty() ? "" : ", ") + w.oid;
        return text;
    }
    std::size_t runs() const { return walks_.size(); }
    void replay()
    {
        for (const auto& w : walks_)
            inner_.walk(w.exeFolder, w.community, w.host, w.oid, w.outputFileName);
    }

private:
    struct Walk {
        std::string exeFolder;
        snmp::SnmpSecurity community;
        std::string host, oid, outputFileName;
    };
    snmp::ToolRunner& inner_;
    std::vector<Walk> walks_;
};

using bench::macOf;
using bench::median;

}  // namespace

int main()
{
    testutils::Sandbox sandbox;
    auto db = sandbox.makeDatabase();
    for (const char* tool : {"oidcrawl", "oidpoke"})
        std::filesystem::create_symlink(testutils::binaryFolder() + "/" + tool, sandbox.file(tool));

    testutils::SimState state;
    for (int i = 1; i <= kPorts; ++i) {
        state.interfaces.push_back({i, "ge" + std::to_string(i), 1000000000, 1, 1, 1000u * i, 2000u * i});
        state.bridgePorts.push_back({i, i});
    }
    for (int n = 0; n < kMacs; ++n)
        state.fdb.push_back({macOf(n), 1 + n % kPorts});
    testutils::SimSwitch sim(kIp, state);

    store::Credentials credentials(sandbox.keyPath());
    db->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_snmpset, switch_queryip, "
             "switch_isport, switch_ismail, switch_isfport, switch_isfmail, switch_rx, switch_tx, switch_export) "
             "values (:ip, :login, :set, 'N', 'Y', 'Y', 'Y', 'Y', 1000000000, 1000000000, '49, 50')",
             {{":ip", std::string(kIp)},
              {":login", credentials.protect("public")},
              {":set", credentials.protect("private")}});
    // Mail off; every address allowed.
    db->exec("update mv_mailset_tbl set mail_server=''");
    for (int n = 0; n < kMacs; ++n)
        db->exec("insert into mv_listmac_tbl (list_switchip, list_devmac, list_isport, list_ismail, list_isjoin, "
                 "list_devip) values (:ip, :mac, 'N', 'N', 'Y', '')",
                 {{":ip", std::string(kIp)}, {":mac", macOf(n)}});

    auto realClient = snmp::makeNetSnmpClient();
    CountingSnmpClient client(*realClient);
    auto processTools = snmp::makeProcessToolRunner();
    RecordingToolRunner tools(*processTools);
    service::PingEchoProber echo;
    service::SystemClock clock;
    auto workers = service::makeServiceWorkerFactory();
    StderrLog log;
    service::Tmvtarnwick module({client, tools, echo, clock, *workers, log}, sandbox.file("tarnwicksvc"));
    bool started = false;
    module.ServiceStart(started);

    // The first tick creates the port rows, the MAC list and the presence set.
    auto start = Steady::now();
    module.Timer1Timer();
    double firstTick = std::chrono::duration<double>(Steady::now() - start).count();
    std::size_t firstRequests = client.requests();
    double firstInside = client.insideSeconds();
    double firstFloor = client.replaySeconds();

    // The ticks after it: every binding rewritten, counters sampled, nothing new.
    std::vector<double> ticks, floors, snmpOnly, inside;
    std::size_t requests = 0;
    for (int round = 0; round < kRounds; ++round) {
        client.reset();
        tools.reset();
        start = Steady::now();
        module.Timer1Timer();
        ticks.push_back(std::chrono::duration<double>(Steady::now() - start).count());
        requests = client.requests();
        inside.push_back(client.insideSeconds());

        double snmp = client.replaySeconds();
        start = Steady::now();
        echo.answers(kIp);
        tools.replay();
        double rest = std::chrono::duration<double>(Steady::now() - start).count();
        snmpOnly.push_back(snmp);
        floors.push_back(snmp + rest);
    }

    auto rows = [&](const char* sql) { return db->query(sql).size(); };
    std::printf("switch: %d ports, %d MAC addresses (%zu bindings, %zu present)\n", kPorts, kMacs,
                rows("select * from mv_swip_tbl"), rows("select * from sww_tmpmac_tbl"));
    std::printf("first tick:  %.3f s, %zu SNMP requests (%.3f s of it waiting for them), floor %.3f s "
                "(in-process requests only)\n",
                firstTick, firstRequests, firstInside, firstFloor);
    std::printf("later ticks (median of %d): %.3f s, %zu SNMP requests through the client, plus echo and %zu "
                "walk-tool runs (%s)\n",
                kRounds, median(ticks), requests, tools.runs(), tools.oids().c_str());
    std::printf("floor: %.3f s (client requests %.3f s, echo and walk tool %.3f s)\n", median(floors),
                median(snmpOnly), median(floors) - median(snmpOnly));
    std::printf("within the tick: %.3f s waiting for the client's requests, %.3f s for the rest\n", median(inside),
                median(ticks) - median(inside));
    std::printf("ratio tick / floor: %.3f (aim: 1.05 or below)\n", median(ticks) / median(floors));
    std::printf("ports blocked: %zu (expected 0: every address allowed, no port over its threshold)\n",
                rows("select * from mv_swid_tbl where sww_port_isblock='Y'"));
    bool stopped = false;
    module.ServiceStop(stopped);
    return 0;
}
