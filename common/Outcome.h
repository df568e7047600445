#pragma once

// What one run of a command did (or, in a dry run, would do), gathered as it goes: the console turns it into
// its JSON result and its lines, the window shows its own messages and keeps none of it.

#include "common/Message.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk {

struct FileChange {
    std::string path;   // with backslashes, as the technician knows it
    std::string before; // empty for a file that did not exist
    std::string after;
};

// The bridge user the run made (or would make) with its role, or the one Daskel already used.
struct BridgeAccount {
    std::optional<std::string> role; // nothing when none was made
    std::string user;
    // The bridge user Daskel's configuration held before, for this recorder or another.
    std::optional<std::string> previousUser;
    bool created = false;
};

struct MemoryLimit {
    std::string service;
    std::int64_t limitMib = 0;
    // The limit the service's start parameters held before, when they held one.
    std::optional<std::int64_t> previousMib;
    // False when the start parameters already carried the limit.
    bool set = false;
    // The service was restarted: after the limit was set, or because it had not started with the limit its
    // parameters already carried.
    bool restarted = false;
};

struct VolumeTarget {
    std::string file;
    std::string targetSize; // bytes, decimal digits
};

// One thing the run asked the recorder to do that changes it.
struct RecorderRequest {
    std::string method; // "POST", "PUT", "DELETE"
    std::string what;   // what it changes, in words
};

// What a check found of one item.
enum class CheckState { Ok, Differs, Failed };
// The state's word in the console's result: "ok", "differs", "failed".
inline std::string stateText(CheckState state) {
    switch (state) {
    case CheckState::Ok:
        return "ok";
    case CheckState::Differs:
        return "differs";
    case CheckState::Failed:
        break;
    }
    return "failed";
}

// One finding of a read-only check.
struct CheckItem {
    std::string id;     // which kind of item: "daemon-configuration", "bridge-settings", "logger-entries",
                        // "recorder", "recorder-service", "memory-limit", "volume"
    std::string target; // which one: the file, the address and port, the service, the volume's folder
    CheckState state = CheckState::Ok;
    std::optional<Msg> code; // why, when not ok
    std::string detail;

    // The finding's name as earlier versions gave it: the id in words, with the target for a recorder or a volume
    // ("recorder 10.0.0.5 port 443", "volume E:\MorvaneData"; "data volumes" when none was found).
    std::string name() const {
        std::string words = id;
        std::replace(words.begin(), words.end(), '-', ' ');
        if (id == "volume" && target.empty())
            return "data volumes";
        if (id == "recorder" || id == "volume")
            return words + " " + target;
        return words;
    }
};

struct Outcome {
    // The command did all it set out to do.
    bool completed = false;
    std::vector<FileChange> files;
    std::optional<BridgeAccount> bridgeAccount;
    std::optional<MemoryLimit> memoryLimit;
    // Set by the commands that deal with data volumes, even when there were none.
    std::optional<std::vector<VolumeTarget>> volumes;
    std::vector<RecorderRequest> recorderRequests;
    std::vector<CheckItem> checks;

    // Whether the machine or the recorder was (or, in a dry run, would be) changed.
    // Services whose start parameters a restore put back (or, in a dry run, would).
    std::vector<std::string> startParametersRestored;

    bool changed() const {
        return !files.empty() || !recorderRequests.empty() ||
               (memoryLimit && (memoryLimit->set || memoryLimit->restarted)) || !startParametersRestored.empty();
    }
    const FileChange* fileChange(const std::string& path) const {
        for (const FileChange& change : files)
            if (change.path == path)
                return &change;
        return nullptr;
    }
};

} // namespace hvdlk
