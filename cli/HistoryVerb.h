#pragma once

// The console's history verb: the runs the journal of changes holds, newest first, or one run with the unified
// diff of each file it replaced (every bridge password masked, as in a dry run).

#include "cli/Console.h"
#include "cli/ConsoleRun.h"

namespace hvdlk::cli {

// Lists the runs, or shows `options.historyRun`; its lines or its JSON result as asked for. Gives the exit code.
int showHistory(const Options& options, ConsoleIo& io, Platform& machine);

} // namespace hvdlk::cli
