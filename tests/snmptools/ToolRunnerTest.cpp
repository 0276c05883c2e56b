#include "ChildProcess.h"
#include "FileLock.h"
#include "ProcessToolRunner.h"
#include "RunProgram.h"
#include "Sandbox.h"
#include "StandardErrorCapture.h"

#include <gtest/gtest.h>

#include <optional>

#include <signal.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace tarnwick::snmp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::writeScript;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A programs' folder whose name holds a blank, inside a fresh sandbox.
struct ToolFolder {
    testutils::Sandbox sandbox;
    std::string folder = (sandbox.path() / "tarnwick tools").string() + "/";
    ToolFolder() { fs::create_directory(folder); }
    std::string file(const std::string& name) const { return folder + name; }
};

// Evil texts as a community or an address: each must arrive as one argument
// and start nothing.
std::vector<std::string> evilTexts(const std::string& marker)
{
    return {"x; touch " + marker + "1",
            "$(touch " + marker + "2)",
            "`touch " + marker + "3`",
            "a b  c",
            "'q\"uo'te\"",
            "x && touch " + marker + "4 | cat > " + marker + "5",
            "-v1",
            ""};
}

TEST(ProcessToolRunner, WalkPassesEachTextAsOneArgument)
{
    ToolFolder tools;
    // The fake walk tool prints its arguments, one a line, into its output,
    // then what it reads on the community descriptor.
    writeScript(tools.file("oidcrawl"), "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\ncat <&3\n");
    ProcessToolRunner runner({5s, 10ms});
    const std::string marker = tools.sandbox.file("pwned-");
    for (const std::string& evil : evilTexts(marker)) {
        SCOPED_TRACE(evil);
        const WalkResult asCommunity =
            runner.walk(tools.folder, evil, "127.0.0.2", ".1.3.6.1.2.1.2.2.1.10", "data1.data");
        EXPECT_FALSE(asCommunity.gaveUp);
        EXPECT_EQ(asCommunity.error, "");
        EXPECT_EQ(asCommunity.lines, (std::vector<std::string>{"-v2c", "-Cc", "--community-fd", "3", "--", "127.0.0.2",
                                                               ".1.3.6.1.2.1.2.2.1.10", evil}));
        const WalkResult asAddress = runner.walk(tools.folder, "public", evil, ".1.3.6.1.2.1.2.2.1.16", "data2.data");
        EXPECT_EQ(asAddress.lines, (std::vector<std::string>{"-v2c", "-Cc", "--community-fd", "3", "--", evil,
                                                             ".1.3.6.1.2.1.2.2.1.16", "public"}));
        EXPECT_EQ(readFile(tools.file("data2.data")).find(".1.3.6.1.2.1.2.2.1.16\n") != std::string::npos, true);
    }
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE(fs::exists(marker + std::to_string(i)));
}

TEST(ProcessToolRunner, SetPassesEachTextAsOneArgumentAndLeavesNoZombie)
{
    ToolFolder tools;
    const std::string record = tools.file("argv.txt");
    writeScript(tools.file("oidpoke"),
                "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; cat <&3; } > '" + record + ".part'\nmv '" + record +
                    ".part' '" + record + "'\n");
    ProcessToolRunner runner;
    const std::string marker = tools.sandbox.file("pwned-");
    for (const std::string& evil : evilTexts(marker)) {
        SCOPED_TRACE(evil);
        fs::remove(record);
        runner.set(tools.folder, evil, evil, ".1.3.6.1.2.1.2.2.1.7.3", "integer", "2");
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(test::splitLines(readFile(record)),
                  (std::vector<std::string>{"-v", "2c", "--community-fd", "3", "--", evil, ".1.3.6.1.2.1.2.2.1.7.3",
                                            "integer", "2", evil}));
    }
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE(fs::exists(marker + std::to_string(i)));
    // Every started set is reaped by the runner: the last one may still be
    // running (its record is written before it ends), so the test waits
    // until no child is left at all; one the runner never reaps stays a
    // zombie child for good.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (test::children() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(test::zombieChildren(), 0);
    EXPECT_EQ(test::children(), 0);
}

// A set is not waited for: how it ended reaches whoever asked, from the
// thread that reaps it, a failure only and never the community.
TEST(ProcessToolRunner, FailedSetIsReportedWithoutItsCommunity)
{
    ToolFolder tools;
    writeScript(tools.file("oidpoke"), "read -r c <&3\n[ \"$c\" = good ] || exit 3\n");
    std::mutex mutex;
    std::vector<std::string> reports;
    ProcessToolRunner runner({}, [&](const std::string& line) {
        std::lock_guard lock(mutex);
        reports.push_back(line);
    });
    const auto reported = [&] {
        std::lock_guard lock(mutex);
        return reports;
    };
    runner.set(tools.folder, "good", "10.0.0.1", ".1.3.6.1.2.1.2.2.1.7.4", "integer", "2");
    runner.set(tools.folder, "bad-secret", "10.0.0.2", ".1.3.6.1.2.1.2.2.1.7.5", "integer", "2");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (reported().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);  // time for a wrong second report to arrive
    EXPECT_EQ(reported(), (std::vector<std::string>{
                              "switch 10.0.0.2: set tool (.1.3.6.1.2.1.2.2.1.7.5 integer 2): exited with status 3"}));

    ProcessToolRunner missing({}, [&](const std::string& line) {
        std::lock_guard lock(mutex);
        reports.push_back(line);
    });
    missing.set(tools.folder + "nowhere/", "bad-secret", "10.0.0.3", ".1.3.6.1.2.1.2.2.1.7.6", "integer", "2");
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (reported().size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(reported().size(), 2u);
    EXPECT_EQ(reported()[1].rfind("switch 10.0.0.3: set tool (.1.3.6.1.2.1.2.2.1.7.6 integer 2): ", 0), 0u)
        << reported()[1];
    for (const std::string& line : reported())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(ProcessToolRunner, WalkReadsTheLinesTheToolWrote)
{
    ToolFolder tools;
    writeScript(tools.file("oidcrawl"),
                "printf 'iso.3.6.1.2.1.2.2.1.10.1 = Counter32: 5\\r\\n'\n"
                "sleep 0.3\n"
                "printf 'iso.3.6.1.2.1.2.2.1.10.2 = Counter32: 7\\n'\n"
                "echo 'Timeout: No Response' >&2\nexit 1\n");
    // A stale output file of an earlier reading is never read.
    std::ofstream(tools.file("data1.data")) << "iso.3.6.1.2.1.2.2.1.10.9 = Counter32: 1\n";
    std::optional<testutils::StandardErrorCapture> journal(std::in_place);
    const WalkResult result =
        ProcessToolRunner({5s, 10ms}).walk(tools.folder, "public", "127.0.0.2", ".1.3.6.1.2.1.2.2.1.10", "data1.data");
    const std::string toolWrote = journal->text();
    journal.reset();
    // What the tool said on its standard error ends the one message, and
    // nothing of it reaches the caller's.
    EXPECT_EQ(toolWrote, "");
    EXPECT_NE(result.error.find("exited with status 1; the tool said: Timeout: No Response"), std::string::npos)
        << result.error;
    EXPECT_FALSE(result.gaveUp);
    EXPECT_EQ(result.lines, (std::vector<std::string>{"iso.3.6.1.2.1.2.2.1.10.1 = Counter32: 5",
                                                      "iso.3.6.1.2.1.2.2.1.10.2 = Counter32: 7"}));
    // A non-zero exit is told apart, and the community never shows in a message.
    EXPECT_NE(result.error.find("exited with status 1"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("--community-fd 3 -- 127.0.0.2"), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find("public"), std::string::npos) << result.error;
}

TEST(ProcessToolRunner, MissingToolGivesNoLinesAtOnce)
{
    ToolFolder tools;
    std::ofstream(tools.file("data1.data")) << "iso.3.6.1.2.1.2.2.1.10.9 = Counter32: 1\n";
    const auto start = std::chrono::steady_clock::now();
    const WalkResult result = ProcessToolRunner({5s, 10ms}).walk(tools.folder, "secret-community", "127.0.0.2",
                                                                 ".1.3.6.1.2.1.2.2.1.10", "data1.data");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_NE(result.error.find("cannot start"), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find("secret-community"), std::string::npos) << result.error;

    // A folder that does not exist: no output file can be made.
    const WalkResult nowhere =
        ProcessToolRunner({5s, 10ms}).walk(tools.folder + "missing/", "c", "127.0.0.2", ".1.3", "data1.data");
    EXPECT_TRUE(nowhere.lines.empty());
    EXPECT_FALSE(nowhere.error.empty());
}

TEST(ProcessToolRunner, HangingToolIsGivenUpAndEnded)
{
    ToolFolder tools;
    // Writes a line, then hangs in a process of its own that holds the output.
    writeScript(tools.file("oidcrawl"),
                "echo $$ > '" + tools.file("tool.pid") + "'\n"
                "echo 'iso.3.6.1.2.1.2.2.1.10.1 = Counter32: 5'\n"
                "sleep 60 &\necho $! > '" + tools.file("sleeper.pid") + "'\nwait\n");
    ProcessToolRunner runner({1500ms, 10ms});
    auto walk = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        WalkResult result = runner.walk(tools.folder, "public", "127.0.0.2", ".1.3.6.1.2.1.2.2.1.10", "data1.data");
        return std::make_pair(result, std::chrono::steady_clock::now() - start);
    });
    // While the tool runs, its output file reads as locked from anywhere.
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (!fs::exists(tools.file("sleeper.pid")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(IsFileLocked(tools.file("data1.data")));

    const auto [result, elapsed] = walk.get();
    EXPECT_TRUE(result.gaveUp);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_GE(elapsed, 1500ms);
    EXPECT_LT(elapsed, 4s);
    EXPECT_NE(result.error.find("gave up"), std::string::npos) << result.error;
    // The tool and what it started are gone, and the file is free again.
    for (const char* pidFile : {"tool.pid", "sleeper.pid"}) {
        SCOPED_TRACE(pidFile);
        const int pid = std::stoi(readFile(tools.file(pidFile)));
        EXPECT_TRUE(testutils::processEnds(pid));
    }
    EXPECT_FALSE(IsFileLocked(tools.file("data1.data")));
}

// At a stop the walk under way ends at once, its tool and what it started
// killed and reaped, and a walk asked for after the stop starts no tool; once
// walks resume, the tool runs again.
TEST(ProcessToolRunner, EndedWalksStopTheirToolAtOnceUntilResumed)
{
    ToolFolder tools;
    writeScript(tools.file("oidcrawl"),
                "echo $$ >> '" + tools.file("tool.pids") + "'\n"
                "echo 'iso.3.6.1.2.1.2.2.1.10.1 = Counter32: 5'\n"
                "[ -e '" + tools.file("quick") + "' ] && exit 0\n"
                "sleep 60 &\necho $! > '" + tools.file("sleeper.pid") + "'\nwait\n");
    ProcessToolRunner runner({30000ms, 10ms});
    auto walk = std::async(std::launch::async, [&] {
        return runner.walk(tools.folder, "public", "127.0.0.2", ".1.3.6.1.2.1.2.2.1.10", "data1.data");
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!fs::exists(tools.file("sleeper.pid")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(tools.file("sleeper.pid")));

    const auto endedAt = std::chrono::steady_clock::now();
    runner.endWalks();
    ASSERT_EQ(walk.wait_for(2s), std::future_status::ready) << "the walk waited on after the stop";
    const WalkResult result = walk.get();
    EXPECT_LT(std::chrono::steady_clock::now() - endedAt, 1s);
    EXPECT_TRUE(result.gaveUp);
    EXPECT_TRUE(result.lines.empty());
    EXPECT_EQ(result.error.rfind("stopped: ", 0), 0u) << result.error;
    EXPECT_TRUE(testutils::processEnds(std::stoi(readFile(tools.file("tool.pids")))));
    EXPECT_TRUE(testutils::processEnds(std::stoi(readFile(tools.file("sleeper.pid")))));
    EXPECT_EQ(test::children(), 0) << "the tool was reaped";

    const WalkResult later = runner.walk(tools.folder, "public", "127.0.0.2", ".1.3.6.1.2.1.2.2.1.10", "data1.data");
    EXPECT_TRUE(later.gaveUp);
    EXPECT_EQ(test::splitLines(readFile(tools.file("tool.pids"))).size(), 1u) << "no tool started after the stop";

    runner.resumeWalks();
    std::ofstream(tools.file("quick")) << "";
    const WalkResult resumed = runner.walk(tools.folder, "public", "127.0.0.2", ".1.3.6.1.2.1.2.2.1.10", "data1.data");
    EXPECT_FALSE(resumed.gaveUp) << resumed.error;
    EXPECT_EQ(resumed.lines, std::vector<std::string>{"iso.3.6.1.2.1.2.2.1.10.1 = Counter32: 5"});
}

TEST(IsFileLocked, TellsAHeldFileFromAFreeOne)
{
    testutils::Sandbox sandbox;
    const std::string path = sandbox.file("data1.data");
    EXPECT_FALSE(IsFileLocked(path));  // missing
    std::ofstream(path) << "x\n";
    EXPECT_FALSE(IsFileLocked(path));  // present and free, and still free after the look
    EXPECT_FALSE(IsFileLocked(path));

    // Another process holds it: util-linux flock(1) keeps the lock while its command runs.
    const std::string holder = sandbox.file("hold.sh");
    const std::string ready = sandbox.file("ready");
    writeScript(holder, "exec /usr/bin/flock -x '" + path + "' /bin/sh -c 'touch \"" + ready + "\"; sleep 0.8'\n");
    auto held = std::async(std::launch::async, [&] { return test::runProgram({holder}, {}); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(IsFileLocked(path));
    EXPECT_EQ(held.get().exitStatus, 0);
    EXPECT_FALSE(IsFileLocked(path));
}

TEST(ProcessToolRunner, DescribeHidesTheCommunity)
{
    const auto arguments =
        ProcessToolRunner::setArguments("/opt/tarnwick/", "s3cret", "10.0.0.1", ".1.3.6.1.2.1.2.2.1.7.4", "integer", "1");
    EXPECT_EQ(ProcessToolRunner::describe(arguments),
              "/opt/tarnwick/oidpoke -v 2c --community-fd 3 -- 10.0.0.1 .1.3.6.1.2.1.2.2.1.7.4 integer 1");
    EXPECT_EQ(ProcessToolRunner::describe({"/usr/bin/oidpoke", "-c", "s3cret", "10.0.0.1"}),
              "/usr/bin/oidpoke -c *** 10.0.0.1");
}

}  // namespace
}  // namespace tarnwick::snmp
