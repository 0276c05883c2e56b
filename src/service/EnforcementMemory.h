#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tarnwick::service {

// What the enforcement learns at the polls and keeps between ticks, for as
// long as the service runs: the uplinks of each switch, the ports whose rates
// and administrative states were read in this tick, the ports passed over,
// and the shuts under way. What must outlive the process (the switches'
// bridge addresses, the shuts the switches took) is kept in the database.
// Shared by the tick, the workers and the set queue; every member is safe to
// call from any thread.
class EnforcementMemory {
public:
    // A new tick: the journal lines that are written once per tick may come again.
    void beginTick();

    // The uplinks of a switch: interface index -> the registered switch
    // learned behind it. Replaced as a whole.
    void setUplinks(const std::string& switchIp, std::map<std::string, std::string> uplinks);
    // The switch behind the port, when the port is an uplink.
    std::optional<std::string> uplinkTo(const std::string& switchIp, const std::string& portId) const;
    // True the first time in this tick that the uplink is passed over.
    bool firstUplinkPassThisTick(const std::string& switchIp, const std::string& portId);

    // The interfaces whose receive and transmit rates were read in this tick.
    struct FreshRates {
        std::set<std::string> receive;
        std::set<std::string> transmit;
    };
    void clearFreshRates(const std::string& switchIp);
    void addFreshRate(const std::string& switchIp, const std::string& portId, bool transmit);
    FreshRates freshRates(const std::string& switchIp) const;

    // True the first time a port row without a bridge port number is passed over.
    bool firstPassOver(const std::string& switchIp, const std::string& portId);
    // A port that gets its bridge port number again may be reported again later.
    void forgetPassOver(const std::string& switchIp, const std::string& portId);

    // ifAdminStatus of each interface of the switch as read at this tick's
    // port poll; replaced as a whole. Empty text when it was not read.
    void setAdminStatus(const std::string& switchIp, std::map<std::string, std::string> statusOf);
    std::string adminStatus(const std::string& switchIp, const std::string& portId) const;

    // A shut of the port is asked for mac (empty for a rate): true when a set
    // is to be queued, false when one is queued or running already (the MAC
    // address is added to it).
    bool beginShut(const std::string& switchIp, const std::string& portId, const std::string& mac);
    // The MAC addresses the queued or running set of the port is asked for.
    std::set<std::string> pendingMacs(const std::string& switchIp, const std::string& portId) const;
    // The set of a shut ended (sent or not): returns every MAC address it was
    // asked for, those added while it ran included.
    std::set<std::string> endShut(const std::string& switchIp, const std::string& portId);
    // The interfaces of the switch whose set is queued or running.
    std::set<std::string> pendingPorts(const std::string& switchIp) const;
    // True the first time the port is found re-enabled with mac behind it
    // (again after the port was shut since).
    bool firstReenabledNote(const std::string& switchIp, const std::string& portId, const std::string& mac);
    void forgetReenabledNotes(const std::string& switchIp, const std::string& portId);

private:
    using PortKey = std::pair<std::string, std::string>;  // switch address, interface index
    struct ShutRecord {
        bool pending = false;
        std::set<std::string> pendingMacs;
        std::set<std::string> reenabledNoted;
    };

    mutable std::mutex mutex_;
    std::uint64_t tick_ = 0;
    std::map<std::string, std::map<std::string, std::string>> uplinks_;
    std::map<PortKey, std::uint64_t> uplinkNotedInTick_;
    std::map<std::string, FreshRates> fresh_;
    std::map<std::string, std::map<std::string, std::string>> adminStatus_;
    std::set<PortKey> passedOver_;
    std::map<PortKey, ShutRecord> shuts_;
};

}  // namespace tarnwick::service
