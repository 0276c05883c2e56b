// sweep_runner: runs the service's subnet sweep for the given switches, one
// after another as the tick does, on the given database, and waits for the
// address probes to end. For tests that run it inside a network namespace of
// their own (ip netns exec), where it sees that namespace's /etc/hosts.
//
//   sweep_runner DATABASE SWITCH_ADDRESS...
//
// Prints "peak=<most probes counted at once> started=<probes> count=<count at the end>"
// and exits 0; exits 2 when the probes have not ended within 30 s, 1 on a usage
// or database error. The service's journal lines go to standard error.

#include "Database.h"
#include "ProcessToolRunner.h"
#include "ServiceSeams.h"
#include "ServiceWorker.h"
#include "TextField.h"
#include "WorkerFactory.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv)
{
    using namespace tarnwick;
    if (argc < 3) {
        std::fprintf(stderr, "usage: sweep_runner DATABASE SWITCH_ADDRESS...\n");
        return 1;
    }
    try {
        std::shared_ptr<store::Database> db = store::Database::open(argv[1]);
        auto tools = snmp::makeProcessToolRunner();
        StderrLog log;
        service::SystemClock clock;
        service::ProbeCount count;
        auto factory = service::makeServiceWorkerFactory();
        service::WorkerContext context{db, *tools, log, clock, count, "./"};
        count = 0;
        for (int i = 2; i < argc; ++i) {
            std::string ip = argv[i];
            service::startAndWait(factory->makeSubnetSweep(context, NthField(ip, "", ".", 0), NthField(ip, ".", ".", 1),
                                                           NthField(ip, ".", ".", 2), ip),
                                  log);
        }
        bool ended = service::ThreadCount::waitIdle(std::chrono::seconds(30));
        std::printf("peak=%d started=%d count=%d\n", count.peak(), count.started(), count.load());
        std::fflush(stdout);
        if (!ended) {
            std::fprintf(stderr, "sweep_runner: probes still running after 30 s\n");
            std::_Exit(2);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sweep_runner: %s\n", e.what());
        return 1;
    }
}
