#include "SetQueue.h"

#include "ServiceSeams.h"
#include "ServiceWorker.h"

#include <exception>
#include <vector>

namespace tarnwick::service {

SetQueue::SetQueue(ServiceLog& log) : log_(log) {}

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
    for (auto& thread : threads)
        thread.join();
}

void SetQueue::dropQueued()
{
    std::lock_guard lock(mutex_);
    dropQueuedLocked();
}

void SetQueue::dropQueuedLocked()
{
    for (auto& [ip, lane] : lanes_) {
        if (!lane.jobs.empty())
            log_.error("mvtarnwick: switch " + ip + ": " + std::to_string(lane.jobs.size()) +
                       " queued port shuts not sent: the service is stopping");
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
        if (dropped)
            dropped();
        return;
    }
    Lane& lane = lanes_[switchIp];
    lane.jobs.push_back({std::move(job), std::move(dropped)});
    if (lane.running)
        return;
    lane.running = true;
    // The lane's earlier thread has left its loop; it is joined before the next one starts.
    if (lane.thread.joinable())
        lane.thread.join();
    lane.thread = std::thread(&SetQueue::drain, this, switchIp);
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
