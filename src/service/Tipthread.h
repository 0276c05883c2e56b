#pragma once

#include "ProbeCount.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick {
class ServiceLog;
}  // namespace tarnwick

namespace tarnwick::store {
class Database;
}

namespace tarnwick::service {


// What an address probe uses. The probe keeps its own reference to the
// connection; the count and the log belong to the program and outlive it.
struct ProbeContext {
    std::shared_ptr<store::Database> database;
    ProbeCount& ipthreadCount;
    ServiceLog& log;
};

// The address probe of a subnet sweep: one ICMP echo to one host address;
// for an answer, the device's MAC address and host name go into the switch's
// MAC list row of that MAC address. Runs on a thread of its own that nobody
// waits for, and disposes of itself.
class Tipthread {
public:
    static constexpr std::string_view update_Qry =
        "update mv_listmac_tbl set list_devip=:ip , list_devhost=:host where list_devmac = :mac and "
        "list_switchip=:swip";
    static constexpr std::uint32_t kEchoTimeoutMs = 1500;

    // Creates the probe and starts it at once. The sweep has counted it in
    // round; the probe counts itself off however its run ends. Throws
    // std::system_error when no thread can be started (nothing runs then).
    static void Create(const ProbeContext& context, const std::string& first, const std::string& second,
                       const std::string& third, const std::string& host, const std::string& switchIp,
                       ProbeCount::Round round);

    ~Tipthread();
    Tipthread(const Tipthread&) = delete;
    Tipthread& operator=(const Tipthread&) = delete;

private:
    Tipthread(const ProbeContext& context, const std::string& first, const std::string& second,
              const std::string& third, const std::string& host, const std::string& switchIp,
              ProbeCount::Round round);
    void Execute();
    void probe();

    std::string first_, second_, third_;
    std::string host_;
    std::string switchIp_;
    std::string probeAddress_;
    ProbeContext context_;
    ProbeCount::Round round_;
    alignas(4) std::array<unsigned char, 284> reply_{};
};

// A whole number of milliseconds from 0 to 9, chosen uniformly (the pauses
// of the sweep and of its probes).
int randomPauseMs();

}  // namespace tarnwick::service
