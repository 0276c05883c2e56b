#pragma once

#include "Database.h"

#include <map>
#include <set>
#include <string>

namespace tarnwick::service {

class SwitchPoll;

// The first stage of a switch's poll: its port rows follow the interface
// table (name, speed, link state) and the bridge port table, the blocked
// flags follow the administrative states the switch reports, and the
// switch's bridge address is kept.
class PortPoll {
public:
    explicit PortPoll(SwitchPoll& sw);

    // Steps "port table" and "blocked flags".
    void pollPorts();
    // Steps "bridge ports" and "bridge address".
    void pollBridgePorts();

private:
    bool followRenumberedShuts(const std::map<std::string, std::string>& descrOf, const store::Rows& records,
                               const std::set<std::string>& pending);
    void followShuts(const std::set<std::string>& pending, const std::map<std::string, std::string>& adminStatus,
                     const store::Rows& records, const store::Rows& flags);

    SwitchPoll& sw_;
    store::Database& db_;
};

}  // namespace tarnwick::service
