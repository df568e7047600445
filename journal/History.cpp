/*
 * Folds the journal's flat list of records into one RunRecord per run, then renders a run as JSON
 * or as lines of text. readRuns walks the records once, in order: a run-started record opens a
 * run, and later records find it by its id and fill in its details. File, request and parameter
 * changes come as pairs of records, so one whose second record is absent stays marked as not done
 * or unanswered. The rendering functions work on the finished RunRecord alone and never look at
 * the journal again.
 */
#include "journal/History.h"

#include "memory/reduceMemUsageUtil.h"

#include <algorithm>

namespace hvdlk::journal {

namespace {

// A missing field and one of another type both give nothing. The order of the tests matters:
// operator[] on a const object needs the key to exist, and get would throw on a value that is not
// a string.
std::optional<std::string> optionalText(const Json& record, const char* field) {
    if (record.contains(field) && record[field].is_string())
        return record[field].get<std::string>();
    return std::nullopt;
}

// Absent and empty become the same here; call optionalText where the difference must survive.
std::string text(const Json& record, const char* field) {
    return optionalText(record, field).value_or(std::string());
}

// Only a JSON true counts. A missing field, the text "true" or the number 1 reads as false, so an
// unclear result shows as not done.
bool flag(const Json& record, const char* field) {
    return record.contains(field) && record[field].is_boolean() && record[field].get<bool>();
}

// Start parameters as a record holds them, masked again as they are shown now: a record written under an older rule
// may hold in the clear what that rule missed.
std::string parametersShown(const Json& record, const char* field) {
    // runJson and describeRun print the parameters as stored, so the masking has to happen here,
    // while the record is read.
    return memory::withParameterSecretsMasked(text(record, field));
}

Json nullable(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

// Interrupted leaves the switch for the last return, so every path gives a text.
std::string stateText(RunState state) {
    switch (state) {
    case RunState::Succeeded:
        return "succeeded";
    case RunState::Failed:
        return "failed";
    case RunState::Interrupted:
        break;
    }
    return "interrupted";
}

RunState RunRecord::state() const {
    // readRuns sets succeeded only from a run-ended record, so it says nothing until the end is
    // known; asked first, it could make a run cut short look failed.
    if (!ended())
        return RunState::Interrupted;
    return succeeded ? RunState::Succeeded : RunState::Failed;
}

std::vector<RunRecord> readRuns(const Records& records) {
    std::vector<RunRecord> runs;
    // The pointer leads into the vector and is good only until the next push_back, so it is looked
    // up anew for each record.
    const auto find = [&](const std::string& id) -> RunRecord* {
        for (RunRecord& run : runs)
            if (run.id == id)
                return &run;
        return nullptr;
    };
    for (const Json& record : records.records) {
        const std::string type = text(record, "type");
        const std::string id = text(record, "run");
        if (type == "run-started") {
            // A second start with a known id is dropped: the first one's details stay, and later
            // records go on filling that run.
            if (find(id))
                continue;
            RunRecord run;
            run.id = id;
            run.startTime = text(record, "time");
            run.computer = text(record, "computer");
            run.account = text(record, "account");
            run.frontEnd = text(record, "frontEnd");
            run.command = text(record, "command");
            run.toolVersion = text(record, "toolVersion");
            if (record.contains("recorder") && record["recorder"].is_object())
                run.recorder = record["recorder"];
            run.restores = optionalText(record, "restores");
            runs.push_back(std::move(run));
            continue;
        }
        RunRecord* run = find(id);
        if (!run)
            continue; // its start was damaged
        if (type == "file-replacing") {
            const std::string path = text(record, "path");
            // A run has one entry per path. If it replaces a file twice, A to B and then B to C,
            // the entry keeps A as the state before and takes C as the state after.
            auto file =
                std::find_if(run->files.begin(), run->files.end(), [&](const FileRecord& f) { return f.path == path; });
            if (file == run->files.end()) {
                run->files.push_back(FileRecord{
                    path, optionalText(record, "sha256Before"), {}, optionalText(record, "keptBefore"), {}, false});
                // push_back may move the elements, which makes the old iterator useless.
                file = run->files.end() - 1;
            }
            file->sha256After = text(record, "sha256After");
            file->keptAfter = optionalText(record, "keptAfter");
            // Cleared again for a repeated replacement, or the first one's success would stand for
            // a second that never finished.
            file->done = false;
        } else if (type == "file-replaced") {
            for (FileRecord& file : run->files)
                if (file.path == text(record, "path"))
                    file.done = flag(record, "done");
        } else if (type == "request-sending") {
            run->requests.push_back(RequestRecord{text(record, "method"), text(record, "what"), false, {}, {}});
        } else if (type == "request-answered") {
            // Searched from the latest back, so an answer goes to the newest open request with the
            // same method and target. If one was sent, got no answer and was sent again, the
            // answer lands on the second and the first stays open.
            for (auto request = run->requests.rbegin(); request != run->requests.rend(); ++request)
                if (!request->answered && request->method == text(record, "method") &&
                    request->what == text(record, "what")) {
                    request->answered = true;
                    if (record.contains("status") && record["status"].is_number_integer())
                        request->status = record["status"].get<int>();
                    request->failure = text(record, "failure");
                    break;
                }
        } else if (type == "parameters-setting") {
            const std::string service = text(record, "service");
            auto change = std::find_if(run->parameters.begin(), run->parameters.end(),
                                       [&](const ParametersRecord& p) { return p.service == service; });
            // Merged as files are: the first record gives the program and the state before, the
            // last one the state after.
            if (change == run->parameters.end()) {
                run->parameters.push_back(ParametersRecord{service,
                                                           text(record, "program"),
                                                           parametersShown(record, "before"),
                                                           {},
                                                           text(record, "keptBefore"),
                                                           {},
                                                           false});
                change = run->parameters.end() - 1;
            }
            change->after = parametersShown(record, "after");
            change->keptAfter = text(record, "keptAfter");
            change->done = false;
        } else if (type == "parameters-set") {
            for (ParametersRecord& change : run->parameters)
                if (change.service == text(record, "service"))
                    change.done = flag(record, "done");
        } else if (type == "service-restarted") {
            // Only restarts that succeeded are kept; a failed one leaves no trace in the run.
            if (flag(record, "done"))
                run->restarted.push_back(text(record, "service"));
        } else if (type == "run-ended") {
            // With text, a run-ended record that lacks its time still gives an end time, though an
            // empty one.
            run->endTime = text(record, "time");
            if (record.contains("exitCode") && record["exitCode"].is_number_integer())
                run->exitCode = record["exitCode"].get<int>();
            run->succeeded = flag(record, "succeeded");
        }
    }
    // Runs were gathered in the order of their starts; callers get the latest first.
    std::reverse(runs.begin(), runs.end());
    return runs;
}

// Gives a copy, which does not depend on the list afterwards.
std::optional<RunRecord> findRun(const std::vector<RunRecord>& runs, const std::string& id) {
    for (const RunRecord& run : runs)
        if (run.id == id)
            return run;
    return std::nullopt;
}

// Every key is present for every run, with null for an absent value. Names of kept copies are left
// out.
Json runJson(const RunRecord& run) {
    // Made an array explicitly, so that a run without files gives [] and not null.
    Json files = Json::array();
    for (const FileRecord& file : run.files)
        files.push_back({{"path", file.path},
                         {"sha256Before", nullable(file.sha256Before)},
                         {"sha256After", file.sha256After},
                         {"done", file.done}});
    Json requests = Json::array();
    for (const RequestRecord& request : run.requests)
        requests.push_back({{"method", request.method},
                            {"what", request.what},
                            {"status", request.status ? Json(*request.status) : Json(nullptr)},
                            {"failure", request.failure.empty() ? Json(nullptr) : Json(request.failure)}});
    Json parameters = Json::array();
    for (const ParametersRecord& change : run.parameters)
        parameters.push_back(
            {{"service", change.service}, {"before", change.before}, {"after", change.after}, {"done", change.done}});
    return {{"id", run.id},
            {"state", stateText(run.state())},
            {"startTime", run.startTime},
            {"endTime", nullable(run.endTime)},
            {"computer", run.computer},
            {"account", run.account},
            {"frontEnd", run.frontEnd},
            {"command", run.command},
            {"toolVersion", run.toolVersion},
            {"recorder", run.recorder ? *run.recorder : Json(nullptr)},
            {"restores", nullable(run.restores)},
            {"exitCode", run.exitCode ? Json(*run.exitCode) : Json(nullptr)},
            {"files", files},
            {"recorderRequests", requests},
            {"startParameters", parameters},
            {"servicesRestarted", run.restarted}};
}

RunDescription describeRun(const RunRecord& run) {
    RunDescription described;
    std::string& line = described.summary;
    line = run.id + "  " + run.startTime + "  " + run.command + " (" + run.frontEnd + ")  " + run.account + "  " +
           stateText(run.state());
    if (run.exitCode)
        line += " (exit code " + std::to_string(*run.exitCode) + ")";
    // Files are counted by path, requests by sending: one file replaced twice counts as 1, one
    // request sent twice as 2.
    line += "  " + std::to_string(run.files.size()) + " file(s), " + std::to_string(run.requests.size()) +
            " recorder request(s)";
    if (!run.parameters.empty())
        line += ", start parameters";
    if (run.restores)
        line += ", restores " + *run.restores;
    for (const FileRecord& file : run.files)
        described.files.push_back("File replaced: " + file.path + (file.done ? "" : " (not finished)"));
    for (const ParametersRecord& change : run.parameters)
        described.parameters.push_back("Start parameters of " + change.service + ": " + change.before +
                                       "\n  became: " + change.after);
    for (const std::string& service : run.restarted)
        described.restarts.push_back("Service restarted: " + service);
    // The brackets hold the status or "no answer", then the failure if there is one, as in "(200)"
    // or "(no answer, timed out)".
    for (const RequestRecord& request : run.requests)
        described.requests.push_back("Recorder: " + request.method + " " + request.what + " (" +
                                     (request.status ? std::to_string(*request.status) : std::string("no answer")) +
                                     (request.failure.empty() ? "" : ", " + request.failure) + ")");
    return described;
}

} // namespace hvdlk::journal
