#pragma once

#include "MailTransport.h"

#include <chrono>
#include <functional>
#include <string>

struct addrinfo;

namespace tarnwick::mail {

struct SmtpOptions {
    // Bound of each connection attempt (per address of the server's name).
    std::chrono::milliseconds connectTimeout{5000};
    // Bound of the wait for each reply of the server, the greeting included,
    // and of each write and of the TLS handshake.
    std::chrono::milliseconds replyTimeout{10000};
    // The name given in EHLO; empty: this machine's host name.
    std::string greetingName;
    // Bound of the lookup of the server's name. A stop does not wait for it.
    std::chrono::milliseconds lookupTimeout{10000};
    // The name lookup, getaddrinfo's contract; empty: getaddrinfo. It runs on
    // a thread of its own that may outlive the transport, so it must hold
    // what it uses.
    std::function<int(const char* host, const char* service, const addrinfo* hints, addrinfo** found)> lookup;
};

// The service's SMTP client over a TCP socket: EHLO (HELO when the server
// does not know EHLO), STARTTLS whenever the server offers it, AUTH LOGIN
// only when asked for and offered, then per message MAIL FROM, RCPT TO per
// recipient and DATA, and QUIT once the connection is made, whatever
// happened. A session carries one message after the other; after a refused
// message it resets the transaction (RSET) and goes on.
//
// TLS is opportunistic, as between mail peers: the session is encrypted
// whenever the server offers it, and the server's certificate is not
// verified (small office relays use self-signed ones). A server that offers
// STARTTLS and then fails it fails the mail: the client never falls back to
// clear text after the offer.
//
// A server that stops answering within the reply time-out fails with
// MailUnreachable, as one that cannot be reached does; so does one that
// refuses the session in its greeting, and one that leaves the QUIT that
// ends a session (MailSession::close) unanswered.
class SmtpMailTransport final : public MailTransport {
public:
    explicit SmtpMailTransport(SmtpOptions options = {});
    ~SmtpMailTransport() override;
    SmtpMailTransport(const SmtpMailTransport&) = delete;
    SmtpMailTransport& operator=(const SmtpMailTransport&) = delete;

    void send(const MailServer& server, const OutgoingMail& mail) override;
    std::unique_ptr<MailSession> open(const MailServer& server) override;
    void cancel() override;

private:
    SmtpOptions options_;
    int cancelFd_ = -1;  // an eventfd, readable once cancelled
};

}  // namespace tarnwick::mail
