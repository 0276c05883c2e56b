/*
 * Works out from stored rows which ports lead to other switches, and whether it is too early to
 * rely on that. noteUplinks matches the switch's bindings against the other bridge addresses and
 * hands the result to the enforcement memory. SwitchTurns records the ended polls under a mutex,
 * and awaitsBridgeAddress weighs them against the stored addresses.
 */
#include "UplinkGuard.h"

#include "Database.h"
#include "EnforcementMemory.h"
#include "EnforcementRules.h"
#include "SwitchPoll.h"

#include <map>
#include <unordered_map>

namespace tarnwick::service {

namespace {

constexpr std::string_view kStoredBridgeAddresses = "select swb_ip from mv_swbridge_tbl";
constexpr std::string_view kBindingsOfSwitch = "select swi_devmac, swi_port_id from mv_swip_tbl where swi_ip=:ip";

}  // namespace

void noteUplinks(const SwitchPoll& sw)
{
    // The bridge addresses of the switches registered as of this poll.
    std::unordered_map<std::string, std::string> switchOf;
    for (const auto& row : sw.db().query(ShutRecordStatements::otherBridges, {{":ip", sw.ip}}))
        switchOf.emplace(row.text("swb_mac"), row.text("swb_ip"));
    std::map<std::string, std::string> uplinks;
    // With no other bridge known the bindings are not read, but the empty map is still handed
    // over.
    if (!switchOf.empty()) {
        for (const auto& binding : sw.db().query(kBindingsOfSwitch, {{":ip", sw.ip}})) {
            auto other = switchOf.find(binding.text("swi_devmac"));
            // The first binding found for a port decides its entry.
            if (other != switchOf.end())
                uplinks.emplace(binding.text("swi_port_id"), other->second);
        }
    }
    sw.means.enforcement.setUplinks(sw.ip, std::move(uplinks));
}

void SwitchTurns::ended(const std::string& switchIp)
{
    std::lock_guard lock(mutex_);
    ended_.insert(switchIp);
}

bool SwitchTurns::awaitsBridgeAddress(const SwitchPoll& sw) const
{
    // Read before the mutex is taken, so a slow query holds up no call of ended.
    std::set<std::string> known;
    for (const auto& row : sw.db().query(kStoredBridgeAddresses))
        known.insert(row.text("swb_ip"));
    std::lock_guard lock(mutex_);
    for (const auto& otherIp : switches_)
        if (otherIp != sw.ip && !known.count(otherIp) && !ended_.count(otherIp))
            return true;
    return false;
}

}  // namespace tarnwick::service
