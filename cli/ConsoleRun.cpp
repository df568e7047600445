#include "cli/ConsoleRun.h"

#include "common/CommandContext.h"
#include "memory/JournaledPrograms.h"
#include "platform/DryRunPlatform.h"

#include <algorithm>
#include <exception>

namespace hvdlk::cli {

namespace {

// The machine's child programs with their output kept off the console: standard output belongs to the
// messages and the JSON result.
class QuietChildPrograms : public ChildPrograms {
public:
    explicit QuietChildPrograms(ChildPrograms& machine) : machine_(machine) {}
    ChildResult run(const std::string& program, const std::vector<std::string>& arguments,
                    bool captureOutput) override {
        ChildResult result = machine_.run(program, arguments, true);
        if (!captureOutput)
            result.output.clear();
        return result;
    }

private:
    ChildPrograms& machine_;
};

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

Run runOnMachine(const Options& options, ConsoleFeedback& feedback, Platform& machinePlatform, const SiteInfo& site,
                 const CancelToken& stop, journal::RunJournal* journal) {
    const commands::Command& command = *options.command;
    QuietChildPrograms quiet(machinePlatform.programs);
    std::optional<memory::JournaledPrograms> journaled;
    if (journal)
        journaled.emplace(quiet, *journal);
    Platform machine{machinePlatform.files,    machinePlatform.processes,
                     machinePlatform.services, journaled ? static_cast<ChildPrograms&>(*journaled) : quiet,
                     machinePlatform.system,   machinePlatform.executable,
                     machinePlatform.text,     machinePlatform.records,
                     machinePlatform.events};
    std::optional<DryRunPlatform> dry;
    if (options.dryRun)
        dry.emplace(machine, commands::childRunOnlyReads);
    if (dry)
        feedback.say(Msg::DryRun, "Dry run: nothing is changed, the recorder is only read; the messages below say "
                                  "what the command would do.");

    commands::RunSession session(stop);
    CommandContext ctx(feedback, dry ? dry->platform() : machine, site);
    ctx.changeRecorder = !options.dryRun;
    ctx.convergent = true;
    ctx.session = session.session();
    ctx.journal = journal;
    try {
        command.run(ctx);
    } catch (const std::exception& error) {
        // A failure the command did not expect still leaves what it changed until then in the result.
        feedback.showError(Msg::Unexpected, std::string("An unexpected error occurred: ") + error.what());
        ctx.outcome->completed = false;
    }
    session.waitForBackgroundJobs();

    Run run;
    run.outcome = *ctx.outcome;
    if (dry)
        for (const GuardedChildPrograms::HeldRun& held : dry->programs().held())
            if (auto change = commands::startParametersSetBy(held.program, held.arguments))
                run.startParameters.push_back(std::move(*change));
    run.exitCode = exitCodeOf(command, feedback, run.outcome);
    return run;
}

} // namespace hvdlk::cli
