// The service's SMTP client against real mail servers on loopback
// (aiosmtpd started by the test) and against peers that cannot be reached
// or never answer.

#include "AlertMail.h"
#include "SmtpClient.h"
#include "SmtpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <netdb.h>

namespace tarnwick::mail::testing {
namespace {

using Steady = std::chrono::steady_clock;

// The body starts with ".line" because SMTP ends a message at a lone dot. A client has to double a
// leading dot on the wire and the server takes the extra one off, so this text shows whether both
// happen.
OutgoingMail simpleMail()
{
    OutgoingMail mail;
    mail.sender = "tarnwick@example.test";
    mail.recipients = {"ops@example.test"};
    mail.message = "From: tarnwick@example.test\r\nTo: ops@example.test\r\nSubject: probe\r\n\r\n.line\r\nend\r\n";
    return mail;
}

// Account and password are filled in even when login is off, so a test with login off shows that
// the flag decides, not an empty account. The default password is the one the peer is started
// with; another one gets the login refused.
MailServer serverAt(int port, bool login, const char* password = SmtpPeer::kPassword)
{
    MailServer server;
    server.host = "127.0.0.1";
    server.port = static_cast<std::uint16_t>(port);
    server.login = login;
    server.account = SmtpPeer::kUser;
    server.password = password;
    return server;
}

// Compares whole lines, so "AUTH LOGIN tls=1 ok=1" does not answer a question about tls=0. The log
// is read afresh at each call, which makes the answer a snapshot of that moment.
bool hasEvent(const SmtpPeer& peer, const std::string& event)
{
    auto events = peer.events();
    return std::find(events.begin(), events.end(), event) != events.end();
}

// rfind with position 0 can match at the start of the line and nowhere else: "AUTH" finds "AUTH
// LOGIN tls=0 ok=1" but not "command AUTH".
bool anyEventStartsWith(const SmtpPeer& peer, const std::string& prefix)
{
    for (const auto& event : peer.events())
        if (event.rfind(prefix, 0) == 0)
            return true;
    return false;
}

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// In the second and third case a login is asked for but the server does not offer LOGIN. The mail
// has to go out without one then, instead of failing.
TEST(SmtpClientTest, LogsInOnlyWhenAskedAndOfferedLogin)
{
    struct Case {
        const char* name;
        SmtpPeer::Mode mode;
        bool login;
        bool loggedIn;
    } cases[] = {
        {"server offers and requires AUTH LOGIN", SmtpPeer::Mode::Auth, true, true},
        {"server offers no AUTH", SmtpPeer::Mode::NoAuth, true, false},
        {"server offers AUTH without LOGIN", SmtpPeer::Mode::PlainAuth, true, false},
        {"login off, server without AUTH", SmtpPeer::Mode::NoAuth, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A peer of its own for each case, so that messages and events start empty and the counts
        // below belong to this case.
        SmtpPeer peer(c.mode);
        SmtpMailTransport smtp;
        ASSERT_NO_THROW(smtp.send(serverAt(peer.port(), c.login), simpleMail()));
        auto messages = peer.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(field(messages[0], "authenticated"), c.loggedIn ? "1" : "0");
        EXPECT_EQ(anyEventStartsWith(peer, "AUTH"), c.loggedIn);
        // The prefix check above would also accept a login that failed; this exact line pins one
        // that succeeded, outside TLS.
        if (c.loggedIn) {
            EXPECT_TRUE(hasEvent(peer, "AUTH LOGIN tls=0 ok=1"));
        }
        EXPECT_EQ(field(messages[0], "mail_from"), "tarnwick@example.test");
        // The line that began with a dot arrives as written.
        EXPECT_EQ(field(messages[0], "body").rfind(".line\r\nend", 0), 0u) << field(messages[0], "body");
        // The transport's send opens a session for this one mail and ends it itself, so QUIT is
        // expected without any close here.
        EXPECT_TRUE(hasEvent(peer, "QUIT"));
    }
}

// A server that answers with a refusal has been reached, so the error must be a plain MailError.
// MailUnreachable would make the outbox drop the rest of the tick's mail for what concerns one
// message or one setting.
TEST(SmtpClientTest, RefusalsFailTheMailAndStillEndWithQuit)
{
    struct Case {
        const char* name;
        bool login;
        const char* password;
        const char* refused;
    } cases[] = {
        {"login off against a server that requires one", false, SmtpPeer::kPassword, "MAIL FROM refused: 530"},
        {"a wrong password", true, "not-the-password", "the login refused: 535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpPeer peer(SmtpPeer::Mode::Auth);
        SmtpMailTransport smtp;
        // Handlers are tried in order, so MailUnreachable stands ahead of the general MailError
        // and the two kinds of failure stay apart.
        try {
            smtp.send(serverAt(peer.port(), c.login, c.password), simpleMail());
            ADD_FAILURE() << "the mail went through";
        } catch (const MailUnreachable& e) {
            ADD_FAILURE() << "a refusal taken for an unreachable server: " << e.what();
        } catch (const MailError& e) {
            EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
            // The error text quotes the step and the server's reply, but must not carry the
            // password, whether it was sent (second case) or merely configured (first case).
            EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos) << e.what();
        }
        EXPECT_TRUE(peer.messages().empty());
        EXPECT_TRUE(hasEvent(peer, "QUIT"));
    }
}

TEST(SmtpClientTest, TwoRecipientsGetOneMessage)
{
    SmtpPeer peer(SmtpPeer::Mode::NoAuth);
    SmtpMailTransport smtp;
    OutgoingMail mail = simpleMail();
    mail.recipients = {"ops@example.test", "net@example.test"};
    smtp.send(serverAt(peer.port(), false), mail);
    auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The peer files repeated fields under one key in the order received, so this compares the
    // order of the recipients as well as their number. Two separate mails would already have
    // failed the size check.
    EXPECT_EQ(messages[0]["rcpt"], (std::vector<std::string>{"ops@example.test", "net@example.test"}));
}

TEST(SmtpClientTest, StartTlsBeforeTheLoginSoThePasswordNeverCrossesInClear)
{
    SmtpPeer peer(SmtpPeer::Mode::StartTls);
    SmtpMailTransport smtp;
    ASSERT_NO_THROW(smtp.send(serverAt(peer.port(), true), simpleMail()));
    auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(field(messages[0], "tls"), "1");
    EXPECT_EQ(field(messages[0], "authenticated"), "1");
    // The server offers AUTH LOGIN before TLS too; the client logs in only inside it.
    EXPECT_TRUE(hasEvent(peer, "AUTH LOGIN tls=1 ok=1"));
    EXPECT_FALSE(hasEvent(peer, "AUTH LOGIN tls=0 ok=1"));
    // The relay records bytes as they cross the loopback, so what follows the handshake is there
    // in encrypted form. A search for clear text therefore finds just what was sent before TLS.
    std::string wire = peer.wire();
    // Shows that the relay did record this session; without it, the absences checked below would
    // also hold for an empty log.
    EXPECT_NE(wire.find("STARTTLS\r\n"), std::string::npos);
    EXPECT_EQ(wire.find("AUTH"), std::string::npos);
    EXPECT_EQ(wire.find(SmtpPeer::kPassword), std::string::npos);
    // AUTH LOGIN sends account and password in base64, so looking for the raw password alone would
    // miss a login made in clear.
    EXPECT_EQ(wire.find(base64Encode(SmtpPeer::kPassword)), std::string::npos);
    EXPECT_EQ(wire.find(base64Encode(SmtpPeer::kUser)), std::string::npos);
}

TEST(SmtpClientTest, AFailedHandshakeFailsTheMailWithoutFallingBackToClearText)
{
    SmtpPeer peer(SmtpPeer::Mode::BadTls);
    SmtpMailTransport smtp;
    try {
        smtp.send(serverAt(peer.port(), true), simpleMail());
        ADD_FAILURE() << "the mail went through";
    } catch (const MailUnreachable& e) {
        ADD_FAILURE() << "a failed handshake taken for an unreachable server: " << e.what();
    } catch (const MailError& e) {
        SCOPED_TRACE(e.what());
    }
    // The first event proves that the client got as far as asking for TLS; the two absent ones
    // prove that it gave up there and did not carry on with the login or the mail over the plain
    // connection.
    EXPECT_TRUE(hasEvent(peer, "command STARTTLS"));
    EXPECT_FALSE(hasEvent(peer, "command AUTH"));
    EXPECT_FALSE(hasEvent(peer, "command MAIL"));
    std::string wire = peer.wire();
    EXPECT_EQ(wire.find(base64Encode(SmtpPeer::kPassword)), std::string::npos);
    EXPECT_EQ(wire.find(SmtpPeer::kPassword), std::string::npos);
}

TEST(SmtpClientTest, PlainLinesAfterTheStartTlsReplyAreRefusedBeforeAnyLogin)
{
    // The server (or someone in between) sends one plain line after its 220
    // to STARTTLS and then completes TLS. Read as the first line of the
    // encrypted EHLO reply, it would pass for the server's word.
    SmtpPeer peer(SmtpPeer::Mode::StartTlsExtraLine);
    SmtpMailTransport smtp;
    try {
        smtp.send(serverAt(peer.port(), true), simpleMail());
        ADD_FAILURE() << "the mail went through";
    } catch (const MailError& e) {
        // The text is checked as well as the type, because a failure at some later step would be a
        // MailError too and would hide that the early line had been accepted.
        EXPECT_NE(std::string(e.what()).find("the server sent data before the TLS handshake"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(anyEventStartsWith(peer, "AUTH"));
    EXPECT_TRUE(peer.messages().empty());
    // The events would show a login made inside TLS, which the wire hides; the wire would show one
    // in clear. Both checks are needed to rule out a login.
    EXPECT_EQ(peer.wire().find("AUTH"), std::string::npos);
}

TEST(SmtpClientTest, OneSessionCarriesConsecutiveMessagesAndGoesOnAfterARefusal)
{
    SmtpPeer peer(SmtpPeer::Mode::NoAuth);
    SmtpMailTransport smtp;
    auto session = smtp.open(serverAt(peer.port(), false));
    OutgoingMail first = simpleMail(), refused = simpleMail(), last = simpleMail();
    last.recipients = {"net@example.test"};
    // The peer turns this recipient down, so the failure comes in the middle of a session, after
    // MAIL FROM has been accepted.
    refused.recipients = {"unknown@example.test"};
    session->send(first);
    EXPECT_THROW(session->send(refused), MailError);
    // A refused recipient costs its own mail, not the session. The mail half begun has to be
    // cleared on the server before the next MAIL FROM, or the send that follows would be turned
    // down as out of sequence.
    EXPECT_TRUE(session->usable());
    session->send(last);
    // Dropping the session is what sends the QUIT counted below, so it has to come before the peer
    // is read.
    session.reset();
    auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["rcpt"], std::vector<std::string>{"ops@example.test"});
    EXPECT_EQ(messages[1]["rcpt"], std::vector<std::string>{"net@example.test"});
    EXPECT_EQ(peer.count("connection"), 1);
    EXPECT_EQ(peer.count("QUIT"), 1);
}

TEST(SmtpClientTest, AReplyTimeOutCountsAsAnUnreachableServer)
{
    SmtpPeer peer(SmtpPeer::Mode::Stall);
    SmtpOptions options;
    // The expected text repeats this number, so change both together. The peer greets first and
    // then falls silent, so the time-out strikes at the reply to EHLO, not at the greeting.
    options.replyTimeout = std::chrono::milliseconds(800);
    SmtpMailTransport smtp(options);
    try {
        smtp.send(serverAt(peer.port(), false), simpleMail());
        ADD_FAILURE() << "sent to a server that stalls";
    } catch (const MailUnreachable& e) {
        EXPECT_NE(std::string(e.what()).find("no answer within 800 ms"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(hasEvent(peer, "command EHLO"));
}

// A server that refuses the session in its greeting is taken as one that
// cannot be reached, and so is one that leaves the QUIT ending a session
// unanswered: the outbox then skips the rest of the tick's mail instead of
// waiting for the same server again and again.
TEST(SmtpClientTest, ARefusedGreetingAndAnUnansweredQuitCountAsAnUnreachableServer)
{
    SmtpOptions options;
    options.replyTimeout = std::chrono::milliseconds(300);
    SmtpMailTransport smtp(options);
    // In the second mode the QUIT after the refusal runs into the 300 ms time-out as well. The
    // error must still name the refusal with its 554, not the time-out that came after it.
    for (auto mode : {SmtpPeer::Mode::Refuse, SmtpPeer::Mode::RefuseSilent}) {
        SCOPED_TRACE(mode == SmtpPeer::Mode::Refuse ? "refuse, then answer QUIT" : "refuse, then fall silent");
        SmtpPeer peer(mode);
        try {
            smtp.open(serverAt(peer.port(), false));
            ADD_FAILURE() << "a session with a server that refused it";
        } catch (const MailUnreachable& e) {
            EXPECT_NE(std::string(e.what()).find("the mail server refused the session: 554"), std::string::npos)
                << e.what();
        } catch (const MailError& e) {
            ADD_FAILURE() << "a refused session not taken as an unreachable server: " << e.what();
        }
        EXPECT_TRUE(hasEvent(peer, "command QUIT"));
    }

    SmtpPeer silentQuit(SmtpPeer::Mode::SilentQuit);
    auto session = smtp.open(serverAt(silentQuit.port(), false));
    session->send(simpleMail());
    // Checked before the close: the server has already taken the message, so the failure below
    // concerns the end of the session and not the delivery.
    EXPECT_EQ(silentQuit.count("message"), 1);
    try {
        session->close();
        ADD_FAILURE() << "an unanswered QUIT went unnoticed";
    } catch (const MailUnreachable& e) {
        EXPECT_NE(std::string(e.what()).find("ending the session with QUIT: waiting for the server's reply: no answer "
                                             "within 300 ms"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(silentQuit.count("QUIT"), 1);
    // The destructor normally ends the session with QUIT. After a close that failed it must not
    // try again, or the caller would wait out a second time-out on the same silent server.
    session.reset();
    EXPECT_EQ(silentQuit.count("QUIT"), 1) << "one QUIT only";
}

// A name lookup that never ends: the stop ends the wait at once, and the
// lookup time-out bounds it otherwise.
TEST(SmtpClientTest, TheNameLookupNeitherHoldsAStopNorWaitsWithoutEnd)
{
    struct Resolver {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool released = false;
    };
    // Held by shared_ptr because a blocked lookup cannot be interrupted: open gives up on it while
    // the callback is still running. The callback's own reference keeps mutex and condition alive
    // for as long as it needs them.
    auto resolver = std::make_shared<Resolver>();
    SmtpOptions options;
    options.lookupTimeout = std::chrono::milliseconds(400);
    options.lookup = [resolver](const char*, const char*, const addrinfo*, addrinfo**) {
        std::unique_lock lock(resolver->mutex);
        ++resolver->started;
        resolver->changed.notify_all();
        // Waiting gives the mutex up, so a second lookup can enter while the first is still
        // blocked. The 60 s limit ends the callback even if release is never reached.
        resolver->changed.wait_for(lock, std::chrono::seconds(60), [&] { return resolver->released; });
        return EAI_AGAIN;
    };
    auto release = [&] {
        std::lock_guard lock(resolver->mutex);
        resolver->released = true;
        resolver->changed.notify_all();
    };

    {
        // The lookup of this first transport is not released here: it stays blocked beyond the
        // block, and the counter stands at 1 when the second part begins.
        SmtpMailTransport smtp(options);
        auto start = Steady::now();
        try {
            smtp.open(serverAt(25, false));
            ADD_FAILURE() << "a session without an address";
        } catch (const MailUnreachable& e) {
            EXPECT_NE(std::string(e.what()).find("cannot resolve the mail server 127.0.0.1: no answer within 400 ms"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_LT(secondsSince(start), 5.0);
    }

    // Ten minutes are far beyond the 5 s allowed below, so the time-out cannot be what ends the
    // wait; that leaves the cancel.
    options.lookupTimeout = std::chrono::minutes(10);
    SmtpMailTransport smtp(options);
    auto opening = std::async(std::launch::async, [&] { smtp.open(serverAt(25, false)); });
    {
        // The stop has to meet a lookup under way, not come ahead of it. The first part accounts
        // for one start, so a count of 2 means that the second lookup has begun.
        std::unique_lock lock(resolver->mutex);
        ASSERT_TRUE(resolver->changed.wait_for(lock, std::chrono::seconds(10), [&] { return resolver->started == 2; }));
    }
    smtp.cancel();
    const bool ended = opening.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Runs before the assertion because a future from std::async waits for its thread when
    // destroyed. Leaving the test with the lookup still blocked would hold it up until the
    // resolver's 60 s were over.
    release();
    ASSERT_TRUE(ended) << "the stop waited for the name lookup";
    try {
        // get hands on the exception thrown by open in the other thread, so it can be checked
        // here.
        opening.get();
        ADD_FAILURE() << "a session without an address";
    } catch (const MailError& e) {
        EXPECT_NE(std::string(e.what()).find("the service is stopping"), std::string::npos) << e.what();
    }
}

TEST(SmtpClientTest, LineBreaksInServerSenderOrRecipientAreRefusedBeforeConnecting)
{
    SmtpPeer peer(SmtpPeer::Mode::NoAuth);
    SmtpMailTransport smtp;
    // Each case spoils one value and leaves the other two valid. Written into RCPT TO:<...>, the
    // first recipient would close the bracket early and become two command lines, the second
    // naming a recipient nobody asked for.
    struct Case {
        const char* name;
        std::string host, sender, recipient;
    } cases[] = {
        {"recipient", "127.0.0.1", "tarnwick@example.test", "ops@example.test>\r\nRCPT TO:<evil@example.test"},
        {"sender", "127.0.0.1", "tarnwick@example.test>\r\nRCPT TO:<evil@example.test", "ops@example.test"},
        {"server", "127.0.0.1\n", "tarnwick@example.test", "ops@example.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailServer server = serverAt(peer.port(), false);
        server.host = c.host;
        OutgoingMail mail = simpleMail();
        mail.sender = c.sender;
        mail.recipients = {c.recipient};
        EXPECT_THROW(smtp.send(server, mail), MailError);
    }
    // The three cases share one peer, so this check after the loop covers them all: not a byte was
    // sent on behalf of any of them.
    EXPECT_EQ(peer.wire(), "");
    EXPECT_TRUE(peer.messages().empty());
}

TEST(SmtpClientTest, AnEmptyRecipientListOpensNoConnection)
{
    // The peer would take the mail, so the error can be put down to the empty list and not to a
    // server out of reach.
    SmtpPeer peer(SmtpPeer::Mode::NoAuth);
    SmtpMailTransport smtp;
    OutgoingMail mail = simpleMail();
    mail.recipients.clear();
    EXPECT_THROW(smtp.send(serverAt(peer.port(), false), mail), MailError);
    EXPECT_EQ(peer.wire(), "");
}

TEST(SmtpClientTest, UnreachableAndSilentServersFailWithinTheTimeOuts)
{
    SmtpOptions options;
    options.connectTimeout = std::chrono::milliseconds(1000);
    options.replyTimeout = std::chrono::milliseconds(1500);
    SmtpMailTransport smtp(options);

    // A closed port: refused at once.
    auto start = Steady::now();
    EXPECT_THROW(smtp.send(serverAt(closedPort(), false), simpleMail()), MailUnreachable);
    // The bound equals the connect time-out: a refused connection has to be reported as it
    // happens, not after waiting the time-out out.
    EXPECT_LT(secondsSince(start), 1.0);

    // A server that accepts and never greets: the reply time-out.
    SilentListener silent;
    start = Steady::now();
    try {
        smtp.send(serverAt(silent.port(), false), simpleMail());
        ADD_FAILURE() << "sent to a silent server";
    } catch (const MailUnreachable& e) {
        EXPECT_NE(std::string(e.what()).find("no greeting"), std::string::npos) << e.what();
    }
    double waited = secondsSince(start);
    // The lower bound lies just under the 1.5 s reply time-out and shows that the client did wait
    // for a greeting; the upper one leaves room for a loaded machine.
    EXPECT_GE(waited, 1.4);
    EXPECT_LT(waited, 4.0);

    // A server whose queue is full never answers the connection attempt: the connect time-out.
    SilentListener full;
    // Has to come before the send. Without it the connection would succeed, as it does with the
    // listener above, and the test would meet the reply time-out a second time.
    full.fillQueue();
    start = Steady::now();
    try {
        smtp.send(serverAt(full.port(), false), simpleMail());
        ADD_FAILURE() << "sent to a server that never accepted";
    } catch (const MailUnreachable& e) {
        EXPECT_NE(std::string(e.what()).find("no connection within 1000 ms"), std::string::npos) << e.what();
    }
    waited = secondsSince(start);
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 4.0);
}

}  // namespace
}  // namespace tarnwick::mail::testing
