// What the tests of the installation share: this build installed into a
// fresh prefix under a service account of the test's own, programs started as
// other users, and the installed service started as its unit would run it.

#pragma once

#include "Sandbox.h"
#include "ServiceInstall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarnwick::installtest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarnwick::testutils::Sandbox;

std::string readFile(const std::string& path);

// Where a program is found on PATH, or empty.
std::string onPath(const std::string& program);

// pipe and standard error in a file; killed and reaped when dropped.
class Child {
public:
    Child(const std::vector<std::string>& words, const std::string& errorFile,
          const std::vector<std::string>& extraEnvironment = {})
        : errorFile_(errorFile)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> copy = words;
        std::vector<char*> argv;
        for (auto& word : copy)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        // The extra settings replace those of the same name.
        std::vector<std::string> env = extraEnvironment;
        for (char** e = environ; *e; ++e) {
            std::string setting = *e;
            std::string name = setting.substr(0, setting.find('=') + 1);
            bool replaced = false;
            for (const auto& extra : extraEnvironment)
                replaced = replaced || extra.rfind(name, 0) == 0;
            if (!replaced)
                env.push_back(setting);
        }
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Child()
    {
        closeInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0)
            ::close(output_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }
    // Writes one line to the standard input; false when it cannot.
    bool writeLine(const std::string& line)
    {
        std::string text = line + "\n";
        return input_ >= 0 && ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void closeInput()
    {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }

    // The next line of standard output within the bound, else empty.
    std::optional<std::string> readLine(std::chrono::milliseconds bound)
    {
        auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return std::nullopt;
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[512];
            ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The exit status once the process has ended within the bound, else empty.
    std::optional<int> waitExit(std::chrono::milliseconds bound)
    {
        auto until = std::chrono::steady_clock::now() + bound;
        do {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }
    std::string errorText() const { return readFile(errorFile_); }

private:
    std::string errorFile_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};


// Runs a program to its end (at most 120 s); its exit status and what it wrote.
struct RunResult {
    int status = -1;
    std::string output;
};
RunResult run(const std::vector<std::string>& words, const Sandbox& sandbox,
              const std::vector<std::string>& extraEnvironment = {});

// A uid (and the gid of the same number) that no account has.
uid_t unusedId(uid_t from);

struct FileState {
    uid_t uid;
    gid_t gid;
    unsigned mode;
};
std::optional<FileState> stateOf(const std::string& path);

std::string octal(unsigned mode);

// The [Service] settings of a unit file.
std::map<std::string, std::string> serviceSettings(const std::string& unit);

// "CAP_NET_RAW" as setpriv names it: "net_raw".
std::string setprivCap(std::string name);

// removed again at the end.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::geteuid(), 0u) << "installing for real needs root, as the install step does";
        account_ = "twk" + std::to_string(::getpid());
        ASSERT_FALSE(::getpwnam(account_.c_str())) << account_ << " exists already";
        fs::permissions(sandbox_.path(), fs::perms(0755));  // the service user must reach the folder
        prefix_ = sandbox_.path() / "prefix";
        auto installed = run({TARNWICK_CMAKE_COMMAND, "--install", TARNWICK_BUILD_FOLDER, "--prefix", prefix_.string()},
                             sandbox_, {"TARNWICK_SERVICE_USER=" + account_});
        madeAccount_ = ::getpwnam(account_.c_str()) != nullptr;
        ASSERT_EQ(installed.status, 0) << installed.output;
        install_ = installed.output;
        const struct passwd* user = ::getpwnam(account_.c_str());
        ASSERT_TRUE(user) << "the install step creates the service account\n" << install_;
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        folder_ = (prefix_ / TARNWICK_INSTALL_DIR).string();
    }
    void TearDown() override
    {
        if (madeAccount_) {
            run({"userdel", account_}, sandbox_);
            if (::getgrnam(account_.c_str()))
                run({"groupdel", account_}, sandbox_);
        }
    }

    std::string file(const std::string& name) const { return folder_ + "/" + name; }

    // A program run as uid with the given supplementary groups (none: no
    // group of the service) and the umask, as a console user's login would.
    std::vector<std::string> asUser(uid_t uid, std::optional<gid_t> group, const std::string& umask,
                                    std::vector<std::string> command) const
    {
        std::string line = "umask " + umask + "; exec \"$@\"";
        std::vector<std::string> words{"sh", "-c", line, "sh", "setpriv", "--reuid=" + std::to_string(uid),
                                       "--regid=" + std::to_string(uid)};
        words.push_back(group ? "--groups=" + std::to_string(*group) : "--clear-groups");
        words.push_back("--");
        words.insert(words.end(), command.begin(), command.end());
        return words;
    }

    // A home and runtime folder for a console user.
    std::vector<std::string> userEnvironment(uid_t uid) const
    {
        fs::path home = sandbox_.path() / ("home-" + std::to_string(uid));
        fs::create_directories(home);
        ::chown(home.c_str(), uid, uid);
        fs::permissions(home, fs::perms(0700));
        std::vector<std::string> env{"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + home.string(),
                                     "QT_QPA_PLATFORM=offscreen", "USER=", "LOGNAME="};
        for (auto& option : sanitizerOptions())
            env.push_back(std::move(option));
        return env;
    }

    // In the sanitizer build: the sanitizer's options as the tests run
    // with, and the leak checker's with its suppressions file copied where
    // users other than root can read it.
    std::vector<std::string> sanitizerOptions() const
    {
        std::vector<std::string> env;
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            env.push_back(std::string("ASAN_OPTIONS=") + asan);
        if (auto lsan = readableLeakOptions())
            env.push_back(*lsan);
        return env;
    }

    std::optional<std::string> readableLeakOptions() const
    {
        const char* options = std::getenv("LSAN_OPTIONS");
        if (!options)
            return std::nullopt;
        std::string text = options;
        auto at = text.find("suppressions=");
        if (at == std::string::npos)
            return std::nullopt;
        auto start = at + std::string("suppressions=").size();
        auto end = text.find(':', start);
        std::string path = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string copy = sandbox_.file("lsan.supp");
        std::error_code ignored;
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ignored);
        fs::permissions(copy, fs::perms(0644), ignored);
        return "LSAN_OPTIONS=" + text.replace(start, path.size(), copy);
    }

    // This test program, copied where every user may run it.
    std::string childProgram() const
    {
        std::string copy = sandbox_.file("install_tests");
        if (!fs::exists(copy)) {
            fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
            fs::permissions(copy, fs::perms(0755));
        }
        return copy;
    }

    // INSTALL over the installed program, with a systemctl that does nothing:
    // the [Service] settings of the unit it writes (empty when it failed).
    std::map<std::string, std::string> writeUnit() const
    {
        fs::path units = sandbox_.path() / "units";
        fs::create_directories(units);
        std::string systemctl = sandbox_.file("systemctl-none");
        {
            std::ofstream script(systemctl);
            script << "#!/bin/sh\nexit 0\n";
        }
        fs::permissions(systemctl, fs::perms(0755));
        tarnwick::service::InstallOptions options;
        options.unitFolder = units;
        options.systemctl = systemctl;
        options.useradd = sandbox_.file("no-useradd");
        auto installed = tarnwick::service::installService(file("tarnwicksvc"), options);
        if (!installed.ok) {
            ADD_FAILURE() << (installed.problems.empty() ? "INSTALL failed" : installed.problems[0]);
            return {};
        }
        return serviceSettings(readFile((units / tarnwick::service::kUnitName).string()));
    }

    // The installed service started as the unit with these settings runs it;
    // with pollSeconds, at the test suite's shorter poll interval, which the
    // unit never sets.
    std::unique_ptr<Child> startAsUnit(std::map<std::string, std::string> settings,
                                       std::optional<int> pollSeconds = std::nullopt) const
    {
        std::string caps = setprivCap(settings["AmbientCapabilities"]);
        // The service as the unit runs it. ProtectSystem=strict, ReadWritePaths=
        // and PrivateTmp= by hand in a mount namespace of its own: every mount
        // read-only but /dev, /proc and /sys, a fresh /tmp and /var/tmp, the folder
        // (which lies under /tmp here) mounted back writable.
        const std::string script =
            "set -e\n"
            "folder=$1; shift\n"
            "exec 3<\"$folder\"\n"
            "mount --make-rprivate /\n"
            "awk '{print $5}' /proc/self/mountinfo | sort -u | while read -r m; do\n"
            "  m=$(printf '%b' \"$m\")\n"
            "  case \"$m\" in /dev|/dev/*|/proc|/proc/*|/sys|/sys/*) continue;; esac\n"
            // Another test's network namespace may be deleted between the list
            // and its remount: a mount point gone by then is passed over.
            "  if ! err=$(mount -o remount,bind,ro \"$m\" 2>&1); then\n"
            "    ! mountpoint -q \"$m\" || { printf '%s\\n' \"$err\" >&2; exit 1; }\n"
            "  fi\n"
            "done\n"
            "mount -t tmpfs -o mode=1777 tmpfs /tmp\n"
            "mount -t tmpfs -o mode=1777 tmpfs /var/tmp\n"
            "mkdir -p \"$folder\"\n"
            "mount --no-canonicalize --bind /proc/self/fd/3 \"$folder\"\n"
            "mount -o remount,bind,rw \"$folder\"\n"
            "exec 3<&-\n"
            "umask " + settings["UMask"] + "\n"
            "exec \"$@\"\n";
        return std::make_unique<Child>(
            std::vector<std::string>{"unshare", "--mount", "--", "sh", "-c", script, "sh", settings["ReadWritePaths"],
                                     "setpriv", "--reuid=" + settings["User"], "--regid=" + settings["Group"],
                                     "--init-groups", "--inh-caps=-all,+" + caps, "--ambient-caps=-all,+" + caps,
                                     "--bounding-set=-all,+" + caps, "--no-new-privs", "--", settings["ExecStart"]},
            sandbox_.file("service-stderr.txt"), serviceEnvironment(pollSeconds));
    }

    std::vector<std::string> serviceEnvironment(std::optional<int> pollSeconds) const
    {
        std::vector<std::string> env = sanitizerOptions();
        if (pollSeconds)
            env.push_back("TARNWICK_TEST_POLL_SECONDS=" + std::to_string(*pollSeconds));
        return env;
    }


    Sandbox sandbox_;
    fs::path prefix_;
    std::string folder_;
    std::string account_;
    std::string install_;
    bool madeAccount_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace tarnwick::installtest
