#pragma once

// The read-only check of a server: is everything as the tool would set it?

#include "cli/ConsoleFeedback.h"
#include "common/SiteInfo.h"
#include "platform/Platform.h"

#include <optional>
#include <string>
#include <vector>

namespace hvdlk::cli {

struct CheckItem {
    std::string item;
    std::string state; // "ok", "differs", "failed"
    std::string detail;
};

// Every item, in order: the daemon configuration and its bridge settings, the logger entries, the recorder
// (reached, certificate trusted, credentials accepted), the recorder service and its memory limit, and each
// data volume's target size. Nothing is changed: the volume files' sizes are worked out on a dry run of the
// Storage Target Size edit.
std::vector<CheckItem> checkSite(Feedback& feedback, Platform& platform, const SiteInfo& site,
                                 const std::optional<std::string>& daskelFolder,
                                 const std::optional<std::string>& loggerFolder);

} // namespace hvdlk::cli
