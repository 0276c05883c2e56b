#include "WorkerFactory.h"

#include "SmtpClient.h"
#include "Tchkporttxrxthread.h"
#include "Tmakcheckthread.h"
#include "Tswitchthread.h"

namespace tarnwick::service {

namespace {

class ServiceWorkerFactory final : public WorkerFactory {
public:
    explicit ServiceWorkerFactory(MailTransport& mail) : mail_(mail) {}
    explicit ServiceWorkerFactory(std::unique_ptr<MailTransport> owned) : owned_(std::move(owned)), mail_(*owned_) {}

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
        return std::make_unique<Tswitchthread>(context, first, second, third, switchIp);
    }

private:
    std::unique_ptr<MailTransport> owned_;
    MailTransport& mail_;
};

}  // namespace

std::unique_ptr<WorkerFactory> makeServiceWorkerFactory()
{
    return std::make_unique<ServiceWorkerFactory>(std::make_unique<SmtpMailTransport>());
}

std::unique_ptr<WorkerFactory> makeServiceWorkerFactory(MailTransport& mail)
{
    return std::make_unique<ServiceWorkerFactory>(mail);
}

}  // namespace tarnwick::service
