/*
 * Runs a mail server as a child process and reads back what it recorded, through files in a
 * temporary folder that both sides share. The constructor makes the folder, starts the script and
 * waits for ready.txt, which carries the port; the reading methods then open the server's files
 * afresh at each call, so they show the state of that moment. stop ends the child before it
 * removes the folder, and serves both the destructor and a constructor that fails. Beside it stand
 * plain loopback sockets for ports that refuse, stay silent or do not accept.
 */
#include "SmtpPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick::mail::testing {

namespace {

// Full paths are needed: posix_spawn, unlike posix_spawnp, does not search PATH.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kTimeout = "/usr/bin/timeout";
constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr auto kStartBound = std::chrono::seconds(20);
constexpr auto kStopBound = std::chrono::seconds(5);

// A file that is missing or cannot be opened gives "", so a log not yet written reads as an empty
// one.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts args[0], which must be there, with no input and with both output streams appended to one
// file, from which error messages quote it. The caller has to reap the returned process.
pid_t spawnWithOutput(const std::vector<std::string>& args, const std::string& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Comes after the open of descriptor 1, since the actions run in order: stderr becomes a copy
    // of the file, not of the test's own stdout.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    // The pointers lead into args, which outlives the call; the null at the end is how the new
    // program finds the end of its arguments.
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

// waitpid has no time-out, so this asks every 10 ms until the bound is over. ECHILD counts as
// reaped, as there is no such child left to wait for. The deadline is tested after the first try,
// so even a zero bound looks once.
bool reapedWithin(pid_t pid, std::chrono::milliseconds bound, int* statusOut = nullptr)
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            if (statusOut)
                *statusOut = status;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Values are stored one to a line, so their line breaks arrive escaped: "a%0Ab" becomes a,
// newline, b. A '%' with fewer than two characters after it is copied as it stands; two that do
// not start with a hex digit make stoi throw.
std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

int boundLoopbackSocket(int& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // The zeroed address leaves the port at 0, which lets the kernel choose a free one;
    // getsockname then tells which. The socket is bound but not listening, and the caller owns it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

SmtpPeer::SmtpPeer(Mode mode, Faults faults)
{
    char pattern[] = "/tmp/tarnwick-smtp-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("cannot make a folder for the SMTP server");
    folder_ = pattern;
    try {
        // timeout ends the server after 600 s, with a kill 5 s later if need be, so it cannot
        // outlive a test run that died. "--mode" stands last because the switch below appends its
        // value: an argument added after it here would be taken for the mode.
        std::vector<std::string> args{kTimeout, "-k", "5", "600", kPython, TARNWICK_SMTPPEER_SCRIPT,
                                      "--folder", folder_, "--owner-pid", std::to_string(::getpid()),
                                      "--user", kUser, "--password", kPassword,
                                      "--greet-delay", std::to_string(faults.greetDelaySeconds),
                                      "--hangup-at", std::to_string(faults.hangupAt), "--mode"};
        switch (mode) {
        case Mode::Refuse: args.push_back("refuse"); break;
        case Mode::Stall: args.push_back("stall"); break;
        case Mode::RefuseSilent: args.push_back("refusesilent"); break;
        case Mode::SilentQuit: args.push_back("silentquit"); break;
        case Mode::Auth: args.push_back("auth"); break;
        case Mode::NoAuth: args.push_back("noauth"); break;
        case Mode::PlainAuth: args.push_back("plainauth"); break;
        case Mode::BadTls: args.push_back("badtls"); break;
        case Mode::StartTls:
        case Mode::StartTlsExtraLine: {
            // A self-signed certificate made for this server alone.
            std::string cert = folder_ + "/cert.pem", key = folder_ + "/key.pem";
            pid_t maker = spawnWithOutput({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                           key, "-out", cert, "-days", "2", "-subj", "/CN=peer.test"},
                                          folder_ + "/openssl.out");
            int status = 0;
            // Waits for openssl to finish, as the server is handed both files on its command line.
            if (!reapedWithin(maker, std::chrono::seconds(60), &status) || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0)
                throw std::runtime_error("openssl could not make a certificate: " + readFile(folder_ + "/openssl.out"));
            args.insert(args.end(), {mode == Mode::StartTls ? "starttls" : "tlsextra", "--cert", cert, "--key", key});
            break;
        }
        }
        child_ = spawnWithOutput(args, folder_ + "/peer.out");
        auto deadline = std::chrono::steady_clock::now() + kStartBound;
        while (!std::filesystem::exists(folder_ + "/ready.txt")) {
            int status = 0;
            // This call reaps the child, so child_ is cleared before the throw: stop would
            // otherwise signal a process number that may already belong to another process.
            if (::waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                throw std::runtime_error("the SMTP server did not start:\n" + readFile(folder_ + "/peer.out"));
            }
            if (std::chrono::steady_clock::now() >= deadline)
                throw std::runtime_error("the SMTP server did not get ready:\n" + readFile(folder_ + "/peer.out"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        port_ = std::stoi(readFile(folder_ + "/ready.txt"));
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the child and the
        // folder have to be cleaned up here.
        stop();
        throw;
    }
}

SmtpPeer::~SmtpPeer() { stop(); }

// May be called in any state: child_ and folder_ are reset once dealt with, and a constructor that
// failed halfway may have set just the folder. With both waits used up it takes about twice
// kStopBound, 10 s.
void SmtpPeer::stop()
{
    if (child_ > 0) {
        ::kill(child_, SIGTERM);  // timeout passes it on to the server
        if (!reapedWithin(child_, kStopBound)) {
            ::kill(child_, SIGKILL);
            reapedWithin(child_, kStopBound);
        }
        child_ = -1;
    }
    if (!folder_.empty()) {
        // The overload with an error code does not throw on a failed removal, which matters
        // because the destructor calls this.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }
}

std::vector<SmtpPeer::Message> SmtpPeer::messages() const
{
    std::vector<Message> result;
    // Files are numbered from 1 without gaps, so the first missing number ends the list.
    for (int n = 1;; ++n) {
        std::string path = folder_ + "/msg" + std::to_string(n) + ".txt";
        if (!std::filesystem::exists(path))
            return result;
        Message message;
        std::istringstream lines(readFile(path));
        std::string line;
        while (std::getline(lines, line)) {
            // Splits at the first tab, so a value may hold further ones. A repeated key gathers
            // its values in file order: two rcpt lines give one entry with two recipients.
            auto tab = line.find('\t');
            if (tab != std::string::npos)
                message[line.substr(0, tab)].push_back(unescape(line.substr(tab + 1)));
        }
        result.push_back(std::move(message));
    }
}

std::vector<std::string> SmtpPeer::events() const
{
    std::vector<std::string> result;
    std::istringstream lines(readFile(folder_ + "/events.log"));
    std::string line;
    while (std::getline(lines, line))
        result.push_back(line);
    return result;
}

int SmtpPeer::count(const std::string& event) const
{
    int n = 0;
    for (const auto& line : events())
        n += line == event ? 1 : 0;
    return n;
}

std::string SmtpPeer::wire() const { return readFile(folder_ + "/wire.log"); }

// Gives the first value of a repeated field. A missing field and an empty one both read as "".
std::string field(const SmtpPeer::Message& message, const std::string& key)
{
    auto found = message.find(key);
    return found == message.end() || found->second.empty() ? std::string() : found->second.front();
}

int closedPort()
{
    int port = 0;
    // The socket never listens, and closing it frees the port, so a connection attempt is refused
    // at once. Nothing reserves the number afterwards; use it straight away.
    int fd = boundLoopbackSocket(port);
    ::close(fd);
    return port;
}

SilentListener::SilentListener()
{
    fd_ = boundLoopbackSocket(port_);
    // The kernel completes connections into the queue without any accept, which is why clients
    // connect and then hear nothing. The backlog of 0 keeps that queue as short as possible, so
    // that fillQueue needs few connections.
    if (::listen(fd_, 0) != 0) {
        ::close(fd_);
        throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    }
}

SilentListener::~SilentListener()
{
    for (int fd : fillers_)
        ::close(fd);
    ::close(fd_);
}

void SilentListener::fillQueue()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because an attempt that finds the queue full would otherwise hang here.
        // The sockets stay open in fillers_ until the destructor, to hold their places in the
        // queue.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(fd);
    }
    // connect returned before the handshakes were done; the pause lets them take their places
    // before the test makes its own attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace tarnwick::mail::testing
