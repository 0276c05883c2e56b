#pragma once

#include "SnmpSecurity.h"

#include <cstdint>
#include <map>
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
    // Every SNMP request is answered this many milliseconds late: held at the
    // switch's front before the agent sees it, once per request however many
    // objects it asks for.
    int answerDelayMs = 0;
};

// An SNMPv3 user of the agent. Its level is the least the agent's access
// asks of it, and says which of its passphrases the agent knows.
struct SimUsmUser {
    std::string name;
    snmp::SecurityLevel level = snmp::SecurityLevel::authPriv;
    snmp::AuthProtocol auth = snmp::AuthProtocol::sha256;
    std::string authPassphrase = {};
    snmp::PrivProtocol priv = snmp::PrivProtocol::aes128;
    std::string privPassphrase = {};
    bool write = false;  // may set objects; else it reads only

    // The same user as a client names it.
    snmp::UsmUser client() const { return {name, level, auth, authPassphrase, priv, privPassphrase, ""}; }
};

// How the agent of a simulated switch speaks.
struct SimAgent {
    bool version1Only = false;  // version 2c requests go unanswered, as with an old agent
    std::vector<SimUsmUser> usmUsers = {};  // SNMPv3 users, beside the communities
    bool communitiesOff = false;  // the users only: requests with a community go unanswered
    // The agent's boot count at its limit (2147483647): every authenticated
    // request is outside its time window, for good.
    bool engineBootsAtLimit = false;
    // The boot count the agent had before this start (it counts one more as
    // it starts), under engineId (hex, "0x8000..."; a fixed one when
    // empty), as a switch restarted with that count stored: a count lower
    // than before shows a reset counter or a replaced unit with a cloned
    // configuration, and two switches given the same engineId share it.
    std::optional<long> engineBoots = std::nullopt;
    std::string engineId = {};
};

// A set the agent accepted.
struct SimSet {
    std::string oid;    // numeric, without a leading dot
    std::string type;   // as snmpd names it: "integer"
    std::string value;  // "2"
};

// net-snmp's snmpd serving a switch's ifTable, its 64-bit octet counters and
// its forwarding tables from a state file (tools/simswitch/simswitch.py). A
// set of ifAdminStatus is applied to the state and recorded. The switch's
// front on address:161 (the simulated switch farm's process) passes each
// request, after the state's answerDelayMs, to the snmpd behind it on
// address:1161 and the answers back.
class SimSwitch {
public:
    // Starts the switch on address:161; throws std::runtime_error (with
    // snmpd's log) when it cannot start. Returns only once the agent answers.
    SimSwitch(std::string address, const SimState& state, std::string readCommunity = "public",
              std::string writeCommunity = "private", SimAgent agent = {});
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

    // The SNMP requests that reached the switch's front so far, re-sends included.
    int requestsSeen() const;

private:
    void stop();

    std::string address_;
    std::string readCommunity_;
    std::string writeCommunity_;
    std::string folder_;
    pid_t child_ = -1;  // coreutils timeout, the parent of snmpd
    pid_t farm_ = -1;   // the process of its front and backends
};

// Many simulated switches at consecutive loopback addresses, cheaply: one
// process serves the fronts and the backends of all of them (each snmpd's
// backends are small relays to it), beside one snmpd a switch. 200 switches
// start in a few seconds.
class SimSwitchFarm {
public:
    // Starts count switches at firstAddress and the addresses after it
    // (127.5.0.1, 127.5.0.2, ...), each with the given state. Throws
    // std::runtime_error when one cannot start; returns once all answer.
    SimSwitchFarm(const std::string& firstAddress, int count, const SimState& state,
                  std::string readCommunity = "public", std::string writeCommunity = "private");
    ~SimSwitchFarm();  // stops every process it started
    SimSwitchFarm(const SimSwitchFarm&) = delete;
    SimSwitchFarm& operator=(const SimSwitchFarm&) = delete;

    int size() const { return static_cast<int>(addresses_.size()); }
    const std::string& address(int i) const { return addresses_.at(static_cast<std::size_t>(i)); }
    void setState(int i, const SimState& state);
    // The SNMP requests each switch's front has passed so far, by address.
    std::map<std::string, int> requestsSeen() const;
    // The farm's processes (the farm, every snmpd and every relay), for
    // their memory.
    std::vector<pid_t> processes() const;

private:
    void stop();

    std::string folder_;
    std::vector<std::string> addresses_;
    std::vector<std::string> folders_;
    std::vector<pid_t> agents_;  // coreutils timeout, each the parent of one snmpd
    pid_t farm_ = -1;
};

// The state as the backend's JSON state file holds it, and back.
std::string simStateToJson(const SimState& state);
SimState simStateFromJson(const std::string& json);

}  // namespace tarnwick::testutils
