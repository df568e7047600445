#include "bridge/CleanupCommand.h"

#include "bridge/ConfigDocument.h"
#include "common/OperationError.h"
#include "discovery/Discovery.h"
#include "discovery/FixedPaths.h"

namespace hvdlk::bridge {

void cleanup(CommandContext& ctx) {
    Feedback& feedback = ctx.feedback;
    FileSystem& files = ctx.platform.files;
    feedback.showSnackbar(Msg::CleaningUp, "Cleaning up...");

    // Every failure, whichever step meets it, ends the command with one snackbar.
    try {
        const std::optional<std::string> configPath =
            feedback.foundOrChosen(Question::DaskelFolder, findFilePath(feedback, files, VMS_DAEMON_CONFIG_NAME),
                                   VMS_DAEMON_CONFIG_PATH, VMS_DAEMON_CONFIG_NAME);
        if (!configPath) {
            feedback.showSnackbar(Msg::FileNotFound, "VmsDaemonConfig.cfg file not found!");
            return;
        }
        {
            XmlDocument config = readConfigDocument(files, *configPath);
            // A configuration without the bridge stays untouched, byte for byte.
            if (removeBridgeSettings(config)) {
                writeConfigDocument(files, config, *configPath);
            }
        }

        const std::optional<std::string> loggerPath = feedback.foundOrChosen(
            Question::LoggerFolder,
            files.exists(DAEMON_LOGGER_PATH) ? std::optional<std::string>(DAEMON_LOGGER_PATH) : std::nullopt,
            DAEMON_LOGGER_PATH, DAEMON_LOGGER_NAME);
        if (!loggerPath) {
            feedback.showSnackbar(Msg::FileNotFound, "DaemonLogger.xml file not found!");
            return;
        }
        XmlDocument loggers = readConfigDocument(files, *loggerPath);
        // Written only when an entry went: rewriting a file without them would still change its form (the
        // declaration, the line ends) and tell of a change that takes nothing out.
        if (removeBridgeLoggers(loggers))
            writeConfigDocument(files, loggers, *loggerPath);
    } catch (const std::exception& error) {
        // Shown in the snackbar alone, and still a failure.
        feedback.showSnackbar(codeOf(error, Msg::Failed), std::string("An error occurred: ") + error.what());
        return;
    }
    if (ctx.dryRun())
        feedback.showSnackbar(Msg::CleanupWouldComplete, "Cleanup would be complete; nothing was changed.");
    else
        feedback.showSnackbar(Msg::CleanupComplete, "Cleanup complete.");
    ctx.outcome->completed = true;
}

} // namespace hvdlk::bridge
