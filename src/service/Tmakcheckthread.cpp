/*
 * Decides what happens to a port behind which a given MAC address was seen. The constructor
 * gathers the facts, namely the allowed entry, the policy, an earlier re-enabling and the port's
 * admin status, and Execute chooses from them between keeping the port shut, shutting it or
 * leaving it up. The mail is a separate choice at the end.
 */
#include "Tmakcheckthread.h"

#include "EnforcementMemory.h"
#include "EnforcementRules.h"

namespace tarnwick::service {

Tmakcheckthread::Tmakcheckthread(const WorkerContext& context, mail::MailOutbox& outbox, std::string folder,
                                 std::string switchIp, std::string mac, std::string portId, std::string portInt)
    : EnforcementWorker(context, outbox, std::move(folder), std::move(switchIp)),
      mac_(std::move(mac)),
      portId_(std::move(portId)),
      portInt_(std::move(portInt))
{
    // The row must also have its join flag set: an address that is listed without it counts as not
    // allowed.
    allowed_ = database()
                   .queryOne(EnforcementStatements::macAllowed,
                             {{":switchip", this->switchIp()}, {":mac", mac_}, {":isjoin", store::Flag{true}}})
                   .has_value();
    openPolicy(EnforcementStatements::macPolicy);
    openMailSettings();
    // The port was shut for this address and re-enabled since, and the
    // device has stayed behind it: it is let in for this stay. (An allowed
    // address is never shut; its record is not looked for.)
    if (!allowed_)
        reenabled_ = database()
                         .queryOne(ShutRecordStatements::reenabledFor,
                                   {{":ip", this->switchIp()}, {":portid", portId_}, {":mac", mac_}})
                         .has_value();
    adminStatus_ = memory().adminStatus(this->switchIp(), portId_);
}

std::string Tmakcheckthread::describe() const
{
    return "MAC check worker for switch " + switchIp() + " (MAC " + mac_ + ", interface " + portId_ +
           ", bridge port " + portInt_ + ")";
}

void Tmakcheckthread::Execute()
{
    // An allowed address or an exempt port ends here, before the mail as well as the shut.
    if (notASwitchPort(portId_, portInt_) || isException(portInt_) || allowed_)
        return;
    if (policyFlag("switch_isport") && !isUplink(portId_, portInt_)) {
        // The down state is tested first, so it wins over an earlier re-enabling. Status "2" leads
        // to keepShutFor whatever reenabled_ says; status "1" leads to shutPort when reenabled_ is
        // false, and leaves the port up when it is true.
        if (adminStatus_ == "2")
            keepShutFor(portId_, portInt_, mac_);
        else if (!reenabled_)
            shutPort(portId_, portInt_, "MAC address " + mac_ + " is not on the allowed list", mac_);
        else if (memory().firstReenabledNote(switchIp(), portId_, mac_))
            journal(portId_, portInt_,
                    "left up: re-enabled after it was shut for MAC address " + mac_ +
                        "; not shut again for it while it stays behind this port");
    }
    // Outside the block above, so an uplink, a port already down and one left up are reported too.
    if (policyFlag("switch_ismail"))
        SendAlertMail(mail::macAlert(mac_, switchIp(), policyText("switch_name"), portInt_), portId_, portInt_);
}

}  // namespace tarnwick::service
