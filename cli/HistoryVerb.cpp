/*
 * Shows the journal's runs, or one run by its id, as text or as a JSON result. The wording of a
 * run comes from describeRun and the diffs from recordedDiff, so this code mainly chooses what to
 * show and gathers it in both forms. What goes wrong on the way becomes a message and, for an
 * unknown run or an exception, the exit code FAILED.
 */
#include "cli/HistoryVerb.h"

#include "cli/CommandLine.h"
#include "cli/ConsoleFeedback.h"
#include "cli/ConsoleResult.h"
#include "cli/ResultOutput.h"
#include "commands/Commands.h"
#include "commands/UnifiedDiff.h"
#include "common/OperationError.h"
#include "journal/History.h"

#include <ostream>

namespace hvdlk::cli {

int showHistory(const Options& options, ConsoleIo& io, Platform& machine) {
    // Its messages are kept and shown as a command's are.
    ConsoleFeedback feedback(io, Answers{}, options.json);
    const auto tell = [&](Msg id, const std::string& text) { feedback.say(id, text); };
    // An empty Run and no messages serve to fill the common keys, such as the schema version and
    // the computer; the keys that tell how it went are replaced below.
    Json result = resultJson(options, versionText(machine), machine.system.computerName(), {}, Run{});
    result["verb"] = "history";
    int code = DONE;
    try {
        const journal::Records records = journal::readJournal(machine);
        // Notices and damaged records leave the code at DONE, so a script has to read the messages
        // to learn of them.
        for (const std::string& notice : records.takenBack)
            tell(Msg::RecordsFolderTakenBack, notice);
        for (const std::string& damage : records.damaged)
            tell(Msg::JournalDamaged, "A damaged record of the journal was passed over (" + damage + ").");
        const std::vector<journal::RunRecord> runs = journal::readRuns(records);
        if (options.historyRun.empty()) {
            Json listed = Json::array();
            for (const journal::RunRecord& run : runs) {
                listed.push_back(journal::runJson(run));
                if (!options.json)
                    io.out() << journal::describeRun(run).summary << std::endl;
            }
            // Needed for the text form only: in JSON an empty "runs" array says the same.
            if (!options.json && runs.empty())
                io.out() << "No run has changed anything on this computer yet." << std::endl;
            result["runs"] = listed;
        } else if (const std::optional<journal::RunRecord> run = journal::findRun(runs, options.historyRun)) {
            const std::string folder = machine.records->folder();
            Json shown = journal::runJson(*run);
            Json diffs = Json::array();
            // The text form: the summary, each file's diff, the start parameters and the recorder's requests.
            const journal::RunDescription described = journal::describeRun(*run);
            if (!options.json)
                io.out() << described.summary << std::endl;
            for (const journal::FileRecord& file : run->files) {
                // No value is reported as lost copies, while an empty diff is taken as it is. Both
                // give an empty "diff" in the result, so the message is what tells them apart.
                const std::optional<std::string> diff = commands::recordedDiff(*machine.records, folder, file);
                if (!diff)
                    tell(Msg::NotRestorable, "The copies of " + file.path + " are no longer kept: no diff.");
                diffs.push_back({{"file", file.path}, {"diff", diff.value_or(std::string())}});
                if (!options.json)
                    io.out() << diff.value_or(std::string());
            }
            if (!options.json) {
                for (const std::string& line : described.parameters)
                    io.out() << line << std::endl;
                for (const std::string& line : described.requests)
                    io.out() << line << std::endl;
            }
            shown["diffs"] = diffs;
            // Set last, so that an exception while the diffs are made leaves no half-filled run in
            // the result.
            result["run"] = shown;
        } else {
            tell(Msg::RunNotFound, "No run " + options.historyRun + " is in the journal of changes.");
            code = FAILED;
        }
    } catch (const std::exception& error) {
        tell(codeOf(error, Msg::Failed), std::string("The journal of changes could not be read: ") + error.what());
        code = FAILED;
    }
    // Gathered after the try block so that the message of a failure is included.
    Json shownMessages = Json::array();
    for (const Message& message : feedback.messages())
        shownMessages.push_back(messageJson(message));
    result["messages"] = shownMessages;
    result["ok"] = code == DONE;
    result["exitCode"] = code;
    // In plain text everything is already printed by now; only a JSON result, printed or in a
    // file, is left to deliver.
    if (!options.json && !options.jsonFile)
        return code;
    return deliver(options, io, result, code);
}

} // namespace hvdlk::cli
