#pragma once

#include "MailTransport.h"

#include <chrono>
#include <string>

namespace tarnwick::service {

struct SmtpOptions {
    // Bound of each connection attempt (per address of the server's name).
    std::chrono::milliseconds connectTimeout{5000};
    // Bound of the wait for each reply of the server, the greeting included,
    // and of each write and of the TLS handshake.
    std::chrono::milliseconds replyTimeout{10000};
    // The name given in EHLO; empty: this machine's host name.
    std::string greetingName;
};

// The service's SMTP client over a TCP socket: EHLO (HELO when the server
// does not know EHLO), STARTTLS whenever the server offers it, AUTH LOGIN
// only when asked for and offered, MAIL FROM, RCPT TO per recipient, DATA,
// and QUIT once the connection is made, whatever happened.
//
// TLS is opportunistic, as between mail peers: the session is encrypted
// whenever the server offers it, and the server's certificate is not
// verified (small office relays use self-signed ones). A server that offers
// STARTTLS and then fails it fails the mail: the client never falls back to
// clear text after the offer.
class SmtpMailTransport final : public MailTransport {
public:
    explicit SmtpMailTransport(SmtpOptions options = {});
    void send(const MailServer& server, const OutgoingMail& mail) override;

private:
    SmtpOptions options_;
};

}  // namespace tarnwick::service
