/*
 * Runs the SNMP walk and set tools as child processes and turns their exit status, standard error
 * and, for walks, output file into results. Host, OID and security options travel on the command
 * line, while the community or passphrases go through a pipe that spawnTool hands to the child.
 * walk() and setAndWait() poll the child under a deadline and kill its process group when time
 * runs out; set() returns at once and leaves the waiting to a detached thread. For SNMPv3 users an
 * exit status can also stand for a particular refusal, which takes the place of the tool's own
 * words in the error text.
 */
#include "ProcessToolRunner.h"
#include "FileLock.h"
#include "UsmSettings.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarnwick::snmp {

namespace {

using Clock = std::chrono::steady_clock;

// An empty folder yields the bare name, so the path is relative to the current directory. "/opt/x"
// and "/opt/x/" both give "/opt/x/oidcrawl" for the name "oidcrawl".
std::string inFolder(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string errorText(int error)
{
    return std::strerror(error);
}

// Owns the two posix_spawn objects, so each return path in spawnTool, including the early ones,
// releases them. Copying is deleted because two owners would destroy the same objects twice.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// A pipe whose reading end a started tool inherits, holding the security's
// secret text (the community followed by a newline); the writing end is closed, so the tool reads to its
// end. The descriptors stay out of every other child (close-on-exec) and lie
// above the standard ones and the tool's descriptor.
class CommunityPipe {
public:
    explicit CommunityPipe(const std::string& secret)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            error_ = errno;
            return;
        }
        // The number matters because spawnTool's file actions run in order: a reading end at 1 or
        // 2 would be overwritten by the output redirections before it could be copied to
        // kCommunityFd.
        readFd_ = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 10);
        if (readFd_ < 0)
            error_ = errno;
        ::close(ends[0]);
        // One write no larger than the pipe's atomic size never blocks on an
        // empty pipe; a longer secret is refused.
        const std::string& text = secret;
        // Both checks on error_ also cover a failed fcntl above. No reading end is open then, and
        // writing to such a pipe would raise SIGPIPE in the caller.
        if (error_ == 0 && text.size() > PIPE_BUF)
            error_ = E2BIG;
        // The text waits in the pipe's buffer, so it can be written in full before the tool exists
        // and outlives the closing of the writing end. A short write counts as a failure, since
        // the tool would otherwise read a cut-off secret.
        if (error_ == 0 && ::write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            error_ = errno != 0 ? errno : EIO;
        ::close(ends[1]);
    }
    ~CommunityPipe()
    {
        if (readFd_ >= 0)
            ::close(readFd_);
    }
    CommunityPipe(const CommunityPipe&) = delete;
    CommunityPipe& operator=(const CommunityPipe&) = delete;

    int error() const { return error_; }
    int readFd() const { return readFd_; }

private:
    int readFd_ = -1;
    int error_ = 0;
};

// What a started tool writes to its standard error, kept out of the caller's
// own (the service's journal): an anonymous file in memory, read once the
// tool has ended. The caller's line about the tool says what it must of it.
class ToolWords {
public:
    // A failed memfd_create leaves fd_ at -1. That doesn't stop the tool from being started:
    // spawnTool then sends its standard error to /dev/null and text() returns nothing.
    ToolWords() : fd_(::memfd_create("tarnwick-tool-stderr", MFD_CLOEXEC)) {}
    ~ToolWords()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ToolWords(const ToolWords&) = delete;
    ToolWords& operator=(const ToolWords&) = delete;

    int fd() const { return fd_; }

    // The first few hundred bytes the tool wrote, as one line: its lines
    // joined with " / ", control characters left out.
    std::string text() const
    {
        if (fd_ < 0)
            return {};
        char buffer[512];
        // pread with offset 0 is needed because the tool's copy of the descriptor shares its file
        // offset, which stands after the last byte written; a plain read would start there. On
        // failure n is -1 and the loop doesn't run.
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, 0);
        std::string line;
        bool lineEnd = false;
        for (ssize_t i = 0; i < n; ++i) {
            // The cast keeps bytes of 0x80 and above, as in UTF-8 text; as a signed char they
            // would be negative and fall under the control character test.
            const auto c = static_cast<unsigned char>(buffer[i]);
            if (c == '\n' || c == '\r') {
                // A line end is only remembered here, and the separator is added when a further
                // printable character comes. Blank lines and leading or trailing line ends
                // therefore add nothing: "\nTimeout\r\n\r\nretry\n" becomes "Timeout / retry".
                lineEnd = !line.empty();
                continue;
            }
            if (c < 0x20 || c == 0x7f)
                continue;
            if (lineEnd)
                line += " / ";
            lineEnd = false;
            line += static_cast<char>(c);
        }
        return line;
    }

private:
    int fd_;
};

// "; the tool said: ..." after a failure that is no refusal (a refusal's
// own words are the runner's, from the exit status); nothing when the tool
// said nothing.
std::string toolSaid(const ToolWords& words)
{
    const std::string text = words.text();
    return text.empty() ? std::string() : "; the tool said: " + text;
}

// Starts arguments[0] with the arguments as given: standard input on
// /dev/null, standard output on stdoutFd (or /dev/null when negative),
// standard error into words (/dev/null when it has no file), the community pipe on
// ProcessToolRunner::kCommunityFd; its own process group; default signal
// handling and an empty signal mask. Returns 0 or the error number.
int spawnTool(const std::vector<std::string>& arguments, int stdoutFd, const CommunityPipe& community,
              const ToolWords& words, pid_t& pid)
{
    // A pipe that could not be filled is reported here like a failed spawn, so callers have one
    // error number to check. They may read pid only when the result is 0.
    if (community.error() != 0)
        return community.error();
    SpawnSetup setup;
    int rc = posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        rc = stdoutFd >= 0 ? posix_spawn_file_actions_adddup2(&setup.actions_, stdoutFd, STDOUT_FILENO)
                           : posix_spawn_file_actions_addopen(&setup.actions_, STDOUT_FILENO, "/dev/null",
                                                              O_WRONLY, 0);
    }
    if (rc == 0) {
        rc = words.fd() >= 0 ? posix_spawn_file_actions_adddup2(&setup.actions_, words.fd(), STDERR_FILENO)
                             : posix_spawn_file_actions_addopen(&setup.actions_, STDERR_FILENO, "/dev/null",
                                                                O_WRONLY, 0);
    }
    // The copy made by dup2 doesn't carry the close-on-exec flag, so it stays open in the tool
    // while the original reading end closes at exec.
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&setup.actions_, community.readFd(), ProcessToolRunner::kCommunityFd);
    sigset_t noSignals;
    sigset_t allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    // The flags switch on the three attributes set below; without its flag, posix_spawn ignores
    // the attribute. Blocked and ignored signals would otherwise be inherited through exec.
    if (rc == 0)
        rc = posix_spawnattr_setflags(&setup.attributes_,
                                      POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose number is the child's own pid. killAndReap relies on this
    // when it signals -pid.
    if (rc == 0)
        rc = posix_spawnattr_setpgroup(&setup.attributes_, 0);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&setup.attributes_, &noSignals);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&setup.attributes_, &allSignals);
    if (rc != 0)
        return rc;

    // The pointers refer to the strings in arguments, which must stay unchanged until posix_spawn
    // returns. The closing null pointer ends the list.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The tools need nothing from the caller's environment.
    static char pathVariable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    static char localeVariable[] = "LC_ALL=C";
    char* environment[] = {pathVariable, localeVariable, nullptr};
    // posix_spawn takes argv[0] as a path and doesn't search PATH, so the folder given by the
    // caller decides which program runs.
    return posix_spawn(&pid, argv[0], &setup.actions_, &setup.attributes_, argv.data(), environment);
}

// Waits for pid without blocking; true once it has been reaped.
bool reaped(pid_t pid, int& status)
{
    while (true) {
        const pid_t rc = ::waitpid(pid, &status, WNOHANG);
        if (rc == pid)
            return true;
        if (rc < 0 && errno == EINTR)
            continue;
        // A result of 0 means that the child is still running and gives false.
        return rc < 0;  // ECHILD: someone else reaped it
    }
}

// Signals the whole group even when the tool itself has been reaped, because a process it started
// may still run and hold the output file open. alreadyReaped skips the wait, as a pid can be
// collected only once. Otherwise the blocking wait leaves no zombie behind and is repeated when a
// signal interrupts it.
void killAndReap(pid_t pid, bool alreadyReaped)
{
    ::kill(-pid, SIGKILL);  // the tool and anything it started
    if (!alreadyReaped) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// A file that can't be opened gives an empty list, the same as an empty file. Blank lines are kept
// and a final newline adds no extra line: "a\r\n\r\nb\n" gives "a", "" and "b".
std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// Words a waitpid status to follow the tool's name in an error, for example "ended by signal 9"
// after a SIGKILL.
std::string exitText(int status)
{
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

// The refusal a tool's exit status tells for an SNMPv3 user.
std::optional<UsmFailure> refusalOf(const SnmpSecurity& security, int status)
{
    // Only a normal exit carries an exit code to translate; with a community, or after a signal,
    // there is no refusal to tell.
    if (!security.isUsm() || !WIFEXITED(status))
        return std::nullopt;
    return usmFailureOfExitStatus(WEXITSTATUS(status));
}

// ": SNMPv3 user \"ops\": wrong ...", or nothing.
std::string refusalText(const SnmpSecurity& security, const std::optional<UsmFailure>& failure)
{
    if (!failure)
        return {};
    // The error object is built only for its wording and is not thrown. It lives until the end of
    // this statement, by which time what() has been copied into the returned string.
    return std::string(": ") + SnmpSecurityError(*failure, security.user().name, security.user().level).what();
}

}  // namespace

// setFailed may be empty; set() then drops its failures without a word.
ProcessToolRunner::ProcessToolRunner(ProcessToolRunnerOptions options, SetFailureReport setFailed)
    : options_(options), setFailed_(std::move(setFailed))
{
}

// Options both tools share for SNMPv3. The secret itself never appears here, only the number of
// the descriptor to read it from, since command lines can be seen by other processes and end up in
// error texts. Protocol options are added only for the levels that use them, in step with the
// passphrases toolSecret writes.
std::vector<std::string> ProcessToolRunner::securityArguments(const SnmpSecurity& security, int fd)
{
    if (!security.isUsm())
        return {"-v", "2c", "--community-fd", std::to_string(fd)};
    const UsmUser& user = security.user();
    std::vector<std::string> arguments{"-v", "3", "-u", user.name, "-l", std::string(levelName(user.level))};
    if (user.level != SecurityLevel::noAuthNoPriv)
        arguments.insert(arguments.end(), {"-a", std::string(authName(user.auth))});
    if (user.level == SecurityLevel::authPriv)
        arguments.insert(arguments.end(), {"-x", std::string(privName(user.priv))});
    if (!user.context.empty())
        arguments.insert(arguments.end(), {"-n", user.context});
    arguments.insert(arguments.end(), {"--passphrase-fd", std::to_string(fd)});
    return arguments;
}

// Builds the bytes for the pipe. A community ends with a newline; an SNMPv3 user gives two fields,
// each ended by a zero byte, the authentication passphrase first. Both fields are present at every
// level, so with authentication but no privacy "abcdefgh" becomes "abcdefgh", zero, zero, and the
// position alone tells which passphrase is which.
std::string ProcessToolRunner::toolSecret(const SnmpSecurity& security)
{
    if (!security.isUsm())
        return security.community() + "\n";
    const UsmUser& user = security.user();
    std::string text;
    if (user.level != SecurityLevel::noAuthNoPriv)
        text += user.authPassphrase;
    text += '\0';
    if (user.level == SecurityLevel::authPriv)
        text += user.privPassphrase;
    text += '\0';
    return text;
}

std::vector<std::string> ProcessToolRunner::walkArguments(const std::string& exeFolder, const SnmpSecurity& security,
                                                          const std::string& host, const std::string& oid)
{
    // The community form is spelled out here instead of using securityArguments, which writes the
    // version as two words, "-v" and "2c". In both forms "--" ends the options, so a host or OID
    // that begins with a dash isn't taken for one.
    if (!security.isUsm())
        return {inFolder(exeFolder, "oidcrawl"), "-v2c", "-Cc", "--community-fd", std::to_string(kCommunityFd), "--",
                host, oid};
    std::vector<std::string> arguments{inFolder(exeFolder, "oidcrawl"), "-Cc"};
    for (std::string& option : securityArguments(security, kCommunityFd))
        arguments.push_back(std::move(option));
    arguments.insert(arguments.end(), {"--", host, oid});
    return arguments;
}

std::vector<std::string> ProcessToolRunner::setArguments(const std::string& exeFolder, const SnmpSecurity& security,
                                                         const std::string& host, const std::string& oid,
                                                         const std::string& type, const std::string& value, int fd)
{
    std::vector<std::string> arguments{inFolder(exeFolder, "oidpoke")};
    for (std::string& option : securityArguments(security, fd))
        arguments.push_back(std::move(option));
    arguments.insert(arguments.end(), {"--", host, oid, type, value});
    return arguments;
}

// Joins the words with single spaces for error messages, without quoting, so the text isn't meant
// to be run again. The word after "-c" is masked: "-c", "abc" prints as "-c ***".
std::string ProcessToolRunner::describe(const std::vector<std::string>& arguments)
{
    std::string text;
    bool secretNext = false;
    for (const std::string& argument : arguments) {
        if (!text.empty())
            text += ' ';
        text += secretNext ? std::string("***") : argument;
        secretNext = argument == "-c";
    }
    return text;
}

// Returns the tool's output as lines, or an error. gaveUp is set when the walk is stopped or the
// output isn't free in time, and no lines are returned then. A tool that fails or hangs after
// releasing its output sets an error too, but the lines it wrote are still returned.
WalkResult ProcessToolRunner::walk(const std::string& exeFolder, const SnmpSecurity& security,
                                   const std::string& host, const std::string& oid,
                                   const std::string& outputFileName)
{
    WalkResult result;
    const std::vector<std::string> arguments = walkArguments(exeFolder, security, host, oid);
    const std::string output = inFolder(exeFolder, outputFileName);
    const auto stopped = [&result, &arguments] {
        result.gaveUp = true;
        result.error = "stopped: " + describe(arguments) + " ended";
        return result;
    };
    // Checked before the old output is deleted, so a walk asked for after the end leaves the file
    // alone and starts no tool.
    if (walksEnded_)
        return stopped();

    // Deleting first gives the walk a new file, so a lock some process still holds on the old one
    // doesn't apply to it. A file that isn't there is no error.
    if (::unlink(output.c_str()) != 0 && errno != ENOENT) {
        result.error = "cannot delete " + output + ": " + errorText(errno);
        return result;
    }
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        result.error = "cannot create " + output + ": " + errorText(errno);
        return result;
    }
    // The tool inherits this locked descriptor as its standard output; the
    // file stays locked until the tool's copy is closed.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result.error = "cannot lock " + output + ": " + errorText(errno);
        ::close(fd);
        return result;
    }
    pid_t pid = 0;
    const ToolWords words;
    // The temporary pipe lives until spawnTool has returned, so the caller's reading end closes
    // only after the child has its own copy.
    const int spawnError = spawnTool(arguments, fd, CommunityPipe(toolSecret(security)), words, pid);
    ::close(fd);
    if (spawnError != 0) {
        result.error = "cannot start " + describe(arguments) + ": " + errorText(spawnError);
        return result;
    }

    // One deadline covers both loops below; time spent waiting for the file is not given again to
    // the tool's exit.
    const auto deadline = Clock::now() + options_.waitBound;
    int status = 0;
    bool exited = false;
    struct stat info {};
    // First the file must exist and be free ...
    while (!(::stat(output.c_str(), &info) == 0 && !IsFileLocked(output))) {
        // The tool may exit while a process it started keeps the output locked, so the exit is
        // noted and the loop goes on waiting for the file. Once reaped, the pid must not be waited
        // for again.
        if (!exited)
            exited = reaped(pid, status);
        if (walksEnded_) {
            killAndReap(pid, exited);
            return stopped();
        }
        if (Clock::now() >= deadline) {
            killAndReap(pid, exited);
            result.gaveUp = true;
            result.error = "gave up waiting for " + output + " from " + describe(arguments);
            return result;
        }
        std::this_thread::sleep_for(options_.pollInterval);
    }
    // ... then the tool, which has closed its output, must end too.
    while (!exited) {
        exited = reaped(pid, status);
        if (exited)
            break;
        if (walksEnded_) {
            killAndReap(pid, false);
            return stopped();
        }
        if (Clock::now() >= deadline) {
            killAndReap(pid, false);
            // exited stays false here, so the status check below is skipped and this message is
            // kept.
            result.error = describe(arguments) + " did not end after closing its output";
            break;
        }
        std::this_thread::sleep_for(options_.pollInterval);
    }
    if (exited && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        result.securityFailure = refusalOf(security, status);
        result.error = describe(arguments) + " " + exitText(status) +
                       (result.securityFailure ? refusalText(security, result.securityFailure) : toolSaid(words));
    }

    result.lines = readLines(output);
    return result;
}

// Starts the set tool and returns without waiting. A failed start is reported on the calling
// thread and a failed exit on the detached one, so setFailed must be fit to be called from either.
void ProcessToolRunner::set(const std::string& exeFolder, const SnmpSecurity& security, const std::string& host,
                            const std::string& oid, const std::string& type, const std::string& value)
{
    pid_t pid = 0;
    const std::string what = "switch " + host + ": set tool (" + oid + " " + type + " " + value + ")";
    auto words = std::make_shared<const ToolWords>();
    const int spawnError = spawnTool(setArguments(exeFolder, security, host, oid, type, value), -1,
                                     CommunityPipe(toolSecret(security)), *words, pid);
    if (spawnError != 0) {
        // Nobody waits for a set; whoever asked to be told of a failed one is.
        if (setFailed_)
            setFailed_(what + ": cannot start " + inFolder(exeFolder, "oidpoke") + ": " + errorText(spawnError));
        return;
    }
    // Someone has to collect the child, or it would stay a zombie. The thread works on copies and
    // touches no member, so it may outlive the runner; words is shared because ToolWords can't be
    // copied and must last until the tool's text is read. This wait has no time limit.
    std::thread([pid, what, security, words, setFailed = setFailed_] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (setFailed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            const auto refusal = refusalOf(security, status);
            setFailed(what + ": " + exitText(status) + (refusal ? refusalText(security, refusal) : toolSaid(*words)));
        }
    }).detach();
}

// Unlike set(), blocks until the tool ends or setBound has passed, and reports through the result
// instead of setFailed.
SetResult ProcessToolRunner::setAndWait(const std::string& exeFolder, const SnmpSecurity& security,
                                        const std::string& host, const std::string& oid, const std::string& type,
                                        const std::string& value)
{
    SetResult result;
    pid_t pid = 0;
    const ToolWords words;
    const int spawnError = spawnTool(setArguments(exeFolder, security, host, oid, type, value), -1,
                                     CommunityPipe(toolSecret(security)), words, pid);
    if (spawnError != 0) {
        result.error = "cannot start " + inFolder(exeFolder, "oidpoke") + ": " + errorText(spawnError);
        return result;
    }
    const auto deadline = Clock::now() + options_.setBound;
    int status = 0;
    // The child is checked before the clock, so a tool that ended during the last sleep still
    // counts, even if the deadline has passed.
    while (!reaped(pid, status)) {
        if (Clock::now() >= deadline) {
            killAndReap(pid, false);
            result.error = "oidpoke did not end within " + std::to_string(options_.setBound.count()) + " ms";
            return result;
        }
        std::this_thread::sleep_for(options_.pollInterval);
    }
    // Only a normal exit with status 0 counts as accepted; a tool ended by a signal doesn't.
    result.accepted = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!result.accepted) {
        // The error grows in steps: status 2 gives "oidpoke exited with status 2 (the switch
        // refused the set)", followed by the SNMPv3 refusal if the status stands for one, or else
        // by what the tool wrote.
        result.error = "oidpoke " + exitText(status);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 1)
            result.error += " (no answer from the switch in time, or the tool failed)";
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
            result.error += " (the switch refused the set)";
        result.securityFailure = refusalOf(security, status);
        result.error += result.securityFailure ? refusalText(security, result.securityFailure) : toolSaid(words);
    }
    return result;
}

std::unique_ptr<ToolRunner> makeProcessToolRunner(ProcessToolRunnerOptions options, SetFailureReport setFailed)
{
    return std::make_unique<ProcessToolRunner>(options, std::move(setFailed));
}

}  // namespace tarnwick::snmp
