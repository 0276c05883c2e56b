#include "WorkerFactory.h"

#include "Tswitchthread.h"

namespace tarnwick::service {

namespace {

class IdleWorker final : public ServiceWorker {
public:
    IdleWorker(std::string kind, std::string switchIp) : kind_(std::move(kind)), switchIp_(std::move(switchIp)) {}
    std::string describe() const override { return kind_ + " for switch " + switchIp_; }

protected:
    void Execute() override {}

private:
    std::string kind_;
    std::string switchIp_;
};

class ServiceWorkerFactory final : public WorkerFactory {
public:
    std::unique_ptr<ServiceWorker> makeTrafficCheck(const WorkerContext&, const std::string&,
                                                    const std::string& switchIp) override
    {
        return std::make_unique<IdleWorker>("traffic-threshold worker", switchIp);
    }
    std::unique_ptr<ServiceWorker> makeMacCheck(const WorkerContext&, const std::string&, const std::string& switchIp,
                                                const std::string&, const std::string&, const std::string&) override
    {
        return std::make_unique<IdleWorker>("MAC check worker", switchIp);
    }
    std::unique_ptr<ServiceWorker> makeSubnetSweep(const WorkerContext& context, const std::string& first,
                                                   const std::string& second, const std::string& third,
                                                   const std::string& switchIp) override
    {
        return std::make_unique<Tswitchthread>(context, first, second, third, switchIp);
    }
};

}  // namespace

std::unique_ptr<WorkerFactory> makeServiceWorkerFactory() { return std::make_unique<ServiceWorkerFactory>(); }

}  // namespace tarnwick::service
