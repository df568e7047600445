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
        const Headers headers = ConnectionUtil::AuthHeaders(ctx.site.username, ctx.site.password);
        const RecorderRequest removal{"DELETE", "the recording based rule responses of every rule"};
        bool waited = false;
        const auto remove = [&] {
            // The recorder may take long over the removal; the user may stop waiting, and then nothing local is done.
            // The job keeps copies of what it sends: after a stopped wait it ends on its own, after this command.
            const auto status = std::make_shared<int>(0);
            waited = feedback.waitForRecorder(REMOVING_RULE_RECORDINGS, [site = ctx.site, headers,
                                                                         changeRecorder = ctx.changeRecorder,
                                                                         status](const CancelToken& cancel) {
                // Making the session can fail too (libcurl missing, say), and is then told like the request's
                // failure.
                HttpsSession session(cancel);
                if (changeRecorder)
                    *status =
                        ConnectionUtil::removeRecordingRuleResponses(session, site.ip, site.port, headers).statusCode;
                else
                    ConnectionUtil::testConnection(session, site.ip, site.port, headers);
            });
            if (!waited)
                throw OperationError(Msg::StoppedWaiting, STOPPED_WAITING_RULE_RECORDINGS);
            return *status;
        };
        try {
            if (ctx.changeRecorder)
                ctx.sendRecorded(removal, remove);
            else
                remove();
        } catch (const OperationError& stopped) {
            if (waited || stopped.code() != Msg::StoppedWaiting)
                throw;
            feedback.showSnackbar(Msg::StoppedWaiting, STOPPED_WAITING_RULE_RECORDINGS);
            return;
        }
        // Asked for (or, in a dry run, what would be) on every run: the recorder tells nothing of what it removed.
        ctx.outcome->recorderRequests.push_back(removal);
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
        // Its answer comes later, on this thread: the journal, when there is one, outlives the collection.
        std::function<void(int, Msg)> answered;
        if (ChangeJournal* journal = ctx.journal) {
            journal->requestSending(collection);
            answered = [journal, collection](int status, Msg failure) {
                journal->requestAnswered(collection, status,
                                         status >= 200 && status < 300 ? std::string() : messageCode(failure).code);
            };
        }
        jobs.start(ctx.feedback, ctx.outcome, ctx.site.ip, ctx.site.port,
                   ConnectionUtil::TextHeaders(ctx.site.username, ctx.site.password), std::move(answered));
        ctx.outcome->recorderRequests.push_back(collection);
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
        const Headers headers = ConnectionUtil::AuthHeaders(ctx.site.username, ctx.site.password);
        const RecorderRequest removal{"DELETE", "the local recorder's device assignments"};
        bool waited = false;
        try {
            ctx.sendRecorded(removal, [&] {
                const auto status = std::make_shared<int>(0);
                waited = feedback.waitForRecorder(
                    REMOVING_ASSIGNMENTS, [site = ctx.site, headers, status](const CancelToken& cancel) {
                        HttpsSession session(cancel);
                        *status =
                            ConnectionUtil::removeRecorderAssignments(session, site.ip, site.port, headers).statusCode;
                    });
                if (!waited)
                    throw OperationError(Msg::StoppedWaiting, STOPPED_WAITING_ASSIGNMENTS);
                return *status;
            });
        } catch (const OperationError& stopped) {
            if (waited || stopped.code() != Msg::StoppedWaiting)
                throw;
            feedback.showSnackbar(Msg::StoppedWaiting, STOPPED_WAITING_ASSIGNMENTS);
            return;
        }
        ctx.outcome->recorderRequests.push_back(removal);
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
