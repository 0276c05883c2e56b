/*
 * Walks the host numbers of one /24 and starts a probe for each, with a random pause between
 * starts. The switch address is checked first, so a bad one starts nothing. The probe count comes
 * from the context; it both throttles the sweep and tells it to stop. Refused, halted and finished
 * sweeps all end in signalDone.
 */
#include "Tswitchthread.h"

#include "ServiceSeams.h"
#include "TextField.h"

#include <chrono>
#include <thread>

namespace tarnwick::service {

bool isDottedAddress(std::string_view text)
{
    int numbers = 0;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = text.find('.', at);
        std::string_view number = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // At most three digits keep value at 999 or below, so it cannot overflow; "0" passes,
        // "010" does not. A trailing dot leaves an empty number, which fails here too.
        if (number.empty() || number.size() > 3 || (number.size() > 1 && number[0] == '0'))
            return false;
        int value = 0;
        for (char c : number) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255)
            return false;
        ++numbers;
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return numbers == 4;
}

Tswitchthread::Tswitchthread(const WorkerContext& context, std::string first, std::string second, std::string third,
                             std::string switchIp)
    : first_(std::move(first)),
      second_(std::move(second)),
      third_(std::move(third)),
      switchIp_(std::move(switchIp)),
      probes_{context.database, context.ipthreadCount, context.log}
{
}

std::string Tswitchthread::describe() const { return "mvtarnwick: switch " + switchIp_ + ": subnet sweep"; }

bool Tswitchthread::addressIsSweepable() const
{
    return isDottedAddress(switchIp_) && first_ == NthField(switchIp_, "", ".", 0) &&
           second_ == NthField(switchIp_, ".", ".", 1) && third_ == NthField(switchIp_, ".", ".", 2);
}

void Tswitchthread::Execute()
{
    if (!addressIsSweepable()) {
        // A host name or a partial address must never become the sweep of
        // some other network.
        probes_.log.error(describe() + ": not swept, the address is not four dot-separated numbers from 0 to 255");
        signalDone();
        return;
    }
    ProbeCount& count = probes_.ipthreadCount;
    for (int host = kFirstHost; host <= kLastHost; ++host) {
        // At a count of 80 a start is still allowed; at 81 the loop waits.
        while (count.load() > kCountBeforeStart && !count.held())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The wait ends for either of two reasons, so the hold is looked at again before a start.
        if (count.held()) {
            probes_.log.error(describe() + ": stopped before " + first_ + "." + second_ + "." + third_ + "." +
                              std::to_string(host) + ", the service is paused or stopping");
            break;
        }
        // Counted before it starts, so that the count never runs behind the
        // probes that run.
        ProbeCount::Round round = count.add();
        try {
            Tipthread::Create(probes_, first_, second_, third_, std::to_string(host), switchIp_, round);
        } catch (...) {
            // No probe was started that could give this count back, so it is returned to the round
            // it was taken from.
            count.remove(round);
            throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(randomPauseMs()));
    }
    signalDone();
}

}  // namespace tarnwick::service
