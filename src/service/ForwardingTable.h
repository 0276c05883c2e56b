#pragma once

#include "SwitchPoll.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::service {

// By switch address, the MACs that its per-VLAN forwarding table showed
// behind several ports, with those ports as logged. Safe to use from the
// polls of several switches at once.
class SplitMacNotes {
public:
    std::map<std::string, std::string> of(const std::string& switchIp) const;
    void set(const std::string& switchIp, std::map<std::string, std::string> ports);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, std::string>> notes_;
};

// The forwarding table and presence stage: the switch's bindings from its
// plain or per-VLAN forwarding table, the MAC list entries of new addresses,
// the presence set and the MAC log, and the MAC check workers.
class ForwardingTable {
public:
    ForwardingTable(SwitchPoll& sw, SplitMacNotes& splitMacsLogged)
        : sw_(sw), db_(sw.db()), splitMacsLogged_(splitMacsLogged)
    {
    }

    // Step "MAC bindings": the switch's bindings replaced as a whole.
    std::vector<Binding> pollBindings();
    // Step "MAC presence and log": arrivals and departures since the last poll.
    void trackPresence();
    // One MAC check worker per binding, with the uplinks noted first.
    void checkMacs(const std::vector<Binding>& bindings);

private:
    std::vector<Binding> vlanBindings(const std::string& trimmedIp);
    void writeLog(const std::string& mac, const std::string& devip, const char* status);

    SwitchPoll& sw_;
    store::Database& db_;
    SplitMacNotes& splitMacsLogged_;
};

}  // namespace tarnwick::service
