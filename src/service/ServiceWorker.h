#pragma once

#include "Journal.h"
#include "ProbeCount.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tarnwick {
class ServiceLog;
}  // namespace tarnwick

namespace tarnwick::store {
class Database;
}
namespace tarnwick::snmp {
class ToolRunner;
}

namespace tarnwick::mail {
class MailOutage;
}  // namespace tarnwick::mail

namespace tarnwick::service {

class Clock;
class EchoProber;
class EnforcementMemory;
class SetQueue;

std::shared_ptr<mail::MailOutage> makeMailOutage();

// What a worker may use. The database is shared with the tick (one statement
// at a time on it); the worker keeps its own reference, so a connection
// reopened by continue stays alive until its last worker is gone.
struct WorkerContext {
    std::shared_ptr<store::Database> database;
    snmp::ToolRunner& tools;
    ServiceLog& log;
    Clock& clock;
    ProbeCount& ipthreadCount;
    std::string exeFolder;
    // Whether the mail server could not be reached in this tick: a fresh one
    // with every context the tick makes, shared by the tick's workers.
    std::shared_ptr<mail::MailOutage> mailOutage = makeMailOutage();
    // What the enforcement keeps between ticks, and the queue that runs its
    // sets; the module's own. Without them a worker keeps notes of its own
    // and runs its set itself.
    std::shared_ptr<EnforcementMemory> enforcement = {};
    SetQueue* sets = nullptr;
};

class DoneSignal;

// A worker of the tick: created with all its inputs, started on a thread of
// its own, and awaited by the tick until it signals done. The worker then
// disposes of itself; nobody touches it after the signal.
class ServiceWorker {
public:
    ServiceWorker();
    virtual ~ServiceWorker();
    ServiceWorker(const ServiceWorker&) = delete;
    ServiceWorker& operator=(const ServiceWorker&) = delete;

    // Names the worker and its switch for the log line of a failed run
    // ("MAC check worker for switch 10.1.1.2"). Never a secret.
    virtual std::string describe() const = 0;

protected:
    // The worker's work, on its own thread.
    virtual void Execute() = 0;
    // Lets the waiting tick go on before Execute returns (the sweep worker
    // does this once its last probe is started). Later calls do nothing.
    void signalDone();

private:
    friend void startAndWait(std::unique_ptr<ServiceWorker> worker, ServiceLog& log);
    void run(ServiceLog& log);

    std::shared_ptr<DoneSignal> done_;
};

// No thread could be started for the worker (the service's task limit was
// reached): the message names the worker, and the switch's remaining steps
// wait for the next tick.
class WorkerNotStarted : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// Starts the worker on a new thread and blocks until it signals done. An
// error that ends the worker's run is caught at the top of its thread and
// logged as one line; done is signalled all the same. Throws
// WorkerNotStarted, the worker disposed of, when no thread can be started.
void startAndWait(std::unique_ptr<ServiceWorker> worker, ServiceLog& log);

// Threads of the service that may still use the database after the tick has
// moved on (workers finishing, address probes). Each counts itself while it
// runs, so that the program can wait for them, boundedly, before it exits.
class ThreadCount {
public:
    ThreadCount();
    ~ThreadCount();
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

    static int running();
    // True when no counted thread runs any more within the timeout.
    static bool waitIdle(std::chrono::milliseconds timeout);
};

}  // namespace tarnwick::service
