#include "journal/Restore.h"

#include "common/OperationError.h"
#include "journal/History.h"
#include "memory/reduceMemUsageUtil.h"

namespace hvdlk::journal {

namespace {

// The kept bytes, or nothing when the copy has gone (removed as too old, or by hand) or was changed.
std::optional<std::string> keptBytes(FileSystem& files, const std::string& folder, const std::string& name,
                                     const std::string& sha256) {
    const std::string path = inFolder(folder, name);
    if (!files.isFile(path))
        return std::nullopt;
    std::string bytes = files.readFile(path);
    if (sha256Hex(bytes) != sha256)
        return std::nullopt;
    return bytes;
}

std::optional<std::string> currentBytes(FileSystem& files, const std::string& path) {
    if (!files.isFile(path))
        return std::nullopt;
    return files.readFile(path);
}

// Puts back one file; says what became of it. True when it holds the run's bytes before, now or already.
bool restoreFile(CommandContext& ctx, const std::string& folder, const FileRecord& file, bool force) {
    Feedback& feedback = ctx.feedback;
    if (!file.sha256Before || !file.keptBefore) {
        feedback.showSnackbar(Msg::NotRestorable,
                              file.path + " did not exist before the run; it is left as it is (remove it by hand).");
        return false;
    }
    const std::optional<std::string> now = currentBytes(ctx.platform.files, file.path);
    const std::string nowSha = now ? sha256Hex(*now) : std::string();
    if (now && nowSha == *file.sha256Before) {
        feedback.showSnackbar(Msg::AlreadyRestored, file.path + " holds its bytes from before the run already.");
        return true;
    }
    const bool changedSince = !now || nowSha != file.sha256After;
    if (changedSince && !force) {
        feedback.showFailure(Msg::ChangedSince, file.path + (now ? " was changed again after the run" : " is gone") +
                                                    ", so it was not overwritten; give --force to put back the "
                                                    "bytes from before the run all the same.");
        return false;
    }
    const std::optional<std::string> before =
        keptBytes(ctx.platform.files, folder, *file.keptBefore, *file.sha256Before);
    if (!before) {
        feedback.showFailure(Msg::NotRestorable, "The copy of " + file.path +
                                                     " from before the run is no longer kept; it was not restored.");
        return false;
    }
    ctx.platform.files.replaceFile(file.path, *before);
    feedback.showSnackbar(ctx.dryRun() ? Msg::FileWouldBeRestored : Msg::FileRestored,
                          file.path + (ctx.dryRun() ? " would get back" : " has got back") +
                              " its bytes from before "
                              "the run" +
                              (changedSince ? ", overwriting the changes made since." : "."));
    return true;
}

// Puts back a service's start parameters through its nssm.
bool restoreParameters(CommandContext& ctx, const std::string& folder, const ParametersRecord& change, bool force,
                       bool restart) {
    Feedback& feedback = ctx.feedback;
    std::string before;
    try {
        const std::string path = inFolder(folder, change.keptBefore);
        before = ctx.platform.files.readFile(path);
    } catch (const std::exception&) {
        feedback.showFailure(Msg::NotRestorable, "The start parameters of " + change.service +
                                                     " from before the run are no longer kept; they were not "
                                                     "restored.");
        return false;
    }
    std::string after;
    try {
        after = ctx.platform.files.readFile(inFolder(folder, change.keptAfter));
    } catch (const std::exception&) {
        // Without the run's own parameters a change since cannot be told: only --force puts them back.
    }
    const ChildResult current =
        ctx.platform.programs.run(change.program, {"get", change.service, "AppParameters"}, true);
    const std::optional<std::string> now = memory::decodeNssmOutput(current.output);
    if (current.exitStatus != 0 || !now)
        throw OperationError(Msg::NssmFailed, "The start parameters of " + change.service + " could not be read.");
    if (*now == before) {
        feedback.showSnackbar(Msg::AlreadyRestored,
                              "The start parameters of " + change.service + " are as before the run already.");
        return true;
    }
    if (*now != after && !force) {
        feedback.showFailure(Msg::ChangedSince, "The start parameters of " + change.service +
                                                    " were changed again after the run, so they were not "
                                                    "overwritten; give --force to put them back all the same.");
        return false;
    }
    const ChildResult set =
        ctx.platform.programs.run(change.program, {"set", change.service, "AppParameters", before}, false);
    if (set.exitStatus != 0)
        throw OperationError(Msg::NssmFailed, "nssm could not set the start parameters of " + change.service + ".");
    ctx.outcome->startParametersRestored.push_back(change.service);
    std::string said = "The start parameters of " + change.service +
                       (ctx.dryRun() ? " would be put back as before the run" : " are back as before the run");
    if (restart) {
        const ChildResult restarted = ctx.platform.programs.run(change.program, {"restart", change.service}, false);
        if (restarted.exitStatus != 0)
            throw OperationError(Msg::NssmFailed, "nssm could not restart " + change.service + ".");
        said += ctx.dryRun() ? ", and the service restarted." : "; the service was restarted.";
    } else {
        said += "; they take effect when the service next starts (a restart interrupts recording: give --restart, or "
                "restart it when it suits).";
    }
    feedback.showSnackbar(Msg::ParametersRestored, said);
    return true;
}

} // namespace

void restoreRun(CommandContext& ctx) {
    Feedback& feedback = ctx.feedback;
    const std::string id = feedback.givenAnswer(Question::RunToRestore).value_or(std::string());
    const bool force = feedback.givenAnswer(Question::OverwriteChangedFiles).has_value();
    const bool restart = feedback.givenAnswer(Question::RestartService).has_value();
    if (!ctx.platform.records) {
        feedback.showFailure(Msg::RunNotFound, "This computer keeps no journal of changes.");
        return;
    }
    std::optional<RunRecord> run;
    std::string folder;
    try {
        const Records records = readJournal(ctx.platform);
        for (const std::string& damage : records.damaged)
            feedback.showSnackbar(Msg::JournalDamaged,
                                  "A damaged record of the journal was passed over (" + damage + ").");
        run = runOf(runsOf(records), id);
        folder = ctx.platform.records->folder();
    } catch (const std::exception& error) {
        feedback.showFailure(codeOf(error, Msg::Failed),
                             std::string("The journal of changes could not be read: ") + error.what());
        return;
    }
    if (!run) {
        feedback.showFailure(Msg::RunNotFound, "No run " + id + " is in the journal of changes (history lists them).");
        return;
    }
    bool complete = true;
    try {
        for (const FileRecord& file : run->files)
            complete = restoreFile(ctx, folder, file, force) && complete;
        for (const ParametersRecord& change : run->parameters)
            complete = restoreParameters(ctx, folder, change, force, restart) && complete;
    } catch (const std::exception& error) {
        feedback.showFailure(codeOf(error, Msg::Failed), std::string("The restore stopped: ") + error.what());
        return;
    }
    // What no restore takes back: the recorder's side.
    for (const RequestRecord& request : run->requests)
        if (request.answered && !request.failure.empty())
            continue;
        else
            feedback.showSnackbar(Msg::NotRestorable,
                                  "The recorder's side is not taken back: " + request.method + " " + request.what +
                                      (request.method == "POST" ? " (remove it on the recorder if it must go)."
                                                                : " (what the recorder removed cannot be put back)."));
    if (run->files.empty() && run->parameters.empty() && run->requests.empty())
        feedback.showSnackbar(Msg::NotRestorable, "Run " + id + " changed nothing that a restore could take back.");
    ctx.outcome->completed = complete;
}

} // namespace hvdlk::journal
