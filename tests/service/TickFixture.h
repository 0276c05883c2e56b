#pragma once

#include "Credentials.h"
#include "Database.h"
#include "DateText.h"
#include "ProcessToolRunner.h"
#include "Sandbox.h"
#include "ServiceSeams.h"
#include "SnmpClient.h"
#include "Tmvtarnwick.h"
#include "WalkBound.h"
#include "WorkerFactory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick::service::testing {

// The tick's clock, held by the test.
class HeldClock final : public Clock {
public:
    store::TimePoint now() override
    {
        std::lock_guard lock(mutex_);
        const store::TimePoint seen = now_;
        now_ += stepEachLook_;
        return seen;
    }
    // From here on every look at the clock finds it later by step: a
    // service whose every step takes that long.
    void stepEachLook(std::chrono::milliseconds step)
    {
        std::lock_guard lock(mutex_);
        stepEachLook_ = step;
    }
    void set(store::TimePoint moment)
    {
        std::lock_guard lock(mutex_);
        now_ = moment;
    }
    void advance(std::chrono::milliseconds step)
    {
        std::lock_guard lock(mutex_);
        now_ += step;
    }

private:
    std::mutex mutex_;
    store::TimePoint now_{};
    std::chrono::milliseconds stepEachLook_{0};
};

class CapturingLog final : public ServiceLog {
public:
    void error(const std::string& line) override
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A worker the tick started: its kind and its inputs in the order passed.
struct StartedWorker {
    std::string kind;
    std::vector<std::string> inputs;
    bool operator==(const StartedWorker&) const = default;
};

inline void PrintTo(const StartedWorker& worker, std::ostream* out)
{
    *out << worker.kind << "(";
    for (const auto& input : worker.inputs)
        *out << "\"" << input << "\" ";
    *out << ")";
}

// Makes workers that record themselves when they run on their own thread,
// or fail there when the test asks for it. (The enforcement and sweep
// workers themselves come with their own work.)
class RecordingWorkerFactory final : public WorkerFactory {
public:
    std::unique_ptr<ServiceWorker> makeTrafficCheck(const WorkerContext&, const std::string& folder,
                                                    const std::string& switchIp) override;
    std::unique_ptr<ServiceWorker> makeMacCheck(const WorkerContext&, const std::string& folder,
                                                const std::string& switchIp, const std::string& mac,
                                                const std::string& portId, const std::string& portInt) override;
    std::unique_ptr<ServiceWorker> makeSubnetSweep(const WorkerContext&, const std::string& first,
                                                   const std::string& second, const std::string& third,
                                                   const std::string& switchIp) override;

    std::vector<StartedWorker> started(const std::string& kind = {});
    void clear();
    void record(StartedWorker worker);

    std::string failingKind;  // workers of this kind end their run by an error
    // Called on the worker's thread as each worker runs, after it is recorded.
    std::function<void(const StartedWorker&)> onRun;

private:
    std::unique_ptr<ServiceWorker> make(StartedWorker worker);
    std::mutex mutex_;
    std::vector<StartedWorker> started_;
};

// A sandbox with a fresh database, the walk tool beside it, and the module
// over the real SNMP client, tool runner and echo probe, with a held clock.
class TickTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Registers a switch; returns its switch_id.
    std::int64_t addSwitch(const std::string& ip, const std::string& community, bool queryIp = false);
    void tick() { module->Timer1Timer(); }
    // Replaces the module by one over this SNMP client (a quicker time-out),
    // its walks bounded as every walk of these tests.
    void useSnmpClient(std::unique_ptr<snmp::SnmpClient> client);
    store::Rows rows(const std::string& sql, const store::Params& params = {}) { return db->query(sql, params); }
    // A switch's bindings as "MAC@bridge port", by MAC.
    std::vector<std::string> bindingsOf(const std::string& ip)
    {
        std::vector<std::string> result;
        for (const auto& row : rows("select * from mv_swip_tbl where swi_ip=:ip order by swi_devmac", {{":ip", ip}}))
            result.push_back(row.text("swi_devmac") + "@" + row.text("swi_port_id"));
        return result;
    }
    // A switch's MAC log as "STATUS MAC", in the order written.
    std::vector<std::string> logOf(const std::string& ip)
    {
        std::vector<std::string> result;
        for (const auto& row : rows("select * from mv_maclog_tbl where swt_ip=:ip order by rowid", {{":ip", ip}}))
            result.push_back(row.text("swt_status") + " " + row.text("swt_devmac"));
        return result;
    }
    std::optional<store::Row> port(const std::string& ip, const std::string& portId);

    static store::TimePoint at(const char* localText);

    testutils::Sandbox sandbox;
    std::unique_ptr<store::Database> db;
    HeldClock clock;
    CapturingLog log;
    RecordingWorkerFactory workers;
    std::unique_ptr<snmp::SnmpClient> snmpClient = testutils::boundWalks(snmp::makeNetSnmpClient());
    std::unique_ptr<snmp::ToolRunner> tools = snmp::makeProcessToolRunner();
    PingEchoProber echo;
    std::unique_ptr<Tmvtarnwick> module;
};

}  // namespace tarnwick::service::testing
