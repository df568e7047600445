#include "commands/Check.h"

#include "bridge/ConfigDocument.h"
#include "common/Address.h"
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
    const std::string& lastError() const { return lastError_; }

protected:
    void presentSnackbar(const Raised&, const std::string&) override {}
    bool runErrorDialog(const Raised&, const std::string&, const std::string& text, bool) override {
        lastError_ = text;
        return false;
    }
    void runSuccessDialog(const Raised&, const std::string&, const std::string&) override {}
    bool runConfirmation(Question, const std::string&, const std::string&) override { return true; }
    std::optional<std::string> runInputDialog(Question, const std::string&, const std::string&, bool) override {
        return std::nullopt;
    }
    std::optional<std::string> runFolderChooser(Question, const std::string&) override { return std::nullopt; }
    void setWaitCursor(bool) override {}
    bool runWait(const std::string&, PendingJob& job) override {
        job.waitUntilFinished();
        return true;
    }

private:
    std::string lastError_;
};

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : ", ") + part;
    return out;
}

void checkLoggers(Feedback& feedback, FileSystem& files, std::vector<CheckItem>& items) {
    std::string logger = DAEMON_LOGGER_PATH;
    try {
        if (!files.exists(logger))
            if (const std::optional<std::string> folder = feedback.givenAnswer(Question::LoggerFolder))
                logger = text::joinPath(*folder, DAEMON_LOGGER_NAME);
        const std::vector<std::string> present = bridgeLoggersIn(readConfigDocument(files, logger));
        const std::size_t all = allBridgeLoggers().size();
        items.push_back({"logger entries", "ok",
                         std::to_string(present.size()) + " of the bridge's " + std::to_string(all) +
                             " logger entries in " + text::withBackslashes(logger) +
                             (present.empty() ? std::string() : ": " + joined(present))});
    } catch (const std::exception& error) {
        items.push_back({"logger entries", "failed", text::withBackslashes(error.what())});
    }
}

// Whether Daskel's bridge user signs in to the recorder with the password Daskel holds, under the same certificate
// checks as every request: what Configuration proves before it calls a machine configured.
CheckItem bridgeSignIn(const SiteInfo& site, const BridgeSettings& bridge, const std::string& detail) {
    if (siteRefusal(site.ip, site.port, true))
        return {"bridge settings", "failed", detail + "; the recorder's address or port is not valid"};
    try {
        HttpsSession session;
        ConnectionUtil::testConnection(session, site.ip, site.port,
                                       ConnectionUtil::ResourceHeaders(bridge.userName, bridge.password));
        return {"bridge settings", "ok", detail + "; the bridge user signs in"};
    } catch (const ConnectionUtil::StatusError& error) {
        if (error.refusedSignIn())
            return {"bridge settings", "differs",
                    detail + "; the recorder refuses the bridge user with that password (" + error.what() + ")"};
        return {"bridge settings", "failed", detail + "; " + error.what()};
    } catch (const std::exception& error) {
        return {"bridge settings", "failed", detail + "; " + error.what()};
    }
}

void checkConfiguration(Feedback& feedback, FileSystem& files, const SiteInfo& site, std::vector<CheckItem>& items) {
    std::optional<std::string> config;
    try {
        config = findDaemonConfiguration(feedback, files);
    } catch (const std::exception& error) {
        // A drive or folder that cannot be listed: told as this item's failure, and the other items still come.
        items.push_back({"daemon configuration", "failed", text::withBackslashes(error.what())});
        return;
    }
    if (!config) {
        items.push_back({"daemon configuration", "failed", std::string(VMS_DAEMON_CONFIG_NAME) + " not found"});
    } else {
        const std::string path = text::withBackslashes(*config);
        items.push_back({"daemon configuration", "ok", path});
        try {
            const std::optional<BridgeSettings> bridge = bridgeSettingsIn(readConfigDocument(files, *config));
            if (!bridge) {
                items.push_back({"bridge settings", "differs", "none in " + path});
            } else {
                const std::string detail = "host " + bridge->host + ", port " + bridge->port + ", user " +
                                           bridge->userName + ", password " +
                                           (bridge->password.empty() ? "empty" : MASK);
                if (!bridge->connect(site.ip, site.port))
                    items.push_back({"bridge settings", "differs", detail});
                else
                    items.push_back(bridgeSignIn(site, *bridge, detail));
            }
        } catch (const std::exception& error) {
            items.push_back({"bridge settings", "failed", text::withBackslashes(error.what())});
        }
    }
}

void checkRecorder(const SiteInfo& site, std::vector<CheckItem>& items) {
    const std::string item = "recorder " + site.ip + " port " + site.port;
    // The administrator's credentials go to no other host than the one typed: an address or port that would make
    // the URL name another ("user@host", "443@host") is refused before anything is sent.
    if (const auto refusal = siteRefusal(site.ip, site.port, true)) {
        items.push_back({item, "failed", refusal->text});
        return;
    }
    try {
        HttpsSession session;
        ConnectionUtil::testConnection(session, site.ip, site.port,
                                       ConnectionUtil::ResourceHeaders(site.username, site.password));
        items.push_back({item, "ok", "reached, certificate trusted, credentials accepted"});
    } catch (const std::exception& error) {
        items.push_back({item, "failed", Feedback::withPermissionHint(error.what())});
    }
}

void checkService(Platform& platform, std::vector<CheckItem>& items) {
    try {
        const std::optional<std::string> programFolder = findHvProgramFileDirectory(platform.files);
        if (!programFolder) {
            items.push_back({"recorder service", "failed", "Kelvra Hv program file not found"});
            return;
        }
        const memory::Edition edition = memory::editionOf(*programFolder);
        const ServiceState state = platform.services.state(edition.serviceName);
        items.push_back({"recorder service", state == ServiceState::Running ? "ok" : "differs",
                         edition.serviceName + (state == ServiceState::Running ? " running" : " not running")});

        // Reduce Memory Usage itself, on a machine that only records, says what it would set.
        DryRunPlatform preview(platform, memory::readsOnly);
        Unattended quiet;
        CommandContext dry(quiet, preview.platform(), SiteInfo{});
        dry.changeRecorder = false;
        memory::updateMemoryUsage(dry, true);
        const std::optional<MemoryLimit>& limit = dry.outcome->memoryLimit;
        if (!limit) {
            items.push_back({"memory limit", "failed", quiet.lastError()});
            return;
        }
        const bool notInEffect = !limit->set && limit->restarted;
        items.push_back({"memory limit", limit->set || limit->restarted ? "differs" : "ok",
                         (limit->previousMib ? std::to_string(*limit->previousMib) + " MiB" : std::string("none")) +
                             ", the tool sets " + std::to_string(limit->limitMib) + " MiB" +
                             (notInEffect ? "; the service has not started with it since it was set" : "")});
    } catch (const std::exception& error) {
        items.push_back({"recorder service", "failed", error.what()});
    }
}

void checkVolumes(Platform& platform, std::vector<CheckItem>& items) {
    try {
        const std::optional<std::string> folder = findMvConfigFileDirectory(platform.files);
        if (!folder) {
            items.push_back({"data volumes", "failed", std::string(DATA_STORE_LOCATOR_NAME) + " not found"});
            return;
        }
        for (const std::string& dataFolder :
             storage::parseDataStoreForPaths(platform, text::joinPath(*folder, DATA_STORE_LOCATOR_NAME))) {
            const std::string item = "volume " + dataFolder;
            try {
                const std::optional<std::string> file = storage::findMvconfig(platform.files, dataFolder);
                if (!file) {
                    items.push_back({item, "failed", "mvconfig file not found in " + dataFolder});
                    continue;
                }
                // The edit itself, on a machine that only records, tells what it would change.
                DryRunPlatform preview(platform, storage::readsOnly);
                const std::vector<std::string> sizes = storage::parseAndUpdateMvConfig(preview.platform(), *file);
                const auto& changes = preview.files().changes();
                const bool same = changes.empty() || changes.front().before == changes.front().after;
                items.push_back({item, same ? "ok" : "differs",
                                 text::withBackslashes(*file) + ": the disk holds " + joined(sizes) + " bytes"});
            } catch (const std::exception& error) {
                items.push_back({item, "failed", error.what()});
            }
        }
    } catch (const std::exception& error) {
        items.push_back({"data volumes", "failed", error.what()});
    }
}

} // namespace

void checkSite(CommandContext& ctx) {
    std::vector<CheckItem>& items = ctx.outcome->checks;
    checkConfiguration(ctx.feedback, ctx.platform.files, ctx.site, items);
    checkLoggers(ctx.feedback, ctx.platform.files, items);
    checkRecorder(ctx.site, items);
    checkService(ctx.platform, items);
    checkVolumes(ctx.platform, items);
    ctx.outcome->completed = true;
}

} // namespace hvdlk::commands
