#include "Tmvtarnwick.h"

#include "Credentials.h"
#include "Database.h"
#include "DateText.h"
#include "EnforcementMemory.h"
#include "EnforcementRules.h"
#include "PollRules.h"
#include "SchemaUpgrade.h"
#include "SetQueue.h"
#include "SnmpClient.h"
#include "TextField.h"
#include "ToolRunner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace tarnwick::service {

using store::DateTextPattern;
using store::Flag;
using store::Params;

namespace {

// The service's own writes through the rows that the tick's queries return.
constexpr std::string_view kPortInsert =
    "insert into mv_swid_tbl (sww_ip, sww_port_id, sww_port_name, sww_port_speed, sww_port_status, sww_port_int, "
    "sww_port_isblock, sww_port_txc, sww_port_txd, sww_port_rxd, sww_port_rxc, sww_port_txtime, sww_port_rxtime) "
    "values (:ip, :portid, :name, :speed, :status, '', :isblock, 0, '0', '0', 0, '', '')";
constexpr std::string_view kPortStateUpdate =
    "update mv_swid_tbl set sww_port_speed=:speed, sww_port_status=:status where sww_id=:id";
constexpr std::string_view kPortBridgeUpdate = "update mv_swid_tbl set sww_port_int=:portint where sww_id=:id";
constexpr std::string_view kBridgePortsOfSwitch =
    "select sww_id, sww_port_id, sww_port_int from mv_swid_tbl where sww_ip=:ip and sww_port_int<>''";
constexpr std::string_view kPortIdsOfSwitch = "select sww_port_id from mv_swid_tbl where sww_ip=:ip";
constexpr std::string_view kPortFlagsOfSwitch =
    "select sww_port_id, sww_port_int, sww_port_isblock from mv_swid_tbl where sww_ip=:ip";
constexpr std::string_view kStoredBridgeAddresses = "select swb_ip from mv_swbridge_tbl";
constexpr std::string_view kBindingsOfSwitch = "select swi_devmac, swi_port_id from mv_swip_tbl where swi_ip=:ip";
constexpr std::string_view kReceiveReadingUpdate =
    "update mv_swid_tbl set sww_port_rxc=:rate, sww_port_rxd=:counter, sww_port_rxtime=:time where sww_id=:id";
constexpr std::string_view kTransmitReadingUpdate =
    "update mv_swid_tbl set sww_port_txc=:rate, sww_port_txd=:counter, sww_port_txtime=:time where sww_id=:id";
constexpr std::string_view kBindingInsert =
    "insert into mv_swip_tbl (swi_ip, swi_devmac, swi_port_id, swi_devip, swi_devhost) "
    "values (:ip, :mac, :portid, '', '')";
constexpr std::string_view kMacListInsert =
    "insert into mv_listmac_tbl (list_switchip, list_devmac, list_isport, list_ismail, list_isjoin, list_devip) "
    "values (:switchip, :mac, :isport, :ismail, :isjoin, '')";

constexpr const char* kIfDescr = "1.3.6.1.2.1.2.2.1.2";
constexpr const char* kIfSpeed = "1.3.6.1.2.1.2.2.1.5.";
constexpr const char* kIfOperStatus = "1.3.6.1.2.1.2.2.1.8.";
constexpr const char* kIfAdminStatus = "1.3.6.1.2.1.2.2.1.7";
constexpr const char* kBasePortIfIndex = "1.3.6.1.2.1.17.1.4.1.2";
constexpr const char* kBaseBridgeAddress = "1.3.6.1.2.1.17.1.1.0";
constexpr const char* kFdbAddress = "1.3.6.1.2.1.17.4.3.1.1";
constexpr const char* kFdbPort = "1.3.6.1.2.1.17.4.3.1.2";
// The per-VLAN forwarding table (Q-BRIDGE-MIB dot1qTpFdbPort and
// dot1qTpFdbStatus), instance VLAN.MAC.
constexpr const char* kVlanFdbPort = "1.3.6.1.2.1.17.7.1.2.2.1.2";
constexpr const char* kVlanFdbStatus = "1.3.6.1.2.1.17.7.1.2.2.1.3";

// Requests to one switch that may go unanswered in a row (a walk's re-sends
// included) before the switch's remaining steps wait for the next tick. Not
// more than the sends of one walk request, so that a walk given up always
// ends the switch's steps and its partial lines are never taken as the table.
constexpr int kUnansweredInARow = 3;
static_assert(kUnansweredInARow <= 1 + snmp::SnmpClientOptions{}.walkResends);

// The switch stopped answering: its remaining steps wait for the next tick.
class SwitchSilent : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// The service is stopping: the tick ends where the rows are whole. Not an
// error, and not logged.
struct StopRequested {};

// One direction of the counter sampling.
struct CounterDirection {
    const char* step;
    const char* oid;
    const char* outputFile;
    const char* linePrefix;
    std::int64_t sampleLimit;
    std::string_view sampleInsert;
    std::string_view readingUpdate;
    const char* counterColumn;
    const char* timeColumn;
    DateTextPattern sampleTimePattern;
    // parameter names of the sample insert
    const char* pIp;
    const char* pDateHour;
    const char* pDateTime;
    const char* pOctets;
    const char* pPortId;
    const char* pRate;
    // the 64-bit counter of the direction (IF-MIB ifXTable)
    const char* wideOid;
    const char* wideLinePrefix;
};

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

bool anyLineHolds(const std::vector<std::string>& lines, std::string_view text)
{
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// The text after the first "=" of a result line, trimmed.
std::string valueOfLine(const std::string& line)
{
    auto eq = line.find('=');
    if (eq == std::string::npos)
        return {};
    return std::string(TrimBlanks(std::string_view(line).substr(eq + 1)));
}

std::string asciiUpper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// The MAC text of a six-octet value as the agent sent it; empty for any other length.
std::string macTextOfOctets(const std::string& octets)
{
    if (octets.size() != 6)
        return {};
    std::string mac;
    for (unsigned char octet : octets) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", octet);
        if (!mac.empty())
            mac += ':';
        mac += hex;
    }
    return mac;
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

char foldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// SQL LIKE without ESCAPE: "%" any run, "_" any one byte, ASCII letters
// compared without case.
bool likeMatches(std::string_view pattern, std::string_view text)
{
    std::size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == '_' || foldCase(pattern[p]) == foldCase(text[t]))) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '%')
        ++p;
    return p == pattern.size();
}

// A set of MAC texts of one switch, asked as "does a row match this LIKE
// pattern", the question the presence step puts to its two statements. The
// rows are read once with the pattern "%" and asked in memory, so that the
// step costs one query per table instead of one scan per MAC address.
class LikeSet {
public:
    void add(const store::Row& row, std::string_view column)
    {
        if (row.isNull(column))
            return;
        add(row.text(column));
    }
    void add(const std::string& text)
    {
        texts_.push_back(text);
        folded_.insert(asciiUpper(text));
    }
    bool anyMatches(const std::string& pattern) const
    {
        if (pattern.find_first_of("%_") == std::string::npos)
            return folded_.count(asciiUpper(pattern)) > 0;
        for (const auto& text : texts_)
            if (likeMatches(pattern, text))
                return true;
        return false;
    }

private:
    std::vector<std::string> texts_;
    std::unordered_set<std::string> folded_;
};

}  // namespace

std::string folderOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// One run of the poll over all switches. Lives for one Timer1Timer call.
class Tmvtarnwick::Tick {
public:
    Tick(Tmvtarnwick& module, std::shared_ptr<store::Database> db, std::string exeFolder)
        : m_(module),
          db_(*db),
          context_{db, module.seams_.tools, module.seams_.log, module.seams_.clock, module.ipthreadCount, exeFolder},
          credentials_(exeFolder + std::string(store::kCredentialKeyFile))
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
        m_.enforcement_->beginTick();
        switches_ = &switches;
        for (const auto& row : switches) {
            if (m_.stopRequested())
                return;
            pollSwitch(row);
        }
        for (Deferred& deferred : deferred_) {
            if (m_.stopRequested())
                return;
            enforce(deferred);
        }
        for (const auto& row : switches) {
            if (m_.stopRequested())
                return;
            if (row.flag("switch_queryip"))
                sweepSubnet(row);
        }
    }

private:
    // Follows the requests to the switch being polled: ends a request loop
    // once too many in a row went unanswered or the service is stopping.
    class SwitchWatch final : public snmp::RequestWatch {
    public:
        explicit SwitchWatch(const Tmvtarnwick& module) : m_(module) {}
        bool proceed(bool answered) override
        {
            unanswered_ = answered ? 0 : unanswered_ + 1;
            return unanswered_ < kUnansweredInARow && !m_.stopRequested();
        }
        // After a call: ends the switch's steps when the call was ended.
        void check() const
        {
            if (m_.stopRequested())
                throw StopRequested{};
            if (unanswered_ >= kUnansweredInARow)
                throw SwitchSilent(std::to_string(unanswered_) +
                                   " requests in a row went unanswered; the switch's remaining steps wait for the "
                                   "next tick");
        }

    private:
        const Tmvtarnwick& m_;
        int unanswered_ = 0;
    };

    // The switch being polled, and the step it is in, for the log line.
    struct Current {
        explicit Current(const Tmvtarnwick& module) : watch(module) {}
        std::string ip;
        std::string community;
        const char* step = "";
        SwitchWatch watch;
    };

    void logFailure(const Current& sw, const std::exception& e)
    {
        m_.seams_.log.error(switchFailureLine(sw.ip, sw.step, e, sw.community));
    }

    void logLine(const Current& sw, const std::string& message)
    {
        m_.seams_.log.error("mvtarnwick: switch " + sw.ip + ": " + sw.step + ": " + message);
    }

    void checkStop() const
    {
        if (m_.stopRequested())
            throw StopRequested{};
    }

    // The module's SNMP operations for the switch being polled.
    std::string getValue(Current& sw, const std::string& oid)
    {
        checkStop();
        std::string value = m_.seams_.snmp.getValue(sw.ip, sw.community, oid, &sw.watch);
        sw.watch.check();
        return value;
    }
    std::vector<std::string> walkLines(Current& sw, const std::string& baseOid)
    {
        checkStop();
        std::vector<std::string> lines = m_.seams_.snmp.walkLines(sw.ip, sw.community, baseOid, &sw.watch);
        sw.watch.check();
        return lines;
    }

    void pollSwitch(const store::Row& row)
    {
        Current sw(m_);
        sw.ip = SwitchAddress(row.text("switch_ip"));
        polled_.insert(sw.ip);
        m_.enforcement_->clearFreshRates(sw.ip);
        try {
            sw.step = "echo";
            if (!m_.seams_.echo.answers(sw.ip))
                return;
            sw.step = "read community";
            sw.community = credentials_.reveal(row.text("switch_snmplogin"));

            sw.step = "port table";
            pollPorts(sw);
            sw.step = "bridge ports";
            pollBridgePorts(sw);
            for (const CounterDirection* direction : {&kReceive, &kTransmit}) {
                checkStop();
                sw.step = direction->step;
                sampleCounters(sw, *direction);
            }
            checkStop();
            // A registered switch whose bridge address is not known yet and
            // whose turn is still to come may be behind one of this switch's
            // ports: the enforcement of this switch waits for the end of the
            // tick, when every switch that answers has had its turn.
            sw.step = "uplinks";
            const bool wait = awaitsBridgeAddress(sw.ip);
            Deferred deferred{sw.ip, sw.community, {}};
            if (!wait) {
                // The last poll's bindings tell the traffic-threshold worker its uplinks.
                noteUplinks(sw);
                sw.step = "traffic-threshold worker";
                startAndWait(m_.seams_.workers.makeTrafficCheck(context_, context_.exeFolder, sw.ip), m_.seams_.log);
                checkStop();
            }
            sw.step = "MAC bindings";
            std::vector<Binding> bindings = pollBindings(sw);
            if (wait)
                deferred.bindings = bindings;
            else
                checkMacs(sw, bindings);
            // The bindings are whole; the presence set is still that of the
            // last poll, which the next poll compares with.
            checkStop();
            sw.step = "MAC presence and log";
            trackPresence(sw);
            if (wait)
                deferred_.push_back(std::move(deferred));
        } catch (const StopRequested&) {
            return;
        } catch (const std::exception& e) {
            logFailure(sw, e);
        }
    }

    struct Binding {
        std::string mac, portId, portInt;
    };

    // A switch whose enforcement waits for the end of the tick.
    struct Deferred {
        std::string ip;
        std::string community;
        std::vector<Binding> bindings;
    };

    bool awaitsBridgeAddress(const std::string& ip)
    {
        if (!switches_)
            return false;
        std::set<std::string> known;
        for (const auto& row : db_.query(kStoredBridgeAddresses))
            known.insert(row.text("swb_ip"));
        for (const auto& other : *switches_) {
            std::string otherIp = SwitchAddress(other.text("switch_ip"));
            if (otherIp != ip && !known.count(otherIp) && !polled_.count(otherIp))
                return true;
        }
        return false;
    }

    void enforce(const Deferred& deferred)
    {
        Current sw(m_);
        sw.ip = deferred.ip;
        sw.community = deferred.community;
        try {
            sw.step = "uplinks";
            noteUplinks(sw);
            sw.step = "traffic-threshold worker";
            startAndWait(m_.seams_.workers.makeTrafficCheck(context_, context_.exeFolder, sw.ip), m_.seams_.log);
            checkStop();
            sw.step = "MAC bindings";
            checkMacs(sw, deferred.bindings);
        } catch (const StopRequested&) {
            return;
        } catch (const std::exception& e) {
            logFailure(sw, e);
        }
    }

    // One MAC check worker per binding, in the agent's order; a stop starts
    // no more of them.
    void checkMacs(Current& sw, const std::vector<Binding>& bindings)
    {
        noteUplinks(sw);
        for (const Binding& b : bindings) {
            checkStop();
            startAndWait(m_.seams_.workers.makeMacCheck(context_, context_.exeFolder, sw.ip, b.mac, b.portId,
                                                        b.portInt),
                         m_.seams_.log);
        }
    }

    void pollPorts(Current& sw)
    {
        for (const auto& line : walkLines(sw, kIfDescr)) {
            std::string portId = TextBetween(line, std::string(kIfDescr) + ".", "=");
            std::string name = valueOfLine(line);
            std::string speed = getValue(sw, kIfSpeed + portId);
            std::string status = linkStateText(getValue(sw, kIfOperStatus + portId));
            auto port = db_.queryOne(TickStatements::portById, {{":ip", sw.ip}, {":portid", portId}});
            if (!port) {
                db_.exec(kPortInsert, {{":ip", sw.ip},
                                       {":portid", portId},
                                       {":name", name},
                                       {":speed", speed},
                                       {":status", status},
                                       {":isblock", Flag{false}}});
            } else {
                db_.exec(kPortStateUpdate,
                         {{":speed", speed}, {":status", status}, {":id", port->integer("sww_id")}});
            }
        }
        // The sets under way are taken before the switch is asked, so that
        // a port whose set the switch takes meanwhile is left to its set.
        std::set<std::string> pending = m_.enforcement_->pendingPorts(sw.ip);
        std::map<std::string, std::string> adminStatus;
        for (const auto& line : walkLines(sw, kIfAdminStatus))
            adminStatus.emplace(TextBetween(line, std::string(kIfAdminStatus) + ".", "="), valueOfLine(line));
        m_.enforcement_->setAdminStatus(sw.ip, adminStatus);
        sw.step = "blocked flags";
        followShuts(sw, pending, adminStatus);
    }

    // The blocked flags follow the switch: a port the service shut (its
    // record) that the switch holds down carries the flag; a flagged port the
    // switch reports up again was re-enabled, and the devices it was shut for
    // are let in for their stay; a port shut by hand is never flagged. A write
    // that fails is made again at the next poll.
    void followShuts(const Current& sw, const std::set<std::string>& pending,
                     const std::map<std::string, std::string>& adminStatus)
    {
        struct Records {
            bool sent = false;
            bool shut = false;
        };
        std::map<std::string, Records> recordsOf;
        for (const auto& row : db_.query(ShutRecordStatements::ofSwitch, {{":ip", sw.ip}})) {
            Records& records = recordsOf[row.text("sws_port_id")];
            const std::string state = row.text("sws_state");
            records.sent = records.sent || state == "SENT";
            records.shut = records.shut || state == "SHUT";
        }
        for (const auto& port : db_.query(kPortFlagsOfSwitch, {{":ip", sw.ip}})) {
            const std::string portId = port.text("sww_port_id");
            auto status = adminStatus.find(portId);
            if (status == adminStatus.end() || pending.count(portId))
                continue;
            const bool flagged = port.flag("sww_port_isblock");
            const Records records = recordsOf[portId];
            const Params key{{":ip", sw.ip}, {":portid", portId}};
            const std::string where = "interface " + portId + ", bridge port " + port.text("sww_port_int") + ": ";
            try {
                if (status->second == "2") {
                    if (!records.sent && !records.shut)
                        continue;  // not shut by the service
                    if (records.shut && flagged)
                        continue;
                    db_.transaction([&] {
                        db_.exec(ShutRecordStatements::markTaken, key);
                        if (!flagged)
                            db_.exec(ShutRecordStatements::setFlag,
                                     {{":block", Flag{true}}, {":ip", sw.ip}, {":portid", portId}});
                    });
                    if (!flagged)
                        logLine(sw, where + "flagged blocked: the switch holds it down (ifAdminStatus 2) since the "
                                            "service shut it");
                } else if (status->second == "1") {
                    if (!flagged && !records.sent && !records.shut)
                        continue;
                    db_.transaction([&] {
                        // A set that never took leaves no record; one the
                        // switch took and that is up again was re-enabled.
                        db_.exec(ShutRecordStatements::dropSent, key);
                        db_.exec(ShutRecordStatements::dropReenabledBeforeReenable, key);
                        db_.exec(ShutRecordStatements::reenable, key);
                        db_.exec(ShutRecordStatements::dropRateShut, key);
                        if (flagged)
                            db_.exec(ShutRecordStatements::setFlag,
                                     {{":block", Flag{false}}, {":ip", sw.ip}, {":portid", portId}});
                    });
                    if (records.shut)
                        m_.enforcement_->forgetReenabledNotes(sw.ip, portId);
                    if (flagged)
                        logLine(sw, where + "blocked flag cleared: the switch reports the port up (ifAdminStatus 1), "
                                            "re-enabled elsewhere");
                }
            } catch (const std::exception& e) {
                logLine(sw, where + "blocked flag or shut record could not be written: " + e.what() +
                                "; written at the next poll");
            }
        }
    }

    void pollBridgePorts(Current& sw)
    {
        std::set<std::string> listed;
        for (const auto& line : walkLines(sw, kBasePortIfIndex)) {
            std::string bridgePort = TextBetween(line, std::string(kBasePortIfIndex) + ".", "=");
            std::string portId = valueOfLine(line);
            auto port = db_.queryOne(TickStatements::portById, {{":ip", sw.ip}, {":portid", portId}});
            if (port)
                db_.exec(kPortBridgeUpdate, {{":portint", bridgePort}, {":id", port->integer("sww_id")}});
            listed.insert(portId);
        }
        // An interface the table no longer lists (the switch renumbered its
        // interfaces) loses its bridge port number, so that a bridge port
        // names the one interface the switch maps now.
        for (const auto& port : db_.query(kBridgePortsOfSwitch, {{":ip", sw.ip}})) {
            std::string portId = port.text("sww_port_id");
            if (listed.count(portId))
                continue;
            db_.exec(kPortBridgeUpdate, {{":portint", std::string()}, {":id", port.integer("sww_id")}});
            logLine(sw, "interface " + portId + " is no longer in the bridge port table: its bridge port number " +
                            port.text("sww_port_int") + " cleared");
        }
        // The switch's bridge address is kept, so that the uplinks to it are
        // known from the first poll after any start, while it is silent.
        sw.step = "bridge address";
        std::string bridgeAddress = macTextOfOctets(getValue(sw, kBaseBridgeAddress));
        if (bridgeAddress.empty())
            return;
        auto stored = db_.queryOne(ShutRecordStatements::bridgeOf, {{":ip", sw.ip}});
        if (stored && stored->text("swb_mac") == bridgeAddress)
            return;
        db_.transaction([&] {
            db_.exec(ShutRecordStatements::bridgeDelete, {{":ip", sw.ip}});
            db_.exec(ShutRecordStatements::bridgeInsert, {{":ip", sw.ip}, {":mac", bridgeAddress}});
        });
    }

    // The ports of the switch behind which the current bindings show another
    // registered switch's bridge address.
    void noteUplinks(const Current& sw)
    {
        // The bridge addresses of the switches registered as of this poll.
        std::unordered_map<std::string, std::string> switchOf;
        for (const auto& row : db_.query(ShutRecordStatements::otherBridges, {{":ip", sw.ip}}))
            switchOf.emplace(row.text("swb_mac"), row.text("swb_ip"));
        std::map<std::string, std::string> uplinks;
        if (!switchOf.empty()) {
            for (const auto& binding : db_.query(kBindingsOfSwitch, {{":ip", sw.ip}})) {
                auto other = switchOf.find(binding.text("swi_devmac"));
                if (other != switchOf.end())
                    uplinks.emplace(binding.text("swi_port_id"), other->second);
            }
        }
        m_.enforcement_->setUplinks(sw.ip, std::move(uplinks));
    }

    // Logs a walk that failed or was given up; false when it was given up
    // (then its direction is not sampled from it in this tick, and the port
    // rows keep their values). The runner's messages never carry the community.
    bool walkUsable(const Current& sw, const snmp::WalkResult& walk)
    {
        if (walk.gaveUp || !walk.error.empty())
            logLine(sw, std::string("walk tool ") + (walk.gaveUp ? "given up" : "failed") +
                            (walk.error.empty() ? "" : ": " + walk.error));
        return !walk.gaveUp;
    }

    void sampleCounters(const Current& sw, const CounterDirection& d)
    {
        // Each interface is read from its 64-bit counter where the agent
        // serves one (a gigabit port wraps a 32-bit one within a minute), and
        // from its 32-bit counter otherwise, in the same poll: agents need
        // serve the 64-bit columns only for ports above 20 Mb/s, and many
        // leave the slower ones out.
        struct Reading {
            std::string line;
            std::string portId;
            CounterWidth width;
        };
        std::vector<Reading> readings;
        std::set<std::string> wide;
        snmp::WalkResult walk =
            m_.seams_.tools.walk(context_.exeFolder, sw.community, sw.ip, d.wideOid, d.outputFile);
        if (walk.gaveUp || anyLineHolds(walk.lines, "Counter64:")) {
            if (!walkUsable(sw, walk))
                return;
            for (auto& line : walk.lines) {
                if (line.find("Counter64:") == std::string::npos)
                    continue;
                std::string portId = TextBetween(line, d.wideLinePrefix, "=");
                wide.insert(portId);
                readings.push_back({std::move(line), std::move(portId), CounterWidth::Bits64});
            }
        }
        bool narrowNeeded = wide.empty();
        for (const auto& row : db_.query(kPortIdsOfSwitch, {{":ip", sw.ip}}))
            narrowNeeded = narrowNeeded || !wide.count(row.text("sww_port_id"));
        if (narrowNeeded) {
            walk = m_.seams_.tools.walk(context_.exeFolder, sw.community, sw.ip, d.oid, d.outputFile);
            if (!walkUsable(sw, walk) && wide.empty())
                return;
            if (!walk.gaveUp)
                for (auto& line : walk.lines) {
                    std::string portId = TextBetween(line, d.linePrefix, "=");
                    if (line.find("Counter32:") == std::string::npos || wide.count(portId))
                        continue;
                    readings.push_back({std::move(line), std::move(portId), CounterWidth::Bits32});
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
        for (const Reading& reading : readings) {
            const std::string& portId = reading.portId;
            const std::string& line = reading.line;
            const CounterWidth width = reading.width;
            auto tag = line.find(width == CounterWidth::Bits64 ? "Counter64:" : "Counter32:");
            std::uint64_t counter = parseCounter(TrimBlanks(std::string_view(line).substr(tag + 10)));
            auto port = db_.queryOne(TickStatements::portById, {{":ip", sw.ip}, {":portid", portId}});
            if (!port)
                continue;

            store::TimePoint now = m_.seams_.clock.now();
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
            auto seenWidth = m_.storedCounterWidths_.find(widthKey);
            if (elapsed && !readingsComparable(seenWidth == m_.storedCounterWidths_.end()
                                                   ? std::nullopt
                                                   : std::optional<CounterWidth>(seenWidth->second),
                                               *stored, width, counter)) {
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
            m_.enforcement_->addFreshRate(sw.ip, sampledPortId, &d == &kTransmit);
            m_.storedCounterWidths_[widthKey] = width;
        }
        if (badCounters > 0)
            logLine(sw, "stored counter \"" + firstBadCounter + "\" of port " + firstBadCounterPort +
                            " is not a number" +
                            (badCounters > 1 ? " (nor that of " + std::to_string(badCounters - 1) + " more ports)"
                                             : "") +
                            "; taken as no earlier reading");
        if (badTimes > 0)
            logLine(sw, "stored reading time \"" + firstBadTime + "\" of port " + firstBadPort + " is not a date" +
                            (badTimes > 1 ? " (nor that of " + std::to_string(badTimes - 1) + " more ports)" : "") +
                            "; taken as no earlier reading");
        for (const auto& [width, changes] : widthChanges)
            logLine(sw, std::string(width == CounterWidth::Bits64 ? "64" : "32") + "-bit counters read; the earlier "
                            "readings of " + std::to_string(changes) + (changes == 1 ? " port" : " ports") +
                            " were or may have been of " +
                            (width == CounterWidth::Bits64 ? "32" : "64") +
                            "-bit counters: taken as first readings");
    }

    // The bindings of the per-VLAN forwarding table. Entries whose status
    // (where the agent has the column) marks them as the switch's own or as
    // invalid name no device. A MAC learned in several VLANs is one binding.
    // A MAC behind two ports in two VLANs is bound to the port of its lowest
    // VLAN, and logged once while it stays so: that port does not depend on
    // the agent's order, stays the same from poll to poll, and is the one the
    // plain table names on switches that keep it for the default VLAN 1.
    std::vector<Binding> vlanBindings(Current& sw, const std::string& trimmedIp)
    {
        std::vector<std::string> portLines = walkLines(sw, kVlanFdbPort);
        std::vector<std::string> statusLines;
        if (!portLines.empty())
            statusLines = walkLines(sw, kVlanFdbStatus);
        const std::string portPrefix = std::string(kVlanFdbPort) + ".";
        const std::string statusPrefix = std::string(kVlanFdbStatus) + ".";
        std::unordered_map<std::string, std::string> statusOf;
        for (const auto& line : statusLines)
            statusOf.emplace(TextBetween(line, statusPrefix, "="), valueOfLine(line));

        struct Found {
            Binding binding;
            std::uint32_t vlan;
            std::map<std::string, std::uint32_t> vlanOfPort;  // bridge port: its lowest VLAN
        };
        std::vector<Found> found;
        std::unordered_map<std::string, std::size_t> foundAt;                  // by MAC
        std::unordered_map<std::string, std::optional<store::Row>> portRows;  // by bridge port
        for (const auto& line : portLines) {
            std::string instance = TextBetween(line, portPrefix, "=");
            VlanFdbInstance entry;
            try {
                entry = vlanFdbEntryFromInstance(instance);
            } catch (const PollValueError& e) {
                logLine(sw, std::string(e.what()) + "; entry skipped");
                continue;
            }
            if (auto status = statusOf.find(instance);
                status != statusOf.end() && !fdbStatusNamesDevice(status->second))
                continue;
            std::string bridgePort = valueOfLine(line);
            auto row = portRows.find(bridgePort);
            if (row == portRows.end())
                row = portRows
                          .emplace(bridgePort, db_.queryOne(TickStatements::portByBridgePort,
                                                            {{":ip", trimmedIp}, {":portint", bridgePort}}))
                          .first;
            if (!row->second)
                continue;
            Binding binding{entry.mac, row->second->text("sww_port_id"), row->second->text("sww_port_int")};
            auto [at, first] = foundAt.emplace(entry.mac, found.size());
            if (first) {
                found.push_back({binding, entry.vlan, {{binding.portInt, entry.vlan}}});
                continue;
            }
            Found& f = found[at->second];
            auto [vlanOfPort, newPort] = f.vlanOfPort.emplace(binding.portInt, entry.vlan);
            if (!newPort)
                vlanOfPort->second = std::min(vlanOfPort->second, entry.vlan);
            if (entry.vlan < f.vlan) {
                f.vlan = entry.vlan;
                f.binding = std::move(binding);
            }
        }

        std::vector<Binding> bindings;
        std::map<std::string, std::string> split;  // MAC: its ports as logged
        auto& logged = m_.splitMacsLogged_[sw.ip];
        for (Found& f : found) {
            if (f.vlanOfPort.size() > 1) {
                std::vector<std::pair<std::uint32_t, std::string>> byVlan;
                for (const auto& [portInt, vlan] : f.vlanOfPort)
                    byVlan.emplace_back(vlan, portInt);
                std::sort(byVlan.begin(), byVlan.end());
                std::string ports;
                for (std::size_t n = 0; n < byVlan.size(); ++n)
                    ports += std::string(n == 0 ? "" : n + 1 == byVlan.size() ? " and " : ", ") + byVlan[n].second +
                             " (VLAN " + std::to_string(byVlan[n].first) + ")";
                auto before = logged.find(f.binding.mac);
                if (before == logged.end() || before->second != ports)
                    logLine(sw, "MAC " + f.binding.mac + " is behind bridge ports " + ports + "; bound to port " +
                                    f.binding.portInt + ", that of its lowest VLAN");
                split.emplace(f.binding.mac, std::move(ports));
            }
            bindings.push_back(std::move(f.binding));
        }
        logged = std::move(split);
        return bindings;
    }

    std::vector<Binding> pollBindings(Current& sw)
    {
        // Both walks come first: a stop or a switch that falls silent during
        // them leaves the bindings of the last poll as they were.
        std::vector<std::string> addressLines = walkLines(sw, kFdbAddress);
        std::vector<std::string> portLines = walkLines(sw, kFdbPort);

        // Bridge port of each instance, by exact instance text; the first
        // line of an instance counts.
        std::unordered_map<std::string, std::string> bridgePortOf;
        const std::string portPrefix = std::string(kFdbPort) + ".";
        for (const auto& line : portLines) {
            auto eq = line.find('=');
            std::string instance;
            if (line.compare(0, portPrefix.size(), portPrefix) == 0 && eq != std::string::npos &&
                eq >= portPrefix.size())
                instance = line.substr(portPrefix.size(), eq - portPrefix.size());
            bridgePortOf.emplace(std::move(instance), valueOfLine(line));
        }

        std::vector<Binding> bindings;
        const std::string trimmedIp(TrimBlanks(sw.ip));
        for (const auto& line : addressLines) {
            std::string instance = TextBetween(line, std::string(kFdbAddress) + ".", "=");
            std::string mac;
            try {
                mac = macTextFromInstance(instance);
            } catch (const PollValueError& e) {
                // One bad entry of an agent costs that entry only.
                logLine(sw, std::string(e.what()) + "; entry skipped");
                continue;
            }
            auto found = bridgePortOf.find(instance);
            if (found == bridgePortOf.end())
                continue;
            auto port = db_.queryOne(TickStatements::portByBridgePort,
                                     {{":ip", trimmedIp}, {":portint", found->second}});
            if (!port)
                continue;
            bindings.push_back({std::move(mac), port->text("sww_port_id"), port->text("sww_port_int")});
        }
        // No device in the plain table: many switches keep their learned
        // addresses per VLAN instead.
        if (bindings.empty())
            bindings = vlanBindings(sw, trimmedIp);

        // The switch's bindings are replaced as a whole, with the MAC list
        // entries of new addresses.
        db_.transaction([&] {
            db_.exec(delswi_Qry, {{":ip", sw.ip}});
            // The cursor through which bindings are appended holds no rows.
            db_.query(TickStatements::bindingCursor);
            for (const Binding& b : bindings) {
                db_.exec(kBindingInsert, {{":ip", sw.ip}, {":mac", b.mac}, {":portid", b.portId}});
                if (!db_.queryOne(TickStatements::macListEntry, {{":switchip", sw.ip}, {":mac", b.mac}})) {
                    db_.exec(kMacListInsert, {{":switchip", sw.ip},
                                              {":mac", b.mac},
                                              {":isport", Flag{false}},
                                              {":ismail", Flag{false}},
                                              {":isjoin", Flag{false}}});
                }
            }
            // A device let back in behind a re-enabled port that is no
            // longer there has ended its stay: its return is a new arrival.
            db_.exec(ShutRecordStatements::stayEnded, {{":ip", sw.ip}});
        });
        return bindings;
    }

    void writeLog(const Current& sw, const std::string& mac, const std::string& devip, const char* status)
    {
        store::TimePoint now = m_.seams_.clock.now();
        db_.exec(TickStatements::logInsert, {{":swt_date", store::formatLocal(now, DateTextPattern::Date)},
                                             {":swt_time", store::formatLocal(now, DateTextPattern::Time)},
                                             {":swt_devmac", mac},
                                             {":swt_devip", devip},
                                             {":swt_status", std::string(status)},
                                             {":swt_ip", sw.ip}});
    }

    void trackPresence(const Current& sw)
    {
        const Params everyMac{{":ip", sw.ip}, {":mac", std::string("%")}};
        store::Rows bindings = db_.query(TickStatements::bindingsByMac, everyMac);
        LikeSet bound;
        for (const auto& binding : bindings)
            bound.add(binding, "swi_devmac");

        // Arrivals: every bound MAC not yet present.
        LikeSet present;
        for (const auto& row : db_.query(TickStatements::presentByMac, everyMac))
            present.add(row, "swt_devmac");
        for (const auto& binding : bindings) {
            std::string mac = binding.text("swi_devmac");
            if (binding.isNull("swi_devmac") || present.anyMatches(mac))
                continue;
            // The presence row and its log row are kept together or not at all.
            db_.transaction([&] {
                db_.exec(TickStatements::presentInsert, {{":swt_ip", sw.ip}, {":swt_devmac", mac}});
                writeLog(sw, mac, binding.text("swi_devip"), "UP");
            });
            present.add(mac);
        }

        // Departures: every present MAC no longer bound.
        for (const auto& row : db_.query(TickStatements::presentByMac, everyMac)) {
            std::string mac = row.text("swt_devmac");
            if (!row.isNull("swt_devmac") && bound.anyMatches(mac))
                continue;
            db_.transaction([&] {
                db_.exec(deltmpmac_Qry, {{":swt_ip", sw.ip}, {":swt_devmac", mac}});
                writeLog(sw, mac, std::string(), "DOWN");
            });
        }
    }

    void sweepSubnet(const store::Row& row)
    {
        Current sw(m_);
        sw.ip = SwitchAddress(row.text("switch_ip"));
        sw.step = "subnet sweep worker";
        try {
            startAndWait(m_.seams_.workers.makeSubnetSweep(context_, NthField(sw.ip, "", ".", 0),
                                                           NthField(sw.ip, ".", ".", 1), NthField(sw.ip, ".", ".", 2),
                                                           sw.ip),
                         m_.seams_.log);
        } catch (const std::exception& e) {
            logFailure(sw, e);
        }
    }

    Tmvtarnwick& m_;
    store::Database& db_;
    WorkerContext context_;
    store::Credentials credentials_;
    const store::Rows* switches_ = nullptr;
    std::set<std::string> polled_;       // the switches whose turn came in this tick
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
    ZConnection = std::move(opened);
    exeFolder_ = folder;
}

void Tmvtarnwick::ServiceStart(bool& Started)
{
    Started = true;
    stopping_ = false;
    sets_->reopen();
    openConnection();
    std::lock_guard lock(mutex_);
    state_ = State::Running;
    ipthreadCount.release();
    Timer1.arm();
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
    ipthreadCount.hold();
    // Shuts not sent yet wait for no one: the next start polls afresh.
    sets_->dropQueued();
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
