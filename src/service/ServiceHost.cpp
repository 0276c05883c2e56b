#include "ServiceHost.h"

#include "MailOutbox.h"
#include "ServiceWorker.h"
#include "Tmvtarnwick.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <pthread.h>
#include <thread>

namespace tarnwick::service {

namespace {

sigset_t controlSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

void reportFailure(const std::exception& e)
{
    std::fprintf(stderr, "Service failed on mvtarnwick: %s\n", e.what());
    std::fflush(stderr);
}

// How long the program waits at the end for threads that may still use the
// database (workers finishing, address probes): an address probe of a silent
// host ends with its 1500 ms echo time-out, an answering one soon after.
constexpr std::chrono::milliseconds kThreadWait{3000};
// How long it then waits for a probe's statement that is running.
constexpr std::chrono::milliseconds kStatementWait{10000};

}  // namespace

void blockControlSignals()
{
    sigset_t set = controlSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int runService(Tmvtarnwick& module, mail::MailOutbox& outbox)
{
    blockControlSignals();
    bool done = false;
    try {
        module.ServiceStart(done);
    } catch (const std::exception& e) {
        reportFailure(e);
        return 1;
    }

    std::thread control([&module] {
        sigset_t set = controlSignals();
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0)
                continue;
            bool result = false;
            if (signal == SIGUSR1) {
                module.ServicePause(result);
            } else if (signal == SIGUSR2) {
                try {
                    module.ServiceContinue(result);
                } catch (const std::exception& e) {
                    // The service stays paused.
                    reportFailure(e);
                }
            } else {
                module.ServiceStop(result);
                return;
            }
        }
    });

    while (module.Timer1.waitDue())
        module.Timer1Timer();

    control.join();
    // Queued alert mails get a moment; a delivery under way is cut short after it.
    outbox.stop(mail::MailOutbox::kStopGrace);
    // The stop has held back the sweeps; probes that run end within the wait
    // and write what they found.
    bool idle = ThreadCount::waitIdle(kThreadWait);
    // Whatever still runs after it leaves the database alone from here on.
    module.ipthreadCount.closeDatabase(kStatementWait);
    if (!idle) {
        // Probes still wait for a name lookup that the program cannot cut
        // short. They write nothing more, and they use the module and the
        // log, which end with this function: end the process here, without
        // tearing down what they might still touch.
        std::fprintf(stderr,
                     "mvtarnwick: stopped with %d threads of address probes or workers still running; they "
                     "write nothing more\n",
                     ThreadCount::running());
        std::fflush(stderr);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace tarnwick::service
