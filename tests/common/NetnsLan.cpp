/*
 * Builds a bridged network out of namespaces by running ip commands one after another through
 * step(), which refuses to go on once one has failed. The constructor makes the bridge and then
 * the monitor, and addHost() hangs further namespaces on the same bridge. The names go into
 * namespaces_, which the destructor walks backwards to clear up. runInMonitor() uses no command:
 * it moves the calling thread into the monitor's namespace and back.
 */
#include "NetnsLan.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tarnwick::testutils {

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

NetnsLan::NetnsLan(const std::string& tag, int subnet, int monitorHost)
{
    // Only the namespace names are visible machine-wide and need the process number; br0, mon,
    // eth0 and the h links live inside namespaces and can have fixed names.
    prefix_ = "tw" + tag + std::to_string(::getpid() % 100000);
    bridge_ = prefix_ + "br";
    monitor_ = prefix_ + "mon";
    net_ = "10.232." + std::to_string(subnet);
    etcFolder_ = "/etc/netns/" + monitor_;
    if (::geteuid() != 0) {
        error_ = "making network namespaces needs root";
        return;
    }
    // Left over from an earlier run of a process with the same number.
    run("ip netns del " + bridge_);
    run("ip netns del " + monitor_);

    // Noted before the namespace is made, so that the destructor also clears up when a later step
    // fails.
    namespaces_.push_back(bridge_);
    if (!step("ip netns add " + bridge_) || !step("ip -n " + bridge_ + " link add br0 type bridge") ||
        !step("ip -n " + bridge_ + " link set br0 up"))
        return;
    namespaces_.push_back(monitor_);
    std::string monitorAddress = address(monitorHost) + "/24";
    // Both namespaces must exist before the veth pair, because its far end is created directly
    // inside the monitor's, already named eth0.
    if (!step("ip netns add " + monitor_) || !step("ip -n " + monitor_ + " link set lo up") ||
        !step("ip -n " + bridge_ + " link add mon type veth peer name eth0 netns " + monitor_) ||
        !step("ip -n " + bridge_ + " link set mon master br0 up") ||
        !step("ip -n " + monitor_ + " addr add " + monitorAddress + " dev eth0") ||
        !step("ip -n " + monitor_ + " link set eth0 up"))
        return;
}

NetnsLan::~NetnsLan()
{
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it)
        run("ip netns del " + *it);
    std::error_code ignored;
    // The error_code forms are used because a destructor must not throw.
    std::filesystem::remove_all(etcFolder_, ignored);
    std::filesystem::remove("/etc/netns", ignored);  // only when no one else's files are in it
}

bool NetnsLan::step(const std::string& command)
{
    // The first failure sticks: later commands are not run, and error() keeps naming the one that
    // broke the chain.
    if (!error_.empty())
        return false;
    if (!run(command))
        error_ = "failed: " + command;
    return error_.empty();
}

std::string NetnsLan::address(int host) const { return net_ + "." + std::to_string(host); }

bool NetnsLan::addHost(int host, const std::string& mac, bool answersEcho)
{
    if (!error_.empty())
        return false;
    std::string name = hostNamespace(host);
    std::string link = "h" + std::to_string(host);
    // Clears a leftover of the same name; when there is none the command fails, and that is not an
    // error.
    run("ip netns del " + name);
    namespaces_.push_back(name);
    return step("ip netns add " + name) && step("ip -n " + name + " link set lo up") &&
           step("ip -n " + bridge_ + " link add " + link + " type veth peer name eth0 netns " + name) &&
           step("ip -n " + bridge_ + " link set " + link + " master br0 up") &&
           step("ip -n " + name + " link set eth0 address " + mac) &&
           step("ip -n " + name + " addr add " + address(host) + "/24 dev eth0") &&
           step("ip -n " + name + " link set eth0 up") &&
           step("ip netns exec " + name + " sysctl -q -w net.ipv4.icmp_echo_ignore_all=" + (answersEcho ? "0" : "1"));
}

bool NetnsLan::silenceMonitor()
{
    return step("ip netns exec " + monitor_ + " sysctl -q -w net.ipv4.icmp_echo_ignore_all=1");
}

std::string NetnsLan::hostNamespace(int host) const { return prefix_ + "h" + std::to_string(host); }

bool NetnsLan::writeMonitorHosts(const std::string& lines, const std::string& resolver)
{
    std::error_code failed;
    // The error code is tested and not the return value, which is also false when the folder
    // already exists.
    std::filesystem::create_directories(etcFolder_, failed);
    if (failed)
        return false;
    // Each call replaces both files whole; lines from an earlier call do not survive.
    std::ofstream hosts(etcFolder_ + "/hosts", std::ios::trunc);
    hosts << "127.0.0.1 localhost\n" << lines;
    std::ofstream resolverFile(etcFolder_ + "/resolv.conf", std::ios::trunc);
    resolverFile << resolver;
    return static_cast<bool>(hosts) && static_cast<bool>(resolverFile);
}

void NetnsLan::runInMonitor(const std::function<void()>& work) const
{
    // A network namespace belongs to a thread, so the way home is taken from thread-self;
    // /proc/self would show the main thread's.
    int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int there = ::open(("/run/netns/" + monitor_).c_str(), O_RDONLY | O_CLOEXEC);
    if (home < 0 || there < 0 || ::setns(there, CLONE_NEWNET) != 0) {
        if (home >= 0)
            ::close(home);
        if (there >= 0)
            ::close(there);
        throw std::runtime_error("cannot join the namespace " + monitor_);
    }
    ::close(there);
    // The exception is held back until the thread is home again; let through here, it would leave
    // the caller in the monitor's namespace.
    std::exception_ptr failure;
    try {
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    bool back = ::setns(home, CLONE_NEWNET) == 0;
    ::close(home);
    // Failing to return outranks what work threw, since everything after it would run in the wrong
    // network.
    if (!back)
        throw std::runtime_error("cannot return from the namespace " + monitor_);
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace tarnwick::testutils
