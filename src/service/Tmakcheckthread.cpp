#include "Tmakcheckthread.h"

#include "EnforcementRules.h"

namespace tarnwick::service {

Tmakcheckthread::Tmakcheckthread(const WorkerContext& context, MailOutbox& outbox, std::string folder,
                                 std::string switchIp, std::string mac, std::string portId, std::string portInt)
    : EnforcementWorker(context, outbox, std::move(folder), std::move(switchIp)),
      mac_(std::move(mac)),
      portId_(std::move(portId)),
      portInt_(std::move(portInt))
{
    allowed_ = database()
                   .queryOne(EnforcementStatements::macAllowed,
                             {{":switchip", this->switchIp()}, {":mac", mac_}, {":isjoin", store::Flag{true}}})
                   .has_value();
    openPolicy(EnforcementStatements::macPolicy);
    openMailSettings();
}

std::string Tmakcheckthread::describe() const
{
    return "MAC check worker for switch " + switchIp() + " (MAC " + mac_ + ", interface " + portId_ +
           ", bridge port " + portInt_ + ")";
}

void Tmakcheckthread::Execute()
{
    if (isException(portInt_) || allowed_)
        return;
    if (policyFlag("switch_isport"))
        shutPort(portId_, portInt_, "MAC address " + mac_ + " is not on the allowed list");
    if (policyFlag("switch_ismail"))
        SendAlertMail(macAlert(mac_, switchIp(), policyText("switch_name"), portInt_), portId_, portInt_);
}

}  // namespace tarnwick::service
