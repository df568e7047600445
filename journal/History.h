#pragma once

// The journal read back as runs: what each recorded run did, newest first, for the history the console and the
// window show and for taking a run back.

#include "journal/Journal.h"

#include <optional>
#include <string>
#include <vector>

namespace hvdlk::journal {

struct FileRecord {
    std::string path;
    // Of the run's first replacement of the file (its bytes before the run) and its last (after the run).
    std::optional<std::string> sha256Before; // nothing: the run made the file
    std::string sha256After;
    std::optional<std::string> keptBefore;
    std::optional<std::string> keptAfter;
    bool done = false; // the last replacement was made
};

struct RequestRecord {
    std::string method;
    std::string what;
    bool answered = false;
    std::optional<int> status;
    std::string failure;
};

struct ParametersRecord {
    std::string service;
    std::string program;
    std::string before; // masked
    std::string after;  // masked
    std::string keptBefore;
    std::string keptAfter;
    bool done = false;
};

// How a recorded run stands: ended with success or failure, or without an end (cut short, or still running).
enum class RunState { Succeeded, Failed, Interrupted };
// The state's word in the console's result and text: "succeeded", "failed", "interrupted".
std::string stateText(RunState state);

struct RunRecord {
    std::string id;
    std::string startTime;
    std::optional<std::string> endTime;
    std::string computer;
    std::string account;
    std::string frontEnd;
    std::string command;
    std::string toolVersion;
    std::optional<Json> recorder;
    std::optional<std::string> restores;
    std::optional<int> exitCode;
    bool succeeded = false;
    std::vector<FileRecord> files;
    std::vector<RequestRecord> requests;
    std::vector<ParametersRecord> parameters;
    std::vector<std::string> restarted; // services restarted

    bool ended() const { return endTime.has_value(); }
    RunState state() const;
};

// The runs of the records, newest first.
std::vector<RunRecord> readRuns(const Records& records);
// The run of that id; nothing when none has it.
std::optional<RunRecord> findRun(const std::vector<RunRecord>& runs, const std::string& id);

// A run as JSON (docs/console-result.schema.json, "runs" and "run").
Json runJson(const RunRecord& run);

// A run in lines of text, as the console's history and the window's show it: its summary line, the files it
// replaced, its start parameters (masked), the services it restarted and its requests to the recorder with their
// answers. A front end shows the parts it has room for, in this order, with each file's diff (commands/UnifiedDiff.h)
// after its line.
struct RunDescription {
    // Id, start, command and front end, account, state, exit code, what it changed, the run it restores.
    std::string summary;
    // "File replaced: {path}", with " (not finished)" when the last replacement was not made; in the run's order of
    // its files.
    std::vector<std::string> files;
    std::vector<std::string> parameters; // "Start parameters of {service}: {before}\n  became: {after}"
    std::vector<std::string> restarts;   // "Service restarted: {service}"
    std::vector<std::string> requests;   // "Recorder: {method} {what} ({status or "no answer"}[, {failure}])"
};
RunDescription describeRun(const RunRecord& run);

} // namespace hvdlk::journal
