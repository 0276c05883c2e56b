/*
 * Sets up the sandboxed service for the tick tests and supplies workers that only record
 * themselves. The module asks the factory for a worker, which notes its kind and inputs in the
 * factory's list when it runs on its own thread; tests read copies of that list, and a mutex
 * guards it. SetUp() creates the database before it starts the module, because the start fails
 * without one.
 */
#include "TickFixture.h"

#include <stdexcept>

namespace tarnwick::service::testing {

namespace {

// Holds a reference to its factory, which must outlive it.
class RecordingWorker final : public ServiceWorker {
public:
    RecordingWorker(RecordingWorkerFactory& factory, StartedWorker worker, bool fail)
        : factory_(factory), worker_(std::move(worker)), fail_(fail)
    {
    }
    // Takes the last input as the switch address, so each maker must put it last and the inputs
    // may not be empty.
    std::string describe() const override { return worker_.kind + " for switch " + worker_.inputs.back(); }

protected:
    // Records first, then calls the hook, then fails, so a failing worker still appears in
    // started().
    void Execute() override
    {
        factory_.record(worker_);
        // Calling an empty std::function would throw, so the hook is optional.
        if (factory_.onRun)
            factory_.onRun(worker_);
        if (fail_)
            throw std::runtime_error("the worker's statement failed");
    }

private:
    RecordingWorkerFactory& factory_;
    StartedWorker worker_;
    bool fail_;
};

}  // namespace

std::unique_ptr<ServiceWorker> RecordingWorkerFactory::make(StartedWorker worker)
{
    // Read before the worker is moved away. The choice is made here, so changing failingKind later
    // does not affect workers already made.
    bool fail = worker.kind == failingKind;
    return std::make_unique<RecordingWorker>(*this, std::move(worker), fail);
}

std::unique_ptr<ServiceWorker> RecordingWorkerFactory::makeTrafficCheck(const WorkerContext&,
                                                                        const std::string& folder,
                                                                        const std::string& switchIp)
{
    return make({"traffic", {folder, switchIp}});
}

std::unique_ptr<ServiceWorker> RecordingWorkerFactory::makeMacCheck(const WorkerContext&, const std::string& folder,
                                                                    const std::string& switchIp,
                                                                    const std::string& mac,
                                                                    const std::string& portId,
                                                                    const std::string& portInt)
{
    // The switch address goes last so that describe() finds it.
    return make({"mac", {folder, mac, portId, portInt, switchIp}});
}

std::unique_ptr<ServiceWorker> RecordingWorkerFactory::makeSubnetSweep(const WorkerContext&,
                                                                       const std::string& first,
                                                                       const std::string& second,
                                                                       const std::string& third,
                                                                       const std::string& switchIp)
{
    return make({"sweep", {first, second, third, switchIp}});
}

// Returns a copy in the order the workers ran. An empty kind selects all of them.
std::vector<StartedWorker> RecordingWorkerFactory::started(const std::string& kind)
{
    std::lock_guard lock(mutex_);
    std::vector<StartedWorker> result;
    for (const auto& worker : started_)
        if (kind.empty() || worker.kind == kind)
            result.push_back(worker);
    return result;
}

// Forgets the recorded workers only; failingKind and onRun stay set.
void RecordingWorkerFactory::clear()
{
    std::lock_guard lock(mutex_);
    started_.clear();
}

void RecordingWorkerFactory::record(StartedWorker worker)
{
    std::lock_guard lock(mutex_);
    started_.push_back(std::move(worker));
}

void TickTest::SetUp()
{
    db = sandbox.makeDatabase();
    // A link, not a copy: a test that wants another tool must remove it before writing to this
    // path.
    std::filesystem::create_symlink(testutils::binaryFolder() + "/oidcrawl", sandbox.file("oidcrawl"));
    module = std::make_unique<Tmvtarnwick>(ModuleSeams{*snmpClient, *tools, echo, clock, workers, log},
                                           sandbox.file("tarnwicksvc"));
    bool started = false;
    module->ServiceStart(started);
    // A fixed local time makes stored times predictable: a first tick stamps its samples
    // 2026/03/10 10:00.
    clock.set(at("2026/03/10 10:00:00"));
}

void TickTest::useSnmpClient(std::unique_ptr<snmp::SnmpClient> client)
{
    // The module refers to the old client, so it has to go before the assignment below destroys
    // that client.
    module.reset();
    snmpClient = testutils::boundWalks(std::move(client));
    // The database and the held clock are kept, so this also acts as a service restart over
    // earlier readings.
    module = std::make_unique<Tmvtarnwick>(ModuleSeams{*snmpClient, *tools, echo, clock, workers, log},
                                           sandbox.file("tarnwicksvc"));
    bool started = false;
    module->ServiceStart(started);
}

std::int64_t TickTest::addSwitch(const std::string& ip, const std::string& community, bool queryIp)
{
    // Uses the sandbox's key file, and both communities are stored in protected form.
    store::Credentials credentials(sandbox.keyPath());
    db->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_name, switch_snmpset, switch_queryip) "
             "values (:ip, :login, :name, :set, :query)",
             {{":ip", ip},
              {":login", credentials.protect(community)},
              {":name", "switch " + ip},
              {":set", credentials.protect("private")},
              {":query", store::Flag{queryIp}}});
    // Must be read before any other insert on this connection.
    return db->lastInsertRowId();
}

// Gives nothing when the port has no row, so callers assert the result before using it.
std::optional<store::Row> TickTest::port(const std::string& ip, const std::string& portId)
{
    return db->queryOne("select * from mv_swid_tbl where sww_ip=:ip and sww_port_id=:id", {{":ip", ip}, {":id", portId}});
}

store::TimePoint TickTest::at(const char* localText)
{
    auto moment = store::parseLocalDateTime(localText);
    // A mistyped time stops the test with the text itself as the message.
    if (!moment)
        throw std::invalid_argument(localText);
    return *moment;
}

}  // namespace tarnwick::service::testing
