#include "Tchkporttxrxthread.h"

#include "EnforcementRules.h"

namespace tarnwick::service {

Tchkporttxrxthread::Tchkporttxrxthread(const WorkerContext& context, MailOutbox& outbox, std::string folder,
                                       std::string switchIp)
    : EnforcementWorker(context, outbox, std::move(folder), std::move(switchIp))
{
    openPolicy(EnforcementStatements::trafficPolicy);
    openMailSettings();
    ports_ = database().query(EnforcementStatements::trafficPorts, {{":ip", this->switchIp()}});
}

std::string Tchkporttxrxthread::describe() const { return "traffic-threshold worker for switch " + switchIp(); }

void Tchkporttxrxthread::Execute()
{
    const bool mail = policyFlag("switch_isfmail");
    const bool shut = policyFlag("switch_isfport");
    if (!mail && !shut)
        return;
    const std::int64_t rxLimit = policyInteger("switch_rx");
    const std::int64_t txLimit = policyInteger("switch_tx");
    for (const auto& port : ports_) {
        const std::string portId = port.text("sww_port_id");
        const std::string portInt = port.text("sww_port_int");
        if (isException(portInt))
            continue;
        const std::string rxText = port.text("sww_port_rxc");
        const std::string txText = port.text("sww_port_txc");
        const std::int64_t rx = parseRate(rxText);
        const std::int64_t tx = parseRate(txText);
        if (!isOverThreshold(rx, tx, rxLimit, txLimit))
            continue;
        if (shut)
            shutPort(portId, portInt,
                     "rates RX " + rxText + " / TX " + txText + " Byte/s over the thresholds RX " +
                         std::to_string(rxLimit) + " / TX " + std::to_string(txLimit) + " Byte/s");
        if (mail)
            SendAlertMail(trafficAlert(switchIp(), policyText("switch_name"), portInt, rxText, txText), portId,
                          portInt);
    }
}

}  // namespace tarnwick::service
