#pragma once

// A job running on a thread of its own, as the thread that waits for it sees it: whether it has finished, and
// a way to be told when it does without blocking (a window's event loop must keep running meanwhile).

#include <condition_variable>
#include <functional>
#include <mutex>

namespace hvdlk {

class PendingJob {
public:
    bool finished() const;
    // Blocks until the job has finished.
    void waitUntilFinished() const;
    // notify runs on the job's thread when it finishes, or at once on this thread when it already has. It runs at
    // most once, and never after clearListener has returned (which waits for a notify that is running).
    void setListener(std::function<void()> notify);
    void clearListener();

    // Called by the job's thread when the job is over, whatever its outcome.
    void finish();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool finished_ = false;
    std::function<void()> listener_;
};

} // namespace hvdlk
