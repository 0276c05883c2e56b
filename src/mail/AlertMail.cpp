/*
 * Turns an alert into an SMTP message and its envelope. alertMail runs the whole path:
 * buildAlertMessage checks the mailboxes, writes the headers and encodes the body, and
 * parseMailbox then yields the bare addresses for the envelope. A text that is not an address ends
 * that path with MailError before anything is returned. splitRecipients and parseMailPort read
 * settings texts, and dotStuff is for the finished message, after the base64 and header work. The
 * functions keep no state between calls.
 */
#include "AlertMail.h"

#include "Journal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace tarnwick::mail {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into text, not a copy, so the string behind it must stay alive and
// unchanged while the view is used.
std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Length of the UTF-8 sequence that starts with lead (1 for a stray byte).
std::size_t utf8Length(unsigned char lead)
{
    // Tested from the highest range down, on the lead byte alone: 0xE6 gives 3, while a
    // continuation byte such as 0x85 or a lead of 0xF8 and above counts as 1, so a scan over
    // broken text still moves forward.
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

}  // namespace

AlertText trafficAlert(const std::string& switchIp, const std::string& switchName, const std::string& portInt,
                       const std::string& rxRate, const std::string& txRate)
{
    // The values go in as plain text. alertBody escapes the whole line later; escaping here as
    // well would show the reader raw entities.
    return {"Tarnwick switch 流量通知", "SWITCH IP " + switchIp + "(" + switchName + ") 的第 " + portInt +
                                            " PORT, 流量超出允許設定值 RX:" + rxRate + " Byte/s  TX:" + txRate +
                                            " Byte/s"};
}

AlertText macAlert(const std::string& mac, const std::string& switchIp, const std::string& switchName,
                   const std::string& portInt)
{
    return {"Tarnwick MAC位址上線通知",
            "MAC 位址 " + mac + "在 SWITCH IP " + switchIp + "(" + switchName + ") 的第 " + portInt + " PORT上線"};
}

std::string alertBody(const std::string& eventLine, store::TimePoint moment)
{
    // Just the event line is escaped: the "<br>" has to reach the mail reader as markup.
    return "時間:" + store::formatLocal(moment, store::DateTextPattern::DateTimeMinutes) + "<br>\r\n" +
           escapeHtml(eventLine) + "\r\n";
}

std::string buildAlertMessage(const AlertMessage& message)
{
    // parseMailbox would refuse a line break too, as a control character; checked first, it gets
    // the plainer error text.
    refuseLineBreaks(message.mailer, "sender");
    const std::string from = headerMailbox(parseMailbox(message.mailer, "sender"));
    std::string to;
    for (const auto& recipient : message.recipients) {
        refuseLineBreaks(recipient, "recipient");
        to += (to.empty() ? "" : ", ") + headerMailbox(parseMailbox(recipient, "recipient"));
    }

    // In base64 the UTF-8 body becomes plain ASCII, whatever the names in the event line hold.
    std::string body = base64Encode(alertBody(message.text.eventLine, message.moment));
    std::string text;
    text += "Date: " + rfc5322Date(message.moment) + "\r\n";
    text += "From: " + from + "\r\n";
    text += "Reply-To: " + from + "\r\n";
    text += "To: " + to + "\r\n";
    // Encoded even when it is ASCII, so a line break in the subject would travel inside the base64
    // instead of ending the header.
    text += "Subject: " + encodeHeaderText(message.text.subject) + "\r\n";
    text += "X-Priority: 2\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: text/html; charset=UTF-8\r\n";
    text += "Content-Transfer-Encoding: base64\r\n";
    // The empty line ends the headers; a header added after it would become part of the body.
    text += "\r\n";
    // MIME allows at most 76 characters on a base64 line: a body of 100 characters becomes lines
    // of 76 and 24.
    for (std::size_t at = 0; at < body.size(); at += 76)
        text += body.substr(at, 76) + "\r\n";
    return text;
}

OutgoingMail alertMail(const AlertMessage& message)
{
    OutgoingMail mail;
    // Built first, so a bad sender or recipient throws before the envelope is begun.
    mail.message = buildAlertMessage(message);
    mail.sender = parseMailbox(message.mailer, "sender").address;
    for (const auto& recipient : message.recipients)
        mail.recipients.push_back(parseMailbox(recipient, "recipient").address);
    // buildAlertMessage accepts an empty list and writes an empty To header, so the case has to be
    // caught here.
    if (mail.recipients.empty())
        throw MailError("the recipient list holds no address; nothing is sent");
    return mail;
}

namespace {

bool isAtext(char c)
{
    // The dot is not in the set; dotAtomFault admits it separately, after checking where it
    // stands.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool isControl(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
}

// The fault of a dot-atom ("a.b.c"); empty when it is one.
std::string dotAtomFault(std::string_view text, const char* part)
{
    if (text.empty())
        return std::string("its ") + part + " is empty";
    // These three cases are the ones that leave an empty piece between dots, so a text that passes
    // splits into non-empty names.
    if (text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos)
        return std::string("its ") + part + " has a dot at its start or end, or two in a row";
    for (char c : text)
        if (!isAtext(c) && c != '.')
            return std::string("its ") + part + " holds the character '" + c + "'";
    return {};
}

// A display name that begins with a quote must be one quoted string, as a
// header takes it as typed: the quote that closes it (not escaped) is its
// last character. Empty when so, or when the name does not begin with a
// quote (the header then quotes and escapes it itself).
std::string quotedNameFault(std::string_view name)
{
    if (name.empty() || name.front() != '"')
        return {};
    // Starts behind the opening quote. In "Lab" with its quotes the closing one is at index 4 of 5
    // characters and passes; in "A" B it is at index 2 of 5, so text follows it and the name is
    // refused.
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (name[i] == '\\') {
            // Steps over the escaped character, so \" does not count as the closing quote.
            ++i;
            continue;
        }
        if (name[i] == '"')
            return i + 1 == name.size() ? std::string() : "its quoted display name holds an unescaped quote";
    }
    return "its display name opens a quote that it does not close";
}

}  // namespace

std::string addressFault(std::string_view address)
{
    if (address.empty())
        return "it is empty";
    // These checks cover the whole address, quoted local part and address literal included, so the
    // code below them deals with printable ASCII alone.
    for (char c : address) {
        if (isControl(c))
            return "it holds a control character";
        if (c == ' ' || c == '\t')
            return "it holds a blank";
        if (c == '<' || c == '>')
            return "it holds an angle bracket";
        if (static_cast<unsigned char>(c) >= 0x80)
            return "it holds a character outside ASCII";
    }
    if (address.size() > 254)
        return "it is longer than 254 characters";
    // The last "@" divides the address, so one inside a quoted local part stays there; in an
    // unquoted local part dotAtomFault refuses it.
    auto at = address.rfind('@');
    if (at == std::string_view::npos)
        return "it has no \"@\"";
    std::string_view local = address.substr(0, at);
    std::string_view domain = address.substr(at + 1);
    if (local.size() > 64)
        return "its local part is longer than 64 characters";
    // Between quotes a local part may hold characters that a dot-atom may not. A backslash takes
    // the next character with it, so an escaped quote is accepted.
    if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
        for (std::size_t i = 1; i + 1 < local.size(); ++i) {
            if (local[i] == '\\')
                ++i;
            else if (local[i] == '"')
                return "its quoted local part holds an unescaped quote";
        }
    } else if (auto fault = dotAtomFault(local, "local part"); !fault.empty()) {
        return fault;
    }
    // An address literal returns before the name checks, which would refuse the colons of an IPv6
    // literal. Empty brackets are refused.
    if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
        if (domain.substr(1, domain.size() - 2).find_first_of("[]\\") != std::string_view::npos || domain.size() == 2)
            return "its address literal is not one";
        return {};
    }
    // Has to run before the loop below: it rules out empty labels, and front() and back() on an
    // empty label would be undefined.
    if (auto fault = dotAtomFault(domain, "domain"); !fault.empty())
        return fault;
    std::size_t start = 0;
    while (start <= domain.size()) {
        std::size_t end = domain.find('.', start);
        std::string_view label = domain.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Stricter than the dot-atom test, which lets "_" or "!" through; a domain name takes just
        // letters, digits and "-".
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
                return std::string("its domain holds the character '") + c + "'";
        if (label.front() == '-' || label.back() == '-')
            return "a name of its domain begins or ends with \"-\"";
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return {};
}

Mailbox parseMailbox(std::string_view text, const char* what)
{
    // Always throws. The Mailbox return type just lets the callers write "return refuse(...)".
    auto refuse = [&](const std::string& why) -> Mailbox {
        throw MailError(std::string("the ") + what + " " + journalQuote(text) + " is not a mail address (" + why +
                        "); nothing is sent");
    };
    // Looks at the untrimmed text, so a tab at either end is refused rather than trimmed away.
    for (char c : text)
        if (isControl(c))
            return refuse("it holds a control character");
    std::string_view mailbox = trimBlanks(text);
    Mailbox result;
    // The form is chosen by the last character: ">" for an address in brackets, ")" for a comment
    // with the name, anything else for a bare address. Brackets elsewhere are refused before the
    // comment form is tried.
    auto open = mailbox.rfind('<');
    if (!mailbox.empty() && mailbox.back() == '>' && open != std::string_view::npos) {
        std::string_view name = trimBlanks(mailbox.substr(0, open));
        if (name.find_first_of("<>") != std::string_view::npos)
            return refuse("angle brackets outside the one pair around the address");
        if (auto fault = quotedNameFault(name); !fault.empty())
            return refuse(fault);
        result.displayName = std::string(name);
        // The 2 stands for the pair of brackets: with "<" at index 4 of a 20-character text, the
        // 14 characters between them are taken.
        result.address = std::string(trimBlanks(mailbox.substr(open + 1, mailbox.size() - open - 2)));
    } else if (mailbox.find_first_of("<>") != std::string_view::npos) {
        return refuse("angle brackets that do not enclose the address at its end");
    } else if (!mailbox.empty() && mailbox.back() == ')' && mailbox.find('(') != std::string_view::npos) {
        // The first "(" opens the comment. A nested pair therefore ends up in the name, where the
        // check below refuses it.
        auto comment = mailbox.find('(');
        result.address = std::string(trimBlanks(mailbox.substr(0, comment)));
        std::string_view name = mailbox.substr(comment + 1, mailbox.size() - comment - 2);
        result.displayName = std::string(trimBlanks(name));
        if (result.displayName.find_first_of("()") != std::string::npos)
            return refuse("parentheses inside its comment");
        // The name A "B" becomes "A \"B\"" in quotes, the form that headerMailbox passes on as
        // typed.
        if (!result.displayName.empty()) {
            // Quoted for the header, its quotes and backslashes escaped.
            std::string quoted = "\"";
            for (char c : result.displayName) {
                if (c == '\\' || c == '"')
                    quoted += '\\';
                quoted += c;
            }
            result.displayName = quoted + "\"";
        }
    } else {
        result.address = std::string(mailbox);
    }
    // The one address check for all forms; an empty text or "<>" also ends here, as an empty
    // address.
    if (auto fault = addressFault(result.address); !fault.empty())
        return refuse(fault);
    return result;
}

std::string headerMailbox(const Mailbox& mailbox)
{
    if (mailbox.displayName.empty())
        return mailbox.address;
    std::string_view name = mailbox.displayName;
    // Looks at the two ends alone; that the quotes inside are escaped is what parseMailbox has
    // checked, so a Mailbox filled by hand must keep the same rule.
    bool quoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // As typed, quoted when it holds what a header would read as structure.
        if (quoted || name.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos)
            return std::string(name) + " <" + mailbox.address + ">";
        // A name such as Lab, East needs the quotes, since a header would read its comma as the
        // end of one mailbox.
        std::string escaped;
        for (char c : name) {
            if (c == '\\' || c == '"')
                escaped += '\\';
            escaped += c;
        }
        return "\"" + escaped + "\" <" + mailbox.address + ">";
    }
    // Encoded words stand outside quotes; the text they carry is the name itself.
    std::string text;
    if (quoted) {
        // Drops the outer quotes and undoes the escapes. The bound on i + 2 keeps a backslash from
        // taking the closing quote as its character.
        for (std::size_t i = 1; i + 1 < name.size(); ++i) {
            if (name[i] == '\\' && i + 2 < name.size())
                ++i;
            text += name[i];
        }
    } else {
        text = std::string(name);
    }
    return encodeHeaderText(text) + " <" + mailbox.address + ">";
}

std::vector<std::string> splitRecipients(std::string_view list)
{
    std::vector<std::string> items;
    std::string current;
    bool quoted = false;
    int depth = 0;
    auto finish = [&] {
        // item is a view into current, so it must be copied into items before current is cleared.
        std::string_view item = trimBlanks(current);
        if (!item.empty())
            items.emplace_back(item);
        current.clear();
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        char c = list[i];
        if (quoted) {
            // Both characters of an escape are kept, the second without being looked at, so \"
            // does not end the quoted part. The text stays as typed for parseMailbox to judge.
            if (c == '\\' && i + 1 < list.size()) {
                current += c;
                c = list[++i];
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            // Comments may nest, and commas split again once depth is back at 0. A ")" with no
            // open partner is ordinary text.
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (c == ',' && depth == 0) {
            finish();
            continue;
        }
        current += c;
    }
    // The last item has no comma behind it. After an unclosed quote or parenthesis, the rest of
    // the list arrives here as one item.
    finish();
    return items;
}

std::string mailboxAddress(std::string_view mailbox)
{
    // Takes the text apart without checking it and throws no MailError: a "<" with no ">" after it
    // leaves the whole trimmed text as the result.
    auto open = mailbox.rfind('<');
    if (open != std::string_view::npos) {
        auto close = mailbox.find('>', open);
        if (close != std::string_view::npos)
            return std::string(trimBlanks(mailbox.substr(open + 1, close - open - 1)));
    }
    return std::string(trimBlanks(mailbox));
}

void refuseLineBreaks(std::string_view text, const char* what)
{
    if (text.find_first_of("\r\n") != std::string_view::npos)
        throw MailError(std::string("the ") + what + " text holds a line break; nothing is sent");
}

std::uint16_t parseMailPort(std::string_view text)
{
    unsigned value = 0;
    // from_chars takes no blanks or sign and stops at the first character that is no digit, hence
    // the test that it reached the end: "25 " is refused, "025" gives 25. A number too large for
    // unsigned comes back as an error.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        throw MailError("the mail port " + journalQuote(text) + " is not a decimal port number");
    return static_cast<std::uint16_t>(value);
}

std::string base64Encode(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes gives four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise set the
        // high bits of n.
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One byte is left: its 8 bits fill two characters and "==" pads the group, so "A" (0x41)
    // gives "QQ==".
    if (i + 1 == bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes are left: 16 bits fill three characters, so "AB" gives "QUI=".
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string encodeHeaderText(std::string_view utf8)
{
    // At most 45 bytes per word: 60 characters of base64 plus 12 of
    // "=?UTF-8?B?" and "?=" stay under the 75 RFC 2047 allows. Words end
    // between whole characters, as the RFC requires.
    constexpr std::size_t kWordBytes = 45;
    std::string out;
    std::size_t at = 0;
    // Runs at least once, so an empty text still yields one, empty, encoded word.
    do {
        std::size_t end = at;
        while (end < utf8.size()) {
            std::size_t next = end + utf8Length(static_cast<unsigned char>(utf8[end]));
            // A sequence cut off by the end of the text is taken as far as it goes.
            if (next > utf8.size())
                next = utf8.size();
            // Twenty characters of 3 bytes split into 15 (45 bytes) and 5 (15 bytes). The test on
            // end lets the first character in whatever its length, so each word moves forward.
            if (next - at > kWordBytes && end > at)
                break;
            end = next;
        }
        // The blank after the CRLF marks a continuation line; without it the next word would be
        // read as a new header.
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + base64Encode(utf8.substr(at, end - at)) + "?=";
        at = end;
    } while (at < utf8.size());
    return out;
}

std::string escapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // One pass over the source, so the "&" of an entity just written is not escaped again. UTF-8
    // bytes pass through unchanged.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string rfc5322Date(store::TimePoint moment)
{
    // Fixed English names, as the mail format demands; strftime would follow the locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_gmtoff is in seconds east of UTC. The sign is taken off before the split into hours and
    // minutes: -12600 s is -210 minutes and prints as -0330.
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, sign, offset / 60, offset % 60);
    return text;
}

std::string dotStuff(std::string_view message)
{
    std::string out;
    out.reserve(message.size() + 16);
    // True at the start and after each line end written. SMTP reads a line with a single "." as
    // the end of the mail, so a dot found in this state is doubled: "a\n.b" becomes
    // "a\r\n..b\r\n".
    bool lineStart = true;
    for (std::size_t i = 0; i < message.size(); ++i) {
        char c = message[i];
        if (lineStart && c == '.')
            out += '.';
        lineStart = false;
        if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
            continue;  // the LF that follows writes the CRLF
        // A CR or LF on its own becomes a full CRLF too.
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            lineStart = true;
            continue;
        }
        out += c;
    }
    // Adds the final CRLF just when the last line lacks one; an empty message stays empty.
    if (!lineStart)
        out += "\r\n";
    return out;
}

}  // namespace tarnwick::mail
