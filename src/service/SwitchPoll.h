#pragma once

#include "ServiceSeams.h"
#include "SnmpClient.h"

#include <functional>
#include <string>
#include <vector>

namespace tarnwick::store {
class Database;
}  // namespace tarnwick::store
namespace tarnwick::snmp {
class ToolRunner;
}  // namespace tarnwick::snmp

namespace tarnwick::service {

class EnforcementMemory;
class WorkerFactory;
struct WorkerContext;

// Requests to one switch that may go unanswered in a row (a walk's re-sends
// included) before the switch's remaining steps wait for the next tick. Not
// more than the sends of one walk request, so that a walk given up always
// ends the switch's steps and its partial lines are never taken as the table.
inline constexpr int kUnansweredInARow = 3;
static_assert(kUnansweredInARow <= 1 + snmp::SnmpClientOptions{}.walkResends);

// The switch stopped answering: its remaining steps wait for the next tick.
class SwitchSilent : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// The switch refused the SNMPv3 user (or no request could be made for it):
// its remaining steps wait for the next tick. The message names the user and
// the cause, never a passphrase.
class SwitchRefusedUser : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// The switch was removed, or given another address, during its poll: the
// poll writes nothing more for it.
class SwitchGone : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// The service is stopping: the switch's poll ends where the rows are whole.
// Not an error, and not logged.
struct StopRequested {};

// What the stages of one tick use, the same for every switch: the database
// connection (shared by the switches polled at once; each statement and each
// transaction runs whole under the connection's lock), the SNMP client and
// walk tool, the journal, the clock, the enforcement's memory and workers.
struct PollMeans {
    store::Database& db;
    snmp::SnmpClient& snmp;
    snmp::ToolRunner& tools;
    ServiceLog& log;
    Clock& clock;
    EnforcementMemory& enforcement;
    WorkerFactory& workers;
    const WorkerContext& workerContext;
    // True once the service is stopping.
    std::function<bool()> stopRequested;
};

// A binding of the forwarding table: a MAC address behind a port (interface
// index and bridge port number).
struct Binding {
    std::string mac, portId, portInt;
};

// The poll of one switch as its stages see it: the switch, the step it is
// in (for the journal line), and its SNMP reads, which end its steps once it
// falls silent or the service stops.
class SwitchPoll {
public:
    // slot: which of the switches polled at once this is (0 to the bound - 1);
    // it names the walk tool's output files of the poll.
    SwitchPoll(const PollMeans& means, std::string switchIp, int slot = 0);

    const PollMeans& means;
    std::string ip;
    // How the switch is asked: its read community or its SNMPv3 read user.
    snmp::SnmpSecurity security{std::string()};
    const char* step = "";
    const int slot;

    store::Database& db() const { return means.db; }

    // The SNMP operations of the poll. Throw StopRequested when the service
    // is stopping and SwitchSilent once too many requests in a row went
    // unanswered.
    std::string getValue(const std::string& oid);
    std::vector<std::string> walkLines(const std::string& baseOid);

    // Throws StopRequested when the service is stopping.
    void checkStop() const;

    // Runs the writes of a stage in one transaction that first makes sure
    // the switch is still registered at this address; throws SwitchGone, and
    // writes nothing, when it is not (the console removed it or changed its
    // address while it was being polled).
    void writeWhole(const std::function<void()>& writes) const;

    // "mvtarnwick: switch IP: STEP: message", one journal line.
    void logLine(const std::string& message) const;
    // The journal line of an error that ends the switch's steps; the
    // community, or the user's passphrases, masked.
    void logFailure(const std::exception& error) const;

private:
    // Ends the switch's steps for a user the switch refused.
    [[noreturn]] void refused(const snmp::SnmpSecurityError& error) const;

    // Follows the requests to the switch: ends a request loop once too many
    // in a row went unanswered or the service is stopping.
    class Watch final : public snmp::RequestWatch {
    public:
        explicit Watch(const PollMeans& means) : means_(means) {}
        bool proceed(bool answered) override;
        // After a call: ends the switch's steps when the call was ended.
        void check() const;

    private:
        const PollMeans& means_;
        int unanswered_ = 0;
    };

    Watch watch_;
};

// The text after the first "=" of a result line, trimmed.
std::string valueOfLine(const std::string& line);

}  // namespace tarnwick::service
