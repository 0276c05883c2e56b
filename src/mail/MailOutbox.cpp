/*
 * Queues alert mails and sends them from one thread of its own, so put does not wait for the mail
 * server. run takes the mails in order and drops those that waited too long; deliver sends the
 * others, reusing an open session while the server stays the same. mutex_ guards the queue and the
 * state flags, and is released while mail is sent or logged. changed_ wakes the sender as well as
 * waitIdle and stop. A failed mail is logged and not queued again.
 */
#include "MailOutbox.h"

#include "AlertMail.h"
#include "MailOutage.h"
#include "Journal.h"

namespace tarnwick::mail {

namespace {

// A session that is no session: each message goes through send on its own.
class MessageByMessage final : public MailSession {
public:
    // Keeps its own copy of the server but just a reference to the transport, which must outlive
    // the session.
    MessageByMessage(MailTransport& transport, MailServer server) : transport_(transport), server_(std::move(server))
    {
    }
    void send(const OutgoingMail& mail) override { transport_.send(server_, mail); }
    bool usable() const override { return true; }

private:
    MailTransport& transport_;
    MailServer server_;
};

std::string serverText(const MailServer& server) { return server.host + ":" + std::to_string(server.port); }

}  // namespace

std::unique_ptr<MailSession> MailTransport::open(const MailServer& server)
{
    return std::make_unique<MessageByMessage>(*this, server);
}

// The thread starts inside the initialiser list and uses the other members at once, so sender_
// must be declared after all that run touches.
MailOutbox::MailOutbox(MailTransport& transport, ServiceLog& log, MailOutboxOptions options)
    : transport_(transport), log_(log), options_(options), sender_([this] { run(); })
{
}

MailOutbox::~MailOutbox() { stop(); }

void MailOutbox::put(QueuedMail mail)
{
    // Empty means accepted. The text is built under the lock but logged after it, so a slow log
    // does not hold up the sender; mail is moved from just when accepted, which keeps its prefix
    // valid below.
    std::string dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            dropped = "alert mail dropped: the service is stopping";
        else if (queue_.size() >= options_.capacity)
            dropped = "alert mail dropped: " + std::to_string(options_.capacity) +
                      " alert mails already wait for the mail server " + serverText(mail.server);
        else {
            mail.queuedAt = std::chrono::steady_clock::now();
            queue_.push_back(std::move(mail));
        }
    }
    if (dropped.empty())
        changed_.notify_all();
    else
        log_.error(mail.journalPrefix + dropped);
}

bool MailOutbox::waitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // busy_ covers the mail that run has taken out but not finished. ending_ also ends the wait,
    // so the state is tested once more for the result.
    return changed_.wait_for(lock, timeout, [this] { return (queue_.empty() && !busy_) || ending_; }) &&
           queue_.empty() && !busy_;
}

void MailOutbox::stop(std::chrono::milliseconds grace)
{
    std::size_t left = 0;
    {
        std::unique_lock lock(mutex_);
        // A second call returns at once, even while the first is still waiting.
        if (stopped_)
            return;
        stopped_ = true;
        // From here put refuses mails, while those already queued are still sent until the grace
        // time is over.
        stopping_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, grace, [this] { return queue_.empty() && !busy_; });
        ending_ = true;
        // Counts waiting mails alone, not one still in delivery.
        left = queue_.size();
        queue_.clear();
    }
    changed_.notify_all();
    // A delivery under way ends at once.
    transport_.cancel();
    // Joined without the lock, which run needs to finish its last round.
    if (sender_.joinable())
        sender_.join();
    if (left > 0)
        log_.error("mvtarnwick: alert mail: the service stopped with " + std::to_string(left) +
                   " alert mails not yet sent; they are dropped");
}

void MailOutbox::run()
{
    Sending sending;
    Expired expired;
    std::unique_lock lock(mutex_);
    while (true) {
        if (sending.session) {
            // An open session waits a moment for the next mail, then ends.
            if (!changed_.wait_for(lock, options_.linger, [this] { return !queue_.empty() || ending_ || stopping_; }) ||
                (queue_.empty() && (stopping_ || ending_))) {
                lock.unlock();
                endSession(sending);
                lock.lock();
                // The lock was released, so the queue and flags have to be looked at afresh.
                continue;
            }
        } else {
            changed_.wait(lock, [this] { return !queue_.empty() || ending_; });
        }
        if (ending_)
            break;
        if (queue_.empty())
            continue;
        QueuedMail mail = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same lock as the removal; otherwise waitIdle and stop could see an empty
        // queue while a mail is in hand.
        busy_ = true;
        lock.unlock();
        // The last catch of the sender: whatever a mail or its session
        // throws costs that mail only.
        try {
            if (std::chrono::steady_clock::now() - mail.queuedAt > options_.maxWait) {
                // Expired mails in a row are counted and share one log line, written before the
                // next delivery or once the queue is empty.
                if (expired.count++ == 0)
                    expired.firstPrefix = mail.journalPrefix;
            } else {
                logExpired(expired);
                deliver(mail, sending);
            }
        } catch (const std::exception& e) {
            // Drops the session without closing it, since its state after an unexpected error is
            // unknown.
            sending = {};
            log_.error(mail.journalPrefix + "alert mail failed: " + e.what());
        } catch (...) {
            sending = {};
            log_.error(mail.journalPrefix + "alert mail failed: an unknown error");
        }
        lock.lock();
        // busy_ is still set here, so waitIdle returns after the line about expired mails is
        // written.
        if (queue_.empty()) {
            lock.unlock();
            logExpired(expired);
            lock.lock();
        }
        busy_ = false;
        changed_.notify_all();
    }
    lock.unlock();
    logExpired(expired);
    sending.session.reset();
}

void MailOutbox::logExpired(Expired& expired)
{
    if (expired.count == 0)
        return;
    // run also calls this outside its own try block, where an escaping exception would end the
    // process.
    try {
        log_.error(expired.firstPrefix + "alert mail dropped unsent" +
                   (expired.count > 1 ? " with " + std::to_string(expired.count - 1) + " more behind it" : "") +
                   ": each waited longer than " +
                   (options_.maxWait.count() % 1000 == 0 ? std::to_string(options_.maxWait.count() / 1000) + " s"
                                                         : std::to_string(options_.maxWait.count()) + " ms") +
                   " for the mail server");
    } catch (...) {
    }
    expired = {};
}

void MailOutbox::endSession(Sending& sending)
{
    if (!sending.session)
        return;
    const std::string server = serverText(sending.server);
    try {
        sending.session->close();
    } catch (const MailUnreachable& e) {
        // This is the outage of the last mail sent on the session, so the failure counts for that
        // mail's tick.
        if (sending.outage)
            sending.outage->markFailed();
        log_.error("mvtarnwick: alert mail: the session with the mail server " + server + " did not end: " +
                   e.what() + "; the tick's later alert mails are skipped");
    } catch (const std::exception& e) {
        log_.error("mvtarnwick: alert mail: the session with the mail server " + server + " did not end: " +
                   e.what());
    } catch (...) {
        log_.error("mvtarnwick: alert mail: the session with the mail server " + server +
                   " did not end: an unknown error");
    }
    sending.session.reset();
    sending.outage.reset();
}

void MailOutbox::deliver(QueuedMail& mail, Sending& sending)
{
    const std::string server = serverText(mail.server);
    auto skipped = [&] {
        if (!mail.outage || !mail.outage->failed())
            return false;
        if (mail.outage->firstSkip())
            log_.error(mail.journalPrefix + "alert mail skipped: the mail server " + server +
                       " could not be reached earlier in this tick; the tick's later alert mails are skipped too");
        return true;
    };
    if (skipped())
        return;
    if (sending.session && (!sending.session->usable() || !sending.server.sameSession(mail.server)))
        endSession(sending);
    // The QUIT that ended the last session may have found the server gone.
    if (skipped())
        return;
    try {
        if (!sending.session) {
            sending.session = transport_.open(mail.server);
            sending.server = mail.server;
        }
        sending.outage = mail.outage;
        sending.session->send(mail.mail);
    } catch (const MailUnreachable& e) {
        // Dropped without close, which could wait for the same silent server again.
        sending.session.reset();
        sending.outage.reset();
        if (mail.outage)
            mail.outage->markFailed();
        log_.error(mail.journalPrefix + "alert mail failed: " + e.what());
        return;
    } catch (const std::exception& e) {
        // A session that is still usable after an error, such as one refused mail, is kept for the
        // next.
        if (sending.session && !sending.session->usable())
            endSession(sending);
        log_.error(mail.journalPrefix + "alert mail failed: " + e.what());
        return;
    }
    log_.error(mail.journalPrefix + "alert mail sent through " + server);
}

}  // namespace tarnwick::mail
