#pragma once

#include "SnmpSecurity.h"
#include "UsmSession.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::snmptool {

// The command line of oidcrawl and oidpoke, in net-snmp's forms:
//   -v 2c | -v2c | -v 1 | -v 3   protocol version (2c when not given)
//   -c COMMUNITY | -cCOMMUNITY
//   --community-fd FD        read the community from descriptor FD instead
//                            (to its end, one final newline removed), so that
//                            it does not show in the process's argument list
// and for version 3 (names as net-snmp's tools spell them):
//   -u USER                  the SNMPv3 (USM) user
//   -l LEVEL                 noAuthNoPriv (when not given), authNoPriv, authPriv
//   -a PROTOCOL              MD5, SHA, SHA-224, SHA-256, SHA-384, SHA-512
//   -x PROTOCOL              DES, AES, AES-192, AES-256
//   -n CONTEXT               the context name (none when not given)
//   --passphrase-fd FD       read the passphrases from descriptor FD, to its
//                            end: the authentication passphrase, a NUL byte,
//                            the privacy passphrase, a NUL byte (either may be
//                            empty where the level does not use it). They are
//                            never taken on the command line.
//   -C FLAGS | -CFLAGS       walk flags (oidcrawl only): c = do not check that OIDs increase
//   -t SECONDS, -r RETRIES   timeout and retries of each request
//   --                       end of options
// followed by the positional arguments. Options end at the first argument
// that is not an option, so a value such as "-5" after the OID stays a value.
struct ToolArgs {
    long version = 1;  // SNMP_VERSION_2c; 3 for SNMP_VERSION_3
    std::optional<std::string> community;
    std::optional<snmp::UsmUser> user;  // for version 3
    bool checkIncreasing = true;
    double timeoutSeconds = 2.0;
    int retries = 2;
    std::vector<std::string> positional;
};

// Throws std::invalid_argument with a message for the user. Reads the
// descriptor of --community-fd or --passphrase-fd (and closes it).
ToolArgs parseToolArgs(const std::vector<std::string>& arguments, bool walkFlagsAllowed);

// Wipes the user's passphrases: once the session is open, its keys are all
// the tool needs.
void wipePassphrases(ToolArgs& args);

// The agent's transport address for net-snmp: always UDP; the host may carry a
// port ("127.0.0.2:1161").
std::string peerName(const std::string& host);

}  // namespace tarnwick::snmptool

namespace tarnwick::snmptool {

// The requests of one tool run to one agent, as the arguments say: with a
// community, a single session of the library; for an SNMPv3 user, requests
// of its own (snmp::UsmCall): the engine ID discovered, each request sent
// again up to the retry count while unanswered, refusals told.
class ToolSession {
public:
    ToolSession(const ToolArgs& args, const std::string& host);
    ~ToolSession();
    ToolSession(const ToolSession&) = delete;
    ToolSession& operator=(const ToolSession&) = delete;

    // False, with a message in error, when no session could be opened.
    bool open(std::string& error);

    // Sends pdu (which it frees) and waits for the answer, as
    // snmp_sess_synch_response does: STAT_SUCCESS with *response (to free),
    // STAT_TIMEOUT, or STAT_ERROR (error() says why). Throws
    // snmp::SnmpSecurityError when the agent refused the SNMPv3 user.
    int exchange(netsnmp_pdu* pdu, netsnmp_pdu** response);

    // The message for the last STAT_ERROR.
    std::string error() const;

private:
    const ToolArgs& args_;
    std::string host_;
    void* session_ = nullptr;                       // with a community
    std::unique_ptr<snmp::EngineMemory> engines_;  // for a user
    std::unique_ptr<snmp::UsmCall> call_;
    std::string error_;
};

}  // namespace tarnwick::snmptool
