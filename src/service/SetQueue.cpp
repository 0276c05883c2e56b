/*
 * Keeps one lane per switch address, holding a queue of jobs and at most one running thread.
 * Submitting to an idle lane starts its thread, which takes jobs from the front until none is left
 * and then marks the lane idle. One mutex guards the lanes and the stop flag, and is released
 * while a job runs, so submitters and other lanes carry on.
 */
#include "SetQueue.h"

#include "ServiceSeams.h"
#include "ServiceWorker.h"

#include <exception>
#include <vector>

namespace tarnwick::service {

SetQueue::SetQueue(ServiceLog& log, ThreadStarter startThread)
    : log_(log),
      startThread_(startThread ? std::move(startThread) : [](std::function<void()> body) { return std::thread(std::move(body)); })
{
}

SetQueue::~SetQueue()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropQueuedLocked();
        for (auto& [ip, lane] : lanes_)
            if (lane.thread.joinable())
                threads.push_back(std::move(lane.thread));
    }
    // Joined without the lock, because each thread needs the mutex to find its queue empty and
    // leave.
    for (auto& thread : threads)
        thread.join();
}

void SetQueue::dropQueued()
{
    std::lock_guard lock(mutex_);
    // For good: a worker that still runs at the stop queues nothing after it.
    stopping_ = true;
    dropQueuedLocked();
}

void SetQueue::reopen()
{
    std::lock_guard lock(mutex_);
    stopping_ = false;
}

void SetQueue::dropQueuedLocked()
{
    for (auto& [ip, lane] : lanes_) {
        if (!lane.jobs.empty())
            log_.error("mvtarnwick: switch " + ip + ": " + std::to_string(lane.jobs.size()) +
                       " queued port shuts not sent: the service is stopping");
        // These callbacks run with the mutex held, so they must not call back into the queue: the
        // mutex is not recursive.
        for (auto& job : lane.jobs)
            if (job.dropped)
                job.dropped();
        lane.jobs.clear();
    }
}

void SetQueue::submit(const std::string& switchIp, std::function<void()> job, std::function<void()> dropped)
{
    std::lock_guard lock(mutex_);
    if (stopping_) {
        log_.error("mvtarnwick: switch " + switchIp + ": port shut not sent: the service is stopping");
        if (dropped)
            dropped();
        return;
    }
    Lane& lane = lanes_[switchIp];
    lane.jobs.push_back({std::move(job), std::move(dropped)});
    // With two sets submitted quickly for one switch, the first starts the thread and the second
    // returns here, to be picked up by that same thread.
    if (lane.running)
        return;
    // Set before the thread starts, and under the lock, so no second thread can be started for
    // this lane. Joining below while holding the lock cannot deadlock: the old thread cleared
    // running in its last use of the mutex.
    lane.running = true;
    // The lane's earlier thread has left its loop; it is joined before the next one starts.
    if (lane.thread.joinable())
        lane.thread.join();
    try {
        lane.thread = startThread_([this, switchIp] { drain(switchIp); });
    } catch (const std::exception& e) {
        // The lane is not left waiting for a thread that never came: its sets
        // are dropped, and the next tick queues them again while their causes stand.
        lane.running = false;
        log_.error("mvtarnwick: switch " + switchIp + ": " + std::to_string(lane.jobs.size()) +
                   " queued port shuts not sent: their thread could not be started (" + e.what() +
                   "); tried again at the next tick");
        // An idle lane has an empty queue, so only the job just submitted is dropped here.
        for (auto& queued : lane.jobs)
            if (queued.dropped)
                queued.dropped();
        lane.jobs.clear();
        idle_.notify_all();
    }
}

void SetQueue::drain(std::string switchIp)
{
    ThreadCount counted;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            Lane& lane = lanes_[switchIp];
            if (lane.jobs.empty()) {
                lane.running = false;
                idle_.notify_all();
                return;
            }
            // Taken off the queue before it runs, so a later drop cannot also call its dropped
            // callback.
            job = std::move(lane.jobs.front().run);
            lane.jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            log_.error("mvtarnwick: switch " + switchIp + ": port shut: " + e.what());
        }
    }
}

void SetQueue::waitIdle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] {
        for (const auto& [ip, lane] : lanes_)
            if (lane.running)
                return false;
        return true;
    });
}

}  // namespace tarnwick::service
