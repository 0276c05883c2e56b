#pragma once

#include "DateText.h"
#include "Journal.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::service {

// The wall clock of the poll: reading times, sample times and log times.
class Clock {
public:
    virtual ~Clock() = default;
    virtual store::TimePoint now() = 0;
};

class SystemClock final : public Clock {
public:
    store::TimePoint now() override;
};

// The reachability probe of a switch: one ICMP echo.
class EchoProber {
public:
    virtual ~EchoProber() = default;
    // True when the address answered. Throws EchoError for a text that is
    // not a dotted IPv4 address.
    virtual bool answers(const std::string& address) = 0;
};

// PingAddress with the payload every caller sends, 3000 ms, and a reply
// buffer of each echo's own: the switches polled at once share one prober.
class PingEchoProber final : public EchoProber {
public:
    static constexpr std::uint32_t kTimeoutMs = 3000;
    bool answers(const std::string& address) override;
};

// The journal line of a failure of a switch's step: "mvtarnwick: switch IP:
// STEP: MESSAGE". The line is built without secrets; only the message of an
// error that is not an OwnMessageError (a library's) has secret masked.
std::string switchFailureLine(std::string_view switchIp, std::string_view step, const std::exception& error,
                              std::string_view secret);
// The same with every one of secrets masked (a community, or a user's passphrases).
std::string switchFailureLine(std::string_view switchIp, std::string_view step, const std::exception& error,
                              const std::vector<std::string>& secrets);

}  // namespace tarnwick::service
