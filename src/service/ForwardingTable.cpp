#include "ForwardingTable.h"

#include "Database.h"
#include "DateText.h"
#include "EnforcementMemory.h"
#include "EnforcementRules.h"
#include "PollRules.h"
#include "ServiceWorker.h"
#include "TextField.h"
#include "TickStatements.h"
#include "UplinkGuard.h"
#include "WorkerFactory.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace tarnwick::service {

using store::DateTextPattern;
using store::Flag;
using store::Params;

namespace {

constexpr std::string_view kBindingInsert =
    "insert into mv_swip_tbl (swi_ip, swi_devmac, swi_port_id, swi_devip, swi_devhost) "
    "values (:ip, :mac, :portid, '', '')";
constexpr std::string_view kMacListInsert =
    "insert into mv_listmac_tbl (list_switchip, list_devmac, list_isport, list_ismail, list_isjoin, list_devip) "
    "values (:switchip, :mac, :isport, :ismail, :isjoin, '')";

constexpr const char* kFdbAddress = "1.3.6.1.2.1.17.4.3.1.1";
constexpr const char* kFdbPort = "1.3.6.1.2.1.17.4.3.1.2";
// The per-VLAN forwarding table (Q-BRIDGE-MIB dot1qTpFdbPort and
// dot1qTpFdbStatus), instance VLAN.MAC.
constexpr const char* kVlanFdbPort = "1.3.6.1.2.1.17.7.1.2.2.1.2";
constexpr const char* kVlanFdbStatus = "1.3.6.1.2.1.17.7.1.2.2.1.3";

std::string asciiUpper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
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

std::map<std::string, std::string> SplitMacNotes::of(const std::string& switchIp) const
{
    std::lock_guard lock(mutex_);
    auto found = notes_.find(switchIp);
    return found == notes_.end() ? std::map<std::string, std::string>() : found->second;
}

void SplitMacNotes::set(const std::string& switchIp, std::map<std::string, std::string> ports)
{
    std::lock_guard lock(mutex_);
    notes_[switchIp] = std::move(ports);
}

// The bindings of the per-VLAN forwarding table. Entries whose status
// (where the agent has the column) marks them as the switch's own or as
// invalid name no device. A MAC learned in several VLANs is one binding.
// A MAC behind two ports in two VLANs is bound to the port of its lowest
// VLAN, and logged once while it stays so: that port does not depend on
// the agent's order, stays the same from poll to poll, and is the one the
// plain table names on switches that keep it for the default VLAN 1.
std::vector<Binding> ForwardingTable::vlanBindings(const std::string& trimmedIp)
{
    std::vector<std::string> portLines = sw_.walkLines(kVlanFdbPort);
    std::vector<std::string> statusLines;
    if (!portLines.empty())
        statusLines = sw_.walkLines(kVlanFdbStatus);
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
            sw_.logLine(std::string(e.what()) + "; entry skipped");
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
    const std::map<std::string, std::string> logged = splitMacsLogged_.of(sw_.ip);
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
                sw_.logLine("MAC " + f.binding.mac + " is behind bridge ports " + ports + "; bound to port " +
                                f.binding.portInt + ", that of its lowest VLAN");
            split.emplace(f.binding.mac, std::move(ports));
        }
        bindings.push_back(std::move(f.binding));
    }
    splitMacsLogged_.set(sw_.ip, std::move(split));
    return bindings;
}

std::vector<Binding> ForwardingTable::pollBindings()
{
    // Both walks come first: a stop or a switch that falls silent during
    // them leaves the bindings of the last poll as they were.
    std::vector<std::string> addressLines = sw_.walkLines(kFdbAddress);
    std::vector<std::string> portLines = sw_.walkLines(kFdbPort);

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
    const std::string trimmedIp(TrimBlanks(sw_.ip));
    for (const auto& line : addressLines) {
        std::string instance = TextBetween(line, std::string(kFdbAddress) + ".", "=");
        std::string mac;
        try {
            mac = macTextFromInstance(instance);
        } catch (const PollValueError& e) {
            // One bad entry of an agent costs that entry only.
            sw_.logLine(std::string(e.what()) + "; entry skipped");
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
        bindings = vlanBindings(trimmedIp);

    // The switch's bindings are replaced as a whole, with the MAC list
    // entries of new addresses.
    sw_.writeWhole([&] {
        db_.exec(TickStatements::delswi_Qry, {{":ip", sw_.ip}});
        // The cursor through which bindings are appended holds no rows.
        db_.query(TickStatements::bindingCursor);
        for (const Binding& b : bindings) {
            db_.exec(kBindingInsert, {{":ip", sw_.ip}, {":mac", b.mac}, {":portid", b.portId}});
            if (!db_.queryOne(TickStatements::macListEntry, {{":switchip", sw_.ip}, {":mac", b.mac}})) {
                db_.exec(kMacListInsert, {{":switchip", sw_.ip},
                                          {":mac", b.mac},
                                          {":isport", Flag{false}},
                                          {":ismail", Flag{false}},
                                          {":isjoin", Flag{false}}});
            }
        }
        // A device let back in behind a re-enabled port has begun its stay
        // once it is found there, and ended it once it is no longer there
        // after that; its return is a new arrival. One that never came back
        // within the bound is gone too.
        db_.exec(ShutRecordStatements::stayEnded, {{":ip", sw_.ip}});
        db_.exec(ShutRecordStatements::stayNeverBegun,
                 {{":ip", sw_.ip},
                  {":cutoff", store::formatLocal(sw_.means.clock.now() - kStayWaitBound, DateTextPattern::DateTime)}});
        db_.exec(ShutRecordStatements::stayBegun, {{":ip", sw_.ip}});
    });
    return bindings;
}

void ForwardingTable::writeLog(const std::string& mac, const std::string& devip, const char* status)
{
    store::TimePoint now = sw_.means.clock.now();
    db_.exec(TickStatements::logInsert, {{":swt_date", store::formatLocal(now, DateTextPattern::Date)},
                                         {":swt_time", store::formatLocal(now, DateTextPattern::Time)},
                                         {":swt_devmac", mac},
                                         {":swt_devip", devip},
                                         {":swt_status", std::string(status)},
                                         {":swt_ip", sw_.ip}});
}

void ForwardingTable::trackPresence()
{
    const Params everyMac{{":ip", sw_.ip}, {":mac", std::string("%")}};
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
        sw_.writeWhole([&] {
            db_.exec(TickStatements::presentInsert, {{":swt_ip", sw_.ip}, {":swt_devmac", mac}});
            writeLog(mac, binding.text("swi_devip"), "UP");
        });
        present.add(mac);
    }

    // Departures: every present MAC no longer bound.
    for (const auto& row : db_.query(TickStatements::presentByMac, everyMac)) {
        std::string mac = row.text("swt_devmac");
        if (!row.isNull("swt_devmac") && bound.anyMatches(mac))
            continue;
        sw_.writeWhole([&] {
            db_.exec(TickStatements::deltmpmac_Qry, {{":swt_ip", sw_.ip}, {":swt_devmac", mac}});
            writeLog(mac, std::string(), "DOWN");
        });
    }
}

// One MAC check worker per binding, in the agent's order; a stop starts
// no more of them.
void ForwardingTable::checkMacs(const std::vector<Binding>& bindings)
{
    noteUplinks(sw_);
    for (const Binding& b : bindings) {
        sw_.checkStop();
        startAndWait(sw_.means.workers.makeMacCheck(sw_.means.workerContext, sw_.means.workerContext.exeFolder,
                                                    sw_.ip, b.mac, b.portId, b.portInt),
                     sw_.means.log);
    }
}

}  // namespace tarnwick::service
