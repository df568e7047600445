/*
 * Turns a finished run into its two outward forms, one JSON object and the closing lines of text.
 * Both are built from the same Options and Run and get their diffs from one helper, so a dry run
 * shows the same change text either way. The JSON is only built here; the caller writes it out and
 * may still replace keys, as the history verb does with the verb, messages and exit code.
 */
#include "cli/ConsoleResult.h"

#include "cli/Console.h"
#include "commands/UnifiedDiff.h"

namespace hvdlk::cli {

namespace {

// Both sides are put in their shown form before they are compared, so a difference that this form
// hides gives no diff line.
std::string diffOf(const FileChange& change) {
    return commands::unifiedDiff(commands::fileAsShown(change.before), commands::fileAsShown(change.after),
                                 change.path);
}

} // namespace

Json messageJson(const Message& message) {
    return {{"code", message.code}, {"kind", message.kind}, {"title", message.title}, {"text", message.text}};
}

Json resultJson(const Options& options, const std::string& toolVersion, const std::string& computer,
                const std::vector<Message>& messages, const Run& run) {
    const Outcome& outcome = run.outcome;
    // The ordered JSON type keeps keys in the order they are first set, so the order of these
    // assignments is the order a reader sees.
    Json result;
    result["schemaVersion"] = RESULT_SCHEMA_VERSION;
    result["toolVersion"] = toolVersion;
    result["computer"] = computer;
    result["verb"] = options.command ? Json(options.command->verb) : Json(nullptr);
    // Strict: a check that ends with CHECK_DIFFERS is not ok, although it ran to its end.
    result["ok"] = run.exitCode == DONE;
    result["exitCode"] = run.exitCode;
    result["changed"] = outcome.changed();
    result["dryRun"] = options.dryRun;
    // runOnMachine leaves the id empty; unless a caller fills it in, these four keys are absent
    // rather than empty or zero.
    if (!run.id.empty()) {
        result["runId"] = run.id;
        result["startTime"] = run.startTime;
        result["durationMs"] = run.durationMs;
        result["recorded"] = run.recorded;
    }
    // Starts as an array so that a run without messages gives [] and not null.
    Json shown = Json::array();
    for (const Message& message : messages)
        shown.push_back(messageJson(message));
    result["messages"] = shown;
    std::vector<std::string> files;
    for (const FileChange& change : outcome.files)
        files.push_back(change.path);
    // A dry run changed nothing; what it would change has a name of its own, so that no script takes it for done.
    result["filesChanged"] = options.dryRun ? std::vector<std::string>() : files;
    if (options.dryRun)
        result["filesThatWouldChange"] = files;
    Json requests = Json::array();
    for (const RecorderRequest& request : outcome.recorderRequests)
        requests.push_back({{"method", request.method}, {"what", request.what}});
    // Only what was sent; a dry run's requests would have been, and are listed apart, as its files are.
    result["recorderRequests"] = options.dryRun ? Json::array() : requests;
    if (options.dryRun)
        result["recorderRequestsThatWouldBeSent"] = requests;
    // What the command itself gives, as it declares it.
    if (options.command)
        for (const commands::ResultField& field : options.command->results)
            if (std::optional<Json> value = field.value(outcome))
                result[field.name] = std::move(*value);
    if (options.dryRun) {
        Json diffs = Json::array();
        for (const FileChange& change : outcome.files) {
            Json diff = {{"file", change.path}, {"diff", diffOf(change)}};
            // Works on the contents themselves, not on their shown form; the key is left out when
            // the list is empty.
            if (const std::vector<std::string> besides = commands::differencesBesideLines(change.before, change.after);
                !besides.empty())
                diff["differences"] = besides;
            diffs.push_back(std::move(diff));
        }
        result["diffs"] = diffs;
        Json held = Json::array();
        for (const commands::StartParametersChange& change : run.startParameters)
            held.push_back({{"service", change.service}, {"parameters", change.parameters}});
        result["startParameters"] = held;
    }
    return result;
}

// options.command must be set: the last test reads through it.
void printResult(std::ostream& out, const Options& options, const Run& run) {
    const Outcome& outcome = run.outcome;
    for (const CheckItem& item : outcome.checks)
        out << stateText(item.state) << ": " << item.name() << ": " << item.detail << std::endl;
    if (options.dryRun) {
        for (const FileChange& change : outcome.files) {
            out << diffOf(change);
            // Bytes that change where no line does would otherwise show as no change at all.
            const std::vector<std::string> besides = commands::differencesBesideLines(change.before, change.after);
            // Joins the entries on one line: for a.conf with the entries x and y it prints
            // "a.conf: no line changes; what would change: x, y". An empty list prints nothing,
            // not even the line end.
            for (std::size_t at = 0; at < besides.size(); ++at)
                out << (at == 0 ? change.path + ": no line changes; what would change: " : std::string(", "))
                    << besides[at] << (at + 1 == besides.size() ? "\n" : "");
        }
        for (const commands::StartParametersChange& held : run.startParameters)
            out << "Start parameters that would be set for " << held.service << ": " << held.parameters << std::endl;
    }
    // A command that only reads does not get this line, nor does a run that ended with a code
    // other than DONE.
    if (run.exitCode == DONE && !options.command->can(commands::Ability::OnlyReads) && !outcome.changed())
        out << (options.dryRun ? "info: Nothing would change." : "info: Nothing was changed.") << std::endl;
}

} // namespace hvdlk::cli
