#pragma once

#include "SnmpClient.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::service::testing {

// The SNMP client of the tick with hooks called before and after every
// walk, on the thread of the switch's poll: a test acts there at a chosen
// moment of a poll, as the console or the network would.
class HookedClient final : public snmp::SnmpClient {
public:
    explicit HookedClient(std::unique_ptr<snmp::SnmpClient> inner) : inner_(std::move(inner)) {}

    std::string getValue(const std::string& host, const snmp::SnmpSecurity& community, const std::string& oid,
                         snmp::RequestWatch* watch) override
    {
        return inner_->getValue(host, community, oid, watch);
    }
    std::vector<std::string> walkLines(const std::string& host, const snmp::SnmpSecurity& community,
                                       const std::string& baseOid, snmp::RequestWatch* watch) override
    {
        if (beforeWalk)
            beforeWalk(host, baseOid);
        std::vector<std::string> lines = inner_->walkLines(host, community, baseOid, watch);
        if (afterWalk)
            afterWalk(host, baseOid);
        return lines;
    }

    std::function<void(const std::string& host, const std::string& baseOid)> beforeWalk;
    std::function<void(const std::string& host, const std::string& baseOid)> afterWalk;

private:
    std::unique_ptr<snmp::SnmpClient> inner_;
};

}  // namespace tarnwick::service::testing
