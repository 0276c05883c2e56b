#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::service {

class SwitchPoll;

// Notes the ports of the switch behind which its current bindings show
// another registered switch's bridge address: the enforcement passes its
// uplinks over.
void noteUplinks(const SwitchPoll& sw);

// The turns of the registered switches in one tick, for the uplink guard: a
// switch whose bridge address is not known yet and whose poll has not ended
// may be behind one of the ports of the switch being polled. Safe to use
// from the polls of several switches at once.
class SwitchTurns {
public:
    // switchIps: every registered switch of the tick.
    explicit SwitchTurns(std::vector<std::string> switchIps) : switches_(std::move(switchIps)) {}

    // The switch's poll has ended (whole, given up or failed).
    void ended(const std::string& switchIp);

    // True when the enforcement of sw waits for the end of the tick: another
    // registered switch has no stored bridge address and its poll in this
    // tick has not ended yet.
    bool awaitsBridgeAddress(const SwitchPoll& sw) const;

private:
    const std::vector<std::string> switches_;
    mutable std::mutex mutex_;
    std::set<std::string> ended_;
};

}  // namespace tarnwick::service
