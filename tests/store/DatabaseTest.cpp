/*
 * Runs the Database wrapper against real SQLite files in a Sandbox, from opening and provisioning
 * to value conversion, locking and transactions. Most tests start with makeDatabase, which gives a
 * connection to a provisioned file, then write through exec and read back through query or
 * queryOne. Failures are expected to arrive as DbError, in two tests with SQLite's own text. The
 * concurrency tests cover two different cases: threads sharing one connection, and two connections
 * competing for the same file.
 */
#include "Database.h"
#include "Provision.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include <sqlite3.h>

#include <fstream>
#include <map>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::store;
using tarnwick::testutils::Sandbox;

TEST(Database, OpeningAMissingFileFailsWithTheLibraryText)
{
    Sandbox box;
    try {
        Database::open(box.file("tarnstore.sqlite"));
        FAIL() << "a missing database was opened";
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), "unable to open database file");
    }
    // SQLite creates a missing file under its default open flags, so the failed open must also be
    // shown to have left nothing behind.
    EXPECT_FALSE(std::filesystem::exists(box.file("tarnstore.sqlite")));
}

TEST(Database, AFileWithoutTheTableFailsOnTheFirstStatement)
{
    Sandbox box;
    {
        sqlite3* raw = nullptr;
        // Opening with SQLite's default flags creates the file, which leaves a database without
        // any tables.
        ASSERT_EQ(sqlite3_open(box.databasePath().c_str(), &raw), SQLITE_OK);
        sqlite3_close(raw);
    }
    // Opening succeeds here because the schema is not checked at that point; the missing table
    // only shows once a statement names it.
    auto db = Database::open(box.databasePath());
    try {
        db->query(" Select * from mv_switchip_tbl  order by switch_id");
        FAIL() << "query on a missing table succeeded";
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), "no such table: mv_switchip_tbl");
    }
}

TEST(Database, SchemaMatchesTheTablesColumnForColumn)
{
    Sandbox box;
    auto db = box.makeDatabase();
    const std::map<std::string, std::vector<std::pair<std::string, std::string>>> expected = {
        {"mv_switchip_tbl",
         {{"switch_id", "INTEGER"}, {"switch_ip", "VARCHAR(255)"}, {"switch_snmplogin", "VARCHAR(255)"},
          {"switch_telaccount", "VARCHAR(255)"}, {"switch_telpass", "VARCHAR(255)"}, {"switch_name", "VARCHAR(255)"},
          {"switch_settype", "INTEGER"}, {"switch_snmpset", "VARCHAR(255)"}, {"switch_telport", "VARCHAR(255)"},
          {"switch_teldisport", "TEXT"}, {"switch_telenport", "TEXT"}, {"switch_isport", "BOOLEAN"},
          {"switch_ismail", "BOOLEAN"}, {"switch_export", "VARCHAR(255)"}, {"switch_isfport", "BOOLEAN"},
          {"switch_isfmail", "BOOLEAN"}, {"switch_rx", "INTEGER"}, {"switch_tx", "INTEGER"},
          {"switch_queryip", "BOOLEAN"}, {"switch_swtype", "VARCHAR(255)"}}},
        {"mv_swid_tbl",
         {{"sww_id", "INTEGER"}, {"sww_ip", "VARCHAR(255)"}, {"sww_port_id", "VARCHAR(255)"},
          {"sww_port_name", "VARCHAR(255)"}, {"sww_port_speed", "VARCHAR(255)"}, {"sww_port_status", "VARCHAR(255)"},
          {"sww_port_int", "VARCHAR(255)"}, {"sww_port_isblock", "BOOLEAN"}, {"sww_port_txc", "INTEGER"},
          {"sww_port_txd", "VARCHAR(255)"}, {"sww_port_rxd", "VARCHAR(255)"}, {"sww_port_rxc", "INTEGER"},
          {"sww_port_txtime", "VARCHAR(255)"}, {"sww_port_rxtime", "VARCHAR(255)"}}},
        {"mv_swip_tbl",
         {{"swi_ip", "VARCHAR(255)"}, {"swi_devmac", "VARCHAR(255)"}, {"swi_port_id", "VARCHAR(255)"},
          {"swi_devip", "VARCHAR(255)"}, {"swi_devhost", "VARCHAR(255)"}}},
        {"sww_tmpmac_tbl", {{"swt_ip", "VARCHAR(255)"}, {"swt_devmac", "VARCHAR(255)"}}},
        {"mv_maclog_tbl",
         {{"swt_date", "VARCHAR(255)"}, {"swt_time", "VARCHAR(255)"}, {"swt_devmac", "VARCHAR(255)"},
          {"swt_devip", "VARCHAR(255)"}, {"swt_status", "VARCHAR(255)"}, {"swt_ip", "VARCHAR(255)"}}},
        {"mv_listmac_tbl",
         {{"list_switchip", "VARCHAR(255)"}, {"list_devmac", "VARCHAR(255)"}, {"list_isport", "BOOLEAN"},
          {"list_ismail", "BOOLEAN"}, {"list_isjoin", "BOOLEAN"}, {"list_devip", "VARCHAR(255)"},
          {"list_devhost", "VARCHAR(255)"}}},
        {"mv_swrx_tbl",
         {{"rx_ip", "VARCHAR(255)"}, {"rx_datehh", "VARCHAR(255)"}, {"rx_datetime", "VARCHAR(255)"},
          {"rx_rx", "INTEGER"}, {"rx_portid", "VARCHAR(255)"}, {"rx_rxc", "INTEGER"}}},
        {"mv_swtx_tbl",
         {{"tx_ip", "VARCHAR(255)"}, {"tx_datehh", "VARCHAR(255)"}, {"tx_dattime", "VARCHAR(255)"},
          {"tx_tx", "INTEGER"}, {"tx_portid", "VARCHAR(255)"}, {"tx_txc", "INTEGER"}}},
        {"mv_mailset_tbl",
         {{"mail_server", "VARCHAR(255)"}, {"mail_port", "VARCHAR(255)"}, {"mail_isauth", "BOOLEAN"},
          {"mail_account", "VARCHAR(255)"}, {"mail_pass", "VARCHAR(255)"}, {"mail_mailer", "VARCHAR(255)"},
          {"mail_recever", "VARCHAR(255)"}}},
        {"mv_swbridge_tbl", {{"swb_ip", "VARCHAR(255)"}, {"swb_mac", "VARCHAR(255)"}}},
        {"mv_swshut_tbl",
         {{"sws_ip", "VARCHAR(255)"}, {"sws_port_id", "VARCHAR(255)"}, {"sws_devmac", "VARCHAR(255)"},
          {"sws_state", "VARCHAR(255)"}, {"sws_since", "VARCHAR(255)"}}},
        {"mv_swusm_tbl",
         {{"swu_ip", "VARCHAR(255)"}, {"swu_role", "VARCHAR(255)"}, {"swu_user", "VARCHAR(255)"},
          {"swu_level", "VARCHAR(255)"}, {"swu_auth", "VARCHAR(255)"}, {"swu_authpass", "VARCHAR(255)"},
          {"swu_priv", "VARCHAR(255)"}, {"swu_privpass", "VARCHAR(255)"}, {"swu_context", "VARCHAR(255)"}}},
    };
    // SQLite's own tables (the planner's statistics) aside.
    auto tables = db->query("select name from sqlite_master where type='table' and name not like 'sqlite\\_%' "
                            "escape '\\' order by name");
    // The count catches a table too many, which the loop below would not notice. In the query
    // above, the underscore is escaped because a bare one in LIKE matches any character.
    EXPECT_EQ(tables.size(), expected.size());
    for (const auto& [table, columns] : expected) {
        SCOPED_TRACE(table);
        auto info = db->query("PRAGMA table_info(" + table + ")");
        // A missing table gives no rows rather than an error, so this is where it shows. It has to
        // be an ASSERT, because the loop below indexes info by the expected column count.
        ASSERT_EQ(info.size(), columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(info[i].text("name"), columns[i].first);
            EXPECT_EQ(info[i].text("type"), columns[i].second);
        }
    }
    // The first row describes switch_id, and a pk of 1 marks it as the first column of the primary
    // key.
    EXPECT_EQ(db->queryOne("PRAGMA table_info(mv_switchip_tbl)")->integer("pk"), 1);
    EXPECT_EQ(db->queryOne("PRAGMA journal_mode")->text("journal_mode"), "wal");
    // Provisioning leaves exactly one mail settings row with an empty server, so a reader finds a
    // row even before anything is configured.
    auto mail = db->query("select * from mv_mailset_tbl");
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0].text("mail_server"), "");
}

TEST(Database, ProvisioningNeverTouchesAnExistingFile)
{
    Sandbox box;
    {
        auto db = box.makeDatabase();
        // This row is the marker: if provisioning replaced the file, the count further down would
        // be 0 instead of 1.
        db->exec("insert into mv_switchip_tbl (switch_ip) values (:ip)", {{":ip", std::string("10.0.0.1")}});
    }
    EXPECT_FALSE(provisionDatabase(box.databasePath()));
    // False means that a key was already there, although this test never calls provisionKey before
    // this point.
    EXPECT_FALSE(provisionKey(box.keyPath()));
    auto db = Database::open(box.databasePath());
    EXPECT_EQ(db->query("select * from mv_switchip_tbl").size(), 1u);
    auto perms = std::filesystem::status(box.keyPath()).permissions();
    // The three bits make mode 0640: the owner reads and writes, the group reads. Comparing for
    // equality also fails on any extra bit, such as read access for others.
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                         std::filesystem::perms::group_read);
}

TEST(Database, CountersAndFlagsRoundTripExactly)
{
    Sandbox box;
    auto db = box.makeDatabase();
    // The numbers are chosen to overflow narrower types: 4294967295 is the largest unsigned 32-bit
    // value, and 9000000000 needs more than 32 bits. The first goes into a VARCHAR column as text,
    // the second into an INTEGER column as a 64-bit integer.
    db->exec("insert into mv_swid_tbl (sww_ip, sww_port_id, sww_port_rxd, sww_port_isblock, sww_port_rxc) "
             "values (:ip, :id, :rxd, :block, :rxc)",
             {{":ip", std::string("10.0.0.1")},
              {":id", std::string("1")},
              {":rxd", std::to_string(4294967295LL)},
              {":block", Flag{true}},
              {":rxc", std::int64_t{9000000000LL}}});
    auto row = db->queryOne("select * from mv_swid_tbl where sww_ip=:ip", {{":ip", std::string("10.0.0.1")}});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("sww_port_rxd"), "4294967295");
    // The same stored text can also be read as a number, and must not be cut to 32 bits or turn
    // negative on the way.
    EXPECT_EQ(row->integer("sww_port_rxd"), 4294967295LL);
    EXPECT_EQ(row->integer("sww_port_rxc"), 9000000000LL);
    // The flag is stored as the letter. SQLite gives a BOOLEAN column numeric affinity, but text
    // that does not look like a number stays text.
    EXPECT_EQ(row->text("sww_port_isblock"), "Y");
    EXPECT_TRUE(row->flag("sww_port_isblock"));
    // The insert did not name this column, so it holds NULL, which reads as false when taken as a
    // flag.
    EXPECT_TRUE(row->isNull("sww_port_txtime"));
    EXPECT_FALSE(row->flag("sww_port_txtime"));
    // A misspelt column name must throw, or it would pass for an empty value.
    EXPECT_THROW(row->text("no_such_column"), DbError);
}

// SQLite keeps a whole number beyond the 64-bit range as a floating-point
// value; reading it as an integer must fail cleanly, never convert it.
TEST(Database, FloatingValuesBeyondTheIntegerRangeAreRefused)
{
    Sandbox box;
    auto db = box.makeDatabase();
    // The limits are exact. 9223372036854775808.0 is 2^63, one more than the largest 64-bit
    // integer, so it is refused, while -2^63 is the smallest one and is accepted. Fractions within
    // the range are cut towards zero: 1000.75 gives 1000 and -2.5 gives -2, not -3.
    struct Case {
        const char* literal;
        std::optional<std::int64_t> integer;  // empty: DbError
    } cases[] = {
        {"99999999999999999999", std::nullopt},
        {"-99999999999999999999", std::nullopt},
        {"9223372036854775808.0", std::nullopt},
        {"1e308 * 10", std::nullopt},  // infinity
        {"-9223372036854775808.0", std::numeric_limits<std::int64_t>::min()},
        {"1000.75", 1000},
        {"-2.5", -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        // The literal is pasted into the statement so that SQLite itself parses or computes it; a
        // bound string would arrive as text, and 1e308 * 10 would never be multiplied.
        auto row = db->queryOne(std::string("select ") + c.literal + " as v");
        ASSERT_TRUE(row);
        if (c.integer)
            EXPECT_EQ(row->integer("v"), *c.integer);
        else
            EXPECT_THROW(row->integer("v"), DbError);
    }
}

TEST(Database, StatementsFromManyThreadsDoNotCollide)
{
    Sandbox box;
    auto db = box.makeDatabase();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The loop counter is captured by value because it changes while the threads run. The
        // connection is captured by reference, which holds because the threads are joined before
        // it goes. A DbError leaving this body would end the whole test program through
        // std::terminate.
        threads.emplace_back([&db, t] {
            for (int i = 0; i < 50; ++i) {
                // Values never repeat between threads: i stays below 50 and each thread starts 100
                // further on, so thread 3 writes 300 to 349.
                db->exec("insert into mv_listmac_tbl (list_switchip, list_devmac) values (:ip, :mac)",
                         {{":ip", std::string("10.0.0.1")}, {":mac", std::to_string(t * 100 + i)}});
                db->query("select * from mv_listmac_tbl where list_switchip=:ip", {{":ip", std::string("10.0.0.1")}});
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Eight threads with 50 inserts each make 400 rows; a lower count means that an insert was
    // lost.
    EXPECT_EQ(db->queryOne("select count(*) as n from mv_listmac_tbl")->integer("n"), 400);
}

TEST(Database, AWriterWaitsForTheOtherProgramsLockInsteadOfFailing)
{
    Sandbox box;
    auto service = box.makeDatabase();
    // A second connection to the same file stands in for another program, so SQLite's file lock
    // decides here and not a lock inside one Database object.
    auto console = Database::open(box.databasePath());
    // BEGIN IMMEDIATE takes the write lock at once, before the other thread starts, so the
    // console's insert cannot slip in first.
    service->execScript("BEGIN IMMEDIATE; insert into mv_maclog_tbl (swt_ip) values ('10.0.0.1');");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        service->execScript("COMMIT;");
    });
    // The insert has to outwait a lock held for about 300 ms. Catching a failure here also lets
    // the test reach the join; destroying a thread that is still joinable would end the program.
    EXPECT_NO_THROW(console->exec("insert into mv_maclog_tbl (swt_ip) values ('10.0.0.2')"));
    release.join();
    EXPECT_EQ(console->queryOne("select count(*) as n from mv_maclog_tbl")->integer("n"), 2);
}

// Several statements as one transaction: all of them or none, and another
// thread's statement on the shared connection waits until it has ended.
TEST(Database, TransactionKeepsItsStatementsTogether)
{
    Sandbox box;
    auto db = box.makeDatabase();
    const std::string count = "select count(*) as n from sww_tmpmac_tbl";
    db->transaction([&] {
        db->exec("insert into sww_tmpmac_tbl values ('10.0.0.1', '00:00:00:00:00:01')");
        db->exec("insert into mv_maclog_tbl values ('2026/03/10', '10:00:00', '00:00:00:00:00:01', '', 'UP', "
                 "'10.0.0.1')");
    });
    EXPECT_EQ(db->queryOne(count)->integer("n"), 1);

    // The first insert works and the second names a table that does not exist. The error must
    // leave transaction as a DbError, with the first insert undone.
    EXPECT_THROW(db->transaction([&] {
        db->exec("insert into sww_tmpmac_tbl values ('10.0.0.1', '00:00:00:00:00:02')");
        db->exec("insert into no_such_table values (1)");
    }),
                 tarnwick::store::DbError);
    EXPECT_EQ(db->queryOne(count)->integer("n"), 1) << "the first insert was rolled back";

    // Declared outside the transaction so that it can be joined afterwards. Joining inside the
    // body would hang: the other thread waits for the transaction to end, and the transaction
    // would wait for the thread.
    std::thread other;
    // No count can be -1, so this value shows if the other thread never stored a result.
    std::int64_t seenByOther = -1;
    db->transaction([&] {
        db->exec("insert into sww_tmpmac_tbl values ('10.0.0.1', '00:00:00:00:00:03')");
        other = std::thread([&] { seenByOther = db->queryOne(count)->integer("n"); });
        // Gives the other thread time to reach its query while only one of the two inserts is
        // done. If it were let through now it would count 2; after the commit it counts the
        // earlier row plus both new ones, 3.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        db->exec("insert into sww_tmpmac_tbl values ('10.0.0.1', '00:00:00:00:00:04')");
    });
    other.join();
    EXPECT_EQ(seenByOther, 3) << "the other thread saw the transaction whole";
    // The connection is back in auto-commit mode.
    db->exec("insert into sww_tmpmac_tbl values ('10.0.0.1', '00:00:00:00:00:05')");
    // A separate connection sees committed rows only. Reading 4, the 3 from before plus the last
    // insert, proves that this insert was not left inside an open transaction.
    EXPECT_EQ(tarnwick::store::Database::open(box.databasePath())->queryOne(count)->integer("n"), 4);
}
