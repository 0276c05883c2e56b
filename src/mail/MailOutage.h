#pragma once

#include <atomic>

namespace tarnwick::mail {

// Whether the mail server could not be reached in this tick: no connection,
// no greeting, or no reply within the time-out. One per tick, shared by the
// tick's workers and carried by each mail they queue: once a delivery has
// failed so, the tick's later mails are skipped instead of waiting for the
// same time-out again, and the skip is logged once. The next tick tries again.
class MailOutage {
public:
    bool failed() const { return failed_.load(); }
    void markFailed() { failed_.store(true); }
    // True for the first skipped mail only.
    bool firstSkip() { return !skipLogged_.exchange(true); }

private:
    std::atomic<bool> failed_{false};
    std::atomic<bool> skipLogged_{false};
};

}  // namespace tarnwick::mail
