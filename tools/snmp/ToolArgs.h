#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::snmptool {

// The command line of oidcrawl and oidpoke, in net-snmp's forms:
//   -v 2c | -v2c | -v 1      protocol version (2c when not given)
//   -c COMMUNITY | -cCOMMUNITY
//   --community-fd FD        read the community from descriptor FD instead
//                            (to its end, one final newline removed), so that
//                            it does not show in the process's argument list
//   -C FLAGS | -CFLAGS       walk flags (oidcrawl only): c = do not check that OIDs increase
//   -t SECONDS, -r RETRIES   timeout and retries of each request
//   --                       end of options
// followed by the positional arguments. Options end at the first argument
// that is not an option, so a value such as "-5" after the OID stays a value.
struct ToolArgs {
    long version = 1;  // SNMP_VERSION_2c
    std::optional<std::string> community;
    bool checkIncreasing = true;
    double timeoutSeconds = 2.0;
    int retries = 2;
    std::vector<std::string> positional;
};

// Throws std::invalid_argument with a message for the user. Reads the
// descriptor of --community-fd (and closes it).
ToolArgs parseToolArgs(const std::vector<std::string>& arguments, bool walkFlagsAllowed);

// The agent's transport address for net-snmp: always UDP; the host may carry a
// port ("127.0.0.2:1161").
std::string peerName(const std::string& host);

}  // namespace tarnwick::snmptool

namespace tarnwick::snmptool {

// Opens a single session to host as args say; nullptr with a message in error
// when it cannot be opened. Close it with snmp_sess_close.
void* openToolSession(const ToolArgs& args, const std::string& host, std::string& error);

// The library's message for the last failure on an open session.
std::string sessionError(void* session);

}  // namespace tarnwick::snmptool
