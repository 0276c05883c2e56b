#pragma once

#include "PollRules.h"
#include "PollTimer.h"
#include "ServiceSeams.h"
#include "WorkerFactory.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The statements of the tick, as the tick runs them on the connection.
struct TickStatements {
    static constexpr std::string_view switchList = " Select * from mv_switchip_tbl  order by switch_id";
    static constexpr std::string_view portById = " Select * from mv_swid_tbl where sww_ip=:ip and sww_port_id=:portid ";
    static constexpr std::string_view bindingCursor =
        " Select * from mv_swip_tbl  where swi_ip=:ip and swi_port_id = :portid ";
    static constexpr std::string_view portByBridgePort =
        " Select * from mv_swid_tbl where sww_ip=:ip and sww_port_int=:portint ";
    static constexpr std::string_view macListEntry =
        " Select * from mv_listmac_tbl where list_switchip=:switchip and list_devmac=:mac ";
    static constexpr std::string_view bindingsByMac =
        " Select *  from mv_swip_tbl  where swi_ip=:ip and swi_devmac like :mac ";
    static constexpr std::string_view presentByMac =
        " Select *  from sww_tmpmac_tbl  where  swt_ip=:ip and swt_devmac like :mac ";
    static constexpr std::string_view logInsert =
        " insert into mv_maclog_tbl values( :swt_date, :swt_time, :swt_devmac, :swt_devip, :swt_status, :swt_ip) ";
    static constexpr std::string_view presentInsert = " insert into sww_tmpmac_tbl values( :swt_ip, :swt_devmac) ";
    static constexpr std::string_view receiveSampleInsert =
        " insert into mv_swrx_tbl values(:ip, :rxdatehh, :rxdatetime, :rx, :rxportid, :rxc) ";
    static constexpr std::string_view transmitSampleInsert =
        " insert into mv_swtx_tbl values(:ip, :txdatehh, :txdatetime, :tx, :txportid, :txc) ";
};

// The service module: the database connection, the poll timer and its tick.
class Tmvtarnwick {
public:
    static constexpr std::chrono::milliseconds kTimerInterval{60000};

    static constexpr std::string_view delswi_Qry = "delete  from mv_swip_tbl where swi_ip =:ip";
    static constexpr std::string_view deltmpmac_Qry =
        "delete  from sww_tmpmac_tbl where  swt_ip=:swt_ip and swt_devmac=:swt_devmac";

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
    // Blocks until the port shuts the workers queued have all been sent and answered.
    void waitForSets();

private:
    enum class State { Stopped, Running, Paused };
    class Tick;

    void openConnection();

    ModuleSeams seams_;
    std::string exePath_;
    mutable std::mutex mutex_;  // guards the connection, exeFolder and the state
    std::shared_ptr<store::Database> ZConnection;
    std::string exeFolder_;
    State state_ = State::Stopped;
    std::atomic<bool> stopping_{false};
    // What the enforcement keeps between ticks, and the sets it runs, which
    // may outlast the tick that asked for them.
    std::shared_ptr<EnforcementMemory> enforcement_;
    std::unique_ptr<SetQueue> sets_;
    // By switch address, the MACs that its per-VLAN forwarding table showed
    // behind several ports, with those ports as logged (the tick's alone).
    std::map<std::string, std::map<std::string, std::string>> splitMacsLogged_;
    // By switch address, direction and interface index, the width of the
    // counter whose reading this process stored in the port row.
    std::unordered_map<std::string, CounterWidth> storedCounterWidths_;
};

// The folder of a path with its trailing separator ("/opt/tarnwick/").
std::string folderOf(const std::string& path);

}  // namespace tarnwick::service
