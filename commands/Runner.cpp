/*
 * Carries one command from the start of its record to its end. The constructor opens the record,
 * execute wraps the machine in the layers the settings call for and runs the command on it, and
 * endAfterBackgroundJobs closes the record, at once or when the collections have ended. The layers
 * are members, so they last as long as the run.
 */
#include "commands/Runner.h"

#include "storage/GarbageCollectWorker.h"

#include <QObject>

#include <exception>

namespace hvdlk::commands {

// The constructor is private, so make_shared cannot be used. The run must be owned by a
// shared_ptr, or shared_from_this would fail at its end.
std::shared_ptr<CommandRun> CommandRun::begin(Platform& machine, const Command& command, RunSettings settings) {
    return std::shared_ptr<CommandRun>(new CommandRun(machine, command, std::move(settings)));
}

// The machine and the command are kept by reference and must outlive the run.
CommandRun::CommandRun(Platform& machine, const Command& command, RunSettings settings)
    : given_(machine), command_(command), settings_(std::move(settings)) {
    journal::RunStart start{settings_.frontEnd, command_.verb, settings_.toolVersion, std::nullopt, settings_.restores};
    if (command_.can(Ability::ReachesRecorder))
        start.recorder =
            journal::RunStart::Recorder{settings_.recorder.ip, settings_.recorder.port, settings_.recorder.username};
    record_ = std::make_unique<journal::RunJournal>(given_, std::move(start));
    recordsChanges_ = given_.records && !settings_.dryRun && !command_.can(Ability::OnlyReads);
}

std::shared_ptr<Outcome> CommandRun::execute(Feedback& feedback, const SiteInfo& site,
                                             std::shared_ptr<Session> session) {
    session_ = std::move(session);
    // Counted before the command runs, so that its own collection shows as an increase later.
    if (session_->collections)
        collectingBefore_ = session_->collections->runningCount();
    if (recordsChanges_)
        journaled_.emplace(given_.programs, *record_);
    machine_.emplace(journaled_ ? given_.with(*journaled_) : given_.with(given_.programs));
    // A dry run never records changes, so `journaled_` and `dry_` are never both set.
    if (settings_.dryRun)
        dry_.emplace(*machine_, childRunOnlyReads);
    Platform runOn = dry_ ? dry_->platform() : *machine_;
    CommandContext ctx(feedback, runOn, site);
    ctx.changeRecorder = !settings_.dryRun;
    ctx.convergent = settings_.convergent;
    ctx.session = session_;
    ctx.journal = recordsChanges_ ? record_.get() : nullptr;
    try {
        command_.run(ctx);
    } catch (const std::exception& error) {
        // A failure the command did not expect still leaves what it changed until then in the outcome.
        feedback.showError(Msg::Unexpected, std::string("An unexpected error occurred: ") + error.what());
        ctx.outcome->completed = false;
    }
    // Most useful after a failure too: what was held back until then is still collected.
    if (dry_)
        for (const GuardedChildPrograms::HeldRun& held : dry_->programs().held())
            if (std::optional<StartParametersChange> change = startParametersSetBy(held.program, held.arguments))
                held_.push_back(std::move(*change));
    return ctx.outcome;
}

void CommandRun::end(const journal::RunEnd& how, const std::function<void(Msg, const std::string&)>& tell) {
    for (const std::string& notice : record_->takenBack())
        tell(Msg::RecordsFolderTakenBack, notice);
    for (const std::string& problem : record_->end(how))
        tell(Msg::JournalIncomplete, problem);
}

void CommandRun::endAfterBackgroundJobs(std::function<journal::RunEnd()> how,
                                        std::function<void(Msg, const std::string&)> tell) {
    storage::GarbageCollectJobs* jobs = session_ ? session_->collections : nullptr;
    // With 0 running before and 1 now, the end waits; with 1 before and 1 now, it comes at once.
    if (!jobs || jobs->runningCount() <= collectingBefore_) {
        end(how(), tell);
        return;
    }
    // A run that started a collection is recorded to its end: the collection's answer. The run lives until then.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(jobs, &storage::GarbageCollectJobs::allEnded,
                         [self = shared_from_this(), connection, how = std::move(how), tell = std::move(tell)] {
                             // Disconnected first, so a later allEnded cannot end this record
                             // twice and the connection stops keeping the run alive. The handle is
                             // shared because it is assigned only after the lambda was made.
                             QObject::disconnect(*connection);
                             // `how` is asked only now, so it can take in what the collection
                             // added to the outcome.
                             self->end(how(), tell);
                         });
}

} // namespace hvdlk::commands
