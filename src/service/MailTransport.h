#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::service {

// The SMTP server of the mail settings row, with the password already in plain text.
struct MailServer {
    std::string host;
    std::uint16_t port = 25;
    bool login = false;  // log in with AUTH LOGIN, when the server offers it
    std::string account;
    std::string password;
};

// One message and its envelope: the sender's and the recipients' addresses.
struct OutgoingMail {
    std::string sender;
    std::vector<std::string> recipients;
    std::string message;  // headers and body, CRLF line ends
};

// Hands a message to a mail server. Throws MailUnreachable when no session
// could be opened, MailError for every other failure.
class MailTransport {
public:
    virtual ~MailTransport() = default;
    virtual void send(const MailServer& server, const OutgoingMail& mail) = 0;
};

}  // namespace tarnwick::service
