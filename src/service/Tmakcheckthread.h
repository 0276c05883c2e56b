#pragma once

#include "EnforcementWorker.h"

namespace tarnwick::service {

// The MAC check worker of one binding: a MAC address that is not on the
// switch's allowed list, seen behind a port that is not an exception port,
// gets its port shut (when switch_isport is set) and is reported by mail
// (when switch_ismail is set).
class Tmakcheckthread final : public EnforcementWorker {
public:
    // Reads the allowed list entry, the policy row and the mail settings
    // now, on the tick's thread.
    Tmakcheckthread(const WorkerContext& context, mail::MailOutbox& outbox, std::string folder, std::string switchIp,
                    std::string mac, std::string portId, std::string portInt);

    std::string describe() const override;

protected:
    void Execute() override;

private:
    std::string mac_;
    std::string portId_;
    std::string portInt_;
    bool allowed_ = false;
    bool reenabled_ = false;
    std::string adminStatus_;  // of the port, as this tick's port poll read it
};

}  // namespace tarnwick::service
