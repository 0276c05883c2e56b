#pragma once

#include "MailTransport.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick {
class ServiceLog;
}  // namespace tarnwick

namespace tarnwick::mail {

class MailOutage;

// One alert mail waiting for the sender.
struct QueuedMail {
    MailServer server;
    OutgoingMail mail;
    // Starts each journal line about this mail: "mvtarnwick: switch 10.1.1.2:
    // interface 13, bridge port 3: ".
    std::string journalPrefix;
    // Whether the mail server could not be reached in the tick that queued
    // the mail; null: this mail alone.
    std::shared_ptr<MailOutage> outage;
    // When the mail was put into the outbox (set by put).
    std::chrono::steady_clock::time_point queuedAt{};
};

struct MailOutboxOptions {
    // Mails that may wait at once; a mail beyond is dropped and logged.
    std::size_t capacity = 2000;
    // How long an open session waits for the next mail before it ends (QUIT).
    std::chrono::milliseconds linger{1000};
    // A mail that has waited longer than this (five polls) is dropped unsent:
    // news that old no longer helps anyone act, and sending it would only
    // delay the fresh ones behind it.
    std::chrono::milliseconds maxWait{std::chrono::minutes(5)};
};

// The alert mails of the enforcement workers, delivered by one sender thread
// in the order they were put, each once, so that no worker, no tick and no
// shut ever waits for a mail server. Consecutive mails to the same server
// share one session as long as the server keeps it usable.
//
// A mail whose tick found the server unreachable (no connection, no
// greeting or a refusing one, no reply within the time-out, also to the QUIT
// that ends a session) is skipped, with one journal line for the tick; the
// next tick tries again. A mail that waited longer than maxWait is dropped
// unsent, with one journal line for each run of such mails. The mails live in memory
// only: at a stop the sender goes on for a grace time, then the mail being
// sent is cut short and the mails still waiting are dropped, counted in one
// journal line.
class MailOutbox {
public:
    MailOutbox(MailTransport& transport, ServiceLog& log, MailOutboxOptions options = {});
    // Stops with the default grace, unless stopped before.
    ~MailOutbox();
    MailOutbox(const MailOutbox&) = delete;
    MailOutbox& operator=(const MailOutbox&) = delete;

    static constexpr std::chrono::milliseconds kStopGrace{2000};

    // Queues the mail and returns at once. A mail that finds the outbox full
    // or stopped is dropped with a journal line.
    void put(QueuedMail mail);

    // Waits until every mail put so far has been sent, failed or skipped, at
    // most for timeout; true when so.
    bool waitIdle(std::chrono::milliseconds timeout);

    // Ends the sender: it goes on for at most grace, then a delivery under
    // way is cut short and the waiting mails are dropped and counted in one
    // journal line. Returns when the sender thread has ended; later calls
    // and later puts do nothing more than drop.
    void stop(std::chrono::milliseconds grace = kStopGrace);

private:
    // The sender's open session, the server it was opened for, and the
    // outage of the tick whose mail it carried last.
    struct Sending {
        std::unique_ptr<MailSession> session;
        MailServer server;
        std::shared_ptr<MailOutage> outage;
    };
    // Mails dropped for their age, not yet logged.
    struct Expired {
        std::size_t count = 0;
        std::string firstPrefix;
    };

    void run();
    void deliver(QueuedMail& mail, Sending& sending);
    // Ends the session with QUIT; a server that does not answer it counts as
    // unreachable for the tick of the session's last mail.
    void endSession(Sending& sending);
    void logExpired(Expired& expired);

    MailTransport& transport_;
    ServiceLog& log_;
    MailOutboxOptions options_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QueuedMail> queue_;
    bool busy_ = false;      // the sender holds a mail
    bool stopping_ = false;  // no more puts
    bool ending_ = false;    // the sender ends now
    bool stopped_ = false;
    std::thread sender_;
};

}  // namespace tarnwick::mail
