/*
 * Builds SQLite files with older schemas and renders contents, indexes and query plans as text, so
 * that a test can compare a database before and after an upgrade. The makers and the version and
 * checkpoint helpers use the plain SQLite C API, while the three reporting functions go through an
 * open store::Database. A maker runs a schema file from the source tree first and then one shared
 * block of rows, so the databases differ in schema but not in the rows written.
 */
#include "OldDatabase.h"

#include "Database.h"
#include "Sandbox.h"
#include "ViewQueries.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace tarnwick::testutils {

namespace {

// tableRows walks the tables in this order, which fixes the order of its text. A table that gets
// rows below has to be named here too, or its contents go uncompared.
const char* const kTables[] = {"mv_switchip_tbl", "mv_swid_tbl",    "mv_swip_tbl", "sww_tmpmac_tbl", "mv_maclog_tbl",
                               "mv_listmac_tbl",  "mv_swrx_tbl",    "mv_swtx_tbl", "mv_mailset_tbl"};

// The rows: two switches (one named in Chinese), their ports, bindings,
// present MACs, three days of log, the MAC list, traffic samples and the mail
// row; texts with NULLs, a counter beyond 32 bits and a plain community as an
// old file may hold.
const char* const kRows = R"sql(
INSERT INTO mv_switchip_tbl VALUES (1, '127.4.20.1', 'public', '', NULL, '核心交換器', 0, 'private', '23', '', '',
  'Y', 'N', '5,6', 'N', 'Y', 5000000, 6000000, 'N', 'model A');
INSERT INTO mv_switchip_tbl VALUES (7, '127.4.20.2', 'enc:v1:AAAA', 'admin', 'enc:v1:BBBB', 'office', 1, 'enc:v1:CCCC',
  '2323', 'deny 1', 'permit 1', 'N', 'Y', '', 'Y', 'N', 0, 0, 'Y', NULL);
INSERT INTO mv_swid_tbl VALUES (1, '127.4.20.1', '2', 'port 2', '100000000', 'UP', '2', 'N', 10, '4294967295',
  '123456789012', 20, '2026/12/16 09:00:00', '2026/12/16 09:00:00');
INSERT INTO mv_swid_tbl VALUES (2, '127.4.20.1', '10', 'port 10', '', '7', '10', 'Y', 0, '0', '0', 0, '', '');
INSERT INTO mv_swid_tbl VALUES (3, '127.4.20.1', '1', 'port 1', '1000000000', 'DOWN', '', 'N', 0, '0', '0', 0, NULL, NULL);
INSERT INTO mv_swid_tbl VALUES (4, '127.4.20.2', '1', 'uplink', '1000000000', 'UP', '1', 'N', 0, '0', '0', 0, '', '');
INSERT INTO mv_swip_tbl VALUES ('127.4.20.1', '00:1A:2B:3C:4D:01', '2', '', '');
INSERT INTO mv_swip_tbl VALUES ('127.4.20.1', '00:1A:2B:3C:4D:02', '10', NULL, NULL);
INSERT INTO sww_tmpmac_tbl VALUES ('127.4.20.1', '00:1A:2B:3C:4D:01');
INSERT INTO sww_tmpmac_tbl VALUES ('127.4.20.1', '00:1A:2B:3C:4D:02');
INSERT INTO mv_maclog_tbl VALUES ('2026/12/14', '08:00:00', '00:1A:2B:3C:4D:01', '', 'UP', '127.4.20.1');
INSERT INTO mv_maclog_tbl VALUES ('2026/12/15', '09:30:00', '00:1A:2B:3C:4D:01', '', 'DOWN', '127.4.20.1');
INSERT INTO mv_maclog_tbl VALUES ('2026/12/15', '10:00:00', '00:1A:2B:3C:4D:02', '', 'UP', '127.4.20.1');
INSERT INTO mv_maclog_tbl VALUES ('2026/12/16', '07:05:00', '00:1A:2B:3C:4D:01', '', 'UP', '127.4.20.1');
INSERT INTO mv_maclog_tbl VALUES ('2026/12/16', '07:06:00', '00:1A:2B:3C:4D:09', NULL, 'UP', '127.4.20.2');
INSERT INTO mv_listmac_tbl VALUES ('127.4.20.1', '00:1A:2B:3C:4D:01', 'N', 'N', 'Y', '10.0.0.77', '印表機');
INSERT INTO mv_listmac_tbl VALUES ('127.4.20.1', '00:1A:2B:3C:4D:02', 'N', 'N', 'N', '', NULL);
INSERT INTO mv_listmac_tbl VALUES ('127.4.20.2', '00:1A:2B:3C:4D:09', 'N', 'N', 'N', '10.0.0.9', 'laptop');
INSERT INTO mv_swrx_tbl VALUES ('127.4.20.1', '2026121608', '2026/12/16 08:59', 0, '2', 0);
INSERT INTO mv_swrx_tbl VALUES ('127.4.20.1', '2026121609', '2026/12/16 09:00', 3000000000, '2', 50000000);
INSERT INTO mv_swtx_tbl VALUES ('127.4.20.1', '2026121608', '2026/12/16 08:59:01', 0, '2', 0);
INSERT INTO mv_swtx_tbl VALUES ('127.4.20.1', '2026121609', '2026/12/16 09:00:01', 600, '2', 10);
UPDATE mv_mailset_tbl SET mail_server = 'mail.example.com', mail_port = '587', mail_isauth = 'Y',
  mail_account = 'tarnwick', mail_pass = 'enc:v1:DDDD', mail_mailer = 'tarnwick@example.com',
  mail_recever = 'a@example.com,b@example.com';
)sql";

// Puts the storage class in front of the value, so that a change of type shows even where the
// digits agree: the integer 7 gives int 7 and the text 7 gives '7'. The quotes also tell the text
// 'NULL' from a real NULL.
std::string valueText(const store::Value& value)
{
    if (std::holds_alternative<std::monostate>(value))
        return "NULL";
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return "int " + std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value))
        return "real " + std::to_string(*d);
    return "'" + std::get<std::string>(value) + "'";
}

}  // namespace

namespace {

// Runs schema and rows one after the other; the first step that fails leaves rc set, which skips
// the rest. The handle is closed on success and failure alike before anything is thrown.
void makeDatabaseOf(const std::string& path, const std::string& schemaFile)
{
    // fileBytes gives an empty string for a file it cannot open, so the check below catches a
    // missing schema as well as an empty one.
    std::string schema = fileBytes(sourceFolder() + "/tests/store/" + schemaFile);
    if (schema.empty())
        throw std::runtime_error("the schema " + schemaFile + " of an earlier release is missing");
    sqlite3* db = nullptr;
    char* error = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &error);
    // The block inserts nothing into mv_mailset_tbl but updates it, so the schema has to have put
    // a row there; an UPDATE that matches no row succeeds without an error.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, kRows, nullptr, nullptr, &error);
    // The text is copied before the calls below, because both the error buffer and the
    // sqlite3_errmsg text belong to SQLite. error is still null when the open itself failed, hence
    // the fallback to the handle's message.
    std::string message = rc == SQLITE_OK ? "" : (error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    // A failed open usually leaves a handle that must be closed too, and closing a null one does
    // nothing.
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot make the old database: " + message);
}

}  // namespace

void makeUnversionedDatabase(const std::string& path) { makeDatabaseOf(path, "tarnstore-unversioned.sql"); }

void makeVersion1Database(const std::string& path) { makeDatabaseOf(path, "tarnstore-1.sql"); }

void makeVersion2Database(const std::string& path) { makeDatabaseOf(path, "tarnstore-2.sql"); }

void makeVersion3Database(const std::string& path) { makeDatabaseOf(path, "tarnstore-3.sql"); }

std::string tableRows(store::Database& db)
{
    std::string text;
    for (const char* table : kTables) {
        // The column names come from the row, so a column that an upgrade adds or renames changes
        // the text as well.
        for (const store::Row& row : db.query(std::string("select * from ") + table + " order by rowid")) {
            text += table;
            for (std::size_t i = 0; i < row.columns().size(); ++i)
                text += " " + row.columns()[i] + "=" + valueText(row.values()[i]);
            text += "\n";
        }
    }
    return text;
}

std::string indexesAndStatistics(store::Database& db)
{
    std::string text;
    // sql is null for the indexes SQLite makes itself for PRIMARY KEY and UNIQUE constraints; they
    // have no statement to compare.
    for (const store::Row& row :
         db.query("select name, sql from sqlite_master where type = 'index' and sql is not null order by name"))
        text += "index " + row.text("name") + ": " + row.text("sql") + "\n";
    // The sqlite_stat1 table appears once ANALYZE has run. Selecting from it earlier would be an
    // error, so its absence gets a line of its own.
    if (db.query("select name from sqlite_master where name = 'sqlite_stat1'").empty())
        return text + "no statistics\n";
    for (const store::Row& row : db.query("select tbl, idx, stat from sqlite_stat1 order by tbl, idx"))
        text += "statistics " + row.text("tbl") + " " + row.text("idx") + ": " + row.text("stat") + "\n";
    return text;
}

std::vector<std::pair<std::string, std::string>> viewPlans(store::Database& db)
{
    using store::Params;
    const std::string ip = "127.4.20.1";
    // The MAC log statement stands here three times with the same text and different bound values,
    // '%' taking the place of a date or MAC that the view leaves open.
    const std::vector<std::tuple<std::string, const char*, Params>> views{
        {"port states", console::kPortStatusQry, {{":ip", ip}}},
        {"MAC bindings", console::kIpStatusQry, {{":ip", ip}}},
        {"device of a binding", console::kListMacQry,
         {{":mac", std::string("00:1A:2B:3C:4D:01")}, {":switchip", ip}}},
        {"MAC log", console::kMacLogQry, {{":ip", ip}, {":date", std::string("%")}, {":swt_devmac", std::string("%")}}},
        {"MAC log of a day", console::kMacLogQry,
         {{":ip", ip}, {":date", std::string("2026/12/15")}, {":swt_devmac", std::string("%")}}},
        {"MAC log of a MAC", console::kMacLogQry,
         {{":ip", ip}, {":date", std::string("%")}, {":swt_devmac", std::string("00:1A:2B:3C:4D:01")}}},
        {"receive samples", console::kRxcQry, {{":ip", ip}, {":portid", std::string("2")}}},
        {"transmit samples", console::kTxcQry, {{":ip", ip}, {":portid", std::string("2")}}},
    };
    std::vector<std::pair<std::string, std::string>> plans;
    for (const auto& [title, sql, params] : views) {
        std::string plan;
        // EXPLAIN QUERY PLAN returns the steps of the plan without running the statement. The
        // steps are joined in the order they come; their nesting is not kept.
        for (const store::Row& row : db.query(std::string("EXPLAIN QUERY PLAN ") + sql, params))
            plan += row.text("detail") + "\n";
        plans.emplace_back(title, plan);
    }
    return plans;
}

namespace {

// Runs statements on the file with SQLite alone (the programs' own open
// refuses a file newer than they are).
void runOn(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    char* error = nullptr;
    // Without SQLITE_OPEN_CREATE a wrong path fails here instead of leaving a new, empty database
    // behind.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = rc == SQLITE_OK ? "" : (error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error(path + ": " + message);
}

}  // namespace

void setSchemaVersion(const std::string& path, int version)
{
    runOn(path, "PRAGMA user_version = " + std::to_string(version) + "; PRAGMA wal_checkpoint(TRUNCATE);");
}

void checkpoint(const std::string& path) { runOn(path, "PRAGMA wal_checkpoint(TRUNCATE);"); }

std::string fileBytes(const std::string& path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string
    // and no error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace tarnwick::testutils
