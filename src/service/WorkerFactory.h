#pragma once

#include "ServiceWorker.h"

#include <memory>
#include <string>

namespace tarnwick::mail {
class MailOutbox;
}  // namespace tarnwick::mail

namespace tarnwick::service {

// Creates the workers that the tick starts, each with its inputs in the
// order the tick passes them.
class WorkerFactory {
public:
    virtual ~WorkerFactory() = default;

    // Traffic-threshold worker (Tchkporttxrxthread): folder, switch address.
    virtual std::unique_ptr<ServiceWorker> makeTrafficCheck(const WorkerContext& context, const std::string& folder,
                                                            const std::string& switchIp) = 0;

    // MAC check worker (Tmakcheckthread): folder, switch address, MAC text,
    // interface index, bridge port.
    virtual std::unique_ptr<ServiceWorker> makeMacCheck(const WorkerContext& context, const std::string& folder,
                                                        const std::string& switchIp, const std::string& mac,
                                                        const std::string& portId, const std::string& portInt) = 0;

    // Subnet sweep worker (Tswitchthread): first, second, third, switch address.
    virtual std::unique_ptr<ServiceWorker> makeSubnetSweep(const WorkerContext& context, const std::string& first,
                                                           const std::string& second, const std::string& third,
                                                           const std::string& switchIp) = 0;
};


// The factory of the service program: the two enforcement workers, which put
// their alert mails into an outbox of the factory's own that sends them
// through the service's SMTP client, and the subnet sweep.
std::unique_ptr<WorkerFactory> makeServiceWorkerFactory();
// The same with the alert mails going into outbox, which must outlive the factory.
std::unique_ptr<WorkerFactory> makeServiceWorkerFactory(mail::MailOutbox& outbox);

}  // namespace tarnwick::service
