/*
 * Runs the callback on its own thread, which waits on a condition variable until the due time or
 * until the destructor sets the flag and joins.
 */
#include "common/Alarm.h"

#include <stdexcept>

namespace hvdlk {

ThreadAlarm::~ThreadAlarm() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ThreadAlarm::set(std::chrono::milliseconds after, std::function<void()> ring) {
    if (thread_.joinable())
        throw std::logic_error("an alarm is set once");
    const auto due = std::chrono::steady_clock::now() + after;
    thread_ = std::thread([this, due, ring = std::move(ring)] {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (stopped_.wait_until(lock, due, [this] { return stopping_; }))
                return;
        }
        // The mutex is free here, so a destructor can set its flag and reach the join.
        ring();
    });
}

} // namespace hvdlk
