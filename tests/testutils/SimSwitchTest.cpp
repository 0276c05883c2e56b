// The simulated switch, checked from the outside with net-snmp's own
// command line tools (no snmp.conf, no MIBs, numeric OIDs, strings as hex).

#include "Sandbox.h"
#include "SimSwitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>

// Starts simulated switches on loopback addresses, queries them with net-snmp's tools run as child
// processes, and compares the printed text with states built here. A test builds a SimState,
// constructs a SimSwitch from it and calls the fixture's helpers, which lead through run() to
// runProgram() and come back as a ToolResult. What a set did is also read from the switch object,
// through state() and sets(). Nearly all tests use the same address, so a switch must be gone
// before the next test starts its own; two runs at once on one machine would meet there.
extern char** environ;

namespace tarnwick::testutils {
namespace {

// Addresses of their own, so that these tests do not meet other tests' switches.
const std::string kAddressA = "127.0.1.2";
// Used where two switches have to run side by side.
const std::string kAddressB = "127.0.1.3";
// Three octets only: the front end test passes them to the script and expects its switches at .2,
// .3 and .4.
const std::string kFrontEndNet = "127.0.2";

// The constants begin with a dot because the tools print numeric OIDs that way, so expected lines
// can be put together from them without any conversion.
const std::string kIfEntry = ".1.3.6.1.2.1.2.2.1";
// The instance under this column is the MAC address as six decimal numbers: 00:0A:1B:2C:3D:4E is
// served at .0.10.27.44.61.78.
const std::string kFdbAddress = ".1.3.6.1.2.1.17.4.3.1.1";
const std::string kFdbPort = ".1.3.6.1.2.1.17.4.3.1.2";
const std::string kBasePortIfIndex = ".1.3.6.1.2.1.17.1.4.1.2";
const std::string kVlanFdbPort = ".1.3.6.1.2.1.17.7.1.2.2.1.2";
const std::string kVlanFdbStatus = ".1.3.6.1.2.1.17.7.1.2.2.1.3";
const std::string kIfHcInOctets = ".1.3.6.1.2.1.31.1.1.1.6";
const std::string kIfHcOutOctets = ".1.3.6.1.2.1.31.1.1.1.10";

// Builds a fresh state at each call, so a test may change its copy and call again for the
// untouched original. Many expected values below are worked out from these rows, so a change here
// has to be followed there.
SimState baseState()
{
    SimState s;
    // ifIndex 10 follows 4, which tells numeric order from text order, and the gap leaves 5 free
    // as the missing interface. The octets of the first row are 2^32 + 5, which a 32-bit counter
    // shows as 5. The second row has no speed and the third has one too large for 32 bits. The
    // fourth description gives its length because it holds a zero byte, at which a plain literal
    // would end.
    s.interfaces = {
        {1, "Port 1", 100000000, 1, 1, (std::uint64_t{1} << 32) + 5, 77},
        {2, "", std::nullopt, 1, 1, 10, 20},
        {3, "two\nlines", std::uint64_t{10000000000}, 2, 2, 0, 0},
        {4, std::string("\xB0\xAA\x00\xFF", 4), 1000000, 1, 1, 1, 2},
        {10, "uplink", 1000000000, 1, 1, 0, 0},
    };
    // Pairs of bridge port and ifIndex. Ports 2 and 4 both belong to ifIndex 2, so shutting that
    // one interface has to drop the addresses of two ports.
    s.bridgePorts = {{1, 1}, {2, 2}, {3, 10}, {4, 2}};
    // Listed out of OID order on purpose of the walk test, which expects them sorted. The bytes 41
    // to 46 are the printable letters A to F and 0A is a line feed, two cases in which a tool or a
    // file format could treat the address as text.
    s.fdb = {
        {"41:42:43:44:45:46", 1},
        {"00:0A:1B:2C:3D:4E", 2},
        {"0A:01:02:03:04:05", 4},
        {"00:01:02:03:04:05", 3},
    };
    return s;
}

// The exit code stays -1 when the program could not be started or was ended by a signal, so a
// check for 0 cannot pass by accident.
struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// GoogleTest makes a new fixture for each test, and with it a new sandbox. A switch declared in a
// test body is destroyed before the fixture, so the sandbox outlives it.
class SimSwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first folder stays empty and is the tools' only configuration path, so a snmp.conf
        // on the host cannot change their output. The second takes the data net-snmp keeps between
        // runs, such as its SNMPv3 engine data.
        std::filesystem::create_directory(sandbox_.file("conf"));
        std::filesystem::create_directory(sandbox_.file("persist"));
    }

    // Runs one of net-snmp's tools with an empty configuration path; the
    // tool's own time-out (1 s, no retry) and coreutils timeout bound it.
    ToolResult run(const std::string& tool, std::vector<std::string> args)
    {
        // With no retry, a request that is dropped shows as "Timeout" after about a second, and
        // one call sends one request. The tests that count requests rely on that.
        std::vector<std::string> argv = {"/usr/bin/" + tool, "-m", "", "-On", "-Ox", "-t", "1", "-r", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv);
    }

    // Runs a program by its full path and waits for its end. No shell is involved, so blanks,
    // quotes and backticks in an argument arrive as they are. The args must not be empty, since
    // the failure message names the first. Each call overwrites the two output files of the one
    // before, which is why their contents are copied into the result.
    ToolResult runProgram(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {})
    {
        std::vector<std::string> argv = {"/usr/bin/timeout", "60"};
        argv.insert(argv.end(), args.begin(), args.end());
        // These pointers lead into the strings of argv, so argv must not change from here until
        // the program is started. The list ends with a null pointer, as exec requires.
        std::vector<char*> argp;
        for (auto& a : argv)
            argp.push_back(a.data());
        argp.push_back(nullptr);
        // The environment is built from nothing rather than copied, so the SNMP settings of
        // whoever runs the tests do not reach the tools.
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "SNMPCONFPATH=" + sandbox_.file("conf"),
                                        "SNMP_PERSISTENT_DIR=" + sandbox_.file("persist"), "MIBS="};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        // Output goes to files because nobody reads while the program runs: with a pipe, a program
        // that filled it would block while the parent sits in waitpid.
        std::string outFile = sandbox_.file("tool.out"), errFile = sandbox_.file("tool.err");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Truncating matters because the files are used again: a short answer written over a
        // longer one would keep the old one's tail.
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        int rc = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ToolResult result;
        // posix_spawn returns its error instead of setting errno. What it starts is timeout, so a
        // missing net-snmp tool does not end up here but shows as a non-zero exit code from
        // timeout.
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << args[0];
            return result;
        }
        int status = 0;
        // A signal may interrupt the wait. Without the retry, status would still be 0, which reads
        // as a program that ended well.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = slurp(outFile);
        result.err = slurp(errFile);
        return result;
    }

    // Version 2c reports a missing object as a value in the answer, so the tool prints a line for
    // it and still exits with 0.
    ToolResult get(const std::string& address, const std::string& oid, const std::string& community = "public")
    {
        return run("snmpget", {"-v2c", "-c", community, address, oid});
    }
    // The version can be chosen because version 1 marks the end of the view with an error, where
    // 2c sends a special value.
    ToolResult getNext(const std::string& address, const std::string& oid, const std::string& version = "2c")
    {
        return run("snmpgetnext", {"-v" + version, "-c", "public", address, oid});
    }
    // The type is snmpset's own letter, "i" for an integer and "s" for a string.
    ToolResult set(const std::string& address, const std::string& oid, const std::string& type,
                   const std::string& value, const std::string& community = "private")
    {
        return run("snmpset", {"-v2c", "-c", community, address, oid, type, value});
    }
    // Returns the OIDs in the order the switch gave them, without sorting, so that callers can
    // check the order too. A failed walk is reported as a test failure but still returns what was
    // printed.
    std::vector<std::string> walkOids(const std::string& address, const std::string& oid)
    {
        ToolResult r = run("snmpwalk", {"-v2c", "-c", "public", address, oid});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> oids;
        std::istringstream lines(r.out);
        std::string line;
        // Only lines that begin with an OID count, cut at the first blank. When a walk reaches the
        // end of the view, the tool prints the last OID once more with "No more variables";
        // without the second condition that object would be counted twice.
        while (std::getline(lines, line))
            if (line.rfind(".1.", 0) == 0 && line.find("No more variables") == std::string::npos)
                oids.push_back(line.substr(0, line.find(' ')));
        return oids;
    }

    // Reads the bytes as they are. A file that cannot be opened gives an empty string.
    static std::string slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    Sandbox sandbox_;
};

// Turns an OID into numbers, so that vectors compare in OID order: as text ".10" comes before
// ".2", as numbers 2 comes before 10. The empty part before the leading dot is skipped. A part
// that does not start with a digit makes stoul throw.
std::vector<unsigned long> components(const std::string& oid)
{
    std::vector<unsigned long> parts;
    std::istringstream in(oid);
    std::string part;
    while (std::getline(in, part, '.'))
        if (!part.empty())
            parts.push_back(std::stoul(part));
    return parts;
}

TEST_F(SimSwitchTest, ServesEachObjectWithItsTypeAndBytes)
{
    SimSwitch sw(kAddressA, baseState());
    struct Case {
        const char* title;
        std::string oid;
        std::string expected;  // the value part of snmpget's line
    };
    // Speed 10000000000 is above 2^32 - 1 and is expected as the largest Gauge32, 4294967295, not
    // wrapped round. The octet counter 4294967301 does wrap, to 5, in its 32-bit column and is
    // whole in the 64-bit one. The blank after the last hex byte is part of net-snmp's format.
    const Case cases[] = {
        {"descr", kIfEntry + ".2.1", "Hex-STRING: 50 6F 72 74 20 31 "},
        {"empty descr", kIfEntry + ".2.2", "\"\""},
        {"descr holding a line break", kIfEntry + ".2.3", "Hex-STRING: 74 77 6F 0A 6C 69 6E 65 73 "},
        {"descr of bytes that are no UTF-8", kIfEntry + ".2.4", "Hex-STRING: B0 AA 00 FF "},
        {"speed", kIfEntry + ".5.1", "Gauge32: 100000000"},
        {"missing speed", kIfEntry + ".5.2", "No Such Instance currently exists at this OID"},
        {"speed beyond Gauge32", kIfEntry + ".5.3", "Gauge32: 4294967295"},
        {"admin status", kIfEntry + ".7.3", "INTEGER: 2"},
        {"oper status", kIfEntry + ".8.1", "INTEGER: 1"},
        {"in octets modulo 2^32", kIfEntry + ".10.1", "Counter32: 5"},
        {"out octets", kIfEntry + ".16.1", "Counter32: 77"},
        {"64-bit in octets, whole", kIfHcInOctets + ".1", "Counter64: 4294967301"},
        {"64-bit out octets", kIfHcOutOctets + ".4", "Counter64: 2"},
        {"missing interface", kIfEntry + ".2.5", "No Such Instance currently exists at this OID"},
        {"bridge port", kBasePortIfIndex + ".3", "INTEGER: 10"},
        {"printable MAC", kFdbAddress + ".65.66.67.68.69.70", "Hex-STRING: 41 42 43 44 45 46 "},
        {"MAC with a line feed byte", kFdbAddress + ".0.10.27.44.61.78", "Hex-STRING: 00 0A 1B 2C 3D 4E "},
        {"forwarding port", kFdbPort + ".10.1.2.3.4.5", "INTEGER: 4"},
        {"object outside the switch", ".1.3.6.1.2.1.1.1.0", "No Such Object available on this agent at this OID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ToolResult r = get(kAddressA, c.oid);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The whole line is compared, so a wrong type name or an extra line fails as well as a
        // wrong value.
        EXPECT_EQ(r.out, c.oid + " = " + c.expected + "\n");
    }
}

TEST_F(SimSwitchTest, WalkVisitsEveryObjectInOidOrder)
{
    SimSwitch sw(kAddressA, baseState());
    // snmpwalk itself fails on an OID that does not increase.
    std::vector<std::string> oids = walkOids(kAddressA, ".1");
    // 5 interfaces x 6 columns less one speed, 4 bridge ports, 4 entries x 2
    // columns, 5 interfaces x 2 64-bit counters.
    ASSERT_EQ(oids.size(), 29u + 4u + 8u + 10u);
    // The comparison is strict, so an OID that is visited twice fails too.
    for (std::size_t i = 1; i < oids.size(); ++i)
        EXPECT_LT(components(oids[i - 1]), components(oids[i])) << oids[i];

    // The dot added to the prefix keeps out columns whose number merely begins with the same
    // digits.
    std::vector<std::string> addresses;
    std::copy_if(oids.begin(), oids.end(), std::back_inserter(addresses),
                 [](const std::string& o) { return o.rfind(kFdbAddress + ".", 0) == 0; });
    EXPECT_EQ(addresses, (std::vector<std::string>{kFdbAddress + ".0.1.2.3.4.5", kFdbAddress + ".0.10.27.44.61.78",
                                                   kFdbAddress + ".10.1.2.3.4.5",
                                                   kFdbAddress + ".65.66.67.68.69.70"}));
    std::vector<std::string> descrs;
    std::copy_if(oids.begin(), oids.end(), std::back_inserter(descrs),
                 [](const std::string& o) { return o.rfind(kIfEntry + ".2.", 0) == 0; });
    // Instance 10 has to come last; an agent sorting its instances as text would put it right
    // after 1.
    EXPECT_EQ(descrs, (std::vector<std::string>{kIfEntry + ".2.1", kIfEntry + ".2.2", kIfEntry + ".2.3",
                                                kIfEntry + ".2.4", kIfEntry + ".2.10"}));
}

TEST_F(SimSwitchTest, NextAfterIfTableStaysInTheSwitchsObjects)
{
    SimSwitch sw(kAddressA, baseState());
    // This is the last interface of the last column served in the table, so the next object lies
    // in another table.
    ToolResult r = getNext(kAddressA, kIfEntry + ".16.10");
    EXPECT_EQ(r.out, kBasePortIfIndex + ".1 = INTEGER: 1\n");

    // The highest MAC address in the last column of the table. The base state has no per-VLAN
    // entries, so the answer jumps over that table to the 64-bit counters.
    r = getNext(kAddressA, kFdbPort + ".65.66.67.68.69.70");
    EXPECT_EQ(r.out, kIfHcInOctets + ".1 = Counter64: 4294967301\n");
    r = getNext(kAddressA, kIfHcOutOctets + ".10");
    EXPECT_NE(r.out.find("No more variables left in this MIB View"), std::string::npos) << r.out;

    // Version 1, which has no Counter64: the end of the view is noSuchName.
    r = getNext(kAddressA, kFdbPort + ".65.66.67.68.69.70", "1");
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("noSuchName"), std::string::npos) << r.err;

    // A start before everything the switch serves leads to its first object.
    r = getNext(kAddressA, ".1.3.6.1.2.1.1");
    EXPECT_EQ(r.out, kIfEntry + ".2.1 = Hex-STRING: 50 6F 72 74 20 31 \n");
}

// The per-VLAN forwarding table (instance VLAN.MAC, with a status where the
// entry has one), and a switch without 64-bit counters.
TEST_F(SimSwitchTest, ServesTheVlanTableAndMayLeaveOutThe64BitCounters)
{
    SimState state = baseState();
    // With the plain table empty, the object after the last bridge port is the first row of the
    // VLAN table, which is checked below.
    state.fdb.clear();
    state.hcCounters = false;
    // Each row gives VLAN, MAC, bridge port and, where there is one, a status. The last row also
    // gives an instance text, which is served as it stands in place of VLAN and MAC, here
    // 10.400.1.2. Two rows have no status, so four port rows but only two status rows are
    // expected. A bridge port of 0 is served like any other.
    state.vlanFdb = {{20, "00:0A:1B:2C:3D:4E", 2, 3}, {10, "00:0A:1B:2C:3D:4E", 4}, {1, "41:42:43:44:45:46", 0, 4},
                     {10, "0A:01:02:03:04:05", 3, std::nullopt, "10.400.1.2"}};
    SimSwitch sw(kAddressA, state);
    EXPECT_EQ(walkOids(kAddressA, ".1.3.6.1.2.1.17.7"),
              (std::vector<std::string>{kVlanFdbPort + ".1.65.66.67.68.69.70", kVlanFdbPort + ".10.0.10.27.44.61.78",
                                        kVlanFdbPort + ".10.400.1.2", kVlanFdbPort + ".20.0.10.27.44.61.78",
                                        kVlanFdbStatus + ".1.65.66.67.68.69.70",
                                        kVlanFdbStatus + ".20.0.10.27.44.61.78"}));
    EXPECT_EQ(get(kAddressA, kVlanFdbPort + ".10.0.10.27.44.61.78").out,
              kVlanFdbPort + ".10.0.10.27.44.61.78 = INTEGER: 4\n");
    EXPECT_EQ(get(kAddressA, kVlanFdbStatus + ".1.65.66.67.68.69.70").out,
              kVlanFdbStatus + ".1.65.66.67.68.69.70 = INTEGER: 4\n");
    EXPECT_EQ(getNext(kAddressA, kBasePortIfIndex + ".4").out, kVlanFdbPort + ".1.65.66.67.68.69.70 = INTEGER: 0\n")
        << "the plain table is empty";
    ToolResult r = getNext(kAddressA, kVlanFdbStatus + ".20.0.10.27.44.61.78");
    EXPECT_NE(r.out.find("No more variables left in this MIB View"), std::string::npos) << r.out;
    EXPECT_EQ(simStateToJson(sw.state()), simStateToJson(state));

    // Shutting interface 2 (bridge ports 2 and 4) forgets its addresses in every VLAN.
    ASSERT_EQ(set(kAddressA, kIfEntry + ".7.2", "i", "2").exitCode, 0);
    // The rows with ports 2 and 4 are gone. Those with ports 0 and 3 stay, the one with the odd
    // instance among them.
    EXPECT_EQ(walkOids(kAddressA, kVlanFdbPort),
              (std::vector<std::string>{kVlanFdbPort + ".1.65.66.67.68.69.70", kVlanFdbPort + ".10.400.1.2"}));
}

TEST_F(SimSwitchTest, MayLeaveOutThe64BitCountersOfSomeInterfaces)
{
    SimState state = baseState();
    // Positions 0 and 3 in the list are ifIndex 1 and 4, so 2, 3 and 10 remain in the 64-bit
    // columns.
    state.interfaces[0].hcCounters = false;
    state.interfaces[3].hcCounters = false;
    SimSwitch sw(kAddressA, state);
    for (const std::string& column : {kIfHcInOctets, kIfHcOutOctets})
        EXPECT_EQ(walkOids(kAddressA, column),
                  (std::vector<std::string>{column + ".2", column + ".3", column + ".10"}));
    EXPECT_EQ(walkOids(kAddressA, kIfEntry + ".10"),
              (std::vector<std::string>{kIfEntry + ".10.1", kIfEntry + ".10.2", kIfEntry + ".10.3",
                                        kIfEntry + ".10.4", kIfEntry + ".10.10"}))
        << "the 32-bit counters of every interface";
    EXPECT_EQ(simStateToJson(sw.state()), simStateToJson(state));
}

TEST_F(SimSwitchTest, AdminDownTakesThePortDownForgetsItsAddressesAndIsRecorded)
{
    SimSwitch sw(kAddressA, baseState());
    ToolResult r = set(kAddressA, kIfEntry + ".7.2", "i", "2");
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // The switch records the OID without its leading dot and the type as a word, not as snmpset's
    // letter.
    std::vector<SimSet> sets = sw.sets();
    // An ASSERT, because the lines after it index into the list.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].oid, "1.3.6.1.2.1.2.2.1.7.2");
    EXPECT_EQ(sets[0].type, "integer");
    EXPECT_EQ(sets[0].value, "2");

    // The port and its operational state go down; bridge ports 2 and 4 belong
    // to ifIndex 2, so their addresses go; everything else (odd descr bytes
    // included) stays as it was.
    SimState expected = baseState();
    expected.interfaces[1].admin = 2;
    expected.interfaces[1].oper = 2;
    // The addresses of bridge ports 1 and 3 remain, in the order in which the state listed them.
    expected.fdb = {{"41:42:43:44:45:46", 1}, {"00:01:02:03:04:05", 3}};
    SimState after = sw.state();
    EXPECT_EQ(simStateToJson(after), simStateToJson(expected));

    EXPECT_EQ(get(kAddressA, kIfEntry + ".8.2").out, kIfEntry + ".8.2 = INTEGER: 2\n");
    EXPECT_EQ(walkOids(kAddressA, kFdbPort),
              (std::vector<std::string>{kFdbPort + ".0.1.2.3.4.5", kFdbPort + ".65.66.67.68.69.70"}));

    // Setting the port up again brings its operational state back to 1, and the second set is
    // added to the record after the first.
    r = set(kAddressA, kIfEntry + ".7.2", "i", "1");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(get(kAddressA, kIfEntry + ".8.2").out, kIfEntry + ".8.2 = INTEGER: 1\n");
    after = sw.state();
    EXPECT_EQ(after.interfaces[1].admin, 1);
    EXPECT_EQ(after.interfaces[1].oper, 1);
    ASSERT_EQ(sw.sets().size(), 2u);
    EXPECT_EQ(sw.sets()[1].value, "1");
}

TEST_F(SimSwitchTest, RefusedSetsChangeNothing)
{
    const SimState initial = baseState();
    SimSwitch sw(kAddressA, initial);
    struct Case {
        const char* title;
        std::string community;
        std::string oid;
        std::string type;
        std::string value;
        std::string error;
    };
    // The reason for a refusal matters as much as the refusal. A known community without write
    // access is told noAccess, while an unknown one gets no answer, which the tool reports as a
    // time-out. The string "2" fails for its type and the integer 3 for its value.
    const Case cases[] = {
        {"read community", "public", kIfEntry + ".7.1", "i", "2", "noAccess"},
        {"unknown community", "nobody", kIfEntry + ".7.1", "i", "2", "Timeout"},
        {"value out of range", "private", kIfEntry + ".7.1", "i", "3", "wrongValue"},
        {"value zero", "private", kIfEntry + ".7.1", "i", "0", "wrongValue"},
        {"not an integer", "private", kIfEntry + ".7.1", "s", "2", "wrongType"},
        {"oper status", "private", kIfEntry + ".8.1", "i", "2", "notWritable"},
        {"missing interface", "private", kIfEntry + ".7.5", "i", "2", "notWritable"},
        {"forwarding port", "private", kFdbPort + ".65.66.67.68.69.70", "i", "2", "notWritable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ToolResult r = set(kAddressA, c.oid, c.type, c.value, c.community);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    // Only sets that were carried out are recorded, so after eight refusals the list is still
    // empty.
    EXPECT_TRUE(sw.sets().empty());
    EXPECT_EQ(simStateToJson(sw.state()), simStateToJson(initial));
}

// Communities are compared with case: "Public" is not "public", and the switch stays silent
// instead of sending an error.
TEST_F(SimSwitchTest, WrongCommunityGetsNoAnswer)
{
    SimSwitch sw(kAddressA, baseState());
    ToolResult r = get(kAddressA, kIfEntry + ".7.1", "Public");
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("Timeout"), std::string::npos) << r.err;
}

// The SNMPv3 users of the tests: one of each level, a write user among them.
std::vector<SimUsmUser> v3Users()
{
    using snmp::AuthProtocol;
    using snmp::PrivProtocol;
    using snmp::SecurityLevel;
    // Tests pick users by position: 0 reads, 1 may also write, 2 authenticates without encryption
    // and 3 does neither. New users belong at the end. The first user's passphrases hold blanks
    // and both kinds of quotes, which must survive on the way into the agent. They also keep to
    // the eight characters that net-snmp asks for at least.
    return {
        {"reader", SecurityLevel::authPriv, AuthProtocol::sha256, "auth pass 'one'", PrivProtocol::aes128, "priv\"pass1"},
        {"writer", SecurityLevel::authPriv, AuthProtocol::sha512, "authpass2", PrivProtocol::aes256, "privpass2", true},
        {"checker", SecurityLevel::authNoPriv, AuthProtocol::sha1, "authpass3"},
        {"anyone", SecurityLevel::noAuthNoPriv},
    };
}

// net-snmp's own tool options for a user (passphrases on the command line is
// what the fixture's check may do; the programs under test never do).
std::vector<std::string> v3Options(const snmp::UsmUser& u)
{
    // The options build on each other: noAuthNoPriv needs only name and level, authNoPriv adds the
    // authentication pair, and authPriv adds the encryption pair to that.
    std::vector<std::string> options = {"-v3", "-u", u.name, "-l", std::string(snmp::levelName(u.level))};
    if (u.level != snmp::SecurityLevel::noAuthNoPriv)
        options.insert(options.end(), {"-a", std::string(snmp::authName(u.auth)), "-A", u.authPassphrase});
    if (u.level == snmp::SecurityLevel::authPriv)
        options.insert(options.end(), {"-x", std::string(snmp::privName(u.priv)), "-X", u.privPassphrase});
    return options;
}

TEST_F(SimSwitchTest, UsmUsersReadAndWriteAtTheirLevelsAndCommunitiesMayBeOff)
{
    // The first false turns the communities off, so the plain version 2c get further down has to
    // time out.
    SimSwitch sw(kAddressA, baseState(), "public", "private", SimAgent{false, v3Users(), true});
    // The user's options go before the rest, because the address and the OIDs have to follow the
    // options on the command line.
    auto v3 = [&](const std::string& tool, const snmp::UsmUser& user, std::vector<std::string> rest) {
        std::vector<std::string> args = v3Options(user);
        args.insert(args.end(), rest.begin(), rest.end());
        return run(tool, args);
    };
    for (const SimUsmUser& user : v3Users()) {
        SCOPED_TRACE(user.name);
        ToolResult r = v3("snmpget", user.client(), {kAddressA, kIfEntry + ".8.1"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, kIfEntry + ".8.1 = INTEGER: 1\n");
    }
    // Only the write user sets; a reader is refused; the communities are off.
    ToolResult r = v3("snmpset", v3Users()[0].client(), {kAddressA, kIfEntry + ".7.2", "i", "2"});
    EXPECT_NE(r.err.find("noAccess"), std::string::npos) << r.err;
    EXPECT_TRUE(sw.sets().empty());
    r = v3("snmpset", v3Users()[1].client(), {kAddressA, kIfEntry + ".7.2", "i", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(sw.sets().size(), 1u);
    EXPECT_EQ(sw.state().interfaces[1].admin, 2);
    EXPECT_NE(get(kAddressA, kIfEntry + ".8.1").err.find("Timeout"), std::string::npos);

    // A wrong passphrase, an unknown user and a level above the user's are refused.
    snmp::UsmUser wrongAuth = v3Users()[0].client();
    wrongAuth.authPassphrase = "not the one";
    // Made from the user without authentication, so that the name is the only thing that can be
    // refused.
    snmp::UsmUser unknown = v3Users()[3].client();
    unknown.name = "stranger";
    // The name and the authentication passphrase stay correct; only the level asks for more than
    // the user was set up with.
    snmp::UsmUser tooHigh = v3Users()[2].client();
    tooHigh.level = snmp::SecurityLevel::authPriv;
    tooHigh.privPassphrase = "privpass3";
    const std::pair<snmp::UsmUser, std::string> refused[] = {
        {wrongAuth, "Authentication failure"}, {unknown, "Unknown user name"}, {tooHigh, "Unsupported security level"}};
    for (const auto& [user, error] : refused) {
        r = v3("snmpget", user, {kAddressA, kIfEntry + ".8.1"});
        EXPECT_NE(r.err.find(error), std::string::npos) << user.name << ": " << r.err;
    }
}

TEST_F(SimSwitchTest, AgentAtItsBootLimitKeepsAuthenticatedRequestsOutOfItsTimeWindow)
{
    // The last true puts the agent at its boot limit. The users are the same as in the test
    // before, and the communities are off again.
    SimAgent agent{false, v3Users(), false, true};
    SimSwitch sw(kAddressA, baseState(), "public", "private", agent);
    // The library resynchronises once from the agent's report, and is refused again.
    auto authenticated = v3Options(v3Users()[2].client());
    authenticated.insert(authenticated.end(), {kAddressA, kIfEntry + ".8.1"});
    ToolResult r = run("snmpget", authenticated);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    // Without authentication there is no time window.
    auto plain = v3Options(v3Users()[3].client());
    plain.insert(plain.end(), {kAddressA, kIfEntry + ".8.1"});
    r = run("snmpget", plain);
    EXPECT_EQ(r.out, kIfEntry + ".8.1 = INTEGER: 1\n") << r.err;
}

TEST_F(SimSwitchTest, CommunitiesWithBlanksQuotesAndShellCharacters)
{
    // The blank, the quotes and the shell characters reach the tool untouched, since runProgram()
    // uses no shell. What is tested is how the switch carries them into its own agent.
    const std::string read = "re ad\"'\\$(touch x);#";
    const std::string write = "wr\\ite \" #;`id`";
    SimSwitch sw(kAddressA, baseState(), read, write);
    EXPECT_EQ(get(kAddressA, kIfEntry + ".7.1", read).out, kIfEntry + ".7.1 = INTEGER: 1\n");
    // The part before the blank must not be enough: an agent that cut the community there would
    // answer this.
    EXPECT_EQ(get(kAddressA, kIfEntry + ".7.1", "re").out, "");
    ToolResult r = set(kAddressA, kIfEntry + ".7.1", "i", "2", write);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sw.sets().size(), 1u);
    r = set(kAddressA, kIfEntry + ".7.1", "i", "1", read);
    EXPECT_NE(r.err.find("noAccess"), std::string::npos) << r.err;
}

TEST_F(SimSwitchTest, NewStateIsServedAtTheNextRequest)
{
    SimSwitch sw(kAddressA, baseState());
    // Shows the old value first, so that the 123456 further down can only come from the new state.
    ASSERT_EQ(get(kAddressA, kIfEntry + ".10.10").out, kIfEntry + ".10.10 = Counter32: 0\n");

    SimState next = baseState();
    next.interfaces.erase(next.interfaces.begin() + 1);  // ifIndex 2 goes away
    // After the erase the last element is still ifIndex 10, the one read before.
    next.interfaces.back().inOctets = 123456;
    next.interfaces.back().speed = std::nullopt;
    sw.setState(next);

    EXPECT_EQ(get(kAddressA, kIfEntry + ".10.10").out, kIfEntry + ".10.10 = Counter32: 123456\n");
    EXPECT_EQ(get(kAddressA, kIfEntry + ".5.10").out,
              kIfEntry + ".5.10 = No Such Instance currently exists at this OID\n");
    // With ifIndex 2 gone, the successor of instance 1 is 3.
    EXPECT_EQ(getNext(kAddressA, kIfEntry + ".2.1").out, kIfEntry + ".2.3 = Hex-STRING: 74 77 6F 0A 6C 69 6E 65 73 \n");
    EXPECT_EQ(simStateToJson(sw.state()), simStateToJson(next));
}

TEST_F(SimSwitchTest, SetAppliesToTheStateLastWritten)
{
    SimSwitch sw(kAddressA, baseState());
    // This set changes the first state only; setState() below replaces that state as a whole and
    // undoes it.
    ASSERT_EQ(set(kAddressA, kIfEntry + ".7.1", "i", "2").exitCode, 0);

    SimState next = baseState();
    next.interfaces[4].descr = "renamed";
    // A second address on bridge port 3, which belongs to ifIndex 10. Shutting that interface must
    // forget this new entry along with the one from the base state.
    next.fdb.push_back({"02:00:00:00:00:01", 3});
    sw.setState(next);
    ASSERT_EQ(set(kAddressA, kIfEntry + ".7.10", "i", "2").exitCode, 0);

    // The earlier set was overwritten by the new state; the later one applies to it.
    SimState expected = next;
    expected.interfaces[4].admin = 2;
    expected.interfaces[4].oper = 2;
    // Two of the five entries are on bridge port 3, so three are left.
    expected.fdb.erase(std::remove_if(expected.fdb.begin(), expected.fdb.end(),
                                      [](const SimFdbEntry& e) { return e.bridgePort == 3; }),
                       expected.fdb.end());
    EXPECT_EQ(simStateToJson(sw.state()), simStateToJson(expected));
    // The record of sets is kept across setState(), so it still holds the set whose effect was
    // overwritten.
    EXPECT_EQ(sw.sets().size(), 2u);
}

TEST_F(SimSwitchTest, RefusesWhatItCannotServe)
{
    // Both an address outside the loopback network and a host name are refused, as bad arguments.
    EXPECT_THROW(SimSwitch("192.0.2.1", baseState()), std::invalid_argument);
    EXPECT_THROW(SimSwitch("localhost", baseState()), std::invalid_argument);
    SimState badMac = baseState();
    // Five bytes instead of six.
    badMac.fdb.push_back({"00:1A:2B:3C:4D", 1});
    EXPECT_THROW(SimSwitch(kAddressA, badMac), std::invalid_argument);
}

TEST_F(SimSwitchTest, StateSurvivesTheStateFileUnchanged)
{
    SimSwitch sw(kAddressA, baseState());
    SimState read = sw.state();
    ASSERT_EQ(read.interfaces.size(), 5u);
    // The length is given because the zero byte would otherwise end the expected string after two
    // bytes.
    EXPECT_EQ(read.interfaces[3].descr, std::string("\xB0\xAA\x00\xFF", 4));
    EXPECT_EQ(read.interfaces[2].descr, "two\nlines");
    // A number beyond 32 bits has to come back exactly.
    EXPECT_EQ(read.interfaces[0].inOctets, (std::uint64_t{1} << 32) + 5);
    EXPECT_FALSE(read.interfaces[1].speed.has_value());
    EXPECT_EQ(simStateToJson(read), simStateToJson(baseState()));
}

TEST_F(SimSwitchTest, TwoSwitchesServeTheirOwnStates)
{
    SimState other = baseState();
    other.interfaces[0].descr = "other";
    SimSwitch a(kAddressA, baseState());
    SimSwitch b(kAddressB, other);
    EXPECT_EQ(get(kAddressA, kIfEntry + ".2.1").out, kIfEntry + ".2.1 = Hex-STRING: 50 6F 72 74 20 31 \n");
    EXPECT_EQ(get(kAddressB, kIfEntry + ".2.1").out, kIfEntry + ".2.1 = Hex-STRING: 6F 74 68 65 72 \n");

    // Only the second switch is set. The first must neither record it nor change, which would
    // happen if the two shared a folder.
    ASSERT_EQ(set(kAddressB, kIfEntry + ".7.1", "i", "2").exitCode, 0);
    EXPECT_EQ(b.sets().size(), 1u);
    EXPECT_TRUE(a.sets().empty());
    EXPECT_EQ(get(kAddressA, kIfEntry + ".7.1").out, kIfEntry + ".7.1 = INTEGER: 1\n");
    EXPECT_NE(a.folder(), b.folder());
}

TEST_F(SimSwitchTest, DestructorStopsTheAgentAndFreesTheAddress)
{
    // Both are declared outside the inner block because they are checked after the switch in it
    // has been destroyed.
    pid_t pid = 0;
    std::string folder;
    {
        SimSwitch sw(kAddressA, baseState());
        pid = sw.agentPid();
        folder = sw.folder();
        ASSERT_GT(pid, 0);
        // Signal 0 sends nothing and only asks whether the process exists.
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    // ESRCH means there is no such process at all. One that had ended but was not yet waited for
    // would still be found.
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(std::filesystem::exists(folder));

    // Starting on the same address shows that it was released before the destructor returned.
    SimSwitch again(kAddressA, baseState());
    EXPECT_EQ(get(kAddressA, kIfEntry + ".7.1").out, kIfEntry + ".7.1 = INTEGER: 1\n");
}

TEST_F(SimSwitchTest, BusyAddressIsRefused)
{
    SimSwitch first(kAddressA, baseState());
    try {
        SimSwitch second(kAddressA, baseState());
        // Reached only if the constructor did not throw. FAIL() ends the test here.
        FAIL() << "a second agent on a busy address started";
    } catch (const std::runtime_error& e) {
        // The message has to name the address as well as the cause, so that a user with several
        // switches knows which one is meant.
        EXPECT_NE(std::string(e.what()).find(kAddressA), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
    // The failed start must not have harmed the switch that was there first.
    EXPECT_EQ(get(kAddressA, kIfEntry + ".7.1").out, kIfEntry + ".7.1 = INTEGER: 1\n");
}

// Reads the number after "Counter32: ", which is 11 characters long. Without that text it returns
// the largest 64-bit value, which passes a lower bound, so a caller needs an upper bound as well
// to notice a missing answer.
std::uint64_t counterIn(const std::string& line)
{
    auto at = line.find("Counter32: ");
    return at == std::string::npos ? ~std::uint64_t{0} : std::stoull(line.substr(at + 11));
}

TEST_F(SimSwitchTest, FrontEndStartsAndStopsItsSwitches)
{
    const std::string script = sourceFolder() + "/tools/simswitch/simswitch";
    const std::string dir = sandbox_.file("demo switches");  // a blank in the folder's name
    const std::vector<std::string> env = {"SIMSWITCH_NET=" + kFrontEndNet, "SIMSWITCH_LIFETIME=1h"};
    // Stops the switches however the test ends. A failed ASSERT returns at once, and the started
    // agents would otherwise go on running and keep their addresses. After a normal end this is a
    // second stop, whose result is not looked at.
    struct StopAtEnd {
        std::function<void()> stop;
        ~StopAtEnd() { stop(); }
    } stopAtEnd{[&] { runProgram({script, "stop", dir}, env); }};

    // A state of our own for the first switch: counters that grew for ten
    // seconds, at 1000 octets a second on the port that is up.
    std::filesystem::create_directories(dir + "/sw1");
    double since = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 10;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the script reads it.
    std::ofstream(dir + "/sw1/state.json")
        << "{\"interfaces\": [{\"index\": 1, \"descr\": \"up\", \"inOctets\": 5000, \"inRate\": 1000},"
           " {\"index\": 2, \"descr\": \"down\", \"oper\": 2, \"inOctets\": 7, \"inRate\": 1000}],"
           " \"bridgePorts\": [], \"fdb\": [], \"since\": "
        << std::to_string(since) << "}";

    // The third speaks SNMPv3 only, with the user its usm.json lists.
    std::filesystem::create_directories(dir + "/sw3");
    std::ofstream(dir + "/sw3/usm.json") << "[{\"name\": \"ops\", \"level\": \"authPriv\", \"auth\": \"SHA-256\", "
                                            "\"authPassphrase\": \"demo-auth-1\", \"priv\": \"AES\", "
                                            "\"privPassphrase\": \"demo-priv-1\", \"write\": true}]";

    // Three switches are asked for. Folders sw1 and sw3 hold files written above, while sw2 does
    // not exist yet.
    ToolResult r = runProgram({script, "start", dir, "3"}, env);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string first = kFrontEndNet + ".2", second = kFrontEndNet + ".3", third = kFrontEndNet + ".4";

    r = run("snmpgetnext", {"-v3", "-u", "ops", "-l", "authPriv", "-a", "SHA-256", "-A", "demo-auth-1", "-x", "AES",
                            "-X", "demo-priv-1", third, kIfEntry + ".2"});
    EXPECT_EQ(r.out.rfind(kIfEntry + ".2.", 0), 0u) << r.out << r.err;
    // The same switch gives no answer to a community.
    EXPECT_EQ(getNext(third, kIfEntry + ".2").out, "");

    std::uint64_t grown = counterIn(get(first, kIfEntry + ".10.1").out);
    // 5000 octets plus ten seconds at 1000 a second make 15000 at the least. The upper bound of
    // 75000 allows another 60 seconds for starting the switches and asking.
    EXPECT_GE(grown, 15000u);
    EXPECT_LT(grown, 5000u + 1000u * 70u);
    // This port has the same rate but is down, so its counter stays at 7.
    EXPECT_EQ(get(first, kIfEntry + ".10.2").out, kIfEntry + ".10.2 = Counter32: 7\n");

    // The second switch got a demo state.
    std::size_t ports = walkOids(second, kIfEntry + ".2").size();
    EXPECT_GE(ports, 8u);
    EXPECT_LE(ports, 48u);
    EXPECT_FALSE(walkOids(second, kFdbAddress).empty());

    // The process ids are collected while the agents run, so that after the stop the test can
    // still ask for these very processes.
    std::vector<pid_t> pids;
    for (const char* sw : {"/sw1/snmpd.pid", "/sw2/snmpd.pid", "/sw3/snmpd.pid"}) {
        std::ifstream in(dir + sw);
        long pid = 0;
        ASSERT_TRUE(in >> pid) << sw;
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << sw;
        pids.push_back(static_cast<pid_t>(pid));
    }

    r = runProgram({script, "stop", dir}, env);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (pid_t pid : pids) {
        errno = 0;
        EXPECT_EQ(::kill(pid, 0), -1) << pid;
        EXPECT_EQ(errno, ESRCH) << pid;
    }
    EXPECT_EQ(get(second, kIfEntry + ".2.1").out, "");
}

TEST_F(SimSwitchTest, AnswerDelayHoldsEachRequestOnceHoweverManyObjectsItAsksFor)
{
    // Only interfaces, 48 of them, so that one request can ask for 48 objects of one column.
    SimState state;
    for (int i = 1; i <= 48; ++i)
        state.interfaces.push_back({i, "ge" + std::to_string(i), 1000000000, 1, 1, 0, 0});
    state.answerDelayMs = 300;
    SimSwitch sw(kAddressA, state);
    EXPECT_EQ(sw.state().answerDelayMs, 300);
    // Only the difference is checked below, so requests counted before this point do not matter.
    const int before = sw.requestsSeen();

    // One GetBulk for 48 descriptions: one delay, not one per object (48
    // delays would pass the tool's own 1 s time-out and give nothing).
    const auto start = std::chrono::steady_clock::now();
    // No single-step objects and 48 repetitions, so the whole column comes back in one answer.
    ToolResult r = run("snmpbulkget", {"-v2c", "-c", "public", "-Cn0", "-Cr48", kAddressA, kIfEntry + ".2"});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each description is short enough to print on a single line, so line ends count objects.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 48) << r.out;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_EQ(sw.requestsSeen() - before, 1);

    // The delay follows the state: held no more once it is 0 (a 1 s delay
    // would leave the tool without an answer).
    state.answerDelayMs = 1500;
    sw.setState(state);
    EXPECT_EQ(get(kAddressA, kIfEntry + ".2.1").out, "");
    state.answerDelayMs = 0;
    sw.setState(state);
    EXPECT_EQ(get(kAddressA, kIfEntry + ".2.1").out, kIfEntry + ".2.1 = Hex-STRING: 67 65 31 \n");
}

TEST_F(SimSwitchTest, FarmServesManySwitchesAtConsecutiveAddresses)
{
    const std::string first = "127.6.0.250";  // the addresses run on into 127.6.1.x
    const int count = 12;
    std::vector<pid_t> processes;
    std::vector<std::string> addresses;
    {
        SimSwitchFarm farm(first, count, baseState());
        ASSERT_EQ(farm.size(), count);
        EXPECT_EQ(farm.address(0), first);
        // The twelfth address is 250 + 11 = 261, which carries into the third octet: 261 - 256 =
        // 5.
        EXPECT_EQ(farm.address(count - 1), "127.6.1.5");
        SimState other = baseState();
        other.interfaces[0].descr = "other";
        // Changes one switch of the farm. The loop then expects the new description at position 3
        // and the base one everywhere else.
        farm.setState(3, other);
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(farm.address(i));
            // Copied because the addresses are needed after the farm is gone.
            addresses.push_back(farm.address(i));
            EXPECT_EQ(get(farm.address(i), kIfEntry + ".2.1").out,
                      kIfEntry + (i == 3 ? ".2.1 = Hex-STRING: 6F 74 68 65 72 \n" : ".2.1 = Hex-STRING: 50 6F 72 74 20 31 \n"));
        }
        // A set reaches the one switch's state.
        ASSERT_EQ(set(farm.address(5), kIfEntry + ".7.1", "i", "2").exitCode, 0);
        EXPECT_EQ(get(farm.address(5), kIfEntry + ".7.1").out, kIfEntry + ".7.1 = INTEGER: 2\n");
        // The neighbour is unchanged, although all switches started from the same state.
        EXPECT_EQ(get(farm.address(6), kIfEntry + ".7.1").out, kIfEntry + ".7.1 = INTEGER: 1\n");
        EXPECT_EQ(walkOids(farm.address(7), kFdbPort).size(), 4u);

        // Requests are counted at each switch's front.
        auto seen = farm.requestsSeen();
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(count));
        // The read in the loop above has already been counted, so only the growth is compared.
        const int before = seen.at(farm.address(8));
        get(farm.address(8), kIfEntry + ".2.1");
        get(farm.address(8), kIfEntry + ".2.2");
        EXPECT_EQ(farm.requestsSeen().at(farm.address(8)) - before, 2);

        // The farm, one snmpd a switch and their relays.
        processes = farm.processes();
        // A lower bound, since the number of relays is not fixed here: one farm process and twelve
        // agents make at least 13.
        EXPECT_GE(processes.size(), static_cast<std::size_t>(1 + count));
        for (pid_t pid : processes)
            EXPECT_EQ(::kill(pid, 0), 0) << pid;
    }
    // The farm's destructor has run at the end of the block, and each process it listed must be
    // gone by now.
    for (pid_t pid : processes) {
        errno = 0;
        EXPECT_EQ(::kill(pid, 0), -1) << pid << " outlived the farm";
    }
    EXPECT_EQ(get(addresses[0], kIfEntry + ".2.1").out, "");
    SimSwitch again(addresses[count - 1], baseState());  // the addresses are free again
}

}  // namespace
}  // namespace tarnwick::testutils
