#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarnwick::testutils {

// One port of a simulated switch, as its ifTable row shows it.
struct SimInterface {
    int index;
    std::string descr;                  // "" is served as an empty ifDescr
    std::optional<std::uint64_t> speed; // nullopt: the row has no ifSpeed
    int admin = 1;
    int oper = 1;
    std::uint64_t inOctets = 0;         // served modulo 2^32 (Counter32) and whole (Counter64)
    std::uint64_t outOctets = 0;
    bool counters = true;               // false: its octet counters are left out of the walk
    bool hcCounters = true;             // false: its 64-bit ones only (a slow port of many agents)
};

struct SimFdbEntry {
    std::string mac;  // "00:1A:2B:3C:4D:5E"
    int bridgePort;
    // The entry's instance under dot1dTpFdbAddress and dot1dTpFdbPort when not
    // the MAC's six octets: a malformed agent's "400.1.2".
    std::string instance = {};
};

// An entry of the per-VLAN forwarding table (Q-BRIDGE dot1qTpFdbPort, with
// dot1qTpFdbStatus when status is given).
struct SimVlanFdbEntry {
    int vlan;
    std::string mac;
    int bridgePort;
    std::optional<int> status = {};  // 3 learned, 4 self, ...
    std::string instance = {};       // as in SimFdbEntry: served instead of VLAN.MAC
};

struct SimState {
    std::vector<SimInterface> interfaces;
    std::vector<std::pair<int, int>> bridgePorts;  // (bridge port, ifIndex)
    std::vector<SimFdbEntry> fdb;
    std::string bridgeAddress = {};  // dot1dBaseBridgeAddress; "" serves none
    double setDelay = 0;             // seconds the agent takes over each set
    std::string setAnswer = {};      // "" takes sets; else the error it answers ("commit-failed")
    std::vector<SimVlanFdbEntry> vlanFdb;
    // Serves ifXTable's ifHCInOctets and ifHCOutOctets beside the 32-bit counters.
    bool hcCounters = true;
};

// A set the agent accepted.
struct SimSet {
    std::string oid;    // numeric, without a leading dot
    std::string type;   // as snmpd names it: "integer"
    std::string value;  // "2"
};

// net-snmp's snmpd on address:161 serving a switch's ifTable, its 64-bit
// octet counters and its forwarding tables from a state file (tools/simswitch/simswitch.py). A set of
// ifAdminStatus is applied to the state and recorded.
class SimSwitch {
public:
    // Starts snmpd on address:161; throws std::runtime_error (with snmpd's log)
    // when it cannot start. Returns only once the agent answers.
    SimSwitch(std::string address, const SimState& state, std::string readCommunity = "public",
              std::string writeCommunity = "private");
    ~SimSwitch();  // stops exactly the snmpd it started (and waits for it)
    SimSwitch(const SimSwitch&) = delete;
    SimSwitch& operator=(const SimSwitch&) = delete;

    void setState(const SimState& state);  // rewrites the state file; the next request sees it
    SimState state() const;                // the current state (after sets the agent applied)
    std::vector<SimSet> sets() const;      // every set the agent accepted, in order
    const std::string& address() const { return address_; }
    const std::string& folder() const { return folder_; }  // its private folder

    // The pid of the snmpd process itself (0 when its pid file is missing).
    pid_t agentPid() const;

private:
    void stop();

    std::string address_;
    std::string readCommunity_;
    std::string writeCommunity_;
    std::string folder_;
    pid_t child_ = -1;  // coreutils timeout, the parent of snmpd
};

// The state as the backend's JSON state file holds it, and back.
std::string simStateToJson(const SimState& state);
SimState simStateFromJson(const std::string& json);

}  // namespace tarnwick::testutils
