#pragma once

#include "SnmpClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::testutils {

// Bounds every walk of the SNMP client it wraps, for tests. A walk that
// needs more than maxRequests requests or lasts longer than maxTime is ended
// there and fails the test with a message that says so, instead of hanging
// it: an agent at the end of its data answers with the OID it was asked
// for, and a walk that does not check that each answer moves forward would
// ask again for ever. The bound is far above what the tests' walks need
// (a few dozen requests; a silent agent's re-sends at most 15 s).
class BoundedWalkClient final : public snmp::SnmpClient {
public:
    explicit BoundedWalkClient(std::unique_ptr<snmp::SnmpClient> inner, int maxRequests = 500,
                               std::chrono::seconds maxTime = std::chrono::seconds(30))
        : inner_(std::move(inner)), maxRequests_(maxRequests), maxTime_(maxTime)
    {
    }

    std::string getValue(const std::string& host, const snmp::SnmpSecurity& community, const std::string& oid,
                         snmp::RequestWatch* watch) override
    {
        return inner_->getValue(host, community, oid, watch);
    }

    std::vector<std::string> walkLines(const std::string& host, const snmp::SnmpSecurity& community,
                                       const std::string& baseOid, snmp::RequestWatch* watch) override
    {
        Bound bound(watch, maxRequests_, std::chrono::steady_clock::now() + maxTime_);
        auto lines = inner_->walkLines(host, community, baseOid, &bound);
        if (bound.exceeded)
            ADD_FAILURE() << "the walk of " << baseOid << " at " << host << " did not end within " << maxRequests_
                          << " requests or " << maxTime_.count() << " s (" << bound.requests
                          << " requests sent, " << lines.size()
                          << " lines): does the walk stop at an answer that does not move past the OID asked for?";
        return lines;
    }

private:
    // Passes every request on to the caller's watch, and ends the walk at the bound.
    class Bound final : public snmp::RequestWatch {
    public:
        Bound(snmp::RequestWatch* outer, int maxRequests, std::chrono::steady_clock::time_point deadline)
            : outer_(outer), maxRequests_(maxRequests), deadline_(deadline)
        {
        }
        bool proceed(bool answered) override
        {
            ++requests;
            const bool goOn = outer_ == nullptr || outer_->proceed(answered);
            if (goOn && (requests >= maxRequests_ || std::chrono::steady_clock::now() >= deadline_)) {
                exceeded = true;
                return false;
            }
            return goOn;
        }
        int requests = 0;
        bool exceeded = false;

    private:
        snmp::RequestWatch* outer_;
        int maxRequests_;
        std::chrono::steady_clock::time_point deadline_;
    };

    std::unique_ptr<snmp::SnmpClient> inner_;
    int maxRequests_;
    std::chrono::seconds maxTime_;
};

inline std::unique_ptr<snmp::SnmpClient> boundWalks(std::unique_ptr<snmp::SnmpClient> client)
{
    return std::make_unique<BoundedWalkClient>(std::move(client));
}

}  // namespace tarnwick::testutils
