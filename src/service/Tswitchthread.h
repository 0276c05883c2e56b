#pragma once

#include "ServiceWorker.h"
#include "Tipthread.h"

#include <string>
#include <string_view>

namespace tarnwick::service {

// The subnet sweep worker of one switch: starts an address probe for every
// host 1 to 254 of the /24 given by the first three numbers of the switch's
// address, at most 81 counted at once, and signals done once the last probe
// has started. The probes go on after the worker has gone.
class Tswitchthread final : public ServiceWorker {
public:
    static constexpr int kFirstHost = 1;
    static constexpr int kLastHost = 254;
    // A probe is started only while the count is this or less.
    static constexpr int kCountBeforeStart = 80;

    Tswitchthread(const WorkerContext& context, std::string first, std::string second, std::string third,
                  std::string switchIp);

    std::string describe() const override;

protected:
    void Execute() override;

private:
    // The sweep goes ahead only for a dotted switch address whose first three
    // numbers are first, second and third.
    bool addressIsSweepable() const;

    std::string first_, second_, third_;
    std::string switchIp_;
    ProbeContext probes_;
};

// True for four dot-separated decimal numbers from 0 to 255, written without
// blanks, signs or leading zeros ("10.1.2.3", not "10.1.2", "010.1.2.3" or
// "switch-a").
bool isDottedAddress(std::string_view text);

}  // namespace tarnwick::service
