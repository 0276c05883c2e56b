#pragma once

#include "SnmpSecurity.h"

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

// In-process SNMP reads of the poll. Hosts are switch addresses as stored,
// OIDs dotted decimal without a leading dot. Safe to call from many threads at
// once, for different hosts and for the same one.
//
// For an SNMPv3 user the same calls speak version 3 (a Get; GetBulk walks, or
// GetNext where maxRepetitions is 0; never version 1): the lines and texts
// are the same. A host's engine ID is discovered by one request of its own
// (which the watch sees) and remembered until a request stays unanswered
// after its re-sends or the host reports it unknown. A refusal of the user
// throws SnmpSecurityError, after the watch was told the request was
// answered (for a wrong privacy passphrase, which the agent does not report:
// once an authNoPriv check was answered and the request stayed unanswered
// through its re-sends); an unanswered request is silence, as with a
// community, and a get is sent again as a walk's requests are.
class SnmpClient {
public:
    virtual ~SnmpClient() = default;

    // The value text of one object; empty text when there is no answer, no
    // such object, or the answer does not decode. With a community one
    // version 1 GetRequest, no re-send; for an SNMPv3 user sent again while
    // unanswered, as a walk's requests are.
    virtual std::string getValue(const std::string& host, const SnmpSecurity& security, const std::string& oid,
                                 RequestWatch* watch) = 0;

    // Every instance under baseOid as "OID=value" lines in the agent's order,
    // leaving out empty values. A request that gets no answer is sent again
    // a few times; the walk ends when it still gets none, and at an answer
    // that leaves the subtree, does not advance, or is an exception
    // (noSuchName, endOfMibView). Version 2c GetBulk with the same community
    // where the agent answers it, version 1 GetNext where it does not: the
    // lines are the same either way.
    virtual std::vector<std::string> walkLines(const std::string& host, const SnmpSecurity& security,
                                               const std::string& baseOid, RequestWatch* watch) = 0;

    std::string getValue(const std::string& host, const SnmpSecurity& security, const std::string& oid)
    {
        return getValue(host, security, oid, nullptr);
    }
    std::vector<std::string> walkLines(const std::string& host, const SnmpSecurity& security,
                                       const std::string& baseOid)
    {
        return walkLines(host, security, baseOid, nullptr);
    }
};

struct SnmpClientOptions {
    unsigned short port = 161;
    int timeoutMs = 5000;
    int pauseMs = 1;      // after each request
    int walkResends = 2;  // times a walk sends an unanswered request again
    // Walks ask for this many instances a request (GetBulk max-repetitions;
    // halved while the agent answers tooBig). 0: version 1 GetNext only.
    int maxRepetitions = 25;
    // An agent that did not take GetBulk is walked with GetNext, and offered
    // GetBulk again once this long has passed since.
    int bulkRetryMs = 10 * 60 * 1000;
};

// The client over net-snmp's library.
std::unique_ptr<SnmpClient> makeNetSnmpClient(SnmpClientOptions options = {});

}  // namespace tarnwick::snmp
