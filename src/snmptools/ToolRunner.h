#pragma once

#include "SnmpSecurity.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::snmp {

// The outcome of one run of the walk tool.
struct WalkResult {
    std::vector<std::string> lines;  // the output file's lines
    bool gaveUp = false;             // the wait for the output file reached its bound; lines is empty
    std::string error;               // why, when the tool could not be started, failed or was given up
    // The agent refused the SNMPv3 user: which refusal. error then ends with
    // the SnmpSecurityError text ("SNMPv3 user \"ops\": wrong authentication
    // passphrase"), which the tool's exit status told (10 and up, one a
    // UsmFailure).
    std::optional<UsmFailure> securityFailure;
};

// The outcome of one run of the set tool that was waited for.
struct SetResult {
    bool accepted = false;  // the agent answered that it took the set
    std::string error;      // why not: the tool's exit, or why it could not run (never the community)
    std::optional<UsmFailure> securityFailure;  // as in WalkResult
};

// Starts the external SNMP tools (oidcrawl, oidpoke) found in the programs'
// folder, with an argument vector: the address is one argument and can never
// change the command; the community or the SNMPv3 passphrases are handed over
// outside the argument list, where other local users could read them.
class ToolRunner {
public:
    virtual ~ToolRunner() = default;

    // oidcrawl -v2c -Cc (community) HOST OID (for an SNMPv3 user: -v 3 -u
    // USER -l LEVEL ... and the passphrases), its standard output written to
    // exeFolder + outputFileName ("data1.data", "data2.data"); waits for the
    // file to exist and be free (bounded), then reads its lines.
    virtual WalkResult walk(const std::string& exeFolder, const SnmpSecurity& security, const std::string& host,
                            const std::string& oid, const std::string& outputFileName) = 0;

    // oidpoke -v 2c (community) HOST OID TYPE VALUE, started and not waited for.
    virtual void set(const std::string& exeFolder, const SnmpSecurity& security, const std::string& host,
                     const std::string& oid, const std::string& type, const std::string& value) = 0;

    // The same set, waited for (boundedly): whether the agent accepted it.
    virtual SetResult setAndWait(const std::string& exeFolder, const SnmpSecurity& security,
                                 const std::string& host, const std::string& oid, const std::string& type,
                                 const std::string& value) = 0;

    // At a stop: every walk under way ends at once (its tool is killed and
    // reaped), given up as stopped, and so does every later one until
    // resumeWalks(). Sets are left alone.
    virtual void endWalks() {}
    virtual void resumeWalks() {}
};

}  // namespace tarnwick::snmp
