#include "storage/StorageCommands.h"

#include "common/Address.h"
#include "common/OperationError.h"
#include "common/Text.h"
#include "discovery/Discovery.h"
#include "discovery/FixedPaths.h"
#include "server/ConnectionUtil.h"
#include "storage/GarbageCollectWorker.h"
#include "storage/adjustStorageTargetSize.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk::storage {

namespace {

// The address and port fields go into the URL that carries the administrator's credentials as typed, so
// they must be a host and a port and nothing more: "1@127.0.0.1:8443" as a port would send them elsewhere.
// Refused with the Configuration command's wording; false when refused.
bool siteUsable(Feedback& feedback, const SiteInfo& site) {
    if (const auto refusal = siteRefusal(site.ip, site.port, true)) {
        feedback.showFailure(refusal->code, refusal->text);
        return false;
    }
    return true;
}

using Removal = ServerResponse (*)(HttpsSession&, const std::string&, const std::string&, const Headers&);

// One of the recorder's removals, which may take long, while the user waits and may stop waiting: recorded in the
// run's journal around it (a dry run only tests the connection). False, with `stopped` told, when the user stopped
// waiting; then nothing local is done. The job keeps copies of what it sends: after a stopped wait it ends on its
// own, after the command. Fails as the request does.
bool removeWaited(CommandContext& ctx, const RecorderRequest& request, Removal remove, const char* doing,
                  const char* stopped) {
    const Headers headers = ConnectionUtil::AuthHeaders(ctx.site.username, ctx.site.password);
    bool waited = false;
    const auto send = [&] {
        const auto status = std::make_shared<int>(0);
        waited = ctx.feedback.waitForRecorder(doing, [site = ctx.site, headers, changeRecorder = ctx.changeRecorder,
                                                      status, remove](const CancelToken& cancel) {
            // Making the `HttpsSession` can fail too (libcurl missing, say), and is then told like the request's
            // failure.
            HttpsSession session(cancel);
            if (changeRecorder)
                *status = remove(session, site.ip, site.port, headers).statusCode;
            else
                ConnectionUtil::testConnection(session, site.ip, site.port, headers);
        });
        if (!waited)
            throw OperationError(Msg::StoppedWaiting, stopped);
        return *status;
    };
    try {
        if (ctx.changeRecorder) {
            ctx.sendRecorded(request, send);
        } else {
            send();
            ctx.wouldSend(request);
        }
    } catch (const OperationError& failure) {
        if (waited || failure.code() != Msg::StoppedWaiting)
            throw;
        ctx.feedback.showSnackbar(Msg::StoppedWaiting, stopped);
        return false;
    }
    return true;
}

} // namespace

void updateStorageSpaceAndStorageTargetSize(CommandContext& ctx) {
    Feedback& feedback = ctx.feedback;
    if (!siteUsable(feedback, ctx.site))
        return;
    if (!feedback.confirmAction(Question::ChangeTargetSizes, CONFIRM_OPERATION_TITLE, TARGET_SIZE_CONFIRMATION)) {
        feedback.showSnackbar(Msg::Cancelled, OPERATION_CANCELLED);
        return;
    }

    try {
        const RecorderRequest removal{"DELETE", "the recording based rule responses of every rule"};
        if (!removeWaited(ctx, removal, ConnectionUtil::removeRecordingRuleResponses, REMOVING_RULE_RECORDINGS,
                          STOPPED_WAITING_RULE_RECORDINGS))
            return;
        // Asked for (or, in a dry run, what would be) on every run: the recorder tells nothing of what it removed.
    } catch (const std::exception& e) {
        feedback.showFailure(codeOf(e, Msg::Failed),
                             std::string("An error occurred while removing rule based recordings: ") + e.what());
        return;
    }

    try {
        // The program folder is only a precondition: the edition must be installed here.
        if (!feedback.foundOrChosen(Question::RecorderProgramFolder, findHvProgramFileDirectory(ctx.platform.files),
                                    "Please select the Kelvra/ProServer or Kelvra/Storage directory.")) {
            feedback.showSnackbar(Msg::Cancelled, "Operation aborted.");
            return;
        }
        const std::optional<std::string> dataStoreFolder = feedback.foundOrChosen(
            Question::DataStoreFolder, findMvConfigFileDirectory(ctx.platform.files), DATA_STORE_LOCATOR_NAME);
        if (!dataStoreFolder) {
            feedback.showSnackbar(Msg::Cancelled, "Operation aborted.");
            return;
        }
        std::vector<VolumeTarget>& volumes = ctx.outcome->volumes.emplace();
        adjustStorageTargetSizeTask(ctx.platform, *dataStoreFolder,
                                    [&](const std::string& file, const std::vector<std::string>& sizes) {
                                        for (const std::string& size : sizes)
                                            volumes.push_back(VolumeTarget{text::withBackslashes(file), size});
                                    });
    } catch (const std::exception& e) {
        feedback.showFailure(codeOf(e, Msg::Failed), std::string("An error occurred: ") + e.what());
        return;
    }
    if (ctx.dryRun())
        feedback.showSnackbar(Msg::TargetSizesWouldBeUpdated,
                              "Storage target sizes would be updated, and Halvorn asked to remove rule based "
                              "recording; nothing was changed.");
    else
        feedback.showSnackbar(Msg::TargetSizesUpdated,
                              "Storage target size updated. Rule based recording was removed from Halvorn.");
    ctx.outcome->completed = true;
}

void garbageCollect(CommandContext& ctx, GarbageCollectJobs& jobs) {
    if (!siteUsable(ctx.feedback, ctx.site))
        return;
    if (!ctx.feedback.confirmAction(Question::CollectGarbage, CONFIRM_GARBAGE_COLLECTION_TITLE,
                                    GARBAGE_COLLECTION_CONFIRMATION)) {
        ctx.feedback.showSnackbar(Msg::Cancelled, OPERATION_CANCELLED);
        return;
    }
    try {
        const RecorderRequest collection{"POST", "a forced garbage collection"};
        // Its answer comes later, on this thread.
        const Headers headers = ConnectionUtil::TextHeaders(ctx.site.username, ctx.site.password);
        jobs.start(ctx.feedback, ctx.outcome, ctx.site.ip, ctx.site.port, headers, ctx.sendingInBackground(collection));
    } catch (const std::exception& e) {
        // Only a failure to build the request's parts lands here; the request itself reports on its own.
        ctx.feedback.showError(Msg::GarbageCollectionFailed, std::string("Garbage collection failed: ") + e.what());
    }
}

void prepareStorageVolume(CommandContext& ctx) {
    garbageCollect(ctx, *ctx.session->collections);
}

void removeRecorderAssignments(CommandContext& ctx) {
    Feedback& feedback = ctx.feedback;
    try {
        if (!checkIfPro(ctx.platform.files)) {
            feedback.showSnackbar(Msg::NotProServer, "Operation can only be performed on a Hv ProServer");
            return;
        }
        if (!siteUsable(feedback, ctx.site))
            return;
        if (!feedback.confirmAction(Question::RemoveAssignments, CONFIRM_OPERATION_TITLE,
                                    REMOVE_ASSIGNMENTS_CONFIRMATION)) {
            feedback.showSnackbar(Msg::Cancelled, OPERATION_CANCELLED);
            return;
        }
        const RecorderRequest removal{"DELETE", "the local recorder's device assignments"};
        if (!removeWaited(ctx, removal, ConnectionUtil::removeRecorderAssignments, REMOVING_ASSIGNMENTS,
                          STOPPED_WAITING_ASSIGNMENTS))
            return;
        feedback.showSnackbar(Msg::AssignmentsRemoved, "Assigned devices removed from recorder");
        ctx.outcome->completed = true;
    } catch (const std::exception& e) {
        // The two wordings differ on purpose.
        feedback.showFailure(codeOf(e, Msg::AssignmentsNotRemoved),
                             std::string("An error occurred while trying to remove recorder assignments: ") + e.what(),
                             std::string("An error occurred while removing recorder assignments: ") + e.what());
    }
}

} // namespace hvdlk::storage
