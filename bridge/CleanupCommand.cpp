#include "bridge/CleanupCommand.h"

#include "bridge/ConfigDocument.h"
#include "common/Text.h"
#include "discovery/Discovery.h"
#include "discovery/FixedPaths.h"

namespace hvdlk::bridge {

void cleanup(CommandContext& ctx) {
    Feedback& feedback = ctx.feedback;
    FileSystem& files = ctx.platform.files;
    feedback.showSnackbar("Cleaning up...");

    // Every failure, whichever step meets it, ends the command with one snackbar.
    try {
        std::optional<std::string> configPath = findFilePath(feedback, files, VMS_DAEMON_CONFIG_NAME);
        if (!configPath) {
            auto folder = feedback.promptDirectory(VMS_DAEMON_CONFIG_PATH);
            if (!folder) {
                feedback.showSnackbar("VmsDaemonConfig.cfg file not found!");
                return;
            }
            configPath = text::joinPath(*folder, VMS_DAEMON_CONFIG_NAME);
        }
        {
            XmlDocument config = readXmlDocument(files, *configPath);
            // A configuration without the bridge stays untouched, byte for byte.
            if (removeBridgeSettings(config))
                writeXmlDocument(files, config, *configPath);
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
        XmlDocument loggers = readXmlDocument(files, loggerPath);
        removeBridgeLoggers(loggers);
        writeXmlDocument(files, loggers, loggerPath);
    } catch (const std::exception& error) {
        feedback.showSnackbar(std::string("An error occurred: ") + error.what());
        return;
    }
    feedback.showSnackbar("Cleanup complete.");
}

} // namespace hvdlk::bridge
