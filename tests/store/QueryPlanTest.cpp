// The plans SQLite makes for the console's views on the database as the
// install step leaves it: with the installed statistics the plan is the same
// on a small file as on a large one, so a small file shows whether the views
// will be fast on a large one.

#include "Database.h"
#include "Sandbox.h"
#include "SearchQueries.h"
#include "ViewQueries.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::store;
using tarnwick::testutils::Sandbox;

namespace {

// What EXPLAIN QUERY PLAN says, one step a line. The parameters are bound
// before the plan is made, as when the view runs: the LIKE optimisation
// depends on the pattern.
std::string planOf(Database& db, const std::string& sql, const Params& params)
{
    // Only the detail column is kept, so the nesting of the steps is lost. Each step ends in a
    // line break, so a phrase searched for in the result can't match across two steps.
    std::string plan;
    for (const Row& row : db.query("EXPLAIN QUERY PLAN " + sql, params))
        plan += row.text("detail") + "\n";
    return plan;
}

// Two switches, three days of log, a few devices; enough to check that the
// indexed plans give the rows the statement asks for.
void fill(Database& db)
{
    // Year first and padded with zeros, so that text order is date order and one day can be read
    // as a range of swt_date.
    const char* days[] = {"2026/03/08", "2026/03/09", "2026/03/10"};
    // Each switch gets 3 days x 4 devices = 12 log rows. Every device is logged once a day, so one
    // day gives 4 rows, one MAC 3, and both together 1. The row counts in the tests rest on these
    // numbers.
    for (const char* ip : {"10.0.0.1", "10.0.0.2"}) {
        for (int d = 0; d < 3; ++d)
            for (int k = 0; k < 4; ++k) {
                const std::string mac = "00:1A:2B:3C:4D:0" + std::to_string(k);
                // The device number sets the time and status too: device 1 is logged DOWN at
                // 01:00:00 on each day, which the search for the newest DOWN relies on.
                db.exec(" insert into mv_maclog_tbl values( :swt_date, :swt_time, :swt_devmac, :swt_devip, "
                        ":swt_status, :swt_ip) ",
                        {{":swt_date", std::string(days[d])},
                         {":swt_time", "0" + std::to_string(k) + ":00:00"},
                         {":swt_devmac", mac},
                         {":swt_devip", std::string()},
                         {":swt_status", std::string(k % 2 ? "DOWN" : "UP")},
                         {":swt_ip", std::string(ip)}});
            }
        // The same device is listed under both switches, so a search of the whole MAC list finds 2
        // rows for it.
        db.exec("insert into mv_listmac_tbl values (:ip, '00:1A:2B:3C:4D:01', 'N', 'N', 'Y', '10.0.0.77', 'printer')",
                {{":ip", std::string(ip)}});
    }
    // Ports recorded in an order that is neither numeric nor text order.
    for (const char* port : {"2", "10", "1"})
        db.exec("insert into mv_swid_tbl (sww_ip, sww_port_id, sww_port_int, sww_port_isblock) values ('10.0.0.1', :id, "
                ":id, 'N')",
                {{":id", std::string(port)}});
    for (int p = 1; p <= 3; ++p)
        for (const char* table : {"mv_swrx_tbl", "mv_swtx_tbl"})
            db.exec(std::string("insert into ") + table + " values ('10.0.0.1', '2026031009', '2026/03/10 09:0" +
                    std::to_string(p) + "', 60, :port, 1)",
                    {{":port", std::to_string(p)}});
}

}  // namespace

// Compares two sets of names, so it fails both for a declared index without statistics and for
// statistics of an index not in the first set.
TEST(QueryPlan, EveryIndexHasItsInstalledStatistics)
{
    Sandbox box;
    auto db = box.makeDatabase();
    std::set<std::string> indexes, withStatistics;
    // The indexes SQLite makes by itself for PRIMARY KEY and UNIQUE constraints have a null sql
    // and are left out.
    for (const Row& row : db->query("select name from sqlite_master where type='index' and sql is not null"))
        indexes.insert(row.text("name"));
    // A null idx marks statistics of a table as a whole, which name no index.
    for (const Row& row : db->query("select idx from sqlite_stat1 where idx is not null"))
        withStatistics.insert(row.text("idx"));
    // Two empty sets would be equal, so the comparison below proves something only if there are
    // indexes.
    EXPECT_FALSE(indexes.empty());
    EXPECT_EQ(withStatistics, indexes) << "an index without statistics leaves the planner guessing";
}

TEST(QueryPlan, EachViewReadsItsRowsThroughAnIndex)
{
    Sandbox box;
    {
        // This connection ends with the block. The plans are then made by one that has read the
        // schema and statistics from the file.
        auto db = box.makeDatabase();
        fill(*db);
    }
    // The console's connection, opened afresh as the console opens it.
    auto db = Database::open(box.databasePath());
    // The date and MAC are patterns, and "%" matches everything. A pattern that starts with a
    // wildcard gives no range, which leaves swt_ip as the only index constraint in the unfiltered
    // plan.
    const Params macLog = {{":ip", std::string("10.0.0.1")}, {":date", std::string("%")},
                           {":swt_devmac", std::string("%")}};
    struct Case {
        const char* title;
        const char* sql;
        Params params;
        // Matched as plain text anywhere in the plan, so the wording must be SQLite's own, down to
        // the columns in brackets.
        std::vector<std::string> planHas;  // each must appear in the plan
        std::vector<std::string> planLacks;
        std::size_t rows;
    };
    // The port list is the one view meant to scan: reading the table itself gives the order of
    // recording, which an index or a sort could change. For the log, the pattern picks the index:
    // a full day or MAC, or the start of one, becomes a range. Small letters must give the same
    // range and the same 3 rows. In the case with both filters, "swt_d" is the common start of
    // swt_date and swt_devmac, so either index passes.
    const Case cases[] = {
        {"port states of a switch, in the order recorded", console::kPortStatusQry,
         {{":ip", std::string("10.0.0.1")}}, {"SCAN mv_swid_tbl"}, {"INDEX", "TEMP B-TREE"}, 3},
        {"MAC log, no filter", console::kMacLogQry, macLog,
         {"USING INDEX mv_maclog_by_switch_time (swt_ip=?)", "USING COVERING INDEX mv_listmac_by_mac"},
         {"TEMP B-TREE", "SCAN"}, 12},
        {"MAC log, one day", console::kMacLogQry,
         {{":ip", std::string("10.0.0.1")}, {":date", std::string("2026/03/09")}, {":swt_devmac", std::string("%")}},
         {"USING COVERING INDEX mv_maclog_by_switch_day (swt_ip=? AND swt_date>? AND swt_date<?)"}, {"SCAN"}, 4},
        {"MAC log, one MAC", console::kMacLogQry,
         {{":ip", std::string("10.0.0.1")}, {":date", std::string("%")},
          {":swt_devmac", std::string("00:1A:2B:3C:4D:01")}},
         {"USING INDEX mv_maclog_by_switch_mac (swt_ip=? AND swt_devmac>? AND swt_devmac<?)"}, {"SCAN"}, 3},
        {"MAC log, one MAC typed in small letters", console::kMacLogQry,
         {{":ip", std::string("10.0.0.1")}, {":date", std::string("%")},
          {":swt_devmac", std::string("00:1a:2b:3c:4d:01")}},
         {"USING INDEX mv_maclog_by_switch_mac (swt_ip=? AND swt_devmac>? AND swt_devmac<?)"}, {"SCAN"}, 3},
        {"MAC log, a MAC prefix", console::kMacLogQry,
         {{":ip", std::string("10.0.0.1")}, {":date", std::string("%")}, {":swt_devmac", std::string("00:1A:2B%")}},
         {"USING INDEX mv_maclog_by_switch_mac (swt_ip=? AND swt_devmac>? AND swt_devmac<?)"}, {"SCAN"}, 12},
        {"MAC log, one day and one MAC", console::kMacLogQry,
         {{":ip", std::string("10.0.0.1")}, {":date", std::string("2026/03/10")},
          {":swt_devmac", std::string("00:1A:2B:3C:4D:02")}},
         {"swt_ip=? AND swt_d"}, {"SCAN"}, 1},  // the day's or the MAC's range, either is narrow
        {"receive samples of a port", console::kRxcQry, {{":ip", std::string("10.0.0.1")}, {":portid", std::string("2")}},
         {"USING INDEX mv_swrx_by_port_time (rx_ip=? AND rx_portid=?)"}, {"TEMP B-TREE", "SCAN"}, 1},
        {"transmit samples of a port", console::kTxcQry, {{":ip", std::string("10.0.0.1")}, {":portid", std::string("2")}},
         {"USING INDEX mv_swtx_by_port_time (tx_ip=? AND tx_portid=?)"}, {"TEMP B-TREE", "SCAN"}, 1},
        {"device of a binding", console::kListMacQry,
         {{":mac", std::string("00:1A:2B:3C:4D:01")}, {":switchip", std::string("10.0.0.2")}},
         {"USING COVERING INDEX mv_listmac_by_mac (list_switchip=? AND list_devmac=?)"}, {"SCAN"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string plan = planOf(*db, c.sql, c.params);
        for (const std::string& step : c.planHas)
            EXPECT_NE(plan.find(step), std::string::npos) << "wanted " << step << " in:\n" << plan;
        for (const std::string& step : c.planLacks)
            EXPECT_EQ(plan.find(step), std::string::npos) << "unwanted " << step << " in:\n" << plan;
        // A good plan isn't enough: the statement is also run with the same parameters, and its
        // row count must follow from what fill() put in.
        EXPECT_EQ(db->query(c.sql, c.params).size(), c.rows);
    }
    // The case above only counted the ports. Here the order is checked: text order would give 1,
    // 10, 2 and numeric order 1, 2, 10.
    std::vector<std::string> ports;
    for (const Row& row : db->query(console::kPortStatusQry, {{":ip", std::string("10.0.0.1")}}))
        ports.push_back(row.text("sww_port_id"));
    EXPECT_EQ(ports, (std::vector<std::string>{"2", "10", "1"}));
}

TEST(QueryPlan, DeviceSearchReadsAlongTheMacListIndexes)
{
    Sandbox box;
    {
        auto db = box.makeDatabase();
        fill(*db);
        db->exec("insert into mv_swip_tbl values ('10.0.0.1', '00:1A:2B:3C:4D:01', '2', '', '')");
    }
    auto db = Database::open(box.databasePath());
    auto range = [](const std::string& low) -> Params {
        return {{":low", low}, {":high", low + "~"}, {":limit", std::int64_t{200}}};
    };
    // A search by MAC end binds a range on the last pair, 01, and a pattern with the whole typed
    // end, 4D:01. The range goes to an index on an expression, which SQLite prints as <expr>.
    Params end = range("01");
    end.emplace_back(":pattern", std::string("%4D:01"));
    // A name is sought anywhere in the text, so there is no range to bind. The best plan reads the
    // whole covering index, and the name cases therefore expect a SCAN of l.
    const Params name = {{":pattern", std::string("%print%")}, {":limit", std::int64_t{200}}};
    struct Case {
        const char* title;
        const char* sql;
        Params params;
        std::string index;  // the MAC list index the rows are read along
        std::size_t rows;
    };
    const Case cases[] = {
        {"bound, MAC start", console::kPresentByMacStartQry, range("00:1A:2B"), "mv_listmac_by_devmac (list_devmac>? AND list_devmac<?)", 1},
        {"all, MAC start", console::kAnyByMacStartQry, range("00:1A:2B"), "mv_listmac_by_devmac (list_devmac>? AND list_devmac<?)", 2},
        {"bound, MAC end", console::kPresentByMacEndQry, end, "mv_listmac_by_mac_end (<expr>>? AND <expr><?)", 1},
        {"all, MAC end", console::kAnyByMacEndQry, end, "mv_listmac_by_mac_end (<expr>>? AND <expr><?)", 2},
        {"bound, IP", console::kPresentByIpQry, range("10.0.0.7"), "mv_listmac_by_devip (list_devip>? AND list_devip<?)", 1},
        {"all, IP", console::kAnyByIpQry, range("10.0.0.7"), "mv_listmac_by_devip (list_devip>? AND list_devip<?)", 2},
        {"bound, name", console::kPresentByNameQry, name, "SCAN l USING COVERING INDEX mv_listmac_by_devhost", 1},
        {"all, name", console::kAnyByNameQry, name, "SCAN l USING COVERING INDEX mv_listmac_by_devhost", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string plan = planOf(*db, c.sql, c.params);
        EXPECT_NE(plan.find(c.index), std::string::npos) << "wanted " << c.index << " in:\n" << plan;
        // The tables the statements call g and a must not be read whole to find what belongs to a
        // MAC list row.
        EXPECT_EQ(plan.find("SCAN g"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("SCAN a"), std::string::npos) << plan;
        // A sort would have to take in every match before the first row came out, and :limit could
        // no longer end the reading early.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
        EXPECT_EQ(db->query(c.sql, c.params).size(), c.rows);
    }
    // The port and the newest UP and DOWN of each device listed.
    const std::string port = planOf(*db, console::kSearchPortQry, {{":ip", std::string("10.0.0.1")}, {":portid", std::string("2")}});
    EXPECT_NE(port.find("USING INDEX mv_swid_by_port_id (sww_port_id=? AND sww_ip=?)"), std::string::npos) << port;
    // The MAC is in small letters while the log holds capitals, so the equality on swt_devmac must
    // ignore case and still use the index.
    const Params last = {{":ip", std::string("10.0.0.1")}, {":mac", std::string("00:1a:2b:3c:4d:01")},
                         {":status", std::string("DOWN")}};
    const std::string log = planOf(*db, console::kSearchLastLogQry, last);
    EXPECT_NE(log.find("USING INDEX mv_maclog_by_switch_mac (swt_ip=? AND swt_devmac=?)"), std::string::npos) << log;
    EXPECT_EQ(log.find("TEMP B-TREE"), std::string::npos) << log;
    const auto newest = db->query(console::kSearchLastLogQry, last);
    ASSERT_EQ(newest.size(), 1u);
    // The device has three DOWN rows, one a day at 01:00:00, and the one of the last day must be
    // returned.
    EXPECT_EQ(newest[0].text("at"), "2026/03/10 01:00:00");
}
