// service_mail_bench: the wall time of one poll tick of a simulated switch
// on which 300 MAC addresses are seen for the first time, with the unlisted-
// MAC policy shutting and mailing, against a mail server that greets only
// after 8 s (aiosmtpd behind tests/mail/smtppeer.py), beside the same
// tick with mail off. The tick must not wait for the mail server: aim for a
// ratio of 1.1 or below. Also reports how long after the tick the 300 mails
// were all delivered, and over how many sessions.
//
// Each round starts from a fresh database (every address first seen) and a
// fresh switch state; the two kinds of tick alternate.
//
// Usage: service_mail_bench [ROUNDS] [GREETING_DELAY_SECONDS]

#include "BenchSupport.h"
#include "Credentials.h"
#include "Database.h"
#include "MailOutbox.h"
#include "ProcessToolRunner.h"
#include "Sandbox.h"
#include "ServiceSeams.h"
#include "SimSwitch.h"
#include "SmtpClient.h"
#include "SmtpPeer.h"
#include "SnmpClient.h"
#include "Tmvtarnwick.h"
#include "WorkerFactory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tarnwick;
using Steady = std::chrono::steady_clock;

namespace {

constexpr const char* kIp = "127.4.9.2";
constexpr int kPorts = 48;
constexpr int kMacs = 300;

using bench::macOf;
using bench::median;

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// Counts the journal lines the benchmark looks at, and keeps the failures.
class CountingLog final : public ServiceLog {
public:
    void error(const std::string& line) override
    {
        std::lock_guard lock(mutex_);
        if (line.find("alert mail sent") != std::string::npos)
            ++sent;
        else if (line.find("shut (ifAdminStatus 2 sent)") != std::string::npos)
            ++shut;
        else if (failures.size() < 5)
            failures.push_back(line);
    }
    std::mutex mutex_;
    int sent = 0;
    int shut = 0;
    std::vector<std::string> failures;
};

struct Outcome {
    double tick = 0;
    double delivered = 0;  // from the tick's start until the outbox was empty
    int sent = 0;
    int shut = 0;
    std::size_t blocked = 0;
    int sessions = 0;
};

// The shuts of a tick reach the agent after it (the set tool is not waited
// for); the next round begins once the agent has taken them all, so that it
// does not pay for the one before.
void settle(const testutils::SimSwitch& sim)
{
    auto deadline = Steady::now() + std::chrono::minutes(3);
    std::size_t seen = sim.sets().size();
    auto quietSince = Steady::now();
    while (Steady::now() < deadline && Steady::now() - quietSince < std::chrono::seconds(2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::size_t now = sim.sets().size();
        if (now != seen) {
            seen = now;
            quietSince = Steady::now();
        }
    }
}

Outcome runTick(const testutils::SimState& state, testutils::SimSwitch& sim, mail::testing::SmtpPeer* peer)
{
    settle(sim);
    sim.setState(state);
    testutils::Sandbox sandbox;
    auto db = sandbox.makeDatabase();
    for (const char* tool : {"oidcrawl", "oidpoke"})
        std::filesystem::create_symlink(testutils::binaryFolder() + "/" + tool, sandbox.file(tool));
    store::Credentials credentials(sandbox.keyPath());
    db->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_snmpset, switch_name, switch_queryip, "
             "switch_isport, switch_ismail, switch_isfport, switch_isfmail, switch_rx, switch_tx, switch_export) "
             "values (:ip, :login, :set, 'bench', 'N', 'Y', 'Y', 'N', 'N', 0, 0, '')",
             {{":ip", std::string(kIp)},
              {":login", credentials.protect("public")},
              {":set", credentials.protect("private")}});
    if (peer)
        db->exec("update mv_mailset_tbl set mail_server='127.0.0.1', mail_port=:port, mail_isauth='N', "
                 "mail_mailer='tarnwick@example.test', mail_recever='ops@example.test'",
                 {{":port", std::to_string(peer->port())}});
    else
        db->exec("update mv_mailset_tbl set mail_server=''");

    auto snmpClient = snmp::makeNetSnmpClient();
    auto tools = snmp::makeProcessToolRunner();
    service::PingEchoProber echo;
    service::SystemClock clock;
    CountingLog log;
    mail::SmtpMailTransport smtp;  // the service's own time-outs: 5 s connect, 10 s per reply
    mail::MailOutbox outbox(smtp, log);
    auto workers = service::makeServiceWorkerFactory(outbox);
    service::Tmvtarnwick module({*snmpClient, *tools, echo, clock, *workers, log}, sandbox.file("tarnwicksvc"));
    bool started = false;
    module.ServiceStart(started);

    int sessionsBefore = peer ? peer->count("connection") : 0;
    Outcome outcome;
    auto start = Steady::now();
    module.Timer1Timer();
    outcome.tick = secondsSince(start);
    outbox.waitIdle(std::chrono::minutes(5));
    outcome.delivered = secondsSince(start);
    outcome.blocked = db->query("select * from mv_swid_tbl where sww_port_isblock='Y'").size();
    {
        std::lock_guard lock(log.mutex_);
        outcome.sent = log.sent;
        outcome.shut = log.shut;
        for (const auto& line : log.failures)
            std::fprintf(stderr, "journal: %s\n", line.c_str());
    }
    outcome.sessions = peer ? peer->count("connection") - sessionsBefore : 0;
    bool stopped = false;
    module.ServiceStop(stopped);
    outbox.stop();
    return outcome;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    double greetDelay = argc > 2 ? std::atof(argv[2]) : 8.0;

    testutils::SimState state;
    for (int i = 1; i <= kPorts; ++i) {
        state.interfaces.push_back({i, "ge" + std::to_string(i), 1000000000, 1, 1, 0, 0});
        state.bridgePorts.push_back({i, i});
    }
    for (int n = 0; n < kMacs; ++n)
        state.fdb.push_back({macOf(n), 1 + n % kPorts});
    testutils::SimSwitch sim(kIp, state, "public", "private");
    mail::testing::SmtpPeer peer(mail::testing::SmtpPeer::Mode::NoAuth, {greetDelay, 0});

    std::vector<double> mailOff, mailOn, delivered;
    Outcome last;
    for (int round = 0; round < rounds; ++round) {
        Outcome off = runTick(state, sim, nullptr);
        Outcome on = runTick(state, sim, &peer);
        mailOff.push_back(off.tick);
        mailOn.push_back(on.tick);
        delivered.push_back(on.delivered);
        std::printf("round %d: mail off %.3f s (%d shut), mail on %.3f s (%d shut, %zu flagged; %d mails sent over "
                    "%d session(s), all delivered %.3f s after the tick began)\n",
                    round + 1, off.tick, off.shut, on.tick, on.shut, on.blocked, on.sent, on.sessions, on.delivered);
        std::fflush(stdout);
        last = on;
    }
    std::printf("switch: %d ports, %d first-seen MAC addresses; mail server greets after %.1f s\n", kPorts, kMacs,
                greetDelay);
    std::printf("tick with mail off (median of %d): %.3f s\n", rounds, median(mailOff));
    std::printf("tick with mail on  (median of %d): %.3f s\n", rounds, median(mailOn));
    std::printf("mails delivered %.3f s after the tick began (median)\n", median(delivered));
    std::printf("ratio mail on / mail off: %.3f (aim: 1.1 or below)\n", median(mailOn) / median(mailOff));
    return last.sent == kMacs ? 0 : 1;
}
