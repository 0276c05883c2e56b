/*
 * Judges the ports of one switch against its receive and transmit limits and, as the policy flags
 * say, shuts or reports those above them. The constructor makes the database reads: it opens the
 * policy first, then keeps the port rows and the set of rates renewed in this tick. Execute works
 * on those kept rows and asks the enforcement memory only for a port's current admin status.
 * Shutting and mailing go through the base class.
 */
#include "Tchkporttxrxthread.h"

#include "EnforcementMemory.h"
#include "EnforcementRules.h"

namespace tarnwick::service {

Tchkporttxrxthread::Tchkporttxrxthread(const WorkerContext& context, mail::MailOutbox& outbox, std::string folder,
                                       std::string switchIp)
    : EnforcementWorker(context, outbox, std::move(folder), std::move(switchIp))
{
    openPolicy(EnforcementStatements::trafficPolicy);
    openMailSettings();
    // The parameter switchIp hides the method of that name and has already been moved from, so the
    // address is taken through this->switchIp().
    ports_ = database().query(EnforcementStatements::trafficPorts, {{":ip", this->switchIp()}});
    fresh_ = memory().freshRates(this->switchIp());
}

std::string Tchkporttxrxthread::describe() const { return "traffic-threshold worker for switch " + switchIp(); }

void Tchkporttxrxthread::Execute()
{
    const bool mail = policyFlag("switch_isfmail");
    const bool shut = policyFlag("switch_isfport");
    if (!mail && !shut)
        return;
    const std::optional<std::int64_t> rxLimit = policyThreshold("switch_rx");
    const std::optional<std::int64_t> txLimit = policyThreshold("switch_tx");
    // One unusable limit turns off both directions: with RX "1000" and TX "abc" no port is judged
    // in this tick, not even on its receive rate.
    if (!rxLimit || !txLimit) {
        journal("traffic-threshold worker: traffic policy off in this tick: the thresholds RX \"" +
                policyText("switch_rx") + "\" / TX \"" + policyText("switch_tx") +
                "\" are not both whole numbers from 0 to 9223372036854775807");
        return;
    }
    for (const auto& port : ports_) {
        const std::string portId = port.text("sww_port_id");
        const std::string portInt = port.text("sww_port_int");
        if (notASwitchPort(portId, portInt) || isException(portInt))
            continue;
        // Only the directions read in this tick count; a rate the walk did
        // not renew is last tick's.
        const bool rxFresh = fresh_.receive.count(portId) > 0;
        const bool txFresh = fresh_.transmit.count(portId) > 0;
        if (!rxFresh && !txFresh)
            continue;
        const std::string rxText = port.text("sww_port_rxc");
        const std::string txText = port.text("sww_port_txc");
        // A direction that was not renewed goes in as nullopt and its stored text is not parsed.
        // With only RX fresh, the pair is {parseRate(rxText), nullopt}.
        const PortRates rates{rxFresh ? std::optional<std::int64_t>(parseRate(rxText)) : std::nullopt,
                              txFresh ? std::optional<std::int64_t>(parseRate(txText)) : std::nullopt};
        if (!isOverThreshold(rates, *rxLimit, *txLimit))
            continue;
        // A port the switch holds down gets no new set.
        if (shut && !isUplink(portId, portInt) && memory().adminStatus(switchIp(), portId) != "2")
            shutPort(portId, portInt,
                     "rates RX " + rxText + " / TX " + txText + " Byte/s over the thresholds RX " +
                         std::to_string(*rxLimit) + " / TX " + std::to_string(*txLimit) + " Byte/s",
                     std::string(), rates);
        // The mail does not depend on the shut: an uplink or a port already down is left alone
        // above but still reported here.
        if (mail)
            SendAlertMail(mail::trafficAlert(switchIp(), policyText("switch_name"), portInt, rxText, txText), portId,
                          portInt);
    }
}

}  // namespace tarnwick::service
