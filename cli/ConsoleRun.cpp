/*
 * Runs one command to its end and reduces what happened to a Run with one exit code. The order is
 * fixed: a dry run is announced, the command executes, its background jobs are waited for, and
 * only then are the outcome and the held start parameters read.
 */
#include "cli/ConsoleRun.h"

#include "common/CommandContext.h"

#include <algorithm>
#include <exception>

namespace hvdlk::cli {

ChildResult QuietChildPrograms::run(const std::string& program, const std::vector<std::string>& arguments,
                                    bool captureOutput) {
    // Captures whatever the caller asked for, since that keeps the output off the console; a
    // caller that did not ask gets it emptied below.
    ChildResult result = machine_.run(program, arguments, true);
    if (!captureOutput)
        result.output.clear();
    return result;
}

namespace {

// A declined question outranks the rest, even a completed outcome. For a reading command, one
// Failed and one Differs item give FAILED, as failure is tested first.
int exitCodeOf(const commands::Command& command, const ConsoleFeedback& feedback, const Outcome& outcome) {
    if (feedback.declined())
        return DECLINED;
    if (command.can(commands::Ability::OnlyReads)) {
        const auto any = [&](CheckState state) {
            return std::any_of(outcome.checks.begin(), outcome.checks.end(),
                               [&](const CheckItem& item) { return item.state == state; });
        };
        return !outcome.completed || any(CheckState::Failed) ? FAILED : any(CheckState::Differs) ? CHECK_DIFFERS : DONE;
    }
    return outcome.completed ? DONE : FAILED;
}

} // namespace

Run runOnMachine(const Options& options, ConsoleFeedback& feedback, commands::CommandRun& run, const SiteInfo& site,
                 const CancelToken& stop) {
    const commands::Command& command = *options.command;
    if (options.dryRun)
        feedback.say(Msg::DryRun, "Dry run: nothing is changed, the recorder is only read; the messages below say "
                                  "what the command would do.");
    commands::ConsoleJobs jobs(stop);
    const std::shared_ptr<Outcome> outcome = run.execute(feedback, site, jobs.session());
    // Must come before the copy below: anything a job added to the outcome later would be missing
    // from the Run and its exit code.
    jobs.waitForBackgroundJobs();

    Run result;
    result.outcome = *outcome;
    result.startParameters = run.heldParameterChanges();
    result.exitCode = exitCodeOf(command, feedback, result.outcome);
    return result;
}

} // namespace hvdlk::cli
