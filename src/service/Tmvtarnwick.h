#pragma once

#include "CounterSampling.h"
#include "ForwardingTable.h"
#include "PollRules.h"
#include "PollTimer.h"
#include "ServiceSeams.h"
#include "TickStatements.h"
#include "WorkerFactory.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::store {
class Database;
class Row;
}  // namespace tarnwick::store
namespace tarnwick::snmp {
class SnmpClient;
class ToolRunner;
}  // namespace tarnwick::snmp

namespace tarnwick::service {

class EnforcementMemory;
class SetQueue;

// Everything the module reaches outside itself.
struct ModuleSeams {
    snmp::SnmpClient& snmp;
    snmp::ToolRunner& tools;
    EchoProber& echo;
    Clock& clock;
    WorkerFactory& workers;
    ServiceLog& log;
};

// The bound on switches polled at once: TARNWICK_POLL_PARALLEL, a whole
// number from 1 to kPollParallelMax, read at every start; kPollParallelDefault
// when it is not set (or not such a number, which the journal says).
inline constexpr int kPollParallelDefault = 16;
inline constexpr int kPollParallelMax = 64;
inline constexpr const char* kPollParallelVariable = "TARNWICK_POLL_PARALLEL";
// The bound a setting's text names; empty for anything but a whole number
// from 1 to kPollParallelMax.
std::optional<int> pollParallelOf(std::string_view text);

// The test suite's shorter poll interval: TARNWICK_TEST_POLL_SECONDS, a whole
// number of seconds from 1 to 60, read at every start. The installed unit
// never sets it; when it is set, the journal's first line says so.
inline constexpr int kTestPollSecondsMax = 60;
inline constexpr const char* kTestPollSecondsVariable = "TARNWICK_TEST_POLL_SECONDS";
// The interval a setting's text names; empty for anything but a whole number
// from 1 to kTestPollSecondsMax.
std::optional<std::chrono::seconds> testPollSecondsOf(std::string_view text);

// The service module: the database connection, the poll timer and its tick.
class Tmvtarnwick {
public:
    static constexpr std::chrono::milliseconds kTimerInterval{60000};

    static constexpr std::string_view delswi_Qry = TickStatements::delswi_Qry;
    static constexpr std::string_view deltmpmac_Qry = TickStatements::deltmpmac_Qry;

    // exePath: the full path of the service executable; the database, the
    // credential key and the SNMP tools lie in its folder.
    Tmvtarnwick(ModuleSeams seams, std::string exePath);
    ~Tmvtarnwick();
    Tmvtarnwick(const Tmvtarnwick&) = delete;
    Tmvtarnwick& operator=(const Tmvtarnwick&) = delete;

    // Control handlers. Start and continue open the database (a DbError
    // leaves the service stopped or paused) and arm the timer; pause and
    // stop disarm it. Stop also ends a running tick after its current step.
    void ServiceStart(bool& Started);
    void ServiceContinue(bool& Continued);
    void ServicePause(bool& Paused);
    void ServiceStop(bool& Stopped);

    // One poll tick over all switches.
    void Timer1Timer();

    std::string SnmpGetValue(const std::string& host, const std::string& community, const std::string& oid);
    std::vector<std::string> SnmpWalkLines(const std::string& host, const std::string& community,
                                           const std::string& baseOid);

    PollTimer Timer1{kTimerInterval};
    ProbeCount ipthreadCount;

    std::string exeFolder() const;
    std::shared_ptr<store::Database> connection() const;
    bool stopRequested() const { return stopping_.load(); }
    // How many switches the tick polls at once.
    int pollParallel() const { return pollParallel_.load(); }
    // Blocks until the port shuts the workers queued have all been sent and answered.
    void waitForSets();

private:
    enum class State { Stopped, Running, Paused };
    class Tick;

    void openConnection();
    // The bound on switches polled at once, from the environment.
    void readPollParallel();
    // The poll interval: the real minute unless a test shortens it.
    void readPollInterval();

    ModuleSeams seams_;
    std::string exePath_;
    mutable std::mutex mutex_;  // guards the connection, exeFolder and the state
    std::shared_ptr<store::Database> ZConnection;
    std::string exeFolder_;
    State state_ = State::Stopped;
    std::atomic<bool> stopping_{false};
    // Set at a stop: a wait of the connection opened under this start for a
    // lock that another program holds ends at once. Shared with the
    // connection, which may outlive the module in a thread that still runs.
    std::shared_ptr<std::atomic<bool>> lockWaitsEnd_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> pollParallel_{kPollParallelDefault};
    // What the enforcement keeps between ticks, and the sets it runs, which
    // may outlast the tick that asked for them.
    std::shared_ptr<EnforcementMemory> enforcement_;
    std::unique_ptr<SetQueue> sets_;
    // By switch address, the MACs that its per-VLAN forwarding table showed
    // behind several ports, with those ports as logged.
    SplitMacNotes splitMacsLogged_;
    // By switch address, direction and interface index, the width of the
    // counter whose reading this process stored in the port row.
    CounterWidths storedCounterWidths_;
};

// The folder of a path with its trailing separator ("/opt/tarnwick/").
std::string folderOf(const std::string& path);

}  // namespace tarnwick::service
