#pragma once

// Finding a running program by name and ending it.

#include "platform/Platform.h"

#include <optional>
#include <string>

namespace hvdlk::closeProgram {

// The first running process whose name contains program_name, case ignored.
std::optional<ProcessInfo> isProgramRunning(const Processes& processes, const std::string& program_name);

// Asks the process to end, waits up to 5 seconds (through the platform's sleep), then ends it by force.
// A process that has already ended is no failure.
void terminateProgram(Processes& processes, SystemInfo& system, const ProcessInfo& proc);

} // namespace hvdlk::closeProgram
