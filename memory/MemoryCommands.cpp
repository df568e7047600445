#include "memory/MemoryCommands.h"

#include "discovery/Discovery.h"
#include "memory/reduceMemUsageUtil.h"

#include <cstdio>
#include <exception>
#include <string>

namespace hvdlk::memory {

namespace {

constexpr int ATTEMPTS = 3;

// The limit in GB (1000 MiB taken as one), with exactly two decimals: 1500 gives "1.50".
std::string formattedMemory(std::int64_t limitMib) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(limitMib) * 0.001);
    return buffer;
}

} // namespace

std::optional<std::int64_t> updateMemoryUsage(CommandContext& ctx, bool throwError) {
    Feedback& feedback = ctx.feedback;
    try {
        const std::optional<std::string> programFolder = findHvProgramFileDirectory(ctx.platform.files);
        if (!programFolder) {
            feedback.showError("Kelvra Hv program file not found. Please check the installation.");
            return -1;
        }
        const std::int64_t limit = getAdjustedMemory(ctx.platform.system);
        const Edition edition = editionOf(*programFolder);
        const auto [updated, message] =
            updateAppParameters(ctx.platform, edition.nssmFolder, edition.serviceName, limit);
        if (updated) {
            feedback.showSnackbar("Successfully updated maximum memory to " + formattedMemory(limit) + "GB for " +
                                  edition.serviceName);
            return limit;
        }
        if (throwError)
            feedback.showError(message);
    } catch (const std::exception& e) {
        if (throwError) {
            const std::string text = std::string("An error occurred while updating memory usage: ") + e.what();
            feedback.showSnackbar(text);
            feedback.showError(text);
        }
    }
    return std::nullopt;
}

void tryUpdatingMemUsage(CommandContext& ctx) {
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt)
        if (updateMemoryUsage(ctx, attempt == ATTEMPTS))
            return;
}

} // namespace hvdlk::memory
