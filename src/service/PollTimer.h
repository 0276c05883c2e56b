#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace tarnwick::service {

// The poll timer: when armed, it falls due one interval after it was armed.
// The main thread waits for it; the control handlers arm and disarm it from
// the signal thread.
class PollTimer {
public:
    using Steady = std::chrono::steady_clock;

    explicit PollTimer(std::chrono::milliseconds interval) : interval_(interval) {}

    std::chrono::milliseconds interval() const;
    // Takes effect at the next arm().
    void setInterval(std::chrono::milliseconds interval);

    void arm();
    void disarm();
    bool armed() const;
    // When the armed timer falls due; empty when disarmed.
    std::optional<Steady::time_point> due() const;

    // Blocks until the armed timer is due (true) or shutdown() (false).
    bool waitDue();
    // Ends every present and later waitDue.
    void shutdown();

private:
    std::chrono::milliseconds interval_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Steady::time_point> due_;
    bool shutdown_ = false;
};

}  // namespace tarnwick::service
