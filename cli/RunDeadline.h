#pragma once

// A console run's time limit (--timeout). When it passes, the run's token is cancelled: every request and wait
// on the recorder or a service ends at once, and the run ends with its own result. A run still busy near the end
// of a grace period (a service control or a child program that does not return) is given up: its record is ended
// and its result written in what is left of the grace period, and the process ends. Whichever comes first, the
// run's own end or the give-up, is the one that writes the result.

#include "common/Alarm.h"
#include "common/CancelToken.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace hvdlk::cli {

class RunDeadline {
public:
    // From the limit to the process's end at the latest.
    static constexpr std::chrono::seconds GRACE{5};
    // The last part of GRACE: the give-up's, to end the run's record (waiting for a record being written) and write
    // its result.
    static constexpr std::chrono::seconds ENDING{2};

    // From now, `limit`: `stop` is cancelled; GRACE - ENDING after that, `giveUp` runs on the alarm's thread unless
    // the result was claimed. `limit` and `grace` ring the two alarms.
    RunDeadline(std::chrono::seconds limit, CancelToken stop, std::function<void()> giveUp,
                std::unique_ptr<Alarm> limitAlarm, std::unique_ptr<Alarm> graceAlarm);
    ~RunDeadline();
    RunDeadline(const RunDeadline&) = delete;
    RunDeadline& operator=(const RunDeadline&) = delete;

    std::chrono::seconds limit() const { return limit_; }
    // The limit has passed.
    bool passed() const { return passed_; }
    // The right to write the run's result, taken once: false when the give-up has taken it.
    bool claimResult() { return !claimed_.exchange(true); }

private:
    const std::chrono::seconds limit_;
    std::atomic<bool> passed_{false};
    std::atomic<bool> claimed_{false};
    // Declared last: they go first, so that no alarm rings into a half-destroyed deadline.
    std::unique_ptr<Alarm> graceAlarm_;
    std::unique_ptr<Alarm> limitAlarm_;
};

} // namespace hvdlk::cli
