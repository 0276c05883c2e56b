#pragma once

#include <atomic>

namespace tarnwick::service {

// Whether a connection to the mail server has failed in this tick. One per
// tick, shared by the tick's workers: once an attempt has failed, the later
// workers of the tick skip their mails instead of waiting for the same
// time-out again, and the skip is logged once. The next tick tries again.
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

}  // namespace tarnwick::service
