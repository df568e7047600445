/*
 * Sets the recorder service's memory limit and tells the user how it went. tryUpdatingMemUsage
 * repeats updateMemoryUsage until it returns a value, the run is cancelled or the attempts are
 * used up. One attempt finds the program folder, derives the limit and the edition, has
 * updateAppParameters do the work through nssm, and turns the result into a message and the
 * session's outcome.
 */
#include "memory/MemoryCommands.h"

#include "common/OperationError.h"
#include "discovery/Discovery.h"
#include "memory/reduceMemUsageUtil.h"

#include <exception>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

namespace hvdlk::memory {

namespace {

constexpr int ATTEMPTS = 3;

// The limit in GB (1000 MiB taken as one), with exactly two decimals and a point whatever the user's locale
// says: 1500 gives "1.50".
std::string formattedMemory(std::int64_t limitMib) {
    // A limit of 4096 MiB becomes 4.096 and shows as "4.10". The classic locale also keeps
    // grouping marks out of large numbers.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(2) << static_cast<double>(limitMib) * 0.001;
    return text.str();
}

} // namespace

std::optional<std::int64_t> updateMemoryUsage(CommandContext& ctx, bool throwError, bool evenWhenSet) {
    Feedback& feedback = ctx.feedback;
    try {
        const std::optional<std::string> programFolder = findHvProgramFileDirectory(ctx.platform.files);
        if (!programFolder) {
            feedback.showError(Msg::RecorderNotInstalled,
                               "Kelvra Hv program file not found. Please check the installation.");
            // A value, though a negative one: the caller's loop tests only whether there is one,
            // so this ends the attempts.
            return -1;
        }
        // A quarter of 16384 MiB gives 4096; a quarter of 4096 MiB would be 1024, so the minimum
        // of 1500 applies.
        const std::int64_t limit = getAdjustedMemory(ctx.platform.system);
        const Edition edition = editionOf(*programFolder);
        const ParameterResult result = updateAppParameters(ctx.platform, edition.nssmFolder, edition.serviceName, limit,
                                                           evenWhenSet, ctx.session->cancel);
        if (result.updated) {
            // The order of the branches matters. A dry run that would restart nothing falls
            // through to the "already" message, which is true as it stands. A retry with
            // evenWhenSet sets the limit again and reports alreadySet as false, so it ends in the
            // last branch.
            if (ctx.dryRun() && result.restarted)
                feedback.showSnackbar(result.alreadySet ? Msg::MemoryLimitWouldBeRestarted : Msg::MemoryLimitWouldBeSet,
                                      (result.alreadySet
                                           ? "The maximum memory is " + formattedMemory(limit) + "GB for " +
                                                 edition.serviceName +
                                                 " already, but the service has not started with it: "
                                                 "the service would be restarted"
                                           : "The maximum memory would be set to " + formattedMemory(limit) +
                                                 "GB for " + edition.serviceName + " and the service restarted") +
                                          "; nothing was changed.");
            else if (result.alreadySet && result.restarted)
                feedback.showSnackbar(Msg::MemoryLimitRestarted,
                                      "The maximum memory was already " + formattedMemory(limit) + "GB for " +
                                          edition.serviceName +
                                          ", but the service had not started with it since it was set; the service "
                                          "was restarted.");
            else if (result.alreadySet)
                feedback.showSnackbar(Msg::MemoryLimitAlreadySet,
                                      "The maximum memory is already " + formattedMemory(limit) + "GB for " +
                                          edition.serviceName + "; the service was not restarted.");
            else
                feedback.showSnackbar(Msg::MemoryLimitSet, "Successfully updated maximum memory to " +
                                                               formattedMemory(limit) + "GB for " +
                                                               edition.serviceName);
            // previousMib is the first limit found in the parameters before this attempt, and may
            // be empty when its digits exceed the integer's range.
            ctx.outcome->memoryLimit =
                MemoryLimit{edition.serviceName, limit, result.previousMib, !result.alreadySet, result.restarted};
            ctx.outcome->completed = true;
            return limit;
        }
        // Reached when the service didn't become ready in time. Earlier attempts stay silent
        // because another follows, unless the run was cancelled.
        if (throwError || ctx.session->cancel.isCancelled())
            feedback.showError(Msg::ServiceNotReady, result.message);
    } catch (const std::exception& e) {
        // A stopped run makes no further attempt: this one's failure is its last.
        if (throwError || ctx.session->cancel.isCancelled()) {
            feedback.showFailure(codeOf(e, Msg::Failed),
                                 std::string("An error occurred while updating memory usage: ") + e.what());
        }
    }
    // No value means failed, which is what makes the caller try again.
    return std::nullopt;
}

void tryUpdatingMemUsage(CommandContext& ctx) {
    // Only the first attempt may find the limit in place: after a failed one, the parameters may carry a limit
    // that was set but never started with.
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt)
        if (updateMemoryUsage(ctx, attempt == ATTEMPTS, attempt > 1) || ctx.session->cancel.isCancelled())
            return;
}

} // namespace hvdlk::memory
