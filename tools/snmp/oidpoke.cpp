// oidpoke: sets objects on an agent and prints what the agent answered, in
// the forms net-snmp's snmpset prints with no MIB loaded.
//
//   oidpoke -v 2c {-c COMMUNITY | --community-fd FD} HOST OID TYPE VALUE [OID TYPE VALUE ...]
//   oidpoke -v 3 -u USER -l LEVEL [-a AUTH] [-x PRIV] [-n CONTEXT] --passphrase-fd FD HOST OID TYPE VALUE ...
//
// TYPE is one of net-snmp's type letters (i u t a o s x d b n c U I F D) or a
// word: integer, unsigned, gauge, counter, timeticks, ipaddress, objid,
// string, hex, decimal, bits, null.
// Exit status 0 when the agent accepted the set, 1 on a timeout or an error of
// the tool, 2 when the agent answered with an error, 10 and up when it refused
// the SNMPv3 user (snmp::toolExitStatus: which refusal).
#include "NetSnmpLibrary.h"
#include "SnmpValueText.h"
#include "ToolArgs.h"
#include "Undumpable.h"
#include "UsmSettings.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

using namespace tarnwick;

namespace {

constexpr const char* kUsage =
    "usage: oidpoke [-v 2c] [-t SECONDS] [-r RETRIES] {-c COMMUNITY | --community-fd FD} HOST OID TYPE VALUE\n"
    "       [OID TYPE VALUE ...]\n"
    "       oidpoke -v 3 [-t SECONDS] [-r RETRIES] -u USER [-l LEVEL] [-a AUTH] [-x PRIV] [-n CONTEXT]\n"
    "               [--passphrase-fd FD] HOST OID TYPE VALUE [OID TYPE VALUE ...]\n";

// The type letter net-snmp's snmp_add_var takes for a type argument.
char typeLetter(const std::string& type)
{
    static const std::string letters = "iutaosxdbncUIFD";
    if (type.size() == 1 && letters.find(type[0]) != std::string::npos)
        return type[0];
    std::string word = type;
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::map<std::string, char> words = {
        {"integer", 'i'},   {"int", 'i'},        {"integer32", 'i'}, {"unsigned", 'u'}, {"gauge", 'u'},
        {"gauge32", 'u'},   {"counter", 'c'},    {"counter32", 'c'}, {"timeticks", 't'}, {"ipaddress", 'a'},
        {"objid", 'o'},     {"oid", 'o'},        {"string", 's'},    {"octetstring", 's'}, {"hex", 'x'},
        {"decimal", 'd'},   {"bits", 'b'},       {"null", 'n'}};
    const auto found = words.find(word);
    if (found == words.end())
        throw std::invalid_argument("unknown type: " + type);
    return found->second;
}

}  // namespace

int main(int argc, char** argv)
{
    // The passphrases read below must never end up in a core file.
    if (!makeUndumpable()) {
        std::perror("oidpoke: cannot make the process undumpable");
        return 1;
    }
    snmptool::ToolArgs args;
    struct Assignment {
        std::vector<oid> name;
        char type;
        std::string value;
    };
    std::vector<Assignment> assignments;
    std::string host;
    try {
        args = snmptool::parseToolArgs(std::vector<std::string>(argv + 1, argv + argc), false);
        if (args.positional.size() < 4 || (args.positional.size() - 1) % 3 != 0)
            throw std::invalid_argument("expected HOST and one or more OID TYPE VALUE");
        host = args.positional[0];
        for (std::size_t i = 1; i < args.positional.size(); i += 3) {
            const auto name = snmp::ParseOid(args.positional[i]);
            if (!name)
                throw std::invalid_argument("not a numeric OID: " + args.positional[i]);
            assignments.push_back({*name, typeLetter(args.positional[i + 1]), args.positional[i + 2]});
        }
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "oidpoke: %s\n%s", e.what(), kUsage);
        return 1;
    }

    snmp::PrepareNetSnmpLibrary();
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
    for (const Assignment& assignment : assignments) {
        const int rc = snmp_add_var(pdu, assignment.name.data(), assignment.name.size(), assignment.type,
                                    assignment.value.c_str());
        if (rc != 0) {
            std::fprintf(stderr, "oidpoke: %s: bad value for type %c: %s\n",
                         snmp::OidText(assignment.name.data(), assignment.name.size()).c_str(), assignment.type,
                         snmp_api_errstring(rc));
            snmp_free_pdu(pdu);
            return 1;
        }
    }

    std::string error;
    snmptool::ToolSession session(args, host);
    const bool opened = session.open(error);
    snmptool::wipePassphrases(args);
    if (!opened) {
        std::fprintf(stderr, "oidpoke: %s: %s\n", host.c_str(), error.c_str());
        snmp_free_pdu(pdu);
        return 1;
    }
    netsnmp_pdu* response = nullptr;
    int status = STAT_ERROR;
    try {
        status = session.exchange(pdu, &response);  // frees pdu
    } catch (const snmp::SnmpSecurityError& e) {
        std::fprintf(stderr, "oidpoke: %s\n", e.what());
        return snmp::toolExitStatus(e.failure());
    }
    int exitStatus = 0;
    if (status == STAT_SUCCESS && response != nullptr) {
        if (response->errstat == SNMP_ERR_NOERROR) {
            for (auto* var = response->variables; var != nullptr; var = var->next_variable)
                print_variable(var->name, var->name_length, var);
        } else {
            std::fprintf(stderr, "Error in packet.\nReason: %s\n", snmp_errstring(response->errstat));
            if (response->errindex != 0) {
                long count = 1;
                auto* var = response->variables;
                for (; var != nullptr && count != response->errindex; var = var->next_variable, ++count) {
                }
                if (var != nullptr) {
                    std::fprintf(stderr, "Failed object: ");
                    fprint_objid(stderr, var->name, var->name_length);
                    std::fprintf(stderr, "\n");
                }
            }
            exitStatus = 2;
        }
    } else if (status == STAT_TIMEOUT) {
        std::fprintf(stderr, "Timeout: No Response from %s\n", host.c_str());
        exitStatus = 1;
    } else {
        std::fprintf(stderr, "oidpoke: %s\n", session.error().c_str());
        exitStatus = 1;
    }
    if (response != nullptr)
        snmp_free_pdu(response);
    std::fflush(stdout);
    return exitStatus;
}
