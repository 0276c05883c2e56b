#include "EnforcementMemory.h"

namespace tarnwick::service {

void EnforcementMemory::beginTick()
{
    std::lock_guard lock(mutex_);
    ++tick_;
}

void EnforcementMemory::setBridgeAddress(const std::string& switchIp, const std::string& mac)
{
    std::lock_guard lock(mutex_);
    if (mac.empty())
        bridgeAddresses_.erase(switchIp);
    else
        bridgeAddresses_[switchIp] = mac;
}

bool EnforcementMemory::knowsBridgeAddress(const std::string& switchIp) const
{
    std::lock_guard lock(mutex_);
    return bridgeAddresses_.count(switchIp) > 0;
}

bool EnforcementMemory::knowsOtherBridgeAddresses(const std::string& switchIp) const
{
    std::lock_guard lock(mutex_);
    return bridgeAddresses_.size() > bridgeAddresses_.count(switchIp);
}

std::string EnforcementMemory::switchWithBridgeAddress(const std::string& mac, const std::string& notSwitchIp) const
{
    std::lock_guard lock(mutex_);
    for (const auto& [ip, address] : bridgeAddresses_)
        if (address == mac && ip != notSwitchIp)
            return ip;
    return {};
}

void EnforcementMemory::setUplinks(const std::string& switchIp, std::map<std::string, std::string> uplinks)
{
    std::lock_guard lock(mutex_);
    uplinks_[switchIp] = std::move(uplinks);
}

std::optional<std::string> EnforcementMemory::uplinkTo(const std::string& switchIp, const std::string& portId) const
{
    std::lock_guard lock(mutex_);
    auto sw = uplinks_.find(switchIp);
    if (sw == uplinks_.end())
        return std::nullopt;
    auto port = sw->second.find(portId);
    if (port == sw->second.end())
        return std::nullopt;
    return port->second;
}

bool EnforcementMemory::firstUplinkPassThisTick(const std::string& switchIp, const std::string& portId)
{
    std::lock_guard lock(mutex_);
    auto [it, inserted] = uplinkNotedInTick_.try_emplace({switchIp, portId}, tick_);
    if (inserted)
        return true;
    if (it->second == tick_)
        return false;
    it->second = tick_;
    return true;
}

void EnforcementMemory::clearFreshRates(const std::string& switchIp)
{
    std::lock_guard lock(mutex_);
    fresh_.erase(switchIp);
}

void EnforcementMemory::addFreshRate(const std::string& switchIp, const std::string& portId, bool transmit)
{
    std::lock_guard lock(mutex_);
    FreshRates& rates = fresh_[switchIp];
    (transmit ? rates.transmit : rates.receive).insert(portId);
}

EnforcementMemory::FreshRates EnforcementMemory::freshRates(const std::string& switchIp) const
{
    std::lock_guard lock(mutex_);
    auto it = fresh_.find(switchIp);
    return it == fresh_.end() ? FreshRates{} : it->second;
}

bool EnforcementMemory::firstPassOver(const std::string& switchIp, const std::string& portId)
{
    std::lock_guard lock(mutex_);
    return passedOver_.insert({switchIp, portId}).second;
}

void EnforcementMemory::forgetPassOver(const std::string& switchIp, const std::string& portId)
{
    std::lock_guard lock(mutex_);
    passedOver_.erase({switchIp, portId});
}

bool EnforcementMemory::beginShut(const std::string& switchIp, const std::string& portId, const std::string& mac)
{
    std::lock_guard lock(mutex_);
    ShutRecord& record = shuts_[{switchIp, portId}];
    if (!mac.empty())
        record.pendingMacs.insert(mac);
    if (record.pending)
        return false;
    record.pending = true;
    return true;
}

void EnforcementMemory::endShut(const std::string& switchIp, const std::string& portId, bool accepted)
{
    std::lock_guard lock(mutex_);
    ShutRecord& record = shuts_[{switchIp, portId}];
    record.pending = false;
    if (accepted) {
        for (const auto& mac : record.pendingMacs) {
            record.shutFor.insert(mac);
            record.reenabledNoted.erase(mac);
        }
    }
    record.pendingMacs.clear();
}

bool EnforcementMemory::wasShutFor(const std::string& switchIp, const std::string& portId,
                                   const std::string& mac) const
{
    std::lock_guard lock(mutex_);
    auto it = shuts_.find({switchIp, portId});
    return it != shuts_.end() && it->second.shutFor.count(mac) > 0;
}

bool EnforcementMemory::firstReenabledNote(const std::string& switchIp, const std::string& portId,
                                           const std::string& mac)
{
    std::lock_guard lock(mutex_);
    return shuts_[{switchIp, portId}].reenabledNoted.insert(mac).second;
}

}  // namespace tarnwick::service
