#pragma once

#include "common/CommandContext.h"

namespace hvdlk::bridge {

// The Cleanup command: takes the bridge settings out of the daemon configuration and the bridge's
// logger entries out of the logger file. Every failure is one snackbar.
void cleanup(CommandContext& ctx);

} // namespace hvdlk::bridge
