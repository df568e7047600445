/*
 * Passes the end of a job from its own thread to those waiting: one mutex guards both flag and
 * listener, so finish cannot slip between setListener's test and its storing.
 */
#include "common/PendingJob.h"

namespace hvdlk {

bool PendingJob::finished() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

void PendingJob::waitUntilFinished() const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return finished_; });
}

void PendingJob::setListener(std::function<void()> notify) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) {
        // Runs with the mutex held, so notify must not call back into this job.
        notify();
        return;
    }
    listener_ = std::move(notify);
}

void PendingJob::clearListener() {
    const std::lock_guard<std::mutex> lock(mutex_);
    listener_ = nullptr;
}

void PendingJob::finish() {
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    if (listener_) {
        listener_();
        listener_ = nullptr;
    }
    changed_.notify_all();
}

} // namespace hvdlk
