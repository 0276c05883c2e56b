/*
 * Builds the three kinds of worker and decides which outbox the alert mails go to.
 * ServiceWorkerFactory does the building with an outbox it is handed; OwnMailFactory owns a whole
 * mail chain and passes its requests to an inner ServiceWorkerFactory. The two
 * makeServiceWorkerFactory overloads choose between them, so callers see only the WorkerFactory
 * interface.
 */
#include "WorkerFactory.h"

#include "MailOutbox.h"
#include "ServiceSeams.h"
#include "SmtpClient.h"
#include "Tchkporttxrxthread.h"
#include "Tmakcheckthread.h"
#include "Tswitchthread.h"

namespace tarnwick::service {

namespace {

// Keeps only a reference to the outbox, so the outbox has to live longer than the factory. Each
// call returns a new worker that the caller owns.
class ServiceWorkerFactory final : public WorkerFactory {
public:
    explicit ServiceWorkerFactory(mail::MailOutbox& outbox) : mail_(outbox) {}

    std::unique_ptr<ServiceWorker> makeTrafficCheck(const WorkerContext& context, const std::string& folder,
                                                    const std::string& switchIp) override
    {
        return std::make_unique<Tchkporttxrxthread>(context, mail_, folder, switchIp);
    }
    std::unique_ptr<ServiceWorker> makeMacCheck(const WorkerContext& context, const std::string& folder,
                                                const std::string& switchIp, const std::string& mac,
                                                const std::string& portId, const std::string& portInt) override
    {
        return std::make_unique<Tmakcheckthread>(context, mail_, folder, switchIp, mac, portId, portInt);
    }
    std::unique_ptr<ServiceWorker> makeSubnetSweep(const WorkerContext& context, const std::string& first,
                                                   const std::string& second, const std::string& third,
                                                   const std::string& switchIp) override
    {
        // Unlike the two checks, the sweep is given neither the outbox nor a folder.
        return std::make_unique<Tswitchthread>(context, first, second, third, switchIp);
    }

private:
    mail::MailOutbox& mail_;
};

// The factory with its own outbox, which sends what is left of its mails for
// a moment when the factory ends.
class OwnMailFactory final : public WorkerFactory {
public:
    std::unique_ptr<ServiceWorker> makeTrafficCheck(const WorkerContext& context, const std::string& folder,
                                                    const std::string& switchIp) override
    {
        // Forwarded unchanged; the worker gets outbox_ because inner_ was built with it.
        return inner_.makeTrafficCheck(context, folder, switchIp);
    }
    std::unique_ptr<ServiceWorker> makeMacCheck(const WorkerContext& context, const std::string& folder,
                                                const std::string& switchIp, const std::string& mac,
                                                const std::string& portId, const std::string& portInt) override
    {
        return inner_.makeMacCheck(context, folder, switchIp, mac, portId, portInt);
    }
    std::unique_ptr<ServiceWorker> makeSubnetSweep(const WorkerContext& context, const std::string& first,
                                                   const std::string& second, const std::string& third,
                                                   const std::string& switchIp) override
    {
        return inner_.makeSubnetSweep(context, first, second, third, switchIp);
    }

private:
    // The order of these members matters: outbox_ is built from smtp_ and log_, and inner_ from
    // outbox_. They are destroyed in reverse, so the transport and the log still exist while the
    // outbox ends.
    mail::SmtpMailTransport smtp_;
    StderrLog log_;
    mail::MailOutbox outbox_{smtp_, log_};
    ServiceWorkerFactory inner_{outbox_};
};

}  // namespace

std::unique_ptr<WorkerFactory> makeServiceWorkerFactory()
{
    return std::make_unique<OwnMailFactory>();
}

std::unique_ptr<WorkerFactory> makeServiceWorkerFactory(mail::MailOutbox& outbox)
{
    // No mail objects are made here; the outbox remains the caller's.
    return std::make_unique<ServiceWorkerFactory>(outbox);
}

}  // namespace tarnwick::service
