/*
 * Keeps one optional due time under a mutex; waitDue sleeps on it, and arm, disarm and shutdown
 * change the state, then wake it to look again.
 */
#include "PollTimer.h"

namespace tarnwick::service {

std::chrono::milliseconds PollTimer::interval() const
{
    std::lock_guard lock(mutex_);
    return interval_;
}

void PollTimer::setInterval(std::chrono::milliseconds interval)
{
    std::lock_guard lock(mutex_);
    interval_ = interval;
}

void PollTimer::arm()
{
    {
        std::lock_guard lock(mutex_);
        due_ = Steady::now() + interval_;
    }
    changed_.notify_all();
}

void PollTimer::disarm()
{
    {
        std::lock_guard lock(mutex_);
        due_.reset();
    }
    changed_.notify_all();
}

bool PollTimer::armed() const
{
    std::lock_guard lock(mutex_);
    return due_.has_value();
}

std::optional<PollTimer::Steady::time_point> PollTimer::due() const
{
    std::lock_guard lock(mutex_);
    return due_;
}

// Shutdown wins over a due timer. True leaves the timer armed, so another call returns at once
// until arm or disarm is called.
bool PollTimer::waitDue()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (shutdown_)
            return false;
        if (!due_) {
            changed_.wait(lock);
            continue;
        }
        // A copy, since disarm can empty due_ while the wait has the mutex released.
        auto due = *due_;
        if (Steady::now() >= due)
            return true;
        changed_.wait_until(lock, due);
    }
}

void PollTimer::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    changed_.notify_all();
}

}  // namespace tarnwick::service
