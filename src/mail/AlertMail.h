#pragma once

#include "DateText.h"
#include "MailTransport.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::mail {

// A mail that could not be built or sent. The text names the step and what
// the server or the system said, never a password.
class MailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No SMTP session could be opened: the server's address did not resolve, the
// connection was refused or timed out, or the server never greeted; or the
// server stopped answering within the reply time-out during a session.
class MailUnreachable : public MailError {
public:
    using MailError::MailError;
};

// The subject and the event line of one alert.
struct AlertText {
    std::string subject;
    std::string eventLine;
};

// Traffic over threshold: the bridge port number and the stored rates.
AlertText trafficAlert(const std::string& switchIp, const std::string& switchName, const std::string& portInt,
                       const std::string& rxRate, const std::string& txRate);
// A MAC address that is not on the switch's allowed list.
AlertText macAlert(const std::string& mac, const std::string& switchIp, const std::string& switchName,
                   const std::string& portInt);

// The message of one alert as the settings row and the moment give it.
struct AlertMessage {
    std::string mailer;                   // From and Reply-To, as typed
    std::vector<std::string> recipients;  // the items of the recipient list
    AlertText text;
    store::TimePoint moment;              // Date header and the body's time line
};

// The whole message, CRLF line ends, ready for DATA (before dot stuffing):
// MIME, text/html in UTF-8 (base64 body), RFC 2047 subject and display
// names, X-Priority 2. The event line is HTML-escaped in the body. Throws
// MailError when the sender or a recipient is not a mail address.
std::string buildAlertMessage(const AlertMessage& message);

// The message with its envelope: the addresses of the sender and of every
// recipient, each checked (MailError names the one that is not an address).
OutgoingMail alertMail(const AlertMessage& message);

// A mailbox of the mail settings: "addr", "<addr>", "Name <addr>",
// "\"Name\" <addr>" or "addr (Name)".
struct Mailbox {
    std::string displayName;  // as typed, quotes included; empty when none
    std::string address;
};

// The mailbox of a sender or recipient text (what names it in the message).
// Throws MailError when the text holds a control character, angle brackets
// out of place, or an address part that is not an address: no blanks,
// brackets or control characters inside it, one "@" between a local part
// and a domain.
Mailbox parseMailbox(std::string_view text, const char* what);

// Why the text is not an address for the SMTP envelope; empty when it is one.
std::string addressFault(std::string_view address);

// The mailbox as a header writes it: the address alone, or the display name
// and "<address>"; a display name that is not plain ASCII as RFC 2047 words.
std::string headerMailbox(const Mailbox& mailbox);

// The two body lines: "時間:" + "yyyy/mm/dd hh:nn" + "<br>", then the escaped event line.
std::string alertBody(const std::string& eventLine, store::TimePoint moment);

// The recipient list split at commas outside double quotes and parentheses,
// each item blank-trimmed; empty items are dropped.
std::vector<std::string> splitRecipients(std::string_view list);

// The address of a mailbox text for the SMTP envelope: the part inside the
// last <...> when there is one, otherwise the trimmed text.
std::string mailboxAddress(std::string_view mailbox);

// Refuses (MailError) a text that holds CR or LF: it could add SMTP commands
// or headers. what names the field in the message.
void refuseLineBreaks(std::string_view text, const char* what);

// The port text as a decimal number 1..65535; MailError otherwise.
std::uint16_t parseMailPort(std::string_view text);

// Pieces of the message, testable on their own.
std::string base64Encode(std::string_view bytes);
std::string encodeHeaderText(std::string_view utf8);  // RFC 2047 "=?UTF-8?B?...?=" words, folded
std::string escapeHtml(std::string_view text);
std::string rfc5322Date(store::TimePoint moment);  // "Thu, 17 Dec 2026 02:22:28 +0100", local time
// CRLF line ends throughout, a leading "." doubled, and a final CRLF.
std::string dotStuff(std::string_view message);

}  // namespace tarnwick::mail
