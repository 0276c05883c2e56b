#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarnwick::testutils {

// A small network of the test's own, made of network namespaces only: a
// Linux bridge in a namespace of its own, the monitor's namespace and one
// namespace per host, each joined to the bridge by a veth pair, all on
// 10.232.<subnet>.0/24. Nothing is added to the namespace the test runs in.
// Everything, /etc/netns/<monitor>/ included, is removed when the object goes.
// Needs root and iproute2; ok() tells whether it could be made, error() why not.
class NetnsLan {
public:
    // tag: a few letters that make the namespace names the test's own.
    // The monitor gets host number monitorHost.
    NetnsLan(const std::string& tag, int subnet, int monitorHost = 1);
    ~NetnsLan();
    NetnsLan(const NetnsLan&) = delete;
    NetnsLan& operator=(const NetnsLan&) = delete;

    // A host with a fixed MAC address ("02:5a:00:00:00:0b"), answering the
    // echo or silent. False (and error() says why) when it could not be made.
    bool addHost(int host, const std::string& mac, bool answersEcho);

    // The monitor's own address no longer answers the echo either, so that
    // every address of the subnet is silent to a sweep.
    bool silenceMonitor();

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::string address(int host) const;
    const std::string& monitorNamespace() const { return monitor_; }

    // The monitor's /etc/hosts and /etc/resolv.conf as `ip netns exec` shows
    // them to the programs it runs there. The default resolver lies on the
    // monitor's loopback, where nothing listens: a name that is not in the
    // hosts file is not found, at once.
    static constexpr const char* kNoResolver = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    bool writeMonitorHosts(const std::string& lines, const std::string& resolver = kNoResolver);

    // The name of a host's namespace.
    std::string hostNamespace(int host) const;

    // Runs work on the calling thread in the monitor's network namespace
    // (threads it starts stay there), then returns to the namespace it came
    // from. Call it on the main thread where work reads /proc/net (the kernel's
    // neighbour table): /proc/net shows the main thread's namespace. Rethrows
    // what work throws; throws when the namespace cannot be joined.
    void runInMonitor(const std::function<void()>& work) const;

private:
    bool step(const std::string& command);

    std::string prefix_, bridge_, monitor_, net_, etcFolder_;
    std::vector<std::string> namespaces_;
    std::string error_;
};

}  // namespace tarnwick::testutils
