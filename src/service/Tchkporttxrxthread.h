#pragma once

#include "EnforcementMemory.h"
#include "EnforcementWorker.h"

namespace tarnwick::service {

// The traffic-threshold worker of one switch: every port over the switch's
// receive or transmit threshold that is not an exception port is shut (when
// switch_isfport is set) and reported by mail (when switch_isfmail is set).
class Tchkporttxrxthread final : public EnforcementWorker {
public:
    // Reads the policy row, the mail settings and the port rows (rates
    // included) now, on the tick's thread.
    Tchkporttxrxthread(const WorkerContext& context, mail::MailOutbox& outbox, std::string folder,
                       std::string switchIp);

    std::string describe() const override;

protected:
    void Execute() override;

private:
    store::Rows ports_;
    EnforcementMemory::FreshRates fresh_;
};

}  // namespace tarnwick::service
