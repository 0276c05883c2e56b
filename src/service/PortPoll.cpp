#include "PortPoll.h"

#include "Database.h"
#include "DateText.h"
#include "EnforcementMemory.h"
#include "EnforcementRules.h"
#include "Journal.h"
#include "PollRules.h"
#include "SwitchPoll.h"
#include "TextField.h"
#include "TickStatements.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::service {

using store::DateTextPattern;
using store::Flag;
using store::Params;

namespace {

constexpr std::string_view kPortInsert =
    "insert into mv_swid_tbl (sww_ip, sww_port_id, sww_port_name, sww_port_speed, sww_port_status, sww_port_int, "
    "sww_port_isblock, sww_port_txc, sww_port_txd, sww_port_rxd, sww_port_rxc, sww_port_txtime, sww_port_rxtime) "
    "values (:ip, :portid, :name, :speed, :status, '', :isblock, 0, '0', '0', 0, '', '')";
constexpr std::string_view kPortStateUpdate =
    "update mv_swid_tbl set sww_port_speed=:speed, sww_port_status=:status where sww_id=:id";
constexpr std::string_view kPortBridgeUpdate = "update mv_swid_tbl set sww_port_int=:portint where sww_id=:id";
constexpr std::string_view kBridgePortsOfSwitch =
    "select sww_id, sww_port_id, sww_port_int from mv_swid_tbl where sww_ip=:ip and sww_port_int<>''";
constexpr std::string_view kPortFlagsOfSwitch =
    "select sww_port_id, sww_port_int, sww_port_isblock from mv_swid_tbl where sww_ip=:ip";

// The service's shut of an interface the switch no longer lists moves to the
// interface that took its place; the old row keeps its values, unflagged.
constexpr std::string_view kShutRecordsMove =
    "update mv_swshut_tbl set sws_port_id=:newid where sws_ip=:ip and sws_port_id=:oldid and not exists (select 1 "
    "from mv_swshut_tbl kept where kept.sws_ip=:ip and kept.sws_port_id=:newid and "
    "kept.sws_devmac=mv_swshut_tbl.sws_devmac)";
constexpr std::string_view kShutRecordsDrop = "delete from mv_swshut_tbl where sws_ip=:ip and sws_port_id=:oldid";

constexpr const char* kIfDescr = "1.3.6.1.2.1.2.2.1.2";
constexpr const char* kIfSpeed = "1.3.6.1.2.1.2.2.1.5";
constexpr const char* kIfOperStatus = "1.3.6.1.2.1.2.2.1.8";
constexpr const char* kIfAdminStatus = "1.3.6.1.2.1.2.2.1.7";
constexpr const char* kBasePortIfIndex = "1.3.6.1.2.1.17.1.4.1.2";
constexpr const char* kBaseBridgeAddress = "1.3.6.1.2.1.17.1.1.0";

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

// The values of a column of the interface table by interface index.
std::map<std::string, std::string> columnByIndex(SwitchPoll& sw, const char* column)
{
    std::map<std::string, std::string> values;
    const std::string prefix = std::string(column) + ".";
    for (const auto& line : sw.walkLines(column))
        values.emplace(TextBetween(line, prefix, "="), valueOfLine(line));
    return values;
}

}  // namespace

PortPoll::PortPoll(SwitchPoll& sw) : sw_(sw), db_(sw.db()) {}

void PortPoll::pollPorts()
{
    const std::vector<std::string> descrLines = sw_.walkLines(kIfDescr);
    // Speed and link state of every interface in two walks of their columns;
    // an interface a column does not list reads as empty, as an unanswered
    // get of it would.
    std::map<std::string, std::string> speedOf, operStatusOf;
    if (!descrLines.empty()) {
        speedOf = columnByIndex(sw_, kIfSpeed);
        operStatusOf = columnByIndex(sw_, kIfOperStatus);
    }
    auto valueAt = [](const std::map<std::string, std::string>& column, const std::string& portId) {
        auto found = column.find(portId);
        return found == column.end() ? std::string() : found->second;
    };
    std::map<std::string, std::string> descrOf;
    // The port rows are written in one transaction, for a switch still registered.
    sw_.writeWhole([&] {
        for (const auto& line : descrLines) {
            std::string portId = TextBetween(line, std::string(kIfDescr) + ".", "=");
            std::string name = valueOfLine(line);
            descrOf[portId] = name;
            std::string speed = valueAt(speedOf, portId);
            std::string status = linkStateText(valueAt(operStatusOf, portId));
            auto port = db_.queryOne(TickStatements::portById, {{":ip", sw_.ip}, {":portid", portId}});
            if (!port) {
                db_.exec(kPortInsert, {{":ip", sw_.ip},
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
    });
    // The sets under way, the service's shut records and the blocked flags
    // are taken before the switch is asked: a port whose set the switch takes
    // meanwhile is left to its set, and a re-enable from the console that
    // lands after the walk (the port up, then its flag cleared) is not read
    // as the walk's down port against the cleared flag; the next poll finds
    // both.
    const std::set<std::string> pending = sw_.means.enforcement.pendingPorts(sw_.ip);
    store::Rows records = db_.query(ShutRecordStatements::ofSwitch, {{":ip", sw_.ip}});
    if (!descrOf.empty() && followRenumberedShuts(descrOf, records, pending))
        records = db_.query(ShutRecordStatements::ofSwitch, {{":ip", sw_.ip}});
    const store::Rows flags = db_.query(kPortFlagsOfSwitch, {{":ip", sw_.ip}});
    std::map<std::string, std::string> adminStatus;
    for (const auto& line : sw_.walkLines(kIfAdminStatus))
        adminStatus.emplace(TextBetween(line, std::string(kIfAdminStatus) + ".", "="), valueOfLine(line));
    sw_.means.enforcement.setAdminStatus(sw_.ip, adminStatus);
    sw_.step = "blocked flags";
    followShuts(pending, adminStatus, records, flags);
}

// A switch that renumbers its interfaces (a reboot, a module change) keeps
// a shut port down under a new index: the service's shut of an interface the
// switch no longer lists follows the one listed interface of the same
// description, so that the new row is flagged and can be re-enabled; the
// old row keeps its last values but is flagged no more. One journal line.
// True when a shut moved.
bool PortPoll::followRenumberedShuts(const std::map<std::string, std::string>& descrOf, const store::Rows& records,
                                     const std::set<std::string>& pending)
{
    std::set<std::string> shutPorts;
    for (const auto& row : records)
        shutPorts.insert(row.text("sws_port_id"));
    bool moved = false;
    for (const std::string& oldId : shutPorts) {
        if (descrOf.count(oldId) || pending.count(oldId))
            continue;
        auto old = db_.queryOne(TickStatements::portById, {{":ip", sw_.ip}, {":portid", oldId}});
        const std::string descr = old ? old->text("sww_port_name") : std::string();
        if (descr.empty())
            continue;
        std::vector<std::string> same;
        for (const auto& [portId, listedDescr] : descrOf)
            if (listedDescr == descr)
                same.push_back(portId);
        if (same.size() != 1)
            continue;  // none, or no telling which
        const std::string& newId = same.front();
        db_.transaction([&] {
            db_.exec(kShutRecordsMove, {{":ip", sw_.ip}, {":oldid", oldId}, {":newid", newId}});
            db_.exec(kShutRecordsDrop, {{":ip", sw_.ip}, {":oldid", oldId}});
            db_.exec(ShutRecordStatements::setFlag, {{":block", Flag{false}}, {":ip", sw_.ip}, {":portid", oldId}});
        });
        sw_.logLine("interface " + oldId + " (" + journalQuote(descr) +
                    ") is no longer listed by the switch: the service's shut of it follows interface " + newId +
                    ", of the same description; interface " + oldId + " is no longer flagged blocked");
        moved = true;
    }
    return moved;
}

// The blocked flags follow the switch: a port the service shut (its
// record) that the switch holds down carries the flag; a flagged port the
// switch reports up again was re-enabled, and the devices it was shut for
// are let in for their stay; a port shut by hand is never flagged. A write
// that fails is made again at the next poll.
void PortPoll::followShuts(const std::set<std::string>& pending, const std::map<std::string, std::string>& adminStatus,
                           const store::Rows& records, const store::Rows& flags)
{
    struct Records {
        bool sent = false;
        bool shut = false;
    };
    std::map<std::string, Records> recordsOf;
    for (const auto& row : records) {
        Records& ofPort = recordsOf[row.text("sws_port_id")];
        const std::string state = row.text("sws_state");
        ofPort.sent = ofPort.sent || state == "SENT";
        ofPort.shut = ofPort.shut || state == "SHUT";
    }
    for (const auto& port : flags) {
        const std::string portId = port.text("sww_port_id");
        auto status = adminStatus.find(portId);
        if (status == adminStatus.end() || pending.count(portId))
            continue;
        const bool flagged = port.flag("sww_port_isblock");
        const Records shutBy = recordsOf[portId];
        const Params key{{":ip", sw_.ip}, {":portid", portId}};
        const std::string where = "interface " + portId + ", bridge port " + port.text("sww_port_int") + ": ";
        try {
            if (status->second == "2") {
                if (!shutBy.sent && !shutBy.shut)
                    continue;  // not shut by the service
                if (shutBy.shut && flagged)
                    continue;
                db_.transaction([&] {
                    db_.exec(ShutRecordStatements::markTaken, key);
                    if (!flagged)
                        db_.exec(ShutRecordStatements::setFlag,
                                 {{":block", Flag{true}}, {":ip", sw_.ip}, {":portid", portId}});
                });
                if (!flagged)
                    sw_.logLine(where + "flagged blocked: the switch holds it down (ifAdminStatus 2) since the "
                                        "service shut it");
            } else if (status->second == "1") {
                if (!flagged && !shutBy.sent && !shutBy.shut)
                    continue;
                db_.transaction([&] {
                    // A set that never took leaves no record; one the
                    // switch took and that is up again was re-enabled.
                    db_.exec(ShutRecordStatements::dropSent, key);
                    db_.exec(ShutRecordStatements::dropReenabledBeforeReenable, key);
                    db_.exec(ShutRecordStatements::reenable,
                             {{":ip", sw_.ip},
                              {":portid", portId},
                              {":since", store::formatLocal(sw_.means.clock.now(), DateTextPattern::DateTime)}});
                    db_.exec(ShutRecordStatements::dropRateShut, key);
                    if (flagged)
                        db_.exec(ShutRecordStatements::setFlag,
                                 {{":block", Flag{false}}, {":ip", sw_.ip}, {":portid", portId}});
                });
                if (shutBy.shut)
                    sw_.means.enforcement.forgetReenabledNotes(sw_.ip, portId);
                if (flagged)
                    sw_.logLine(where + "blocked flag cleared: the switch reports the port up (ifAdminStatus 1), "
                                        "re-enabled elsewhere");
            }
        } catch (const std::exception& e) {
            sw_.logLine(where + "blocked flag or shut record could not be written: " + e.what() +
                            "; written at the next poll");
        }
    }
}

void PortPoll::pollBridgePorts()
{
    std::set<std::string> listed;
    for (const auto& line : sw_.walkLines(kBasePortIfIndex)) {
        std::string bridgePort = TextBetween(line, std::string(kBasePortIfIndex) + ".", "=");
        std::string portId = valueOfLine(line);
        auto port = db_.queryOne(TickStatements::portById, {{":ip", sw_.ip}, {":portid", portId}});
        if (port)
            db_.exec(kPortBridgeUpdate, {{":portint", bridgePort}, {":id", port->integer("sww_id")}});
        listed.insert(portId);
    }
    // An interface the table no longer lists (the switch renumbered its
    // interfaces) loses its bridge port number, so that a bridge port
    // names the one interface the switch maps now.
    for (const auto& port : db_.query(kBridgePortsOfSwitch, {{":ip", sw_.ip}})) {
        std::string portId = port.text("sww_port_id");
        if (listed.count(portId))
            continue;
        db_.exec(kPortBridgeUpdate, {{":portint", std::string()}, {":id", port.integer("sww_id")}});
        sw_.logLine("interface " + portId + " is no longer in the bridge port table: its bridge port number " +
                        port.text("sww_port_int") + " cleared");
    }
    // The switch's bridge address is kept, so that the uplinks to it are
    // known from the first poll after any start, while it is silent.
    sw_.step = "bridge address";
    std::string bridgeAddress = macTextOfOctets(sw_.getValue(kBaseBridgeAddress));
    if (bridgeAddress.empty())
        return;
    auto stored = db_.queryOne(ShutRecordStatements::bridgeOf, {{":ip", sw_.ip}});
    if (stored && stored->text("swb_mac") == bridgeAddress)
        return;
    sw_.writeWhole([&] {
        db_.exec(ShutRecordStatements::bridgeDelete, {{":ip", sw_.ip}});
        db_.exec(ShutRecordStatements::bridgeInsert, {{":ip", sw_.ip}, {":mac", bridgeAddress}});
    });
}

}  // namespace tarnwick::service
