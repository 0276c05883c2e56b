/*
 * Delivers alert mails on a thread of its own, so that a caller of put never waits for the
 * network. put appends to a bounded queue, run takes one mail at a time from it, and deliver sends
 * it with no lock held, keeping the session for the next mail to the same server. One mutex guards
 * the queue, the busy mark and the stop flags, and one condition variable announces changes to
 * both the sender and those waiting for it to fall idle.
 */
#include "MailOutbox.h"

#include "AlertMail.h"
#include "MailOutage.h"
#include "ServiceSeams.h"

namespace tarnwick::service {

namespace {

// A session that is no session: each message goes through send on its own.
class MessageByMessage final : public MailSession {
public:
    MessageByMessage(MailTransport& transport, MailServer server) : transport_(transport), server_(std::move(server))
    {
    }
    void send(const OutgoingMail& mail) override { transport_.send(server_, mail); }
    // No connection is held between messages, so there is none to lose.
    bool usable() const override { return true; }

private:
    MailTransport& transport_;
    MailServer server_;
};

std::string serverText(const MailServer& server) { return server.host + ":" + std::to_string(server.port); }

}  // namespace

// The session keeps a reference to this transport and must not outlive it.
std::unique_ptr<MailSession> MailTransport::open(const MailServer& server)
{
    return std::make_unique<MessageByMessage>(*this, server);
}

MailOutbox::MailOutbox(MailTransport& transport, ServiceLog& log, MailOutboxOptions options)
    : transport_(transport), log_(log), options_(options), sender_([this] { run(); })
{
}

MailOutbox::~MailOutbox() { stop(); }

void MailOutbox::put(QueuedMail mail)
{
    // The text is built under the lock but logged after it, so a slow log holds up nobody. The
    // mail is moved from only when it is queued, so its prefix is still there for the drop line.
    std::string dropped;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            dropped = "alert mail dropped: the service is stopping";
        else if (queue_.size() >= options_.capacity)
            dropped = "alert mail dropped: " + std::to_string(options_.capacity) +
                      " alert mails already wait for the mail server " + serverText(mail.server);
        else
            queue_.push_back(std::move(mail));
    }
    if (dropped.empty())
        changed_.notify_all();
    else
        log_.error(mail.journalPrefix + dropped);
}

// A mail leaves the queue before it is sent, so an empty queue alone does not mean idle. When stop
// ends the wait early, the state is read again for the result.
bool MailOutbox::waitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return (queue_.empty() && !busy_) || ending_; }) &&
           queue_.empty() && !busy_;
}

void MailOutbox::stop(std::chrono::milliseconds grace)
{
    std::size_t left = 0;
    {
        std::unique_lock lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        // From here put refuses mails while the sender goes on emptying the queue; only ending_
        // makes it leave its loop. The notification also wakes a lingering session, which then
        // closes at once.
        stopping_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, grace, [this] { return queue_.empty() && !busy_; });
        ending_ = true;
        left = queue_.size();
        queue_.clear();
    }
    changed_.notify_all();
    // A delivery under way ends at once.
    transport_.cancel();
    // Joined with the mutex released: the sender needs it to finish its round, and holding it here
    // would block both.
    if (sender_.joinable())
        sender_.join();
    if (left > 0)
        log_.error("mvtarnwick: alert mail: the service stopped with " + std::to_string(left) +
                   " alert mails not yet sent; they are dropped");
}

void MailOutbox::run()
{
    std::unique_ptr<MailSession> session;
    MailServer sessionServer;
    std::unique_lock lock(mutex_);
    while (true) {
        if (session) {
            // An open session waits a moment for the next mail, then ends.
            if (!changed_.wait_for(lock, options_.linger, [this] { return !queue_.empty() || ending_ || stopping_; }) ||
                (queue_.empty() && (stopping_ || ending_))) {
                // Closing a session may take time, so put must not be kept waiting for it.
                lock.unlock();
                session.reset();
                lock.lock();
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
        // Set under the same lock as the removal, so no waiter sees an empty queue and an idle
        // sender while this mail is on its way.
        busy_ = true;
        lock.unlock();
        deliver(mail, session, sessionServer);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
    lock.unlock();
    session.reset();
}

// Session and server belong to run and are touched by the sender thread alone, hence no lock. A
// failed mail is logged and not queued again.
void MailOutbox::deliver(QueuedMail& mail, std::unique_ptr<MailSession>& session, MailServer& sessionServer)
{
    const std::string server = serverText(mail.server);
    // Of three mails of a tick to a dead server, the first waits for the failure, the second logs
    // the skip and the third is passed over silently.
    if (mail.outage && mail.outage->failed()) {
        if (mail.outage->firstSkip())
            log_.error(mail.journalPrefix + "alert mail skipped: the mail server " + server +
                       " could not be reached earlier in this tick; the tick's later alert mails are skipped too");
        return;
    }
    if (session && (!session->usable() || !sessionServer.sameSession(mail.server)))
        session.reset();
    try {
        if (!session) {
            session = transport_.open(mail.server);
            sessionServer = mail.server;
        }
        session->send(mail.mail);
    } catch (const MailUnreachable& e) {
        session.reset();
        if (mail.outage)
            mail.outage->markFailed();
        log_.error(mail.journalPrefix + "alert mail failed: " + e.what());
        return;
    } catch (const std::exception& e) {
        // A failure that leaves the session usable costs this mail only; the next one may still go
        // through the same session.
        if (session && !session->usable())
            session.reset();
        log_.error(mail.journalPrefix + "alert mail failed: " + e.what());
        return;
    }
    log_.error(mail.journalPrefix + "alert mail sent through " + server);
}

}  // namespace tarnwick::service
