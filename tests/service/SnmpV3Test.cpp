// Switches asked over SNMPv3 through the tick, with the service's own
// workers: simulated switches (snmpd) that know SNMPv3 users and no
// community at all, so that every request that reaches them is SNMPv3. The
// polls go as the read user, the shuts as the write user; a user the switch
// refuses costs one journal line and the switch's remaining steps.

#include "ModuleTest.h"
#include "OldDatabase.h"
#include "SchemaUpgrade.h"
#include "StandardErrorCapture.h"
#include "SwitchSecurity.h"
#include "UdpRelay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace tarnwick::service::testing {
namespace {

using testutils::SimAgent;
using testutils::SimState;
using testutils::SimSwitch;
using testutils::SimUsmUser;
using snmp::AuthProtocol;
using snmp::PrivProtocol;
using snmp::SecurityLevel;

constexpr const char* kIp = "127.4.26.1";
constexpr const char* kOtherIp = "127.4.26.2";
const std::string kMac = "02:00:00:00:26:03";

// The passphrases of every user here: none may show in the journal or the file.
const std::vector<std::string> kSecrets{"Read-Auth-Phrase", "Read-Priv-Phrase", "Write-Auth-Phrase",
                                        "Write-Priv-Phrase", "Wrong-Phrase-1"};

// Four ports, bridge port 3 on interface 13 with an unlisted device behind it,
// counters on every port.
SimState edgeSwitch()
{
    SimState state;
    for (int bridgePort = 1; bridgePort <= 4; ++bridgePort) {
        state.interfaces.push_back(
            {10 + bridgePort, "ge" + std::to_string(bridgePort), 1000000000, 1, 1, 1000u * bridgePort, 500});
        state.bridgePorts.push_back({bridgePort, 10 + bridgePort});
    }
    state.fdb.push_back({kMac, 3});
    return state;
}

SimUsmUser simUser(std::string name, SecurityLevel level, bool write, std::string authPass, std::string privPass,
                   AuthProtocol auth = AuthProtocol::sha256, PrivProtocol priv = PrivProtocol::aes128)
{
    return {std::move(name), level, auth, std::move(authPass), priv, std::move(privPass), write};
}

// The service's SNMP client, and a change at the switch right after the
// client was asked for one object: the switch's administrator at work in
// the middle of a poll.
class ChangeAfterAsked final : public snmp::SnmpClient {
public:
    ChangeAfterAsked(std::unique_ptr<snmp::SnmpClient> inner, std::string oid, std::function<void()> change)
        : inner_(std::move(inner)), oid_(std::move(oid)), change_(std::move(change))
    {
    }

    std::string getValue(const std::string& host, const snmp::SnmpSecurity& security, const std::string& oid,
                         snmp::RequestWatch* watch) override
    {
        std::string value = inner_->getValue(host, security, oid, watch);
        changeOnce(oid);
        return value;
    }

    std::vector<std::string> walkLines(const std::string& host, const snmp::SnmpSecurity& security,
                                       const std::string& baseOid, snmp::RequestWatch* watch) override
    {
        auto lines = inner_->walkLines(host, security, baseOid, watch);
        changeOnce(baseOid);
        return lines;
    }

private:
    void changeOnce(const std::string& oid)
    {
        if (oid == oid_ && change_) {
            change_();
            change_ = nullptr;
        }
    }

    std::unique_ptr<snmp::SnmpClient> inner_;
    std::string oid_;
    std::function<void()> change_;
};

class SnmpV3Test : public ModuleTest<> {
protected:
    void TearDown() override
    {
        if (module) {
            bool stopped = false;
            module->ServiceStop(stopped);
        }
    }

    // A switch whose unlisted devices are shut, asked with these users (none:
    // with its communities, "public" and "private").
    void addSwitch(const std::string& ip, const store::SwitchUsers& users)
    {
        store::Credentials credentials(sandbox.keyPath());
        db->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_name, switch_snmpset, "
                 "switch_isport, switch_ismail, switch_export, switch_isfport, switch_isfmail, switch_rx, switch_tx, "
                 "switch_queryip) values (:ip, :login, 'edge', :set, 'Y', 'N', '', 'N', 'N', 0, 0, 'N')",
                 {{":ip", ip}, {":login", credentials.protect("public")}, {":set", credentials.protect("private")}});
        store::saveSwitchUsers(*db, credentials, ip, users);
    }

    void tick()
    {
        module->Timer1Timer();
        module->waitForSets();
    }

    std::size_t rowsOf(const char* table, const char* column, const std::string& ip)
    {
        return db->query(std::string("select * from ") + table + " where " + column + "=:ip", {{":ip", ip}}).size();
    }

    std::vector<std::string> linesAbout(const std::string& ip)
    {
        std::vector<std::string> found;
        for (const auto& line : log.lines())
            if (line.find("switch " + ip + ":") != std::string::npos)
                found.push_back(line);
        return found;
    }

    // No passphrase in the journal, the database file or its log.
    void expectNoSecretAnywhere()
    {
        const std::string journal = ::testing::PrintToString(log.lines());
        const std::string wal = testutils::fileBytes(sandbox.databasePath() + "-wal");
        const std::string file = testutils::fileBytes(sandbox.databasePath());
        for (const std::string& secret : kSecrets) {
            EXPECT_EQ(journal.find(secret), std::string::npos) << secret << " in the journal";
            EXPECT_EQ(wal.find(secret), std::string::npos) << secret << " in the write-ahead log";
            EXPECT_EQ(file.find(secret), std::string::npos) << secret << " in the database file";
        }
    }
};

struct LevelCase {
    const char* name;
    SimUsmUser reader;                   // the switch's user of the polls
    std::optional<SimUsmUser> writer;    // its user of the sets; none: the reader may set
};

void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }

class SnmpV3LevelTest : public SnmpV3Test, public ::testing::WithParamInterface<LevelCase> {};

// Ports, bindings, counters and the shut of an unlisted device, over SNMPv3
// only: the switch answers no community. Where the reader may only read, the
// shut can only have gone as the write user.
TEST_P(SnmpV3LevelTest, TheTickPollsAndShutsOverSnmpV3)
{
    const LevelCase& c = GetParam();
    SimAgent agent;
    agent.usmUsers = {c.reader};
    if (c.writer)
        agent.usmUsers.push_back(*c.writer);
    agent.communitiesOff = true;
    SimSwitch sim(kIp, edgeSwitch(), "public", "private", agent);
    addSwitch(kIp, {c.reader.client(), c.writer ? std::optional(c.writer->client()) : std::nullopt});

    tick();
    EXPECT_EQ(rowsOf("mv_swid_tbl", "sww_ip", kIp), 4u);
    auto port = db->queryOne("select * from mv_swid_tbl where sww_ip=:ip and sww_port_id='13'", {{":ip", kIp}});
    ASSERT_TRUE(port);
    EXPECT_EQ(port->text("sww_port_name"), "ge3");
    EXPECT_EQ(port->text("sww_port_int"), "3");
    EXPECT_EQ(port->text("sww_port_rxd"), "3000");  // read by the walk tool
    EXPECT_EQ(rowsOf("mv_swrx_tbl", "rx_ip", kIp), 4u);
    EXPECT_EQ(rowsOf("mv_swtx_tbl", "tx_ip", kIp), 4u);
    auto binding = db->queryOne("select * from mv_swip_tbl where swi_ip=:ip", {{":ip", kIp}});
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->text("swi_devmac"), kMac);
    EXPECT_EQ(binding->text("swi_port_id"), "13");

    const auto sets = setsOf(sim, 1);
    ASSERT_EQ(sets.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(sets[0].oid, "1.3.6.1.2.1.2.2.1.7.13");
    EXPECT_EQ(sets[0].value, "2");
    const auto lines = linesAbout(kIp);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_NE(lines[0].find("interface 13, bridge port 3: shut (ifAdminStatus 2 taken by the switch)"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(db->queryOne("select * from mv_swid_tbl where sww_ip=:ip and sww_port_id='13'", {{":ip", kIp}})
                  ->text("sww_port_isblock"),
              "Y");
    expectNoSecretAnywhere();
}

INSTANTIATE_TEST_SUITE_P(
    Levels, SnmpV3LevelTest,
    ::testing::Values(
        LevelCase{"authPriv_reader_and_writer",
                  simUser("watcher", SecurityLevel::authPriv, false, "Read-Auth-Phrase", "Read-Priv-Phrase"),
                  simUser("admin", SecurityLevel::authPriv, true, "Write-Auth-Phrase", "Write-Priv-Phrase",
                          AuthProtocol::sha1, PrivProtocol::aes128)},
        LevelCase{"authNoPriv_reader_and_writer",
                  simUser("watcher", SecurityLevel::authNoPriv, false, "Read-Auth-Phrase", "", AuthProtocol::sha1),
                  simUser("admin", SecurityLevel::authNoPriv, true, "Write-Auth-Phrase", "")},
        LevelCase{"noAuthNoPriv_reader_and_authPriv_writer", simUser("watcher", SecurityLevel::noAuthNoPriv, false, "", ""),
                  simUser("admin", SecurityLevel::authPriv, true, "Write-Auth-Phrase", "Write-Priv-Phrase")},
        LevelCase{"one_user_reads_and_sets",
                  simUser("ops", SecurityLevel::authPriv, true, "Read-Auth-Phrase", "Read-Priv-Phrase"), std::nullopt}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

// Each way a switch refuses the read user: one journal line for the switch,
// naming the step and the user and never a passphrase; the switch's remaining
// steps (ports, counters, bindings, enforcement) wait for the next poll, and
// the other switch of the tick is polled all the same.
TEST_F(SnmpV3Test, EachRefusalIsOneLineAndTheSwitchWaitsForTheNextPoll)
{
    // A quicker time-out: a wrong privacy passphrase shows as a silence first.
    snmp::SnmpClientOptions quick;
    quick.timeoutMs = 1000;
    restart(snmp::makeNetSnmpClient(quick));
    SimSwitch other(kOtherIp, edgeSwitch());
    addSwitch(kOtherIp, {});

    const SimUsmUser ops = simUser("ops", SecurityLevel::authPriv, true, "Read-Auth-Phrase", "Read-Priv-Phrase");
    const SimUsmUser authOnly = simUser("ops", SecurityLevel::authNoPriv, true, "Read-Auth-Phrase", "");
    struct Case {
        const char* name;
        SimUsmUser known;       // what the switch knows
        snmp::UsmUser asked;    // what the service asks with
        bool bootsAtLimit;
        std::string cause;
    };
    auto asked = [](SimUsmUser user, auto change) {
        snmp::UsmUser client = user.client();
        change(client);
        return client;
    };
    const std::vector<Case> cases{
        {"unknown user", ops, asked(ops, [](snmp::UsmUser& u) { u.name = "nobody"; }), false,
         "SNMPv3 user \"nobody\": unknown to the switch"},
        {"wrong authentication passphrase", ops,
         asked(ops, [](snmp::UsmUser& u) { u.authPassphrase = "Wrong-Phrase-1"; }), false,
         "SNMPv3 user \"ops\": wrong authentication passphrase"},
        {"wrong privacy passphrase", ops, asked(ops, [](snmp::UsmUser& u) { u.privPassphrase = "Wrong-Phrase-1"; }),
         false, "SNMPv3 user \"ops\": wrong privacy passphrase"},
        {"unsupported level", authOnly,
         asked(authOnly,
               [](snmp::UsmUser& u) {
                   u.level = SecurityLevel::authPriv;
                   u.privPassphrase = "Read-Priv-Phrase";
               }),
         false, "SNMPv3 user \"ops\": security level authPriv not supported by the switch for this user"},
        {"time window", authOnly, authOnly.client(), true, "SNMPv3 user \"ops\": not in the switch's time window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db->exec("delete from mv_swid_tbl");
        db->exec("delete from mv_switchip_tbl where switch_ip=:ip", {{":ip", std::string(kIp)}});
        SimAgent agent;
        agent.usmUsers = {c.known};
        agent.communitiesOff = true;
        agent.engineBootsAtLimit = c.bootsAtLimit;
        SimSwitch sim(kIp, edgeSwitch(), "public", "private", agent);
        addSwitch(kIp, {c.asked, std::nullopt});
        const std::size_t before = log.lines().size();

        tick();
        std::vector<std::string> lines;
        for (std::size_t i = before; i < log.lines().size(); ++i)
            if (log.lines()[i].find("switch " + std::string(kIp) + ":") != std::string::npos)
                lines.push_back(log.lines()[i]);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.lines());
        EXPECT_EQ(lines[0].rfind("mvtarnwick: switch " + std::string(kIp) + ": port table: " + c.cause, 0), 0u)
            << lines[0];
        EXPECT_NE(lines[0].find("the switch's remaining steps wait for the next tick"), std::string::npos) << lines[0];
        // Nothing of the later steps ran.
        EXPECT_EQ(rowsOf("mv_swid_tbl", "sww_ip", kIp), 0u);
        EXPECT_EQ(rowsOf("mv_swrx_tbl", "rx_ip", kIp), 0u);
        EXPECT_EQ(rowsOf("mv_swip_tbl", "swi_ip", kIp), 0u);
        EXPECT_TRUE(sim.sets().empty());
        // The other switch, asked with its communities, was polled and enforced.
        EXPECT_EQ(rowsOf("mv_swid_tbl", "sww_ip", kOtherIp), 4u);
    }
    EXPECT_FALSE(setsOf(other, 1).empty());
    expectNoSecretAnywhere();
}

// The switch's passphrase changes between the in-process reads and the
// counters, which the walk tool reads in a process of its own: the tool's
// refusal is one line at the counters, naming the user, and the switch's
// remaining steps wait for the next poll as for a refusal at the first request.
TEST_F(SnmpV3Test, TheWalkToolRefusedMidPollIsOneLineAndTheRemainingStepsWait)
{
    const SimUsmUser ops = simUser("ops", SecurityLevel::authPriv, true, "Read-Auth-Phrase", "Read-Priv-Phrase");
    SimAgent agent;
    agent.usmUsers = {ops};
    agent.communitiesOff = true;
    std::optional<SimSwitch> sim(std::in_place, kIp, edgeSwitch(), "public", "private", agent);
    // The bridge address is the last thing the poll asks in process before the counters.
    restart(std::make_unique<ChangeAfterAsked>(snmp::makeNetSnmpClient(), "1.3.6.1.2.1.17.1.1.0", [&] {
        SimUsmUser changed = ops;
        changed.authPassphrase = "Wrong-Phrase-1";
        agent.usmUsers = {changed};
        sim.reset();
        sim.emplace(kIp, edgeSwitch(), "public", "private", agent);
    }));
    addSwitch(kIp, {ops.client(), std::nullopt});

    std::optional<testutils::StandardErrorCapture> journal(std::in_place);
    tick();
    const std::string besideTheService = journal->text();
    journal.reset();
    // The service's line is all the journal gets: the tool's own words stay
    // out of it.
    EXPECT_EQ(besideTheService, "");
    const auto lines = linesAbout(kIp);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(lines[0].rfind("mvtarnwick: switch " + std::string(kIp) + ": receive counters: walk tool failed: ", 0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("SNMPv3 user \"ops\": wrong authentication passphrase"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("the switch's remaining steps wait for the next tick"), std::string::npos) << lines[0];
    // The ports were read before; no counters, bindings or shut after.
    EXPECT_EQ(rowsOf("mv_swid_tbl", "sww_ip", kIp), 4u);
    EXPECT_EQ(rowsOf("mv_swrx_tbl", "rx_ip", kIp), 0u);
    EXPECT_EQ(rowsOf("mv_swtx_tbl", "tx_ip", kIp), 0u);
    EXPECT_EQ(rowsOf("mv_swip_tbl", "swi_ip", kIp), 0u);
    ASSERT_TRUE(sim);
    EXPECT_TRUE(sim->sets().empty());
    expectNoSecretAnywhere();
}

// A reply lost on the way: the request is sent again, as for a community,
// and the poll goes on; the privacy passphrase is not blamed.
TEST_F(SnmpV3Test, ALostReplyIsSentAgainAndThePollGoesOn)
{
    snmp::SnmpClientOptions quick;
    quick.timeoutMs = 1000;
    restart(snmp::makeNetSnmpClient(quick));
    const SimUsmUser ops = simUser("ops", SecurityLevel::authPriv, true, "Read-Auth-Phrase", "Read-Priv-Phrase");
    SimAgent agent;
    agent.usmUsers = {ops};
    agent.communitiesOff = true;
    SimSwitch sim("127.4.26.7", edgeSwitch(), "public", "private", agent);
    testutils::UdpRelay relay("127.4.26.6", "127.4.26.7");
    addSwitch("127.4.26.6", {ops.client(), std::nullopt});
    relay.dropAnswerNumbers({2});  // the first request's after the discovery

    tick();
    EXPECT_EQ(relay.droppedAnswers(), 1);
    EXPECT_EQ(rowsOf("mv_swid_tbl", "sww_ip", "127.4.26.6"), 4u);
    EXPECT_EQ(rowsOf("mv_swrx_tbl", "rx_ip", "127.4.26.6"), 4u);
    EXPECT_EQ(rowsOf("mv_swip_tbl", "swi_ip", "127.4.26.6"), 1u);
    const auto lines = linesAbout("127.4.26.6");
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_NE(lines[0].find("interface 13, bridge port 3: shut (ifAdminStatus 2 taken by the switch)"),
              std::string::npos)
        << lines[0];
    expectNoSecretAnywhere();
}

// A switch whose stored user is damaged is not asked at all: one line naming
// the switch and the column, and the other switch is polled.
TEST_F(SnmpV3Test, ADamagedUserRowIsOneLineAndTheSwitchIsNotAsked)
{
    SimSwitch sim(kIp, edgeSwitch());
    addSwitch(kIp, {});
    db->exec("insert into mv_swusm_tbl values (:ip, 'read', 'ops', 'authPrivv', 'SHA', '', 'AES', '', '')",
             {{":ip", std::string(kIp)}});
    tick();
    const auto lines = linesAbout(kIp);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(lines[0], "mvtarnwick: switch " + std::string(kIp) + ": SNMP security: switch " + kIp +
                            ": the SNMPv3 read user in mv_swusm_tbl: swu_level \"authPrivv\" is not a security level; "
                            "the switch is not asked until it is set right in the switch window");
    EXPECT_EQ(rowsOf("mv_swid_tbl", "sww_ip", kIp), 0u);
}

// An installation of the last release: the service upgrades its file at the
// start, and its switches are polled with their communities as before.
TEST(SnmpV3Upgrade, TheLastReleasesSwitchesArePolledWithTheirCommunities)
{
    testutils::Sandbox sandbox;
    testutils::makeVersion2Database(sandbox.databasePath());
    for (const char* tool : {"oidcrawl", "oidpoke"})
        std::filesystem::create_symlink(testutils::binaryFolder() + "/" + tool, sandbox.file(tool));
    {
        // Its switches at addresses of this test; the second one's communities protected.
        auto db = store::Database::open(sandbox.databasePath());
        db->exec("delete from mv_swshut_tbl");
        db->exec("update mv_switchip_tbl set switch_ip='127.4.26.5', switch_snmpset='private' where switch_id=1");
        db->exec("delete from mv_switchip_tbl where switch_id<>1");
    }
    SimSwitch sim("127.4.26.5", edgeSwitch(), "public", "private");
    HeldClock clock;
    clock.set(*store::parseLocalDateTime("2026/03/10 10:00:00"));
    CapturingLog log;
    mail::SmtpMailTransport transport;
    mail::MailOutbox outbox{transport, log};
    auto workers = makeServiceWorkerFactory(outbox);
    auto client = testutils::boundWalks(snmp::makeNetSnmpClient());
    auto tools = snmp::makeProcessToolRunner();
    PingEchoProber echo;
    Tmvtarnwick module(ModuleSeams{*client, *tools, echo, clock, *workers, log}, sandbox.file("tarnwicksvc"));
    bool started = false;
    module.ServiceStart(started);
    module.Timer1Timer();
    module.waitForSets();
    bool stopped = false;
    module.ServiceStop(stopped);

    auto db = store::Database::open(sandbox.databasePath());
    EXPECT_EQ(store::schemaVersionOf(*db), store::currentSchemaVersion());
    EXPECT_TRUE(db->query("select * from mv_swusm_tbl").empty());
    // Polled: the ports read anew (the fixture's two and the switch's four), the binding, the samples.
    EXPECT_EQ(db->query("select * from mv_swid_tbl where sww_ip='127.4.26.5' and sww_port_name like 'ge%'").size(), 4u);
    EXPECT_EQ(db->query("select * from mv_swip_tbl where swi_ip='127.4.26.5'").size(), 1u);
    EXPECT_EQ(db->query("select * from mv_swrx_tbl where rx_ip='127.4.26.5'").size(), 4u);
    // The policy of that release shuts the unlisted device with the write community.
    const auto sets = sim.sets();
    ASSERT_EQ(sets.size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(sets[0].oid, "1.3.6.1.2.1.2.2.1.7.13");
}

}  // namespace
}  // namespace tarnwick::service::testing
