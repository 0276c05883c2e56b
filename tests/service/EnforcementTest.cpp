// The enforcement workers through the tick, with the service's own worker
// factory: a simulated switch (snmpd) records the sets of oidpoke, a real
// SMTP server (aiosmtpd) receives the alert mails, the clock is held.

#include "AlertMail.h"
#include "HookedClient.h"
#include "MailTransport.h"
#include "ModuleTest.h"
#include "SmtpPeer.h"
#include "SetQueue.h"
#include "UdpRelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <thread>

namespace tarnwick::service::testing {
namespace {

using Steady = std::chrono::steady_clock;
using mail::testing::closedPort;
using mail::testing::field;
using mail::testing::SilentListener;
using mail::testing::SmtpPeer;
using testutils::SimSet;
using testutils::SimState;
using testutils::SimSwitch;

constexpr const char* kWriteCommunity = "w-Private9";
constexpr const char* kMacIp = "127.4.20.1";
constexpr const char* kTrafficIp = "127.4.20.2";
constexpr const char* kOtherIp = "127.4.20.3";

struct Policy {
    bool isport = false;
    bool ismail = false;
    bool isfport = false;
    bool isfmail = false;
    std::string exportText;
    int rx = 0;
    int tx = 0;
    std::string name = "edge-1";
};

store::TimePoint at(const char* localText)
{
    auto moment = store::parseLocalDateTime(localText);
    if (!moment)
        throw std::invalid_argument(localText);
    return *moment;
}

std::string ifAdminOid(int ifIndex) { return "1.3.6.1.2.1.2.2.1.7." + std::to_string(ifIndex); }

// The service's SMTP client, counting the mails handed to it. Each mail
// goes in a session of its own.
class CountingTransport final : public mail::MailTransport {
public:
    explicit CountingTransport(mail::SmtpOptions options = {}) : smtp_(std::move(options)) {}

    void send(const mail::MailServer& server, const mail::OutgoingMail& mail) override
    {
        ++attempts;
        smtp_.send(server, mail);
    }
    std::atomic<int> attempts{0};

private:
    mail::SmtpMailTransport smtp_;
};

class EnforcementTest : public ModuleTest<CountingTransport> {
protected:

    void addSwitch(const std::string& ip, const Policy& p)
    {
        store::Credentials credentials(sandbox.keyPath());
        db->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_name, switch_snmpset, "
                 "switch_isport, switch_ismail, switch_export, switch_isfport, switch_isfmail, switch_rx, switch_tx, "
                 "switch_queryip) values (:ip, :login, :name, :set, :isport, :ismail, :export, :isfport, :isfmail, "
                 ":rx, :tx, 'N')",
                 {{":ip", ip},
                  {":login", credentials.protect("public")},
                  {":name", p.name},
                  {":set", credentials.protect(kWriteCommunity)},
                  {":isport", store::Flag{p.isport}},
                  {":ismail", store::Flag{p.ismail}},
                  {":export", p.exportText},
                  {":isfport", store::Flag{p.isfport}},
                  {":isfmail", store::Flag{p.isfmail}},
                  {":rx", std::int64_t{p.rx}},
                  {":tx", std::int64_t{p.tx}}});
    }

    void setMail(const std::string& server, const std::string& port, bool auth,
                 const std::string& recipients = "ops@example.test",
                 const std::string& mailer = "tarnwick@example.test")
    {
        store::Credentials credentials(sandbox.keyPath());
        db->exec("update mv_mailset_tbl set mail_server=:server, mail_port=:port, mail_isauth=:auth, "
                 "mail_account=:account, mail_pass=:pass, mail_mailer=:mailer, mail_recever =:recever",
                 {{":server", server},
                  {":port", port},
                  {":auth", store::Flag{auth}},
                  {":account", std::string(SmtpPeer::kUser)},
                  {":pass", credentials.protect(SmtpPeer::kPassword)},
                  {":mailer", mailer},
                  {":recever", recipients}});
    }

    void allow(const std::string& ip, const std::string& mac)
    {
        db->exec("insert into mv_listmac_tbl (list_switchip, list_devmac, list_isport, list_ismail, list_isjoin, "
                 "list_devip) values (:ip, :mac, 'N', 'N', 'Y', '')",
                 {{":ip", ip}, {":mac", mac}});
    }

    // One tick, then the port shuts it queued, which the tick does not wait
    // for, and the delivery of the mails it queued.
    void tickAt(const char* localTime)
    {
        clock.set(at(localTime));
        module->Timer1Timer();
        module->waitForSets();
        ASSERT_TRUE(outbox.waitIdle(std::chrono::seconds(30)));
    }

    std::string portColumn(const std::string& ip, int ifIndex, const char* column)
    {
        auto row = db->queryOne("select * from mv_swid_tbl where sww_ip=:ip and sww_port_id=:id",
                                {{":ip", ip}, {":id", std::to_string(ifIndex)}});
        return row ? row->text(column) : "(no port row)";
    }

    // The set tool as a slow switch makes it: each set starts after a pause,
    // while the agent answers the polls at once.
    void slowSetTool(double seconds)
    {
        std::filesystem::remove(sandbox.file("oidpoke"));
        {
            std::ofstream tool(sandbox.file("oidpoke"));
            tool << "#!/bin/sh\nsleep " << seconds << "\nexec '" << testutils::binaryFolder() << "/oidpoke' \"$@\"\n";
        }
        std::filesystem::permissions(sandbox.file("oidpoke"), std::filesystem::perms::owner_all |
                                                                    std::filesystem::perms::group_read |
                                                                    std::filesystem::perms::group_exec);
    }

    // Waits (boundedly) until a set for the port is on its way: its shut
    // record is written just before the tool starts.
    bool setOnItsWay(const std::string& ip, const std::string& portId)
    {
        for (int i = 0; i < 200; ++i) {
            if (db->queryOne("select 1 from mv_swshut_tbl where sws_ip=:ip and sws_port_id=:portid and "
                             "sws_state='SENT'",
                             {{":ip", ip}, {":portid", portId}}))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    std::vector<std::string> shutRecords(const std::string& ip)
    {
        std::vector<std::string> found;
        for (const auto& row : db->query("select * from mv_swshut_tbl where sws_ip=:ip order by sws_port_id, "
                                         "sws_devmac",
                                         {{":ip", ip}}))
            found.push_back(row.text("sws_port_id") + " " + row.text("sws_devmac") + " " + row.text("sws_state"));
        return found;
    }

    std::vector<std::string> logLinesWith(const std::string& text)
    {
        std::vector<std::string> found;
        for (const auto& line : log.lines())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
};

// Four ports whose interface indexes differ from their bridge port numbers:
// bridge port 3 is interface 13, so an exception list "13" or a set on
// interface 3 shows a swap of the two numbers.
SimState macSwitch(const std::vector<std::pair<std::string, int>>& fdb)
{
    SimState state;
    for (int bridgePort = 1; bridgePort <= 4; ++bridgePort) {
        state.interfaces.push_back({10 + bridgePort, "ge" + std::to_string(bridgePort), 1000000000, 1, 1, 0, 0});
        state.bridgePorts.push_back({bridgePort, 10 + bridgePort});
    }
    for (const auto& [mac, bridgePort] : fdb)
        state.fdb.push_back({mac, bridgePort});
    return state;
}

const std::string kMac = "02:00:00:00:00:03";

// ---------------------------------------------------------------- unlisted MAC

struct MacCase {
    const char* name;
    Policy policy;
    bool allowed;
    bool shut;
    bool mail;
};

void PrintTo(const MacCase& c, std::ostream* out) { *out << c.name; }

class MacEnforcementTest : public EnforcementTest, public ::testing::WithParamInterface<MacCase> {};

TEST_P(MacEnforcementTest, FirstSeenMacAgainstThePolicy)
{
    const MacCase& c = GetParam();
    SmtpPeer peer(SmtpPeer::Mode::NoAuth);
    SimSwitch sim(kMacIp, macSwitch({{kMac, 3}}), "public", kWriteCommunity);
    addSwitch(kMacIp, c.policy);
    setMail("127.0.0.1", std::to_string(peer.port()), false);
    if (c.allowed)
        allow(kMacIp, kMac);

    tickAt("2026/03/10 10:00:00");
    auto sets = setsOf(sim, c.shut ? 1 : 0);
    if (c.shut) {
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].oid, ifAdminOid(13));
        EXPECT_EQ(sets[0].type, "integer");
        EXPECT_EQ(sets[0].value, "2");
        EXPECT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});
        EXPECT_EQ(logLinesWith("interface 13, bridge port 3: shut (ifAdminStatus 2 taken by the switch): MAC address " + kMac +
                               " is not on the allowed list")
                      .size(),
                  1u);
    } else {
        EXPECT_TRUE(sets.empty());
        EXPECT_TRUE(blocked(kMacIp).empty());
        EXPECT_TRUE(logLinesWith("shut").empty());
    }
    EXPECT_EQ(peer.messages().size(), c.mail ? 1u : 0u);

    // The next tick: a shut port reads down and has left the forwarding
    // table; a MAC address still bound is checked again.
    tickAt("2026/03/10 10:01:00");
    std::size_t mails = 0;
    if (c.shut) {
        EXPECT_EQ(portColumn(kMacIp, 13, "sww_port_status"), "DOWN");
        EXPECT_EQ(setsOf(sim, 1).size(), 1u);
        mails = c.mail ? 1 : 0;
    } else {
        EXPECT_EQ(portColumn(kMacIp, 13, "sww_port_status"), "UP");
        mails = c.mail ? 2 : 0;
    }
    auto messages = peer.messages();
    ASSERT_EQ(messages.size(), mails);
    for (const auto& message : messages) {
        EXPECT_EQ(field(message, "header Subject"), "Tarnwick MAC位址上線通知");
        EXPECT_NE(field(message, "body").find("MAC 位址 " + kMac + "在 SWITCH IP " + kMacIp + "(edge-1) 的第 3 PORT上線"),
                  std::string::npos)
            << field(message, "body");
    }
    EXPECT_EQ(logLinesWith("interface 13, bridge port 3: alert mail sent").size(), mails);
    EXPECT_TRUE(logLinesWith("run ended").empty());
}

Policy macPolicy(bool isport, bool ismail, const char* exportText = "")
{
    Policy p;
    p.isport = isport;
    p.ismail = ismail;
    p.exportText = exportText;
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MacEnforcementTest,
    ::testing::Values(MacCase{"shut_only", macPolicy(true, false), false, true, false},
                      MacCase{"mail_only_every_tick", macPolicy(false, true), false, false, true},
                      MacCase{"shut_and_mail", macPolicy(true, true), false, true, true},
                      MacCase{"allowed_mac_nothing", macPolicy(true, true), true, false, false},
                      MacCase{"exception_1_3_leaves_3_alone", macPolicy(true, true, "1, 3"), false, false, false},
                      MacCase{"exception_13_does_not_cover_3", macPolicy(true, true, "13"), false, true, true},
                      MacCase{"policies_off_nothing", macPolicy(false, false), false, false, false}),
    [](const ::testing::TestParamInfo<MacCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- traffic threshold

// Bridge ports 1, 2, 5 and 15 on interfaces 101, 102, 105 and 115.
const std::vector<std::pair<int, int>> kTrafficPorts{{1, 101}, {2, 102}, {5, 105}, {15, 115}};

SimState trafficSwitch(const std::map<int, std::pair<std::uint64_t, std::uint64_t>>& octets)
{
    SimState state;
    for (const auto& [bridgePort, ifIndex] : kTrafficPorts) {
        auto found = octets.find(ifIndex);
        std::uint64_t in = found == octets.end() ? 0 : found->second.first;
        std::uint64_t out = found == octets.end() ? 0 : found->second.second;
        state.interfaces.push_back({ifIndex, "ge" + std::to_string(bridgePort), 1000000000, 1, 1, in, out});
        state.bridgePorts.push_back({bridgePort, ifIndex});
    }
    return state;
}

struct TrafficCase {
    const char* name;
    Policy policy;
    std::map<int, std::pair<std::uint64_t, std::uint64_t>> rates;  // interface -> (RX, TX) bytes per second
    std::vector<std::string> shut;                                 // interfaces
    std::vector<std::string> mailed;                               // the event lines
};

void PrintTo(const TrafficCase& c, std::ostream* out) { *out << c.name; }

class TrafficEnforcementTest : public EnforcementTest, public ::testing::WithParamInterface<TrafficCase> {};

TEST_P(TrafficEnforcementTest, RatesAgainstThresholds)
{
    const TrafficCase& c = GetParam();
    SmtpPeer peer(SmtpPeer::Mode::NoAuth);
    SimSwitch sim(kTrafficIp, trafficSwitch({}), "public", kWriteCommunity);
    addSwitch(kTrafficIp, c.policy);
    setMail("127.0.0.1", std::to_string(peer.port()), false);

    // First reading: every rate 0, nothing over.
    tickAt("2026/03/10 10:00:00");
    // 100 s later the counters have grown by 100 times each rate.
    std::map<int, std::pair<std::uint64_t, std::uint64_t>> octets;
    for (const auto& [ifIndex, rate] : c.rates)
        octets[ifIndex] = {rate.first * 100, rate.second * 100};
    sim.setState(trafficSwitch(octets));
    tickAt("2026/03/10 10:01:40");

    for (const auto& [ifIndex, rate] : c.rates) {
        ASSERT_EQ(portColumn(kTrafficIp, ifIndex, "sww_port_rxc"), std::to_string(rate.first));
        ASSERT_EQ(portColumn(kTrafficIp, ifIndex, "sww_port_txc"), std::to_string(rate.second));
    }
    auto sets = setsOf(sim, c.shut.size());
    std::vector<std::string> setOids, expectedOids;
    for (const auto& set : sets) {
        EXPECT_EQ(set.type, "integer");
        EXPECT_EQ(set.value, "2");
        setOids.push_back(set.oid);
    }
    for (const auto& ifIndex : c.shut)
        expectedOids.push_back(ifAdminOid(std::stoi(ifIndex)));
    std::sort(setOids.begin(), setOids.end());
    std::sort(expectedOids.begin(), expectedOids.end());
    EXPECT_EQ(setOids, expectedOids);
    EXPECT_EQ(blocked(kTrafficIp), c.shut);

    std::vector<std::string> lines;
    for (const auto& message : peer.messages()) {
        EXPECT_EQ(field(message, "header Subject"), "Tarnwick switch 流量通知");
        std::string body = field(message, "body");
        auto br = body.find("<br>\r\n");
        ASSERT_NE(br, std::string::npos) << body;
        lines.push_back(body.substr(br + 6, body.size() - br - 8));
    }
    EXPECT_EQ(lines, c.mailed);
    EXPECT_EQ(logLinesWith(": shut (ifAdminStatus 2 taken by the switch): rates RX ").size(), c.shut.size());
    EXPECT_TRUE(logLinesWith("run ended").empty());
}

Policy trafficPolicy(bool isfport, bool isfmail, int rx, int tx, const char* exportText = "")
{
    Policy p;
    p.isfport = isfport;
    p.isfmail = isfmail;
    p.rx = rx;
    p.tx = tx;
    p.exportText = exportText;
    return p;
}

std::string overLine(const char* bridgePort, const char* rx, const char* tx)
{
    return std::string("SWITCH IP ") + kTrafficIp + "(edge-1) 的第 " + bridgePort + " PORT, 流量超出允許設定值 RX:" + rx +
           " Byte/s  TX:" + tx + " Byte/s";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrafficEnforcementTest,
    ::testing::Values(
        TrafficCase{"zero_thresholds_any_traffic",
                    trafficPolicy(true, false, 0, 0),
                    {{101, {1, 0}}, {102, {0, 0}}, {105, {0, 5}}, {115, {0, 0}}},
                    {"101", "105"},
                    {}},
        TrafficCase{"equal_is_not_over_one_above_is",
                    trafficPolicy(true, false, 1000, 1000),
                    {{101, {0, 1000}}, {102, {0, 1001}}, {105, {1001, 0}}, {115, {1000, 1000}}},
                    {"102", "105"},
                    {}},
        TrafficCase{"exception_2_5_leaves_5_handles_15",
                    trafficPolicy(true, false, 0, 0, "2,5"),
                    {{101, {10, 10}}, {102, {10, 10}}, {105, {10, 10}}, {115, {10, 10}}},
                    {"101", "115"},
                    {}},
        TrafficCase{"mail_only_one_per_port_over",
                    trafficPolicy(false, true, 0, 0),
                    {{101, {10, 0}}, {102, {0, 0}}, {105, {0, 20}}, {115, {0, 0}}},
                    {},
                    {overLine("1", "10", "0"), overLine("5", "0", "20")}},
        TrafficCase{"shut_and_mail_in_port_order",
                    trafficPolicy(true, true, 500, 100000),
                    {{101, {501, 7}}, {102, {500, 0}}, {105, {0, 0}}, {115, {900, 3}}},
                    {"101", "115"},
                    {overLine("1", "501", "7"), overLine("15", "900", "3")}},
        TrafficCase{"both_flags_off", trafficPolicy(false, false, 0, 0), {{101, {10, 10}}, {115, {10, 10}}}, {}, {}}),
    [](const ::testing::TestParamInfo<TrafficCase>& info) { return std::string(info.param.name); });

TEST_F(EnforcementTest, RateBeyondThirtyTwoBitsIsOverTheLargestThreshold)
{
    SmtpPeer peer(SmtpPeer::Mode::NoAuth);
    SimSwitch sim(kTrafficIp, trafficSwitch({}), "public", kWriteCommunity);
    addSwitch(kTrafficIp, trafficPolicy(true, true, 2147483647, 2147483647));
    setMail("127.0.0.1", std::to_string(peer.port()), false);
    // 3000000000 octets in one second: a rate beyond the signed 32-bit
    // range, whose low 32 bits read as a negative number.
    tickAt("2026/03/10 10:00:00");
    sim.setState(trafficSwitch({{101, {3000000000u, 0}}}));
    tickAt("2026/03/10 10:00:01");
    EXPECT_EQ(portColumn(kTrafficIp, 101, "sww_port_rxc"), "3000000000");
    EXPECT_EQ(blocked(kTrafficIp), std::vector<std::string>{"101"});
    auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(field(messages[0], "body").find(overLine("1", "3000000000", "0")), std::string::npos);
}

TEST_F(EnforcementTest, MailErrorStopsNoShutOfTheTrafficRun)
{
    // Login off against a server that requires one: every port over its
    // threshold is shut in the tick, and each refused mail is logged.
    SmtpPeer peer(SmtpPeer::Mode::Auth);
    SimSwitch sim(kTrafficIp, trafficSwitch({}), "public", kWriteCommunity);
    addSwitch(kTrafficIp, trafficPolicy(true, true, 0, 0));
    setMail("127.0.0.1", std::to_string(peer.port()), false);
    tickAt("2026/03/10 10:00:00");
    sim.setState(trafficSwitch({{101, {100, 0}}, {105, {100, 0}}}));
    tickAt("2026/03/10 10:01:40");

    EXPECT_EQ(blocked(kTrafficIp), (std::vector<std::string>{"101", "105"}));
    auto sets = setsOf(sim, 2);
    ASSERT_EQ(sets.size(), 2u);
    for (const char* where : {"interface 101, bridge port 1", "interface 105, bridge port 5"})
        EXPECT_EQ(logLinesWith(std::string("mvtarnwick: switch ") + kTrafficIp + ": " + where +
                               ": alert mail failed: MAIL FROM refused: 530")
                      .size(),
                  1u)
            << where;
    EXPECT_TRUE(logLinesWith("run ended").empty());
    EXPECT_TRUE(peer.messages().empty());
}

// ---------------------------------------------------------------- the mail itself

TEST_F(EnforcementTest, AlertMailArrivesAsWritten)
{
    SmtpPeer peer(SmtpPeer::Mode::Auth);
    SimSwitch sim(kMacIp, macSwitch({{kMac, 3}}), "public", kWriteCommunity);
    Policy policy = macPolicy(false, true);
    policy.name = "<b>x</b>";
    addSwitch(kMacIp, policy);
    setMail("127.0.0.1", std::to_string(peer.port()), true, "ops@example.test, \"Net, Admin\" <net@example.test>");

    tickAt("2026/03/10 09:05:59");
    auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 1u);
    auto& m = messages[0];
    EXPECT_EQ(m["rcpt"], (std::vector<std::string>{"ops@example.test", "net@example.test"}));
    EXPECT_EQ(field(m, "mail_from"), "tarnwick@example.test");
    EXPECT_EQ(field(m, "authenticated"), "1");
    EXPECT_EQ(field(m, "header Subject"), "Tarnwick MAC位址上線通知");
    EXPECT_EQ(field(m, "raw_subject").rfind("=?UTF-8?B?", 0), 0u) << field(m, "raw_subject");
    EXPECT_EQ(field(m, "header From"), "tarnwick@example.test");
    EXPECT_EQ(field(m, "header Reply-To"), "tarnwick@example.test");
    EXPECT_EQ(field(m, "header To"), "ops@example.test, \"Net, Admin\" <net@example.test>");
    EXPECT_EQ(field(m, "header X-Priority"), "2");
    EXPECT_EQ(field(m, "header MIME-Version"), "1.0");
    EXPECT_NE(field(m, "header Date").find("10 Mar 2026 09:05:59"), std::string::npos) << field(m, "header Date");
    EXPECT_EQ(field(m, "content_type"), "text/html");
    EXPECT_EQ(field(m, "charset"), "utf-8");
    EXPECT_EQ(field(m, "body"), "時間:2026/03/10 09:05<br>\r\nMAC 位址 " + kMac + "在 SWITCH IP " + kMacIp +
                                    "(&lt;b&gt;x&lt;/b&gt;) 的第 3 PORT上線\r\n");
}

TEST_F(EnforcementTest, ServerRefusingTheMailEndsTheRunAndTheTickGoesOn)
{
    // Login off against a server that requires one: both bindings try, both
    // are refused after their ports were shut; presence and log still follow.
    SmtpPeer peer(SmtpPeer::Mode::Auth);
    SimSwitch sim(kMacIp, macSwitch({{kMac, 3}, {"02:00:00:00:00:04", 4}}), "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, true));
    setMail("127.0.0.1", std::to_string(peer.port()), false);

    tickAt("2026/03/10 10:00:00");
    EXPECT_TRUE(peer.messages().empty());
    EXPECT_EQ(mail.attempts, 2);
    auto failures = logLinesWith("alert mail failed: MAIL FROM refused: 530");
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_EQ(blocked(kMacIp), (std::vector<std::string>{"13", "14"}));
    EXPECT_EQ(setsOf(sim, 2).size(), 2u);
    EXPECT_EQ(db->query("select * from sww_tmpmac_tbl").size(), 2u);
    EXPECT_EQ(db->query("select * from mv_maclog_tbl where swt_status='UP'").size(), 2u);
}

TEST_F(EnforcementTest, UnreachableServerIsTriedOncePerTick)
{
    const SimState unlisted = macSwitch({{"02:00:00:00:00:01", 1}, {kMac, 3}, {"02:00:00:00:00:04", 4}});
    SimSwitch sim(kMacIp, unlisted, "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, true));
    setMail("127.0.0.1", std::to_string(closedPort()), false);

    tickAt("2026/03/10 10:00:00");
    EXPECT_EQ(mail.attempts, 1);
    EXPECT_EQ(logLinesWith("cannot connect to the mail server 127.0.0.1").size(), 1u);
    EXPECT_EQ(logLinesWith("alert mail skipped").size(), 1u);
    // The skip ends no run: every port is still shut.
    EXPECT_EQ(blocked(kMacIp), (std::vector<std::string>{"11", "13", "14"}));
    EXPECT_EQ(setsOf(sim, 3).size(), 3u);

    // The ports come up again with the same addresses (re-enabled at the
    // switch, so those devices are let in): the next tick tries the mail again.
    sim.setState(unlisted);
    tickAt("2026/03/10 10:01:00");
    EXPECT_EQ(mail.attempts, 2);
    EXPECT_EQ(logLinesWith("alert mail skipped").size(), 2u);
    EXPECT_EQ(setsOf(sim, 3).size(), 3u);
}

TEST_F(EnforcementTest, SilentServerCannotHoldTheTick)
{
    SilentListener silent;
    SimSwitch sim(kMacIp, macSwitch({{kMac, 3}, {"02:00:00:00:00:04", 4}}), "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(false, true));
    setMail("127.0.0.1", std::to_string(silent.port()), false);

    auto start = Steady::now();
    tickAt("2026/03/10 10:00:00");
    double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    EXPECT_LT(seconds, 20.0);
    EXPECT_EQ(mail.attempts, 1);
    EXPECT_EQ(logLinesWith("no greeting from the mail server").size(), 1u);
    EXPECT_EQ(logLinesWith("alert mail skipped").size(), 1u);
    EXPECT_EQ(db->query("select * from sww_tmpmac_tbl").size(), 2u);
}

TEST_F(EnforcementTest, MailSettingsThatSendNothing)
{
    SmtpPeer peer(SmtpPeer::Mode::NoAuth);
    SimSwitch sim(kMacIp, macSwitch({{kMac, 3}}), "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(false, true));
    const std::string port = std::to_string(peer.port());
    struct Case {
        const char* name;
        std::string server, port, recipients;
        const char* logged;  // nullptr: nothing is logged
    } cases[] = {
        {"empty server", "", port, "ops@example.test", nullptr},
        {"port not a number", "127.0.0.1", port + "x", "ops@example.test", "is not a decimal port number"},
        {"line break in the server", "127.0.0.1\r\nHELO x", port, "ops@example.test", "holds a line break"},
        {"line break in a recipient", "127.0.0.1", port, "ops@example.test\r\nRCPT TO:<evil@example.test>",
         "holds a line break"},
    };
    const char* times[] = {"2026/03/10 10:00:00", "2026/03/10 10:01:00", "2026/03/10 10:02:00",
                           "2026/03/10 10:03:00"};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setMail(c.server, c.port, false, c.recipients);
        std::size_t before = log.lines().size();
        tickAt(times[n++]);
        auto lines = log.lines();
        std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        if (c.logged) {
            ASSERT_EQ(added.size(), 1u);
            EXPECT_NE(added[0].find(c.logged), std::string::npos) << added[0];
        } else {
            EXPECT_TRUE(added.empty());
        }
    }
    EXPECT_EQ(mail.attempts, 0);
    EXPECT_EQ(peer.wire(), "");
}

// ---------------------------------------------------------------- which ports

// A VLAN interface and a link-aggregation bundle (no bridge port number) beside
// the four switch ports: with every rate over a zero threshold and a MAC
// address the policy rejects behind every bridge port, only the switch ports
// are shut, flagged or mailed; the others get one journal line, once.
TEST_F(EnforcementTest, InterfacesWithoutABridgePortAreNeverTouched)
{
    SmtpPeer peer(SmtpPeer::Mode::NoAuth);
    auto state = [](std::uint64_t octets) {
        SimState s = trafficSwitch({{101, {octets, octets}}, {102, {octets, octets}}});
        s.interfaces.push_back({900, "Vlan1", 1000000000, 1, 1, octets, octets});
        s.interfaces.push_back({950, "Port-channel1", 2000000000, 1, 1, octets, octets});
        return s;
    };
    SimSwitch sim(kTrafficIp, state(0), "public", kWriteCommunity);
    addSwitch(kTrafficIp, trafficPolicy(true, true, 0, 0));
    setMail("127.0.0.1", std::to_string(peer.port()), false);

    tickAt("2026/03/10 10:00:00");
    sim.setState(state(1000));
    tickAt("2026/03/10 10:01:40");
    EXPECT_EQ(portColumn(kTrafficIp, 900, "sww_port_rxc"), "10");
    EXPECT_EQ(portColumn(kTrafficIp, 950, "sww_port_rxc"), "10");
    EXPECT_EQ(blocked(kTrafficIp), (std::vector<std::string>{"101", "102"}));
    std::vector<std::string> setOids;
    for (const auto& set : setsOf(sim, 2))
        setOids.push_back(set.oid);
    std::sort(setOids.begin(), setOids.end());
    EXPECT_EQ(setOids, (std::vector<std::string>{ifAdminOid(101), ifAdminOid(102)}));
    EXPECT_EQ(peer.messages().size(), 2u);
    for (const auto& message : peer.messages())
        EXPECT_EQ(field(message, "body").find("的第  PORT"), std::string::npos) << field(message, "body");

    // Up again and over again: the switch ports are shut again, the others
    // still not, and their journal line does not come again.
    sim.setState(state(2000));
    tickAt("2026/03/10 10:03:20");
    for (const char* id : {"900", "950"})
        EXPECT_EQ(logLinesWith(std::string("interface ") + id + ", bridge port : passed over: no bridge port number")
                      .size(),
                  1u)
            << id;
    for (const auto& set : setsOf(sim, 4))
        EXPECT_TRUE(set.oid == ifAdminOid(101) || set.oid == ifAdminOid(102)) << set.oid;
    EXPECT_EQ(peer.messages().size(), 4u);
}

// The switch renumbers its interfaces: bridge port 3 moves from interface 13
// An address saved with blanks around it by an older release: the switch is
// polled, its rows carry the address without them, and its policy is read
// and enforced, the shut going to the switch itself.
TEST_F(EnforcementTest, AddressSavedWithBlanksIsPolledAndEnforced)
{
    SimSwitch sim(kMacIp, macSwitch({{kMac, 3}}), "public", kWriteCommunity);
    addSwitch(std::string(" \t") + kMacIp + "  ", macPolicy(true, false));
    tickAt("2026/03/10 10:00:00");
    EXPECT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});
    auto sets = setsOf(sim, 1);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].oid, ifAdminOid(13));
    for (const char* table : {"mv_swid_tbl where sww_ip", "mv_swip_tbl where swi_ip",
                              "mv_listmac_tbl where list_switchip", "mv_maclog_tbl where swt_ip"})
        EXPECT_TRUE(db->query(std::string("select * from ") + table + "<>:ip", {{":ip", std::string(kMacIp)}})
                        .empty())
            << table;
    EXPECT_FALSE(db->query("select * from mv_maclog_tbl").empty());
    EXPECT_TRUE(logLinesWith("failed").empty()) << logLinesWith("failed").front();
}

// to interface 23, and 13 leaves the bridge port table (it stays in the
// interface table). The MAC address behind bridge port 3 shuts interface 23.
TEST_F(EnforcementTest, RenumberedBridgePortShutsTheInterfaceTheSwitchMapsNow)
{
    SimState before = macSwitch({});
    SimSwitch sim(kMacIp, before, "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));
    tickAt("2026/03/10 10:00:00");
    EXPECT_EQ(portColumn(kMacIp, 13, "sww_port_int"), "3");

    SimState after = macSwitch({{kMac, 3}});
    after.interfaces.push_back({23, "ge3-new", 1000000000, 1, 1, 0, 0});
    for (auto& [bridgePort, ifIndex] : after.bridgePorts)
        if (bridgePort == 3)
            ifIndex = 23;
    sim.setState(after);
    tickAt("2026/03/10 10:01:00");

    EXPECT_EQ(portColumn(kMacIp, 13, "sww_port_int"), "");
    EXPECT_EQ(portColumn(kMacIp, 23, "sww_port_int"), "3");
    EXPECT_EQ(blocked(kMacIp), std::vector<std::string>{"23"});
    auto sets = setsOf(sim, 1);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].oid, ifAdminOid(23));
    EXPECT_EQ(logLinesWith("interface 13 is no longer in the bridge port table: its bridge port number 3 cleared")
                  .size(),
              1u);
}

// The switch renumbers its interfaces (every index moves by ten, the
// descriptions stay) while the port the service shut stays down: the shut
// follows the interface of the same description, which is flagged and is
// re-enabled as any other; the old row keeps its values, unflagged. No new
// set: the switch holds the port down.
TEST_F(EnforcementTest, RenumberedPortKeepsItsShut)
{
    SimSwitch sim(kMacIp, macSwitch({{kMac, 3}}), "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));
    tickAt("2026/03/10 10:00:00");
    ASSERT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});

    auto renumbered = [](int adminOfGe3) {
        SimState state = macSwitch({{kMac, 3}});
        for (auto& f : state.interfaces) {
            f.index += 10;
            if (f.descr == "ge3")
                f.admin = adminOfGe3;
        }
        for (auto& [bridgePort, ifIndex] : state.bridgePorts)
            ifIndex += 10;
        return state;
    };
    sim.setState(renumbered(2));
    tickAt("2026/03/10 10:01:00");
    tickAt("2026/03/10 10:02:00");
    EXPECT_EQ(blocked(kMacIp), std::vector<std::string>{"23"});
    EXPECT_EQ(portColumn(kMacIp, 13, "sww_port_name"), "ge3");
    EXPECT_EQ(portColumn(kMacIp, 13, "sww_port_int"), "");
    EXPECT_EQ(logLinesWith("interface 13 (\"ge3\") is no longer listed by the switch: the service's shut of it "
                           "follows interface 23, of the same description; interface 13 is no longer flagged blocked")
                  .size(),
              1u);
    EXPECT_EQ(setsOf(sim, 1).size(), 1u);

    // Re-enabled on the switch: the device it was shut for is let in.
    sim.setState(renumbered(1));
    tickAt("2026/03/10 10:03:00");
    tickAt("2026/03/10 10:04:00");
    EXPECT_TRUE(blocked(kMacIp).empty());
    EXPECT_EQ(setsOf(sim, 1).size(), 1u);
    EXPECT_EQ(logLinesWith("interface 23, bridge port 3: left up: re-enabled after it was shut for MAC address " +
                           kMac)
                  .size(),
              1u);
}

// Switch A (polled first) learns switch B's bridge address behind its bridge
// port 4: neither policy shuts that port, from the very first tick on, while
// the other ports are handled as ever. One journal line per tick.
struct UplinkCase {
    const char* name;
    Policy policy;
    bool traffic;  // the uplink's rate goes over the threshold
};

void PrintTo(const UplinkCase& c, std::ostream* out) { *out << c.name; }

class UplinkTest : public EnforcementTest, public ::testing::WithParamInterface<UplinkCase> {};

TEST_P(UplinkTest, PortLeadingToAnotherSwitchIsNeverShut)
{
    const UplinkCase& c = GetParam();
    const std::string bridgeOfB = "02:00:00:00:BB:01";
    auto stateOfA = [&](std::uint64_t octets) {
        SimState s = macSwitch({{kMac, 3}, {bridgeOfB, 4}, {"02:00:00:00:BB:07", 4}});
        for (auto& f : s.interfaces)
            f.inOctets = f.index == 14 || f.index == 13 ? octets : 0;
        s.bridgeAddress = "02:00:00:00:AA:01";
        return s;
    };
    SimState stateOfB = macSwitch({});
    stateOfB.bridgeAddress = bridgeOfB;
    SimSwitch a(kMacIp, stateOfA(0), "public", kWriteCommunity);
    SimSwitch b(kOtherIp, stateOfB, "public", kWriteCommunity);
    addSwitch(kMacIp, c.policy);
    addSwitch(kOtherIp, macPolicy(false, false));

    tickAt("2026/03/10 10:00:00");
    // The switch holds port 3 down, its address gone from behind it.
    SimState later = stateOfA(c.traffic ? 100000 : 0);
    for (auto& f : later.interfaces)
        if (f.index == 13)
            f.admin = f.oper = 2;
    std::erase_if(later.fdb, [](const testutils::SimFdbEntry& e) { return e.bridgePort == 3; });
    a.setState(later);
    tickAt("2026/03/10 10:01:40");

    // Port 3 is shut at the first tick; port 4 never.
    auto sets = setsOf(a, 1);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].oid, ifAdminOid(13));
    EXPECT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});
    EXPECT_EQ(portColumn(kMacIp, 14, "sww_port_status"), "UP");
    auto passed = logLinesWith("interface 14, bridge port 4: left up: uplink to the registered switch " +
                               std::string(kOtherIp));
    EXPECT_EQ(passed.size(), 2u);  // one a tick
    EXPECT_TRUE(b.sets().empty());
}

Policy uplinkPolicy(bool isport, bool isfport)
{
    Policy p;
    p.isport = isport;
    p.isfport = isfport;
    p.rx = 100;
    p.tx = 100;
    return p;
}

INSTANTIATE_TEST_SUITE_P(Cases, UplinkTest,
                         ::testing::Values(UplinkCase{"unlisted_mac", uplinkPolicy(true, false), false},
                                           UplinkCase{"unlisted_mac_and_traffic", uplinkPolicy(true, true), true}),
                         [](const ::testing::TestParamInfo<UplinkCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- what the switch did

// The blocked flag records the switch's answer: a set the agent refuses, or
// never answers, leaves the port unflagged with a journal line, and is tried
// again at the next tick while the MAC address is still there.
struct SetFaultCase {
    const char* name;
    std::string setAnswer;        // what the agent answers every set
    std::string writeCommunity;   // the one registered for the switch
    const char* failure;          // in the journal line
};

void PrintTo(const SetFaultCase& c, std::ostream* out) { *out << c.name; }

class SetFaultTest : public EnforcementTest, public ::testing::WithParamInterface<SetFaultCase> {};

TEST_P(SetFaultTest, FailedShutIsNotFlaggedAndIsTriedAgain)
{
    const SetFaultCase& c = GetParam();
    SimState state = macSwitch({{kMac, 3}});
    state.setAnswer = c.setAnswer;
    SimSwitch sim(kMacIp, state, "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));
    store::Credentials credentials(sandbox.keyPath());
    db->exec("update mv_switchip_tbl set switch_snmpset=:set",
             {{":set", credentials.protect(c.writeCommunity)}});

    tickAt("2026/03/10 10:00:00");
    EXPECT_TRUE(blocked(kMacIp).empty());
    auto failed = logLinesWith("interface 13, bridge port 3: shut failed: oidpoke exited with status");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find(c.failure), std::string::npos) << failed[0];
    EXPECT_NE(failed[0].find("tried again at the next tick"), std::string::npos) << failed[0];
    EXPECT_EQ(failed[0].find(c.writeCommunity), std::string::npos) << failed[0];
    EXPECT_TRUE(logLinesWith("taken by the switch").empty());

    // The agent takes sets again: the next tick's retry shuts and flags the port.
    state.setAnswer.clear();
    sim.setState(state);
    db->exec("update mv_switchip_tbl set switch_snmpset=:set", {{":set", credentials.protect(kWriteCommunity)}});
    tickAt("2026/03/10 10:01:00");
    EXPECT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});
    EXPECT_EQ(setsOf(sim, 1).size(), 1u);
    EXPECT_EQ(logLinesWith("interface 13, bridge port 3: shut (ifAdminStatus 2 taken by the switch)").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetFaultTest,
    ::testing::Values(SetFaultCase{"agent_refuses", "not-writable", kWriteCommunity, "the switch refused the set"},
                      SetFaultCase{"agent_never_answers", "", "not-the-write-community", "no answer from the switch"}),
    [](const ::testing::TestParamInfo<SetFaultCase>& info) { return std::string(info.param.name); });

// Fourteen unlisted addresses on fourteen ports of an agent that takes half a
// second over each set: sent all at once, most of them would outlast the set
// tool's time-out and be sent again. One after another, each is sent once and
// taken, and the tick does not wait for them.
TEST_F(EnforcementTest, SetsToOneSwitchRunOneAfterAnother)
{
    constexpr int kPorts = 14;
    SimState state;
    for (int port = 1; port <= kPorts; ++port) {
        state.interfaces.push_back({port, "ge" + std::to_string(port), 1000000000, 1, 1, 0, 0});
        state.bridgePorts.push_back({port, port});
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:00:00:00:01:%02X", port);
        state.fdb.push_back({mac, port});
    }
    state.setDelay = 0.5;
    SimSwitch sim(kMacIp, state, "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));

    clock.set(at("2026/03/10 10:00:00"));
    auto start = Steady::now();
    module->Timer1Timer();
    double tickSeconds = std::chrono::duration<double>(Steady::now() - start).count();
    module->waitForSets();
    double allSeconds = std::chrono::duration<double>(Steady::now() - start).count();
    EXPECT_LT(tickSeconds, allSeconds - 2.0);

    auto sets = setsOf(sim, kPorts);
    EXPECT_EQ(sets.size(), static_cast<std::size_t>(kPorts));
    std::set<std::string> oids;
    for (const auto& set : sets)
        oids.insert(set.oid);
    EXPECT_EQ(oids.size(), static_cast<std::size_t>(kPorts));
    EXPECT_EQ(blocked(kMacIp).size(), static_cast<std::size_t>(kPorts));
    EXPECT_EQ(logLinesWith("taken by the switch").size(), static_cast<std::size_t>(kPorts));
    EXPECT_TRUE(logLinesWith("shut failed").empty());
}

// The administrator re-enables a shut port from the console (the flag cleared,
// ifAdminStatus 1) and the device talks again: its address is not the reason
// for another shut; a new unlisted address on that port is.
TEST_F(EnforcementTest, PortReenabledFromTheConsoleIsNotShutAgainForTheSameAddress)
{
    SimSwitch sim(kMacIp, macSwitch({{kMac, 3}}), "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));
    tickAt("2026/03/10 10:00:00");
    ASSERT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});

    db->exec("update mv_swid_tbl set sww_port_isblock='N'");
    sim.setState(macSwitch({{kMac, 3}}));
    tickAt("2026/03/10 10:01:00");
    tickAt("2026/03/10 10:02:00");
    EXPECT_EQ(setsOf(sim, 1).size(), 1u);
    EXPECT_TRUE(blocked(kMacIp).empty());
    EXPECT_EQ(portColumn(kMacIp, 13, "sww_port_status"), "UP");
    EXPECT_EQ(logLinesWith("interface 13, bridge port 3: left up: re-enabled after it was shut for MAC address " +
                           kMac)
                  .size(),
              1u);

    sim.setState(macSwitch({{kMac, 3}, {"02:00:00:00:00:99", 3}}));
    tickAt("2026/03/10 10:03:00");
    EXPECT_EQ(setsOf(sim, 2).size(), 2u);
    EXPECT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});
}

// ---------------------------------------------------------------- this poll's figures

// A port's rates are over at one tick; at the next the counter walk no longer
// lists it: the rates stored last tick are not acted on again.
TEST_F(EnforcementTest, RatesNotReadInThisTickAreNotActedOn)
{
    SmtpPeer peer(SmtpPeer::Mode::NoAuth);
    SimSwitch sim(kTrafficIp, trafficSwitch({}), "public", kWriteCommunity);
    addSwitch(kTrafficIp, trafficPolicy(false, true, 0, 0));
    setMail("127.0.0.1", std::to_string(peer.port()), false);
    tickAt("2026/03/10 10:00:00");
    SimState over = trafficSwitch({{101, {1000, 0}}, {102, {1000, 0}}});
    sim.setState(over);
    tickAt("2026/03/10 10:01:40");
    ASSERT_EQ(peer.messages().size(), 2u);

    for (auto& f : over.interfaces)
        if (f.index == 102)
            f.counters = false;
    sim.setState(over);
    tickAt("2026/03/10 10:03:20");
    EXPECT_EQ(portColumn(kTrafficIp, 102, "sww_port_rxc"), "10");  // kept, not renewed
    // Port 101's counter stood still (rate 0); 102's rate is last tick's.
    EXPECT_EQ(peer.messages().size(), 2u);
}

// A stored counter that is not a number: no earlier reading for that port,
// one journal line, and the switch's later stages run as ever.
TEST_F(EnforcementTest, StoredCounterThatIsNotANumberCostsOneReading)
{
    SimSwitch sim(kMacIp, macSwitch({}), "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));
    tickAt("2026/03/10 10:00:00");
    db->exec("update mv_swid_tbl set sww_port_rxd='12x' where sww_port_id='12'");
    db->exec("update mv_swid_tbl set sww_port_txd='' where sww_port_id='11'");
    SimState state = macSwitch({{kMac, 3}});
    for (auto& f : state.interfaces)
        f.inOctets = f.outOctets = 6000;
    sim.setState(state);
    tickAt("2026/03/10 10:01:00");

    EXPECT_EQ(portColumn(kMacIp, 12, "sww_port_rxd"), "6000");
    EXPECT_EQ(portColumn(kMacIp, 12, "sww_port_rxc"), "0");
    EXPECT_EQ(portColumn(kMacIp, 11, "sww_port_txc"), "0");
    EXPECT_EQ(portColumn(kMacIp, 13, "sww_port_rxc"), "100");
    EXPECT_EQ(logLinesWith("receive counters: stored counter \"12x\" of port 12 is not a number; taken as no "
                           "earlier reading")
                  .size(),
              1u);
    EXPECT_EQ(logLinesWith("transmit counters: stored counter \"\" of port 11 is not a number").size(), 1u);
    // The MAC stage ran: the address was bound and its port shut.
    EXPECT_EQ(db->query("select * from mv_swip_tbl").size(), 1u);
    EXPECT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});

    tickAt("2026/03/10 10:02:00");
    EXPECT_EQ(logLinesWith("is not a number").size(), 2u);
}

// Thresholds no rate can be compared with switch the traffic policy off for
// the switch, with one journal line a tick; the largest valid one is kept.
struct ThresholdCase {
    const char* name;
    const char* rx;  // SQL literals, stored as SQLite keeps them
    const char* tx;
    bool off;
};

void PrintTo(const ThresholdCase& c, std::ostream* out) { *out << c.name; }

class ThresholdPolicyTest : public EnforcementTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdPolicyTest, ThresholdOutOfRangeSwitchesTheTrafficPolicyOff)
{
    const ThresholdCase& c = GetParam();
    SmtpPeer peer(SmtpPeer::Mode::NoAuth);
    SimSwitch sim(kTrafficIp, trafficSwitch({}), "public", kWriteCommunity);
    addSwitch(kTrafficIp, trafficPolicy(true, true, 0, 0));
    setMail("127.0.0.1", std::to_string(peer.port()), false);
    db->exec(std::string("update mv_switchip_tbl set switch_rx=") + c.rx + ", switch_tx=" + c.tx);

    tickAt("2026/03/10 10:00:00");
    sim.setState(trafficSwitch({{101, {100, 100}}}));
    tickAt("2026/03/10 10:01:40");

    EXPECT_TRUE(setsOf(sim, 0).empty());
    EXPECT_TRUE(blocked(kTrafficIp).empty());
    EXPECT_TRUE(peer.messages().empty());
    EXPECT_EQ(logLinesWith("traffic-threshold worker: traffic policy off in this tick").size(), c.off ? 2u : 0u);
    EXPECT_TRUE(logLinesWith("run ended").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThresholdPolicyTest,
    ::testing::Values(ThresholdCase{"rx_1e20", "99999999999999999999", "1000000", true},
                      ThresholdCase{"tx_2_to_the_63", "1000000", "9223372036854775808", true},
                      ThresholdCase{"negative", "-1", "1000000", true},
                      ThresholdCase{"negative_decimal", "-0.5", "1000000", true},
                      ThresholdCase{"not_a_number", "'lots'", "1000000", true},
                      ThresholdCase{"missing", "NULL", "1000000", true},
                      ThresholdCase{"largest_whole_number", "9223372036854775807", "9223372036854775807", false}),
    [](const ::testing::TestParamInfo<ThresholdCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- what the switch holds

int adminOf(const SimSwitch& sim, int ifIndex)
{
    for (const auto& f : sim.state().interfaces)
        if (f.index == ifIndex)
            return f.admin;
    return 0;
}

// The switch as it is after holding interface ifIndex down (or up) by itself:
// its forwarding entries behind the port go with it, unless kept.
SimState withAdmin(SimState state, int ifIndex, int admin, bool keepEntries = false)
{
    for (auto& f : state.interfaces)
        if (f.index == ifIndex)
            f.admin = f.oper = admin;
    if (admin == 2 && !keepEntries)
        std::erase_if(state.fdb, [&](const testutils::SimFdbEntry& e) { return e.bridgePort + 10 == ifIndex; });
    return state;
}

// The blocked flag follows what the switch reports at each port poll
// (ifAdminStatus) and the service's record of its own shuts, whatever
// happened to the flag write, the set's answer or the process in between.
enum class Between {
    FlagWriteFailed,        // the flag write fails (the database is busy), the switch took the set
    SetFailedSwitchApplied, // the set is reported failed, and the switch applies it afterwards
    RestartBeforeFlag,      // a stop between the set's answer and the flag write, then a start
    ReenabledAtTheSwitch,   // someone takes the port up at the switch; the device is still there
    StillListedWhileDown,   // the switch keeps the device's entry while the port is down
    ShutByHand,             // the administrator shut a port with an unlisted device by hand
};

struct FlagCase {
    const char* name;
    Between between;
    std::vector<std::string> blockedAfter;  // interfaces flagged after the later ticks
    std::size_t sets;                       // sets the switch took in all
    const char* journal;                    // a line of the ticks, exactly once ("": no shut, no flag)
};

void PrintTo(const FlagCase& c, std::ostream* out) { *out << c.name; }

class FlagFollowsTheSwitchTest : public EnforcementTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagFollowsTheSwitchTest, FlagIsWhatTheSwitchHoldsForTheServicesOwnShuts)
{
    const FlagCase& c = GetParam();
    SimState state = macSwitch({{kMac, 3}});
    if (c.between == Between::SetFailedSwitchApplied)
        state.setAnswer = "commit-failed";
    if (c.between == Between::ShutByHand)
        state = withAdmin(state, 13, 2, true);
    SimSwitch sim(kMacIp, state, "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));
    if (c.between == Between::FlagWriteFailed)
        db->execScript("CREATE TRIGGER busy_flag BEFORE UPDATE OF sww_port_isblock ON mv_swid_tbl "
                       "WHEN NEW.sww_port_isblock = 'Y' BEGIN SELECT RAISE(ABORT, 'database is locked'); END;");

    tickAt("2026/03/10 10:00:00");
    switch (c.between) {
    case Between::FlagWriteFailed:
        ASSERT_EQ(adminOf(sim, 13), 2);
        ASSERT_TRUE(blocked(kMacIp).empty());
        EXPECT_EQ(logLinesWith("but the blocked flag could not be set: database is locked").size(), 1u);
        db->execScript("DROP TRIGGER busy_flag;");
        break;
    case Between::SetFailedSwitchApplied:
        ASSERT_EQ(logLinesWith("interface 13, bridge port 3: shut failed").size(), 1u);
        state.setAnswer.clear();
        sim.setState(withAdmin(state, 13, 2));
        break;
    case Between::RestartBeforeFlag:
        ASSERT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});
        // The switch took the set; the stop came before the flag was written.
        db->exec("update mv_swid_tbl set sww_port_isblock='N'");
        db->exec("update mv_swshut_tbl set sws_state='SENT'");
        restart();
        break;
    case Between::ReenabledAtTheSwitch:
        ASSERT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});
        sim.setState(macSwitch({{kMac, 3}}));
        break;
    case Between::StillListedWhileDown:
        ASSERT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});
        sim.setState(withAdmin(macSwitch({{kMac, 3}}), 13, 2, true));
        break;
    case Between::ShutByHand:
        break;
    }
    tickAt("2026/03/10 10:01:00");
    tickAt("2026/03/10 10:02:00");

    EXPECT_EQ(blocked(kMacIp), c.blockedAfter);
    EXPECT_EQ(setsOf(sim, c.sets).size(), c.sets);
    if (*c.journal) {
        EXPECT_EQ(logLinesWith(c.journal).size(), 1u) << c.journal;
    } else {
        EXPECT_TRUE(logLinesWith("flagged blocked").empty());
        EXPECT_TRUE(logLinesWith("shut (").empty());
    }
    EXPECT_EQ(adminOf(sim, 13), c.between == Between::ReenabledAtTheSwitch ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlagFollowsTheSwitchTest,
    ::testing::Values(
        FlagCase{"flag_write_failed", Between::FlagWriteFailed, {"13"}, 1,
                 "interface 13, bridge port 3: flagged blocked: the switch holds it down (ifAdminStatus 2)"},
        FlagCase{"set_failed_switch_applied_it", Between::SetFailedSwitchApplied, {"13"}, 0,
                 "interface 13, bridge port 3: flagged blocked: the switch holds it down (ifAdminStatus 2)"},
        FlagCase{"restart_before_the_flag", Between::RestartBeforeFlag, {"13"}, 1,
                 "interface 13, bridge port 3: flagged blocked: the switch holds it down (ifAdminStatus 2)"},
        FlagCase{"reenabled_at_the_switch", Between::ReenabledAtTheSwitch, {}, 1,
                 "interface 13, bridge port 3: blocked flag cleared: the switch reports the port up (ifAdminStatus "
                 "1), re-enabled elsewhere"},
        FlagCase{"still_listed_while_down_no_new_set", Between::StillListedWhileDown, {"13"}, 1,
                 "interface 13, bridge port 3: shut (ifAdminStatus 2 taken by the switch)"},
        FlagCase{"shut_by_hand_never_flagged", Between::ShutByHand, {}, 0, ""}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

// A device let back in: the re-enable covers its stay, across a restart; once
// a poll no longer finds it behind the port, its return is a new arrival.
TEST_F(EnforcementTest, DeviceLetBackInIsJudgedAgainWhenItReturns)
{
    SimSwitch sim(kMacIp, macSwitch({{kMac, 3}}), "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));
    tickAt("2026/03/10 10:00:00");
    ASSERT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});

    // "解除封鎖": the port up on the switch, then the flag cleared.
    sim.setState(macSwitch({{kMac, 3}}));
    db->exec("update mv_swid_tbl set sww_port_isblock='N'");
    tickAt("2026/03/10 10:01:00");
    restart();
    tickAt("2026/03/10 10:02:00");
    EXPECT_EQ(setsOf(sim, 1).size(), 1u);
    EXPECT_TRUE(blocked(kMacIp).empty());
    EXPECT_EQ(logLinesWith("interface 13, bridge port 3: left up: re-enabled after it was shut for MAC address " +
                           kMac + "; not shut again for it while it stays behind this port")
                  .size(),
              2u);  // once in each process

    sim.setState(macSwitch({}));
    tickAt("2026/03/10 10:03:00");
    sim.setState(macSwitch({{kMac, 3}}));
    tickAt("2026/03/10 10:04:00");
    auto sets = setsOf(sim, 2);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1].oid, ifAdminOid(13));
    EXPECT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});
}

// A real switch forgets a port's devices while the port is down and learns
// them again only when they talk: the re-enable's stay begins when the device
// is found behind the port, not at the first poll after the re-enable. It
// ends when the device has left that port: back on it, it is judged again.
TEST_F(EnforcementTest, ReenableLastsUntilTheDeviceHasComeBackAndLeft)
{
    SimSwitch sim(kMacIp, macSwitch({{kMac, 3}}), "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));
    tickAt("2026/03/10 10:00:00");
    ASSERT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});

    // "解除封鎖": the port up, not a device learned behind it yet.
    sim.setState(macSwitch({}));
    db->exec("update mv_swid_tbl set sww_port_isblock='N'");
    tickAt("2026/03/10 10:01:00");
    sim.setState(macSwitch({{kMac, 3}}));
    tickAt("2026/03/10 10:02:00");
    tickAt("2026/03/10 10:03:00");
    EXPECT_EQ(setsOf(sim, 1).size(), 1u);
    EXPECT_TRUE(blocked(kMacIp).empty());
    EXPECT_EQ(logLinesWith("interface 13, bridge port 3: left up: re-enabled after it was shut for MAC address " +
                           kMac)
                  .size(),
              1u);

    // It moves to bridge port 4: a new arrival there, and its stay behind
    // bridge port 3 is over.
    sim.setState(macSwitch({{kMac, 4}}));
    tickAt("2026/03/10 10:04:00");
    auto sets = setsOf(sim, 2);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1].oid, ifAdminOid(14));
    // Back behind bridge port 3 (4 held down): judged again there.
    SimState back = macSwitch({{kMac, 3}});
    back.interfaces[3].admin = 2;
    sim.setState(back);
    tickAt("2026/03/10 10:05:00");
    sets = setsOf(sim, 3);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[2].oid, ifAdminOid(13));
    EXPECT_EQ(blocked(kMacIp), (std::vector<std::string>{"13", "14"}));
}

// A device that does not come back behind its re-enabled port within a day
// has gone: when it returns after that, it is judged as any new arrival.
struct LateReturnCase {
    const char* name;
    const char* returnsAt;
    bool shutAgain;
};

void PrintTo(const LateReturnCase& c, std::ostream* out) { *out << c.name; }

class LateReturnTest : public EnforcementTest, public ::testing::WithParamInterface<LateReturnCase> {};

TEST_P(LateReturnTest, StayThatNeverBeganEndsAfterADay)
{
    const LateReturnCase& c = GetParam();
    SimSwitch sim(kMacIp, macSwitch({{kMac, 3}}), "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));
    tickAt("2026/03/10 10:00:00");
    ASSERT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});
    sim.setState(macSwitch({}));
    db->exec("update mv_swid_tbl set sww_port_isblock='N'");
    tickAt("2026/03/10 10:01:00");
    tickAt("2026/03/10 18:00:00");

    sim.setState(macSwitch({{kMac, 3}}));
    tickAt(c.returnsAt);
    EXPECT_EQ(setsOf(sim, c.shutAgain ? 2 : 1).size(), c.shutAgain ? 2u : 1u);
    EXPECT_EQ(blocked(kMacIp), c.shutAgain ? std::vector<std::string>{"13"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateReturnTest,
    ::testing::Values(LateReturnCase{"back_within_the_day", "2026/03/11 09:59:00", false},
                      LateReturnCase{"back_after_a_day", "2026/03/11 10:02:00", true}),
    [](const ::testing::TestParamInfo<LateReturnCase>& info) { return std::string(info.param.name); });

// A queued set runs on its cause as the registry and the policy stand when
// it is sent: three unlisted devices on an agent that takes a second over
// each set; while the first set runs, the cause of the others goes.
struct StaleCase {
    const char* name;
    const char* change;  // SQL run once the tick has queued the sets
    const char* reason;  // in the journal line of each set not sent
};

void PrintTo(const StaleCase& c, std::ostream* out) { *out << c.name; }

class QueuedSetTest : public EnforcementTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(QueuedSetTest, QueuedSetWhoseCauseWentIsNotSent)
{
    const StaleCase& c = GetParam();
    SimState state = macSwitch({{"02:00:00:00:00:01", 1}, {"02:00:00:00:00:02", 2}, {"02:00:00:00:00:04", 4}});
    state.setDelay = 1.0;
    SimSwitch sim(kMacIp, state, "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));

    clock.set(at("2026/03/10 10:00:00"));
    module->Timer1Timer();
    db->execScript(c.change);
    module->waitForSets();

    auto sets = setsOf(sim, 1);
    auto notSent = logLinesWith(c.reason);
    for (const auto& line : notSent)
        EXPECT_NE(line.find(": shut not sent: "), std::string::npos) << line;
    EXPECT_LE(sets.size(), 1u);
    std::string journal;
    for (const auto& line : log.lines())
        journal += line + "\n";
    EXPECT_EQ(sets.size() + notSent.size(), 3u) << journal;
    for (const auto& set : sets)
        EXPECT_EQ(set.oid, ifAdminOid(11));
    EXPECT_EQ(blocked(kMacIp).size(), sets.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueuedSetTest,
    ::testing::Values(
        StaleCase{"policy_off", "update mv_switchip_tbl set switch_isport='N';",
                  "the unlisted-MAC policy no longer shuts ports"},
        StaleCase{"switch_removed", "delete from mv_switchip_tbl;", "no switch is registered at this address any more"},
        StaleCase{"switch_renumbered", "update mv_switchip_tbl set switch_ip='127.4.20.99';",
                  "no switch is registered at this address any more"},
        StaleCase{"exception_ports_now", "update mv_switchip_tbl set switch_export='1,2,4';",
                  "is an exception port now"},
        StaleCase{"devices_allowed_now", "update mv_listmac_tbl set list_isjoin='Y';",
                  "the MAC address is on the allowed list now"}),
    [](const ::testing::TestParamInfo<StaleCase>& info) { return std::string(info.param.name); });

// A second unlisted device found behind the port while its shut is on its
// way is covered by that shut: one set, no "shut not sent", and both devices
// recorded, so that a re-enable lets both in.
TEST_F(EnforcementTest, DeviceFoundWhileItsPortsShutRunsIsCoveredByIt)
{
    const std::string second = "02:00:00:00:00:09";
    // Long enough for the next poll to find the second device while the set
    // is on its way, on a loaded machine too.
    slowSetTool(4.0);
    SimSwitch sim(kMacIp, macSwitch({{kMac, 3}}), "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));
    clock.set(at("2026/03/10 10:00:00"));
    module->Timer1Timer();
    ASSERT_TRUE(setOnItsWay(kMacIp, "13"));
    sim.setState(macSwitch({{kMac, 3}, {second, 3}}));
    tickAt("2026/03/10 10:01:00");
    EXPECT_EQ(setsOf(sim, 1).size(), 1u);
    EXPECT_TRUE(logLinesWith("shut not sent").empty()) << logLinesWith("shut not sent").front();
    EXPECT_EQ(shutRecords(kMacIp), (std::vector<std::string>{"13 " + kMac + " SHUT", "13 " + second + " SHUT"}));

    // The switch forgets both while the port is down; "解除封鎖"; both talk again.
    SimState down = macSwitch({});
    down.interfaces[2].admin = 2;
    sim.setState(down);
    tickAt("2026/03/10 10:02:00");
    sim.setState(macSwitch({}));
    db->exec("update mv_swid_tbl set sww_port_isblock='N'");
    tickAt("2026/03/10 10:03:00");
    sim.setState(macSwitch({{kMac, 3}, {second, 3}}));
    tickAt("2026/03/10 10:04:00");
    EXPECT_EQ(setsOf(sim, 1).size(), 1u);
    EXPECT_TRUE(blocked(kMacIp).empty());
}

// The administrator raises the threshold, or makes it unreadable, while a
// traffic shut waits behind another set: the threshold as it stands when the
// set is sent decides.
struct RaisedThresholdCase {
    const char* name;
    const char* change;
    const char* reason;
};

void PrintTo(const RaisedThresholdCase& c, std::ostream* out) { *out << c.name; }

class QueuedTrafficSetTest : public EnforcementTest, public ::testing::WithParamInterface<RaisedThresholdCase> {};

TEST_P(QueuedTrafficSetTest, ThresholdAsItStandsWhenTheSetIsSentDecides)
{
    const RaisedThresholdCase& c = GetParam();
    slowSetTool(1.5);
    SimSwitch sim(kTrafficIp, trafficSwitch({}), "public", kWriteCommunity);
    addSwitch(kTrafficIp, trafficPolicy(true, false, 5, 5));
    tickAt("2026/03/10 10:00:00");
    // 10 and 20 Byte/s over thresholds of 5: two shuts, one after the other.
    sim.setState(trafficSwitch({{101, {1000, 0}}, {102, {2000, 0}}}));
    clock.set(at("2026/03/10 10:01:40"));
    module->Timer1Timer();
    ASSERT_TRUE(setOnItsWay(kTrafficIp, "101"));
    db->execScript(c.change);
    module->waitForSets();

    auto sets = setsOf(sim, 1);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].oid, ifAdminOid(101));
    auto notSent = logLinesWith(c.reason);
    ASSERT_EQ(notSent.size(), 1u);
    EXPECT_NE(notSent[0].find("interface 102, bridge port 2: shut not sent: "), std::string::npos) << notSent[0];
    EXPECT_EQ(blocked(kTrafficIp), std::vector<std::string>{"101"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueuedTrafficSetTest,
    ::testing::Values(
        RaisedThresholdCase{"raised", "update mv_switchip_tbl set switch_rx=50, switch_tx=50;",
                            "the rates are no longer over the thresholds, RX 50 / TX 50 Byte/s now"},
        RaisedThresholdCase{"unreadable", "update mv_switchip_tbl set switch_rx='abc';",
                            "are not both whole numbers now, which turns the traffic policy off"}),
    [](const ::testing::TestParamInfo<RaisedThresholdCase>& info) { return std::string(info.param.name); });

// "解除封鎖" lands during a poll, just after the switch was asked for its
// ports' administrative states (the port still down then): the poll leaves
// the cleared flag alone, and the next one finds the port up and lets the
// device in, with no journal line about the flag.
TEST_F(EnforcementTest, ReenableDuringThePollIsNotUndone)
{
    auto client = std::make_unique<HookedClient>(snmp::makeNetSnmpClient());
    HookedClient* hooked = client.get();
    restart(std::move(client));
    SimSwitch sim(kMacIp, macSwitch({{kMac, 3}}), "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));
    tickAt("2026/03/10 10:00:00");
    ASSERT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});

    std::atomic<bool> armed{true};
    hooked->afterWalk = [&](const std::string&, const std::string& baseOid) {
        if (baseOid != "1.3.6.1.2.1.2.2.1.7" || !armed.exchange(false))
            return;
        sim.setState(macSwitch({{kMac, 3}}));
        db->exec("update mv_swid_tbl set sww_port_isblock='N'");
    };
    tickAt("2026/03/10 10:01:00");
    ASSERT_FALSE(armed.load());
    EXPECT_TRUE(blocked(kMacIp).empty());
    tickAt("2026/03/10 10:02:00");
    EXPECT_TRUE(blocked(kMacIp).empty());
    EXPECT_EQ(setsOf(sim, 1).size(), 1u);
    EXPECT_TRUE(logLinesWith("flagged blocked").empty()) << logLinesWith("flagged blocked").front();
    EXPECT_TRUE(logLinesWith("blocked flag cleared").empty()) << logLinesWith("blocked flag cleared").front();
    EXPECT_EQ(logLinesWith("left up: re-enabled after it was shut for MAC address " + kMac).size(), 1u);
}

// ---------------------------------------------------------------- uplinks from the database

// Switch A (first) and B (second) whose bridge address A learns behind its
// bridge port 4, with an unlisted device of A on port 3.
struct Neighbours {
    static constexpr const char* kBridgeOfB = "02:00:00:00:BB:01";
    static SimState stateOfA()
    {
        SimState s = macSwitch({{kMac, 3}, {kBridgeOfB, 4}});
        s.bridgeAddress = "02:00:00:00:AA:01";
        return s;
    }
    static SimState stateOfB()
    {
        SimState s = macSwitch({});
        s.bridgeAddress = kBridgeOfB;
        return s;
    }
};

// B falls silent and the service restarts: the guard holds from the first
// poll on (B's address is kept), and B is asked nothing outside its turn.
TEST_F(EnforcementTest, UplinkToASilentNeighbourStaysUpAcrossARestart)
{
    constexpr const char* kRelayIp = "127.4.20.5";
    SimSwitch a(kMacIp, Neighbours::stateOfA(), "public", kWriteCommunity);
    SimSwitch b(kOtherIp, Neighbours::stateOfB(), "public", kWriteCommunity);
    testutils::UdpRelay relay(kRelayIp, kOtherIp);
    addSwitch(kMacIp, macPolicy(true, false));
    addSwitch(kRelayIp, macPolicy(false, false));
    tickAt("2026/03/10 10:00:00");
    ASSERT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});

    // A quicker time-out keeps B's silent turn short.
    snmp::SnmpClientOptions quick;
    quick.timeoutMs = 300;
    restart(snmp::makeNetSnmpClient(quick));
    relay.dropAllAnswers(true);
    std::vector<std::string> bridgeAddressAsked;
    relay.onRequest([&](const std::string& packet) {
        // dot1dBaseBridgeAddress.0 as BER: 1.3.6.1.2.1.17.1.1.0
        static const std::string oid("\x06\x09\x2b\x06\x01\x02\x01\x11\x01\x01\x00", 11);
        if (packet.find(oid) != std::string::npos)
            bridgeAddressAsked.push_back(packet);
    });
    tickAt("2026/03/10 10:01:00");

    auto sets = setsOf(a, 1);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].oid, ifAdminOid(13));
    EXPECT_EQ(adminOf(a, 14), 1);
    EXPECT_EQ(logLinesWith("interface 14, bridge port 4: left up: uplink to the registered switch " +
                           std::string(kRelayIp))
                  .size(),
              2u);
    EXPECT_TRUE(bridgeAddressAsked.empty());
    EXPECT_EQ(logLinesWith(std::string("switch ") + kRelayIp + ": port table").size(), 1u);
}

// The guard follows the registry as it stands at this poll: a neighbour
// removed from it guards nothing any more.
TEST_F(EnforcementTest, GuardFollowsTheRegistry)
{
    SimSwitch a(kMacIp, Neighbours::stateOfA(), "public", kWriteCommunity);
    SimSwitch b(kOtherIp, Neighbours::stateOfB(), "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));
    addSwitch(kOtherIp, macPolicy(false, false));
    tickAt("2026/03/10 10:00:00");
    ASSERT_EQ(blocked(kMacIp), std::vector<std::string>{"13"});
    ASSERT_EQ(adminOf(a, 14), 1);

    db->exec("delete from mv_switchip_tbl where switch_ip=:ip", {{":ip", std::string(kOtherIp)}});
    tickAt("2026/03/10 10:01:00");
    EXPECT_EQ(blocked(kMacIp), (std::vector<std::string>{"13", "14"}));
    EXPECT_EQ(adminOf(a, 14), 2);
}

// A port that becomes an uplink while its shut waits behind other sets is
// left up: in its first poll A has B's bridge address behind bridge port 4
// (interface 14) as an unlisted device; B is registered as the sets wait,
// and the next poll learns the uplink before that set is sent.
TEST_F(EnforcementTest, PortThatBecameAnUplinkWhileItsSetWaitedIsLeftUp)
{
    // Two sets before the third leave the next poll five seconds, on a loaded machine too.
    slowSetTool(2.5);
    SimState stateOfA = macSwitch({{"02:00:00:00:00:01", 1}, {"02:00:00:00:00:02", 2}, {Neighbours::kBridgeOfB, 4}});
    SimSwitch a(kMacIp, stateOfA, "public", kWriteCommunity);
    SimSwitch b(kOtherIp, Neighbours::stateOfB(), "public", kWriteCommunity);
    addSwitch(kMacIp, macPolicy(true, false));
    clock.set(at("2026/03/10 10:00:00"));
    module->Timer1Timer();
    ASSERT_TRUE(setOnItsWay(kMacIp, "11"));
    addSwitch(kOtherIp, macPolicy(false, false));
    tickAt("2026/03/10 10:01:00");

    auto sets = setsOf(a, 2);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].oid, ifAdminOid(11));
    EXPECT_EQ(sets[1].oid, ifAdminOid(12));
    EXPECT_EQ(adminOf(a, 14), 1);
    EXPECT_EQ(logLinesWith("interface 14, bridge port 4: shut not sent: it is the uplink to the registered switch " +
                           std::string(kOtherIp) + " now")
                  .size(),
              1u);
}

// ---------------------------------------------------------------- the set queue

// The stop ends the queue for good: a set that a worker still running at the
// stop queues after the drop is dropped too, not sent.
TEST(SetQueueTest, StopEndsTheQueueForGood)
{
    CapturingLog log;
    SetQueue queue(log);
    std::atomic<int> ran{0}, dropped{0};
    queue.dropQueued();
    queue.submit("127.4.20.1", [&] { ++ran; }, [&] { ++dropped; });
    queue.waitIdle();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(dropped.load(), 1);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "mvtarnwick: switch 127.4.20.1: port shut not sent: the service is stopping");
}

// A lane whose thread cannot start drops its sets with a journal line and is
// not left stuck: the next set to that switch runs.
TEST(SetQueueTest, ThreadThatCannotStartLeavesNoQueueStuck)
{
    CapturingLog log;
    int starts = 0;
    SetQueue queue(log, [&](std::function<void()> body) {
        if (++starts == 1)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    });
    std::atomic<int> ran{0}, dropped{0};
    queue.submit("127.4.20.1", [&] { ++ran; }, [&] { ++dropped; });
    queue.waitIdle();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(dropped.load(), 1);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("mvtarnwick: switch 127.4.20.1: 1 queued port shuts not sent: their thread could not "
                            "be started ("),
              std::string::npos)
        << lines[0];

    queue.submit("127.4.20.1", [&] { ++ran; }, [&] { ++dropped; });
    queue.waitIdle();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(dropped.load(), 1);
}

}  // namespace
}  // namespace tarnwick::service::testing
