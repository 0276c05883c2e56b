/*
 * Runs oidcrawl and oidpoke as real processes against simulated switches and checks their output,
 * their exit status and what the switch recorded. The first tests start the programs directly with
 * runProgram, the later ones also through ProcessToolRunner, which is handed the folder that holds
 * the tools. Each test has its own loopback address, so switches of different tests do not meet.
 * Where a set goes through the runner, its effect is awaited on the agent with setsOnceThere.
 */
#include "ProcessToolRunner.h"
#include "RunProgram.h"
#include "Sandbox.h"
#include "SimSwitch.h"
#include "ToolFixture.h"
#include "SnmpClient.h"
#include "SnmpSecurity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarnwick::snmp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutils::SimState;
using testutils::SimSwitch;

using test::program;
using test::sampleSwitch;

// An environment that would change net-snmp's output if the tool read it.
std::vector<std::string> hostileEnvironment(const testutils::Sandbox& sandbox)
{
    // The returned variables point into the sandbox, so the sandbox has to outlive the program
    // that is started with them.
    const std::string conf = sandbox.file("conf");
    fs::create_directories(conf);
    // These settings change how OIDs are printed and supply a default community and version. A
    // tool that read them would no longer print the "iso.3.6..." text that the tests compare
    // letter by letter.
    std::ofstream(conf + "/snmp.conf") << "printNumericOids yes\noidOutputFormat 3\nmibs +ALL\n"
                                          "defCommunity private\ndefVersion 1\n";
    return {"SNMPCONFPATH=" + conf, "MIBS=ALL", "MIBDIRS=/usr/share/snmp/mibs", "HOME=" + sandbox.path().string(),
            "PATH=/usr/bin:/bin"};
}

TEST(Oidcrawl, PrintsWhatSnmpwalkPrints)
{
    SimSwitch agent("127.0.3.20", sampleSwitch());
    testutils::Sandbox sandbox;
    // snmpwalk gets an empty folder as its configuration path and home, so that settings on the
    // machine running the test cannot alter the reference output. oidcrawl gets the hostile
    // variables instead and must still print the same.
    const std::string empty = sandbox.file("empty");
    fs::create_directory(empty);
    const std::vector<std::string> walkEnvironment = {"SNMPCONFPATH=" + empty, "HOME=" + empty, "PATH=/usr/bin:/bin"};
    const auto crawlEnvironment = hostileEnvironment(sandbox);

    // The subtrees range from whole table entries through single columns to ifDescr.5, one
    // instance. A GetNext from that instance lands outside it, so what the tools print when a walk
    // finds nothing inside its root is compared too.
    for (const char* subtree : {".1.3.6.1.2.1.2.2.1.10", ".1.3.6.1.2.1.2.2.1.16", ".1.3.6.1.2.1.2.2.1",
                                ".1.3.6.1.2.1.17.4.3.1", ".1.3.6.1.2.1.17.1.4.1.2", ".1.3.6.1.2.1.2.2.1.3",
                                ".1.3.6.1.2.1.2.2.1.2.5", ".1.3.6.1.2.1.31.1.1.1.6", ".1.3.6.1.2.1.31.1.1.1.10"}) {
        SCOPED_TRACE(subtree);
        const auto reference = test::runProgram(
            {"/usr/bin/snmpwalk", "-v2c", "-Cc", "-m", "", "-c", "public", "127.0.3.20", subtree}, walkEnvironment);
        const auto ours = test::runProgram(
            {program("oidcrawl"), "-v2c", "-Cc", "-c", "public", "127.0.3.20", subtree}, crawlEnvironment);
        EXPECT_EQ(reference.exitStatus, 0) << reference.err;
        EXPECT_EQ(ours.exitStatus, 0) << ours.err;
        // Without this, two empty outputs would count as equal.
        EXPECT_FALSE(reference.out.empty());
        EXPECT_EQ(ours.out, reference.out);
    }

    // The comparison above only shows that both programs agree; the literal lines here fix the
    // format itself. Interface 12 comes last because the agent orders by number, where a sort by
    // text would put it before 3.
    const auto counters =
        test::runProgram({program("oidcrawl"), "-v2c", "-Cc", "-c", "public", "127.0.3.20", ".1.3.6.1.2.1.2.2.1.10"},
                         crawlEnvironment);
    EXPECT_EQ(test::splitLines(counters.out),
              (std::vector<std::string>{"iso.3.6.1.2.1.2.2.1.10.1 = Counter32: 0",
                                        "iso.3.6.1.2.1.2.2.1.10.3 = Counter32: 99",
                                        "iso.3.6.1.2.1.2.2.1.10.5 = Counter32: 1234",
                                        "iso.3.6.1.2.1.2.2.1.10.12 = Counter32: 8"}));
    // The 64-bit counters, which the service samples where a switch has them.
    const auto wide = test::runProgram(
        {program("oidcrawl"), "-v2c", "-Cc", "-c", "public", "127.0.3.20", ".1.3.6.1.2.1.31.1.1.1.6"},
        crawlEnvironment);
    // Interface 12 has passed the 32-bit range: 4294967304 is 2^32 + 8, which is why the Counter32
    // column above shows 8 for the same port.
    EXPECT_EQ(test::splitLines(wide.out),
              (std::vector<std::string>{"iso.3.6.1.2.1.31.1.1.1.6.1 = Counter64: 0",
                                        "iso.3.6.1.2.1.31.1.1.1.6.3 = Counter64: 99",
                                        "iso.3.6.1.2.1.31.1.1.1.6.5 = Counter64: 1234",
                                        "iso.3.6.1.2.1.31.1.1.1.6.12 = Counter64: 4294967304"}));
}

TEST(Oidcrawl, AcceptsTheOptionFormsAndReportsErrors)
{
    SimSwitch agent("127.0.3.21", sampleSwitch());
    const std::string expected =
        test::runProgram({program("oidcrawl"), "-v2c", "-Cc", "-c", "public", "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"},
                         {})
            .out;
    // The expected text comes from the tool itself, so it must be shown to hold real data first;
    // otherwise forms that all print nothing would pass.
    ASSERT_NE(expected.find("GigabitEthernet0/1"), std::string::npos);
    // Among them the forms cover option values apart from and attached to their letter, an OID
    // without its leading dot, "--" before the operands, an address with a port, and no version
    // given. All have to print the same bytes.
    const std::vector<std::vector<std::string>> forms = {
        {"-v", "2c", "-Cc", "-c", "public", "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"},
        {"-v2c", "-C", "c", "-cpublic", "127.0.3.21", "1.3.6.1.2.1.2.2.1.2"},
        {"-v2c", "-Cc", "-c", "public", "--", "127.0.3.21:161", ".1.3.6.1.2.1.2.2.1.2"},
        {"-c", "public", "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"},
    };
    for (const auto& form : forms) {
        std::vector<std::string> argv = {program("oidcrawl")};
        argv.insert(argv.end(), form.begin(), form.end());
        SCOPED_TRACE(argv[argv.size() - 2]);
        const auto result = test::runProgram(argv, {});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, expected);
    }

    // The community on a descriptor, as the programs pass it, in both forms.
    testutils::Sandbox sandbox;
    // The file ends in a newline, as a line of text does, and the walk still has to use the
    // community without it.
    std::ofstream(sandbox.file("community")) << "public\n";
    for (const char* option : {"--community-fd 3", "--community-fd=3"}) {
        SCOPED_TRACE(option);
        // The shell opens the file as descriptor 3 and then becomes the tool, which inherits the
        // descriptor and passes on its own exit status. With sh -c, the argument after the script
        // is $0, here the tool's path. The option is not quoted inside the script, so
        // "--community-fd 3" reaches the tool as two arguments and "--community-fd=3" as one.
        const auto result = test::runProgram(
            {"/bin/sh", "-c",
             std::string("exec \"$0\" -v2c -Cc ") + option + " -- 127.0.3.21 .1.3.6.1.2.1.2.2.1.2 3<'" +
                 sandbox.file("community") + "'",
             program("oidcrawl")},
            {});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, expected);
    }

    struct Failure {
        const char* title;
        std::vector<std::string> arguments;
    };
    // Each row should fail for the reason in its title alone, so a new row needs everything else
    // to be valid. The two rows that wait for an agent's answer use a timeout of 0.3 and no
    // retries to end quickly. The row that reads passphrases from descriptor 0 gets end of file at
    // once, because runProgram opens standard input on /dev/null.
    const Failure failures[] = {
        {"community descriptor not open", {"--community-fd", "9", "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"}},
        {"community descriptor not a number", {"--community-fd", "x", "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"}},
        {"no community", {"-v2c", "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"}},
        {"unknown option", {"-x", "-c", "public", "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"}},
        {"named OID", {"-c", "public", "127.0.3.21", "IF-MIB::ifDescr"}},
        {"no OID", {"-c", "public", "127.0.3.21"}},
        {"wrong community", {"-t", "0.3", "-r", "0", "-c", "wrong", "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"}},
        {"silent address", {"-t", "0.3", "-r", "0", "-c", "public", "127.0.0.250", ".1.3.6.1.2.1.2.2.1.2"}},
        // SNMPv3: the passphrases never on the command line, and what each level needs given.
        {"passphrase as -A", {"-v", "3", "-u", "ops", "-l", "authNoPriv", "-a", "SHA", "-A", "authpass1",
                              "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"}},
        {"passphrase as -X", {"-v", "3", "-u", "ops", "-X", "privpass1", "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"}},
        {"no user", {"-v", "3", "-l", "noAuthNoPriv", "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"}},
        {"user without version 3", {"-u", "ops", "-c", "public", "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"}},
        {"community with version 3", {"-v", "3", "-u", "ops", "-c", "public", "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"}},
        {"no passphrases", {"-v", "3", "-u", "ops", "-l", "authNoPriv", "-a", "SHA", "127.0.3.21",
                            ".1.3.6.1.2.1.2.2.1.2"}},
        {"no privacy protocol", {"-v", "3", "-u", "ops", "-l", "authPriv", "-a", "SHA", "127.0.3.21",
                                 ".1.3.6.1.2.1.2.2.1.2"}},
        {"passphrases not ended by NULs", {"-v", "3", "-u", "ops", "-l", "authNoPriv", "-a", "SHA",
                                           "--passphrase-fd", "0", "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"}},
        {"unknown level", {"-v", "3", "-u", "ops", "-l", "authOnly", "127.0.3.21", ".1.3.6.1.2.1.2.2.1.2"}},
        {"unknown protocol", {"-v", "3", "-u", "ops", "-l", "authNoPriv", "-a", "SHA-3", "127.0.3.21",
                              ".1.3.6.1.2.1.2.2.1.2"}},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.title);
        std::vector<std::string> argv = {program("oidcrawl")};
        argv.insert(argv.end(), failure.arguments.begin(), failure.arguments.end());
        const auto result = test::runProgram(argv, {});
        // A failure shows in the exit status and on standard error, while standard output stays
        // empty, so a caller that reads the output cannot take a message for data. The wording of
        // the messages is left free.
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(result.err.empty());
    }
}

// Waits (boundedly) until the agent has recorded count sets.
std::vector<testutils::SimSet> setsOnceThere(const SimSwitch& agent, std::size_t count)
{
    // Looks every 20 ms for at most 10 s. When the time runs out the sets seen so far are
    // returned, perhaps fewer than count, so callers must check the size before they index.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto sets = agent.sets();
    while (sets.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        sets = agent.sets();
    }
    return sets;
}

TEST(Oidpoke, ShutsAndReopensAPort)
{
    SimSwitch agent("127.0.3.22", sampleSwitch());
    // Reads the switch back through the library, so that the result of a set is not judged by the
    // tool's own output alone.
    auto client = makeNetSnmpClient();
    // The temporary sandbox lives until the end of this full expression, and so until the program
    // has ended.
    const auto shut = test::runProgram({program("oidpoke"), "-v", "2c", "-c", "private", "127.0.3.22",
                                        ".1.3.6.1.2.1.2.2.1.7.3", "integer", "2"},
                                       hostileEnvironment(testutils::Sandbox()));
    EXPECT_EQ(shut.exitStatus, 0) << shut.err;
    EXPECT_EQ(shut.out, "iso.3.6.1.2.1.2.2.1.7.3 = INTEGER: 2\n");
    // No waiting is needed here, as the tool has already exited with success.
    auto sets = agent.sets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].oid, "1.3.6.1.2.1.2.2.1.7.3");
    EXPECT_EQ(sets[0].type, "integer");
    EXPECT_EQ(sets[0].value, "2");
    // Column 7 is the state that was set, column 8 the operational one. Checking both shows that
    // the simulated port follows its administrative state.
    EXPECT_EQ(client->getValue("127.0.3.22", "public", "1.3.6.1.2.1.2.2.1.7.3"), "2");
    EXPECT_EQ(client->getValue("127.0.3.22", "public", "1.3.6.1.2.1.2.2.1.8.3"), "2");

    // The one-letter type, through the runner, from a folder with a blank in its name.
    testutils::Sandbox sandbox;
    // The folder ends in a slash because the tool's name is appended to it directly. The blank
    // would split the path in two if the command were ever put together as one unquoted string.
    const std::string folder = sandbox.file("Program Files") + "/";
    fs::create_directory(folder);
    fs::copy_file(program("oidpoke"), folder + "oidpoke");
    ProcessToolRunner().set(folder, "private", "127.0.3.22", ".1.3.6.1.2.1.2.2.1.7.3", "i", "1");
    // This test takes no result from the runner's set, so it waits for the switch to record it.
    // The count is 2 because the shut above was the first.
    sets = setsOnceThere(agent, 2);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1].value, "1");
    EXPECT_EQ(client->getValue("127.0.3.22", "public", "1.3.6.1.2.1.2.2.1.8.3"), "1");
}

TEST(Oidpoke, RefusedSetIsReportedAndChangesNothing)
{
    SimSwitch agent("127.0.3.23", sampleSwitch());
    struct Case {
        const char* title;
        std::vector<std::string> arguments;
    };
    // Only the first row is a well-formed command, which the switch has to refuse because the
    // community may just read. The others are wrong in themselves: a type that does not exist, a
    // value that does not fit its type, a value left out, and a flag that belongs to walks.
    const Case cases[] = {
        {"read community", {"-v", "2c", "-c", "public", "127.0.3.23", ".1.3.6.1.2.1.2.2.1.7.3", "integer", "2"}},
        {"unknown type", {"-v", "2c", "-c", "private", "127.0.3.23", ".1.3.6.1.2.1.2.2.1.7.3", "q", "2"}},
        {"not a number", {"-v", "2c", "-c", "private", "127.0.3.23", ".1.3.6.1.2.1.2.2.1.7.3", "integer", "two"}},
        {"missing value", {"-v", "2c", "-c", "private", "127.0.3.23", ".1.3.6.1.2.1.2.2.1.7.3", "integer"}},
        {"walk flag", {"-v", "2c", "-Cc", "-c", "private", "127.0.3.23", ".1.3.6.1.2.1.2.2.1.7.3", "integer", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> argv = {program("oidpoke")};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto result = test::runProgram(argv, {});
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_FALSE(result.err.empty());
    }
    // Checked once after all the rows: every program has ended by then, so no set can still be on
    // its way. Port 3 still has the 1 it started with.
    EXPECT_TRUE(agent.sets().empty());
    EXPECT_EQ(makeNetSnmpClient()->getValue("127.0.3.23", "public", "1.3.6.1.2.1.2.2.1.7.3"), "1");
}

TEST(ProcessToolRunner, WalksWithTheRealToolFromAFolderWithABlank)
{
    SimSwitch agent("127.0.3.24", sampleSwitch());
    testutils::Sandbox sandbox;
    const std::string folder = sandbox.file("tarnwick programs") + "/";
    fs::create_directory(folder);
    // A copy of the real program is placed in the folder, so the walk only works if the runner
    // starts it from there.
    fs::copy_file(program("oidcrawl"), folder + "oidcrawl");
    ProcessToolRunner runner;
    // The last argument names a file that the runner leaves in the tools folder, as checked at the
    // end. The two walks use different names, so each can be seen to have made its own.
    const WalkResult received = runner.walk(folder, "public", "127.0.3.24", ".1.3.6.1.2.1.2.2.1.10", "data1.data");
    EXPECT_FALSE(received.gaveUp);
    EXPECT_EQ(received.error, "");
    EXPECT_EQ(received.lines, (std::vector<std::string>{"iso.3.6.1.2.1.2.2.1.10.1 = Counter32: 0",
                                                        "iso.3.6.1.2.1.2.2.1.10.3 = Counter32: 99",
                                                        "iso.3.6.1.2.1.2.2.1.10.5 = Counter32: 1234",
                                                        "iso.3.6.1.2.1.2.2.1.10.12 = Counter32: 8"}));
    const WalkResult sent = runner.walk(folder, "public", "127.0.3.24", ".1.3.6.1.2.1.2.2.1.16", "data2.data");
    ASSERT_FALSE(sent.lines.empty());
    // The second line is port 3, whose counter stands at the top of the 32-bit range. It must
    // print unsigned, not as -1.
    EXPECT_EQ(sent.lines[1], "iso.3.6.1.2.1.2.2.1.16.3 = Counter32: 4294967295");
    EXPECT_TRUE(fs::exists(folder + "data1.data"));
    EXPECT_TRUE(fs::exists(folder + "data2.data"));
}

// Any local user can read every process's argument list and its environment
// is no place for a secret either: the communities and the SNMPv3
// passphrases the runner hands to the tools (the service's walks, the
// service's and the console's sets) appear in neither, and the walk and the
// set still work.
TEST(ProcessToolRunner, SecretsNeverAppearInAStartedToolsArgumentsOrEnvironment)
{
    // Every community and passphrase in this test contains the word "Secret", so one search of the
    // record finds a leak of any of them. A secret added here has to contain it too. The reader
    // and the writer use different protocols, so two pairs of authentication and privacy are
    // tried.
    const testutils::SimUsmUser reader{"reader", SecurityLevel::authPriv, AuthProtocol::sha256, "r3ad-Secret-A",
                                       PrivProtocol::aes128, "r3ad-Secret-P"};
    const testutils::SimUsmUser writer{"writer", SecurityLevel::authPriv, AuthProtocol::sha1, "wr1te-Secret-A",
                                       PrivProtocol::aes256, "wr1te-Secret-P", true};
    SimSwitch agent("127.0.3.25", sampleSwitch(), "r3ad-Secret-C", "wr1te-Secret-C",
                    testutils::SimAgent{false, {reader, writer}});
    struct Case {
        const char* title;
        SnmpSecurity read;
        SnmpSecurity write;
    };
    const Case cases[] = {
        {"communities", SnmpSecurity("r3ad-Secret-C"), SnmpSecurity("wr1te-Secret-C")},
        {"SNMPv3 users", SnmpSecurity(reader.client()), SnmpSecurity(writer.client())},
    };
    // Both cases use the same switch, whose list of sets keeps growing: the first case waits for
    // one set, the second for two.
    std::size_t setsBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        testutils::Sandbox sandbox;
        const std::string folder = sandbox.file("tools") + "/";
        fs::create_directory(folder);
        // The two tools append to this one file, outside the tools folder. In /proc the arguments
        // and variables are separated by NUL bytes; the scripts turn these into newlines, so each
        // argument stands on a line of its own. $$ is the script's own process, which holds
        // exactly what the runner handed over.
        const std::string record = sandbox.file("argv.txt");
        // Each tool records its argument list and environment, then becomes
        // the real tool with the descriptors it inherited.
        for (const char* tool : {"oidcrawl", "oidpoke"})
            test::writeScript(folder + tool, "tr '\\0' '\\n' < /proc/$$/cmdline >> '" + record +
                                                 "'\ntr '\\0' '\\n' < /proc/$$/environ >> '" + record + "'\nexec '" +
                                                 program(tool) + "' \"$@\"\n");
        ProcessToolRunner runner;
        // The walk must give its usual lines through the script as well, which shows that the
        // secret reached the real tool by another way than its arguments.
        const WalkResult walked = runner.walk(folder, c.read, "127.0.3.25", ".1.3.6.1.2.1.2.2.1.10", "data1.data");
        EXPECT_EQ(walked.error, "");
        EXPECT_EQ(walked.lines, (std::vector<std::string>{"iso.3.6.1.2.1.2.2.1.10.1 = Counter32: 0",
                                                          "iso.3.6.1.2.1.2.2.1.10.3 = Counter32: 99",
                                                          "iso.3.6.1.2.1.2.2.1.10.5 = Counter32: 1234",
                                                          "iso.3.6.1.2.1.2.2.1.10.12 = Counter32: 8"}));
        runner.set(folder, c.write, "127.0.3.25", ".1.3.6.1.2.1.2.2.1.7.3", "integer", "2");
        // Waiting for the set also completes the record: the script writes its arguments and
        // environment before it becomes oidpoke, so both are in the file once the switch has the
        // set.
        const auto sets = setsOnceThere(agent, setsBefore + 1);
        ASSERT_EQ(sets.size(), setsBefore + 1);
        EXPECT_EQ(sets.back().oid, "1.3.6.1.2.1.2.2.1.7.3");
        EXPECT_EQ(sets.back().value, "2");
        setsBefore = sets.size();

        std::ifstream in(record);
        const std::string arguments((std::istreambuf_iterator<char>(in)), {});
        // These three checks prove that the walk, the set and an environment were really recorded.
        // On an empty record the search for "Secret" below would succeed without showing anything.
        EXPECT_NE(arguments.find("127.0.3.25\n.1.3.6.1.2.1.2.2.1.10\n"), std::string::npos) << arguments;
        EXPECT_NE(arguments.find("127.0.3.25\n.1.3.6.1.2.1.2.2.1.7.3\ninteger\n2\n"), std::string::npos) << arguments;
        EXPECT_NE(arguments.find("PATH="), std::string::npos) << arguments;
        EXPECT_EQ(arguments.find("Secret"), std::string::npos) << arguments;
    }
}

}  // namespace
}  // namespace tarnwick::snmp
