#pragma once

// A job for the wait for the recorder that is stuck where a cancel does not reach it (a connect or a handshake in
// progress) until the test releases it; it notes whether it saw the cancel and when it ended, then fails as a
// cancelled request does.

#include "common/CancelToken.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

namespace hvdlk::test {

struct StuckJob {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> ended{false};

    // The job itself; it holds `job`, so the test sees when its copies are gone.
    static std::function<void(const CancelToken&)> run(const std::shared_ptr<StuckJob>& job) {
        return [job](const CancelToken& cancel) {
            // Bounded only so that a wait that does wait for the job fails instead of hanging.
            job->released.wait_for(std::chrono::seconds(30));
            job->sawCancel = cancel.isCancelled();
            job->ended = true;
            throw std::runtime_error("The request was cancelled");
        };
    }
};

} // namespace hvdlk::test
