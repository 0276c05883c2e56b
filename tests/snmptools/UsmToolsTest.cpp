/*
 * Starts the oidcrawl and oidpoke programs as child processes against simulated agents on loopback
 * addresses, and compares output, exit status and error text with what an SNMPv3 user should get.
 * A security object becomes command-line options plus a secret text on descriptor 3, either
 * through runTool here or through ProcessToolRunner, and both ways must end in the same refusal
 * text. Relays set between tool and agent drop chosen answers or lead to no agent. Two helpers
 * start a process to be aborted and search its memory, for the test on core files. The last test
 * starts no process and checks just the argument lists, the secret text and the exit status
 * mapping.
 */
#include "OldDatabase.h"
#include "ProcessToolRunner.h"
#include "RunProgram.h"
#include "Sandbox.h"
#include "SimSwitch.h"
#include "StandardErrorCapture.h"
#include "ToolFixture.h"
#include "UdpRelay.h"
#include "UsmSettings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::snmp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutils::SimAgent;
using testutils::SimState;
using testutils::SimSwitch;
using testutils::SimUsmUser;

using test::program;
using test::sampleSwitch;

// The tests pick these users by position, so the order matters: 0 is the reader at authPriv, 1 is
// known at authNoPriv, 2 has no keys, and 3 is the one whose last field is true and whose sets the
// agent takes.
std::vector<SimUsmUser> users()
{
    // The first user's passphrases hold spaces and both kinds of quote, so a step that split or
    // unquoted the secret text would make its requests fail.
    return {
        {"reader", SecurityLevel::authPriv, AuthProtocol::sha256, "auth pass 'one'", PrivProtocol::aes128,
         "priv \"pass\" 1"},
        {"checker", SecurityLevel::authNoPriv, AuthProtocol::sha1, "authpass2"},
        {"anyone", SecurityLevel::noAuthNoPriv},
        {"writer", SecurityLevel::authPriv, AuthProtocol::sha512, "authpass4", PrivProtocol::aes256, "privpass4", true},
    };
}

// Runs a tool as the runner starts it: the security's options in the
// argument list, its secret text on descriptor 3.
test::ProgramOutput runTool(const std::string& tool, const SnmpSecurity& security,
                            const std::vector<std::string>& rest, const testutils::Sandbox& sandbox)
{
    // The same file is overwritten by each call with this sandbox, so calls sharing a sandbox must
    // follow one another.
    const std::string secret = sandbox.file("secret");
    {
        // The inner block closes the stream, and so flushes it, before the shell below opens the
        // file for the tool.
        std::ofstream out(secret, std::ios::binary | std::ios::trunc);
        // The text contains NUL bytes, one after each passphrase, so it is written by its length
        // and in binary mode.
        const std::string text = ProcessToolRunner::toolSecret(security);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // The word "sh" becomes $0 of the script and the program with its options becomes "$@", so no
    // option passes through shell quoting. Because of exec the exit status is the tool's own. The
    // path of the secret stands in single quotes and must not contain one.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 3<'" + secret + "'", "sh", program(tool)};
    if (tool == "oidcrawl")
        argv.push_back("-Cc");
    // The number 3 has to match the redirection in the script above.
    for (const std::string& option : ProcessToolRunner::securityArguments(security, 3))
        argv.push_back(option);
    // These come last because they carry the "--" that ends the options; a security option placed
    // after it would be taken for an operand.
    argv.insert(argv.end(), rest.begin(), rest.end());
    return test::runProgram(argv, {"PATH=/usr/bin:/bin"});
}

// One agent serves both the community and the users, so the v2c output of the same tool is the
// reference, and each user, at whatever level, must give the same bytes.
TEST(SnmpToolsUsm, WalkToolPrintsWhatItPrintsWithACommunity)
{
    SimSwitch agent("127.0.26.30", sampleSwitch(), "public", "private", SimAgent{false, users()});
    testutils::Sandbox sandbox;
    for (const char* subtree : {".1.3.6.1.2.1.2.2.1.10", ".1.3.6.1.2.1.2.2.1", ".1.3.6.1.2.1.17.4.3.1",
                                ".1.3.6.1.2.1.31.1.1.1.6", ".1.3.6.1.2.1.2.2.1.2.5"}) {
        // The subtrees range from a whole table to one column, and the last names a single
        // instance, where the walk has nothing below its starting point and still has to print a
        // line.
        SCOPED_TRACE(subtree);
        const auto reference =
            test::runProgram({program("oidcrawl"), "-v2c", "-Cc", "-c", "public", "127.0.26.30", subtree}, {});
        ASSERT_EQ(reference.exitStatus, 0) << reference.err;
        // Two empty outputs would compare equal, so an empty reference ends the test here.
        ASSERT_FALSE(reference.out.empty());
        for (const SimUsmUser& user : users()) {
            SCOPED_TRACE(user.name);
            const auto ours = runTool("oidcrawl", SnmpSecurity(user.client()), {"--", "127.0.26.30", subtree}, sandbox);
            EXPECT_EQ(ours.exitStatus, 0) << ours.err;
            EXPECT_EQ(ours.out, reference.out);
            EXPECT_EQ(ours.err, "");
        }
    }
}

// Waits (boundedly) until the agent has recorded count sets.
std::vector<testutils::SimSet> setsOnceThere(const SimSwitch& agent, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto sets = agent.sets();
    while (sets.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        sets = agent.sets();
    }
    // On a time-out the shorter list is returned and no error raised, so a caller has to check the
    // size before it uses an index.
    return sets;
}

// Three sets must reach the agent's record, in this order: the writer's through the tool, the
// writer's through setAndWait, and the writer's through set. The reader's two attempts leave no
// entry.
TEST(SnmpToolsUsm, SetToolSetsWithTheWriteUserOnly)
{
    const auto all = users();
    SimSwitch agent("127.0.26.31", sampleSwitch(), "public", "private", SimAgent{false, all, true});
    testutils::Sandbox sandbox;
    // This is ifAdminStatus of interface 3, where 2 means down and 1 means up.
    const std::vector<std::string> shut = {"--", "127.0.26.31", ".1.3.6.1.2.1.2.2.1.7.3", "integer", "2"};
    const auto refused = runTool("oidpoke", SnmpSecurity(all[0].client()), shut, sandbox);
    // The user itself was accepted and the agent answered with an error, so the status is 2 and
    // not one of the statuses from 10 on that stand for a refused user.
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.err.find("noAccess"), std::string::npos) << refused.err;
    EXPECT_TRUE(agent.sets().empty());

    const auto accepted = runTool("oidpoke", SnmpSecurity(all[3].client()), shut, sandbox);
    EXPECT_EQ(accepted.exitStatus, 0) << accepted.err;
    EXPECT_EQ(accepted.out, "iso.3.6.1.2.1.2.2.1.7.3 = INTEGER: 2\n");
    ASSERT_EQ(agent.sets().size(), 1u);
    // The row with interface index 3 is the second in the sample switch, so its position in the
    // vector is 1, not 3.
    EXPECT_EQ(agent.state().interfaces[1].admin, 2);

    // Through the runner: waited for, and not.
    ProcessToolRunner runner;
    const SetResult readOnly = runner.setAndWait(testutils::binaryFolder(), SnmpSecurity(all[0].client()),
                                                 "127.0.26.31", ".1.3.6.1.2.1.2.2.1.7.3", "integer", "1");
    EXPECT_FALSE(readOnly.accepted);
    // Missing write access is no security failure: the field stays empty and the reason is found
    // in the error text alone.
    EXPECT_FALSE(readOnly.securityFailure);
    EXPECT_NE(readOnly.error.find("the switch refused the set"), std::string::npos) << readOnly.error;
    const SetResult reopened = runner.setAndWait(testutils::binaryFolder(), SnmpSecurity(all[3].client()),
                                                 "127.0.26.31", ".1.3.6.1.2.1.2.2.1.7.3", "integer", "1");
    EXPECT_TRUE(reopened.accepted) << reopened.error;
    // This call does not wait for the tool, so its effect is polled for below. The earlier
    // setAndWait has already returned, which fixes the new set as the third entry.
    runner.set(testutils::binaryFolder(), SnmpSecurity(all[3].client()), "127.0.26.31", ".1.3.6.1.2.1.2.2.1.7.12",
               "integer", "1");
    const auto sets = setsOnceThere(agent, 3);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[1].value, "1");
    // The agent records the OID without the leading dot that the caller wrote.
    EXPECT_EQ(sets[2].oid, "1.3.6.1.2.1.2.2.1.7.12");
}

// Each way of being refused is tried through both tools directly and then through the runner's
// three calls, and all of them must agree on the failure, the exit status and the text.
TEST(SnmpToolsUsm, RefusedUserIsNamedAndTheExitStatusSaysWhy)
{
    const auto all = users();
    SimSwitch agent("127.0.26.32", sampleSwitch(), "public", "private", SimAgent{false, all, true});
    // This agent differs from the one above in its last setting, and it refuses even the writer's
    // right passphrases as outside the time window.
    SimSwitch late("127.0.26.33", sampleSwitch(), "public", "private", SimAgent{false, all, true, true});
    testutils::Sandbox sandbox;
    UsmUser wrongAuth = all[0].client();
    wrongAuth.authPassphrase = "not the one";
    UsmUser wrongPriv = all[3].client();
    wrongPriv.privPassphrase = "not the one either";
    // Made from the user without keys, so the name is the one thing the agent can object to.
    UsmUser unknown = all[2].client();
    unknown.name = "stranger";
    // The agent knows this user at authNoPriv only. The level is raised and a privacy passphrase
    // added, so that there is something to make a privacy key from and the refusal comes from the
    // agent.
    UsmUser tooHigh = all[1].client();
    tooHigh.level = SecurityLevel::authPriv;
    tooHigh.privPassphrase = "whatever1";
    struct Case {
        const char* host;
        UsmUser user;
        UsmFailure failure;
        int exitStatus;
        const char* text;
    };
    const Case cases[] = {
        {"127.0.26.32", unknown, UsmFailure::unknownUser, 10, "SNMPv3 user \"stranger\": unknown to the switch"},
        {"127.0.26.32", wrongAuth, UsmFailure::wrongAuthPassphrase, 11,
         "SNMPv3 user \"reader\": wrong authentication passphrase"},
        {"127.0.26.32", wrongPriv, UsmFailure::wrongPrivPassphrase, 12,
         "SNMPv3 user \"writer\": wrong privacy passphrase"},
        {"127.0.26.32", tooHigh, UsmFailure::unsupportedLevel, 13,
         "SNMPv3 user \"checker\": security level authPriv not supported by the switch for this user"},
        {"127.0.26.33", all[3].client(), UsmFailure::notInTimeWindow, 14,
         "SNMPv3 user \"writer\": not in the switch's time window (its clock or boot count disagrees)"},
    };
    // The callback writes the reports while the test polls them, hence the lock. Both objects are
    // declared before the runner that refers to them through its callback, so they are destroyed
    // after it.
    std::mutex mutex;
    std::vector<std::string> reports;
    // Long enough for a wrong privacy passphrase, which shows only once the
    // tool's request went unanswered through its re-sends (three times its
    // 2 s time-out).
    ProcessToolRunner runner({10s, 10ms}, [&](const std::string& line) {
        std::lock_guard lock(mutex);
        reports.push_back(line);
    });
    // Returns a copy made under the lock, so the checks below need not hold it.
    const auto reported = [&] {
        std::lock_guard lock(mutex);
        return reports;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Ties the table's number to the mapping function first; the two tool runs below must then
        // exit with that same number.
        EXPECT_EQ(toolExitStatus(c.failure), c.exitStatus);
        const SnmpSecurity security(c.user);
        const auto walked = runTool("oidcrawl", security, {"-t", "0.5", "--", c.host, ".1.3.6.1.2.1.2.2.1.2"}, sandbox);
        EXPECT_EQ(walked.exitStatus, c.exitStatus);
        EXPECT_EQ(walked.out, "");
        // The whole of standard error is compared, so a second line, for instance one from the
        // SNMP library, would fail here.
        EXPECT_EQ(walked.err, std::string("oidcrawl: ") + c.text + "\n");
        const auto set = runTool("oidpoke", security,
                                 {"-t", "0.5", "--", c.host, ".1.3.6.1.2.1.2.2.1.7.3", "integer", "2"}, sandbox);
        EXPECT_EQ(set.exitStatus, c.exitStatus);
        EXPECT_EQ(set.err, std::string("oidpoke: ") + c.text + "\n");

        // The runner says which, in the same text, and it alone: nothing of
        // the tool reaches the journal (this process's standard error), so a
        // refusal is one line there, the runner's.
        const testutils::StandardErrorCapture journal;
        const WalkResult walk =
            runner.walk(testutils::binaryFolder(), security, c.host, ".1.3.6.1.2.1.2.2.1.10", "data1.data");
        EXPECT_EQ(walk.securityFailure, c.failure);
        EXPECT_TRUE(walk.lines.empty());
        EXPECT_NE(walk.error.find(std::string(": ") + c.text), std::string::npos) << walk.error;
        const SetResult waited = runner.setAndWait(testutils::binaryFolder(), security, c.host,
                                                   ".1.3.6.1.2.1.2.2.1.7.3", "integer", "2");
        EXPECT_FALSE(waited.accepted);
        EXPECT_EQ(waited.securityFailure, c.failure);
        EXPECT_NE(waited.error.find(std::string(": ") + c.text), std::string::npos) << waited.error;
        // Taken right before the set, so reports left by earlier calls or cases do not count.
        const std::size_t before = reported().size();
        // Nothing is returned here, so the outcome can be seen only through the report callback.
        runner.set(testutils::binaryFolder(), security, c.host, ".1.3.6.1.2.1.2.2.1.7.3", "integer", "2");
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (reported().size() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        // Stops the test when no report came in time, before the last element of a possibly empty
        // list is read.
        ASSERT_EQ(reported().size(), before + 1);
        EXPECT_EQ(reported().back(), std::string("switch ") + c.host +
                                         ": set tool (.1.3.6.1.2.1.2.2.1.7.3 integer 2): exited with status " +
                                         std::to_string(c.exitStatus) + ": " + c.text);
        EXPECT_EQ(journal.text(), "");
    }
    // None of the refused sets, direct or through the runner, may have been applied by either
    // agent.
    EXPECT_TRUE(agent.sets().empty());
    EXPECT_TRUE(late.sets().empty());
}

// A lost answer is sent again as the tool's retries say: the walk prints all
// it prints on a clean network, and a set the switch applied is reported
// applied, never refused.
TEST(SnmpToolsUsm, LostAnswerIsSentAgainAndIsNoRefusal)
{
    // Both users may write, since each runs the set tool as well. The second is authNoPriv; its
    // privacy protocol and empty passphrase are there just to reach the last positional field.
    const std::vector<SimUsmUser> writers = {
        {"writer", SecurityLevel::authPriv, AuthProtocol::sha512, "authpass4", PrivProtocol::aes256, "privpass4", true},
        {"setter", SecurityLevel::authNoPriv, AuthProtocol::sha1, "authpass5", PrivProtocol::aes128, "", true},
    };
    SimSwitch agent("127.0.26.35", sampleSwitch(), "public", "private", SimAgent{false, writers, true});
    testutils::UdpRelay relay("127.0.26.34", "127.0.26.35");
    testutils::Sandbox sandbox;
    enum class Lost { first, second, last };
    for (const char* tool : {"oidcrawl", "oidpoke"}) {
        const bool walk = std::string(tool) == "oidcrawl";
        // Both commands go to the relay's address, not the agent's. The 0.3 s time-out keeps the
        // wait for each lost answer short.
        const std::vector<std::string> rest =
            walk ? std::vector<std::string>{"-t", "0.3", "--", "127.0.26.34", ".1.3.6.1.2.1.2.2.1"}
                 : std::vector<std::string>{"-t", "0.3", "--", "127.0.26.34", ".1.3.6.1.2.1.2.2.1.7.3", "integer", "2"};
        for (const SimUsmUser& user : writers) {
            for (Lost lost : {Lost::first, Lost::second, Lost::last}) {
                SCOPED_TRACE(std::string(tool) + " as " + user.name + ", lost answer " +
                             std::to_string(static_cast<int>(lost) + 1) + " (first, second, last)");
                const int before = relay.answersSeen();
                // A run without losses gives the expected output and the number of answers. Each
                // run is a new process that knows no engine ID, so the discovery is again its
                // first answer.
                const auto clean = runTool(tool, SnmpSecurity(user.client()), rest, sandbox);
                ASSERT_EQ(clean.exitStatus, 0) << clean.err;
                const int answers = relay.answersSeen() - before;
                // The discovery, then two GetBulk answers or the set's.
                ASSERT_EQ(answers, walk ? 3 : 2);
                // Counted after the clean run, so that run's own set is left out of the comparison
                // below.
                const std::size_t setsBefore = agent.sets().size();
                // A walk has three answers, so the number dropped is 1, 2 or 3. A set has two, so
                // second and last both mean number 2, the answer to the set itself.
                relay.dropAnswerNumbers({lost == Lost::first ? 1 : lost == Lost::second ? 2 : answers});
                const int droppedBefore = relay.droppedAnswers();
                const auto ours = runTool(tool, SnmpSecurity(user.client()), rest, sandbox);
                // Cleared before the checks, so the clean run of the next round loses nothing.
                relay.dropAnswerNumbers({});
                // Shows that the loss really took place; without it the run would prove no more
                // than the clean one.
                EXPECT_EQ(relay.droppedAnswers() - droppedBefore, 1);
                EXPECT_EQ(ours.exitStatus, 0) << ours.err;
                EXPECT_EQ(ours.out, clean.out);
                EXPECT_EQ(ours.err, "");
                if (!walk) {
                    // Applied, once more when the set's answer was the one lost.
                    EXPECT_EQ(agent.sets().size(), setsBefore + (lost == Lost::first ? 1 : 2));
                    EXPECT_EQ(agent.state().interfaces[1].admin, 2);
                }
            }
        }
    }
}

// Starts argv in folder with core files allowed (as a machine whose limit
// allows them would), waits until ready() holds (boundedly), ends it with
// SIGABRT, whose default action writes a core file, and tells whether the
// kernel wrote one. The secret text is on descriptor 3.
bool coreWrittenOf(const std::vector<std::string>& argv, const std::string& folder, const std::string& secretFile,
                   const std::function<bool()>& ready, const std::function<void(pid_t)>& whileReady = {})
{
    // The folder is passed as $0 and becomes the working directory, where a relative core pattern
    // puts its file. The raised limit is inherited through exec, and exec also keeps the process
    // ID, so the signal sent later reaches the program and not a shell.
    std::vector<std::string> shell = {"/bin/sh", "-c",
                                      "ulimit -c unlimited && cd \"$0\" && exec \"$@\" 3<\"" + secretFile + "\"",
                                      folder};
    shell.insert(shell.end(), argv.begin(), argv.end());
    // These pointers lead into the strings of the vector above, which must stay unchanged until
    // the process is started. The list has to end with a null pointer.
    std::vector<char*> args;
    for (const std::string& a : shell)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char* environment[] = {path, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The error number is the return value, not errno, and the process ID may be used only when it
    // is 0.
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, args.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // Asked once more because the loop also ends at the deadline. The process is ended and waited
    // for in either case, and only then is a failure thrown, so no child stays behind.
    const bool wasReady = ready();
    if (wasReady && whileReady)
        whileReady(pid);
    ::kill(pid, SIGABRT);
    // A wait interrupted by a signal is repeated; otherwise the status would still be 0 and be
    // read as a normal exit.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!wasReady)
        throw std::runtime_error(argv[0] + " did not get ready within 10 s");
    // A program that ended in another way says nothing about core files, so that counts as an
    // error and not as "none written". The core flag below also has a meaning only after a death
    // by signal.
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGABRT)
        throw std::runtime_error(argv[0] + " was not ended by the signal");
    return WCOREDUMP(status);
}

// How many times text is found in the readable memory of process pid (read
// through /proc, as root may read an undumpable process's).
int placesInMemory(pid_t pid, const std::string& text)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (!maps || mem < 0)
        throw std::runtime_error("cannot read the memory of process " + std::to_string(pid));
    int places = 0;
    std::string line;
    while (std::getline(maps, line)) {
        // A line starting "55d0c000-55d0e000 r--p" gives a readable region of 0x2000, that is
        // 8192, bytes. Lines that do not parse, unreadable regions and the kernel's own vvar and
        // vsyscall pages are passed over.
        unsigned long start = 0, end = 0;
        char permissions[8] = {};
        // A region beyond 1 GiB is a sanitizer's shadow memory or reserve,
        // never the tool's own data, and too large to read whole.
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &start, &end, permissions) != 3 || permissions[0] != 'r' ||
            line.find("[vvar") != std::string::npos || line.find("[vsyscall]") != std::string::npos ||
            end - start > (1ul << 30))
            continue;
        std::string bytes(end - start, '\0');
        // The offset in the mem file is the address in the process. A region that cannot be read
        // is skipped, and one read in part is cut to the bytes obtained, so the zero filling is
        // not searched.
        const ssize_t n = ::pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(start));
        if (n <= 0)
            continue;
        bytes.resize(static_cast<std::size_t>(n));
        // The search goes on one byte after each hit, so overlapping places are counted too.
        for (std::size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
            ++places;
    }
    ::close(mem);
    return places;
}

// The walk tool holds the passphrases, and keys made of them, while it waits
// for the switch: it makes itself undumpable, so no core file of it can be
// written, whatever the machine's limit says, and its memory holds them no
// longer than it needs them.
TEST(SnmpToolsUsm, NoCoreFileOfARunningToolHoldsItsPassphrases)
{
    testutils::Sandbox sandbox;
    const std::string folder = sandbox.file("cores");
    fs::create_directories(folder);
    // Lists the names in the folder: first to clear away the control's core file, later to show
    // that the tool left none.
    const auto written = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        return found;
    };
    // This machine does write the core file of a process that allows it.
    ASSERT_EQ(::access("/proc/sys/kernel/core_pattern", R_OK), 0);
    // The pattern is used just for the failure message. It may send core files elsewhere than the
    // folder, which is why the wait status, and not the folder alone, decides whether one was
    // written.
    std::ifstream patternFile("/proc/sys/kernel/core_pattern");
    std::string pattern;
    std::getline(patternFile, pattern);
    // The control process gives no sign of being ready, so 200 ms are allowed for the shell to
    // turn into sleep. Its 30 s outlast the 10 s bound on getting ready.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(coreWrittenOf({"/bin/sleep", "30"}, folder, "/dev/null",
                              [&] { return std::chrono::steady_clock::now() - started > 200ms; }))
        << "this machine writes no core file of a process that allows one (core_pattern \"" << pattern
        << "\"): the test cannot show that the tool allows none";
    // The control's core file would otherwise be taken for the tool's in the check at the end.
    for (const std::string& name : written())
        fs::remove(fs::path(folder) / name);

    // The tool waits for an answer from a relay to no agent at all.
    testutils::UdpRelay relay("127.0.26.36", "127.0.26.37");
    // One passphrase held in the text object itself (up to 15 bytes), one on
    // the heap.
    const SimUsmUser user{"reader", SecurityLevel::authPriv, AuthProtocol::sha256, "CoreAuthPhrase7",
                          PrivProtocol::aes128, "Core-Priv-Phrase-Held-Apart-7"};
    const SnmpSecurity security(user.client());
    const std::string secret = sandbox.file("secret");
    {
        std::ofstream out(secret, std::ios::binary | std::ios::trunc);
        const std::string text = ProcessToolRunner::toolSecret(security);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // Built here and not through runTool, because coreWrittenOf opens descriptor 3 itself and
    // needs the tool's process ID while it is still running.
    std::vector<std::string> argv = {program("oidcrawl"), "-Cc"};
    for (const std::string& option : ProcessToolRunner::securityArguments(security, 3))
        argv.push_back(option);
    // One request with no re-sends and a 20 s time-out: the tool is still waiting when its memory
    // is read, even if getting ready took the full 10 s allowed.
    argv.insert(argv.end(), {"-t", "20", "-r", "0", "--", "127.0.26.36", ".1.3.6.1.2.1.2.2.1.2"});
    // Ready once its discovery went out: the passphrases are read and hashed,
    // and no longer held: only the keys made of them are.
    int placesSeen = -1;
    EXPECT_FALSE(coreWrittenOf(
        argv, folder, secret, [&] { return relay.passedRequests() > 0; },
        [&](pid_t pid) {
            // The count starts at -1 outside, so if this function never ran the check for 0 below
            // fails and does not pass unnoticed.
            placesSeen = 0;
            for (const std::string& passphrase : {user.authPassphrase, user.privPassphrase})
                placesSeen += placesInMemory(pid, passphrase);
        }));
    EXPECT_EQ(placesSeen, 0) << "the passphrases in the waiting tool's memory";
    EXPECT_EQ(written(), std::vector<std::string>{});
    // Has something to do only when the check above failed, and then tells whether the core file
    // also gives a passphrase away.
    for (const std::string& name : written()) {
        const std::string bytes = testutils::fileBytes((fs::path(folder) / name).string());
        for (const std::string& passphrase : {user.authPassphrase, user.privPassphrase})
            EXPECT_EQ(bytes.find(passphrase), std::string::npos) << passphrase << " in " << name;
    }
}

// The passphrases may appear only in the secret text, while name, level, protocols and context go
// into the options. What the level does not use is left out of both.
TEST(SnmpToolsUsm, SecurityOptionsAndSecretOfAUser)
{
    // The newline inside the first passphrase rules out a secret text split by lines. The last
    // field is the context name, which adds "-n" only when it is not empty.
    UsmUser full{"ops", SecurityLevel::authPriv, AuthProtocol::sha256, "a\nb c", PrivProtocol::aes192, "p'q\"r",
                 "ctx one"};
    // A name that looks like an option must stay a separate argument right after "-u", unchanged.
    UsmUser authOnly{"-v1", SecurityLevel::authNoPriv, AuthProtocol::sha1, "authpass", PrivProtocol::des, "unused1", ""};
    // Shell characters in a name are harmless only as long as the name remains one list element,
    // which the expected options below spell out.
    UsmUser none{"x; touch y", SecurityLevel::noAuthNoPriv, AuthProtocol::md5, "unused2", PrivProtocol::des, "unused3", ""};
    struct Case {
        UsmUser user;
        std::vector<std::string> options;
        std::string secret;
    };
    // Both passphrases are always ended by a NUL, an unused one being empty: 5 + 1 + 5 + 1 gives
    // 12 bytes for the first user, 8 + 1 + 1 gives 10 for the second, and 2 remain for the third.
    // The lengths are given because a plain literal would stop at its first NUL.
    const Case cases[] = {
        {full,
         {"-v", "3", "-u", "ops", "-l", "authPriv", "-a", "SHA-256", "-x", "AES-192", "-n", "ctx one", "--passphrase-fd",
          "3"},
         std::string("a\nb c\0p'q\"r\0", 12)},
        {authOnly, {"-v", "3", "-u", "-v1", "-l", "authNoPriv", "-a", "SHA", "--passphrase-fd", "3"},
         std::string("authpass\0\0", 10)},
        {none, {"-v", "3", "-u", "x; touch y", "-l", "noAuthNoPriv", "--passphrase-fd", "3"}, std::string("\0\0", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user.name);
        const SnmpSecurity security(c.user);
        EXPECT_EQ(ProcessToolRunner::securityArguments(security, 3), c.options);
        EXPECT_EQ(ProcessToolRunner::toolSecret(security), c.secret);
        // The folder is given with its trailing slash and the program's name is appended to it.
        // The security options stand between "-Cc" and the "--" before the host.
        std::vector<std::string> walk = {"/opt/tarnwick/oidcrawl", "-Cc"};
        walk.insert(walk.end(), c.options.begin(), c.options.end());
        walk.insert(walk.end(), {"--", "10.0.0.1", ".1.3.6.1.2.1.2.2.1.10"});
        EXPECT_EQ(ProcessToolRunner::walkArguments("/opt/tarnwick/", security, "10.0.0.1", ".1.3.6.1.2.1.2.2.1.10"),
                  walk);
        // Searched for unused passphrases as well, such as "unused2" of the user without
        // authentication.
        const std::string described = ProcessToolRunner::describe(
            ProcessToolRunner::setArguments("/opt/tarnwick/", security, "10.0.0.1", ".1.3.6.1.2.1.2.2.1.7.4",
                                            "integer", "1"));
        for (const std::string* secret : {&c.user.authPassphrase, &c.user.privPassphrase})
            EXPECT_EQ(described.find(*secret), std::string::npos) << described;
    }
    // Every exit status of a refusal maps back, and no other does.
    for (int status = 0; status < 40; ++status) {
        // Statuses such as 0 for success and 2 for a set the switch refused must give no failure,
        // or an ordinary result would be reported as a refused user.
        const auto failure = usmFailureOfExitStatus(status);
        EXPECT_EQ(failure.has_value(), status >= 10 && status <= 15) << status;
        if (failure) {
            EXPECT_EQ(toolExitStatus(*failure), status);
        }
    }
}

}  // namespace
}  // namespace tarnwick::snmp
