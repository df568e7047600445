#pragma once

// Writing a console result out: to the file asked for with --json-file first, then to standard output with --json,
// so that what is printed never contradicts what was written.

#include "cli/Console.h"
#include "cli/ConsoleResult.h"

#include <optional>
#include <string>
#include <vector>

namespace hvdlk::cli {

// The options with --json and --json-file as the words themselves give them, for a run that ends before (or while)
// they were read: a refused command line still leaves its result where it was asked for, not an old one there.
void resultAskedFor(const std::vector<std::string>& arguments, Options& options);

// Writes `result` to the options' file (a link in its place refused), then prints it when asked for. A file that
// cannot be written fails the run, and the result printed says so. Gives the exit code.
int deliver(const Options& options, ConsoleIo& io, Json result, int code);

} // namespace hvdlk::cli
