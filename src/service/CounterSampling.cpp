#include "CounterSampling.h"

#include "Database.h"
#include "EnforcementMemory.h"
#include "ServiceWorker.h"
#include "SwitchPoll.h"
#include "SwitchSecurity.h"
#include "TextField.h"
#include "TickStatements.h"
#include "ToolRunner.h"

#include <chrono>
#include <map>
#include <set>
#include <vector>

namespace tarnwick::service {

using store::DateTextPattern;

namespace {

constexpr std::string_view kPortIdsOfSwitch = "select sww_port_id from mv_swid_tbl where sww_ip=:ip";
constexpr std::string_view kReceiveReadingUpdate =
    "update mv_swid_tbl set sww_port_rxc=:rate, sww_port_rxd=:counter, sww_port_rxtime=:time where sww_id=:id";
constexpr std::string_view kTransmitReadingUpdate =
    "update mv_swid_tbl set sww_port_txc=:rate, sww_port_txd=:counter, sww_port_txtime=:time where sww_id=:id";

bool anyLineHolds(const std::vector<std::string>& lines, std::string_view text)
{
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// A stored counter reading as an unsigned 64-bit number; empty when it is
// none (a sign, a blank, anything but decimal digits).
std::optional<std::uint64_t> storedCounter(const store::Row& port, const char* column)
{
    const store::Value& value = port.value(column);
    if (const auto* whole = std::get_if<std::int64_t>(&value))
        return *whole >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*whole)) : std::nullopt;
    if (const auto* text = std::get_if<std::string>(&value))
        return counterValue(*text);
    return std::nullopt;
}

// Logs a walk that failed or was given up; false when it was given up
// (then its direction is not sampled from it in this tick, and the port
// rows keep their values). The runner's messages never carry the community.
bool walkUsable(const SwitchPoll& sw, const snmp::WalkResult& walk)
{
    // A walk that a stop ended is no failure: the switch's steps end here.
    sw.checkStop();
    // The switch refused the user: its remaining steps wait, as for a silent switch.
    if (walk.securityFailure) {
        std::string error = walk.error;
        for (const std::string& secret : store::secretsOf(sw.security))
            error = redact(std::move(error), secret);
        throw SwitchRefusedUser("walk tool failed: " + error + "; the switch's remaining steps wait for the next tick");
    }
    if (walk.gaveUp || !walk.error.empty())
        sw.logLine(std::string("walk tool ") + (walk.gaveUp ? "given up" : "failed") +
                        (walk.error.empty() ? "" : ": " + walk.error));
    return !walk.gaveUp;
}

}  // namespace

const CounterDirection kReceive{"receive counters",
                                ".1.3.6.1.2.1.2.2.1.10",
                                "data1.data",
                                "iso.3.6.1.2.1.2.2.1.10.",
                                kReceiveSampleLimit,
                                TickStatements::receiveSampleInsert,
                                kReceiveReadingUpdate,
                                "sww_port_rxd",
                                "sww_port_rxtime",
                                DateTextPattern::DateTimeMinutes,
                                ":ip",
                                ":rxdatehh",
                                ":rxdatetime",
                                ":rx",
                                ":rxportid",
                                ":rxc",
                                ".1.3.6.1.2.1.31.1.1.1.6",
                                "iso.3.6.1.2.1.31.1.1.1.6."};
const CounterDirection kTransmit{"transmit counters",
                                 ".1.3.6.1.2.1.2.2.1.16",
                                 "data2.data",
                                 "iso.3.6.1.2.1.2.2.1.16.",
                                 kTransmitSampleLimit,
                                 TickStatements::transmitSampleInsert,
                                 kTransmitReadingUpdate,
                                 "sww_port_txd",
                                 "sww_port_txtime",
                                 DateTextPattern::DateTime,
                                 ":ip",
                                 ":txdatehh",
                                 ":txdatetime",
                                 ":tx",
                                 ":txportid",
                                 ":txc",
                                 ".1.3.6.1.2.1.31.1.1.1.10",
                                 "iso.3.6.1.2.1.31.1.1.1.10."};


std::string walkOutputFile(std::string_view name, int slot)
{
    if (slot <= 0)
        return std::string(name);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        dot = name.size();
    return std::string(name.substr(0, dot)) + "-" + std::to_string(slot + 1) + std::string(name.substr(dot));
}

std::optional<CounterWidth> CounterWidths::find(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    auto found = widths_.find(key);
    return found == widths_.end() ? std::nullopt : std::optional<CounterWidth>(found->second);
}

void CounterWidths::set(const std::string& key, CounterWidth width)
{
    std::lock_guard lock(mutex_);
    widths_[key] = width;
}

void CounterSampling::sampleCounters(SwitchPoll& sw, const CounterDirection& d)
{
    store::Database& db_ = sw.db();
    // Each interface is read from its 64-bit counter where the agent
    // serves one (a gigabit port wraps a 32-bit one within a minute), and
    // from its 32-bit counter otherwise, in the same poll: agents need
    // serve the 64-bit columns only for ports above 20 Mb/s, and many
    // leave the slower ones out.
    // Each reading is timed when the switch answered its walk, not when its
    // row is written: the writes of switches polled side by side wait for
    // one another, and a rate over a later time would read too low.
    struct Reading {
        std::string line;
        std::string portId;
        CounterWidth width;
        store::TimePoint at;
    };
    std::vector<Reading> readings;
    std::set<std::string> wide;
    const std::string outputFile = walkOutputFile(d.outputFile, sw.slot);
    snmp::WalkResult walk =
        sw.means.tools.walk(sw.means.workerContext.exeFolder, sw.security, sw.ip, d.wideOid, outputFile);
    const store::TimePoint wideAt = sw.means.clock.now();
    if (walk.gaveUp || anyLineHolds(walk.lines, "Counter64:")) {
        if (!walkUsable(sw, walk))
            return;
        for (auto& line : walk.lines) {
            if (line.find("Counter64:") == std::string::npos)
                continue;
            std::string portId = TextBetween(line, d.wideLinePrefix, "=");
            wide.insert(portId);
            readings.push_back({std::move(line), std::move(portId), CounterWidth::Bits64, wideAt});
        }
    }
    bool narrowNeeded = wide.empty();
    for (const auto& row : db_.query(kPortIdsOfSwitch, {{":ip", sw.ip}}))
        narrowNeeded = narrowNeeded || !wide.count(row.text("sww_port_id"));
    if (narrowNeeded) {
        walk = sw.means.tools.walk(sw.means.workerContext.exeFolder, sw.security, sw.ip, d.oid, outputFile);
        const store::TimePoint narrowAt = sw.means.clock.now();
        if (!walkUsable(sw, walk) && wide.empty())
            return;
        if (!walk.gaveUp)
            for (auto& line : walk.lines) {
                std::string portId = TextBetween(line, d.linePrefix, "=");
                if (line.find("Counter32:") == std::string::npos || wide.count(portId))
                    continue;
                readings.push_back({std::move(line), std::move(portId), CounterWidth::Bits32, narrowAt});
            }
    }
    // Stored reading times that are not dates, reported in one line.
    std::string firstBadTime;
    std::string firstBadPort;
    int badTimes = 0;
    std::string firstBadCounter;
    std::string firstBadCounterPort;
    int badCounters = 0;
    // Ports whose earlier reading was of the other width, by the width read now.
    std::map<CounterWidth, int> widthChanges;
    // The readings are written in one transaction, for a switch still registered.
    sw.writeWhole([&] {
        for (const Reading& reading : readings) {
            const std::string& portId = reading.portId;
            const std::string& line = reading.line;
            const CounterWidth width = reading.width;
            auto tag = line.find(width == CounterWidth::Bits64 ? "Counter64:" : "Counter32:");
            std::uint64_t counter = parseCounter(TrimBlanks(std::string_view(line).substr(tag + 10)));
            auto port = db_.queryOne(TickStatements::portById, {{":ip", sw.ip}, {":portid", portId}});
            if (!port)
                continue;

            const store::TimePoint now = reading.at;
            std::optional<std::uint64_t> stored = storedCounter(*port, d.counterColumn);
            std::string storedTime = port->text(d.timeColumn);
            std::optional<double> elapsed;
            // A counter that is not a number counts as no earlier reading,
            // like a time that is not a date; the reading rewrites it.
            if (!stored && badCounters++ == 0) {
                firstBadCounter = port->text(d.counterColumn);
                firstBadCounterPort = portId;
            }
            if (stored && !storedTime.empty()) {
                // A time that is not a date counts as no earlier reading: the
                // reading below rewrites it, so the port recovers at once.
                if (auto previous = store::parseLocalDateTime(storedTime)) {
                    elapsed = std::chrono::duration<double>(now - *previous).count();
                } else if (badTimes++ == 0) {
                    firstBadTime = storedTime;
                    firstBadPort = portId;
                }
            }
            // A reading of a counter of the other width is no earlier value.
            std::string widthKey = sw.ip + '\n' + d.step + '\n' + portId;
            if (elapsed && !readingsComparable(storedCounterWidths_.find(widthKey), *stored, width, counter)) {
                elapsed.reset();
                ++widthChanges[width];
            }
            ReadingOutcome outcome = evaluateReading(stored.value_or(0), counter, elapsed, d.sampleLimit);
            std::string sampledPortId = port->text("sww_port_id");
            db_.exec(d.sampleInsert, {{d.pIp, sw.ip},
                                      {d.pDateHour, store::formatLocal(now, DateTextPattern::DateHour)},
                                      {d.pDateTime, store::formatLocal(now, d.sampleTimePattern)},
                                      {d.pOctets, outcome.sampleOctets},
                                      {d.pPortId, sampledPortId},
                                      {d.pRate, outcome.sampleRate}});
            db_.exec(d.readingUpdate, {{":rate", outcome.portRate},
                                       {":counter", std::to_string(counter)},
                                       {":time", store::formatLocal(now, DateTextPattern::DateTime)},
                                       {":id", port->integer("sww_id")}});
            sw.means.enforcement.addFreshRate(sw.ip, sampledPortId, &d == &kTransmit);
            storedCounterWidths_.set(widthKey, width);
        }
    });
    if (badCounters > 0)
        sw.logLine("stored counter \"" + firstBadCounter + "\" of port " + firstBadCounterPort +
                        " is not a number" +
                        (badCounters > 1 ? " (nor that of " + std::to_string(badCounters - 1) + " more ports)"
                                         : "") +
                        "; taken as no earlier reading");
    if (badTimes > 0)
        sw.logLine("stored reading time \"" + firstBadTime + "\" of port " + firstBadPort + " is not a date" +
                        (badTimes > 1 ? " (nor that of " + std::to_string(badTimes - 1) + " more ports)" : "") +
                        "; taken as no earlier reading");
    for (const auto& [width, changes] : widthChanges)
        sw.logLine(std::string(width == CounterWidth::Bits64 ? "64" : "32") + "-bit counters read; the earlier "
                        "readings of " + std::to_string(changes) + (changes == 1 ? " port" : " ports") +
                        " were or may have been of " +
                        (width == CounterWidth::Bits64 ? "32" : "64") +
                        "-bit counters: taken as first readings");
}

}  // namespace tarnwick::service
