#include "bridge/CleanupCommand.h"

#include "bridge/ConfigDocument.h"
#include "common/Text.h"
#include "discovery/Discovery.h"
#include "discovery/FixedPaths.h"

namespace hvdlk::bridge {

void cleanup(CommandContext& ctx) {
    Feedback& feedback = ctx.feedback;
    const FileSystem& files = ctx.platform.files;
    feedback.showSnackbar("Cleaning up...");

    std::optional<std::string> configPath = findFilePath(feedback, files, VMS_DAEMON_CONFIG_NAME);
    if (!configPath) {
        auto folder = feedback.promptDirectory(VMS_DAEMON_CONFIG_PATH);
        if (!folder) {
            feedback.showSnackbar("VmsDaemonConfig.cfg file not found!");
            return;
        }
        configPath = text::joinPath(*folder, VMS_DAEMON_CONFIG_NAME);
    }
    try {
        ConfigDocument dom = readConfigDocument(files, *configPath);
        // A configuration without the bridge stays untouched, byte for byte.
        if (removeBridgeSettings(dom))
            writeConfigDocument(files, dom, *configPath);
    } catch (const std::exception& error) {
        feedback.showSnackbar(std::string("An error occurred: ") + error.what());
        return;
    }

    std::string loggerPath = DAEMON_LOGGER_PATH;
    if (!files.exists(loggerPath)) {
        auto folder = feedback.promptDirectory(DAEMON_LOGGER_PATH);
        if (!folder) {
            feedback.showSnackbar("DaemonLogger.xml file not found!");
            return;
        }
        loggerPath = text::joinPath(*folder, DAEMON_LOGGER_NAME);
    }
    try {
        ConfigDocument dom = readConfigDocument(files, loggerPath);
        removeBridgeLoggers(dom);
        writeConfigDocument(files, dom, loggerPath);
    } catch (const std::exception& error) {
        feedback.showSnackbar(std::string("An error occurred: ") + error.what());
        return;
    }
    feedback.showSnackbar("Cleanup complete.");
}

} // namespace hvdlk::bridge
