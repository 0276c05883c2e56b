#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick {

// Where the service writes the one line per failure that ends a stage or a
// worker's run (standard error, which systemd keeps in the journal).
class ServiceLog {
public:
    virtual ~ServiceLog() = default;
    virtual void error(const std::string& line) = 0;
};

class StderrLog final : public ServiceLog {
public:
    void error(const std::string& line) override;

private:
    std::mutex mutex_;
};

// An error whose message the service built itself from what it read. Such a
// message never quotes a secret, so the log line carries it as it is.
class OwnMessageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text in double quotes for a journal line, its control characters
// escaped ("\t", "\r", "\n", "\x00"), so that a NUL byte cannot end the
// line early and what follows the value is never lost.
std::string journalQuote(std::string_view text);

// The text with secret replaced by "***" wherever it stands as a whole token:
// for a library's message, which may quote a community or a password it was
// given. An occurrence inside a longer word ("a" in "database") is left as it
// is, so that masking never garbles a line nor shows where a short secret
// hides in its words; the mask is the same whatever the secret's length.
// Tokens are separated by blanks, control characters, quotes, brackets and
// the punctuation of "name=value", "a, b", "user@host" and paths; a full
// stop ends one only at the end of a sentence, so "10.1.1.2" is one token.
std::string redact(std::string text, std::string_view secret);

}  // namespace tarnwick
