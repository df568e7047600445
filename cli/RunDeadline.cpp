/*
 * Arms two alarms in turn: the first cancels the run at its limit and starts the second, which
 * three seconds later (5 - 2) gives up unless the result is already claimed.
 */
#include "cli/RunDeadline.h"

namespace hvdlk::cli {

RunDeadline::RunDeadline(std::chrono::seconds limit, CancelToken stop, std::function<void()> giveUp,
                         std::unique_ptr<Alarm> limitAlarm, std::unique_ptr<Alarm> graceAlarm)
    : limit_(limit), graceAlarm_(std::move(graceAlarm)), limitAlarm_(std::move(limitAlarm)) {
    limitAlarm_->set(limit, [this, stop = std::move(stop), giveUp = std::move(giveUp)]() mutable {
        // Set before the cancel, so that a run ended by it already finds passed() true.
        passed_ = true;
        stop.cancel();
        graceAlarm_->set(GRACE - ENDING, [this, giveUp = std::move(giveUp)] {
            if (claimResult())
                giveUp();
        });
    });
}

RunDeadline::~RunDeadline() = default;

} // namespace hvdlk::cli
