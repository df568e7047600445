/*
 * Takes one recorded run back. restoreRun reads the run's record and the kept copies it names in
 * one pass under the journal's lock, then works from memory: files first, start parameters after
 * them, and last a notice for what was asked of the recorder. Each item compares the present state
 * with the state before and after the run, which decides whether nothing is needed, the old bytes
 * go back at once, or the user must agree first. An item that returns false makes the restore
 * incomplete but the next is still tried; an exception ends it.
 */
#include "journal/Restore.h"

#include "common/OperationError.h"
#include "common/Sha256.h"
#include "common/Text.h"
#include "discovery/Discovery.h"
#include "discovery/FixedPaths.h"
#include "journal/History.h"
#include "memory/reduceMemUsageUtil.h"
#include "storage/adjustStorageTargetSize.h"

#include <map>
#include <set>

namespace hvdlk::journal {

namespace {

// The kept copies a restore needs, read while the journal is locked: name to bytes, each hashing to its name.
using Copies = std::map<std::string, std::string>;

// A missing file gives nothing, while an empty file gives an empty string. restoreFile relies on
// the difference: only a missing file is reported as gone.
std::optional<std::string> currentBytes(FileSystem& files, const std::string& path) {
    if (!files.isFile(path))
        return std::nullopt;
    return files.readFile(path);
}

// A path as Windows compares it: without case, either separator.
std::string pathKey(const std::string& path) {
    std::string key;
    // Only the letters A to Z are folded; any other character must match exactly. "C:/Data/A.txt"
    // and "c:\data\a.txt" both give the key "c:\data\a.txt". The key serves for comparing only,
    // never as the path to write to.
    for (const char c : text::withBackslashes(path))
        key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return key;
}

// The files the tool manages, found afresh on this computer: Daskel's daemon configuration and logger file (where
// the commands find them, or in the folders given for them) and the volume files the data-store locator lists. A
// record names a path; only these are ever written, and by the name found here.
class ManagedFiles {
public:
    explicit ManagedFiles(CommandContext& ctx) : ctx_(ctx) {}

    // The managed file that `recorded` names; nothing when it names none.
    std::optional<std::string> find(const std::string& recorded) {
        // The search runs at the first lookup and its result serves all later ones, so a run that
        // recorded no files costs no search of the disk.
        if (!found_) {
            found_ = true;
            discover();
        }
        const auto match = byKey_.find(pathKey(recorded));
        if (match == byKey_.end())
            return std::nullopt;
        return match->second;
    }

private:
    // emplace keeps the first path added under a key, so when a search and a fixed path name the
    // same file, the spelling that was added first is the one written to.
    void add(const std::string& path) { byKey_.emplace(pathKey(path), text::withBackslashes(path)); }

    void discover() {
        Feedback& feedback = ctx_.feedback;
        FileSystem& files = ctx_.platform.files;
        // Each search may fail on its own (a drive that cannot be listed): what the others find still counts.
        try {
            if (const std::optional<std::string> config = findFilePath(feedback, files, VMS_DAEMON_CONFIG_NAME))
                add(*config);
        } catch (const std::exception&) {
        }
        // The fixed paths and the given folders are added without checking that the file exists. A
        // file deleted since the run is therefore still recognised, and restoreFile can offer to
        // put it back.
        add(VMS_DAEMON_CONFIG_PATH);
        if (const std::optional<std::string> folder = feedback.givenAnswer(Question::DaskelFolder))
            add(text::joinPath(*folder, VMS_DAEMON_CONFIG_NAME));
        add(DAEMON_LOGGER_PATH);
        if (const std::optional<std::string> folder = feedback.givenAnswer(Question::LoggerFolder))
            add(text::joinPath(*folder, DAEMON_LOGGER_NAME));
        // Without a locator no volume file is managed, so a record that names one is refused. If
        // reading fails partway, the volumes added up to then stay in the map.
        try {
            if (const std::optional<std::string> locator = findMvConfigFileDirectory(files))
                for (const std::string& folder :
                     storage::parseDataStoreForPaths(ctx_.platform, text::joinPath(*locator, DATA_STORE_LOCATOR_NAME)))
                    if (const std::optional<std::string> volume = storage::findMvconfig(files, folder))
                        add(*volume);
        } catch (const std::exception&) {
        }
    }

    CommandContext& ctx_;
    bool found_ = false;
    // From the pathKey form of a path to the path as it was found, with backslashes. The value,
    // not the record's own spelling, is what gets written.
    std::map<std::string, std::string> byKey_;
};

// Puts back one file; says what became of it. True when it holds the run's bytes before, now or already.
bool restoreFile(CommandContext& ctx, ManagedFiles& managed, const Copies& copies, const FileRecord& file) {
    Feedback& feedback = ctx.feedback;
    // The record's path is used only for this lookup and for the refusal message. Everything after
    // it works on the path that discovery gave.
    const std::optional<std::string> path = managed.find(file.path);
    if (!path) {
        feedback.showFailure(Msg::NotRestorable, file.path +
                                                     " is no file the tool manages on this computer (Daskel's "
                                                     "configuration, its logger file, a data volume's file), so "
                                                     "nothing was written to it.");
        return false;
    }
    // A record without a hash or a kept copy from before is taken as a file the run created.
    // Nothing is deleted here, and false keeps the restore from counting as complete.
    if (!file.sha256Before || !file.keptBefore) {
        feedback.showSnackbar(Msg::NotRestorable,
                              *path + " did not exist before the run; it is left as it is (remove it by hand).");
        return false;
    }
    const std::optional<std::string> now = currentBytes(ctx.platform.files, *path);
    // A missing file gets an empty hash, which stands for no content at all; the tests below
    // therefore look at `now` as well and don't rely on the hash alone.
    const std::string nowSha = now ? sha256Hex(*now) : std::string();
    if (now && nowSha == *file.sha256Before) {
        feedback.showSnackbar(Msg::AlreadyRestored, *path + " holds its bytes from before the run already.");
        return true;
    }
    // Say the run turned content A into B. A now was handled above; B now means untouched since,
    // so it is overwritten without a question; any third content C, or no file, counts as changed
    // and needs a yes.
    const bool changedSince = !now || nowSha != file.sha256After;
    if (changedSince &&
        !feedback.confirmAction(Question::OverwriteChangedFiles, "Overwrite Changed File",
                                *path + (now ? " was changed again after the run" : " is gone") +
                                    ". Put back its bytes from before the run all the same, overwriting the changes "
                                    "made since?")) {
        feedback.showFailure(
            Msg::ChangedSince,
            *path + (now ? " was changed again after the run" : " is gone") +
                ", so it was not overwritten; to put back the bytes from before the run all the same, " +
                feedback.howToAnswerYes(Question::OverwriteChangedFiles) + ".");
        return false;
    }
    const auto before = copies.find(*file.keptBefore);
    // The bytes are hashed again and held against the record's own hash, so what gets written is
    // exactly what the record says the file held, not merely something kept under the right name.
    if (before == copies.end() || sha256Hex(before->second) != *file.sha256Before) {
        feedback.showFailure(Msg::NotRestorable,
                             "The copy of " + *path + " from before the run is no longer kept; it was not restored.");
        return false;
    }
    // The same call is made in a dry run. This function only changes its wording then, so holding
    // back the write is up to ctx.platform.files.
    ctx.platform.files.replaceFile(*path, before->second);
    feedback.showSnackbar(ctx.dryRun() ? Msg::FileWouldBeRestored : Msg::FileRestored,
                          *path + (ctx.dryRun() ? " would get back" : " has got back") +
                              " its bytes from before "
                              "the run" +
                              (changedSince ? ", overwriting the changes made since." : "."));
    return true;
}

// The recorder service of this computer and the nssm it runs under, as discovery finds them; nothing when no
// recorder is installed.
std::optional<memory::Edition> recorderService(CommandContext& ctx) {
    const std::optional<std::string> programFolder = findHvProgramFileDirectory(ctx.platform.files);
    if (!programFolder)
        return std::nullopt;
    // The program folder's name decides the edition, and with it both the service name and the
    // nssm folder, so the two belong together.
    return memory::editionOf(*programFolder);
}

// Puts back a service's start parameters, through the nssm that discovery finds.
bool restoreParameters(CommandContext& ctx, const Copies& copies, const ParametersRecord& change) {
    Feedback& feedback = ctx.feedback;
    const std::optional<memory::Edition> service = recorderService(ctx);
    // nssm is run only for the service discovery finds here. A record from the other edition, or
    // from a computer with another recorder service, is refused before any program starts.
    if (!service || service->serviceName != change.service) {
        feedback.showFailure(Msg::NotRestorable, "The start parameters of " + change.service +
                                                     " were not restored: it is not the recorder service installed "
                                                     "on this computer.");
        return false;
    }
    const std::string nssm = memory::nssmIn(service->nssmFolder);
    const auto before = copies.find(change.keptBefore);
    // Checked before nssm is asked for anything: without the old text there is nothing to set, so
    // the user isn't asked a question that could lead nowhere.
    if (before == copies.end()) {
        feedback.showFailure(Msg::NotRestorable, "The start parameters of " + change.service +
                                                     " from before the run are no longer kept; they were not "
                                                     "restored.");
        return false;
    }
    // Without the run's own parameters a change since cannot be told: only --force puts them back.
    const auto after = copies.find(change.keptAfter);
    // Nothing comes back when nssm fails or its output can't be decoded without loss. Going on
    // would mean overwriting an unknown state, so this throws and ends the whole restore, unlike
    // the refusals above, which let the next item proceed.
    const std::optional<std::string> now = memory::readParameters(ctx.platform.programs, nssm, change.service);
    if (!now)
        throw OperationError(Msg::NssmFailed, "The start parameters of " + change.service + " could not be read.");
    // The whole text is compared, not just the memory limit: any other option that differs counts
    // as a change too.
    if (*now == before->second) {
        feedback.showSnackbar(Msg::AlreadyRestored,
                              "The start parameters of " + change.service + " are as before the run already.");
        return true;
    }
    // With "-Xmx1024m" before the run and "-Xmx4096m" after it, finding "-Xmx4096m" now goes
    // straight to the set below, while "-Xmx2048m" asks first.
    if ((after == copies.end() || *now != after->second) &&
        !feedback.confirmAction(Question::OverwriteChangedFiles, "Overwrite Changed Start Parameters",
                                "The start parameters of " + change.service +
                                    " were changed again after the run. Put them back as before the run all the "
                                    "same?")) {
        feedback.showFailure(Msg::ChangedSince, "The start parameters of " + change.service +
                                                    " were changed again after the run, so they were not "
                                                    "overwritten; to put them back all the same, " +
                                                    feedback.howToAnswerYes(Question::OverwriteChangedFiles) + ".");
        return false;
    }
    const ChildResult set =
        ctx.platform.programs.run(nssm, memory::setParametersArguments(change.service, before->second), false);
    if (set.exitStatus != 0)
        throw OperationError(Msg::NssmFailed, "nssm could not set the start parameters of " + change.service + ".");
    // Noted before the restart is attempted, because the parameters are already set by then: a
    // failing restart throws but doesn't undo them.
    ctx.outcome->startParametersRestored.push_back(change.service);
    std::string said = "The start parameters of " + change.service +
                       (ctx.dryRun() ? " would be put back as before the run" : " are back as before the run");
    // Declining still counts as restored. The parameters are in place and the message says that
    // they wait for the next start.
    if (feedback.confirmAction(Question::RestartService, "Restart Service",
                               "Restart " + change.service +
                                   " now, so that the start parameters take effect? A restart interrupts recording.")) {
        const ChildResult restarted = ctx.platform.programs.run(nssm, memory::restartArguments(change.service), false);
        if (restarted.exitStatus != 0)
            throw OperationError(Msg::NssmFailed, "nssm could not restart " + change.service + ".");
        said += ctx.dryRun() ? ", and the service restarted." : "; the service was restarted.";
    } else {
        said += "; they take effect when the service next starts (a restart interrupts recording: to restart it now, " +
                feedback.howToAnswerYes(Question::RestartService) + ", or restart it when it suits).";
    }
    // Shown once, after the restart question is settled. When the restart fails this message is
    // skipped, and restoreRun reports the exception instead.
    feedback.showSnackbar(Msg::ParametersRestored, said);
    return true;
}

} // namespace

void restoreRun(CommandContext& ctx) {
    Feedback& feedback = ctx.feedback;
    const std::string id = feedback.givenAnswer(Question::RunToRestore).value_or(std::string());
    // Must come before the journal is read, since the reading below dereferences this pointer for
    // each copy.
    if (!ctx.platform.records) {
        feedback.showFailure(Msg::RunNotFound, "This computer keeps no journal of changes.");
        return;
    }
    // Both are filled inside the callback and outlive it, so the restore itself runs after
    // readJournal has returned and needs nothing more from the journal's folder.
    std::optional<RunRecord> run;
    Copies copies;
    try {
        // The run and the copies it needs are read under the journal's lock: no other run's clean-up removes a copy
        // in between. A copy counts only when its bytes hash to its name.
        const Records records = readJournal(ctx.platform, [&](const Records& read, const std::string& folder) {
            run = findRun(readRuns(read), id);
            if (!run)
                return;
            // A set, because copies are named by their content: two files with equal bytes share
            // one name, which is then read once.
            std::set<std::string> names;
            for (const FileRecord& file : run->files)
                if (file.keptBefore)
                    names.insert(*file.keptBefore);
            // Parameters need the text from after the run as well, since a later change is found
            // by comparing texts; for files the hash in the record is enough.
            for (const ParametersRecord& change : run->parameters)
                names.insert({change.keptBefore, change.keptAfter});
            // A copy that can't be had is simply left out of the map. The item that needs it
            // reports this later, and the others are still restored.
            for (const std::string& name : names)
                if (std::optional<std::string> bytes = keptBytes(*ctx.platform.records, folder, name))
                    copies.emplace(name, std::move(*bytes));
        });
        for (const std::string& notice : records.takenBack)
            feedback.showSnackbar(Msg::RecordsFolderTakenBack, notice);
        for (const std::string& damage : records.damaged)
            feedback.showSnackbar(Msg::JournalDamaged,
                                  "A damaged record of the journal was passed over (" + damage + ").");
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
        ManagedFiles managed(ctx);
        // The call stands before `&& complete` on purpose. The other way round, the first false
        // would short-circuit the rest: with the first of three files refused, the other two would
        // never be tried.
        for (const FileRecord& file : run->files)
            complete = restoreFile(ctx, managed, copies, file) && complete;
        // Files come first, so a restart agreed to here happens with the files already dealt with.
        for (const ParametersRecord& change : run->parameters)
            complete = restoreParameters(ctx, copies, change) && complete;
    } catch (const std::exception& error) {
        // Items restored before the exception stay restored; the rest is not tried, and completed
        // is not set.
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
    // False as soon as one file or parameter change was refused. Requests to the recorder don't
    // count, so a run that holds nothing else still ends as completed.
    ctx.outcome->completed = complete;
}

} // namespace hvdlk::journal
