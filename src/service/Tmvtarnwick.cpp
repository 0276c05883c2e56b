#include "Tmvtarnwick.h"

#include "CounterSampling.h"
#include "Credentials.h"
#include "Database.h"
#include "EnforcementMemory.h"
#include "ForwardingTable.h"
#include "PortPoll.h"
#include "SchemaUpgrade.h"
#include "SetQueue.h"
#include "SubnetSweep.h"
#include "SwitchPoll.h"
#include "SwitchSecurity.h"
#include "TextField.h"
#include "ToolRunner.h"
#include "UplinkGuard.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace tarnwick::service {

std::string folderOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

namespace {

// A start setting's whole number from 1 to max, written as digits only.
std::optional<int> wholeNumberUpTo(std::string_view text, int max)
{
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > max)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<int> pollParallelOf(std::string_view text) { return wholeNumberUpTo(text, kPollParallelMax); }

std::optional<std::chrono::seconds> testPollSecondsOf(std::string_view text)
{
    if (auto seconds = wholeNumberUpTo(text, kTestPollSecondsMax))
        return std::chrono::seconds(*seconds);
    return std::nullopt;
}

// One run of the poll over all switches. Lives for one Timer1Timer call.
// The switches are polled side by side, at most pollParallel_ at once, each
// through its stages in order; the enforcement that waited for the bridge
// addresses and the subnet sweeps follow once every switch's poll has ended.
class Tmvtarnwick::Tick {
public:
    Tick(Tmvtarnwick& module, std::shared_ptr<store::Database> db, std::string exeFolder)
        : m_(module),
          db_(*db),
          context_{db, module.seams_.tools, module.seams_.log, module.seams_.clock, module.ipthreadCount, exeFolder},
          credentials_(exeFolder + std::string(store::kCredentialKeyFile)),
          means_{db_,
                 module.seams_.snmp,
                 module.seams_.tools,
                 module.seams_.log,
                 module.seams_.clock,
                 *module.enforcement_,
                 module.seams_.workers,
                 context_,
                 [&module] { return module.stopRequested(); }}
    {
        context_.enforcement = module.enforcement_;
        context_.sets = module.sets_.get();
    }

    void run()
    {
        store::Rows switches;
        try {
            switches = db_.query(TickStatements::switchList);
        } catch (const std::exception& e) {
            m_.seams_.log.error(std::string("mvtarnwick: tick: switch list: ") + e.what());
            return;
        }
        switches = onePollPerAddress(std::move(switches));
        m_.enforcement_->beginTick();
        std::vector<std::string> ips;
        for (const auto& row : switches)
            ips.push_back(SwitchAddress(row.text("switch_ip")));
        turns_.emplace(ips);

        pollAll(switches);

        // The enforcement that waited runs in the order of the switch list.
        std::sort(deferred_.begin(), deferred_.end(),
                  [](const Deferred& a, const Deferred& b) { return a.order < b.order; });
        for (Deferred& deferred : deferred_) {
            if (m_.stopRequested())
                return;
            enforce(deferred);
        }
        for (const auto& row : switches) {
            if (m_.stopRequested())
                return;
            if (row.flag("switch_queryip"))
                sweepSubnet(means_, SwitchAddress(row.text("switch_ip")));
        }
    }

private:
    // Each address is polled once a tick, as its first registration in the
    // list (by switch_id): a second registration of the same address (the
    // same once trimmed, as the poll reads it) would poll the switch twice at
    // once, each poll reading the counters the other had just stored. One
    // journal line names each such registration.
    store::Rows onePollPerAddress(store::Rows switches)
    {
        store::Rows kept;
        std::set<std::string> seen;
        for (auto& row : switches) {
            const std::string ip = SwitchAddress(row.text("switch_ip"));
            if (seen.insert(ip).second) {
                kept.push_back(std::move(row));
                continue;
            }
            m_.seams_.log.error("mvtarnwick: switch " + ip + ": registered again as switch_id " +
                                std::to_string(row.integer("switch_id")) + " (" +
                                journalQuote(row.text("switch_ip")) +
                                "); polled once, as its first registration");
        }
        return kept;
    }

    // A switch whose enforcement waits for the end of the tick.
    struct Deferred {
        std::size_t order;  // its place in the switch list
        std::string ip;
        snmp::SnmpSecurity security;
        std::vector<Binding> bindings;
    };

    // Polls every switch, at most the bound at once: each poller takes the
    // next switch of the list whose turn has not come, until none is left or
    // the service is stopping. A slow or silent switch holds up its own
    // poller only.
    void pollAll(const store::Rows& switches)
    {
        std::atomic<std::size_t> next{0};
        auto poller = [&](int slot) {
            while (!m_.stopRequested()) {
                const std::size_t at = next++;
                if (at >= switches.size())
                    return;
                pollSwitch(switches[at], at, slot);
            }
        };
        const std::size_t bound = std::min<std::size_t>(static_cast<std::size_t>(m_.pollParallel()), switches.size());
        if (bound <= 1) {
            poller(0);
            return;
        }
        std::vector<std::thread> pollers;
        try {
            for (std::size_t slot = 0; slot < bound; ++slot)
                pollers.emplace_back(poller, static_cast<int>(slot));
        } catch (const std::system_error& e) {
            m_.seams_.log.error("mvtarnwick: tick: " + std::to_string(pollers.size()) + " of " +
                                std::to_string(bound) + " switches polled at once, no more threads: " + e.what());
        }
        if (pollers.empty())
            poller(0);
        for (auto& thread : pollers)
            thread.join();
    }

    void pollSwitch(const store::Row& row, std::size_t order, int slot)
    {
        SwitchPoll sw(means_, SwitchAddress(row.text("switch_ip")), slot);
        // However the poll ends, the switch's turn has come and gone.
        struct TurnEnds {
            SwitchTurns& turns;
            const std::string& ip;
            ~TurnEnds() { turns.ended(ip); }
        } turnEnds{*turns_, sw.ip};
        m_.enforcement_->clearFreshRates(sw.ip);
        try {
            sw.step = "echo";
            if (!m_.seams_.echo.answers(sw.ip))
                return;
            // The read community, or the SNMPv3 read user.
            sw.step = "SNMP security";
            sw.security = readSecurity(row);

            sw.step = "port table";
            PortPoll ports(sw);
            ports.pollPorts();
            sw.step = "bridge ports";
            ports.pollBridgePorts();
            CounterSampling counters(m_.storedCounterWidths_);
            for (const CounterDirection* direction : {&kReceive, &kTransmit}) {
                sw.checkStop();
                sw.step = direction->step;
                counters.sampleCounters(sw, *direction);
            }
            sw.checkStop();
            // A registered switch whose bridge address is not known yet and
            // whose poll has not ended may be behind one of this switch's
            // ports: the enforcement of this switch waits for the end of the
            // tick, when every switch that answers has had its turn.
            sw.step = "uplinks";
            const bool wait = turns_->awaitsBridgeAddress(sw);
            Deferred deferred{order, sw.ip, sw.security, {}};
            if (!wait) {
                // The last poll's bindings tell the traffic-threshold worker its uplinks.
                noteUplinks(sw);
                sw.step = "traffic-threshold worker";
                startAndWait(m_.seams_.workers.makeTrafficCheck(context_, context_.exeFolder, sw.ip), m_.seams_.log);
                sw.checkStop();
            }
            sw.step = "MAC bindings";
            ForwardingTable forwarding(sw, m_.splitMacsLogged_);
            std::vector<Binding> bindings = forwarding.pollBindings();
            if (wait)
                deferred.bindings = bindings;
            else
                forwarding.checkMacs(bindings);
            // The bindings are whole; the presence set is still that of the
            // last poll, which the next poll compares with.
            sw.checkStop();
            sw.step = "MAC presence and log";
            forwarding.trackPresence();
            if (wait) {
                std::lock_guard lock(mutex_);
                deferred_.push_back(std::move(deferred));
            }
        } catch (const StopRequested&) {
            return;
        } catch (const std::exception& e) {
            sw.logFailure(e);
        }
    }

    void enforce(const Deferred& deferred)
    {
        SwitchPoll sw(means_, deferred.ip);
        sw.security = deferred.security;
        try {
            sw.step = "uplinks";
            noteUplinks(sw);
            sw.step = "traffic-threshold worker";
            startAndWait(m_.seams_.workers.makeTrafficCheck(context_, context_.exeFolder, sw.ip), m_.seams_.log);
            sw.checkStop();
            sw.step = "MAC bindings";
            ForwardingTable(sw, m_.splitMacsLogged_).checkMacs(deferred.bindings);
        } catch (const StopRequested&) {
            return;
        } catch (const std::exception& e) {
            sw.logFailure(e);
        }
    }

    snmp::SnmpSecurity readSecurity(const store::Row& row)
    {
        std::lock_guard lock(mutex_);
        return store::readSecurity(db_, credentials_, row);
    }

    Tmvtarnwick& m_;
    store::Database& db_;
    WorkerContext context_;
    store::Credentials credentials_;
    PollMeans means_;
    std::optional<SwitchTurns> turns_;
    std::mutex mutex_;  // guards deferred_ and credentials_
    std::vector<Deferred> deferred_;
};

Tmvtarnwick::Tmvtarnwick(ModuleSeams seams, std::string exePath)
    : seams_(seams),
      exePath_(std::move(exePath)),
      enforcement_(std::make_shared<EnforcementMemory>()),
      sets_(std::make_unique<SetQueue>(seams.log))
{
}

void Tmvtarnwick::waitForSets() { sets_->waitIdle(); }

Tmvtarnwick::~Tmvtarnwick() = default;

void Tmvtarnwick::openConnection()
{
    std::string folder = folderOf(exePath_);
    {
        // Close the connection first; a running tick or worker keeps its own
        // reference to the old one until it is done with it.
        std::lock_guard lock(mutex_);
        ZConnection.reset();
    }
    // A file of an older schema version is brought to this release's first;
    // a newer one is refused, and the start fails.
    auto log = [this](const std::string& line) { seams_.log.error("mvtarnwick: " + line); };
    if (auto upgrade = store::upgradeDatabase(folder + "tarnstore.sqlite", log); upgrade.upgraded())
        log("tarnstore.sqlite upgraded from schema version " + std::to_string(upgrade.from) + " to " +
            std::to_string(upgrade.to) + "; every row kept");
    std::shared_ptr<store::Database> opened = store::Database::open(folder + "tarnstore.sqlite");
    std::lock_guard lock(mutex_);
    // A statement that has its lock runs to its end (what a poll or a probe
    // found is written whole); a wait for a lock that another program holds
    // ends at a stop instead of holding the connection for the busy timeout.
    opened->setCancelCheck([ended = lockWaitsEnd_] { return ended->load(); },
                           store::Database::Cancels::LockWaitsOnly);
    ZConnection = std::move(opened);
    exeFolder_ = folder;
}

void Tmvtarnwick::ServiceStart(bool& Started)
{
    Started = true;
    stopping_ = false;
    {
        std::lock_guard lock(mutex_);
        lockWaitsEnd_ = std::make_shared<std::atomic<bool>>(false);
    }
    readPollInterval();
    readPollParallel();
    sets_->reopen();
    seams_.tools.resumeWalks();
    openConnection();
    std::lock_guard lock(mutex_);
    state_ = State::Running;
    ipthreadCount.release();
    Timer1.arm();
}

void Tmvtarnwick::readPollParallel()
{
    const char* setting = std::getenv(kPollParallelVariable);
    std::optional<int> bound = setting ? pollParallelOf(setting) : std::optional<int>(kPollParallelDefault);
    if (!bound)
        seams_.log.error(std::string("mvtarnwick: ") + kPollParallelVariable + "=" + journalQuote(setting) +
                         " is not a whole number from 1 to " + std::to_string(kPollParallelMax) + "; " +
                         std::to_string(kPollParallelDefault) + " switches are polled at once");
    pollParallel_ = bound.value_or(kPollParallelDefault);
}

void Tmvtarnwick::readPollInterval()
{
    const char* setting = std::getenv(kTestPollSecondsVariable);
    std::chrono::milliseconds interval = kTimerInterval;
    if (setting) {
        if (auto seconds = testPollSecondsOf(setting)) {
            interval = *seconds;
            seams_.log.error(std::string("mvtarnwick: polling every ") + std::to_string(seconds->count()) +
                             " s, not every 60 s: " + kTestPollSecondsVariable +
                             " is set, a setting for the test suite only");
        } else {
            seams_.log.error(std::string("mvtarnwick: ") + kTestPollSecondsVariable + "=" + journalQuote(setting) +
                             " is not a whole number from 1 to " + std::to_string(kTestPollSecondsMax) +
                             "; polling every 60 s");
        }
    }
    Timer1.setInterval(interval);
}

void Tmvtarnwick::ServiceContinue(bool& Continued)
{
    Continued = true;
    openConnection();
    std::lock_guard lock(mutex_);
    if (state_ == State::Stopped)
        return;
    state_ = State::Running;
    ipthreadCount.release();
    Timer1.arm();
}

void Tmvtarnwick::ServicePause(bool& Paused)
{
    Paused = true;
    std::lock_guard lock(mutex_);
    if (state_ == State::Running)
        state_ = State::Paused;
    // A sweep that runs starts no more address probes.
    ipthreadCount.hold();
    Timer1.disarm();
}

void Tmvtarnwick::ServiceStop(bool& Stopped)
{
    Stopped = true;
    std::lock_guard lock(mutex_);
    state_ = State::Stopped;
    stopping_ = true;
    lockWaitsEnd_->store(true);
    ipthreadCount.hold();
    // Shuts not sent yet wait for no one: the next start polls afresh.
    sets_->dropQueued();
    // A walk tool under way is ended and reaped, not waited for.
    seams_.tools.endWalks();
    Timer1.disarm();
    Timer1.shutdown();
}

std::string Tmvtarnwick::exeFolder() const
{
    std::lock_guard lock(mutex_);
    return exeFolder_;
}

std::shared_ptr<store::Database> Tmvtarnwick::connection() const
{
    std::lock_guard lock(mutex_);
    return ZConnection;
}

std::string Tmvtarnwick::SnmpGetValue(const std::string& host, const std::string& community, const std::string& oid)
{
    return seams_.snmp.getValue(host, community, oid);
}

std::vector<std::string> Tmvtarnwick::SnmpWalkLines(const std::string& host, const std::string& community,
                                                    const std::string& baseOid)
{
    return seams_.snmp.walkLines(host, community, baseOid);
}

void Tmvtarnwick::Timer1Timer()
{
    Timer1.disarm();
    ipthreadCount = 0;
    std::shared_ptr<store::Database> db;
    std::string folder;
    {
        std::lock_guard lock(mutex_);
        db = ZConnection;
        folder = exeFolder_;
    }
    if (db) {
        try {
            Tick(*this, db, folder).run();
        } catch (const std::exception& e) {
            seams_.log.error(std::string("mvtarnwick: tick: ") + e.what());
        }
    }
    // The timer runs again only while the service runs: a pause or stop that
    // came during the tick keeps it off.
    std::lock_guard lock(mutex_);
    if (state_ == State::Running)
        Timer1.arm();
}

}  // namespace tarnwick::service
