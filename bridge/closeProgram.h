#pragma once

// Finding a running program by name and ending it.

#include "platform/Platform.h"

#include <memory>
#include <string>

namespace hvdlk::closeProgram {

// Despite its name, hands back the running process itself, not a yes or no: the first one whose name contains
// program_name, case ignored, held from this moment on so that ending it later reaches this process whatever
// runs by then; nothing when none runs. Throws PlatformError when the processes cannot be listed or the one
// found may not be held.
std::unique_ptr<HeldProcess> isProgramRunning(Processes& processes, const std::string& program_name);

// Asks the process to end, waits up to 5 seconds (through the platform's sleep), then ends it by force.
// A process that has already ended is no failure.
void terminateProgram(SystemInfo& system, HeldProcess& proc);

} // namespace hvdlk::closeProgram
