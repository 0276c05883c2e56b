// A switch's SNMP security as stored: its communities, or its SNMPv3 users in
// mv_swusm_tbl with their passphrases protected; a damaged row is refused by
// name, never guessed at.

#include "Credentials.h"
#include "Database.h"
#include "OldDatabase.h"
#include "Sandbox.h"
#include "SwitchSecurity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::store;
using tarnwick::testutils::Sandbox;

namespace {

// The protocols are set whatever the level, and passphrases left out stay empty. A user of a low
// level thus still names SHA-256 and AES-256, which shows that the level alone decides which
// passphrases are needed.
snmp::UsmUser user(std::string name, snmp::SecurityLevel level, std::string authPass = {},
                   std::string privPass = {})
{
    snmp::UsmUser u;
    u.name = std::move(name);
    u.level = level;
    u.auth = snmp::AuthProtocol::sha256;
    u.authPassphrase = std::move(authPass);
    u.priv = snmp::PrivProtocol::aes256;
    u.privPassphrase = std::move(privPass);
    return u;
}

// The order of the members matters: the sandbox is built first and destroyed last, because the
// database and the key file are at paths it gives.
struct Stored : ::testing::Test {
    Sandbox box;
    std::unique_ptr<Database> db = box.makeDatabase();
    Credentials creds{box.keyPath()};

    // Both communities are stored protected with the fixture's key, so they can be read back only
    // through the same creds.
    void addSwitch(const std::string& ip, const std::string& read, const std::string& write)
    {
        db->exec("insert into mv_switchip_tbl (switch_ip, switch_snmplogin, switch_snmpset) values (:ip, :r, :w)",
                 {{":ip", ip}, {":r", creds.protect(read)}, {":w", creds.protect(write)}});
    }
    // Reads the row anew on each call. The switch must have been added before, since the result is
    // dereferenced without a check.
    Row switchRow(const std::string& ip)
    {
        return *db->queryOne("select * from mv_switchip_tbl where switch_ip=:ip", {{":ip", ip}});
    }
};

}  // namespace

// With no rows in mv_swusm_tbl, reads take the read community and writes the write community, and
// loading the users gives an empty pair, not an error.
TEST_F(Stored, ASwitchWithoutUsersIsAskedWithItsCommunities)
{
    addSwitch("127.4.26.1", "readcomm", "writecomm");
    EXPECT_EQ(readSecurity(*db, creds, switchRow("127.4.26.1")), snmp::SnmpSecurity("readcomm"));
    EXPECT_EQ(writeSecurity(*db, creds, switchRow("127.4.26.1")), snmp::SnmpSecurity("writecomm"));
    EXPECT_EQ(loadSwitchUsers(*db, creds, "127.4.26.1"), SwitchUsers{});
}

TEST_F(Stored, UsersRoundTripWithTheirPassphrasesProtected)
{
    addSwitch("127.4.26.1", "readcomm", "writecomm");
    addSwitch("127.4.26.2", "other", "other2");
    // The two users differ in level, context and passphrases, so a mix-up of the read and write
    // rows would show in the comparisons below.
    snmp::UsmUser reader = user("ops", snmp::SecurityLevel::authPriv, "auth-secret-1", "priv-secret-1");
    reader.context = "vlan20";
    // At authNoPriv no privacy passphrase is given, and its column must stay empty.
    const snmp::UsmUser writer = user("admin", snmp::SecurityLevel::authNoPriv, "auth-secret-2");
    const SwitchUsers both{reader, writer};
    saveSwitchUsers(*db, creds, "127.4.26.1", both);
    // The second switch has a read user only, at the lowest level. It covers the fallback for
    // sets, and shows that saving for one switch leaves the other's users alone.
    saveSwitchUsers(*db, creds, "127.4.26.2", {user("watch", snmp::SecurityLevel::noAuthNoPriv), std::nullopt});

    EXPECT_EQ(loadSwitchUsers(*db, creds, "127.4.26.1"), both);
    EXPECT_EQ(readSecurity(*db, creds, switchRow("127.4.26.1")), snmp::SnmpSecurity(reader));
    EXPECT_EQ(writeSecurity(*db, creds, switchRow("127.4.26.1")), snmp::SnmpSecurity(writer));
    // Without a write user the sets go as the read user.
    const snmp::SnmpSecurity watcher(user("watch", snmp::SecurityLevel::noAuthNoPriv));
    EXPECT_EQ(readSecurity(*db, creds, switchRow("127.4.26.2")), watcher);
    EXPECT_EQ(writeSecurity(*db, creds, switchRow("127.4.26.2")), watcher);

    // What the table holds: names as the tools take them, passphrases protected
    // and only where the level uses them.
    std::vector<std::string> lines;
    // Sorted by switch and role, so that the lines come in a fixed order, "read" before "write".
    for (const Row& row : db->query("select * from mv_swusm_tbl order by swu_ip, swu_role")) {
        EXPECT_TRUE(row.text("swu_authpass").empty() || Credentials::isProtected(row.text("swu_authpass")));
        EXPECT_TRUE(row.text("swu_privpass").empty() || Credentials::isProtected(row.text("swu_privpass")));
        // A passphrase is shown only as present or "-", because its protected form isn't text the
        // test can spell out.
        lines.push_back(row.text("swu_ip") + " " + row.text("swu_role") + " " + row.text("swu_user") + " " +
                        row.text("swu_level") + " " + row.text("swu_auth") + " " +
                        (row.text("swu_authpass").empty() ? "-" : "auth") + " " + row.text("swu_priv") + " " +
                        (row.text("swu_privpass").empty() ? "-" : "priv") + " '" + row.text("swu_context") + "'");
    }
    // The protocol names are stored even where the level doesn't use them: admin keeps AES-256
    // without a privacy passphrase, and watch keeps both names with neither passphrase.
    EXPECT_EQ(lines, (std::vector<std::string>{"127.4.26.1 read ops authPriv SHA-256 auth AES-256 priv 'vlan20'",
                                               "127.4.26.1 write admin authNoPriv SHA-256 auth AES-256 - ''",
                                               "127.4.26.2 read watch noAuthNoPriv SHA-256 - AES-256 - ''"}));

    // Saved again without a write user, then without users: back to the communities.
    saveSwitchUsers(*db, creds, "127.4.26.1", {reader, std::nullopt});
    // Saving replaces the stored pair as a whole: the writer left out this time must be gone, not
    // kept from the earlier save.
    EXPECT_EQ(loadSwitchUsers(*db, creds, "127.4.26.1"), (SwitchUsers{reader, std::nullopt}));
    // An empty pair removes the switch's users, and the communities, which were never overwritten,
    // apply again.
    saveSwitchUsers(*db, creds, "127.4.26.1", {});
    EXPECT_EQ(readSecurity(*db, creds, switchRow("127.4.26.1")), snmp::SnmpSecurity("readcomm"));
    clearSwitchUsers(*db, "127.4.26.2");
    EXPECT_EQ(writeSecurity(*db, creds, switchRow("127.4.26.2")), snmp::SnmpSecurity("other2"));
    // Saving an empty pair and clearing must both delete the rows, not merely blank them.
    EXPECT_TRUE(db->query("select * from mv_swusm_tbl").empty());
}

// Looks at the raw bytes in two places: the write-ahead log while the connection is open, then the
// database file after a checkpoint.
TEST_F(Stored, PassphrasesNeverReachTheFileOrItsLog)
{
    saveSwitchUsers(*db, creds, "127.4.26.1",
                    {user("ops", snmp::SecurityLevel::authPriv, "Auth-Phrase-One", "Priv-Phrase-Two"), std::nullopt});
    // Read before the connection is closed, because SQLite normally moves the log into the
    // database and deletes it when the last connection closes.
    const std::string wal = testutils::fileBytes(box.databasePath() + "-wal");
    // The user name is stored as it is, so finding it proves that the row is in these bytes.
    // Without this, an empty log would pass the two searches that follow.
    ASSERT_NE(wal.find("ops"), std::string::npos) << "the write must be in the log to be looked for there";
    EXPECT_EQ(wal.find("Auth-Phrase-One"), std::string::npos);
    EXPECT_EQ(wal.find("Priv-Phrase-Two"), std::string::npos);
    db.reset();
    testutils::checkpoint(box.databasePath());
    const std::string file = testutils::fileBytes(box.databasePath());
    EXPECT_EQ(file.find("Auth-Phrase-One"), std::string::npos);
    EXPECT_EQ(file.find("Priv-Phrase-Two"), std::string::npos);
}

// A stored row that cannot be used is refused with the switch and the column
// named; the passphrase is never in the message.
TEST_F(Stored, ADamagedRowIsRefusedNamingTheSwitchAndTheColumn)
{
    addSwitch("127.4.26.1", "readcomm", "writecomm");
    const std::string authPass = creds.protect("Auth-Phrase-One");
    const std::string privPass = creds.protect("Priv-Phrase-Two");
    struct Case {
        const char* what;
        std::string role, name, level, auth, authpass, priv, privpass;
        std::string expected;
    };
    // Each row is sound but for one field. "short" is protected properly but has 5 characters
    // where 8 are needed. "twk1:AAAA" looks protected but can't be recovered, while the passphrase
    // in the clear lacks the protected form altogether; the two must give different messages.
    const std::vector<Case> cases{
        {"level", "read", "ops", "authPrivv", "SHA-256", authPass, "AES", privPass,
         "switch 127.4.26.1: the SNMPv3 read user in mv_swusm_tbl: swu_level \"authPrivv\" is not a security level"},
        {"auth", "read", "ops", "authNoPriv", "SHA-999", authPass, "", "",
         "swu_auth \"SHA-999\" is not an authentication protocol"},
        {"priv", "read", "ops", "authPriv", "SHA", authPass, "Blowfish", privPass,
         "swu_priv \"Blowfish\" is not a privacy protocol"},
        {"write user's level", "write", "admin", "", "SHA", authPass, "AES", privPass,
         "the SNMPv3 write user in mv_swusm_tbl: swu_level \"\" is not a security level"},
        {"no name", "read", "", "noAuthNoPriv", "", "", "", "", "swu_user is empty"},
        {"short passphrase", "read", "ops", "authNoPriv", "SHA", creds.protect("short"), "", "",
         "swu_authpass is shorter than 8 characters"},
        {"unreadable passphrase", "read", "ops", "authPriv", "SHA", authPass, "AES", "twk1:AAAA",
         "swu_privpass cannot be recovered"},
        {"passphrase in the clear", "read", "ops", "authNoPriv", "SHA", "Auth-Phrase-One", "", "",
         "swu_authpass is stored in the clear, which Tarnwick never writes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db->exec("delete from mv_swusm_tbl");
        // A write user without a read user is refused for that reason alone, so a sound read user
        // is stored first to let the damaged write row be the cause.
        if (c.role == "write")
            saveSwitchUsers(*db, creds, "127.4.26.1",
                            {user("ops", snmp::SecurityLevel::noAuthNoPriv), std::nullopt});
        // Inserted directly, because saveSwitchUsers refuses unusable users and would protect the
        // passphrases itself.
        db->exec("insert into mv_swusm_tbl values (:ip, :role, :user, :level, :auth, :authpass, :priv, :privpass, '')",
                 {{":ip", std::string("127.4.26.1")}, {":role", c.role}, {":user", c.name}, {":level", c.level},
                  {":auth", c.auth}, {":authpass", c.authpass}, {":priv", c.priv}, {":privpass", c.privpass}});
        // Both directions must fail whichever row is damaged: a bad write user also stops reads,
        // and a bad read user also stops sets.
        for (bool forSets : {false, true}) {
            try {
                forSets ? writeSecurity(*db, creds, switchRow("127.4.26.1"))
                        : readSecurity(*db, creds, switchRow("127.4.26.1"));
                ADD_FAILURE() << "a damaged row was used";
            } catch (const StoredSecurityError& e) {
                const std::string message = e.what();
                // Only the first case spells out the switch in its expected text, so it is checked
                // here for all of them.
                EXPECT_NE(message.find("switch 127.4.26.1: "), std::string::npos) << message;
                EXPECT_NE(message.find(c.expected), std::string::npos) << message;
                EXPECT_EQ(message.find("Auth-Phrase-One"), std::string::npos) << message;
                EXPECT_EQ(message.find("Priv-Phrase-Two"), std::string::npos) << message;
            }
        }
    }

    // A write user alone is refused too, also when saved.
    db->exec("delete from mv_swusm_tbl");
    db->exec("insert into mv_swusm_tbl values ('127.4.26.1', 'write', 'admin', 'noAuthNoPriv', '', '', '', '', '')");
    // The row is well formed in itself. What is refused is the pair, because a write user needs a
    // read user beside it.
    EXPECT_THROW(loadSwitchUsers(*db, creds, "127.4.26.1"), StoredSecurityError);
    EXPECT_THROW(saveSwitchUsers(*db, creds, "127.4.26.1",
                                 {std::nullopt, user("admin", snmp::SecurityLevel::noAuthNoPriv)}),
                 StoredSecurityError);
    // A user without a name or with a short passphrase is not saved; what was stored stays.
    saveSwitchUsers(*db, creds, "127.4.26.1", {user("ops", snmp::SecurityLevel::noAuthNoPriv), std::nullopt});
    EXPECT_THROW(saveSwitchUsers(*db, creds, "127.4.26.1", {user("", snmp::SecurityLevel::noAuthNoPriv), std::nullopt}),
                 StoredSecurityError);
    // The authentication passphrase is long enough, and the privacy one has 7 characters, one
    // short of the least allowed, so the limit is tested at its edge.
    EXPECT_THROW(saveSwitchUsers(*db, creds, "127.4.26.1",
                                 {user("ops", snmp::SecurityLevel::authPriv, "long-enough", "1234567"), std::nullopt}),
                 StoredSecurityError);
    // Each has 12 characters, so it's the NUL, line feed or carriage return that is refused, not
    // the length. The first needs its length given, since a string built from a plain literal
    // would end at the NUL.
    for (const std::string& unsendable : {std::string("Priv-\0Phrase", 12), std::string("Priv-Phrase\n"),
                                          std::string("Priv-\rPhrase")})
        EXPECT_THROW(saveSwitchUsers(*db, creds, "127.4.26.1",
                                     {user("ops", snmp::SecurityLevel::authPriv, "long-enough", unsendable),
                                      std::nullopt}),
                     StoredSecurityError);
    // Had one of the authPriv saves gone through, the level would differ here; had the nameless
    // user been stored, the load would throw.
    EXPECT_EQ(loadSwitchUsers(*db, creds, "127.4.26.1").read->level, snmp::SecurityLevel::noAuthNoPriv);
}

// A file of the last release has no user table: every switch is asked with
// its communities, and saving users there fails without changing anything.
TEST(StoredOld, AFileWithoutTheUserTableKnowsOnlyCommunities)
{
    Sandbox box;
    testutils::makeVersion2Database(box.databasePath());
    auto db = Database::open(box.databasePath());
    // Makes sure that the old file really lacks the table, or the checks below would only repeat
    // those for a switch without users.
    ASSERT_FALSE(hasUserTable(*db));
    Credentials creds(box.keyPath());
    const Row row = *db->queryOne("select * from mv_switchip_tbl where switch_ip='127.4.20.1'");
    EXPECT_EQ(readSecurity(*db, creds, row), snmp::SnmpSecurity("public"));
    EXPECT_EQ(writeSecurity(*db, creds, row), snmp::SnmpSecurity("private"));
    // Clearing must do nothing here: there are no users to remove, so the absent table is no
    // error.
    EXPECT_NO_THROW(clearSwitchUsers(*db, "127.4.20.1"));
    // The user is valid, so the error is the database's DbError for the missing table and not a
    // StoredSecurityError about the user.
    EXPECT_THROW(saveSwitchUsers(*db, creds, "127.4.20.1", {user("ops", snmp::SecurityLevel::noAuthNoPriv), {}}),
                 DbError);
}
