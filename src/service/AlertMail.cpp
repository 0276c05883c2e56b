/*
 * Composes the alert mails of the service and holds the text helpers that mail settings and SMTP
 * need. An alert starts as a subject and a plain event line; buildAlertMessage turns these into a
 * complete message, with alertBody and escapeHtml making the HTML, base64Encode its transfer form
 * and encodeHeaderText the subject. Settings are read by splitRecipients, mailboxAddress and
 * parseMailPort. dotStuff is a separate step for the finished message, which buildAlertMessage
 * does not apply. No function keeps state between calls, and unusable input is reported by
 * throwing MailError.
 */
#include "AlertMail.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace tarnwick::service {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, so it must not outlive that text. Line breaks are
// not trimmed.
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
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    // 0xF8 and above also reach this test and count as one byte. 0xE6, the lead of 流, gives 3.
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

}  // namespace

// The event line is plain text here; alertBody escapes it as a whole, so escaping the switch name
// already at this point would show the entities to the reader.
AlertText trafficAlert(const std::string& switchIp, const std::string& switchName, const std::string& portInt,
                       const std::string& rxRate, const std::string& txRate)
{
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

// Only the event line is escaped: the <br> after the time must stay markup.
std::string alertBody(const std::string& eventLine, store::TimePoint moment)
{
    return "時間:" + store::formatLocal(moment, store::DateTextPattern::DateTimeMinutes) + "<br>\r\n" +
           escapeHtml(eventLine) + "\r\n";
}

std::string buildAlertMessage(const AlertMessage& message)
{
    // The sender and the recipients enter the headers as they are, so a line break in one would
    // start a header of its own. The subject needs no such check, because its bytes are base64
    // encoded.
    refuseLineBreaks(message.mailer, "sender");
    std::string to;
    for (const auto& recipient : message.recipients) {
        refuseLineBreaks(recipient, "recipient");
        to += (to.empty() ? "" : ", ") + recipient;
    }

    std::string body = base64Encode(alertBody(message.text.eventLine, message.moment));
    std::string text;
    text += "Date: " + rfc5322Date(message.moment) + "\r\n";
    text += "From: " + message.mailer + "\r\n";
    text += "Reply-To: " + message.mailer + "\r\n";
    text += "To: " + to + "\r\n";
    text += "Subject: " + encodeHeaderText(message.text.subject) + "\r\n";
    text += "X-Priority: 2\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: text/html; charset=UTF-8\r\n";
    text += "Content-Transfer-Encoding: base64\r\n";
    // The empty line ends the headers; whatever follows is body.
    text += "\r\n";
    // MIME limits base64 lines to 76 characters. A body of 100 characters becomes lines of 76 and
    // 24.
    for (std::size_t at = 0; at < body.size(); at += 76)
        text += body.substr(at, 76) + "\r\n";
    return text;
}

// Splits at commas outside quoted strings and parenthesised comments, keeping quotes and comments
// in the items. "Ops, night" <a>, b gives two items, and empty items are dropped. An unclosed
// quote or parenthesis takes the rest of the list into one item.
std::vector<std::string> splitRecipients(std::string_view list)
{
    std::vector<std::string> items;
    std::string current;
    bool quoted = false;
    int depth = 0;
    auto finish = [&] {
        std::string_view item = trimBlanks(current);
        // The item is a view into current, so it has to be copied into the list before current is
        // cleared.
        if (!item.empty())
            items.emplace_back(item);
        current.clear();
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        char c = list[i];
        if (quoted) {
            // An escaped character is taken together with its backslash, so that \" does not end
            // the quoted string.
            if (c == '\\' && i + 1 < list.size()) {
                current += c;
                c = list[++i];
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            // Comments nest, hence a depth rather than a flag; a stray ")" is kept as text and
            // never takes the depth below zero.
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (c == ',' && depth == 0) {
            finish();
            continue;
        }
        current += c;
    }
    finish();
    return items;
}

// Takes what stands between the last "<" and the next ">", since a display name may hold a "<"
// itself. Without such a pair the whole trimmed text is the address.
std::string mailboxAddress(std::string_view mailbox)
{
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
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: "25x" stops early, a sign or a leading blank fails at
    // once, and a number too large for unsigned sets error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        throw MailError("the mail port \"" + std::string(text) + "\" is not a decimal port number");
    return static_cast<std::uint16_t>(value);
}

std::string base64Encode(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs under two bytes. The
    // casts keep bytes from 0x80 up from being sign-extended over their neighbours.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (i + 1 == bytes.size()) {
        // One byte left: its 8 bits fill two characters, the second padded with zero bits. "M"
        // gives "TQ==".
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes left: 16 bits fill three characters. "Ma" gives "TWE=".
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
    // Runs at least once, so an empty text still gives one, empty, encoded word.
    do {
        std::size_t end = at;
        while (end < utf8.size()) {
            std::size_t next = end + utf8Length(static_cast<unsigned char>(utf8[end]));
            if (next > utf8.size())
                next = utf8.size();
            // Sixteen characters of three bytes make 48 bytes: the first word closes after fifteen
            // (45 bytes) and the last character opens a second word.
            if (next - at > kWordBytes && end > at)
                break;
            end = next;
        }
        // A line break followed by a space folds the header, so the next word still belongs to it.
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + base64Encode(utf8.substr(at, end - at)) + "?=";
        at = end;
    } while (at < utf8.size());
    return out;
}

// One pass over the input, so the "&" of an entity just written is not escaped again.
std::string escapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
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
    // The names are fixed in English because the date format demands it, whatever the locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    long offset = local.tm_gmtoff / 60;
    // The sign is taken before the offset is made positive, as / and % would otherwise both give
    // negative parts. An offset of -210 minutes prints as -0330.
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, sign, offset / 60, offset % 60);
    return text;
}

// Doubles a dot at the start of a line, since a line with a lone dot ends the mail in SMTP, and
// turns each bare CR or LF into CRLF. "a", LF, ".b" becomes "a", CRLF, "..b", CRLF. The closing
// lone dot is not added here.
std::string dotStuff(std::string_view message)
{
    std::string out;
    out.reserve(message.size() + 16);
    bool lineStart = true;
    for (std::size_t i = 0; i < message.size(); ++i) {
        char c = message[i];
        if (lineStart && c == '.')
            out += '.';
        lineStart = false;
        if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n')
            continue;  // the LF that follows writes the CRLF
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            lineStart = true;
            continue;
        }
        out += c;
    }
    // A last line without a line break gets one; an empty message stays empty.
    if (!lineStart)
        out += "\r\n";
    return out;
}

}  // namespace tarnwick::service
