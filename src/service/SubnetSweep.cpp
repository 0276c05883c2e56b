/*
 * Starts the sweep worker with the leading fields of the switch's address and the address itself.
 * The SwitchPoll here makes no SNMP request; it only supplies the step name and the failure line.
 */
#include "SubnetSweep.h"

#include "ServiceWorker.h"
#include "SwitchPoll.h"
#include "TextField.h"
#include "WorkerFactory.h"

#include <exception>

namespace tarnwick::service {

void sweepSubnet(const PollMeans& means, const std::string& switchIp)
{
    SwitchPoll sw(means, switchIp);
    sw.step = "subnet sweep worker";
    try {
        startAndWait(means.workers.makeSubnetSweep(means.workerContext, NthField(sw.ip, "", ".", 0),
                                                   NthField(sw.ip, ".", ".", 1), NthField(sw.ip, ".", ".", 2),
                                                   sw.ip),
                     means.log);
    } catch (const std::exception& e) {
        sw.logFailure(e);
    }
}

}  // namespace tarnwick::service
