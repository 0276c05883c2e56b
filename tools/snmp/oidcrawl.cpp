// oidcrawl: prints every object under an OID, one "NAME = TYPE: VALUE" line
// each, in the forms net-snmp's snmpwalk prints with no MIB loaded
// ("iso.3.6.1.2.1.2.2.1.10.5 = Counter32: 1234"), whatever MIB files,
// snmp.conf or environment the machine has.
//
//   oidcrawl -v2c -Cc -c COMMUNITY HOST OID
//   oidcrawl -v2c -Cc --community-fd FD HOST OID   (the community read from FD)
//   oidcrawl -v 3 -Cc -u USER -l LEVEL [-a AUTH] [-x PRIV] [-n CONTEXT] --passphrase-fd FD HOST OID
//
// Exit status 0 when the walk ended normally, 1 on a timeout or an error of
// the tool, 2 when the agent answered with an error, 10 and up when it
// refused the SNMPv3 user (snmp::toolExitStatus: which refusal).
#include "NetSnmpLibrary.h"
#include "SnmpValueText.h"
#include "ToolArgs.h"
#include "Undumpable.h"
#include "UsmSettings.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

using namespace tarnwick;

namespace {

constexpr const char* kUsage =
    "usage: oidcrawl [-v 2c] [-Cc] [-t SECONDS] [-r RETRIES] {-c COMMUNITY | --community-fd FD} HOST OID\n"
    "       oidcrawl -v 3 [-Cc] [-t SECONDS] [-r RETRIES] -u USER [-l LEVEL] [-a AUTH] [-x PRIV] [-n CONTEXT]\n"
    "                [--passphrase-fd FD] HOST OID\n";

using snmp::PduPtr;

// Objects asked for in one GetBulk request of the walk: a walk of a thousand
// objects then takes fifty round trips instead of a thousand, and the answer
// still fits one UDP datagram.
constexpr long kBulkRepetitions = 20;

// Sends one request for name; status as snmp_sess_synch_response returns it.
int request(snmptool::ToolSession& session, int command, const oid* name, std::size_t length, PduPtr& response)
{
    netsnmp_pdu* pdu = snmp_pdu_create(command);
    if (command == SNMP_MSG_GETBULK) {
        pdu->non_repeaters = 0;
        pdu->max_repetitions = kBulkRepetitions;
    }
    snmp_add_null_var(pdu, name, length);
    netsnmp_pdu* answer = nullptr;
    const int status = session.exchange(pdu, &answer);
    response.reset(answer);
    return status;
}

void printObjid(FILE* out, const oid* name, std::size_t length)
{
    fprint_objid(out, name, length);
}

// When the subtree held nothing, the OID itself may name an instance: read
// and print it (as snmpwalk does).
void getAndPrint(snmptool::ToolSession& session, const std::vector<oid>& root)
{
    PduPtr response;
    if (request(session, SNMP_MSG_GET, root.data(), root.size(), response) == STAT_SUCCESS && response &&
        response->errstat == SNMP_ERR_NOERROR) {
        for (auto* var = response->variables; var != nullptr; var = var->next_variable)
            print_variable(var->name, var->name_length, var);
    }
}

int walk(snmptool::ToolSession& session, const std::string& host, const std::vector<oid>& root, bool checkIncreasing)
{
    std::vector<oid> name = root;
    std::set<std::vector<oid>> seen;
    int exitStatus = 0;
    int printed = 0;
    int status = STAT_SUCCESS;
    bool running = true;
    while (running) {
        PduPtr response;
        status = request(session, SNMP_MSG_GETBULK, name.data(), name.size(), response);
        if (status == STAT_TIMEOUT) {
            std::fprintf(stderr, "Timeout: No Response from %s\n", host.c_str());
            exitStatus = 1;
            break;
        }
        if (status != STAT_SUCCESS || !response) {
            std::fprintf(stderr, "oidcrawl: %s\n", session.error().c_str());
            exitStatus = 1;
            break;
        }
        if (response->errstat != SNMP_ERR_NOERROR) {
            if (response->errstat == SNMP_ERR_NOSUCHNAME) {
                std::printf("End of MIB\n");
            } else {
                std::fprintf(stderr, "Error in packet.\nReason: %s\n", snmp_errstring(response->errstat));
                exitStatus = 2;
            }
            break;
        }
        for (auto* var = response->variables; var != nullptr && running; var = var->next_variable) {
            if (var->name_length < root.size() || snmp_oid_compare(root.data(), root.size(), var->name, root.size()) != 0) {
                running = false;  // left the subtree
                break;
            }
            std::vector<oid> answered(var->name, var->name + var->name_length);
            const bool exception = var->type == SNMP_ENDOFMIBVIEW || var->type == SNMP_NOSUCHOBJECT ||
                                   var->type == SNMP_NOSUCHINSTANCE;
            // Even without the increasing check an OID met twice would make
            // the walk go round for ever.
            if (!exception && seen.count(answered) != 0) {
                std::fflush(stdout);
                std::fprintf(stderr, "Error: OID repeated: ");
                printObjid(stderr, var->name, var->name_length);
                std::fprintf(stderr, "\n");
                exitStatus = 1;
                running = false;
                break;
            }
            ++printed;
            print_variable(var->name, var->name_length, var);
            if (exception) {
                running = false;
                break;
            }
            if (checkIncreasing &&
                snmp_oid_compare(name.data(), name.size(), var->name, var->name_length) >= 0) {
                std::fflush(stdout);
                std::fprintf(stderr, "Error: OID not increasing: ");
                printObjid(stderr, name.data(), name.size());
                std::fprintf(stderr, " >= ");
                printObjid(stderr, var->name, var->name_length);
                std::fprintf(stderr, "\n");
                exitStatus = 1;
                running = false;
            }
            seen.insert(answered);
            name = std::move(answered);
        }
        if (response->variables == nullptr)
            running = false;
    }
    if (printed == 0 && status == STAT_SUCCESS)
        getAndPrint(session, root);
    return exitStatus;
}

}  // namespace

int main(int argc, char** argv)
{
    // The passphrases read below must never end up in a core file.
    if (!makeUndumpable()) {
        std::perror("oidcrawl: cannot make the process undumpable");
        return 1;
    }
    snmptool::ToolArgs args;
    try {
        args = snmptool::parseToolArgs(std::vector<std::string>(argv + 1, argv + argc), true);
        if (args.positional.size() != 2)
            throw std::invalid_argument("expected HOST and OID");
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "oidcrawl: %s\n%s", e.what(), kUsage);
        return 1;
    }
    const std::string& host = args.positional[0];
    const auto root = snmp::ParseOid(args.positional[1]);
    if (!root) {
        std::fprintf(stderr, "oidcrawl: not a numeric OID: %s\n", args.positional[1].c_str());
        return 1;
    }

    snmp::PrepareNetSnmpLibrary();
    std::string error;
    snmptool::ToolSession session(args, host);
    const bool opened = session.open(error);
    snmptool::wipePassphrases(args);
    if (!opened) {
        std::fprintf(stderr, "oidcrawl: %s: %s\n", host.c_str(), error.c_str());
        return 1;
    }
    int exitStatus = 0;
    try {
        exitStatus = walk(session, host, *root, args.checkIncreasing);
    } catch (const snmp::SnmpSecurityError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "oidcrawl: %s\n", e.what());
        exitStatus = snmp::toolExitStatus(e.failure());
    }
    std::fflush(stdout);
    return exitStatus;
}
