#include "SchemaUpgrade.h"

#include "Schema.h"

#include <sqlite3.h>

#include <cctype>
#include <map>
#include <optional>
#include <set>

namespace tarnwick::store {

namespace {

struct DeclaredStatistic {
    std::string table;
    std::optional<std::string> index;
    std::string stat;
};

// What the schema declares, read from an empty database made by it in memory.
struct Declared {
    int version = 0;
    std::map<std::string, std::string> indexes;  // name, CREATE INDEX text
    std::vector<DeclaredStatistic> statistics;
};

// CREATE INDEX texts compared as SQLite reads them: runs of blanks and line
// breaks count as one blank.
std::string normalised(const std::string& sql)
{
    std::string out;
    for (char c : sql) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

Declared readDeclared()
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw DbError("cannot open a database in memory");
    }
    auto failure = [db](char* error) {
        std::string message = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        sqlite3_close(db);
        return DbError("the schema cannot be read: " + message);
    };
    char* error = nullptr;
    if (sqlite3_exec(db, kSchemaSql, nullptr, nullptr, &error) != SQLITE_OK)
        throw failure(error);
    Declared declared;
    auto text = [](sqlite3_stmt* stmt, int column) -> std::optional<std::string> {
        const unsigned char* value = sqlite3_column_text(stmt, column);
        if (!value)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(value));
    };
    auto each = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& take) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw failure(nullptr);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            take(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            throw failure(nullptr);
    };
    each("PRAGMA user_version", [&](sqlite3_stmt* stmt) { declared.version = sqlite3_column_int(stmt, 0); });
    each("select name, sql from sqlite_master where type = 'index' and sql is not null",
         [&](sqlite3_stmt* stmt) { declared.indexes[*text(stmt, 0)] = *text(stmt, 1); });
    each("select tbl, idx, stat from sqlite_stat1 order by rowid", [&](sqlite3_stmt* stmt) {
        declared.statistics.push_back({text(stmt, 0).value_or(""), text(stmt, 1), text(stmt, 2).value_or("")});
    });
    sqlite3_close(db);
    return declared;
}

const Declared& declared()
{
    static const Declared schema = readDeclared();
    return schema;
}

std::string quotedName(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Gives the file the declared indexes and statistics; inside the upgrade's transaction.
void applyDeclarations(Database& db)
{
    const Declared& schema = declared();
    std::set<std::string> kept;
    for (const Row& row : db.query("select name, sql from sqlite_master where type = 'index' and sql is not null")) {
        const std::string name = row.text("name");
        auto wanted = schema.indexes.find(name);
        if (wanted != schema.indexes.end() && normalised(wanted->second) == normalised(row.text("sql")))
            kept.insert(name);
        else
            db.execScript("DROP INDEX " + quotedName(name));
    }
    for (const auto& [name, sql] : schema.indexes) {
        if (!kept.count(name))
            db.execScript(sql);
    }
    // Makes sqlite_stat1 where it is missing, without reading any table.
    db.execScript("ANALYZE sqlite_master");
    db.exec("delete from sqlite_stat1");
    for (const auto& statistic : schema.statistics) {
        Param index = statistic.index ? Param(*statistic.index) : Param(std::monostate{});
        db.exec("insert into sqlite_stat1 (tbl, idx, stat) values (:tbl, :idx, :stat)",
                {{":tbl", statistic.table}, {":idx", index}, {":stat", statistic.stat}});
    }
}

}  // namespace

int currentSchemaVersion() { return declared().version; }

int schemaVersionOf(Database& db)
{
    auto row = db.queryOne("PRAGMA user_version");
    return row ? static_cast<int>(row->integer("user_version")) : 0;
}

std::string tooNewMessage(const std::string& path, int found)
{
    return path + " carries schema version " + std::to_string(found) + ", newer than version " +
           std::to_string(currentSchemaVersion()) +
           " of this program: a later release of Tarnwick has upgraded it. Install that release (or a later one) "
           "again; the file is left as it is.";
}

const std::vector<UpgradeStep>& upgradeSteps()
{
    // Version 1 brought indexes and statistics only, which the schema
    // declares. A later version that adds a table or a column or moves rows
    // puts its statements here, under its number.
    static const std::vector<UpgradeStep> steps{
        // The service's own records: the switches' bridge addresses (read
        // again at their next polls) and the ports it shut. A port that the
        // earlier release flagged blocked was shut by it, for a cause it did
        // not record: it carries a shut record without a MAC address, so that
        // the flag goes on following the switch.
        {2, R"sql(
CREATE TABLE mv_swbridge_tbl (
  swb_ip VARCHAR(255),
  swb_mac VARCHAR(255)
);
CREATE TABLE mv_swshut_tbl (
  sws_ip VARCHAR(255),
  sws_port_id VARCHAR(255),
  sws_devmac VARCHAR(255),
  sws_state VARCHAR(255)
);
INSERT INTO mv_swshut_tbl (sws_ip, sws_port_id, sws_devmac, sws_state)
  SELECT sww_ip, sww_port_id, '', 'SHUT' FROM mv_swid_tbl
  WHERE upper(sww_port_isblock) IN ('Y', 'YES', 'T', 'TRUE')
     OR (CAST(sww_port_isblock AS INTEGER) <> 0
         AND CAST(CAST(sww_port_isblock AS INTEGER) AS TEXT) = CAST(sww_port_isblock AS TEXT))
  ORDER BY sww_id;
)sql"},
        // The switches' SNMPv3 users. An upgraded file has none: every switch
        // is asked with its communities, as before.
        {3, R"sql(
CREATE TABLE mv_swusm_tbl (
  swu_ip VARCHAR(255),
  swu_role VARCHAR(255),
  swu_user VARCHAR(255),
  swu_level VARCHAR(255),
  swu_auth VARCHAR(255),
  swu_authpass VARCHAR(255),
  swu_priv VARCHAR(255),
  swu_privpass VARCHAR(255),
  swu_context VARCHAR(255)
);
)sql"},
        // A re-enabled port's device is let in for a stay that begins when it
        // is seen behind the port again; a stay the earlier release recorded
        // had begun (it ended at the first poll that did not find the device).
        {4, R"sql(
ALTER TABLE mv_swshut_tbl ADD COLUMN sws_since VARCHAR(255);
UPDATE mv_swshut_tbl SET sws_state = 'STAYING' WHERE sws_state = 'REENABLED';
)sql"},
    };
    return steps;
}

namespace {

std::string upgradeFailedMessage(const std::string& path, int from, int to, const std::string& reason)
{
    return path + ": the upgrade from schema version " + std::to_string(from) + " to " + std::to_string(to) +
           " failed (" + reason +
           "). The file was left unchanged, every row as it was. Keep the release that uses it installed (an "
           "install stops here before any program is replaced) and report this message with the file's schema "
           "(sqlite3 " + path + " .schema); a table or index of another program in the file, under a name that "
           "Tarnwick uses, must be renamed before the upgrade can run.";
}

// Rolls the trial upgrade back.
struct TrialDone {};

UpgradeOutcome upgradeIn(const std::string& path, const std::function<void(const std::string&)>& announce,
                         const std::vector<UpgradeStep>& steps, bool keep)
{
    auto db = Database::open(path);  // refuses a newer file before anything is written
    UpgradeOutcome outcome;
    outcome.to = currentSchemaVersion();
    outcome.from = schemaVersionOf(*db);
    if (outcome.from == outcome.to)
        return outcome;
    if (announce)
        announce(path + ": schema version " + std::to_string(outcome.from) + ", upgrading to version " +
                 std::to_string(outcome.to));
    try {
        db->transaction([&] {
            // Another program may have upgraded the file since it was opened.
            outcome.from = schemaVersionOf(*db);
            if (outcome.from > outcome.to)
                throw SchemaTooNew(tooNewMessage(path, outcome.from));
            if (outcome.from == outcome.to)
                return;
            for (const UpgradeStep& step : steps) {
                if (step.version > outcome.from && step.version <= outcome.to)
                    db->execScript(step.sql);
            }
            applyDeclarations(*db);
            db->execScript("PRAGMA user_version = " + std::to_string(outcome.to));
            if (!keep)
                throw TrialDone{};
        });
    } catch (const TrialDone&) {
        return outcome;
    } catch (const SchemaTooNew&) {
        throw;
    } catch (const DbError& e) {
        throw UpgradeFailed(upgradeFailedMessage(path, outcome.from, outcome.to, e.what()));
    }
    return outcome;
}

}  // namespace

UpgradeOutcome upgradeDatabase(const std::string& path, const std::function<void(const std::string&)>& announce,
                               const std::vector<UpgradeStep>& steps)
{
    return upgradeIn(path, announce, steps, true);
}

UpgradeOutcome tryUpgrade(const std::string& path, const std::vector<UpgradeStep>& steps)
{
    return upgradeIn(path, {}, steps, false);
}

}  // namespace tarnwick::store
