#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::mail {

// The SMTP server of the mail settings row, with the password already in plain text.
struct MailServer {
    std::string host;
    std::uint16_t port = 25;
    bool login = false;  // log in with AUTH LOGIN, when the server offers it
    std::string account;
    std::string password;

    // The same server with the same login: a session opened for one serves the other.
    bool sameSession(const MailServer& other) const
    {
        return host == other.host && port == other.port && login == other.login && account == other.account &&
               password == other.password;
    }
};

// One message and its envelope: the sender's and the recipients' addresses.
struct OutgoingMail {
    std::string sender;
    std::vector<std::string> recipients;
    std::string message;  // headers and body, CRLF line ends
};

// An open session with one mail server that carries messages one after the
// other.
class MailSession {
public:
    virtual ~MailSession() = default;
    // Hands one message to the server. Throws MailUnreachable when the server
    // stopped answering within the reply time-out, MailError for every other
    // failure; usable() then tells whether the next message may still go
    // through this session.
    virtual void send(const OutgoingMail& mail) = 0;
    virtual bool usable() const = 0;
    // Ends the session (QUIT) where it is still open. Throws MailUnreachable
    // when the server does not answer within the reply time-out. Releasing a
    // session that was not closed ends it quietly.
    virtual void close() {}
};

// Hands messages to a mail server. Throws MailUnreachable when no session
// could be opened or the server stopped answering, MailError for every other
// failure.
class MailTransport {
public:
    virtual ~MailTransport() = default;
    // One message in a session of its own.
    virtual void send(const MailServer& server, const OutgoingMail& mail) = 0;
    // A session for several messages in turn, ended (QUIT) when released.
    // This one opens a session of its own for every message through send.
    virtual std::unique_ptr<MailSession> open(const MailServer& server);
    // From any thread: cuts short every wait of the transport, now and from
    // now on, so that a stopping service does not wait for a mail server.
    virtual void cancel() {}
};

}  // namespace tarnwick::mail
