// tarnwickinit --add-switch with SNMPv3 users: the names on the command line,
// the passphrases on standard input (a line end of CR LF included) and stored
// protected; a wrong option or a missing, short or unsendable passphrase
// registers nothing.

#include "InstallSupport.h"

#include "Credentials.h"
#include "Database.h"
#include "OldDatabase.h"
#include "SwitchSecurity.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::installtest;

namespace {

// What one run of the program left behind. The status stays -1 when the program could not be
// started or did not exit in time, so it matches neither the 0 nor the 2 that the tests expect.
struct Registered {
    int status = -1;
    std::string output;
};

// Runs the program to its end with the passphrases as its standard input. Standard output is read
// line by line until it ends, then the error text is added, so a test can look for a message
// without knowing which stream carried it.
Registered addSwitch(const Sandbox& box, const std::vector<std::string>& options, const std::string& input)
{
    std::vector<std::string> words{testutils::binaryFolder() + "/tarnwickinit", box.path().string(), "--add-switch",
                                   "127.4.26.9", "demo"};
    words.insert(words.end(), options.begin(), options.end());
    Child child(words, box.file("init-stderr.txt"));
    Registered result;
    if (!child.started())
        return result;
    // writeLine adds the last line end itself, so the input is given without one; an empty input
    // still sends one empty line.
    child.writeLine(input);
    // Closing the pipe gives the program an end of file, so a passphrase that is missing shows as
    // missing instead of leaving it waiting for more.
    child.closeInput();
    while (auto line = child.readLine(30s))
        result.output += *line + "\n";
    result.status = child.waitExit(10s).value_or(-1);
    result.output += child.errorText();
    return result;
}

}  // namespace

TEST(InitTool, RegistersASwitchWithItsSnmpV3Users)
{
    Sandbox box;
    box.makeDatabase();
    // The passphrases are matched by order: authentication and privacy of the first user, then
    // authentication of the write user, whose level authNoPriv takes no privacy passphrase.
    const auto done = addSwitch(box,
                                {"--user", "ops", "--level", "authPriv", "--auth", "SHA-256", "--priv", "AES",
                                 "--write-user", "admin", "--write-level", "authNoPriv", "--write-auth", "SHA"},
                                // The first line as a file with CR LF line ends has it.
                                "Auth-Phrase-1\r\nPriv-Phrase-2\nWrite-Phrase-3");
    ASSERT_EQ(done.status, 0) << done.output;
    EXPECT_NE(done.output.find("registered switch 127.4.26.9 (demo), SNMPv3 user ops, write user admin"),
              std::string::npos)
        << done.output;
    auto db = store::Database::open(box.databasePath());
    const store::Credentials credentials(box.keyPath());
    const auto users = store::loadSwitchUsers(*db, credentials, "127.4.26.9");
    // Both users must be there before they are dereferenced below, hence ASSERT and not EXPECT.
    ASSERT_TRUE(users.read && users.write);
    // The passphrase is expected without the carriage return that ended its line in the input.
    EXPECT_EQ(*users.read, (snmp::UsmUser{"ops", snmp::SecurityLevel::authPriv, snmp::AuthProtocol::sha256,
                                          "Auth-Phrase-1", snmp::PrivProtocol::aes128, "Priv-Phrase-2", ""}));
    EXPECT_EQ(users.write->name, "admin");
    EXPECT_EQ(users.write->level, snmp::SecurityLevel::authNoPriv);
    EXPECT_EQ(users.write->auth, snmp::AuthProtocol::sha1);
    EXPECT_EQ(users.write->authPassphrase, "Write-Phrase-3");
    // The connection is closed before the checkpoint, and the search below reads the bytes of the
    // database file alone.
    db.reset();
    testutils::checkpoint(box.databasePath());
    const std::string bytes = testutils::fileBytes(box.databasePath());
    for (const char* secret : {"Auth-Phrase-1", "Priv-Phrase-2", "Write-Phrase-3"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
}

TEST(InitTool, AWrongRegistrationRegistersNothing)
{
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        // A part of the output that must appear, not the whole of it.
        std::string said;
    };
    // The NUL case gives its length, 5 + 1 + 8 = 14, because a string built from the bare literal
    // would end at "Auth-" and, with 5 characters, be a short passphrase instead.
    const std::vector<Case> cases{
        {"unknown level", {"--user", "ops", "--level", "authPrivate"}, "Auth-Phrase-1\nPriv-Phrase-2",
         "--level authPrivate is not one of the names offered"},
        {"missing passphrase", {"--user", "ops"}, "Auth-Phrase-1",
         "give the privacy passphrase of SNMPv3 user ops on standard input"},
        {"short passphrase", {"--user", "ops", "--level", "authNoPriv"}, "short",
         "the authentication passphrase of SNMPv3 user ops is shorter than 8 characters"},
        {"NUL in a passphrase", {"--user", "ops", "--level", "authNoPriv"}, std::string("Auth-\0Phrase-1", 14),
         "the authentication passphrase of SNMPv3 user ops holds a NUL or a line end"},
        {"carriage return inside a passphrase", {"--user", "ops"}, "Auth-Phrase-1\nPriv-\rPhrase-2",
         "the privacy passphrase of SNMPv3 user ops holds a NUL or a line end"},
        {"write user alone", {"--write-user", "admin", "--write-level", "noAuthNoPriv"}, "", "--write-user needs --user"},
        {"passphrase on the command line", {"--user", "ops", "--authpass", "Auth-Phrase-1"}, "", "usage:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a database of its own, so a row left by one cannot fail the next.
        Sandbox box;
        box.makeDatabase();
        const auto done = addSwitch(box, c.options, c.input);
        EXPECT_EQ(done.status, 2) << done.output;
        EXPECT_NE(done.output.find(c.said), std::string::npos) << done.output;
        auto db = store::Database::open(box.databasePath());
        // Both tables are checked, so a switch stored without its users would be noticed too.
        EXPECT_TRUE(db->query("select * from mv_switchip_tbl").empty());
        EXPECT_TRUE(db->query("select * from mv_swusm_tbl").empty());
    }
}
