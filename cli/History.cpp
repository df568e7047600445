/*
 * Answers the history verb by reading the journal and turning its records into runs, then listing
 * them or showing one with its diffs. Lines are printed as they are made unless JSON was asked
 * for, while the same runs and diffs gather in one JSON object. Problems become messages of the
 * console's feedback, which are copied into that object only after the try block, so that a
 * failure is in it too.
 */
#include "cli/History.h"

#include "cli/CommandLine.h"
#include "cli/ConsoleFeedback.h"
#include "cli/ConsoleResult.h"
#include "cli/ResultOutput.h"
#include "cli/UnifiedDiff.h"
#include "commands/Commands.h"
#include "common/OperationError.h"
#include "journal/History.h"

#include <ostream>

namespace hvdlk::cli {

namespace {

// The kept bytes of a file as shown: bridge passwords masked. Empty with a note when the copy is gone (or is not
// the copy its name says).
std::string shownCopy(RecordStore& records, const std::string& folder, const std::optional<std::string>& name,
                      bool& missing) {
    // No name is not the same as a lost copy: this side counts as empty text and `missing` stays
    // as it was.
    if (!name)
        return {};
    const std::optional<std::string> bytes = journal::keptBytes(records, folder, *name);
    if (!bytes) {
        // Set here but never cleared, so one flag can serve both sides of a file.
        missing = true;
        return {};
    }
    return commands::fileAsShown(*bytes);
}

std::string summaryLine(const journal::RunRecord& run) {
    std::string line = run.id + "  " + run.startTime + "  " + run.command + " (" + run.frontEnd + ")  " + run.account +
                       "  " + run.state();
    // Tests for presence, not value: an exit code of 0 is shown too.
    if (run.exitCode)
        line += " (exit code " + std::to_string(*run.exitCode) + ")";
    line += "  " + std::to_string(run.files.size()) + " file(s), " + std::to_string(run.requests.size()) +
            " recorder request(s)";
    if (!run.parameters.empty())
        line += ", start parameters";
    if (run.restores)
        line += ", restores " + *run.restores;
    return line;
}

} // namespace

int showHistory(const Options& options, ConsoleIo& io, Platform& machine) {
    // Its messages are kept and shown as a command's are.
    ConsoleFeedback feedback(io, Answers{}, options.json);
    const auto tell = [&](Msg id, const std::string& text) { feedback.say(id, text); };
    // The empty Run only serves to get the common keys. Its exit code is FAILED by default, so
    // verb, messages, ok and exitCode are all set anew in this function.
    Json result = resultJson(options, versionText(machine), machine.system.computerName(), {}, Run{});
    result["verb"] = "history";
    int code = DONE;
    try {
        const journal::Records records = journal::readJournal(machine);
        // Neither kind of notice changes the exit code: a damaged record is passed over and the
        // remaining runs are still shown.
        for (const std::string& notice : records.takenBack)
            tell(Msg::RecordsFolderTakenBack, notice);
        for (const std::string& damage : records.damaged)
            tell(Msg::JournalDamaged, "A damaged record of the journal was passed over (" + damage + ").");
        const std::vector<journal::RunRecord> runs = journal::runsOf(records);
        // An empty id asks for the list. The list goes under the key "runs" and a single run under
        // "run"; an unknown id gives neither.
        if (options.historyRun.empty()) {
            Json listed = Json::array();
            for (const journal::RunRecord& run : runs) {
                listed.push_back(journal::runJson(run));
                if (!options.json)
                    io.out() << summaryLine(run) << std::endl;
            }
            if (!options.json && runs.empty())
                io.out() << "No run has changed anything on this computer yet." << std::endl;
            result["runs"] = listed;
        } else if (const std::optional<journal::RunRecord> run = journal::runOf(runs, options.historyRun)) {
            const std::string folder = machine.records->folder();
            Json shown = journal::runJson(*run);
            Json diffs = Json::array();
            if (!options.json)
                io.out() << summaryLine(*run) << std::endl;
            for (const journal::FileRecord& file : run->files) {
                // Fresh for each file, so a lost copy drops only that file's diff.
                bool missing = false;
                const std::string before = shownCopy(*machine.records, folder, file.keptBefore, missing);
                const std::string after = shownCopy(*machine.records, folder, file.keptAfter, missing);
                if (missing)
                    tell(Msg::NotRestorable, "The copies of " + file.path + " are no longer kept: no diff.");
                // With one side gone, a diff would show the other side as wholly added or removed,
                // so an empty one is used; the file still keeps its entry in "diffs".
                const std::string diff = missing ? std::string() : unifiedDiff(before, after, file.path);
                diffs.push_back({{"file", file.path}, {"diff", diff}});
                if (!options.json)
                    io.out() << diff;
            }
            for (const journal::ParametersRecord& change : run->parameters)
                if (!options.json)
                    io.out() << "Start parameters of " << change.service << ": " << change.before
                             << "\n  became: " << change.after << std::endl;
            if (!options.json)
                for (const journal::RequestRecord& request : run->requests)
                    io.out() << "Recorder: " << request.method << " " << request.what << " ("
                             << (request.status ? std::to_string(*request.status) : std::string("no answer"))
                             << (request.failure.empty() ? "" : ", " + request.failure) << ")" << std::endl;
            shown["diffs"] = diffs;
            result["run"] = shown;
        } else {
            tell(Msg::RunNotFound, "No run " + options.historyRun + " is in the journal of changes.");
            code = FAILED;
        }
    } catch (const std::exception& error) {
        // Each branch sets its key as its last step, so an exception on the way leaves no
        // half-built list or run in the result.
        tell(codeOf(error, Msg::Failed), std::string("The journal of changes could not be read: ") + error.what());
        code = FAILED;
    }
    Json shownMessages = Json::array();
    for (const Message& message : feedback.messages())
        shownMessages.push_back(messageJson(message));
    result["messages"] = shownMessages;
    result["ok"] = code == DONE;
    result["exitCode"] = code;
    if (!options.json && !options.jsonFile)
        return code;
    // The code can still change here: DONE becomes FAILED when the result file cannot be written.
    return deliver(options, io, result, code);
}

} // namespace hvdlk::cli
