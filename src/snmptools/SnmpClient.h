#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::snmp {

// In-process SNMP reads of the poll: version 1 GetRequest / GetNextRequest.
// Hosts are switch addresses as stored, OIDs dotted decimal without a leading dot.
class SnmpClient {
public:
    virtual ~SnmpClient() = default;

    // The value text of one object; empty text when there is no answer, no
    // such object, or the answer does not decode.
    virtual std::string getValue(const std::string& host, const std::string& community, const std::string& oid) = 0;

    // Every instance under baseOid as "OID=value" lines in the agent's order,
    // leaving out empty values. Ends at the first unanswered request and at
    // an answer that leaves the subtree or does not advance.
    virtual std::vector<std::string> walkLines(const std::string& host, const std::string& community,
                                               const std::string& baseOid) = 0;
};

struct SnmpClientOptions {
    unsigned short port = 161;
    int timeoutMs = 5000;
    int pauseMs = 1;  // after each request
};

// The client over net-snmp's library.
std::unique_ptr<SnmpClient> makeNetSnmpClient(SnmpClientOptions options = {});

}  // namespace tarnwick::snmp
