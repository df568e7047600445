#pragma once

// Taking a recorded run back: the kept bytes of every file it replaced, and the start parameters it set. A file
// that holds those bytes already is left alone; one changed again since the run is left too unless the restore is
// told to overwrite it. The restore is a run of its own, recorded like any other, so it can be taken back in turn.

#include "common/CommandContext.h"

namespace hvdlk::journal {

// The restore command: the run named by the answer to Question::RunToRestore. It asks before it overwrites a file
// or start parameters changed since the run (Question::OverwriteChangedFiles) and before it restarts the service
// (Question::RestartService).
// Reads the journal and the kept copies through ctx.platform.records and ctx.platform.files.
void restoreRun(CommandContext& ctx);

} // namespace hvdlk::journal
