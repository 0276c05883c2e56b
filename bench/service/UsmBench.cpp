// service_usm_bench: what SNMPv3 with authentication and privacy costs a
// poll. One simulated switch (48 ports, 1000 MAC addresses) that takes both
// its communities and an SNMPv3 user (authPriv, SHA-256 and AES-128); two
// installations that watch it, one registered with the communities (version
// 2c), one with the user; their ticks taken in turn, several rounds, the
// real service (client, walk tool, workers with both policies on, every
// address allowed, mail off). Prints the median tick of each, the requests
// each sent and the ratio SNMPv3 / version 2c.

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

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace tarnwick;
using Steady = std::chrono::steady_clock;

namespace {

// Both installations register this one loopback address, so they poll the same simulated agent and
// differ only in how they sign in to it.
constexpr const char* kIp = "127.4.9.3";
constexpr int kPorts = 48;
constexpr int kMacs = 1000;
constexpr int kRounds = 7;

// Counts the requests of every call, for both installations alike.
class CountingClient final : public snmp::SnmpClient {
public:
    explicit CountingClient(snmp::SnmpClient& inner) : inner_(inner) {}
    std::string getValue(const std::string& host, const snmp::SnmpSecurity& security, const std::string& oid,
                         snmp::RequestWatch* watch) override
    {
        // The counter goes in as the watch and wraps the caller's own, so what is counted is
        // requests and not calls: one walk can take many.
        bench::CountingWatch counting(watch, requests_);
        return inner_.getValue(host, security, oid, &counting);
    }
    std::vector<std::string> walkLines(const std::string& host, const snmp::SnmpSecurity& security,
                                       const std::string& baseOid, snmp::RequestWatch* watch) override
    {
        bench::CountingWatch counting(watch, requests_);
        return inner_.walkLines(host, security, baseOid, &counting);
    }
    // Returns the requests since the last call and starts again from zero. Both installations
    // share the client, so this has to run after each tick, or one tick's requests would be added
    // to the other's.
    std::size_t take()
    {
        std::size_t n = requests_;
        requests_ = 0;
        return n;
    }

private:
    snmp::SnmpClient& inner_;
    std::size_t requests_ = 0;  // the tick's requests (its stages may run on several threads)
};

// Keeps the journal's lines, so that a failing installation is seen.
class KeptLog final : public ServiceLog {
public:
    void error(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() const
    {
        // The copy is made under the lock, so the caller can go through the lines while another
        // thread still adds to the journal.
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// One installation watching the switch, with its own database and journal.
struct Installation {
    // The order of the members matters: db is made from sandbox, and members are destroyed in
    // reverse, so the module goes first, then the journal, the database and last the sandbox they
    // rest on.
    testutils::Sandbox sandbox;
    std::unique_ptr<store::Database> db = sandbox.makeDatabase();
    KeptLog log;
    std::unique_ptr<service::Tmvtarnwick> module;

    // A null user leaves the switch with its communities only. With a user the same switch row is
    // written and a 'read' row in mv_swusm_tbl is added, so the two databases differ in that row
    // alone.
    explicit Installation(const snmp::UsmUser* user)
    {
        // The tools are linked into the sandbox folder, the same folder as the program path that
        // start() gives the module.
        for (const char* tool : {"oidcrawl", "oidpoke"})
            std::filesystem::create_symlink(testutils::binaryFolder() + "/" + tool, sandbox.file(tool));
        // The communities and passphrases are stored in protected form under this sandbox's own
        // key, so a row copied from one installation to the other would not fit its key.
        store::Credentials credentials(sandbox.keyPath());
        db->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_snmpset, switch_queryip, "
                 "switch_isport, switch_ismail, switch_isfport, switch_isfmail, switch_rx, switch_tx, switch_export) "
                 "values (:ip, :login, :set, 'N', 'Y', 'Y', 'Y', 'Y', 1000000000, 1000000000, '49, 50')",
                 {{":ip", std::string(kIp)},
                  {":login", credentials.protect("public")},
                  {":set", credentials.protect("private")}});
        if (user != nullptr)
            db->exec("insert into mv_swusm_tbl (swu_ip, swu_role, swu_user, swu_level, swu_auth, swu_authpass, "
                     "swu_priv, swu_privpass, swu_context) values (:ip, 'read', :user, :level, :auth, :authpass, "
                     ":priv, :privpass, '')",
                     {{":ip", std::string(kIp)},
                      {":user", user->name},
                      {":level", std::string(snmp::levelName(user->level))},
                      {":auth", std::string(snmp::authName(user->auth))},
                      {":authpass", credentials.protect(user->authPassphrase)},
                      {":priv", std::string(snmp::privName(user->priv))},
                      {":privpass", credentials.protect(user->privPassphrase)}});
        db->exec("update mv_mailset_tbl set mail_server=''");
        // The addresses come from the same macOf(0) to macOf(999) as the switch's forwarding table
        // in main; if the two ranges drift apart, some addresses are no longer on the allowed
        // list.
        for (int n = 0; n < kMacs; ++n)
            db->exec("insert into mv_listmac_tbl (list_switchip, list_devmac, list_isport, list_ismail, list_isjoin, "
                     "list_devip) values (:ip, :mac, 'N', 'N', 'Y', '')",
                     {{":ip", std::string(kIp)}, {":mac", bench::macOf(n)}});
    }

    // Has to run before tick() and stop(), which both use the module without checking that it
    // exists.
    void start(const service::ModuleSeams& seams)
    {
        module = std::make_unique<service::Tmvtarnwick>(seams, sandbox.file("tarnwicksvc"));
        bool started = false;
        module->ServiceStart(started);
    }
    // Calls the timer's handler directly on this thread, so the time measured is the handler's run
    // without any wait for a timer to fire.
    double tick()
    {
        const auto start = Steady::now();
        module->Timer1Timer();
        return std::chrono::duration<double>(Steady::now() - start).count();
    }
    void stop()
    {
        bool stopped = false;
        module->ServiceStop(stopped);
    }
};

}  // namespace

int main()
{
    // This one value sets up both the agent's user and the rows of the v3 installation, so names,
    // protocols and passphrases agree on both sides.
    const snmp::UsmUser user{"bench", snmp::SecurityLevel::authPriv, snmp::AuthProtocol::sha256, "bench-auth-1",
                             snmp::PrivProtocol::aes128, "bench-priv-1", ""};
    testutils::SimState state;
    // Port i has interface i behind it, and its two counters grow with the number: port 48 gets
    // 48000 and 96000.
    for (int i = 1; i <= kPorts; ++i) {
        state.interfaces.push_back({i, "ge" + std::to_string(i), 1000000000, 1, 1, 1000u * i, 2000u * i});
        state.bridgePorts.push_back({i, i});
    }
    // Deals the addresses out in turn: n = 0 goes to port 1, n = 47 to port 48, n = 48 to port 1
    // again. As 1000 = 20 * 48 + 40, ports 1 to 40 hold 21 addresses and ports 41 to 48 hold 20.
    for (int n = 0; n < kMacs; ++n)
        state.fdb.push_back({bench::macOf(n), 1 + n % kPorts});
    testutils::SimAgent agent;
    // The user has to be in place before the switch is constructed from this agent.
    agent.usmUsers = {{user.name, user.level, user.auth, user.authPassphrase, user.priv, user.privPassphrase, true}};
    testutils::SimSwitch sim(kIp, state, "public", "private", agent);

    // Client, tools, echo, clock and workers are shared by both installations and only the
    // journals are separate. They are declared before the installations, so they outlive the
    // modules that use them.
    auto realClient = snmp::makeNetSnmpClient();
    CountingClient client(*realClient);
    auto tools = snmp::makeProcessToolRunner();
    service::PingEchoProber echo;
    service::SystemClock clock;
    auto workers = service::makeServiceWorkerFactory();

    Installation v2c(nullptr), v3(&user);
    v2c.start({client, *tools, echo, clock, *workers, v2c.log});
    v3.start({client, *tools, echo, clock, *workers, v3.log});

    // The first ticks create the port rows, the MAC lists and the presence sets.
    v2c.tick();
    v3.tick();
    // Throws away the count of the two set-up ticks, so that the first round starts from zero.
    client.take();
    std::vector<double> ticks2c, ticks3;
    std::size_t requests2c = 0, requests3 = 0;
    // Taking the ticks in turn spreads a slow spell of the machine over both series. All times are
    // kept for the median, but the request counts are overwritten and end as those of the last
    // round.
    for (int round = 0; round < kRounds; ++round) {
        ticks2c.push_back(v2c.tick());
        requests2c = client.take();
        ticks3.push_back(v3.tick());
        requests3 = client.take();
    }
    v2c.stop();
    v3.stop();

    auto rows = [](Installation& i, const char* sql) { return i.db->query(sql).size(); };
    // A tick that fails early could look fast, so the journals are printed ahead of the figures.
    for (Installation* i : {&v2c, &v3})
        for (const std::string& line : i->log.lines())
            std::printf("journal (%s): %s\n", i == &v2c ? "v2c" : "v3", line.c_str());
    // The two binding counts let the reader see whether both installations recorded the same
    // amount before comparing their times.
    std::printf("switch: %d ports, %d MAC addresses; bindings recorded: v2c %zu, v3 %zu\n", kPorts, kMacs,
                rows(v2c, "select * from mv_swip_tbl"), rows(v3, "select * from mv_swip_tbl"));
    std::printf("version 2c (communities):           median tick %.3f s, %zu requests through the client\n",
                bench::median(ticks2c), requests2c);
    std::printf("SNMPv3 authPriv (SHA-256, AES-128): median tick %.3f s, %zu requests through the client\n",
                bench::median(ticks3), requests3);
    // Above 1 means SNMPv3 is slower: medians of 0.300 s and 0.200 s would print 1.500.
    std::printf("ratio SNMPv3 authPriv / version 2c: %.3f (%d rounds, ticks taken in turn)\n",
                bench::median(ticks3) / bench::median(ticks2c), kRounds);
    return 0;
}
