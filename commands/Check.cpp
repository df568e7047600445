/*
 * Compares a machine with what the tool would set up and reports each finding as a CheckItem with
 * a state, a code and a text. checkSite runs the checks one after another on a shared list: the
 * daemon's configuration with the bridge user's sign-in, the logger entries, the recorder, its
 * service with the memory limit, and the volumes. Files and service states are read directly; the
 * memory limit and the volumes' sizes come from running the real commands on a DryRunPlatform and
 * reading what they recorded. Ok means as expected, Differs a finding that does not match, Failed
 * a check that could not reach its answer.
 */
#include "commands/Check.h"

#include "bridge/ConfigDocument.h"
#include "common/Address.h"
#include "common/OperationError.h"
#include "common/Text.h"
#include "discovery/Discovery.h"
#include "discovery/FixedPaths.h"
#include "memory/MemoryCommands.h"
#include "memory/reduceMemUsageUtil.h"
#include "platform/DryRunPlatform.h"
#include "server/ConnectionUtil.h"
#include "server/HttpsSession.h"
#include "storage/adjustStorageTargetSize.h"

#include <exception>

namespace hvdlk::commands {

namespace {

// A command run for what it would do, with nobody to ask: confirmations are answered yes (nothing is changed
// anyway), prompts and folder choosers cancelled, and its last failure kept to tell.
class Unattended : public Feedback {
public:
    // Text of the latest error dialog, empty when none was raised; checkService puts it in the
    // memory-limit item when the preview gives no limit.
    const std::string& lastError() const { return lastError_; }
    Msg lastErrorCode() const { return lastErrorCode_; }

protected:
    void presentSnackbar(const Raised&, const std::string&) override {}
    // An error is stored instead of shown. A later one overwrites the earlier, so text and code
    // belong to the same, last failure.
    bool runErrorDialog(const Raised& raised, const std::string&, const std::string& text, bool) override {
        lastError_ = text;
        lastErrorCode_ = raised.id;
        return false;
    }
    void runSuccessDialog(const Raised&, const std::string&, const std::string&) override {}
    bool runConfirmation(Question, const std::string&, const std::string&) override { return true; }
    std::optional<std::string> runInputDialog(Question, const std::string&, const std::string&, bool) override {
        return std::nullopt;
    }
    std::optional<std::string> runFolderChooser(Question, const std::string&) override { return std::nullopt; }
    void setWaitCursor(bool) override {}
    // Blocks the calling thread until the job is finished, so the command being previewed goes on
    // with the job's work done, as it would after a wait window.
    bool runWait(const std::string&, PendingJob& job) override {
        job.waitUntilFinished();
        return true;
    }

private:
    std::string lastError_;
    // Starts as Failed, so that an item built from it carries a failure code even when no error
    // dialog was raised.
    Msg lastErrorCode_ = Msg::Failed;
};

// Puts ", " between the parts: "a" and "b" give "a, b", one part stands alone, and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : ", ") + part;
    return out;
}

// Counts the bridge's logger entries in the daemon's logger file. The count is information, not a
// verdict: a file that can be read gives Ok even with 0 entries, and the list of names after the
// colon is then left out.
void checkLoggers(Feedback& feedback, FileSystem& files, std::vector<CheckItem>& items) {
    // Declared outside the try, so that the failure item names the file that was really tried. The
    // answer given for the logger folder is used only when the default path does not exist;
    // without an answer the default path stays and is the one read.
    std::string logger = DAEMON_LOGGER_PATH;
    const char* id = "logger-entries";
    try {
        if (!files.exists(logger))
            if (const std::optional<std::string> folder = feedback.givenAnswer(Question::LoggerFolder))
                logger = text::joinPath(*folder, DAEMON_LOGGER_NAME);
        const std::vector<std::string> present = bridgeLoggersIn(readConfigDocument(files, logger));
        const std::size_t all = allBridgeLoggers().size();
        items.push_back(CheckItem{id, text::withBackslashes(logger), CheckState::Ok, std::nullopt,
                                  std::to_string(present.size()) + " of the bridge's " + std::to_string(all) +
                                      " logger entries in " + text::withBackslashes(logger) +
                                      (present.empty() ? std::string() : ": " + joined(present))});
    } catch (const std::exception& error) {
        items.push_back(CheckItem{id, text::withBackslashes(logger), CheckState::Failed, codeOf(error, Msg::Failed),
                                  text::withBackslashes(error.what())});
    }
}

// Whether Daskel's bridge user signs in to the recorder with the password Daskel holds, under the same certificate
// checks as every request: what Configuration proves before it calls a machine configured.
CheckItem bridgeSignIn(const SiteInfo& site, const CancelToken& cancel, const BridgeSettings& bridge,
                       const std::string& target, const std::string& detail) {
    const char* id = "bridge-settings";
    // Checked before the session is made, so that the bridge user's password is not sent to an
    // address or port that was refused.
    if (const auto refusal = siteRefusal(site.ip, site.port, true))
        return CheckItem{id, target, CheckState::Failed, refusal->code,
                         detail + "; the recorder's address or port is not valid"};
    try {
        HttpsSession session(cancel);
        ConnectionUtil::testConnection(session, site.ip, site.port,
                                       ConnectionUtil::ResourceHeaders(bridge.userName, bridge.password));
        return CheckItem{id, target, CheckState::Ok, std::nullopt, detail + "; the bridge user signs in"};
    } catch (const std::exception& error) {
        // The cast gives null for an exception that is no StatusError, such as another kind of
        // connection failure; those skip the test below and end as Failed. A refused sign-in is
        // Differs instead, because the recorder did answer and it is the stored user or password
        // that does not match.
        const auto* status = dynamic_cast<const ConnectionUtil::StatusError*>(&error);
        if (status && status->refusedSignIn())
            return CheckItem{id, target, CheckState::Differs, Msg::BridgeUserRefused,
                             detail + "; the recorder refuses the bridge user with that password (" + error.what() +
                                 ")"};
        return CheckItem{id, target, CheckState::Failed, codeOf(error, Msg::Failed), detail + "; " + error.what()};
    }
}

// Adds one or two items. Without a configuration file there is only the failed
// daemon-configuration item, as there is nothing to read bridge settings from; once the file is
// found, its item is Ok and exactly one bridge-settings item follows, whatever the outcome.
void checkConfiguration(Feedback& feedback, FileSystem& files, const SiteInfo& site, const CancelToken& cancel,
                        std::vector<CheckItem>& items) {
    std::optional<std::string> config;
    // Named as the target while no file is known; after a successful search the items name the
    // path found.
    const std::string searched = VMS_DAEMON_CONFIG_PATH;
    try {
        config = findDaemonConfiguration(feedback, files);
    } catch (const std::exception& error) {
        // A drive or folder that cannot be listed: told as this item's failure, and the other items still come.
        items.push_back(CheckItem{"daemon-configuration", searched, CheckState::Failed, codeOf(error, Msg::Failed),
                                  text::withBackslashes(error.what())});
        return;
    }
    if (!config) {
        items.push_back(CheckItem{"daemon-configuration", searched, CheckState::Failed, Msg::FileNotFound,
                                  std::string(VMS_DAEMON_CONFIG_NAME) + " not found"});
        return;
    }
    const std::string path = text::withBackslashes(*config);
    items.push_back(CheckItem{"daemon-configuration", path, CheckState::Ok, std::nullopt, path});
    try {
        // A file that was read but holds no bridge settings is Differs with NotConfigured, while
        // one that cannot be read or parsed throws and becomes Failed below.
        const std::optional<BridgeSettings> bridge = bridgeSettingsIn(readConfigDocument(files, *config));
        if (!bridge) {
            items.push_back(
                CheckItem{"bridge-settings", path, CheckState::Differs, Msg::NotConfigured, "none in " + path});
            return;
        }
        // This text goes into the report, so the password appears only as "empty" or as the mask,
        // never as its value.
        const std::string detail = "host " + bridge->host + ", port " + bridge->port + ", user " + bridge->userName +
                                   ", password " + (bridge->password.empty() ? "empty" : MASK);
        // Tested before any sign-in: settings that do not match the site's address and port are
        // told as OtherRecorder, and the stored password is not sent anywhere.
        if (!bridge->connect(site.ip, site.port))
            items.push_back(CheckItem{"bridge-settings", path, CheckState::Differs, Msg::OtherRecorder, detail});
        else
            items.push_back(bridgeSignIn(site, cancel, *bridge, path, detail));
    } catch (const std::exception& error) {
        items.push_back(CheckItem{"bridge-settings", path, CheckState::Failed, codeOf(error, Msg::Failed),
                                  text::withBackslashes(error.what())});
    }
}

// Signs in with the administrator's own credentials, apart from the bridge user's test. A refused
// sign-in is Failed here, not Differs, since these credentials were typed for this run and are not
// a setting of the machine.
void checkRecorder(const SiteInfo& site, const CancelToken& cancel, std::vector<CheckItem>& items) {
    const std::string target = site.ip + " port " + site.port;
    const std::string item = "recorder " + target;
    // The administrator's credentials go to no other host than the one typed: an address or port that would make
    // the URL name another ("user@host", "443@host") is refused before anything is sent.
    if (const auto refusal = siteRefusal(site.ip, site.port, true)) {
        items.push_back(CheckItem{"recorder", target, CheckState::Failed, refusal->code, refusal->text});
        return;
    }
    try {
        HttpsSession session(cancel);
        ConnectionUtil::testConnection(session, site.ip, site.port,
                                       ConnectionUtil::ResourceHeaders(site.username, site.password));
        items.push_back(CheckItem{"recorder", target, CheckState::Ok, std::nullopt,
                                  "reached, certificate trusted, credentials accepted"});
    } catch (const std::exception& error) {
        items.push_back(CheckItem{"recorder", target, CheckState::Failed, codeOf(error, Msg::Failed),
                                  Feedback::withPermissionHint(error.what())});
    }
}

// Finds the installed edition from its program folder, reports whether that edition's service
// runs, then previews the memory limit. The preview is made whether or not the service is running;
// without a program folder both are skipped, because the service's name comes from the edition.
void checkService(Platform& platform, std::vector<CheckItem>& items) {
    // Empty until the edition is known, so a failure before that has no target, and a later one
    // names the service.
    std::string service;
    try {
        const std::optional<std::string> programFolder = findHvProgramFileDirectory(platform.files);
        if (!programFolder) {
            items.push_back(CheckItem{"recorder-service",
                                      {},
                                      CheckState::Failed,
                                      Msg::RecorderNotInstalled,
                                      "Kelvra Hv program file not found"});
            return;
        }
        const memory::Edition edition = memory::editionOf(*programFolder);
        service = edition.serviceName;
        const ServiceState state = platform.services.state(edition.serviceName);
        // Every state other than Running counts as not running and gives Differs, not Failed: the
        // state itself was read.
        const bool running = state == ServiceState::Running;
        items.push_back(CheckItem{"recorder-service", service, running ? CheckState::Ok : CheckState::Differs,
                                  running ? std::nullopt : std::optional<Msg>(Msg::ServiceNotRunning),
                                  edition.serviceName + (running ? " running" : " not running")});

        // Reduce Memory Usage itself, on a machine that only records, says what it would set.
        DryRunPlatform preview(platform, memory::readsOnly);
        Unattended quiet;
        // The preview has its own feedback, platform and an empty SiteInfo, so it is handed
        // neither the site's address nor its credentials. Its result is read from this context's
        // outcome, not from the one being reported.
        CommandContext dry(quiet, preview.platform(), SiteInfo{});
        dry.changeRecorder = false;
        memory::updateMemoryUsage(dry, true);
        const std::optional<MemoryLimit>& limit = dry.outcome->memoryLimit;
        // With no limit in the outcome, the reason is whatever error dialog the command raised
        // last, as kept by Unattended.
        if (!limit) {
            items.push_back(
                CheckItem{"memory-limit", service, CheckState::Failed, quiet.lastErrorCode(), quiet.lastError()});
            return;
        }
        // No new value to set, yet a restart is called for. The item therefore has three results:
        // set gives MemoryLimitDiffers, with or without a restart; restarted alone gives
        // MemoryLimitNotInEffect; neither gives Ok. With a previous limit of 4096 and a computed
        // one of 8192 the text reads "4096 MiB, the tool sets 8192 MiB"; with no previous limit it
        // starts with "none".
        const bool notInEffect = !limit->set && limit->restarted;
        items.push_back(
            CheckItem{"memory-limit", service, limit->set || limit->restarted ? CheckState::Differs : CheckState::Ok,
                      limit->set    ? std::optional<Msg>(Msg::MemoryLimitDiffers)
                      : notInEffect ? std::optional<Msg>(Msg::MemoryLimitNotInEffect)
                                    : std::nullopt,
                      (limit->previousMib ? std::to_string(*limit->previousMib) + " MiB" : std::string("none")) +
                          ", the tool sets " + std::to_string(limit->limitMib) + " MiB" +
                          (notInEffect ? "; the service has not started with it since it was set" : "")});
    } catch (const std::exception& error) {
        items.push_back(
            CheckItem{"recorder-service", service, CheckState::Failed, codeOf(error, Msg::Failed), error.what()});
    }
}

// Adds one item for each data folder that the locator file lists. The inner try keeps a failure to
// its own volume, so the loop goes on with the next; the outer one takes failures to find or read
// the list itself, which have no volume to name.
void checkVolumes(Platform& platform, std::vector<CheckItem>& items) {
    try {
        const std::optional<std::string> folder = findMvConfigFileDirectory(platform.files);
        if (!folder) {
            items.push_back(CheckItem{"volume",
                                      {},
                                      CheckState::Failed,
                                      Msg::FileNotFound,
                                      std::string(DATA_STORE_LOCATOR_NAME) + " not found"});
            return;
        }
        for (const std::string& dataFolder :
             storage::parseDataStoreForPaths(platform, text::joinPath(*folder, DATA_STORE_LOCATOR_NAME))) {
            const std::string item = "volume " + dataFolder;
            try {
                const std::optional<std::string> file = storage::findMvconfig(platform.files, dataFolder);
                if (!file) {
                    items.push_back(CheckItem{"volume", dataFolder, CheckState::Failed, Msg::FileNotFound,
                                              "mvconfig file not found in " + dataFolder});
                    continue;
                }
                // The edit itself, on a machine that only records, tells what it would change.
                DryRunPlatform preview(platform, storage::readsOnly);
                // Runs on a preview made anew for this folder, so the changes read below are this
                // volume's alone and not those of an earlier turn of the loop.
                const std::vector<std::string> sizes = storage::parseAndUpdateMvConfig(preview.platform(), *file);
                const auto& changes = preview.files().changes();
                // A recorded write is not yet a difference: the edit may write back the same text,
                // so before and after are compared. The empty test has to come first, as front()
                // needs an element.
                const bool same = changes.empty() || changes.front().before == changes.front().after;
                items.push_back(
                    CheckItem{"volume", dataFolder, same ? CheckState::Ok : CheckState::Differs,
                              same ? std::nullopt : std::optional<Msg>(Msg::TargetSizeDiffers),
                              text::withBackslashes(*file) + ": the disk holds " + joined(sizes) + " bytes"});
            } catch (const std::exception& error) {
                items.push_back(
                    CheckItem{"volume", dataFolder, CheckState::Failed, codeOf(error, Msg::Failed), error.what()});
            }
        }
    } catch (const std::exception& error) {
        items.push_back(CheckItem{"volume", {}, CheckState::Failed, codeOf(error, Msg::Failed), error.what()});
    }
}

} // namespace

// The items stand in the report in the order of these calls. The checks turn exceptions from their
// file, network and service work into items, so one failed check does not keep the next from
// running.
void checkSite(CommandContext& ctx) {
    std::vector<CheckItem>& items = ctx.outcome->checks;
    checkConfiguration(ctx.feedback, ctx.platform.files, ctx.site, ctx.session->cancel, items);
    checkLoggers(ctx.feedback, ctx.platform.files, items);
    checkRecorder(ctx.site, ctx.session->cancel, items);
    checkService(ctx.platform, items);
    checkVolumes(ctx.platform, items);
    // Says that the checks ran to their end, not that they passed: it is set even when items are
    // Failed or Differs, so the verdict has to be taken from the items' states.
    ctx.outcome->completed = true;
}

} // namespace hvdlk::commands
