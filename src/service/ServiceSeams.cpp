#include "ServiceSeams.h"

#include "EchoProbe.h"

#include <chrono>
#include <cstdio>

namespace tarnwick::service {

static_assert(kEchoReplyBufferSize == 284);

store::TimePoint SystemClock::now() { return std::chrono::system_clock::now(); }

bool PingEchoProber::answers(const std::string& address)
{
    PingAddress(address.c_str(), kEchoPayload, reply_.data(), kTimeoutMs);
    return EchoReplyStatus(reply_.data()) == 0;
}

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

std::string redact(std::string text, std::string_view secret)
{
    if (secret.empty())
        return text;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

std::string switchFailureLine(std::string_view switchIp, std::string_view step, const std::exception& error,
                              std::string_view secret)
{
    std::string message = error.what();
    if (dynamic_cast<const OwnMessageError*>(&error) == nullptr)
        message = redact(std::move(message), secret);
    std::string line = "mvtarnwick: switch ";
    line.append(switchIp).append(": ").append(step).append(": ").append(message);
    return line;
}

}  // namespace tarnwick::service
