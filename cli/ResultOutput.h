#pragma once

// Writing a console result out: to the file asked for with --json-file first, then to standard output with --json,
// so that what is printed never contradicts what was written.

#include "cli/Console.h"
#include "cli/ConsoleResult.h"

#include <optional>
#include <string>
#include <vector>

namespace hvdlk::cli {

// The file --json-file names, read from the words themselves: a run whose command line was refused (or failed
// before it was read) still leaves its result there, not an old one.
std::optional<std::string> resultFileAsked(const std::vector<std::string>& arguments);

// Writes `result` to the options' file (a link in its place refused), then prints it when asked for. A file that
// cannot be written fails the run, and the result printed says so. Gives the exit code.
int deliver(const Options& options, ConsoleIo& io, Json result, int code);

} // namespace hvdlk::cli
