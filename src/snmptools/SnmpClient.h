#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::snmp {

// Follows the requests of a client call to one agent as they are answered or
// not, and may end the call early.
class RequestWatch {
public:
    virtual ~RequestWatch() = default;
    // Called after every request sent, re-sends included. False ends the
    // call at once: nothing more is sent; a get gives what its answer holds
    // (empty text when none came), a walk the lines gathered before.
    virtual bool proceed(bool answered) = 0;
};

// In-process SNMP reads of the poll: version 1 GetRequest / GetNextRequest.
// Hosts are switch addresses as stored, OIDs dotted decimal without a leading dot.
class SnmpClient {
public:
    virtual ~SnmpClient() = default;

    // The value text of one object; empty text when there is no answer, no
    // such object, or the answer does not decode. One request, no re-send.
    virtual std::string getValue(const std::string& host, const std::string& community, const std::string& oid,
                                 RequestWatch* watch) = 0;

    // Every instance under baseOid as "OID=value" lines in the agent's order,
    // leaving out empty values. A request that gets no answer is sent again
    // (the same request) a few times; the walk ends when it still gets none,
    // and at an answer that leaves the subtree or does not advance.
    virtual std::vector<std::string> walkLines(const std::string& host, const std::string& community,
                                               const std::string& baseOid, RequestWatch* watch) = 0;

    std::string getValue(const std::string& host, const std::string& community, const std::string& oid)
    {
        return getValue(host, community, oid, nullptr);
    }
    std::vector<std::string> walkLines(const std::string& host, const std::string& community,
                                       const std::string& baseOid)
    {
        return walkLines(host, community, baseOid, nullptr);
    }
};

struct SnmpClientOptions {
    unsigned short port = 161;
    int timeoutMs = 5000;
    int pauseMs = 1;      // after each request
    int walkResends = 2;  // times a walk sends an unanswered request again
};

// The client over net-snmp's library.
std::unique_ptr<SnmpClient> makeNetSnmpClient(SnmpClientOptions options = {});

}  // namespace tarnwick::snmp
