/*
 * Builds one host by running a fixed list of iproute2 commands through the shell, stopping at the
 * first that fails and keeping that command as the error. Names come from the process id and the
 * subnet, so two hosts alive in one process need different subnets.
 */
#include "NetnsHost.h"

#include <unistd.h>

#include <cstdlib>

namespace tarnwick::testutils {

namespace {

// Only exit status 0 counts as success; the output is thrown away, so error() can name the command
// but not its message.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

NetnsHost::NetnsHost(int subnet, const std::string& mac, bool answersEcho)
{
    // Linux allows 15 characters in an interface name, hence the modulo: process 1234567 with
    // subnet 255 gives twh34567s255, which is 12.
    std::string tag = std::to_string(::getpid() % 100000) + "s" + std::to_string(subnet);
    name_ = "twns" + tag;
    hostLink_ = "twh" + tag;
    std::string peer = "twp" + tag;
    std::string net = "10.231." + std::to_string(subnet);
    address_ = net + ".2";
    if (::geteuid() != 0) {
        error_ = "needs root";
        return;
    }
    const std::string steps[] = {
        "ip netns add " + name_,
        "ip link add " + hostLink_ + " type veth peer name " + peer,
        "ip link set " + peer + " netns " + name_,
        "ip addr add " + net + ".1/24 dev " + hostLink_,
        "ip link set " + hostLink_ + " up",
        "ip netns exec " + name_ + " ip link set " + peer + " address " + mac,
        "ip netns exec " + name_ + " ip addr add " + address_ + "/24 dev " + peer,
        "ip netns exec " + name_ + " ip link set " + peer + " up",
        "ip netns exec " + name_ + " ip link set lo up",
        "ip netns exec " + name_ + " sysctl -w net.ipv4.icmp_echo_ignore_all=" + (answersEcho ? "0" : "1"),
    };
    for (const auto& step : steps) {
        if (!run(step)) {
            error_ = "failed: " + step;
            return;
        }
    }
    available_ = true;
}

NetnsHost::~NetnsHost()
{
    // Deleting one end of a veth pair removes the other as well.
    run("ip link del " + hostLink_);
    run("ip netns del " + name_);
}

}  // namespace tarnwick::testutils
