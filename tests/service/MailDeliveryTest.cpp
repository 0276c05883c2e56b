// Alert mail off the poll's path: the tick against a simulated switch whose
// four new MAC addresses are each shut and reported, with the mails going
// through the outbox and the service's SMTP client to a real SMTP server in
// each of its misbehaviours. Delays and time-outs are short and settable.

#include "AlertMail.h"
#include "MailOutage.h"
#include "ModuleTest.h"
#include "SmtpPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace tarnwick::service::testing {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;
using mail::testing::closedPort;
using mail::testing::field;
using mail::testing::SilentListener;
using mail::testing::SmtpPeer;
using testutils::SimState;
using testutils::SimSwitch;

constexpr const char* kIp = "127.4.21.1";
constexpr const char* kWriteCommunity = "w-Private9";
constexpr int kMacs = 4;

std::string macOf(int n) { return "02:00:00:00:00:0" + std::to_string(n); }

// Bridge port n on interface 10 + n, MAC address n behind it.
SimState fourNewMacs()
{
    SimState state;
    for (int n = 1; n <= kMacs; ++n) {
        state.interfaces.push_back({10 + n, "ge" + std::to_string(n), 1000000000, 1, 1, 0, 0});
        state.bridgePorts.push_back({n, 10 + n});
        state.fdb.push_back({macOf(n), n});
    }
    return state;
}

std::string eventLineOf(int n)
{
    return mail::macAlert(macOf(n), kIp, "edge-9", std::to_string(n)).eventLine;
}

class MailDeliveryTest : public ModuleTest<> {
protected:
    MailDeliveryTest() : ModuleTest(quickClient()) {}

    void SetUp() override
    {
        ModuleTest::SetUp();
        store::Credentials credentials(sandbox.keyPath());
        db->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_name, switch_snmpset, "
                 "switch_isport, switch_ismail, switch_export, switch_isfport, switch_isfmail, switch_rx, switch_tx, "
                 "switch_queryip) values (:ip, :login, 'edge-9', :set, 'Y', 'Y', '', 'N', 'N', 0, 0, 'N')",
                 {{":ip", std::string(kIp)},
                  {":login", credentials.protect("public")},
                  {":set", credentials.protect(kWriteCommunity)}});
    }

    void setMail(int port, const std::string& mailer = "tarnwick@example.test",
                 const std::string& recipients = "ops@example.test")
    {
        db->exec("update mv_mailset_tbl set mail_server='127.0.0.1', mail_port=:port, mail_isauth='N', "
                 "mail_account='', mail_pass='', mail_mailer=:mailer, mail_recever=:recever",
                 {{":port", std::to_string(port)}, {":mailer", mailer}, {":recever", recipients}});
    }

    // The tick; true when its mails were still on their way as it ended.
    bool tickLeavingMailPending()
    {
        module->Timer1Timer();
        bool pending = !outbox.waitIdle(0ms);
        // The shuts the tick queued run beside it, one after another.
        module->waitForSets();
        return pending;
    }

    std::size_t logLinesWith(const std::string& text)
    {
        std::size_t n = 0;
        for (const auto& line : log.lines())
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    // The event lines of the received mails, in the order they arrived.
    static std::vector<std::string> eventLines(const SmtpPeer& peer)
    {
        std::vector<std::string> lines;
        for (const auto& message : peer.messages()) {
            std::string body = field(message, "body");
            auto br = body.find("<br>\r\n");
            lines.push_back(br == std::string::npos ? body : body.substr(br + 6, body.size() - br - 8));
        }
        return lines;
    }

    static mail::SmtpOptions quickClient()
    {
        mail::SmtpOptions options;
        options.connectTimeout = 1000ms;
        options.replyTimeout = 4000ms;
        return options;
    }
};

struct Misbehaviour {
    const char* name;
    std::optional<SmtpPeer::Mode> mode;  // none: a listener that never greets
    SmtpPeer::Faults faults;
    bool slow;                            // the server keeps the sender waiting for seconds
    std::vector<int> delivered;           // the MAC addresses whose mails arrive, in this order
    int connections;                      // sessions the sender opened
    const char* failure;                  // each failed mail's journal line holds this
    int failures;
    int skipped;                          // "alert mail skipped" lines
};

void PrintTo(const Misbehaviour& m, std::ostream* out) { *out << m.name; }

class MisbehavingServerTest : public MailDeliveryTest, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(MisbehavingServerTest, EveryShutInTheTickAndEachMailAtMostOnceInOrder)
{
    const Misbehaviour& c = GetParam();
    std::optional<SmtpPeer> peer;
    std::optional<SilentListener> silent;
    if (c.mode)
        peer.emplace(*c.mode, c.faults);
    else
        silent.emplace();
    SimSwitch sim(kIp, fourNewMacs(), "public", kWriteCommunity);
    setMail(peer ? peer->port() : silent->port());

    bool pending = tickLeavingMailPending();
    // Every shut and flag is done once the sets the tick queued have run,
    // whatever the server does.
    EXPECT_EQ(blocked(kIp), (std::vector<std::string>{"11", "12", "13", "14"}));
    EXPECT_EQ(setsOf(sim, kMacs).size(), std::size_t{kMacs});
    EXPECT_EQ(db->query("select * from mv_maclog_tbl where swt_status='UP'").size(), std::size_t{kMacs});
    if (c.slow) {
        // The tick did not wait for the server.
        EXPECT_TRUE(pending);
        EXPECT_EQ(logLinesWith("alert mail"), 0u);
    }

    ASSERT_TRUE(outbox.waitIdle(30s));
    std::vector<std::string> expected;
    for (int n : c.delivered)
        expected.push_back(eventLineOf(n));
    if (peer) {
        EXPECT_EQ(eventLines(*peer), expected);
        EXPECT_EQ(peer->count("connection"), c.connections);
    }
    EXPECT_EQ(logLinesWith(": alert mail sent through 127.0.0.1:"), c.delivered.size());
    EXPECT_EQ(logLinesWith(std::string(": alert mail failed: ")), std::size_t(c.failures));
    if (c.failures > 0) {
        EXPECT_EQ(logLinesWith(c.failure), std::size_t(c.failures));
    }
    EXPECT_EQ(logLinesWith("alert mail skipped"), std::size_t(c.skipped));
    EXPECT_EQ(logLinesWith("run ended"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, MisbehavingServerTest,
    ::testing::Values(
        Misbehaviour{"well_behaved_one_session", SmtpPeer::Mode::NoAuth, {}, false, {1, 2, 3, 4}, 1, "", 0, 0},
        Misbehaviour{"refusing_the_session", SmtpPeer::Mode::Refuse, {}, false, {}, 1,
                     "the mail server refused the session: 554", 1, 1},
        Misbehaviour{"never_greeting", std::nullopt, {}, true, {}, 0, "no greeting from the mail server", 1, 1},
        Misbehaviour{"greeting_late", SmtpPeer::Mode::NoAuth, {2.5, 0}, true, {1, 2, 3, 4}, 1, "", 0, 0},
        Misbehaviour{"stalling_after_the_greeting", SmtpPeer::Mode::Stall, {}, true, {}, 1,
                     "no answer within 4000 ms", 1, 1},
        Misbehaviour{"hanging_up_mid_message", SmtpPeer::Mode::NoAuth, {0, 2}, false, {1, 3, 4}, 2,
                     ": alert mail failed: ", 1, 0}),
    [](const ::testing::TestParamInfo<Misbehaviour>& info) { return std::string(info.param.name); });

TEST_F(MailDeliveryTest, SettingsThatMakeNoMailStopNoShut)
{
    // A recipient that would add parameters to RCPT TO, and a port that is no number.
    struct Case {
        const char* name;
        std::string port, recipients;
        const char* logged;
    } cases[] = {
        {"recipient with parameters", "25", "admin@example.org> NOTIFY=SUCCESS ORCPT=rfc822;evil@example.org",
         "is not a mail address (angle brackets that do not enclose the address at its end)"},
        {"port not a number", "25x", "ops@example.test", "is not a decimal port number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimSwitch sim(kIp, fourNewMacs(), "public", kWriteCommunity);
        // The same addresses behind ports whose flags are cleared would read
        // as ports re-enabled from the console: each case on a fresh service,
        // without the shut records of the case before.
        restart();
        db->exec("delete from mv_swid_tbl");
        db->exec("delete from mv_swshut_tbl");
        db->exec("update mv_mailset_tbl set mail_server='127.0.0.1', mail_port=:port, mail_isauth='N', "
                 "mail_mailer='tarnwick@example.test', mail_recever=:recever",
                 {{":port", c.port}, {":recever", c.recipients}});
        std::size_t before = logLinesWith(c.logged);
        module->Timer1Timer();
        module->waitForSets();
        ASSERT_TRUE(outbox.waitIdle(10s));
        EXPECT_EQ(blocked(kIp), (std::vector<std::string>{"11", "12", "13", "14"}));
        EXPECT_EQ(setsOf(sim, kMacs).size(), std::size_t{kMacs});
        EXPECT_EQ(logLinesWith(c.logged) - before, std::size_t{kMacs});
    }
    EXPECT_EQ(logLinesWith("alert mail sent"), 0u);
}

// The traffic-threshold worker handles all ports of a switch in one run: a
// mail that fails, or cannot even be made, must not end that run.
TEST_F(MailDeliveryTest, TrafficRunShutsEveryPortOverItsThresholdWhateverBecomesOfTheMail)
{
    db->exec("update mv_switchip_tbl set switch_isport='N', switch_ismail='N', switch_isfport='Y', "
             "switch_isfmail='Y', switch_rx=1000, switch_tx=1000");
    auto trafficState = [](std::uint64_t octets) {
        SimState state;
        for (int n = 1; n <= kMacs; ++n) {
            state.interfaces.push_back({10 + n, "ge" + std::to_string(n), 1000000000, 1, 1, octets, 0});
            state.bridgePorts.push_back({n, 10 + n});
        }
        return state;
    };
    struct Case {
        const char* name;
        std::string port, recipients;
        const char* logged;
    } cases[] = {
        {"mail server down", std::to_string(closedPort()), "ops@example.test", "cannot connect to the mail server"},
        {"recipient not an address", "25", "ops@example.test>, <x", "is not a mail address"},
        {"port not a number", "smtp", "ops@example.test", "is not a decimal port number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimSwitch sim(kIp, trafficState(0), "public", kWriteCommunity);
        db->exec("delete from mv_swid_tbl");
        db->exec("update mv_mailset_tbl set mail_server='127.0.0.1', mail_port=:port, mail_isauth='N', "
                 "mail_mailer='tarnwick@example.test', mail_recever=:recever",
                 {{":port", c.port}, {":recever", c.recipients}});
        auto moment = store::parseLocalDateTime("2026/03/10 10:00:00");
        clock.set(*moment);
        module->Timer1Timer();
        // 100 s later every port has received 100 times 2000 bytes.
        sim.setState(trafficState(200000));
        clock.advance(100s);
        std::size_t before = logLinesWith(c.logged);
        module->Timer1Timer();
        module->waitForSets();
        ASSERT_TRUE(outbox.waitIdle(10s));
        EXPECT_EQ(blocked(kIp), (std::vector<std::string>{"11", "12", "13", "14"}));
        EXPECT_EQ(setsOf(sim, kMacs).size(), std::size_t{kMacs});
        // One failed mail per port over its threshold, or for a server that
        // cannot be reached, one failure and one line for the skipped rest.
        EXPECT_GE(logLinesWith(c.logged) - before, 1u);
        EXPECT_EQ(logLinesWith("run ended"), 0u);
    }
}

TEST_F(MailDeliveryTest, DisplayNamesTravelAsEncodedWordsAndAddressesAsTyped)
{
    SmtpPeer peer(SmtpPeer::Mode::NoAuth);
    SimSwitch sim(kIp, fourNewMacs(), "public", kWriteCommunity);
    setMail(peer.port(), "管理員 <adm@example.org>", "\"Net, Admin\" <net@example.test>, 值班 <duty@example.test>");
    module->Timer1Timer();
    module->waitForSets();
    ASSERT_TRUE(outbox.waitIdle(10s));
    auto messages = peer.messages();
    ASSERT_EQ(messages.size(), std::size_t{kMacs});
    EXPECT_EQ(field(messages[0], "mail_from"), "adm@example.org");
    EXPECT_EQ(messages[0]["rcpt"], (std::vector<std::string>{"net@example.test", "duty@example.test"}));
    EXPECT_EQ(field(messages[0], "header From"), "管理員 <adm@example.org>");
    EXPECT_EQ(field(messages[0], "header Reply-To"), "管理員 <adm@example.org>");
    EXPECT_EQ(field(messages[0], "header To"), "\"Net, Admin\" <net@example.test>, 值班 <duty@example.test>");
    // Not one 8-bit byte crossed the wire: the names went as RFC 2047 words.
    std::string wire = peer.wire();
    EXPECT_TRUE(std::all_of(wire.begin(), wire.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_NE(wire.find("From: =?UTF-8?B?" + mail::base64Encode("管理員") + "?= <adm@example.org>\r\n"),
              std::string::npos);
}

TEST_F(MailDeliveryTest, StopDuringDeliveryEndsWithinTheBound)
{
    // A server that greets only after 30 s, with the client's default reply
    // time-out of 10 s: the stop must not wait for either.
    SmtpPeer peer(SmtpPeer::Mode::NoAuth, {30, 0});
    mail::SmtpMailTransport patient;
    CapturingLog stopLog;
    mail::MailOutbox slowOutbox(patient, stopLog);
    auto slowWorkers = makeServiceWorkerFactory(slowOutbox);
    Tmvtarnwick slowModule(ModuleSeams{*snmpClient, *tools, echo, clock, *slowWorkers, stopLog},
                           sandbox.file("tarnwicksvc"));
    bool started = false;
    slowModule.ServiceStart(started);
    SimSwitch sim(kIp, fourNewMacs(), "public", kWriteCommunity);
    setMail(peer.port());
    slowModule.Timer1Timer();
    // The sender has the first mail and waits for the greeting.
    auto deadline = Steady::now() + 10s;
    while (peer.count("connection") == 0 && Steady::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(peer.count("connection"), 1);

    auto stopAt = Steady::now();
    bool stopped = false;
    slowModule.ServiceStop(stopped);
    slowOutbox.stop(mail::MailOutbox::kStopGrace);
    double seconds = std::chrono::duration<double>(Steady::now() - stopAt).count();
    EXPECT_LT(seconds, 5.0);
    EXPECT_GE(seconds, 1.5) << "the waiting mails had their grace";
    std::size_t cut = 0, counted = 0;
    for (const auto& line : stopLog.lines()) {
        cut += line.find("alert mail failed: the service is stopping; the mail was not sent") != std::string::npos;
        counted += line == "mvtarnwick: alert mail: the service stopped with 3 alert mails not yet sent; they are "
                           "dropped";
    }
    EXPECT_EQ(cut, 1u);
    EXPECT_EQ(counted, 1u);
    EXPECT_TRUE(peer.messages().empty());
}

TEST_F(MailDeliveryTest, TheOutboxIsBounded)
{
    // A listener that never greets holds the sender on the first mail; two
    // more fit; the ones beyond are dropped, each with a line.
    SilentListener silent;
    CapturingLog boundLog;
    mail::MailOutbox small(mail, boundLog, mail::MailOutboxOptions{2, 300ms});
    auto outage = std::make_shared<mail::MailOutage>();
    for (int n = 1; n <= 5; ++n) {
        mail::QueuedMail mail;
        mail.server.host = "127.0.0.1";
        mail.server.port = static_cast<std::uint16_t>(silent.port());
        mail.mail = {"a@example.test", {"b@example.test"}, "Subject: x\r\n\r\nx\r\n"};
        mail.journalPrefix = "mail " + std::to_string(n) + ": ";
        mail.outage = outage;
        small.put(std::move(mail));
        if (n == 1)
            std::this_thread::sleep_for(300ms);  // the sender takes it before the others come
    }
    std::vector<std::string> lines = boundLog.lines();
    std::vector<std::string> dropped;
    for (const auto& line : lines)
        if (line.find("alert mail dropped: 2 alert mails already wait for the mail server 127.0.0.1:") !=
            std::string::npos)
            dropped.push_back(line.substr(0, 7));
    EXPECT_EQ(dropped, (std::vector<std::string>{"mail 4:", "mail 5:"}));
    ASSERT_TRUE(small.waitIdle(20s));
    // The first failed for want of a greeting; the two that waited were skipped with one line.
    lines = boundLog.lines();
    std::size_t skipped = 0;
    for (const auto& line : lines)
        skipped += line.find("alert mail skipped") != std::string::npos;
    EXPECT_EQ(skipped, 1u);
}

mail::QueuedMail mailTo(int port, int n, std::shared_ptr<mail::MailOutage> outage)
{
    mail::QueuedMail mail;
    mail.server.host = "127.0.0.1";
    mail.server.port = static_cast<std::uint16_t>(port);
    mail.mail = {"a@example.test", {"b@example.test"}, "Subject: " + std::to_string(n) + "\r\n\r\nx\r\n"};
    mail.journalPrefix = "mail " + std::to_string(n) + ": ";
    mail.outage = std::move(outage);
    return mail;
}

std::size_t linesWith(CapturingLog& log, const std::string& text)
{
    std::size_t n = 0;
    for (const auto& line : log.lines())
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// A server that greets with 554 and then never answers: one attempt and one
// reply time-out a tick, the rest of the tick's mail skipped with one line;
// the next tick tries again.
TEST_F(MailDeliveryTest, ARefusingServerThatFallsSilentCostsOneAttemptATick)
{
    SmtpPeer peer(SmtpPeer::Mode::RefuseSilent);
    mail::SmtpOptions options;
    options.replyTimeout = 300ms;
    mail::SmtpMailTransport quick(options);
    CapturingLog refusedLog;
    mail::MailOutbox refused(quick, refusedLog);
    for (int tick = 1; tick <= 2; ++tick) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        auto outage = std::make_shared<mail::MailOutage>();
        for (int n = 1; n <= 40; ++n)
            refused.put(mailTo(peer.port(), n, outage));
        ASSERT_TRUE(refused.waitIdle(8s));
        EXPECT_EQ(peer.count("connection"), tick);
        EXPECT_EQ(linesWith(refusedLog, "mail 1: alert mail failed: the mail server refused the session: 554"),
                  std::size_t(tick));
        EXPECT_EQ(linesWith(refusedLog, "mail 2: alert mail skipped: the mail server 127.0.0.1:"), std::size_t(tick));
        EXPECT_EQ(refusedLog.lines().size(), std::size_t(2 * tick));
    }
}

// The QUIT that ends a session goes unanswered: the server counts as
// unreachable for the rest of the tick whose mail the session carried last.
TEST_F(MailDeliveryTest, AnUnansweredQuitSkipsTheRestOfItsTicksMail)
{
    SmtpPeer peer(SmtpPeer::Mode::SilentQuit);
    mail::SmtpOptions options;
    options.replyTimeout = 300ms;
    mail::SmtpMailTransport quick(options);
    CapturingLog quitLog;
    mail::MailOutbox quitting(quick, quitLog, mail::MailOutboxOptions{10, 50ms});
    auto first = std::make_shared<mail::MailOutage>();
    quitting.put(mailTo(peer.port(), 1, first));
    ASSERT_TRUE(quitting.waitIdle(5s));
    auto deadline = Steady::now() + 5s;
    while (!first->failed() && Steady::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(first->failed()) << "the unanswered QUIT went unnoticed";
    EXPECT_EQ(linesWith(quitLog, "mvtarnwick: alert mail: the session with the mail server 127.0.0.1:" +
                                     std::to_string(peer.port()) +
                                     " did not end: ending the session with QUIT: waiting for the server's reply: no "
                                     "answer within 300 ms; the tick's later alert mails are skipped"),
              1u);

    quitting.put(mailTo(peer.port(), 2, first));
    quitting.put(mailTo(peer.port(), 3, std::make_shared<mail::MailOutage>()));
    ASSERT_TRUE(quitting.waitIdle(5s));
    EXPECT_EQ(linesWith(quitLog, "mail 1: alert mail sent through"), 1u);
    EXPECT_EQ(linesWith(quitLog, "mail 2: alert mail skipped"), 1u);
    EXPECT_EQ(linesWith(quitLog, "mail 3: alert mail sent through"), 1u) << "the next tick tries again";
    EXPECT_EQ(peer.count("message"), 2);
    EXPECT_EQ(peer.count("connection"), 2);
}

// A mail that has waited longer than the bound is dropped unsent, one line
// for the run of them; the fresh mail behind them goes out.
TEST_F(MailDeliveryTest, MailThatWaitedTooLongIsDroppedUnsent)
{
    SmtpPeer peer(SmtpPeer::Mode::NoAuth, {1.0, 0});
    CapturingLog ageLog;
    mail::MailOutboxOptions options;
    options.maxWait = 400ms;
    mail::MailOutbox aging(mail, ageLog, options);
    for (int n = 1; n <= 3; ++n)
        aging.put(mailTo(peer.port(), n, nullptr));
    ASSERT_TRUE(aging.waitIdle(10s));
    aging.put(mailTo(peer.port(), 4, nullptr));
    ASSERT_TRUE(aging.waitIdle(10s));
    auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(field(messages[0], "header Subject"), "1");
    EXPECT_EQ(field(messages[1], "header Subject"), "4");
    EXPECT_EQ(ageLog.lines(),
              (std::vector<std::string>{"mail 1: alert mail sent through 127.0.0.1:" + std::to_string(peer.port()),
                                        "mail 2: alert mail dropped unsent with 1 more behind it: each waited longer "
                                        "than 400 ms for the mail server",
                                        "mail 4: alert mail sent through 127.0.0.1:" + std::to_string(peer.port())}));
}

// Whatever a session throws, also what is no std::exception and also while
// it ends, costs that mail or that session only: the sender goes on.
TEST_F(MailDeliveryTest, TheSenderGoesOnAfterAnyErrorOfASession)
{
    // No mail server throws on its own what is not an error of the mail
    // library; this transport does.
    class ThrowingTransport final : public mail::MailTransport {
    public:
        void send(const mail::MailServer&, const mail::OutgoingMail&) override {}
        std::unique_ptr<mail::MailSession> open(const mail::MailServer& server) override
        {
            class Session final : public mail::MailSession {
            public:
                explicit Session(ThrowingTransport& owner) : owner_(owner) {}
                void send(const mail::OutgoingMail& mail) override
                {
                    if (mail.message.rfind("Subject: 3\r\n", 0) == 0)
                        throw 42;
                    owner_.sent.push_back(mail.message.substr(9, 1));
                }
                bool usable() const override { return true; }
                void close() override { throw std::logic_error("the session's clean-up failed"); }

            private:
                ThrowingTransport& owner_;
            };
            opened.push_back(server.port);
            return std::make_unique<Session>(*this);
        }
        std::vector<int> opened;
        std::vector<std::string> sent;
    };
    ThrowingTransport transport;
    CapturingLog throwLog;
    mail::MailOutbox outbox(transport, throwLog, mail::MailOutboxOptions{10, 10s});
    // Mail 2 goes to another server, so the first session ends before it.
    outbox.put(mailTo(1001, 1, nullptr));
    outbox.put(mailTo(1002, 2, nullptr));
    outbox.put(mailTo(1002, 3, nullptr));
    outbox.put(mailTo(1002, 4, nullptr));
    ASSERT_TRUE(outbox.waitIdle(5s));
    EXPECT_EQ(transport.sent, (std::vector<std::string>{"1", "2", "4"}));
    EXPECT_EQ(transport.opened, (std::vector<int>{1001, 1002, 1002}));
    EXPECT_EQ(linesWith(throwLog, "mvtarnwick: alert mail: the session with the mail server 127.0.0.1:1001 did not "
                                  "end: the session's clean-up failed"),
              1u);
    EXPECT_EQ(linesWith(throwLog, "mail 3: alert mail failed: an unknown error"), 1u);
    EXPECT_EQ(linesWith(throwLog, "alert mail sent through"), 3u);
    outbox.stop(0ms);
}

}  // namespace
}  // namespace tarnwick::service::testing
