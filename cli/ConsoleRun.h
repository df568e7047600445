#pragma once

// The console's run of one command: its options, the command run on the machine (or, in a dry run, on a machine
// that only records what it would change), and what the run gives back.

#include "cli/ConsoleFeedback.h"
#include "commands/Commands.h"
#include "commands/Runner.h"
#include "common/Outcome.h"
#include "common/SiteInfo.h"
#include "journal/Journal.h"
#include "platform/Platform.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk::cli {

// The command line, read.
struct Options {
    const commands::Command* command = nullptr;
    // The history verb, which is no command: it reads the journal of changes. historyRun: the run to show, if one.
    bool history = false;
    std::string historyRun;
    std::string address;
    std::string port = "443";
    std::string user;
    bool passwordStdin = false;
    bool yes = false;
    bool json = false;
    std::optional<std::string> jsonFile;
    bool dryRun = false;
    // --timeout: how long the whole run may take.
    std::optional<std::chrono::seconds> timeout;
    // The values of the command's declared text and folder parameters, by their question.
    std::map<Question, std::string> given;
    // The secrets to read from standard input (their "-stdin" flag given), by their question.
    std::map<Question, bool> secretFromInput;
};

// What a run gives its caller: the outcome, and in a dry run what it held back.
struct Run {
    // The run's id and start (UTC) and how long it took; whether it is in the journal.
    std::string id;
    std::string startTime;
    long long durationMs = 0;
    bool recorded = false;
    Outcome outcome;
    std::vector<commands::StartParametersChange> startParameters; // the held-back runs that would set them
    int exitCode = FAILED;
};

// The machine's child programs with their output kept off the console: standard output belongs to the messages and
// the JSON result.
class QuietChildPrograms : public ChildPrograms {
public:
    explicit QuietChildPrograms(ChildPrograms& machine) : machine_(machine) {}
    ChildResult run(const std::string& program, const std::vector<std::string>& arguments, bool captureOutput) override;

private:
    ChildPrograms& machine_;
};

// Runs the command of `options` as `run`, with the answers `feedback` holds, and waits for its background jobs.
// Cancelling `stop` ends what the run waits for on the recorder.
Run runOnMachine(const Options& options, ConsoleFeedback& feedback, commands::CommandRun& run, const SiteInfo& site,
                 const CancelToken& stop = CancelToken());

} // namespace hvdlk::cli
