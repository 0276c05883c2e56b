/*
 * Supplies the poll's system clock and ping, and builds the journal line for a failed step. The
 * ping keeps no state between calls. The overload taking one secret wraps it in a list for the
 * other, which does the masking.
 */
#include "ServiceSeams.h"

#include "EchoProbe.h"

#include <chrono>

namespace tarnwick::service {

static_assert(kEchoReplyBufferSize == 284);

store::TimePoint SystemClock::now() { return std::chrono::system_clock::now(); }

bool PingEchoProber::answers(const std::string& address)
{
    // A local buffer per call lets concurrent pings share the prober; the assertion above ties its
    // 284 bytes to kEchoReplyBufferSize.
    alignas(4) std::array<unsigned char, 284> reply{};
    PingAddress(address.c_str(), kEchoPayload, reply.data(), kTimeoutMs);
    return EchoReplyStatus(reply.data()) == 0;
}

std::string switchFailureLine(std::string_view switchIp, std::string_view step, const std::exception& error,
                              std::string_view secret)
{
    return switchFailureLine(switchIp, step, error, std::vector<std::string>{std::string(secret)});
}

std::string switchFailureLine(std::string_view switchIp, std::string_view step, const std::exception& error,
                              const std::vector<std::string>& secrets)
{
    std::string message = error.what();
    // Masking runs once per secret, each pass working on the last one's result.
    if (dynamic_cast<const OwnMessageError*>(&error) == nullptr)
        for (const std::string& secret : secrets)
            message = redact(std::move(message), secret);
    std::string line = "mvtarnwick: switch ";
    line.append(switchIp).append(": ").append(step).append(": ").append(message);
    return line;
}

}  // namespace tarnwick::service
