#pragma once

#include "ToolRunner.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::snmp {

struct ProcessToolRunnerOptions {
    // How long a walk waits for its output file to exist and be free. A walk
    // tool that is still running then is killed (with everything it started).
    std::chrono::milliseconds waitBound{30000};
    // How often the output file is looked at while waiting.
    std::chrono::milliseconds pollInterval{20};
    // How long a waited-for set may run; the tool's own time-out and
    // re-sends end it well before. A set tool still running then is killed.
    std::chrono::milliseconds setBound{30000};
};

// Told, from the thread that reaps it, of a set that could not be started or
// ended in failure: one line naming the host, the object and the outcome
// (never the community or a passphrase; a refused SNMPv3 user by the
// SnmpSecurityError text at the end of the line).
using SetFailureReport = std::function<void(const std::string& line)>;

// Starts oidcrawl and oidpoke from the given programs' folder with
// posix_spawn and an argument vector (never a shell), each in a process group
// of its own, with standard input on /dev/null and a fixed small
// environment. A tool's standard error never reaches the caller's (the
// service's journal, where it would be a second line naming no switch): it
// is kept, and a failure's message ends with what the tool said there ("; the
// tool said: ..."), except for a refused user, told from the exit status.
// The community never appears in the argument list, which every local user
// can read (/proc/PID/cmdline), nor do an SNMPv3
// user's passphrases: the tool reads the secret from an inherited pipe
// (descriptor kCommunityFd, "--community-fd 3" or "--passphrase-fd 3"). The
// walk tool's standard output is opened by the runner on the output file and
// locked (see IsFileLocked). A started set is reaped by a detached thread, so
// no zombie stays behind. A tool that ends with the exit status of a refused
// SNMPv3 user (toolExitStatus) is reported with the SnmpSecurityError text.
class ProcessToolRunner final : public ToolRunner {
public:
    explicit ProcessToolRunner(ProcessToolRunnerOptions options = {}, SetFailureReport setFailed = {});

    WalkResult walk(const std::string& exeFolder, const SnmpSecurity& security, const std::string& host,
                    const std::string& oid, const std::string& outputFileName) override;

    void set(const std::string& exeFolder, const SnmpSecurity& security, const std::string& host,
             const std::string& oid, const std::string& type, const std::string& value) override;

    SetResult setAndWait(const std::string& exeFolder, const SnmpSecurity& security, const std::string& host,
                         const std::string& oid, const std::string& type, const std::string& value) override;

    void endWalks() override { walksEnded_ = true; }
    void resumeWalks() override { walksEnded_ = false; }

    // The descriptor on which a started tool finds the community.
    static constexpr int kCommunityFd = 3;

    // The options that tell a tool the security (never a secret in them):
    // "-v 2c --community-fd FD" for a community; for a user "-v 3 -u USER -l
    // LEVEL", "-a AUTH" from authNoPriv up, "-x PRIV" at authPriv, "-n
    // CONTEXT" when it has one, and "--passphrase-fd FD". The tool reads the
    // secret text, toolSecret(security), from descriptor fd: the community
    // and a newline, or the authentication passphrase, a NUL, the privacy
    // passphrase (empty below authPriv), a NUL.
    static std::vector<std::string> securityArguments(const SnmpSecurity& security, int fd);
    static std::string toolSecret(const SnmpSecurity& security);

    // The argument vectors the runner uses (argv[0] is the tool's full path).
    // An end-of-options marker precedes the address, so no stored address can
    // be read as an option.
    static std::vector<std::string> walkArguments(const std::string& exeFolder, const SnmpSecurity& security,
                                                  const std::string& host, const std::string& oid);
    static std::vector<std::string> setArguments(const std::string& exeFolder, const SnmpSecurity& security,
                                                 const std::string& host, const std::string& oid,
                                                 const std::string& type, const std::string& value,
                                                 int fd = kCommunityFd);

    // A command line for messages, with a community given by -c shown as ***.
    static std::string describe(const std::vector<std::string>& arguments);

private:
    ProcessToolRunnerOptions options_;
    SetFailureReport setFailed_;
    std::atomic<bool> walksEnded_{false};
};

std::unique_ptr<ToolRunner> makeProcessToolRunner(ProcessToolRunnerOptions options = {},
                                                  SetFailureReport setFailed = {});

}  // namespace tarnwick::snmp
