#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tarnwick::service {

// What the enforcement learns at the polls and keeps between ticks, for as
// long as the service runs: the switches' bridge addresses and the uplinks
// they reveal, the ports whose rates were read in this tick, the ports passed
// over, and the shuts under way or done. Shared by the tick, the workers and
// the set queue; every member is safe to call from any thread.
class EnforcementMemory {
public:
    // A new tick: the journal lines that are written once per tick may come again.
    void beginTick();

    // dot1dBaseBridgeAddress of a registered switch as MAC text, read at its
    // poll; empty text forgets it.
    void setBridgeAddress(const std::string& switchIp, const std::string& mac);
    bool knowsBridgeAddress(const std::string& switchIp) const;
    // Whether the bridge address of any switch other than switchIp is known.
    bool knowsOtherBridgeAddresses(const std::string& switchIp) const;
    // The switch whose bridge address mac is, other than switchIp; empty when none.
    std::string switchWithBridgeAddress(const std::string& mac, const std::string& notSwitchIp) const;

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

    // A shut of the port is asked for mac (empty for a rate): true when a set
    // is to be queued, false when one is queued or running already (the MAC
    // address is added to it).
    bool beginShut(const std::string& switchIp, const std::string& portId, const std::string& mac);
    // The set of a shut ended; when the switch took it, the MAC addresses it
    // was asked for are remembered.
    void endShut(const std::string& switchIp, const std::string& portId, bool accepted);
    // The switch took a shut of this port for this MAC address earlier.
    bool wasShutFor(const std::string& switchIp, const std::string& portId, const std::string& mac) const;
    // True the first time the port is found re-enabled with mac behind it.
    bool firstReenabledNote(const std::string& switchIp, const std::string& portId, const std::string& mac);

private:
    using PortKey = std::pair<std::string, std::string>;  // switch address, interface index
    struct ShutRecord {
        bool pending = false;
        std::set<std::string> pendingMacs;
        std::set<std::string> shutFor;
        std::set<std::string> reenabledNoted;
    };

    mutable std::mutex mutex_;
    std::uint64_t tick_ = 0;
    std::map<std::string, std::string> bridgeAddresses_;
    std::map<std::string, std::map<std::string, std::string>> uplinks_;
    std::map<PortKey, std::uint64_t> uplinkNotedInTick_;
    std::map<std::string, FreshRates> fresh_;
    std::set<PortKey> passedOver_;
    std::map<PortKey, ShutRecord> shuts_;
};

}  // namespace tarnwick::service
