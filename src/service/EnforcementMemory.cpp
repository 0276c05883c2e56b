/*
 * Keeps the enforcement's state in maps by switch or by port under one mutex, which each member
 * function holds for its whole body, so a single call is atomic but a sequence of calls is not.
 * Answers are handed back as copies, so a caller may use them after the lock is gone. Uplinks and
 * administrative states are replaced per switch, while fresh rates are cleared and then filled
 * port by port. A shut runs from beginShut to endShut, and its MAC addresses gather in the port's
 * record in between.
 */
#include "EnforcementMemory.h"

#include <utility>

namespace tarnwick::service {

void EnforcementMemory::beginTick()
{
    std::lock_guard lock(mutex_);
    ++tick_;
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
    // try_emplace stores the current tick for a port not noted before and leaves an older entry
    // alone, so the comparison below decides. A port noted in tick 4 gives false for the rest of
    // tick 4, then true once in tick 5, when 5 replaces 4.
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

void EnforcementMemory::setAdminStatus(const std::string& switchIp, std::map<std::string, std::string> statusOf)
{
    std::lock_guard lock(mutex_);
    adminStatus_[switchIp] = std::move(statusOf);
}

std::string EnforcementMemory::adminStatus(const std::string& switchIp, const std::string& portId) const
{
    std::lock_guard lock(mutex_);
    auto sw = adminStatus_.find(switchIp);
    if (sw == adminStatus_.end())
        return {};
    auto port = sw->second.find(portId);
    return port == sw->second.end() ? std::string() : port->second;
}

bool EnforcementMemory::beginShut(const std::string& switchIp, const std::string& portId, const std::string& mac)
{
    std::lock_guard lock(mutex_);
    // The address is added before the pending check, so a set already under way takes it over: a
    // call for A returns true, a call for B returns false, and endShut then returns both. A caller
    // that gets true owes an endShut, since the port accepts no new shut until then.
    ShutRecord& record = shuts_[{switchIp, portId}];
    if (!mac.empty())
        record.pendingMacs.insert(mac);
    if (record.pending)
        return false;
    record.pending = true;
    return true;
}

std::set<std::string> EnforcementMemory::pendingMacs(const std::string& switchIp, const std::string& portId) const
{
    std::lock_guard lock(mutex_);
    auto it = shuts_.find({switchIp, portId});
    return it == shuts_.end() ? std::set<std::string>{} : it->second.pendingMacs;
}

std::set<std::string> EnforcementMemory::endShut(const std::string& switchIp, const std::string& portId)
{
    std::lock_guard lock(mutex_);
    ShutRecord& record = shuts_[{switchIp, portId}];
    record.pending = false;
    // Clearing pending and taking the addresses under one lock leaves no gap: an address is either
    // in this result or belongs to the next shut. A repeated call returns an empty set.
    return std::exchange(record.pendingMacs, {});
}

std::set<std::string> EnforcementMemory::pendingPorts(const std::string& switchIp) const
{
    std::lock_guard lock(mutex_);
    std::set<std::string> ports;
    // Keys sort by switch first and the empty text sorts before other port texts, so the walk
    // starts at the switch's first record and stops at the next switch.
    for (auto it = shuts_.lower_bound({switchIp, std::string()}); it != shuts_.end() && it->first.first == switchIp;
         ++it)
        if (it->second.pending)
            ports.insert(it->first.second);
    return ports;
}

bool EnforcementMemory::firstReenabledNote(const std::string& switchIp, const std::string& portId,
                                           const std::string& mac)
{
    std::lock_guard lock(mutex_);
    return shuts_[{switchIp, portId}].reenabledNoted.insert(mac).second;
}

void EnforcementMemory::forgetReenabledNotes(const std::string& switchIp, const std::string& portId)
{
    std::lock_guard lock(mutex_);
    auto it = shuts_.find({switchIp, portId});
    if (it != shuts_.end())
        it->second.reenabledNoted.clear();
}

}  // namespace tarnwick::service
