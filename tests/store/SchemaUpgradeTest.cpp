// The schema version and the upgrade of a file made by an earlier release:
// the file as the first installations made it (the schema of that time, kept
// in tarnstore-unversioned.sql, with rows in every table) is brought to this
// release's indexes and statistics in one transaction, every row kept; a file
// of a newer version is refused and left byte for byte as it was.

#include "Database.h"
#include "OldDatabase.h"
#include "Sandbox.h"
#include "SchemaUpgrade.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::store;
using namespace tarnwick::testutils;

namespace {

// A fresh database as the install step makes it: what an upgraded file must equal.
struct Fresh {
    Sandbox box;
    std::string indexes;
    std::vector<std::pair<std::string, std::string>> plans;
    Fresh()
    {
        auto db = box.makeDatabase();
        indexes = indexesAndStatistics(*db);
        plans = viewPlans(*db);
    }
};

}  // namespace

TEST(SchemaUpgrade, FreshDatabaseCarriesTheCurrentVersion)
{
    Sandbox box;
    auto db = box.makeDatabase();
    EXPECT_GE(currentSchemaVersion(), 1);
    EXPECT_EQ(schemaVersionOf(*db), currentSchemaVersion());
    db.reset();
    std::vector<std::string> heard;
    auto outcome = upgradeDatabase(box.databasePath(), [&](const std::string& line) { heard.push_back(line); });
    EXPECT_FALSE(outcome.upgraded());
    EXPECT_TRUE(heard.empty());
}

TEST(SchemaUpgrade, UnversionedFileGetsTheIndexesAndStatisticsOfAFreshOneAndKeepsEveryRow)
{
    Fresh fresh;
    Sandbox box;
    makeUnversionedDatabase(box.databasePath());
    std::string rows, before;
    {
        auto db = Database::open(box.databasePath());
        EXPECT_EQ(schemaVersionOf(*db), 0);
        rows = tableRows(*db);
        before = indexesAndStatistics(*db);
    }
    ASSERT_NE(before, fresh.indexes) << "the fixture must lack what the upgrade adds";
    for (const char* table : {"mv_switchip_tbl", "mv_swid_tbl", "mv_swip_tbl", "sww_tmpmac_tbl", "mv_maclog_tbl",
                              "mv_listmac_tbl", "mv_swrx_tbl", "mv_swtx_tbl", "mv_mailset_tbl"})
        EXPECT_NE(rows.find(std::string(table) + " "), std::string::npos) << "no row in " << table;

    std::vector<std::string> heard;
    auto outcome = upgradeDatabase(box.databasePath(), [&](const std::string& line) { heard.push_back(line); });
    EXPECT_EQ(outcome.from, 0);
    EXPECT_EQ(outcome.to, currentSchemaVersion());
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard[0].find("schema version 0, upgrading to version " + std::to_string(currentSchemaVersion())),
              std::string::npos)
        << heard[0];

    auto db = Database::open(box.databasePath());
    EXPECT_EQ(schemaVersionOf(*db), currentSchemaVersion());
    EXPECT_EQ(tableRows(*db), rows);
    EXPECT_EQ(indexesAndStatistics(*db), fresh.indexes);
    auto plans = viewPlans(*db);
    EXPECT_EQ(plans, fresh.plans);
    for (const auto& [title, plan] : plans) {
        SCOPED_TRACE(title);
        if (title.rfind("MAC log", 0) == 0) {
            EXPECT_NE(plan.find("USING COVERING INDEX mv_listmac_by_mac"), std::string::npos) << plan;
        }
        if (title == "MAC log of a day") {
            EXPECT_NE(plan.find("USING COVERING INDEX mv_maclog_by_switch_day"), std::string::npos) << plan;
        }
    }
    db.reset();

    // Opened again: nothing more to do, and nothing written.
    checkpoint(box.databasePath());
    const std::string bytes = fileBytes(box.databasePath());
    heard.clear();
    EXPECT_FALSE(upgradeDatabase(box.databasePath(), [&](const std::string& line) { heard.push_back(line); }).upgraded());
    EXPECT_TRUE(heard.empty());
    checkpoint(box.databasePath());
    EXPECT_EQ(fileBytes(box.databasePath()), bytes);
}

// An index of an earlier release that this one no longer declares goes with
// the upgrade; one of the same name declared otherwise is made anew.
TEST(SchemaUpgrade, IndexesTheSchemaDoesNotDeclareAreDropped)
{
    Fresh fresh;
    Sandbox box;
    makeUnversionedDatabase(box.databasePath());
    {
        auto db = Database::open(box.databasePath());
        db->execScript("CREATE INDEX mv_swrx_by_day ON mv_swrx_tbl (rx_datehh); "
                       "DROP INDEX mv_swip_by_mac; CREATE INDEX mv_swip_by_mac ON mv_swip_tbl (swi_devmac);");
    }
    upgradeDatabase(box.databasePath());
    auto db = Database::open(box.databasePath());
    EXPECT_EQ(indexesAndStatistics(*db), fresh.indexes);
}

// One transaction: a step that fails leaves the file as it was, version,
// indexes and rows; the steps of a version run once, in its transaction.
TEST(SchemaUpgrade, StepsRunInTheSameTransactionAndAFailureChangesNothing)
{
    Sandbox box;
    makeUnversionedDatabase(box.databasePath());
    checkpoint(box.databasePath());
    const std::string bytes = fileBytes(box.databasePath());
    const int current = currentSchemaVersion();
    const std::vector<UpgradeStep> failing{
        {current, "ALTER TABLE mv_swid_tbl ADD COLUMN sww_note VARCHAR(255); UPDATE no_such_table SET x = 1;"}};
    EXPECT_THROW(upgradeDatabase(box.databasePath(), {}, failing), DbError);
    checkpoint(box.databasePath());
    EXPECT_EQ(fileBytes(box.databasePath()), bytes);

    const std::vector<UpgradeStep> steps{
        {current + 1, "ALTER TABLE mv_swid_tbl ADD COLUMN sww_later VARCHAR(255);"},  // a version to come: not run
        {current, "ALTER TABLE mv_swid_tbl ADD COLUMN sww_note VARCHAR(255); UPDATE mv_swid_tbl SET sww_note = 'kept';"},
        {0, "UPDATE mv_swid_tbl SET sww_port_name = 'changed';"},  // the file's own version: already in it
    };
    EXPECT_TRUE(upgradeDatabase(box.databasePath(), {}, steps).upgraded());
    auto db = Database::open(box.databasePath());
    auto ports = db->query("select * from mv_swid_tbl order by sww_id");
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].text("sww_note"), "kept");
    EXPECT_EQ(ports[0].text("sww_port_name"), "port 2");
    EXPECT_FALSE(ports[0].has("sww_later"));
    db.reset();
    EXPECT_FALSE(upgradeDatabase(box.databasePath(), {}, steps).upgraded());
}

// A file holding something of another program under a name the upgrade
// needs: the upgrade says that it failed, why, that the file is unchanged and
// what to do; a trial run finds that out, and succeeds where the upgrade
// would, without changing the file.
TEST(SchemaUpgrade, AFailedUpgradeSaysSoAndATrialChangesNothing)
{
    Sandbox box;
    makeUnversionedDatabase(box.databasePath());
    Database::open(box.databasePath())->execScript("CREATE TABLE mv_maclog_by_switch_day (x);");
    checkpoint(box.databasePath());
    const std::string bytes = fileBytes(box.databasePath());
    const std::string said = box.databasePath() + ": the upgrade from schema version 0 to " +
                             std::to_string(currentSchemaVersion()) +
                             " failed (there is already a table named mv_maclog_by_switch_day). The file was left "
                             "unchanged, every row as it was.";
    for (bool trial : {true, false}) {
        try {
            trial ? tryUpgrade(box.databasePath()) : upgradeDatabase(box.databasePath());
            ADD_FAILURE() << "upgraded";
        } catch (const UpgradeFailed& e) {
            EXPECT_EQ(std::string(e.what()).find(said), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find("must be renamed"), std::string::npos) << e.what();
        }
        checkpoint(box.databasePath());
        EXPECT_EQ(fileBytes(box.databasePath()), bytes);
    }
    // Without the stranger the trial succeeds, and still leaves the file as it was.
    Database::open(box.databasePath())->execScript("DROP TABLE mv_maclog_by_switch_day;");
    checkpoint(box.databasePath());
    const std::string cleared = fileBytes(box.databasePath());
    const UpgradeOutcome trial = tryUpgrade(box.databasePath());
    EXPECT_EQ(trial.from, 0);
    EXPECT_EQ(trial.to, currentSchemaVersion());
    checkpoint(box.databasePath());
    EXPECT_EQ(fileBytes(box.databasePath()), cleared);
    EXPECT_EQ(schemaVersionOf(*Database::open(box.databasePath())), 0);
    EXPECT_TRUE(upgradeDatabase(box.databasePath()).upgraded());
}

TEST(SchemaUpgrade, NewerFileIsRefusedAndLeftByteForByte)
{
    Sandbox box;
    box.makeDatabase()->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin) values ('127.4.20.1', 'x')");
    const int newer = currentSchemaVersion() + 1;
    setSchemaVersion(box.databasePath(), newer);
    const std::string bytes = fileBytes(box.databasePath());
    const std::string wanted = "carries schema version " + std::to_string(newer) + ", newer than version " +
                               std::to_string(currentSchemaVersion()) + " of this program";

    std::vector<std::string> heard;
    try {
        upgradeDatabase(box.databasePath(), [&](const std::string& line) { heard.push_back(line); });
        ADD_FAILURE() << "upgraded a newer file";
    } catch (const SchemaTooNew& e) {
        EXPECT_NE(std::string(e.what()).find(wanted), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(box.databasePath()), std::string::npos) << e.what();
    }
    EXPECT_TRUE(heard.empty());
    EXPECT_THROW(Database::open(box.databasePath()), SchemaTooNew);
    EXPECT_EQ(fileBytes(box.databasePath()), bytes);
    const std::string wal = box.databasePath() + "-wal";
    EXPECT_EQ(std::filesystem::exists(wal) ? std::filesystem::file_size(wal) : 0u, 0u)
        << "the write-ahead log holds nothing";
}

// A file of the last release (schema version 2) gains the switches' SNMPv3
// user table, empty: every switch keeps its row and is asked with its
// communities as before.
TEST(SchemaUpgrade, TheLastReleasesFileGainsAnEmptyUserTableItsSwitchesUnchanged)
{
    Fresh fresh;
    Sandbox box;
    makeVersion2Database(box.databasePath());
    std::string rows;
    {
        auto db = Database::open(box.databasePath());
        ASSERT_EQ(schemaVersionOf(*db), 2);
        ASSERT_TRUE(db->query("select name from sqlite_master where name='mv_swusm_tbl'").empty());
        rows = tableRows(*db);
    }
    auto outcome = upgradeDatabase(box.databasePath());
    EXPECT_EQ(outcome.from, 2);
    EXPECT_EQ(outcome.to, currentSchemaVersion());
    auto db = Database::open(box.databasePath());
    EXPECT_EQ(schemaVersionOf(*db), currentSchemaVersion());
    EXPECT_EQ(tableRows(*db), rows);
    EXPECT_EQ(indexesAndStatistics(*db), fresh.indexes);
    std::vector<std::string> columns;
    for (const Row& column : db->query("PRAGMA table_info(mv_swusm_tbl)"))
        columns.push_back(column.text("name"));
    EXPECT_EQ(columns, (std::vector<std::string>{"swu_ip", "swu_role", "swu_user", "swu_level", "swu_auth",
                                                 "swu_authpass", "swu_priv", "swu_privpass", "swu_context"}));
    EXPECT_TRUE(db->query("select * from mv_swusm_tbl").empty());
}

// A file of the last release (schema version 3): its shut records gain the
// time a re-enable's stay was let begin. A stay it recorded had begun (it
// ended at the first poll that missed the device), so it is kept as begun;
// every other record and row stays as it was.
TEST(SchemaUpgrade, TheLastReleasesReenabledStaysAreKeptAsBegun)
{
    Fresh fresh;
    Sandbox box;
    makeVersion3Database(box.databasePath());
    std::string rows;
    {
        auto db = Database::open(box.databasePath());
        ASSERT_EQ(schemaVersionOf(*db), 3);
        db->execScript("INSERT INTO mv_swshut_tbl VALUES ('127.4.20.1', '10', '', 'SHUT');"
                       "INSERT INTO mv_swshut_tbl VALUES ('127.4.20.1', '2', '00:1A:2B:3C:4D:01', 'REENABLED');"
                       "INSERT INTO mv_swshut_tbl VALUES ('127.4.20.2', '1', '00:1A:2B:3C:4D:09', 'SENT');");
        rows = tableRows(*db);
    }
    auto outcome = upgradeDatabase(box.databasePath());
    EXPECT_EQ(outcome.from, 3);
    EXPECT_EQ(outcome.to, currentSchemaVersion());
    auto db = Database::open(box.databasePath());
    EXPECT_EQ(tableRows(*db), rows);
    EXPECT_EQ(indexesAndStatistics(*db), fresh.indexes);
    std::vector<std::string> shuts;
    for (const Row& row : db->query("select * from mv_swshut_tbl order by rowid"))
        shuts.push_back(row.text("sws_port_id") + " " + row.text("sws_state") + " " +
                        (std::holds_alternative<std::monostate>(row.value("sws_since")) ? "NULL" : "'" + row.text("sws_since") + "'"));
    EXPECT_EQ(shuts, (std::vector<std::string>{"10 SHUT NULL", "2 STAYING NULL", "1 SENT NULL"}));
}
