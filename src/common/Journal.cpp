#include "Journal.h"

#include <cstdio>

namespace tarnwick {

void StderrLog::error(const std::string& line)
{
    // One line each, whatever texts from the database or a library it quotes.
    std::string oneLine = line;
    for (char& c : oneLine)
        if (static_cast<unsigned char>(c) < 32)
            c = ' ';
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s\n", oneLine.c_str());
    std::fflush(stderr);
}

namespace {

// Characters that end a token: blanks, control characters, quotes, brackets
// and the punctuation that joins a value to its name or to a host.
bool separates(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 127 || std::string_view("\"'()[]<>{},;:=@/").find(c) != std::string_view::npos;
}

bool tokenStartsAt(std::string_view text, std::size_t at) { return at == 0 || separates(text[at - 1]); }

// A full stop ends a token when the sentence ends with it; inside "10.1.1.2" it does not.
bool tokenEndsAt(std::string_view text, std::size_t end)
{
    if (end == text.size() || separates(text[end]))
        return true;
    return text[end] == '.' && (end + 1 == text.size() || separates(text[end + 1]));
}

}  // namespace

std::string journalQuote(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\t')
            quoted += "\\t";
        else if (c == '\r')
            quoted += "\\r";
        else if (c == '\n')
            quoted += "\\n";
        else if (byte < 32 || byte == 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            quoted += hex;
        } else
            quoted += c;
    }
    return quoted + "\"";
}

std::string redact(std::string text, std::string_view secret)
{
    if (secret.empty())
        return text;
    constexpr std::string_view kMask = "***";
    std::size_t at = text.find(secret);
    while (at != std::string::npos) {
        if (tokenStartsAt(text, at) && tokenEndsAt(text, at + secret.size())) {
            text.replace(at, secret.size(), kMask);
            at = text.find(secret, at + kMask.size());
        } else {
            at = text.find(secret, at + 1);
        }
    }
    return text;
}

}  // namespace tarnwick
