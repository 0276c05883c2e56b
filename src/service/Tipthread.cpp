/*
 * Probes one host address with an echo and, when it answers, stores its address and host name in
 * the MAC list. Create starts a detached thread that owns the probe and destroys it at the end.
 * Execute wraps the probe so that its failure is logged and the sweep's count still goes down.
 */
#include "Tipthread.h"

#include "AddressLookup.h"
#include "Database.h"
#include "EchoProbe.h"
#include "ServiceSeams.h"
#include "ServiceWorker.h"
#include "TextField.h"

#include <exception>
#include <random>
#include <thread>

namespace tarnwick::service {

// The header gives reply_ the literal size 284, and PingAddress gets a bare pointer without a
// length. A changed buffer size stops the build here instead of overrunning the array.
static_assert(kEchoReplyBufferSize == 284);

int randomPauseMs()
{
    // One engine per thread, seeded at that thread's first call, so concurrent probes need no
    // lock.
    thread_local std::minstd_rand engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, 9)(engine);
}

Tipthread::Tipthread(const ProbeContext& context, const std::string& first, const std::string& second,
                     const std::string& third, const std::string& host, const std::string& switchIp,
                     ProbeCount::Round round)
    : first_(first), second_(second), third_(third), host_(host), switchIp_(switchIp), context_(context), round_(round)
{
}

Tipthread::~Tipthread() = default;

void Tipthread::Create(const ProbeContext& context, const std::string& first, const std::string& second,
                       const std::string& third, const std::string& host, const std::string& switchIp,
                       ProbeCount::Round round)
{
    // The constructor is private, which std::make_unique could not reach.
    std::unique_ptr<Tipthread> created(new Tipthread(context, first, second, third, host, switchIp, round));
    Tipthread* raw = created.get();
    // Counted before the thread exists and released last, so that the
    // program, waiting for the service's threads, never misses a probe.
    auto counted = std::make_unique<ThreadCount>();
    std::thread thread([raw, counted = std::move(counted)] {
        std::unique_ptr<Tipthread> self(raw);
        self->Execute();
        // The probe and its reference to the database go here, while the captured thread count is
        // still held.
        self.reset();
    });
    // Given up only once the thread exists: if its constructor throws, created still frees the
    // probe. The new thread may already have deleted the object, so raw must not be used from here
    // on.
    created.release();
    thread.detach();
}

void Tipthread::Execute()
{
    try {
        probe();
    } catch (const std::exception& e) {
        context_.log.error("mvtarnwick: switch " + switchIp_ + ": address probe " + probeAddress_ + ": " + e.what());
    } catch (...) {
        context_.log.error("mvtarnwick: switch " + switchIp_ + ": address probe " + probeAddress_ +
                           ": unknown error");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(randomPauseMs()));
    // Comes after the catch blocks, so a probe that threw is counted off too.
    context_.ipthreadCount.remove(round_);
}

void Tipthread::probe()
{
    probeAddress_ = first_ + "." + second_ + "." + third_ + "." + host_;
    PingAddress(probeAddress_.c_str(), kEchoPayload, reply_.data(), kEchoTimeoutMs);
    if (EchoReplyStatus(reply_.data()) != 0)
        return;
    std::string mac = MacOfAddress(probeAddress_);
    std::string name = HostOfAddress(probeAddress_);
    if (mac.empty())
        return;
    // The turn lives until the function returns and so covers the update below; the slow echo and
    // lookups are done before it is taken.
    auto turn = context_.ipthreadCount.useDatabase();
    if (!turn) {
        context_.log.error("mvtarnwick: switch " + switchIp_ + ": address probe " + probeAddress_ + ": " + mac +
                           " not written, the service is closing down");
        return;
    }
    // An update only: a MAC address without a row for this switch changes nothing and gets no new
    // row.
    context_.database->exec(update_Qry, {{":ip", probeAddress_},
                                         {":host", std::string(TrimBlanks(name))},
                                         {":mac", std::string(TrimBlanks(mac))},
                                         {":swip", switchIp_}});
}

}  // namespace tarnwick::service
