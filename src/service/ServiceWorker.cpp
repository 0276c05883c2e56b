/*
 * Runs each worker on a detached thread while the caller blocks on a done signal that both sides
 * hold. The thread owns the worker, runs it, destroys it and then signals, unless the worker
 * signalled earlier itself. A process-wide counter, guarded by its own mutex, tracks the threads
 * still running, so shutdown can wait for them although detached threads cannot be joined.
 */
#include "ServiceWorker.h"

#include "MailOutage.h"
#include "ServiceSeams.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarnwick::service {

class DoneSignal {
public:
    void set()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex_);
        // The flag, tested under the mutex, makes a signal set before the wait count as well.
        cv_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

std::shared_ptr<mail::MailOutage> makeMailOutage() { return std::make_shared<mail::MailOutage>(); }

ServiceWorker::ServiceWorker() : done_(std::make_shared<DoneSignal>()) {}

ServiceWorker::~ServiceWorker() = default;

void ServiceWorker::signalDone() { done_->set(); }

void ServiceWorker::run(ServiceLog& log)
{
    try {
        Execute();
    } catch (const std::exception& e) {
        log.error(describe() + ": run ended by an error: " + e.what());
    } catch (...) {
        log.error(describe() + ": run ended by an unknown error");
    }
}

void startAndWait(std::unique_ptr<ServiceWorker> worker, ServiceLog& log)
{
    // Copied out first because the worker may be destroyed before the wait below begins.
    std::shared_ptr<DoneSignal> done = worker->done_;
    ServiceWorker* raw = worker.get();
    std::thread thread;
    try {
        thread = std::thread([raw, &log, done] {
            // Declared first, so it is destroyed last: the thread still counts while the worker is
            // being destroyed and done is set.
            ThreadCount counted;
            std::unique_ptr<ServiceWorker> self(raw);
            self->run(log);
            // The worker disposes of itself, then tells the tick it is done; a
            // worker that signalled early (the sweep) has let the tick go on already.
            self.reset();
            done->set();
        });
    } catch (const std::system_error& e) {
        throw WorkerNotStarted(worker->describe() + " could not start, no thread: " + e.what() +
                               "; the switch's remaining steps wait for the next tick");
    }
    // Ownership passes only once the thread exists; had its creation thrown, this pointer would
    // still own the worker and free it.
    worker.release();
    thread.detach();
    done->wait();
}

namespace {

std::mutex countMutex;
std::condition_variable countChanged;
int countRunning = 0;

}  // namespace

ThreadCount::ThreadCount()
{
    std::lock_guard lock(countMutex);
    ++countRunning;
}

ThreadCount::~ThreadCount()
{
    {
        std::lock_guard lock(countMutex);
        --countRunning;
    }
    countChanged.notify_all();
}

int ThreadCount::running()
{
    std::lock_guard lock(countMutex);
    return countRunning;
}

bool ThreadCount::waitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(countMutex);
    return countChanged.wait_for(lock, timeout, [] { return countRunning == 0; });
}

}  // namespace tarnwick::service
