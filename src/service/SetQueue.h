#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick {
class ServiceLog;
}  // namespace tarnwick

namespace tarnwick::service {


// Runs the sets the enforcement asks of the switches, each switch's one after
// another on a thread of its own, so that an agent never gets more than one
// set at a time from the service; different switches' sets run side by side.
// Whoever submits a set does not wait for it.
class SetQueue {
public:
    // Starts the thread of a switch's sets; throws (std::system_error) when
    // it cannot. A thread of its own unless told otherwise.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;
    explicit SetQueue(ServiceLog& log, ThreadStarter startThread = {});
    // Lets the sets that run end (each is bounded by the tool's own time-out)
    // and drops the ones still queued, with one journal line per switch.
    ~SetQueue();
    SetQueue(const SetQueue&) = delete;
    SetQueue& operator=(const SetQueue&) = delete;

    // Queues job behind the switch's earlier ones. A job handles its own
    // errors; one that throws is logged and the next one runs. A job that is
    // dropped before it ran gets dropped called instead.
    void submit(const std::string& switchIp, std::function<void()> job, std::function<void()> dropped = {});

    // Drops the sets still queued, with one journal line per switch; the
    // ones that run end as they will (the service is stopping). Sets
    // submitted afterwards are dropped too, until reopen.
    void dropQueued();
    // Takes sets again (the service starts).
    void reopen();

    // Blocks until no set is queued or running (for the program's end and for tests).
    void waitIdle();

private:
    struct Lane {
        struct Job {
            std::function<void()> run;
            std::function<void()> dropped;
        };
        std::deque<Job> jobs;
        bool running = false;
        std::thread thread;  // the lane's last thread; ended once running is false
    };
    void drain(std::string switchIp);
    void dropQueuedLocked();

    ServiceLog& log_;
    ThreadStarter startThread_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::map<std::string, Lane> lanes_;
    bool stopping_ = false;
};

}  // namespace tarnwick::service
