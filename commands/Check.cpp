#include "commands/Check.h"

#include "bridge/ConfigDocument.h"
#include "common/Address.h"
#include "common/OperationError.h"
#include "common/Text.h"
#include "discovery/Discovery.h"
#include "discovery/FixedPaths.h"
#include "memory/reduceMemUsageUtil.h"
#include "platform/DryRunPlatform.h"
#include "server/ConnectionUtil.h"
#include "server/HttpsSession.h"
#include "storage/adjustStorageTargetSize.h"

#include <exception>

namespace hvdlk::commands {

namespace {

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

void checkConfiguration(Feedback& feedback, FileSystem& files, const SiteInfo& site, std::vector<CheckItem>& items) {
    std::optional<std::string> config;
    try {
        config = findFilePath(feedback, files, VMS_DAEMON_CONFIG_NAME);
        if (!config)
            if (const std::optional<std::string> folder = feedback.givenAnswer(Question::DaskelFolder))
                config = text::joinPath(*folder, VMS_DAEMON_CONFIG_NAME);
        if (config && !files.isFile(*config))
            config.reset();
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
                items.push_back({"bridge settings", bridge->connect(site.ip, site.port) ? "ok" : "differs", detail});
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
        items.push_back({item, "failed", *refusal});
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

        const std::int64_t wanted = memory::getAdjustedMemory(platform.system);
        std::optional<memory::LimitPlan> plan;
        try {
            plan = memory::planMemoryLimit(platform, edition.nssmFolder, edition.serviceName, wanted);
        } catch (const OperationError& error) {
            items.push_back({"memory limit", "failed", error.what()});
            return;
        }
        items.push_back({"memory limit", plan->alreadySet() ? "ok" : "differs",
                         (plan->currentMib ? std::to_string(*plan->currentMib) + " MiB" : std::string("none")) +
                             ", the tool sets " + std::to_string(wanted) + " MiB"});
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
