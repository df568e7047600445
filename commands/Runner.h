#pragma once

// One run of a command, lived the same way whichever front end starts it: its record in the journal (a run that may
// change something, on a machine that keeps records), the child programs wrapped so that nssm's changes are
// recorded, the machine that only records in a dry run, the context, the catch of what fails unexpectedly, and the
// end of the record once the run's background jobs have ended. The window and the console only present it.

#include "commands/Commands.h"
#include "journal/Journal.h"
#include "memory/JournaledPrograms.h"
#include "platform/DryRunPlatform.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk::commands {

struct RunSettings {
    const char* frontEnd = "console"; // or "window"
    std::string toolVersion;
    // Nothing is changed: the recorder is only read and the machine only records what it would change.
    bool dryRun = false;
    // See CommandContext::convergent.
    bool convergent = false;
    // The recorder the run talks to, for its record (its address, port and administrator; never a password).
    SiteInfo recorder;
    // For a restore: the run it takes back.
    std::optional<std::string> restores;
};

class CommandRun : public std::enable_shared_from_this<CommandRun> {
public:
    // The run's id and start are known from here, before anything is asked or read.
    static std::shared_ptr<CommandRun> begin(Platform& machine, const Command& command, RunSettings settings);
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;

    journal::RunJournal& record() { return *record_; }
    // The run is one whose changes are recorded (not a dry run, not a check, and the machine keeps records).
    bool recordsChanges() const { return recordsChanges_; }

    // Runs the command with the four fields `site`, asking and telling through `feedback`, with what outlives the run
    // in `session`. A failure the command did not expect is told as UNEXPECTED and leaves it incomplete. Gives the
    // outcome, which a background job (a forced collection) may complete later.
    std::shared_ptr<Outcome> execute(Feedback& feedback, const SiteInfo& site, std::shared_ptr<Session> session);
    // In a dry run: the start parameters it held back from being set.
    const std::vector<StartParametersChange>& heldParameterChanges() const { return held_; }

    // Ends the record with `how` (asked then) once the background jobs this run started have ended: at once when it
    // started none. `tell` gets what the front end is to say: a records folder taken back, what could not be recorded.
    void endAfterBackgroundJobs(std::function<journal::RunEnd()> how,
                                std::function<void(Msg, const std::string&)> tell);

private:
    CommandRun(Platform& machine, const Command& command, RunSettings settings);
    void end(const journal::RunEnd& how, const std::function<void(Msg, const std::string&)>& tell);

    Platform& given_;
    const Command& command_;
    RunSettings settings_;
    std::unique_ptr<journal::RunJournal> record_;
    bool recordsChanges_ = false;
    std::optional<memory::JournaledPrograms> journaled_;
    // The machine the command runs on: the given one with its programs journaled; in a dry run, seen through dry_.
    std::optional<Platform> machine_;
    std::optional<DryRunPlatform> dry_;
    std::shared_ptr<Session> session_;
    std::size_t collectingBefore_ = 0;
    std::vector<StartParametersChange> held_;
};

} // namespace hvdlk::commands
