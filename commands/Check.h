#pragma once

// The read-only check of a server: is everything as the tool would set it?

#include "common/CommandContext.h"

namespace hvdlk::commands {

// Every finding, in order, into the outcome's checks: the daemon configuration and its bridge settings, the
// logger entries, the recorder (reached, certificate trusted, credentials accepted), the recorder service and its
// memory limit, and each data volume's target size. Each rule is the command's own: the bridge settings as the
// Configuration command compares them, the memory limit as Reduce Memory Usage run on a machine that only records
// would set it, the volume files as the Storage Target Size edit would rewrite them there. Nothing is changed.
void checkSite(CommandContext& ctx);

} // namespace hvdlk::commands
